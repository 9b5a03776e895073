// The host layer's buffering: reads and seeks on a file opened for reading
// give what plain reads at the same positions give, read errors stay with
// the request whose bytes cannot be read, and console output into a pipe
// goes out at every line end, before a key is read and when the process
// ends, while a terminal sees it at every flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/posix.h"
#include "tests/e2e_support.h"

namespace {

// ---------------------------------------------------------------- reads

// One step on a handle: a read of `count` bytes, or a move by `distance`
// from the start or from the current position.
struct Op {
  enum Kind { kRead, kFromStart, kFromCurrent } kind;
  std::int64_t value;
};
Op R(std::int64_t count) { return {Op::kRead, count}; }
Op Start(std::int64_t position) { return {Op::kFromStart, position}; }
Op Move(std::int64_t distance) { return {Op::kFromCurrent, distance}; }

dos::FarPtr Path(const std::string& s) { return dos::FarPtr::FromNear(s.c_str()); }

// A file of `size` seeded bytes, and an independent descriptor on it that
// the expected bytes are read from with pread.
class Reference {
 public:
  Reference(const std::filesystem::path& path, std::size_t size, unsigned seed) : path_(path.string()) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    e2e::WriteBytes(path, bytes);
    fd_ = ::open(path_.c_str(), O_RDONLY);
    size_ = size;
  }
  ~Reference() { ::close(fd_); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  const std::string& path() const { return path_; }
  std::int64_t size() const { return static_cast<std::int64_t>(size_); }
  std::vector<std::uint8_t> At(std::int64_t position, std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, out.data() + done, count - done, position + static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// A handle of the DOS layer and where a plain file descriptor would stand.
struct Modelled {
  dos::Handle handle;
  std::int64_t position = 0;
};

// Runs one step on the handle and on the model; false (with a failure
// recorded) where they part.
bool Step(const Reference& ref, Modelled& m, const Op& op, const std::string& where) {
  switch (op.kind) {
    case Op::kRead: {
      std::vector<std::uint8_t> got(static_cast<std::size_t>(op.value) + 1, 0xEE);
      const dos::Result r = dos::ReadFile(m.handle, dos::FarPtr::FromNear(got.data()),
                                          static_cast<std::uint16_t>(op.value));
      const std::vector<std::uint8_t> want = ref.At(m.position, static_cast<std::size_t>(op.value));
      m.position += static_cast<std::int64_t>(want.size());
      EXPECT_TRUE(r.ok) << where;
      EXPECT_EQ(r.value, want.size()) << where;
      if (!r.ok || r.value != want.size()) return false;
      if (got[want.size()] != 0xEE) {
        ADD_FAILURE() << where << ": wrote past the bytes read";
        return false;
      }
      got.resize(want.size());
      EXPECT_TRUE(got == want) << where;
      return got == want;
    }
    case Op::kFromStart:
    case Op::kFromCurrent: {
      const bool fromStart = op.kind == Op::kFromStart;
      const std::uint32_t r = dos::MoveFilePointer(m.handle, fromStart ? dos::kSeekFromStart : dos::kSeekFromCurrent,
                                                   static_cast<std::uint32_t>(op.value));
      // As lseek: a move before the start leaves the position alone.
      const std::int64_t to = fromStart ? static_cast<std::int64_t>(static_cast<std::uint32_t>(op.value))
                                        : m.position + static_cast<std::int32_t>(op.value);
      if (to >= 0) m.position = to;
      EXPECT_EQ(r, static_cast<std::uint32_t>(m.position)) << where;
      return r == static_cast<std::uint32_t>(m.position);
    }
  }
  return false;
}

class ReadAhead : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  // Not a multiple of any buffer size, and several buffers long.
  Reference ref{dir / "data.bin", 300'007, 1};

  dos::Handle Open() {
    const dos::Result r = dos::OpenFile(Path(ref.path()));
    EXPECT_TRUE(r.ok);
    return r.value;
  }
};

TEST_F(ReadAhead, ScriptedMixesGiveThePlainBytesAndPositions) {
  const std::int64_t end = ref.size();
  const struct {
    const char* name;
    std::vector<Op> ops;
  } cases[] = {
      {"small reads in a row", {R(29), R(29), R(8), R(1), R(29)}},
      {"a read of nothing", {R(0), R(10), R(0), Move(0), R(5)}},
      {"across a 64 KiB edge", {R(29), Start(65536 - 10), R(29), Start(65530), R(29)}},
      {"across a 32 KiB edge", {R(8), Start(32768 - 3), R(8), R(32760), R(29)}},
      {"seek back into what was read", {R(100), Move(-50), R(20), Start(5), R(3), Move(-8), R(16)}},
      {"forward within what was read", {R(4), Move(1000), R(29), Start(20000), R(29)}},
      {"from the end backwards", {Start(end - 10), R(29), R(29), Move(-5), R(29), Move(-100), R(200)}},
      {"the last byte exactly", {Start(end - 29), R(29), R(1), Move(-1), R(1)}},
      {"past the end", {Start(end + 1000), R(29), Move(-2000), R(29), Start(end), R(1)}},
      {"before the start", {Start(10), Move(-11), R(5), Move(-100000), R(5)}},
      {"the largest seek and beyond 4 GiB", {Start(0xFFFFFFFF), R(5), Move(5), R(5), Move(-10), R(3)}},
      {"a large read after small ones", {R(29), R(65024), R(29), Move(-100), R(200), Start(0), R(29)}},
      {"large reads in a row", {R(29), R(65024), R(65024), R(65024), R(40000), R(29)}},
      {"large reads from a fresh handle", {R(65535), R(65535), Move(-65535), R(65535)}},
      {"a large read into the end", {Start(end - 40000), R(65024), R(29), Move(-3), R(5)}},
      {"a read just below the large size", {R(32767), R(32767), Move(-40000), R(32767)}},
      {"just at the large size", {R(32768), R(1), Move(-2), R(32768)}},
      {"header walk", {R(29), Move(2400), R(29), Move(-1), R(1), Start(29 + 2400 + 29 + 70000), R(29)}},
      {"a sparse walk, then reads past its short buffers",
       {R(29), Move(20000), R(29), Move(20000), R(29), Move(20000), R(29), Move(20000), R(20000), R(29),
        Move(20000), R(29), R(5000), R(3000), R(29), Move(-4000), R(29)}},
  };
  for (const auto& c : cases) {
    Modelled m{Open()};
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      if (!Step(ref, m, c.ops[i], std::string(c.name) + ", step " + std::to_string(i))) break;
    }
    dos::CloseFile(m.handle);
  }
}

// A seeded walk of every kind of step over more handles at once than have
// buffers, so that the buffered handles and the plain ones are both held to
// the model, and to each other.
TEST_F(ReadAhead, RandomStepsOverManyHandlesFollowTheModel) {
  std::vector<Modelled> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(Modelled{Open()});
  std::mt19937 rng(20251224);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  const std::int64_t end = ref.size();
  for (int i = 0; i < 20000; ++i) {
    Modelled& m = handles[static_cast<std::size_t>(uniform(0, 5))];
    const std::int64_t kind = uniform(0, 99);
    Op op;
    if (kind < 40) {
      op = R(uniform(0, 64));
    } else if (kind < 55) {
      op = R(uniform(65, 32767));
    } else if (kind < 65) {
      op = R(uniform(32768, 65535));
    } else if (kind < 80) {
      op = Start(uniform(0, end + 70000));
    } else {
      op = Move(uniform(-70000, 70000));
    }
    if (!Step(ref, m, op, "step " + std::to_string(i))) break;
  }
  for (const Modelled& m : handles) dos::CloseFile(m.handle);
}

// A handle number used again, after a close through the layer or one behind
// its back, reads its own file from its start, not what was read ahead for
// the old one.
TEST_F(ReadAhead, AReusedHandleNumberStartsAfresh) {
  Reference other(dir / "other.bin", 5000, 2);
  for (const bool throughTheLayer : {true, false}) {
    Modelled first{Open()};
    ASSERT_TRUE(Step(ref, first, R(29), "first file"));
    if (throughTheLayer) {
      dos::CloseFile(first.handle);
    } else {
      ::close(first.handle);
    }
    const dos::Result r = dos::OpenFile(Path(other.path()));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value, first.handle);
    Modelled second{r.value};
    EXPECT_TRUE(Step(other, second, Move(0), "second file"));
    EXPECT_TRUE(Step(other, second, R(29), "second file"));
    EXPECT_TRUE(Step(other, second, Start(4990), "second file"));
    EXPECT_TRUE(Step(other, second, R(29), "second file"));
    dos::CloseFile(r.value);
  }
}

// ---------------------------------------------------------------- read errors

// The process's own memory, read through /proc/self/mem, is a regular file
// whose reads fail with EIO where nothing is mapped, as a disk fails at a
// bad sector: a mapping of known bytes followed by a hole gives a file that
// reads well up to a position and fails from there on.
class ReadErrors : public ::testing::Test {
 protected:
  static constexpr std::size_t kGood = 20 * 4096;  // more than one buffer
  std::uint8_t* base = nullptr;

  void SetUp() override {
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_EQ(kGood % static_cast<std::size_t>(page), 0u);
    // Below 4 GiB, where the DOS layer's 32-bit positions reach.
    for (std::uintptr_t at = 0x40000000; at < 0xF0000000 && base == nullptr; at += 0x10000000) {
      void* p = mmap(reinterpret_cast<void*>(at), kGood + static_cast<std::size_t>(page),
                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      if (p != reinterpret_cast<void*>(at)) {
        munmap(p, kGood + static_cast<std::size_t>(page));
        continue;
      }
      munmap(static_cast<std::uint8_t*>(p) + kGood, static_cast<std::size_t>(page));
      base = static_cast<std::uint8_t*>(p);
    }
    if (base == nullptr) GTEST_SKIP() << "no room below 4 GiB for the test mapping";
    for (std::size_t i = 0; i < kGood; ++i) base[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  void TearDown() override {
    if (base != nullptr) munmap(base, kGood);
  }
  std::uint32_t At(std::size_t offset) const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base) + offset);
  }
};

TEST_F(ReadErrors, ARequestFailsOnlyWhenItsOwnBytesCannotBeRead) {
  const std::string mem = "/proc/self/mem";
  const dos::Result h = dos::OpenFile(Path(mem));
  ASSERT_TRUE(h.ok);
  // Seek to `from`, read `count`: does it succeed, and where does the
  // handle stand afterwards (a failed read leaves it where its bytes
  // stopped coming, as a plain read does)?
  const struct {
    const char* name;
    std::size_t from;
    std::uint16_t count;
    bool ok;
    std::size_t after;
  } cases[] = {
      {"well before the hole", 0, 29, true, 29},
      {"reading ahead meets the hole", kGood - 100, 29, true, kGood - 71},
      {"up to the hole from the buffer", kGood - 71, 71, true, kGood},
      {"the first byte of the hole", kGood, 1, false, kGood},
      {"across into the hole", kGood - 5, 10, false, kGood},
      {"back before the hole", kGood - 50, 50, true, kGood},
      {"a large read up to the hole", kGood - 40000, 40000, true, kGood},
      {"a large read across the hole", kGood - 40000, 40001, false, kGood},
      {"a buffer short of the hole", kGood - 70000, 8, true, kGood - 69992},
      {"a large read through the buffer to the hole", kGood - 50000, 50000, true, kGood},
      {"a large read through the buffer into the hole", kGood - 50000, 50001, false, kGood},
      {"small again after the failures", 1000, 8, true, 1008},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dos::MoveFilePointer(h.value, dos::kSeekFromStart, At(c.from)), At(c.from)) << c.name;
    std::vector<std::uint8_t> got(c.count);
    const dos::Result r = dos::ReadFile(h.value, dos::FarPtr::FromNear(got.data()), c.count);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (r.ok) {
      EXPECT_EQ(r.value, c.count) << c.name;
      EXPECT_EQ(std::memcmp(got.data(), base + c.from, c.count), 0) << c.name;
    } else {
      EXPECT_EQ(r.value, dos::kErrorGeneral) << c.name;
    }
    EXPECT_EQ(dos::MoveFilePointer(h.value, dos::kSeekFromCurrent, 0), At(c.after)) << c.name;
  }
  dos::CloseFile(h.value);
}

// ---------------------------------------------------------------- console

// A child process whose standard output is `out` and whose standard input
// is a pipe from the test, stepping through a script at the test's word.
class ConsoleChild {
 public:
  // `body` runs in the child with the layer started; it ends the child.
  template <typename Body>
  ConsoleChild(int out, Body body) {
    int toChild[2], fromChild[2], keys[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0 || pipe(keys) != 0) return;
    std::fflush(stdout);  // or the child's exit writes the test's own lines again
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(keys[0], STDIN_FILENO);
      close(out);
      close(toChild[1]);
      close(fromChild[0]);
      close(keys[0]);
      close(keys[1]);
      go_ = toChild[0];
      said_ = fromChild[1];
      char name[] = "child";
      char* argv[] = {name, nullptr};
      dos::host::Start(1, argv);
      body(*this);
      _exit(99);  // the body ends the process itself
    }
    close(out);
    close(toChild[0]);
    close(fromChild[1]);
    close(keys[0]);
    go_ = toChild[1];
    said_ = fromChild[0];
    keys_ = keys[1];
  }
  ~ConsoleChild() {
    close(go_);
    close(said_);
    if (keys_ >= 0) close(keys_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ConsoleChild(const ConsoleChild&) = delete;
  ConsoleChild& operator=(const ConsoleChild&) = delete;

  bool started() const { return pid_ > 0; }

  // In the child: prints text through the layer, one character at a time.
  static void Print(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) dos::DisplayChar(static_cast<std::uint8_t>(*p));
  }
  // In the child: tells the test that a step is done, waits for its word.
  void Done() {
    char c = 'd';
    if (write(said_, &c, 1) != 1 || read(go_, &c, 1) != 1) _exit(98);
  }

  // In the test: waits until the child is done with a step.
  bool StepDone() {
    char c;
    return read(said_, &c, 1) == 1;
  }
  void Go() {
    char c = 'g';
    [[maybe_unused]] ssize_t n = write(go_, &c, 1);
  }
  void Type(const char* keys) {
    [[maybe_unused]] ssize_t n = write(keys_, keys, std::strlen(keys));
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1, said_ = -1, keys_ = -1;
  bool waited_ = false;
};

// What has arrived at `fd` so far, without waiting.
std::string Arrived(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return s;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
  }
}

// Everything until `fd` holds `text`, waiting up to ten seconds for it.
std::string ArrivedUntil(int fd, const std::string& text) {
  std::string s;
  char buf[4096];
  while (s.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// Everything until the writing end is closed.
std::string ArrivedToTheEnd(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// How the child ends once the script is through.
enum class Ending { kTerminate, kExit, kSignal };

TEST(ConsoleIntoAPipe, HeldBackUntilAKeyALineEndOrTheEnd) {
  for (const Ending ending : {Ending::kTerminate, Ending::kExit, Ending::kSignal}) {
    SCOPED_TRACE(static_cast<int>(ending));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ConsoleChild child(out[1], [ending](ConsoleChild& c) {
      c.Print("Expanding A.TXT ");
      dos::FlushConsole();  // as after a progress-bar update
      c.Done();
      c.Print("Finished. \r\n");  // a line end is enough
      c.Done();
      c.Print("B.TXT exists.  Overwrite it? [Y/N]:");
      const int key = dos::ReadKeyWithEcho();
      c.Print(key == 'y' ? "\r\nExpanding B.TXT " : "\r\nno key ");
      dos::FlushConsole();
      c.Done();
      switch (ending) {
        case Ending::kTerminate: dos::Terminate(3);
        case Ending::kExit: std::exit(4);
        case Ending::kSignal: break;  // the test's signal has ended it in Done
      }
    });
    ASSERT_TRUE(child.started());
    const int from = out[0];

    ASSERT_TRUE(child.StepDone());
    EXPECT_EQ(Arrived(from), "");  // nothing yet: the bar is under way
    child.Go();
    ASSERT_TRUE(child.StepDone());
    EXPECT_EQ(Arrived(from), "Expanding A.TXT Finished. \r\n");
    child.Go();
    // The question is out before the key is read: the child waits for it.
    EXPECT_EQ(ArrivedUntil(from, "[Y/N]:"), "B.TXT exists.  Overwrite it? [Y/N]:");
    child.Type("y");
    ASSERT_TRUE(child.StepDone());
    // The echo too, and the line end after it, but not the bar behind.
    EXPECT_EQ(Arrived(from), "y\r\n");
    if (ending == Ending::kSignal) {
      kill(child.pid(), SIGTERM);  // while it waits for the word
    } else {
      child.Go();
    }
    EXPECT_EQ(ArrivedToTheEnd(from), "Expanding B.TXT ");
    const int status = child.Wait();
    switch (ending) {
      case Ending::kTerminate: EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status; break;
      case Ending::kExit: EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status; break;
      case Ending::kSignal: EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status; break;
    }
    close(from);
  }
}

// More than a buffer's worth without a line end goes out in whole buffers,
// each byte once, the rest at the end.
TEST(ConsoleIntoAPipe, AFullBufferGoesOutAndTheRestAtTheEnd) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "Expanding M" + std::to_string(i) + ".TXT \xDB\xDB Finished. \r";
  ConsoleChild child(out[1], [&text](ConsoleChild& c) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      dos::DisplayChar(static_cast<std::uint8_t>(text[i]));
      if (text[i] == ' ') dos::FlushConsole();
    }
    c.Done();  // the test's signal ends it here
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.StepDone());
  const std::string early = Arrived(out[0]);
  EXPECT_GT(early.size(), 0u);
  EXPECT_LT(early.size(), e2e::Console(text).size());
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(early + ArrivedToTheEnd(out[0]), e2e::Console(text));
  child.Wait();
  close(out[0]);
}

TEST(ConsoleOnATerminal, EveryFlushShowsAtOnce) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ConsoleChild child(slave, [](ConsoleChild& c) {
    c.Print("Expanding A.TXT ");
    dos::FlushConsole();
    c.Done();
    c.Print("\xDB");
    dos::FlushConsole();
    c.Done();
    dos::Terminate(0);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.StepDone());
  EXPECT_EQ(ArrivedUntil(master, "A.TXT "), "Expanding A.TXT ");
  child.Go();
  ASSERT_TRUE(child.StepDone());
  EXPECT_EQ(ArrivedUntil(master, "\xE2\x96\x88"), "\xE2\x96\x88");  // the full block, in UTF-8
  child.Go();
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(master);
}

}  // namespace
