// sfxbuild under conditions a careful user or an attacker sets up: standard
// descriptors closed, an input swapped for a FIFO or a symbolic link by a
// racing process, hostile archives made to move a terminal's cursor, files
// lost to a path too long, memory running out, and OUT inside its own tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/archive_writer.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;
using testarc::Bytes;

namespace {

struct Outcome {
  int exitCode = -1;  // -1 when ended by a signal or killed for taking too long
  bool timedOut = false;
  std::string out, err;
};

// Runs the builder in cwd with standard input on /dev/null; `inChild` runs
// in the child just before exec (to close descriptors, set limits),
// `started` in the test with the child's pid.  Killed after `seconds`, so
// that a hang fails the test rather than the suite.
Outcome RunBuilder(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::function<void()>& inChild = {}, const std::function<void(pid_t)>& started = {},
                   int seconds = 30) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv = {e2e::BuilderPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (null > 2) close(null);
    if (inChild) inChild();
    e2e::Exec(argv);
  }
  if (started) started(pid);
  close(outPipe[1]);
  close(errPipe[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* into[2] = {&o.out, &o.err};
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      o.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[k]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && !o.timedOut) o.exitCode = WEXITSTATUS(status);
  return o;
}

// The names in a directory, dot files too (a temporary file left behind).
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Text(std::size_t size, unsigned seed) {
  // Words from a small vocabulary: compressible, so that both methods work
  // on it for a while.
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta, "};
  std::string s;
  unsigned x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 7];
  }
  s.resize(size);
  return s;
}

bool Contains(const Bytes& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class BuilderFaults : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir / name).parent_path());
    e2e::WriteText(dir / name, text);
  }
};

// With descriptor 0, 1 or 2 closed, OUT is what it is with all three open:
// no temporary file takes the place of standard output, so neither the
// member lines nor the progress lines land in it.
TEST_F(BuilderFaults, ClosedStandardDescriptorsLeaveOutAsItIs) {
  for (int i = 0; i < 40; ++i) Write("t/sub/file" + std::to_string(i) + ".txt", Text(300 + i, i));
  Write("t/top.txt", "top");
  const std::vector<std::string> create = {"create", "-p", "--host", "--progress", "OUT.EXE", "t"};
  const Outcome reference = RunBuilder(create, dir.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  ASSERT_NE(reference.out.find("FILE0.TXT"), std::string::npos);
  const Bytes want = e2e::ReadBytes(dir / "OUT.EXE");
  const struct {
    std::vector<int> closed;
    const char* shell;
  } cases[] = {{{1}, ">&-"}, {{2}, "2>&-"}, {{0}, "<&-"}, {{0, 1, 2}, "<&- >&- 2>&-"}};
  for (const auto& c : cases) {
    fs::remove(dir / "OUT.EXE");
    const Outcome o = RunBuilder(create, dir.path(), [&] {
      for (const int fd : c.closed) close(fd);
    });
    EXPECT_EQ(o.exitCode, 0) << c.shell << "\n" << o.err;
    EXPECT_TRUE(e2e::ReadBytes(dir / "OUT.EXE") == want) << c.shell << ": OUT differs";
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"OUT.EXE", "t"})) << c.shell;
  }
}

// A racer swaps a file found by the walk for a FIFO, a symbolic link or
// another file after create has planned it and before it is read: the member is left out with
// a warning, nothing hangs, nothing outside the tree is packed, and the
// comments of the members behind it stay with their members.
TEST_F(BuilderFaults, InputSwappedAfterTheWalkIsLeftOut) {
  const std::string secret = "the secret outside the tree";
  Write("secret.txt", secret);
  Write("t/a.txt", "first");
  // Read and compressed first on the one thread: the window for the racer.
  Write("t/big.txt", Text(3 << 20, 7));
  Write("t/y.txt", "planned");
  Write("t/zz.txt", "last");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string warning;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "now neither a file nor a directory"},
      {"a symbolic link", [](const fs::path& p) { fs::create_symlink("../secret.txt", p); }, "now a symbolic link"},
      // As when a directory on the way is swapped for a link to another.
      {"another file", [&](const fs::path& p) { fs::create_hard_link(dir / "secret.txt", p); }, "now another file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "t/y.txt");
    Write("t/y.txt", "planned");
    fs::remove(dir / "OUT.EXE");
    c.make(dir / "swap");
    // The racer: as soon as OUT's temporary file shows (the walk and the
    // plan are done), it stops the builder, puts the swap in place of
    // t/y.txt, and lets it go on.  Bounded to 10 seconds.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t racer = fork();
    if (racer == 0) {
      close(ready[1]);
      pid_t target = 0;
      if (read(ready[0], &target, sizeof target) != sizeof target) _exit(2);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        for (const auto& e : fs::directory_iterator(dir.path())) {
          if (e.path().filename().string().rfind(".OUT.EXE.", 0) != 0) continue;
          kill(target, SIGSTOP);
          const bool swapped = rename((dir / "swap").c_str(), (dir / "t/y.txt").c_str()) == 0;
          kill(target, SIGCONT);
          _exit(swapped ? 0 : 3);
        }
        usleep(100);
      }
      _exit(1);
    }
    close(ready[0]);
    const Outcome o = RunBuilder(
        {"create", "--host", "-j", "1", "--member-comment", "t/a.txt=of a", "--member-comment", "t/zz.txt=of zz",
         "OUT.EXE", "t"},
        dir.path(), {}, [&](pid_t builder) {
          EXPECT_EQ(write(ready[1], &builder, sizeof builder), static_cast<ssize_t>(sizeof builder));
          close(ready[1]);
        }, 10);
    int status = 0;
    waitpid(racer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the racer found no temporary file";
    if (o.timedOut) {
      ADD_FAILURE() << "create hung on " << c.what;
      continue;
    }
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("sfxbuild: warning: t/y.txt: " + c.warning + "; left out\n"), std::string::npos) << o.err;
    const Bytes made = e2e::ReadBytes(dir / "OUT.EXE");
    EXPECT_FALSE(Contains(made, secret));
    const Outcome listed = RunBuilder({"list", "--json", "OUT.EXE"}, dir.path());
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
    EXPECT_NE(listed.out.find("\"name\": \"A.TXT\""), std::string::npos);
    // Entry 3 now: its comment came along.
    EXPECT_NE(listed.out.find("\"name\": \"ZZ.TXT\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"crc\": \"9969\", \"comments\": [\"of zz\"]}"), std::string::npos) << listed.out;
    EXPECT_EQ(RunBuilder({"test", "OUT.EXE"}, dir.path()).exitCode, 0);
  }
}

// No control byte of a hostile archive reaches the terminal: names, stored
// paths, comments and the stub's own lines are shown with \xHH in list, its
// verbose form and test; JSON keeps them exact as JSON escapes.  Nor does
// one of a host file's name through create's lines.
TEST_F(BuilderFaults, HostileArchiveTextIsShownEscaped) {
  testarc::Archive a;
  a.members.push_back(testarc::Stored("\x1b[2J\x07.TXT", "one"));
  a.members.push_back(testarc::Stored("B\nC.TXT", "two"));
  a.records.push_back(testarc::Comment(0, "Title\x1b]0;pwned\x07\r\nsecond line\rover"));
  a.records.push_back(testarc::Comment(1, "member\x1b[31m red"));
  a.records.push_back(testarc::Path(2, "D\x1b[8m\\"));
  e2e::WriteBytes(dir / "evil.arc", a.Build());
  const auto raw = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7F;
    });
  };
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "evil.arc"}, {"list", "-v", "evil.arc"}, {"list", "--json", "evil.arc"}, {"test", "evil.arc"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome o = RunBuilder(args, dir.path());
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_FALSE(raw(o.out)) << o.out;
    EXPECT_FALSE(raw(o.err)) << o.err;
    if (args[1] == "--json") {
      EXPECT_NE(o.out.find(R"("name": "\u001B[2J\u0007.TXT")"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(R"("stored_path": "D\u001B[8m\\")"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(R"("comments": ["member\u001B[31m red"])"), std::string::npos) << o.out;
      continue;
    }
    EXPECT_NE(o.out.find(R"(\x1b[2J\x07.TXT)"), std::string::npos) << o.out;
    const bool verbose = args[1] == "-v";
    EXPECT_NE(o.out.find(verbose ? "Stored path:  D\\x1b[8m\\\n" : R"(D\x1b[8m\B\x0aC.TXT)"), std::string::npos)
        << o.out;
    if (args[0] != "test") {
      EXPECT_NE(o.out.find("Title\\x1b]0;pwned\\x07\nsecond line\\x0dover\n"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(R"(member\x1b[31m red)"), std::string::npos) << o.out;
    }
  }

  // The builder's own lines name host files, which may hold control bytes
  // too: the mapping, the verbose source, a warning.
  Write("t/a\x1b[2J.txt", "a");
  fs::create_symlink("nowhere", dir / "t/b\x1b]0;x\x07");
  const Outcome made = RunBuilder({"create", "--host", "-v", "OUT.EXE", "t"}, dir.path());
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_FALSE(raw(made.out)) << made.out;
  EXPECT_FALSE(raw(made.err)) << made.err;
  EXPECT_NE(made.out.find(R"(mapped  t/a\x1b[2J.txt -> )"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find(R"(    from t/a\x1b[2J.txt; )"), std::string::npos) << made.out;
  EXPECT_NE(made.err.find(R"(t/b\x1b]0;x\x07: No such file or directory; left out)"), std::string::npos) << made.err;
}

// A file the walk cannot look at (here: below a path longer than the host
// takes) is lost, not left out for what it is: OUT is written with the rest,
// and the status says it is not complete.
TEST_F(BuilderFaults, FileLostToAPathTooLongIsNotDoneInFull) {
  Write("t/top.txt", "top");
  // Directories of 200-character names, deeper than PATH_MAX, made (and
  // removed) through descriptors, as no path reaches the bottom.
  const std::string name(200, 'd');
  constexpr int kDepth = 22;
  int fd = open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = inner;
    ASSERT_GE(fd, 0);
  }
  const int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  close(fd);
  const Outcome o = RunBuilder({"create", "--host", "-p", "OUT.EXE", "t"}, dir.path());
  EXPECT_EQ(o.exitCode, 1) << o.err;
  EXPECT_NE(o.err.find("File name too long; left out\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("sfxbuild: OUT.EXE written, but 1 file or directory could not be added (see the warnings "
                       "above)\n"),
            std::string::npos)
      << o.err;
  const Outcome listed = RunBuilder({"list", "--json", "OUT.EXE"}, dir.path());
  EXPECT_NE(listed.out.find("\"name\": \"TOP.TXT\""), std::string::npos) << listed.out;
  // Taken down from the bottom, as it was built.
  fd = open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<int> fds = {fd};
  for (int i = 0; i < kDepth; ++i) fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  unlinkat(fds.back(), "deep.txt", 0);
  for (int i = kDepth; i > 0; --i) {
    close(fds[i]);
    unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  close(fd);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Memory running out, as under `ulimit -v`: the message says that OUT was
// not written, and nothing of it is left.  (A sanitizer's shadow memory
// does not fit such a limit.)
TEST_F(BuilderFaults, OutOfMemoryNamesOutNotWritten) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit does not fit a sanitizer's shadow memory";
  Write("t/a.txt", "a");
  fs::resize_file((e2e::WriteText(dir / "t/big.bin", ""), dir / "t/big.bin"), 28 << 20);
  const Outcome o = RunBuilder({"create", "--host", "-j", "1", "-m", "store", "OUT.EXE", "t"}, dir.path(), [] {
    const rlimit limit{36 << 20, 36 << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err, "sfxbuild: out of memory; OUT.EXE not written\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t"});
}

// OUT inside the tree it is made of: the first build packs neither OUT nor
// its temporary file; the next one, which would find the old OUT among the
// inputs, is refused and keeps it.  A file size limit (`ulimit -f`) on the
// way leaves no OUT and no temporary file.
TEST_F(BuilderFaults, OutInsideItsOwnTreeAndAFileSizeLimit) {
  Write("t/a.txt", "a");
  Write("t/b.txt", Text(200000, 3));
  const Outcome first = RunBuilder({"create", "--host", "-m", "store", "t/OUT.EXE", "t"}, dir.path());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(Names(dir / "t"), (std::vector<std::string>{"OUT.EXE", "a.txt", "b.txt"}));
  const Outcome listed = RunBuilder({"list", "--json", "t/OUT.EXE"}, dir.path());
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
  const Bytes made = e2e::ReadBytes(dir / "t/OUT.EXE");
  const Outcome again = RunBuilder({"create", "--host", "t/OUT.EXE", "t"}, dir.path());
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "sfxbuild: t/OUT.EXE: the output is also an input (t/OUT.EXE)\n");
  EXPECT_TRUE(e2e::ReadBytes(dir / "t/OUT.EXE") == made);

  fs::remove(dir / "t/OUT.EXE");
  const Outcome limited = RunBuilder({"create", "--host", "-q", "-m", "store", "t/OUT.EXE", "t"}, dir.path(), [] {
    const rlimit limit{150000, 150000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(limited.exitCode, 1);
  EXPECT_EQ(limited.err, "sfxbuild: t/OUT.EXE: File too large; t/OUT.EXE not written\n");
  EXPECT_EQ(Names(dir / "t"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A FIFO named where a file is read (FILE, ARCHIVE, a stub) is refused at
// once: no command waits for a writer that never comes.
TEST_F(BuilderFaults, FifoNamedAsAnInputIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  Write("a.txt", "a");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"list", "pipe"}, 7},
      {{"test", "pipe"}, 7},
      {{"extract", "-d", "out", "pipe"}, 7},
      {{"attach", "--host", "OUT.EXE", "pipe"}, 1},
      {{"attach", "--host", "--force", "OUT.EXE", "pipe"}, 1},
      {{"attach", "--stub", "pipe", "OUT.EXE", "a.txt"}, 1},
      {{"create", "--stub", "pipe", "OUT.EXE", "a.txt"}, 1},
  };
  for (const auto& c : cases) {
    const Outcome o = RunBuilder(c.args, dir.path(), {}, {}, 10);
    EXPECT_FALSE(o.timedOut) << c.args[0] << " waited on the FIFO";
    EXPECT_EQ(o.exitCode, c.status) << o.err;
    EXPECT_NE(o.err.find("pipe: neither a file nor a directory"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "OUT.EXE"));
  }
}

// A full disk on the way (a small tmpfs, where the host lets the test mount
// one): no OUT, no temporary file, and an OUT there was stays as it was.
TEST_F(BuilderFaults, FullDiskLeavesNothingBehind) {
  const fs::path small = dir / "small";
  fs::create_directory(small);
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  std::string noise(400000, '\0');
  unsigned x = 5;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  Write("t/noise.bin", noise);
  for (const bool existing : {false, true}) {
    if (existing) e2e::WriteText(small / "OUT.EXE", "old contents");
    const Outcome o = RunBuilder({"create", "--host", "-q", "-m", "store", "small/OUT.EXE", "t"}, dir.path());
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "sfxbuild: small/OUT.EXE: No space left on device; small/OUT.EXE not written\n");
    EXPECT_EQ(Names(small), existing ? std::vector<std::string>{"OUT.EXE"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(e2e::ReadText(small / "OUT.EXE"), "old contents");
    }
  }
  umount2(small.c_str(), MNT_DETACH);
}

}  // namespace
