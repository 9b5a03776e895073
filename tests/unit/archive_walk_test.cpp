// Member headers: the validity rule, resynchronisation after damage, and the
// walk from header to header.
#include <gtest/gtest.h>

#include "archive/format.h"
#include "tests/unit/stub_fixture.h"

namespace {

using testarc::Archive;
using testarc::Bytes;
using testarc::Stored;

// The sizes are set after the member is built, so they need not match its empty data. That lets a
// case claim 0xFFFFFFFF bytes without storing any; the result is header bytes alone.
Bytes HeaderWith(std::uint8_t method, std::uint32_t compressed, std::uint32_t expanded) {
  testarc::Member m = Stored("X", "");
  m.method = method;
  m.compressedSize = compressed;
  m.expandedSize = expanded;
  return testarc::Header(m);
}

// Each limit is tested on both sides: compressed size up to 0x7FFFFFFF, expanded size up to
// 0x1CAFFFF, method up to 11. Method 0 passes even with both sizes at 0xFFFFFFFF.
TEST(ValidityRule, Limits) {
  const struct {
    std::uint8_t method;
    std::uint32_t compressed, expanded;
    bool valid;
  } cases[] = {
      {2, 0x7FFFFFFF, 0x1CAFFFF, true},  {2, 0x80000000, 0, false},
      {2, 0, 0x1CB0000, false},          {11, 0, 0, true},
      {12, 0, 0, false},                 {1, 0, 0, true},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, true},  // the end mark: nothing else counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive::IsValidHeaderBytes(HeaderWith(c.method, c.compressed, c.expanded).data()),
              c.valid)
        << int(c.method) << " " << c.compressed << " " << c.expanded;
  }
  // This header is valid until its first byte changes, so the refusal can come only from the
  // marker, which must be 1A.
  Bytes h = HeaderWith(2, 0, 0);
  h[0] = 0x1B;
  EXPECT_FALSE(archive::IsValidHeaderBytes(h.data()));
}

// Run takes an Archive as described. A test that damages or adds bytes has to call Install with
// the bytes first and then RunInstalled.
class WalkTest : public StubTest {};

TEST_F(WalkTest, EmptyArchiveExtractsNothing) {
  EXPECT_EQ(Run(Archive{}), 0);
  EXPECT_EQ(dos.output, "");
}

TEST_F(WalkTest, EndMarkAloneAtTheEndOfTheFile) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  a.trailerEnd = false;  // the file ends right behind 1A 00
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT"));
}

TEST_F(WalkTest, UnsupportedMethodIsSkippedAndTheNextMemberFound) {
  Archive a;
  testarc::Member odd = Stored("ODD.BIN", "some data here");
  // Method 5 is within the validity rule, so this is no bad header and no resynchronisation
  // starts. The walk steps over the 14 data bytes by the compressed size and finds B, and the exit
  // code stays 0.
  odd.method = 5;
  a.members = {odd, Stored("B.TXT", "beta")};
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, "compression type 5 not supported.\r\n" + Expanded("B.TXT"));
  EXPECT_EQ(dos.files.count("ODD.BIN"), 0u);
  EXPECT_EQ(FileText("B.TXT"), "beta");
}

TEST_F(WalkTest, DamagedHeaderIsSkippedToTheNextValidOne) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha"), Stored("B.TXT", "beta")};
  Bytes bytes = a.Build();
  bytes[0] = 0x00;  // A's marker
  Install(bytes);
  EXPECT_EQ(RunInstalled(), 0);
  // From A's first byte to B's marker: 29 + 5.
  EXPECT_EQ(dos.output,
            "Warning!  Encountered bad archive header!\r\nSkipped 34 bytes.\r\n" +
                Expanded("B.TXT"));
  EXPECT_EQ(dos.files.count("A.TXT"), 0u);
}

TEST_F(WalkTest, DamagedFirstByteBeforeAValidHeaderSkipsOne) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  Install(Bytes{0x77});
  // The archive goes behind the 0x77 already installed, so its first header starts one byte late.
  Bytes file = dos.files[dos.programPath].data;
  const Bytes arc = a.Build();
  file.insert(file.end(), arc.begin(), arc.end());
  dos.files[dos.programPath].data = file;
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(dos.output,
            "Warning!  Encountered bad archive header!\r\nSkipped 1 bytes.\r\n" +
                Expanded("A.TXT"));
}

TEST_F(WalkTest, FalseMarkersAreExaminedInTurn) {
  // 1A 1A followed by a valid header: the first 1A's 28 bytes fail, the scan
  // resumes behind it and finds the second.
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  // Read as a header, the first 1A has the second 1A as its method, 26, which is above the limit
  // of 11. The scan must go on from the very next byte, or it would miss the real marker at offset
  // 2.
  Bytes bytes{0x00, 0x1A};
  const Bytes arc = a.Build();
  bytes.insert(bytes.end(), arc.begin(), arc.end());
  Install(bytes);
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(dos.output,
            "Warning!  Encountered bad archive header!\r\nSkipped 2 bytes.\r\n" +
                Expanded("A.TXT"));
}

// The walk reaches the end of the file behind A, and with no further header to resume at, the
// warning has no "Skipped" line.
TEST_F(WalkTest, ArchiveWithoutEndMarkWarnsOnceInTheMemberWalk) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  a.endMark = false;
  a.trailerEnd = false;
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT") + "Warning!  Encountered bad archive header!\r\n");
}

TEST_F(WalkTest, HeaderCutShortByTheEndOfTheFile) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  a.endMark = false;
  a.trailerEnd = false;
  Bytes bytes = a.Build();
  const Bytes cut = testarc::Header(Stored("B.TXT", "beta"));
  // Only 20 of the 29 header bytes are there: the marker is intact, but the fields at the end are
  // missing.
  bytes.insert(bytes.end(), cut.begin(), cut.begin() + 20);
  Install(bytes);
  EXPECT_EQ(RunInstalled(), 0);
  // With no end mark the trailer is looked for behind the cut header's
  // marker; the bytes there are no record, and that reader always warns.
  EXPECT_EQ(dos.output, "Warning!  Encountered bad archive header!\r\n" + Expanded("A.TXT") +
                            "Warning!  Encountered bad archive header!\r\n");
}

TEST_F(WalkTest, EndMarkFoundByTheScanEndsTheWalkAfterTheSkippedLine) {
  // The end mark 1A 00 stands at offset 3, hence three bytes skipped. It counts as a valid header,
  // so the scan stops there and the walk ends without expanding anything.
  Bytes bytes{0x55, 0x55, 0x55, 0x1A, 0x00};
  Install(bytes);
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(dos.output, "Warning!  Encountered bad archive header!\r\nSkipped 3 bytes.\r\n");
}

TEST_F(WalkTest, FalseMarkerInMemberDataThatPassesTheRuleIsTakenAsAHeader) {
  // A's header is damaged; its data holds bytes that form a valid header.
  const testarc::Bytes inner = testarc::Header(Stored("GHOST.TXT", ""));
  // The scan passes A's 29 header bytes and the "xx", 31 in all, and stops at the inner header.
  // GHOST has no data and its header ends where A's data ends, so the next header read is B's and
  // no second warning appears.
  std::string data(inner.begin(), inner.end());
  Archive a;
  a.members = {Stored("A.TXT", "xx" + data), Stored("B.TXT", "beta")};
  Bytes bytes = a.Build();
  bytes[0] = 0x00;
  Install(bytes);
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(dos.output, "Warning!  Encountered bad archive header!\r\nSkipped 31 bytes.\r\n" +
                            Expanded("GHOST.TXT") + Expanded("B.TXT"));
}

TEST_F(WalkTest, EndMarkFirstStillShowsTheArchiveComment) {
  Archive a;
  a.records = {testarc::Comment(0, "nothing inside")};
  // The "y" answers the question and is echoed in the expected output.
  EXPECT_EQ(Run(a, "", "y"), 0);
  EXPECT_EQ(dos.output, "nothing inside\r\nContinue? [Y/N]:y\r\n");
}

TEST_F(WalkTest, CompressedSizeZeroPutsTheNextHeaderRightBehind) {
  Archive a;
  // B's header starts at offset 29, directly behind the header of EMPTY.TXT, which is still
  // created as an empty file.
  a.members = {Stored("EMPTY.TXT", ""), Stored("B.TXT", "beta")};
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, Expanded("EMPTY.TXT") + Expanded("B.TXT"));
  EXPECT_EQ(FileText("EMPTY.TXT"), "");
}

TEST_F(WalkTest, ReadErrorInThePreScanStillTriesTheFirstMember) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha"), Stored("B.TXT", "beta")};
  dos.faults = {{fake::Call::kRead, 1, 30}};
  // The read error decides the exit code, 7, although A is expanded afterwards. B is not reached.
  EXPECT_EQ(Run(a), 7);
  // The trailer is then looked for right behind the first header's marker,
  // where no record stands: what that prints depends on the bytes there.
  EXPECT_EQ(dos.output.rfind("Disk Error\r\n", 0), 0u);
  const std::string tail = Expanded("A.TXT");
  // Only the start and the end of the output are compared. If the output were shorter than the
  // tail, the subtraction would wrap and substr would throw.
  EXPECT_EQ(dos.output.substr(dos.output.size() - tail.size()), tail);
  EXPECT_EQ(dos.files.count("B.TXT"), 0u);
}

TEST_F(WalkTest, CrcMismatchDeletesTheFileAndTheRunGoesOn) {
  Archive a;
  testarc::Member bad = Stored("BAD.TXT", "damaged");
  // This replaces the right checksum, so the data arrives whole and only the comparison fails.
  bad.crc = 0x1234;
  a.members = {bad, Stored("B.TXT", "beta")};
  EXPECT_EQ(Run(a), 1);
  EXPECT_EQ(dos.output, "Expanding BAD.TXT" + Bar(10) + "CRC mismatch, file damaged.\r\n" +
                            Expanded("B.TXT"));
  EXPECT_EQ(dos.files.count("BAD.TXT"), 0u);
  // A missing file alone could mean that it was never created. The list shows that it was deleted,
  // and that B was not.
  EXPECT_EQ(dos.deleted, std::vector<std::string>{"BAD.TXT"});
}

TEST_F(WalkTest, MemberDataCutShortFailsItsCheck) {
  Archive a;
  testarc::Member m = Stored("A.TXT", "alpha");
  m.compressedSize = 1000;  // more than the file holds
  // The checksum and the expanded size describe the eight bytes of "alphabet", but only the five
  // of "alpha" are stored. End mark and trailer are left out because their bytes would otherwise
  // be read as member data.
  m.crc = testarc::Crc16(testarc::ToBytes("alphabet"));
  m.expandedSize = 8;
  a.members = {m};
  a.endMark = false;
  a.trailerEnd = false;
  EXPECT_EQ(Run(a), 1);
  EXPECT_EQ(dos.output, "Expanding A.TXT" + Bar(6) + "CRC mismatch, file damaged.\r\n" +
                            "Warning!  Encountered bad archive header!\r\n");
}

}  // namespace
