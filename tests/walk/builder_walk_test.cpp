// `list` and `test` walk an archive with the stub's own code over the host's
// DOS layer: they show the members, damage and comments that running the
// file shows, and end wherever the stub's walk ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "method11/encoder.h"
#include "tests/archive_writer.h"
#include "tests/e2e_support.h"
#include "builder/expand.h"
#include "builder/inspect.h"
#include "builder/report.h"
#include "builder/text.h"

namespace fs = std::filesystem;
using testarc::Archive;
using testarc::Bytes;
using testarc::Stored;

namespace {

Archive Sample() {
  Archive a;
  testarc::Member three = Stored("THREE.TXT", "third");
  three.method = 7;
  a.members = {Stored("ONE.TXT", "first member.."), Stored("TWO.TXT", std::string(300, '2')), three,
               Stored("FOUR.TXT", "4")};
  a.records = {testarc::Comment(0, "archive"), testarc::Path(2, "SUB\\"), testarc::Comment(4, "four"),
               testarc::Path(4, "X\\Y\\")};
  return a;
}

// Appends whole lines until at least n bytes are there, then cuts the surplus, so the result has
// exactly n bytes and may end within a line. The line number goes back to 0 after 88, so longer
// texts repeat themselves; n of 0 gives an empty vector.
Bytes Text(std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; b.size() < n; ++i) {
    const std::string line = "line " + std::to_string(i % 89) + " of the test text\r\n";
    b.insert(b.end(), line.begin(), line.end());
  }
  b.resize(n);
  return b;
}

// --- list shows what the stub does ------------------------------------------

// What running the file shows of a walk: damage lines, and each member by its
// path (extracted or not), or its unsupported method.
std::vector<std::string> StubTokens(const std::string& out) {
  std::vector<std::string> tokens;
  const std::string kWarn = "Warning!  Encountered bad archive header!\r\n";
  const std::string kBar = " \xE2\x96\x91";  // the first empty cell, as UTF-8
  for (std::size_t i = 0; i < out.size();) {
    auto starts = [&](const std::string& s) { return out.compare(i, s.size(), s) == 0; };
    if (starts(kWarn)) {
      tokens.push_back("W");
      i += kWarn.size();
    } else if (starts("Skipped ")) {
      const std::size_t end = out.find(" bytes.\r\n", i);
      // The 8 is the length of "Skipped ", so "Skipped 12 bytes." becomes S12; the 9 added below
      // covers " bytes." and its line end.
      tokens.push_back("S" + out.substr(i + 8, end - i - 8));
      i = end + 9;
    } else if (starts("Expanding ")) {
      const std::size_t end = out.find(kBar, i);
      // The name ends before the space that leads the progress bar. A member that could not be
      // opened gives the same M token further down, because the walk met it either way.
      tokens.push_back("M" + out.substr(i + 10, end - i - 10));
      i = end;
    } else if (starts("compression type ")) {
      const std::size_t end = out.find(" not supported.\r\n", i);
      tokens.push_back("U" + out.substr(i + 17, end - i - 17));
      i = end + 17;
    } else if (starts("Could not open ")) {
      const std::size_t end = out.find("\r\n", i);
      tokens.push_back("M" + out.substr(i + 15, end - i - 15));
      i = end + 2;
    } else {
      // Anything else, such as the cells of the bar, is passed over byte by byte until a known
      // text starts.
      ++i;
    }
  }
  return tokens;
}

// The same of the builder's walk, names as the console shows them.
std::vector<std::string> WalkTokens(const fs::path& file, std::uint32_t offset) {
  std::vector<std::string> tokens;
  sfxbuild::WalkCallbacks cb;
  cb.message = [&](const std::string& text) {
    if (text == "Warning!  Encountered bad archive header!") {
      tokens.push_back("W");
    } else {
      tokens.push_back("S" + text.substr(8, text.size() - 8 - 7));
    }
  };
  cb.member = [&](const sfxbuild::MemberView& m) {
    const std::string path = m.storedPath + m.name;
    if (sfxbuild::CanExpand(m.method)) {
      tokens.push_back("M" + e2e::Console(path));  // as the host console shows it
    } else {
      tokens.push_back("U" + std::to_string(m.method));
    }
    return true;
  };
  sfxbuild::WalkArchive(file, offset, cb);
  return tokens;
}

// Runs the stub and the builder's walk over the same bytes and compares the two token lists, so
// the order and number of warnings, skips and members must agree, not just the names. A case
// passes when both walks react alike, whatever that reaction is.
class WalkLikeTheStub : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  // The host stub with the archive appended, run with /N /W /P into a fresh
  // directory, against the builder's walk of the same file.
  void ExpectSameWalk(const Bytes& archive, const std::string& what) {
    Bytes file = e2e::ReadBytes(e2e::StubPath());
    // Taken before the archive is appended: the stub's size is where the archive starts, and so
    // where the builder's walk has to begin.
    const auto offset = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), archive.begin(), archive.end());
    e2e::WriteBytes(dir / "sfx", file);
    fs::permissions(dir / "sfx", fs::perms::owner_all);
    // Files left by an earlier call would otherwise be in the way of this run, which extracts
    // under the same names.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const auto r = e2e::Run({(dir / "sfx").string(), "/N", "/W", "/P"}, "", dir / "out");
    EXPECT_EQ(WalkTokens(dir / "sfx", offset), StubTokens(r.out)) << what;
  }
};

TEST_F(WalkLikeTheStub, ChosenDamage) {
  const Bytes good = Sample().Build();
  ExpectSameWalk(good, "undamaged");
  const std::size_t second = 29 + 14;  // the second header
  // Without records and trailer end the archive stops right after its end mark, so its size is the
  // offset of the first record in the full one.
  Archive bare = Sample();
  bare.records.clear();
  bare.trailerEnd = false;
  const std::size_t trailer = bare.Build().size();  // behind the end mark
  // Offsets count from the start of the archive. Within a header the method is byte 1, and byte 28
  // is the top byte of the expanded size, so 0x02 there claims more than 33 million bytes. In the
  // trailer a record has 8 bytes before its data; the first holds the 7 of "archive", which puts
  // the next marker at trailer + 15 and its entry number at trailer + 17.
  struct Change {
    const char* what;
    std::size_t at;
    int value;  // -1: cut the file here
  } changes[] = {
      {"first byte", 0, 0x00},
      {"second header's marker", second, 0x1B},
      {"second header's method", second + 1, 12},
      {"size out of range", second + 28, 0x02},
      {"false marker in data", second + 29 + 5, 0x1A},
      {"end mark's method", trailer - 1, 0x05},
      {"the archive comment's marker", trailer, 0x00},
      {"a later record's marker", trailer + 8 + 7, 0x00},
      {"a record's entry number", trailer + 8 + 7 + 2, 0x03},
      {"cut in the trailer", good.size() - 20, -1},
      {"cut in member data", second + 29 + 100, -1},
      {"cut in a header", second + 10, -1},
  };
  for (const Change& c : changes) {
    Bytes b = good;
    if (c.value < 0) {
      b.resize(c.at);
    } else {
      b[c.at] = static_cast<std::uint8_t>(c.value);
    }
    ExpectSameWalk(b, c.what);
  }
  // A stored path longer than the stub reads; a record of an unknown type.
  Archive a = Sample();
  a.records.insert(a.records.begin() + 1, testarc::Record{7, 1, testarc::ToBytes("xxxxx"), std::nullopt});
  a.records[2] = testarc::Path(2, std::string(100, 'P'));
  ExpectSameWalk(a.Build(), "long path, unknown record");
}

TEST_F(WalkLikeTheStub, RandomDamage) {
  const Bytes good = Sample().Build();
  // The fixed seed gives the same damage on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(20240229);
  int checked = 0;
  for (int round = 0; round < 150; ++round) {
    Bytes b = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: b[at] = 0x1A; break;
        case 2: b[at] = 0xFE; break;
        // Dropping a byte moves everything behind it, so later headers may no longer sit where the
        // sizes before them say.
        default: b.erase(b.begin() + static_cast<long>(at)); break;
      }
    }
    // Names must stay readable in the stub's output.
    bool readable = true;
    for (std::size_t i = 0; i + 3 <= b.size(); ++i) {
      // 0xB0 is the bar's first cell in code page 437. StubTokens ends a name at the bar or, for a
      // file not opened, at the line end, so a name holding one of these bytes could be cut short
      // and differ although the walks agree.
      if (b[i] == 0xB0 || b[i] == 0x0D) readable = false;
    }
    if (!readable) continue;
    ++checked;
    ExpectSameWalk(b, "round " + std::to_string(round));
    if (HasFailure()) break;
  }
  // Guards against the filter above skipping so many rounds that the test proves little. After an
  // early break this check can fail too, merely as a result of the first mismatch.
  EXPECT_GT(checked, 120);
}

// A header chain whose next-header sum passes 4 GiB leads back to a header
// met before: 0 -> 100 -> 2 GiB + 100 -> (wrapped) 100 -> ...  The stub's
// walk stops at the wrap, so list and test end.  A sparse file of 2 GiB.
TEST(WalkEnds, AtAChainThatWrapsPast4GiB) {
  e2e::TempDir dir;
  const std::uint32_t far = 0x80000064;
  auto header = [](std::uint8_t method, std::uint32_t size) {
    testarc::Member m = Stored("X.BIN", "");
    m.method = method;
    m.compressedSize = size;
    m.expandedSize = 0;
    m.crc = 0;
    return testarc::Header(m);
  };
  const Bytes first = header(2, 71);         // 71 zero bytes of data, CRC 0
  // The next header lies at the own position + 29 + the compressed size. Here 100 + 29 + (far -
  // 129) gives far; from there 0x80000064 + 0x1D + 0x7FFFFFE3 is 0x100000064, of which 32 bits
  // keep 0x64, or 100.
  const Bytes toFar = header(7, far - 129);  // at 100
  const Bytes wraps = header(7, 0x7FFFFFE3);  // at 2 GiB + 100: back to 100
  const fs::path file = dir / "wrap.arc";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(::pwrite(fd, toFar.data(), toFar.size(), 100), static_cast<ssize_t>(toFar.size()));
  // This offset is above 2^31 - 1, so off_t must have 64 bits. The gaps between the headers are
  // not written and read as zeros, which also supplies the first member's data.
  ASSERT_EQ(::pwrite(fd, wraps.data(), wraps.size(), far), static_cast<ssize_t>(wraps.size()));
  ::close(fd);

  std::ostringstream out, err;
  EXPECT_EQ(sfxbuild::ListArchive(file, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("\n3 members"), std::string::npos) << out.str();
  // Behind the last header the trailer is looked for where the walk ended,
  // and not found: as running the file would, test reports that damage.
  std::ostringstream tout, terr;
  EXPECT_EQ(sfxbuild::TestArchive(file, tout, terr), 1) << terr.str();
  EXPECT_NE(tout.str().find("3 members tested: 1 OK, 2 not supported; 1 damaged header stepped over\n"),
            std::string::npos)
      << tout.str();
}

// --- list and test -----------------------------------------------------------


TEST(ListAndTest, ListShowsMembersCommentsAndTotals) {
  e2e::TempDir dir;
  Archive a = Sample();
  // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below. The
  // time on the next line stores seconds halved, so its 29 is listed as 58.
  a.members[0].date = (2024 - 1980) << 9 | 2 << 5 | 29;
  a.members[0].time = 23 << 11 | 59 << 5 | 29;
  a.records[0] = testarc::Comment(0, "Demo \xB0\xDB\r\nsecond line");
  e2e::WriteBytes(dir / "a.arc", a.Build());
  std::ostringstream out, err;
  EXPECT_EQ(sfxbuild::ListArchive(dir / "a.arc", out, err), 0) << err.str();
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", testarc::Crc16(a.members[0].data));
  // The packed total is 14 + 300 + 5 + 1 = 320, the size total 14 + 300 + 0 + 1 = 315, as THREE is
  // listed with size 0. That is 101.6 percent, shown as 102%.
  const std::string want[] = {
      (dir / "a.arc").string() + ": raw archive, archive at offset 0\n\n",
      "Name          Method      Packed        Size  Ratio  Date        Time      CRC\n",
      "ONE.TXT       stored          14          14   100%  2024-02-29  23:59:58  " + std::string(crc) + "\n",
      "SUB\\TWO.TXT   stored         300         300   100%  2025-01-01  12:00:00  ",
      "THREE.TXT     7                5           0      -  2025-01-01  12:00:00  0000\n",
      "X\\Y\\FOUR.TXT  stored           1           1   100%  ",
      "\nArchive comment:\nDemo \xE2\x96\x91\xE2\x96\x88\nsecond line\n",
      "\nComment of X\\Y\\FOUR.TXT:\nfour\n",
      "\n4 members                    320         315   102%\n",
  };
  // Each piece is looked for behind the end of the one before, so the order is checked while parts
  // left out, such as the CRC ending a row, may hold anything. The last comparison allows nothing
  // after the totals.
  std::size_t at = 0;
  for (const std::string& w : want) {
    const std::size_t found = out.str().find(w, at);
    ASSERT_NE(found, std::string::npos) << "missing: " << w << "\nin:\n" << out.str();
    at = found + w.size();
  }
  EXPECT_EQ(at, out.str().size());
}

TEST(ListAndTest, TestStatuses) {
  e2e::TempDir dir;
  // In these cases a mismatch or a damaged header makes the status 1, while an unsupported method
  // alone leaves it 0. Method 99 makes the walk reject the header, so 3 members are counted
  // instead of 4; method 7 passes as a header and is counted.
  struct Case {
    const char* what;
    std::function<void(Archive&)> change;
    int status;
    const char* summary;
  } cases[] = {
      {"good", [](Archive&) {}, 0, "4 members tested: 3 OK, 1 not supported\n"},
      {"crc", [](Archive& a) { a.members[1].crc = 0x1234; }, 1,
       "4 members tested: 2 OK, 1 CRC mismatch, 1 not supported\n"},
      {"damaged header", [](Archive& a) { a.members[1].method = 99; }, 1,
       "3 members tested: 2 OK, 1 not supported; 1 damaged header stepped over\n"},
      {"compressed", [](Archive& a) {
         // Has to be set first, because the next line compresses it.
         a.members[1].expanded = Text(5000);
         a.members[1].data = method11::Compress(a.members[1].expanded);
         a.members[1].method = 11;
       }, 0, "4 members tested: 3 OK, 1 not supported\n"},
  };
  for (const Case& c : cases) {
    Archive a = Sample();
    c.change(a);
    e2e::WriteBytes(dir / "t.arc", a.Build());
    std::ostringstream out, err;
    EXPECT_EQ(sfxbuild::TestArchive(dir / "t.arc", out, err), c.status) << c.what << out.str();
    const std::string text = out.str();
    // The summary is what follows the last blank line; the member lines before it are compared in
    // full for one archive below.
    EXPECT_EQ(text.substr(text.rfind("\n\n") + 2), c.summary) << c.what;
  }
  Archive a = Sample();
  a.members[1].crc = 0x1234;
  e2e::WriteBytes(dir / "t.arc", a.Build());
  std::ostringstream out, err;
  sfxbuild::TestArchive(dir / "t.arc", out, err);
  EXPECT_EQ(out.str(), "ONE.TXT  OK\nSUB\\TWO.TXT  CRC mismatch, file damaged.\n"
                       "THREE.TXT  compression type 7 not supported.\nX\\Y\\FOUR.TXT  OK\n\n"
                       "4 members tested: 2 OK, 1 CRC mismatch, 1 not supported\n");

  std::ostringstream out2, err2;
  // A file that cannot be opened gives 7, distinct from the 1 that stands for damage.
  EXPECT_EQ(sfxbuild::TestArchive(dir / "missing", out2, err2), 7);
  EXPECT_NE(err2.str().find("missing: No such file or directory"), std::string::npos) << err2.str();
}

}  // namespace
