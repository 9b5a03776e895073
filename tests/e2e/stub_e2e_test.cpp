// The stub as a user meets it: self-extracting files made with
// `sfxbuild attach` from raw archives, run as processes in a temporary
// directory with scripted input.  The cases that hold on DOS as well are in
// the shared table (tests/dosbox/cases.cpp), run here on the host stub and in
// DOSBox on the DOS stub; what only the host can show is below them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "tests/archive_writer.h"
#include "tests/dosbox/cases.h"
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
    const std::string exe = e2e::AttachHost(dir.path(), a.Build(), name);
    EXPECT_NE(exe, "");
    return exe;
  }

  e2e::RunResult Stub(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& keys = "") {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, keys, dir.path());
  }
};

std::string Bar(int cells) { return e2e::Console(stubcase::Bar(cells)); }

class SharedCase : public ::testing::TestWithParam<stubcase::Case> {};

TEST_P(SharedCase, OnTheHost) {
  const stubcase::Case& c = GetParam();
  e2e::TempDir root;
  const fs::path caseDir = root / "case";
  std::string error;
  ASSERT_TRUE(stubcase::Prepare(c, caseDir, e2e::StubPath(), &error)) << error;
  std::string dosDir = caseDir.string();
  for (char& ch : dosDir) ch = ch == '/' ? '\\' : ch;
  std::vector<std::string> argv{(caseDir / (c.runAs.empty() ? c.exe : c.runAs)).string()};
  for (const auto& a : c.args) argv.push_back(stubcase::Substitute(a, dosDir));
  const auto r = e2e::Run(argv, c.keys, caseDir / c.runDir);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, e2e::Console(stubcase::Substitute(c.out, dosDir)));
  stubcase::CheckFiles(c, caseDir, "/", "", stubcase::Runner::kHost);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedCase, ::testing::ValuesIn(stubcase::SharedCases()),
                         [](const auto& info) { return stubcase::TestName(info.param); });

// Every drive letter is unknown to the host layer.  (DOSBox answers a letter
// it has not mounted with "path not found", and the stub then cannot open
// each member.)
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
  EXPECT_EQ(r.out, "Expanding FULL.TXT" + Bar(0) + "Disk full or write error\r\n");
  EXPECT_FALSE(fs::exists(dir / "FULL.TXT"));
  EXPECT_FALSE(fs::exists(dir / "B.TXT"));
}

// Real file systems that refuse: a small tmpfs (mounting one needs root).
class MountedE2E : public StubE2E {
 protected:
  bool Mount(const std::string& options) {
    fs::create_directory(dir / "mnt");
    mounted_ = mount("tmpfs", (dir / "mnt").c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }
  void Unmount() {
    if (mounted_) umount((dir / "mnt").c_str());
    mounted_ = false;
  }
  void TearDown() override { Unmount(); }

 private:
  bool mounted_ = false;
};

TEST_F(MountedE2E, FullDiskInodesAndReadOnly) {
  struct Case {
    const char* what;
    const char* options;
    std::vector<testarc::Member> members;
    int exitCode;
    std::string outStart, outEnd;
    std::vector<std::string> kept, absent;
  };
  const std::string big(200000, 'f');
  const Case cases[] = {
      {"full", "size=64k", {Stored("BIG.TXT", big), Stored("B.TXT", "b")}, 7,
       "Expanding mnt\\BIG.TXT", "Disk full or write error\r\n", {}, {"BIG.TXT", "B.TXT"}},
      {"no inodes left", "nr_inodes=3", {Stored("A.TXT", "a"), Stored("B.TXT", "b"), Stored("C.TXT", "c")}, 7,
       "Expanding mnt\\A.TXT", "Finished. \r\nDisk Error\r\n", {"A.TXT", "B.TXT"}, {"C.TXT"}},
      {"read-only", "ro", {Stored("A.TXT", "a"), Stored("B.TXT", "b")}, 0,
       "Could not open mnt\\A.TXT\r\n", "Could not open mnt\\B.TXT\r\n", {}, {"A.TXT", "B.TXT"}},
  };
  for (const Case& c : cases) {
    if (!Mount(c.options)) GTEST_SKIP() << "cannot mount a tmpfs (it needs root)";
    Archive a;
    a.members = c.members;
    const auto r = Stub(Make(a), {"mnt", "/W"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << c.what << ": " << r.out;
    EXPECT_TRUE(r.out.size() >= c.outEnd.size() &&
                r.out.compare(r.out.size() - c.outEnd.size(), c.outEnd.size(), c.outEnd) == 0)
        << c.what << ": " << r.out;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(dir / "mnt" / k)) << c.what << " " << k;
    for (const auto& k : c.absent) EXPECT_FALSE(fs::exists(dir / "mnt" / k)) << c.what << " " << k;
    Unmount();
  }
}

TEST_F(StubE2E, ExitStatusesOfDamagedEmptyAndMissingArchives) {
  // What running the file and `sfxbuild test` say of a truncated archive,
  // an empty one and a stub with nothing behind it.
  Archive two;
  two.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  const testarc::Bytes whole = two.Build();
  testarc::Bytes truncated(whole.begin(), whole.begin() + 29 + 1 + 10);  // into B's header
  const testarc::Bytes empty = Archive{}.Build();
  const testarc::Bytes stub = e2e::ReadBytes(e2e::StubPath());
  struct Case {
    const char* what;
    testarc::Bytes archive;
    bool bare;
    std::string out;
    int testStatus;
    std::string testSummary;
  } cases[] = {
      // With no end mark the trailer is looked for behind the last header
      // the pre-scan found, and not found there: a warning before the first
      // member, and one where B's header is cut.
      {"truncated", truncated, false,
       "Warning!  Encountered bad archive header!\r\n" + e2e::Console(stubcase::Expanded("A.TXT")) +
           "Warning!  Encountered bad archive header!\r\n",
       1, "1 member tested: 1 OK; 2 damaged headers stepped over\n"},
      {"empty", empty, false, "", 0, "0 members tested: 0 OK\n"},
      {"bare stub", {}, true, "Warning!  Encountered bad archive header!\r\n", 7, ""},
  };
  for (const Case& c : cases) {
    testarc::Bytes file = stub;
    file.insert(file.end(), c.archive.begin(), c.archive.end());
    fs::remove_all(dir / "run");
    fs::create_directory(dir / "run");
    e2e::WriteBytes(dir / "run/sfx.exe", file);
    fs::permissions(dir / "run/sfx.exe", fs::perms::owner_all);
    const auto r = e2e::Run({(dir / "run/sfx.exe").string()}, "", dir / "run");
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    const auto t = e2e::Run({e2e::BuilderPath(), "test", (dir / "run/sfx.exe").string()}, "", dir.path());
    EXPECT_EQ(t.exitCode, c.testStatus) << c.what << ": " << t.out << t.err;
    EXPECT_TRUE(t.out.size() >= c.testSummary.size() &&
                t.out.compare(t.out.size() - c.testSummary.size(), c.testSummary.size(), c.testSummary) == 0)
        << c.what << ": " << t.out;
  }
}

TEST_F(StubE2E, AttachRefusals) {
  e2e::WriteText(dir / "archive.bin", "\x1A");
  e2e::WriteText(dir / "notastub", "just text");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"attach", "--stub", "notastub", "o.exe", "archive.bin"}, "no field block"},
      {{"attach", "--stub", e2e::StubPath(), "o.exe", "missing.bin"}, "missing.bin"},
      {{"attach", "--stub", "gone", "o.exe", "archive.bin"}, "gone"},
      {{"attach", "--stub", e2e::StubPath(), "archive.bin", "archive.bin"}, "also an input"},
      {{"attach", "--stub", e2e::StubPath(), "o.exe"}, "OUT and ARCHIVE"},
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

TEST_F(StubE2E, NoSymbolicLinkBelowTheDestinationIsFollowed) {
  // Links that lead outside, inside, nowhere, and one a level further down:
  // no member goes through any of them, and no directory is made there.
  Archive a;
  a.members = {Stored("X1.TXT", "1"), Stored("X2.TXT", "2"), Stored("X3.TXT", "3"),
               Stored("X4.TXT", "4"), Stored("OK.TXT", "ok")};
  a.records = {testarc::Path(1, "OUT1\\"), testarc::Path(2, "IN1\\"), testarc::Path(3, "DANG\\SUB\\"),
               testarc::Path(4, "A\\B\\"), testarc::Path(5, "A\\")};
  const std::string exe = Make(a);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "out/real");
  fs::create_directories(dir / "out/A");
  fs::create_symlink(dir / "elsewhere", dir / "out/OUT1");
  fs::create_symlink("real", dir / "out/IN1");
  fs::create_symlink(dir / "nowhere", dir / "out/DANG");
  fs::create_symlink(dir / "elsewhere", dir / "out/A/B");
  const auto r = Stub(exe, {"out", "/P", "/W"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Could not open out\\OUT1\\X1.TXT\r\nCould not open out\\IN1\\X2.TXT\r\n"
                   "Could not open out\\DANG\\SUB\\X3.TXT\r\nCould not open out\\A\\B\\X4.TXT\r\n"
                   "Expanding out\\A\\OK.TXT" + Bar(10) + "Finished. \r\n");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(fs::is_empty(dir / "out/real"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(e2e::ReadText(dir / "out/A/OK.TXT"), "ok");

  // A destination that the user names through a link is theirs to name.
  fs::create_symlink(dir / "out/real", dir / "mine");
  Archive b;
  b.members = {Stored("M.TXT", "m")};
  b.records = {testarc::Path(1, "SUB\\")};
  const auto r2 = Stub(Make(b, "b.exe"), {"mine\\deeper", "/P"});
  EXPECT_EQ(r2.out, "Expanding mine\\deeper\\SUB\\M.TXT" + Bar(10) + "Finished. \r\n");
  EXPECT_EQ(e2e::ReadText(dir / "out/real/deeper/SUB/M.TXT"), "m");
}

TEST_F(StubE2E, ASignalRemovesTheMemberBeingWritten) {
  // With its output to a pipe that nobody reads, the stub stops in a write
  // of its console after some member's file has been created: between the
  // create and the close, each member prints "Expanding", the bar and
  // "Finished. ".
  Archive a;
  for (int i = 0; i < 3000; ++i) a.members.push_back(Stored("M" + std::to_string(i) + ".TXT", "x"));
  const std::string exe = Make(a);
  fs::create_directory(dir / "out");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    fs::remove_all(dir / "out");
    int from = -1;
    const pid_t pid = e2e::StartWithOutputPipe({exe, "out", "/W", "/N"}, dir.path(), &from);
    // Until the files stop coming: the stub then waits on the full pipe.
    std::size_t files = 0;
    for (int tries = 0; tries < 100; ++tries) {
      usleep(50000);
      std::size_t now = 0;
      std::error_code ec;
      for (auto it = fs::directory_iterator(dir / "out", ec); !ec && it != fs::directory_iterator(); ++it) {
        ++now;
      }
      if (now != 0 && now == files) break;
      files = now;
    }
    // It ends at once, though nobody reads the pipe: the rest of its
    // console waits for no reader.
    kill(pid, sig);
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; ended == 0 && tries < 300; ++tries) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
      ADD_FAILURE() << "still running 3 s after signal " << sig;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::string shown;
    char buffer[65536];
    for (ssize_t n; (n = read(from, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    close(from);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // The member the signal met, shown as expanding but not finished, is
    // gone; every file left is a whole member.
    const std::size_t last = shown.rfind("Expanding ");
    ASSERT_NE(last, std::string::npos);
    if (shown.find("Finished.", last) == std::string::npos) {
      const std::string name = shown.substr(last + 14, shown.find(' ', last + 10) - last - 14);
      EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
    }
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      ++left;
      EXPECT_EQ(e2e::ReadText(e.path()), "x") << e.path();
    }
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, 3000u);
  }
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
