// The stub as a user meets it: self-extracting files made with
// `sfxbuild attach` from raw archives, run as processes in a temporary
// directory with scripted input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "tests/archive_writer.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;
using testarc::Archive;
using testarc::Stored;

namespace {

class StubE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  // Makes dir/SFX.EXE from the archive and returns its path.
  std::string Make(const Archive& a, const std::string& name = "sfx.exe") {
    e2e::WriteBytes(dir / "archive.bin", a.Build());
    const auto r = e2e::Run({e2e::BuilderPath(), "attach", name, "archive.bin"}, "", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return (dir / name).string();
  }

  e2e::RunResult Stub(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& keys = "") {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, keys, dir.path());
  }
};

std::string Bar(int cells) {
  return e2e::Console(" " + std::string(10, '\xB0') + std::string(10, '\x08') +
                      std::string(cells, '\xDB') + std::string(cells, '\x08'));
}

std::string Expanded(const std::string& path) {
  return "Expanding " + path + Bar(10) + "Finished. \r\n";
}

using e2e::LocalTime;
using e2e::ModificationTime;

TEST_F(StubE2E, CommentQuestionStoredPathsDatesAndBar) {
  Archive a;
  testarc::Member readme = Stored("README.TXT", "Read me first.\r\n");
  readme.date = (2024 - 1980) << 9 | 2 << 5 | 29;  // 2024-02-29
  readme.time = 23 << 11 | 59 << 5 | 58 / 2;       // 23:59:58
  testarc::Member guide = Stored("GUIDE.TXT", std::string(5000, 'g'));
  a.members = {readme, guide};
  a.records = {testarc::Comment(0, "Demo archive \xE1 \xB0\xDB\xFF"), testarc::Path(2, "DOCS\\SUB\\")};
  const std::string exe = Make(a);
  const auto r = Stub(exe, {"out", "/P"}, "xy");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Demo archive \xC3\x9F \xE2\x96\x91\xE2\x96\x88\xC2\xA0\r\nContinue? [Y/N]:xy\r\n" +
                       Expanded("out\\README.TXT") + Expanded("out\\DOCS\\SUB\\GUIDE.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "out/README.TXT"), "Read me first.\r\n");
  EXPECT_EQ(e2e::ReadText(dir / "out/DOCS/SUB/GUIDE.TXT"), std::string(5000, 'g'));
  EXPECT_EQ(ModificationTime(dir / "out/README.TXT"), LocalTime(2024, 2, 29, 23, 59, 58));
}

TEST_F(StubE2E, ArchiveAppendedWithPlainCatSelfExtracts) {
  Archive a;
  a.members = {Stored("A.TXT", "cat works")};
  std::vector<std::uint8_t> file = e2e::ReadBytes(e2e::StubPath());
  const auto arc = a.Build();
  file.insert(file.end(), arc.begin(), arc.end());
  e2e::WriteBytes(dir / "cat.exe", file);
  fs::permissions(dir / "cat.exe", fs::perms::owner_all);
  const auto r = Stub((dir / "cat.exe").string(), {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Expanded("A.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "A.TXT"), "cat works");
}

TEST_F(StubE2E, NoOrClosedInputAtContinueExtractsNothing) {
  Archive a;
  a.members = {Stored("A.TXT", "a")};
  a.records = {testarc::Comment(0, "c")};
  const std::string exe = Make(a);
  for (const std::string keys : {"n", ""}) {
    const auto r = Stub(exe, {}, keys);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "c\r\nContinue? [Y/N]:" + keys + "\r\n");
    EXPECT_FALSE(fs::exists(dir / "A.TXT"));
  }
}

TEST_F(StubE2E, OverwriteQuestion) {
  Archive a;
  a.members = {Stored("A.TXT", "new")};
  const std::string exe = Make(a);
  e2e::WriteText(dir / "A.TXT", "old");
  auto r = Stub(exe, {}, "n");
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:n\r\n");
  EXPECT_EQ(e2e::ReadText(dir / "A.TXT"), "old");
  r = Stub(exe, {}, "");  // closed input: no consent
  EXPECT_EQ(e2e::ReadText(dir / "A.TXT"), "old");
  r = Stub(exe, {}, "y");
  EXPECT_EQ(r.out, "A.TXT exists.  Overwrite it? [Y/N]:y\r\n" + Expanded("A.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "A.TXT"), "new");
  e2e::WriteText(dir / "A.TXT", "old");
  r = Stub(exe, {"/w"});
  EXPECT_EQ(r.out, Expanded("A.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "A.TXT"), "new");
}

TEST_F(StubE2E, CrcMismatchDeletesTheFileAndExitsOne) {
  Archive a;
  testarc::Member bad = Stored("BAD.TXT", "corrupt");
  bad.crc = 0x4242;
  a.members = {bad, Stored("OK.TXT", "fine")};
  const auto r = Stub(Make(a), {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Expanding BAD.TXT" + Bar(10) + "CRC mismatch, file damaged.\r\n" +
                       Expanded("OK.TXT"));
  EXPECT_FALSE(fs::exists(dir / "BAD.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "OK.TXT"), "fine");
}

TEST_F(StubE2E, HostileNamesAndPathsStayInsideTheDestination) {
  Archive a;
  a.members = {Stored("..", "x"), Stored("EVIL.TXT", "x"), Stored("ABS.TXT", "x"),
               Stored("GOOD.TXT", "ok")};
  a.records = {testarc::Path(2, "..\\..\\"), testarc::Path(3, "\\tmp\\")};
  fs::create_directory(dir / "out");
  const auto r = Stub(Make(a), {"out", "/P"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Could not open out\\..\r\nCould not open out\\..\\..\\EVIL.TXT\r\n"
                   "Could not open out\\\\tmp\\ABS.TXT\r\n" +
                       Expanded("out\\GOOD.TXT"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "EVIL.TXT"));
  EXPECT_FALSE(fs::exists("/tmp/ABS.TXT"));
}

TEST_F(StubE2E, AbsoluteDestinationWithBackslashes) {
  Archive a;
  a.members = {Stored("A.TXT", "abs")};
  const std::string exe = Make(a);
  std::string dos = (dir / "abs/dest").string();
  for (char& c : dos) c = c == '/' ? '\\' : c;
  const auto r = Stub(exe, {dos});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(e2e::ReadText(dir / "abs/dest/A.TXT"), "abs");
}

TEST_F(StubE2E, DriveLetterIsAnInvalidDrive) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  const auto r = Stub(Make(a), {"C:\\OUT"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, "Invalid drive\r\n");
}

TEST_F(StubE2E, FullDiskIsReportedAndTheFileRemoved) {
  // A file size limit makes writes past 2,000 bytes fail as on a full disk.
  Archive a;
  a.members = {Stored("FULL.TXT", std::string(3000, 'f')), Stored("B.TXT", "b")};
  const std::string exe = Make(a);
  const auto r = e2e::Run({exe}, "", dir.path(), 2000);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, "Expanding FULL.TXT" + e2e::Console(" " + std::string(10, '\xB0') +
                                                       std::string(10, '\x08')) +
                       "Disk full or write error\r\n");
  EXPECT_FALSE(fs::exists(dir / "FULL.TXT"));
  EXPECT_FALSE(fs::exists(dir / "B.TXT"));
}

TEST_F(StubE2E, DamagedHeaderIsSkipped) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha"), Stored("B.TXT", "beta")};
  auto bytes = a.Build();
  bytes[1] = 0x33;  // A's method: invalid
  e2e::WriteBytes(dir / "archive.bin", bytes);
  ASSERT_EQ(e2e::Run({e2e::BuilderPath(), "attach", "d.exe", "archive.bin"}, "", dir.path())
                .exitCode,
            0);
  const auto r = Stub((dir / "d.exe").string(), {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Warning!  Encountered bad archive header!\r\nSkipped 34 bytes.\r\n" +
                       Expanded("B.TXT"));
}

TEST_F(StubE2E, AttachRefusals) {
  e2e::WriteText(dir / "archive.bin", "\x1A");
  e2e::WriteText(dir / "notastub", "just text");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"attach", "--stub", "notastub", "o.exe", "archive.bin"}, "no field block"},
      {{"attach", "o.exe", "missing.bin"}, "missing.bin"},
      {{"attach", "--stub", "gone", "o.exe", "archive.bin"}, "gone"},
      {{"attach", "archive.bin", "archive.bin"}, "also an input"},
      {{"attach", "o.exe"}, "OUT and ARCHIVE"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{e2e::BuilderPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = e2e::Run(argv, "", dir.path());
    EXPECT_NE(r.exitCode, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.exe"));
  }
  EXPECT_EQ(e2e::ReadText(dir / "archive.bin"), "\x1A");
}

TEST_F(StubE2E, AttachWritesSelfNameAndMakesOutExecutable) {
  Archive a;
  a.members = {Stored("A.TXT", "a")};
  const std::string exe = Make(a, "my-long-name.exe");
  const auto bytes = e2e::ReadBytes(exe);
  const std::string s(bytes.begin(), bytes.end());
  const auto at = s.find("SFXSTUB-FIELDS");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(s.substr(at + 20, 13).c_str(), std::string("MY-LONG-.EXE"));
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);
}

}  // namespace

namespace {

TEST_F(StubE2E, SymbolicLinkInTheDestinationIsNeverWrittenThrough) {
  Archive a;
  a.members = {Stored("A.TXT", "member")};
  const std::string exe = Make(a);
  fs::create_directory(dir / "out");
  fs::create_symlink(dir / "victim", dir / "out/A.TXT");  // dangling
  auto r = Stub(exe, {"out"}, "y");
  EXPECT_EQ(r.out, "out\\A.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open out\\A.TXT\r\n");
  EXPECT_FALSE(fs::exists(dir / "victim"));
  e2e::WriteText(dir / "victim", "keep");
  r = Stub(exe, {"out", "/W"});
  EXPECT_EQ(r.out, "Could not open out\\A.TXT\r\n");
  EXPECT_EQ(e2e::ReadText(dir / "victim"), "keep");
}

TEST_F(StubE2E, WalkThatWouldWrapPastFourGibibytesEnds) {
  // Header A at the archive's start and B beyond 2 GiB, with sizes that make
  // B's successor wrap round to A.  A sparse file holds it cheaply.
  const auto stub = e2e::ReadBytes(e2e::StubPath());
  const std::uint64_t off = stub.size();
  const std::uint64_t b = (1ull << 31) + off;  // both sizes just below 2^31
  testarc::Member ma = Stored("A.BIN", "");
  ma.method = 5;
  ma.compressedSize = static_cast<std::uint32_t>(b - off - 29);
  testarc::Member mb = Stored("B.BIN", "");
  mb.method = 5;
  mb.compressedSize = static_cast<std::uint32_t>((1ull << 32) + off - b - 29);
  const fs::path file = dir / "wrap.exe";
  e2e::WriteBytes(file, stub);
  {
    FILE* f = fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const auto ha = testarc::Header(ma), hb = testarc::Header(mb);
    fseeko(f, static_cast<off_t>(off), SEEK_SET);
    fwrite(ha.data(), 1, ha.size(), f);
    fseeko(f, static_cast<off_t>(b), SEEK_SET);
    fwrite(hb.data(), 1, hb.size(), f);
    fclose(f);
  }
  fs::permissions(file, fs::perms::owner_all);
  const auto r = Stub(file.string(), {"/N"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string line = "compression type 5 not supported.\r\n";
  const std::string twice = line + line;
  ASSERT_GE(r.out.size(), twice.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - twice.size()), twice);
}

}  // namespace
