// Output files: paths, the overwrite question, directories, dates, and
// members that would land outside the destination.
#include <gtest/gtest.h>

#include "extract/output.h"
#include "tests/unit/stub_fixture.h"

namespace {

using testarc::Archive;
using testarc::Path;
using testarc::Stored;

// Runs the whole stub on the fake DOS with small archives, then compares the exit code, the exact
// console text and the files left behind. Files, directories and flags are set up before Run,
// since that one call installs the archive, queues the keys and runs to the end. Tests with
// several runs reset the fake between them, so that files and output do not carry over. The last
// test leaves the stub out and calls IsSafeMemberPath directly.
class OutputTest : public StubTest {
 protected:
  Archive One(const std::string& name = "A.TXT", const std::string& text = "new") {
    Archive a;
    a.members = {Stored(name, text)};
    return a;
  }
};

// Declining is not an error: the exit code stays 0, and no "Expanding" line follows the echoed
// key.
TEST_F(OutputTest, ExistingFileIsKeptOnNo) {
  dos.files["A.TXT"].data = testarc::ToBytes("old");
  EXPECT_EQ(Run(One(), "", "n"), 0);
  EXPECT_EQ(dos.output, "A.TXT exists.  Overwrite it? [Y/N]:n\r\n");
  EXPECT_EQ(FileText("A.TXT"), "old");
}

TEST_F(OutputTest, ExistingFileIsReplacedOnYesOrWithW) {
  // The old text is longer than the new, so a file overwritten without being truncated would show
  // leftover bytes.
  dos.files["A.TXT"].data = testarc::ToBytes("older text");
  EXPECT_EQ(Run(One(), "", "Y"), 0);
  EXPECT_EQ(dos.output, "A.TXT exists.  Overwrite it? [Y/N]:Y\r\n" + Expanded("A.TXT"));
  EXPECT_EQ(FileText("A.TXT"), "new");

  dos.Reset();
  dos.files["A.TXT"].data = testarc::ToBytes("older text");
  // No key is queued here, and the expected output has no question in it.
  EXPECT_EQ(Run(One(), "/W"), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT"));
  EXPECT_EQ(FileText("A.TXT"), "new");
}

TEST_F(OutputTest, ReadOnlyFileIsAskedAboutThenRefused) {
  dos.files["A.TXT"].data = testarc::ToBytes("old");
  dos.files["A.TXT"].readOnly = true;
  // Answering yes does not override the read-only flag: the open fails, the contents stay, and the
  // exit code is still 0.
  EXPECT_EQ(Run(One(), "", "y"), 0);
  EXPECT_EQ(dos.output,
            "A.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open A.TXT\r\n");
  EXPECT_EQ(FileText("A.TXT"), "old");
}

TEST_F(OutputTest, DirectoryOfTheSameNameIsNotAFile) {
  dos.directories = {"A.TXT"};
  // A directory brings no overwrite question, only the failed open.
  EXPECT_EQ(Run(One()), 0);
  EXPECT_EQ(dos.output, "Could not open A.TXT\r\n");
}

TEST_F(OutputTest, DeviceIsNoFileEvenWithW) {
  dos.files["OUT\\PRN"].device = true;
  Archive a;
  a.members = {Stored("PRN", "to the printer"), Stored("B.TXT", "b")};
  EXPECT_EQ(Run(a, "OUT /W"), 0);
  EXPECT_EQ(dos.output, "Could not open OUT\\PRN\r\n" + Expanded("OUT\\B.TXT"));
  // B.TXT alone: its byte, then the final write of what is left (nothing).
  EXPECT_EQ(dos.writeSizes, (std::vector<std::uint32_t>{1, 0}));
  // A refused device must not be cleaned up like a half-written file, nor may any recorded handle
  // have been opened on it.
  EXPECT_TRUE(dos.deleted.empty());
  for (const auto& [handle, open] : dos.handles) EXPECT_NE(open.path, "OUT\\PRN");
}

TEST_F(OutputTest, MissingDestinationIsCreatedLevelByLevel) {
  EXPECT_EQ(Run(One(), "one\\two"), 0);
  // The parent has to come first, because DOS makes one directory level per call.
  EXPECT_EQ(dos.createdDirectories, (std::vector<std::string>{"one", "one\\two"}));
  EXPECT_EQ(FileText("one\\two\\A.TXT"), "new");
}

// The declined member's data must still be passed over, or the next header would be looked for
// inside it.
TEST_F(OutputTest, DeclinedOverwriteStillFindsTheNextMember) {
  Archive a = One();
  a.members.push_back(Stored("B.TXT", "b"));
  dos.files["A.TXT"].data = testarc::ToBytes("old");
  EXPECT_EQ(Run(a, "", "n"), 0);
  EXPECT_EQ(dos.output, "A.TXT exists.  Overwrite it? [Y/N]:n\r\n" + Expanded("B.TXT"));
  EXPECT_EQ(FileText("A.TXT"), "old");
}

TEST_F(OutputTest, DateAndTimeComeFromTheHeader) {
  Archive a = One();
  // The two values differ, so swapped fields would fail the test.
  a.members[0].date = 0x3C4A;
  a.members[0].time = 0x7B2F;
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.files["A.TXT"].date, 0x3C4A);
  EXPECT_EQ(dos.files["A.TXT"].time, 0x7B2F);
}

// Each refused member is followed by a good one, which proves that the run goes on. A name with a
// separator or colon is refused, and so is a stored path that is rooted, has a drive or contains
// "..". "SUB/../" would end up back inside the destination and is refused all the same.
TEST_F(OutputTest, UnsafeMembersAreNotWritten) {
  const struct {
    const char* name;
    const char* storedPath;  // under /P
    // The destination, stored path and name are joined as they stand, so a path of ".." without a
    // separator shows as "..A.TXT".
    const char* shown;
  } cases[] = {
      {"..", "", "out\\.."},
      {".", "", "out\\."},
      {"A\\B.TXT", "", "out\\A\\B.TXT"},
      {"A/B.TXT", "", "out\\A/B.TXT"},
      {"C:B.TXT", "", "out\\C:B.TXT"},
      {"A.TXT", "\\ROOT\\", "out\\\\ROOT\\A.TXT"},
      {"A.TXT", "/ROOT/", "out\\/ROOT/A.TXT"},
      {"A.TXT", "..\\", "out\\..\\A.TXT"},
      {"A.TXT", "SUB\\..\\..\\", "out\\SUB\\..\\..\\A.TXT"},
      {"A.TXT", "SUB/../", "out\\SUB/../A.TXT"},
      {"A.TXT", "..", "out\\..A.TXT"},
      {"A.TXT", "C:\\", "out\\C:\\A.TXT"},
      {"", "SUB\\", "out\\SUB\\"},  // no name: not even the directories
  };
  for (const auto& c : cases) {
    dos.Reset();
    Archive a = One(c.name);
    a.records = {Path(1, c.storedPath)};
    a.members.push_back(Stored("NEXT.TXT", "n"));
    EXPECT_EQ(Run(a, "out /P"), 0) << c.name << " " << c.storedPath;
    EXPECT_EQ(dos.output, std::string("Could not open ") + c.shown + "\r\n" +
                              Expanded("out\\NEXT.TXT"))
        << c.name << " " << c.storedPath;
    // Only the destination may exist: the refusal has to come before any directory of the stored
    // path is made.
    EXPECT_EQ(dos.createdDirectories, std::vector<std::string>{"out"});
  }
}

// The counterpart of the refusals: dots next to other characters are part of an ordinary name, and
// a single "." in the path stays where it is.
TEST_F(OutputTest, DotsThatDoNotClimbAreFine) {
  Archive a = One("..A");
  a.records = {Path(1, ".\\A..B\\")};
  EXPECT_EQ(Run(a, "/P"), 0);
  EXPECT_EQ(FileText(".\\A..B\\..A"), "new");
}

TEST_F(OutputTest, NameWithoutNulIsRefused) {
  // With no terminator in the field, the message must stop after 13 characters by itself.
  Archive a = One("ABCDEFGHIJKLM");  // all 13 bytes used
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, "Could not open ABCDEFGHIJKLM\r\n");
}

TEST_F(OutputTest, PathsThatDoNotFitAreRefused) {
  // Destination 79, stored path 79, name 12: more than 159 characters.
  const std::string dest = std::string(78, 'd');
  const std::string stored = std::string(78, 's') + "\\";
  Archive a = One("NAMEISLO.NGX");
  a.records = {Path(1, stored)};
  EXPECT_EQ(Run(a, dest + " /P"), 0);
  const std::string full = dest + "\\" + stored + "NAMEISLO.NGX";
  // The joined path has 79 + 79 + 12 = 170 characters. The message keeps 159, which is both
  // directories and the first letter of the name.
  EXPECT_EQ(dos.output, "Could not open " + full.substr(0, 159) + "\r\n");

  // Fits 160 but its directories would have to be made in 80 bytes.
  dos.Reset();
  // Without a destination the path is 79 + 12 = 91 characters, so the 160 limit is met and only
  // making the directory fails.
  EXPECT_EQ(Run(a, "/P"), 0);
  EXPECT_EQ(dos.output, "Could not open " + stored + "NAMEISLO.NGX\r\n");
  EXPECT_TRUE(dos.createdDirectories.empty());

  // The same path with its directories present is written.
  dos.Reset();
  dos.directories = {std::string(78, 's')};
  EXPECT_EQ(Run(a, "/P"), 0);
  EXPECT_EQ(FileText(stored + "NAMEISLO.NGX"), "new");
}

TEST(SafeMemberPath, Rules) {
  // Fills a 13-byte, zero-padded name field. The buffer is static and shared, so a result holds
  // only until the next call; each check uses its own at once.
  auto name = [](const char* n) {
    static std::uint8_t buf[13];
    for (int i = 0; i < 13; ++i) buf[i] = 0;
    for (int i = 0; n[i] && i < 13; ++i) buf[i] = static_cast<std::uint8_t>(n[i]);
    return buf;
  };
  // The second argument says whether the stored path is used; when false, even "..\" does not
  // count against the member.
  EXPECT_TRUE(IsSafeMemberPath("", true, name("A.TXT")));
  EXPECT_TRUE(IsSafeMemberPath("..\\", false, name("A.TXT")));  // path unused
  EXPECT_FALSE(IsSafeMemberPath("A\\..", true, name("A.TXT")));
  EXPECT_TRUE(IsSafeMemberPath("A\\..B\\", true, name("A.TXT")));

  // DOS drops blanks and reads dots alone as a climb ("..." is two levels).
  struct Case {
    const char* storedPath;
    const char* name;
    bool safe;
  };
  // Blanks are dropped before the dots are judged, so ". ." counts as "..". A part of blanks alone
  // is refused, while an empty part between two separators passes. A lone "." is accepted as a
  // directory but not as a name.
  const Case cases[] = {
      {"", "...", false},     {"", ". .", false},      {"", " ", false},
      {"", ".A", true},       {"", "A B.TXT", true},   {"...\\", "A", false},
      {".. \\", "A", false},  {" ..\\", "A", false},   {". . \\", "A", false},
      {" \\S\\", "A", false}, {"S\\ \\", "A", false},  {".\\.\\", "A", true},
      {". \\", "A", true},    {"A\\\\B\\", "A", true}, {"X..\\", "A", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeMemberPath(c.storedPath, true, name(c.name)), c.safe)
        << '"' << c.storedPath << "\" \"" << c.name << '"';
  }
}

}  // namespace
