// What the host stub and the builder's extract do when the world around
// them turns against a run: a console pipe whose reader leaves, a file size
// limit, an output path that is the archive itself, a hard link, a FIFO or
// a socket where a member goes, directories moved and files swapped by a
// racing process, and standard streams closed at the start.  (A signal
// while the console pipe is full is in stub_e2e_test.cpp, with the other
// signals.)  Nothing may be lost, written outside the
// destination, or hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/archive_writer.h"
#include "tests/dosbox/cases.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;
using testarc::Archive;
using testarc::Stored;

namespace {

std::string Bar(int cells) { return e2e::Console(stubcase::Bar(cells)); }

std::string Numbered(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t FilesIn(const fs::path& d) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(d, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Starts argv[0] with the arguments in directory cwd, its standard input,
// output and error on the descriptors given (-1 leaves one closed) and no
// other descriptor of the test's open; the process id.
pid_t StartWithStreams(const std::vector<std::string>& argv, const int (&streams)[3], const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int moved[3];
  for (int fd = 0; fd < 3; ++fd) moved[fd] = streams[fd] < 0 ? -1 : fcntl(streams[fd], F_DUPFD, 10);
  for (int fd = 0; fd < 3; ++fd) {
    if (moved[fd] < 0) {
      close(fd);
    } else {
      dup2(moved[fd], fd);
    }
  }
  closefrom(3);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  e2e::Exec(argv);
}

// A process that races the one under test: `body` runs in a child of its
// own, which is ended (if it has not ended by itself) when the racer goes.
class Racer {
 public:
  explicit Racer(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) _exit(body());
  }
  ~Racer() { Result(true); }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

  // The body's exit status; with stop the racer is ended first.
  int Result(bool stop = false) {
    if (pid_ <= 0) return status_;
    if (stop) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

bool Before(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() < deadline;
}

std::chrono::steady_clock::time_point In(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

class HostFaults : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  // Makes dir/name, a host self-extracting file of the archive ("" and
  // the runs fail if the builder cannot).
  std::string Make(const Archive& a, const std::string& name = "x.run") {
    return e2e::AttachHost(dir.path(), a.Build(), name);
  }

  // The same extraction run as the stub and through the builder.
  static std::vector<std::vector<std::string>> BothWays(const std::string& exe,
                                                        const std::vector<std::string>& words) {
    std::vector<std::string> stub{exe}, builder{e2e::BuilderPath(), "extract", exe};
    stub.insert(stub.end(), words.begin(), words.end());
    builder.insert(builder.end(), words.begin(), words.end());
    return {stub, builder};
  }
};

// `| head -c 100`: the reader leaves after its first bytes.  The run goes on
// without its console and every member comes out whole.
TEST_F(HostFaults, AConsolePipeWhoseReaderLeavesCutsNoMemberShort) {
  Archive a;
  std::vector<std::string> data;
  for (int i = 0; i < 200; ++i) {
    data.push_back(std::string(50000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    a.members.push_back(Stored(Numbered("M%03d.BIN", i), data.back()));
  }
  const std::string exe = Make(a);
  for (const auto& argv : BothWays(exe, {"out", "/N"})) {
    SCOPED_TRACE(argv[0]);
    fs::remove_all(dir / "out");
    int from = -1;
    const pid_t pid = e2e::StartWithOutputPipe(argv, dir.path(), &from);
    std::string shown;
    char buffer[4096];
    while (shown.size() < 100) {
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(from);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(shown.rfind("Expanding out\\M000.BIN", 0), 0u) << shown;
    EXPECT_EQ(FilesIn(dir / "out"), data.size());
    std::string wrong;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::string name = Numbered("M%03d.BIN", static_cast<int>(i));
      if (e2e::ReadText(dir / "out" / name) != data[i]) wrong += " " + name;
    }
    EXPECT_EQ(wrong, "") << "missing or not whole";
  }
}

// `ulimit -f 1000`: the write past the limit is a disk error, the member is
// removed, the run ends there, and what the console holds is shown.
TEST_F(HostFaults, AFileSizeLimitIsAWriteErrorAndLeavesNoPartialMember) {
  Archive a;
  a.members = {Stored("BIG.BIN", std::string(2000000, 'b')), Stored("NEXT.TXT", "n")};
  const std::string exe = Make(a);
  for (const auto& argv : BothWays(exe, {"out", "/N"})) {
    SCOPED_TRACE(argv[0]);
    fs::remove_all(dir / "out");
    const auto r = e2e::Run(argv, "", dir.path(), 1000 * 1024);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out.rfind("Expanding out\\BIG.BIN " + e2e::Console("\xB0"), 0), 0u) << r.out;
    const std::string end = "Disk full or write error\r\n";
    EXPECT_TRUE(r.out.size() > end.size() && r.out.substr(r.out.size() - end.size()) == end) << r.out;
    EXPECT_FALSE(fs::exists(dir / "out/BIG.BIN"));
    EXPECT_FALSE(fs::exists(dir / "out/NEXT.TXT"));
  }
}

// A member named like the file it comes from: the file is never the output,
// whether the builder reads it or it runs itself.
TEST_F(HostFaults, TheFileBeingReadIsNeverAnOutputFile) {
  Archive a;
  a.members = {Stored("SETUP.EXE", "inner setup"), Stored("LATER.TXT", "later")};
  const std::string exe = Make(a, "SETUP.EXE");
  const auto before = e2e::ReadBytes(exe);
  auto r = e2e::Run({e2e::BuilderPath(), "extract", "-o", "-y", "SETUP.EXE"}, "", dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Could not open SETUP.EXE\r\nExpanding LATER.TXT" + Bar(10) + "Finished. \r\n");
  EXPECT_EQ(e2e::ReadBytes(exe), before);
  EXPECT_EQ(e2e::ReadText(dir / "LATER.TXT"), "later");

  fs::remove(dir / "LATER.TXT");
  e2e::WriteBytes(exe, before);
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  r = e2e::Run({exe, "/W", "/N"}, "", dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Could not open SETUP.EXE\r\nExpanding LATER.TXT" + Bar(10) + "Finished. \r\n");
  EXPECT_EQ(e2e::ReadBytes(exe), before);
  EXPECT_EQ(e2e::ReadText(dir / "LATER.TXT"), "later");
}

// A hard link to a file outside the destination, there before the run, with
// /W and after a Yes: a file of more than one link is never truncated.
TEST_F(HostFaults, AFileOfTwoLinksIsNeverTruncated) {
  Archive a;
  a.members = {Stored("A.TXT", "member"), Stored("B.TXT", "b")};
  const std::string exe = Make(a);
  e2e::WriteText(dir / "precious", "keep");
  for (const auto& [words, keys, asked] :
       {std::tuple<std::vector<std::string>, std::string, std::string>{{"/W", "/N"}, "", ""},
        {{"/N"}, "y", "out\\A.TXT exists.  Overwrite it? [Y/N]:y\r\n"}}) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    fs::create_hard_link(dir / "precious", dir / "out/A.TXT");
    std::vector<std::string> argv{exe, "out"};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto r = e2e::Run(argv, keys, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, asked + "Could not open out\\A.TXT\r\nExpanding out\\B.TXT" + Bar(10) + "Finished. \r\n");
    EXPECT_EQ(e2e::ReadText(dir / "precious"), "keep");
  }
}

// A racer links a file from outside into each member's directory the moment
// the stub has begun to make it: each member lies 30 levels deep, and once
// the first level is there the racer makes the rest of the chain itself
// (a mkdir each, where the stub walks and makes a level at a time) and
// plants the link at its end before the stub gets there.  The create that
// follows the stub's mkdirs makes only a new file, so the link is refused
// and the file outside stays as it was.
TEST_F(HostFaults, AHardLinkPlantedAfterTheMkdirIsRefused) {
  constexpr int kDirectories = 10;
  constexpr int kDepth = 30;
  std::string chain;
  for (int level = 0; level < kDepth; ++level) chain += "D\\";
  Archive a;
  for (int i = 0; i < kDirectories; ++i) {
    a.members.push_back(Stored("A.TXT", "member " + std::to_string(i)));
    a.records.push_back(testarc::Path(static_cast<std::uint16_t>(i + 1), Numbered("S%02d\\", i) + chain));
  }
  const std::string exe = Make(a);
  const fs::path precious = dir / "precious";
  e2e::WriteText(precious, "keep");
  const fs::path out = dir / "out";
  const auto deepest = [&](int i) {
    fs::path p = out / Numbered("S%02d", i);
    for (int level = 0; level < kDepth; ++level) p /= "D";
    return p;
  };
  Racer racer([&] {
    int planted = 0;
    const auto deadline = In(10);
    for (int i = 0; i < kDirectories && Before(deadline); ++i) {
      fs::path p = out / Numbered("S%02d", i);
      while (::access(p.c_str(), F_OK) != 0 && Before(deadline)) {
      }
      for (int level = 0; level < kDepth; ++level) {
        p /= "D";
        ::mkdir(p.c_str(), 0777);
      }
      if (::link(precious.c_str(), (p / "A.TXT").c_str()) == 0) ++planted;
    }
    return planted;
  });
  const auto r = e2e::Run({exe, "out", "/P", "/N"}, "", dir.path());
  const int planted = racer.Result();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(e2e::ReadText(precious), "keep");
  int refused = 0;
  std::string wrong;
  for (int i = 0; i < kDirectories; ++i) {
    const std::string name = Numbered("S%02d\\", i) + chain + "A.TXT";
    const fs::path p = deepest(i) / "A.TXT";
    if (fs::hard_link_count(p) > 1) {
      ++refused;
      if (r.out.find("Could not open out\\" + name + "\r\n") == std::string::npos) wrong += " " + name;
    } else if (e2e::ReadText(p) != "member " + std::to_string(i)) {
      wrong += " " + name;
    }
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(refused, planted);
  // The racer outruns the stub's walk down the chain nearly always; should
  // it never, there is nothing to see.
  if (planted == 0) GTEST_SKIP() << "the racer never came in time: nothing shown";
}

// A racer moves a directory the stub keeps open out of the destination and
// puts a link to it in its place: the members that follow are not written
// there, through the kept directory or the link.
TEST_F(HostFaults, ADirectoryMovedOutOfTheDestinationGetsNoMoreMembers) {
  constexpr int kMembers = 2000;
  Archive a;
  for (int i = 0; i < kMembers; ++i) {
    a.members.push_back(Stored(Numbered("F%04d.TXT", i), "x"));
    a.records.push_back(testarc::Path(static_cast<std::uint16_t>(i + 1), "SUB\\"));
  }
  const std::string exe = Make(a);
  fs::create_directory(dir / "elsewhere");
  const fs::path sub = dir / "out/SUB";
  const fs::path moved = dir / "elsewhere/SUB";
  // The racer tells how many members were there when it had moved them.
  Racer racer([&] {
    const std::string seen = (sub / "F0010.TXT").string();
    const auto deadline = In(10);
    struct stat st;
    while (::stat(seen.c_str(), &st) != 0) {
      if (!Before(deadline)) return 1;
    }
    // The link takes the directory's place in one exchange: made after a
    // rename, it would lose to the stub making SUB again whenever the
    // racer is held up in between.
    const std::string link = (dir / "out/LINK").string();
    if (::symlink("../elsewhere/SUB", link.c_str()) != 0) return 2;
    if (::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE) != 0) return 3;
    if (::rename(link.c_str(), moved.c_str()) != 0) return 4;
    e2e::WriteText(dir / "moved-at", std::to_string(FilesIn(moved)));
    return 0;
  });
  const auto r = e2e::Run({exe, "out", "/P", "/N"}, "", dir.path());
  ASSERT_EQ(racer.Result(), 0) << "the racer did not get its turn (1: no F0010.TXT in 10 s, 2-4: its "
                                   "link, exchange or move failed); the stub's exit "
                                << r.exitCode << ", its screen:\n" << r.out;
  const std::size_t movedAt = std::stoul(e2e::ReadText(dir / "moved-at"));
  if (movedAt == kMembers) GTEST_SKIP() << "the racer came too late: nothing shown";
  EXPECT_EQ(r.exitCode, 0);
  // At most the member whose look came before the move, and is written
  // in the directory that look saw.
  const std::size_t there = FilesIn(moved);
  EXPECT_LE(there, movedAt + 1) << "of " << kMembers << " members";
  EXPECT_EQ(Count(r.out, "Could not open out\\SUB\\"), kMembers - there);
  EXPECT_TRUE(fs::is_symlink(sub));
}

// The file swapped for another while "Continue?" waits: the members that
// follow are those of the archive whose comment was agreed to.
TEST_F(HostFaults, TheOwnFileSwappedDuringContinueIsNotReadAgain) {
  Archive first;
  first.members = {Stored("A.TXT", "from the first")};
  first.records = {testarc::Comment(0, "the first")};
  Archive second;
  second.members = {Stored("B.TXT", "from the second")};
  const std::string exe = Make(first);
  const std::string other = Make(second, "other.run");
  const auto r = e2e::RunScripted({exe, "out"},
                                  {{"Continue?", [&] { fs::rename(other, exe); }, "y"}}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Expanding out\\A.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::ReadText(dir / "out/A.TXT"), "from the first");
  EXPECT_FALSE(fs::exists(dir / "out/B.TXT"));
}

// Control bytes of an archive's comment reach the terminal as the glyphs a
// DOS console shows for them: no escape sequence of the archive's steers
// it, through the stub or the builder's extract.
TEST_F(HostFaults, ControlBytesOfTheArchiveReachTheConsoleAsGlyphs) {
  Archive a;
  a.members = {Stored("A.TXT", "a")};
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x01\x7f\x1b[31mred\x9b";
  a.records = {testarc::Comment(0, hostile)};
  const std::string exe = Make(a);
  const std::string shown = e2e::Console(hostile);
  EXPECT_EQ(shown, "\u2190]0;owned\a\u2190[2J\u263A\u2302\u2190[31mred\u00A2");
  const auto stub = e2e::Run({exe, "out"}, "y", dir.path());
  const auto extract = e2e::Run({e2e::BuilderPath(), "extract", "-d", "out2", exe}, "y", dir.path());
  for (const auto& r : {stub, extract}) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(shown + "\r\nContinue? [Y/N]:y"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  }
}

// A FIFO and a socket where members go: each is "Could not open" and the run
// goes on, with /W and after a Yes alike; nothing waits for a FIFO's reader.
TEST_F(HostFaults, AFifoOrASocketAtAnOutputPathIsRefusedAndTheRunGoesOn) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b"), Stored("C.TXT", "c")};
  const std::string exe = Make(a);
  fs::create_directory(dir / "out");
  ASSERT_EQ(mkfifo((dir / "out/A.TXT").c_str(), 0666), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "out/B.TXT").string();
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string last = "Expanding out\\C.TXT" + Bar(10) + "Finished. \r\n";
  auto r = e2e::Run({exe, "out", "/W", "/N"}, "", dir.path(), 0, 5);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Could not open out\\A.TXT\r\nCould not open out\\B.TXT\r\n" + last);
  fs::remove(dir / "out/C.TXT");
  r = e2e::Run({exe, "out", "/N"}, "yy", dir.path(), 0, 5);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "out\\A.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open out\\A.TXT\r\n"
                   "out\\B.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open out\\B.TXT\r\n" + last);
  EXPECT_EQ(fs::status(dir / "out/A.TXT").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(dir / "out/B.TXT").type(), fs::file_type::socket);
  close(sock);
}

// Started with standard streams closed (`<&-`, `>&-`, `2>&-`): no file the
// stub opens takes their numbers, so the question reads no key from the
// archive, the console writes into no file, and the members come out right.
TEST_F(HostFaults, ClosedStandardStreamsChangeNothing) {
  Archive a;
  a.members = {Stored("A.TXT", "new a"), Stored("B.TXT", "bb")};
  const std::string exe = Make(a);
  // No key can come from a closed input: the question's answer is No.
  const std::string shown =
      "out\\A.TXT exists.  Overwrite it? [Y/N]:\r\nExpanding out\\B.TXT" + Bar(10) + "Finished. \r\n";
  const struct {
    const char* name;
    bool in, out, err;  // which are closed
  } cases[] = {{"<&-", true, false, false}, {">&-", false, true, false}, {"2>&-", false, false, true},
               {"<&- >&- 2>&-", true, true, true}, {"<&- 2>&-", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    e2e::WriteText(dir / "out/A.TXT", "old");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int null = open("/dev/null", O_RDWR);
    const pid_t pid =
        StartWithStreams({exe, "out", "/N"}, {c.in ? -1 : null, c.out ? -1 : out[1], c.err ? -1 : null}, dir.path());
    close(null);
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, c.out ? "" : shown);
    EXPECT_EQ(e2e::ReadText(dir / "out/A.TXT"), "old");
    EXPECT_EQ(e2e::ReadText(dir / "out/B.TXT"), "bb");
    EXPECT_EQ(FilesIn(dir / "out"), 2u);
  }
}

// A screen sent to the null device is not written at all, and the run
// goes on as on any other: the question still takes its key, and every
// member is written.
TEST_F(HostFaults, AScreenIntoTheNullDeviceStillTakesTheAnswers) {
  Archive a;
  a.members = {Stored("A.TXT", "new a"), Stored("B.TXT", "bb")};
  const std::string exe = Make(a);
  fs::create_directory(dir / "out");
  e2e::WriteText(dir / "out/A.TXT", "old");
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = StartWithStreams({exe, "out", "/N"}, {in[0], null, null}, dir.path());
  close(null);
  close(in[0]);
  ASSERT_EQ(write(in[1], "Y", 1), 1);
  close(in[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(e2e::ReadText(dir / "out/A.TXT"), "new a");
  EXPECT_EQ(e2e::ReadText(dir / "out/B.TXT"), "bb");
}

}  // namespace
