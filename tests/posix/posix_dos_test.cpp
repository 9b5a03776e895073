// The host meaning of the DOS services: error codes from errno, paths,
// find-first, dates, simulated memory, version, command tail and environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/console.h"
#include "dos/dos.h"
#include "dos/posix.h"
#include "startup/run.h"
#include "startup/entry.h"
#include "tests/e2e_support.h"
#include "tests/posix/fed_key.h"

namespace fs = std::filesystem;

namespace {

class PosixDos : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  fs::path oldCwd = fs::current_path();
  void SetUp() override { fs::current_path(dir.path()); }
  void TearDown() override { fs::current_path(oldCwd); }

  static dos::FarPtr P(const std::string& s) {
    static std::string keep[8];
    static int next = 0;
    std::string& slot = keep[next++ % 8];
    slot = s;
    return dos::FarPtr::FromNear(slot.c_str());
  }

  // A create as the stub makes it, right behind a look for the same path.
  static dos::Result LookAndCreate(const std::string& path) {
    dos::FindFirst(P(path), 7);
    return dos::CreateFile(P(path));
  }
};

TEST_F(PosixDos, OpenAndCreateErrorCodes) {
  std::ofstream("file.txt") << "x";
  fs::create_directory("dir");
  const struct {
    bool create;
    std::string path;
    std::uint16_t code;
  } cases[] = {
      {false, "missing.txt", 2},
      {false, "nodir\\missing.txt", 2},
      {false, "file.txt\\inner", 3},
      {false, std::string(5000, 'n'), 3},
      {false, "C:\\X.TXT", 15},
      {true, "nodir\\new.txt", 3},
      {true, "file.txt\\inner", 3},
      {true, "dir", 5},
      {true, "c:X.TXT", 15},
  };
  for (const auto& c : cases) {
    const dos::Result r = c.create ? dos::CreateFile(P(c.path)) : dos::OpenFile(P(c.path));
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.value, c.code) << c.path.substr(0, 40);
  }
}

TEST_F(PosixDos, BackslashesSeparateDirectories) {
  EXPECT_TRUE(dos::CreateDirectory(P("a")));
  EXPECT_TRUE(dos::CreateDirectory(P("a\\b")));
  EXPECT_FALSE(dos::CreateDirectory(P("a\\b")));  // exists
  EXPECT_FALSE(dos::CreateDirectory(P("C:")));
  const dos::Result r = dos::CreateFile(P("a\\b\\c.txt"));
  ASSERT_TRUE(r.ok);
  const char text[] = "hello";
  const dos::Result w = dos::WriteFile(r.value, dos::FarPtr::FromNear(text), 5);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.value, 5);
  dos::CloseFile(r.value);
  EXPECT_EQ(e2e::ReadText("a/b/c.txt"), "hello");
  EXPECT_TRUE(dos::FindFirst(P("a\\b\\c.txt"), 7));
  EXPECT_FALSE(dos::FindFirst(P("a\\b"), 7));  // a directory is no match
  EXPECT_FALSE(dos::FindFirst(P("a\\b\\none"), 7));
  EXPECT_FALSE(dos::FindFirst(P("C:\\a"), 7));
  dos::DeleteFile(P("a\\b\\c.txt"));
  EXPECT_FALSE(fs::exists("a/b/c.txt"));
}

TEST_F(PosixDos, CreateTruncatesAndHonoursTheUmask) {
  std::ofstream("old.txt") << "long old contents";
  const mode_t old = umask(027);
  const dos::Result r = LookAndCreate("old.txt");
  const dos::Result n = LookAndCreate("new.txt");
  umask(old);
  ASSERT_TRUE(r.ok && n.ok);
  dos::CloseFile(r.value);
  dos::CloseFile(n.value);
  EXPECT_EQ(fs::file_size("old.txt"), 0u);
  struct stat st;
  ASSERT_EQ(stat("new.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The create right behind a look for the same path meets what is there by
// then: an entry that came in between is refused, since no question guarded
// it, and after a key read (a person may have moved things while asked) the
// path is walked again.
TEST_F(PosixDos, CreateAfterFindFirstMeetsWhatCameInBetween) {
  fs::create_directory("sub");
  // Nothing there when looked for, a file by the time of the create: it is
  // left as it is.
  EXPECT_FALSE(dos::FindFirst(P("sub\\a.txt"), 7));
  std::ofstream("sub/a.txt") << "old contents";
  dos::Result r = dos::CreateFile(P("sub\\a.txt"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, dos::kErrorAccessDenied);
  EXPECT_EQ(e2e::ReadText("sub/a.txt"), "old contents");

  // Found when looked for: the create truncates it, as a DOS create does.
  EXPECT_TRUE(dos::FindFirst(P("sub\\a.txt"), 7));
  r = dos::CreateFile(P("sub\\a.txt"));
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(dos::IsDevice(r.value));
  dos::CloseFile(r.value);
  EXPECT_EQ(fs::file_size("sub/a.txt"), 0u);

  // A symbolic link or a directory that came in between is refused.
  std::ofstream("target.txt") << "keep";
  EXPECT_FALSE(dos::FindFirst(P("sub\\link.txt"), 7));
  fs::create_symlink("../target.txt", "sub/link.txt");
  r = dos::CreateFile(P("sub\\link.txt"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, dos::kErrorAccessDenied);
  EXPECT_EQ(e2e::ReadText("target.txt"), "keep");
  EXPECT_FALSE(dos::FindFirst(P("sub\\dir"), 7));
  fs::create_directory("sub/dir");
  r = dos::CreateFile(P("sub\\dir"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, dos::kErrorAccessDenied);

  // A new file is a file, not a device.
  EXPECT_FALSE(dos::FindFirst(P("sub\\new.txt"), 7));
  r = dos::CreateFile(P("sub\\new.txt"));
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(dos::IsDevice(r.value));
  dos::CloseFile(r.value);

  // The directory looked in moves away while a key is awaited: the file goes
  // where the path leads after the answer.
  EXPECT_FALSE(dos::FindFirst(P("sub\\b.txt"), 7));
  fs::rename("sub", "moved");
  fs::create_directory("sub");
  int key = 0;
  std::string echo;
  ReadFedKey('y', &key, &echo);
  EXPECT_EQ(key, 'y');
  EXPECT_EQ(echo, "y");
  r = dos::CreateFile(P("sub\\b.txt"));
  ASSERT_TRUE(r.ok);
  dos::CloseFile(r.value);
  EXPECT_TRUE(fs::exists("sub/b.txt"));
  EXPECT_FALSE(fs::exists("moved/b.txt"));
}

// What the look saw decides what the create may open, also when the
// directories on the way had to be made first and when a question came in
// between; and an entry that was there is truncated only if it is a plain
// file of one link that is not being read.
TEST_F(PosixDos, CreateOpensOnlyWhatTheLookSawAndOnlyPlainFiles) {
  std::ofstream("precious") << "keep";
  // Missing directories, made as the stub makes them, and a link planted
  // after the mkdir: refused, whatever the create's own earlier failure.
  EXPECT_FALSE(dos::FindFirst(P("new\\sub\\a.txt"), 7));
  dos::Result r = dos::CreateFile(P("new\\sub\\a.txt"));
  EXPECT_EQ(r.value, dos::kErrorPathNotFound);
  EXPECT_TRUE(dos::CreateDirectory(P("new")));
  EXPECT_TRUE(dos::CreateDirectory(P("new\\sub")));
  fs::create_hard_link("precious", "new/sub/a.txt");
  r = dos::CreateFile(P("new\\sub\\a.txt"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, dos::kErrorAccessDenied);
  // Absent when looked for, a file by the time a question is answered.
  EXPECT_FALSE(dos::FindFirst(P("new\\b.txt"), 7));
  int key = 0;
  std::string echo;
  ReadFedKey('y', &key, &echo);
  std::ofstream("new/b.txt") << "someone else's";
  EXPECT_FALSE(dos::CreateFile(P("new\\b.txt")).ok);
  EXPECT_EQ(e2e::ReadText("new/b.txt"), "someone else's");
  // No look at all: only a new file.
  EXPECT_FALSE(dos::CreateFile(P("new\\b.txt")).ok);

  // Seen, asked about, then refused for what it is.
  fs::create_hard_link("precious", "twice.txt");
  ASSERT_EQ(mkfifo("fifo.txt", 0666), 0);
  const int reader = ::open("fifo.txt", O_RDONLY | O_NONBLOCK);  // a FIFO with a reader opens
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "sock.txt");
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::ofstream("reading.txt") << "being read";
  const dos::Result reading = dos::OpenFile(P("reading.txt"));
  ASSERT_TRUE(reading.ok);
  for (const char* name : {"twice.txt", "fifo.txt", "sock.txt", "reading.txt"}) {
    EXPECT_TRUE(dos::FindFirst(P(name), 7)) << name;
    ReadFedKey('y', &key, &echo);
    r = dos::CreateFile(P(name));
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, dos::kErrorAccessDenied) << name;
  }
  EXPECT_EQ(e2e::ReadText("precious"), "keep");
  EXPECT_EQ(e2e::ReadText("reading.txt"), "being read");
  dos::CloseFile(reading.value);
  ::close(reader);
  ::close(sock);
  // Once it is no longer read, it is a file like any other.
  r = LookAndCreate("reading.txt");
  ASSERT_TRUE(r.ok);
  dos::CloseFile(r.value);
  EXPECT_EQ(fs::file_size("reading.txt"), 0u);
}

// The same name opened again in one run is the file opened first, even
// once another has been put under the name.
TEST_F(PosixDos, OpeningANameAgainGivesTheFileOpenedFirst) {
  std::ofstream("own.exe") << "first";
  dos::SetDestination(P(""));
  const dos::Result a = dos::OpenFile(P("own.exe"));
  ASSERT_TRUE(a.ok);
  std::ofstream("other.exe") << "other";
  fs::rename("other.exe", "own.exe");
  const dos::Result b = dos::OpenFile(P("own.exe"));
  ASSERT_TRUE(b.ok);
  char buf[8] = {};
  EXPECT_EQ(dos::ReadFile(b.value, dos::FarPtr::FromNear(buf), 8).value, 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  // Each has a position of its own.
  EXPECT_EQ(dos::ReadFile(a.value, dos::FarPtr::FromNear(buf), 2).value, 2);
  EXPECT_EQ(std::string(buf, 2), "fi");
  dos::CloseFile(a.value);
  dos::CloseFile(b.value);
  // A new run means the name as it stands.
  dos::SetDestination(P(""));
  const dos::Result c = dos::OpenFile(P("own.exe"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(dos::ReadFile(c.value, dos::FarPtr::FromNear(buf), 8).value, 5);
  EXPECT_EQ(std::string(buf, 5), "other");
  dos::CloseFile(c.value);
}

TEST_F(PosixDos, ReadsSeeksAndFullDisks) {
  std::ofstream("data.bin") << "0123456789";
  const dos::Result h = dos::OpenFile(P("data.bin"));
  ASSERT_TRUE(h.ok);
  char buf[16] = {};
  EXPECT_EQ(dos::MoveFilePointer(h.value, dos::kSeekFromStart, 4), 4u);
  EXPECT_EQ(dos::ReadFile(h.value, dos::FarPtr::FromNear(buf), 3).value, 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(dos::MoveFilePointer(h.value, dos::kSeekFromCurrent, static_cast<std::uint32_t>(-2)), 5u);
  EXPECT_EQ(dos::ReadFile(h.value, dos::FarPtr::FromNear(buf), 16).value, 5);
  EXPECT_EQ(dos::ReadFile(h.value, dos::FarPtr::FromNear(buf), 16).value, 0);
  dos::CloseFile(h.value);

  // A device is never an output file; one opened elsewhere shows what a
  // full disk does to a write.
  EXPECT_FALSE(LookAndCreate("/dev/full").ok);
  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    const dos::Result w = dos::WriteFile(static_cast<dos::Handle>(full), dos::FarPtr::FromNear(buf), 10);
    EXPECT_TRUE(w.ok);  // a full disk stores fewer bytes; the pump reports it
    EXPECT_EQ(w.value, 0);
    ::close(full);
  }
}

TEST_F(PosixDos, DateAndTimeAreLocal) {
  const dos::Result h = dos::CreateFile(P("dated.txt"));
  ASSERT_TRUE(h.ok);
  const std::uint16_t date = (1999 - 1980) << 9 | 12 << 5 | 31;
  const std::uint16_t time = 13 << 11 | 7 << 5 | 9;  // 13:07:18
  dos::SetFileDateTime(h.value, time, date);
  dos::CloseFile(h.value);
  struct tm t {};
  t.tm_year = 99;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 13;
  t.tm_min = 7;
  t.tm_sec = 18;
  t.tm_isdst = -1;
  struct stat st;
  ASSERT_EQ(stat("dated.txt", &st), 0);
  EXPECT_EQ(st.st_mtime, mktime(&t));
  EXPECT_EQ(st.st_atime, mktime(&t));
}

// The packed date and time mean what mktime makes of them in the local
// zone, also next to and inside the hour a change of offset skips or
// repeats, and for fields out of range, whichever way the layer gets there.
TEST_F(PosixDos, DatesAndTimesMeanWhatMktimeSaysInEveryZone) {
  struct Packed {
    int year, month, day, hour, minute, second;
  };
  const Packed times[] = {
      {1980, 1, 1, 0, 0, 0},      {2107, 12, 31, 23, 59, 58}, {2021, 3, 26, 12, 0, 0},
      {2021, 3, 27, 2, 30, 0},    {2021, 3, 28, 1, 59, 58},   {2021, 3, 28, 2, 0, 0},
      {2021, 3, 28, 2, 30, 0},    {2021, 3, 28, 3, 0, 0},     {2021, 3, 29, 3, 0, 0},
      {2021, 10, 3, 2, 30, 0},    {2021, 10, 31, 1, 59, 58},  {2021, 10, 31, 2, 30, 0},
      {2021, 10, 31, 3, 0, 0},    {2021, 4, 4, 2, 30, 0},     {2021, 7, 15, 12, 34, 56},
      {2021, 0, 10, 12, 0, 0},    {2021, 13, 10, 12, 0, 0},   {2021, 15, 31, 12, 0, 0},
      {2021, 4, 31, 12, 0, 0},    {2021, 2, 0, 12, 0, 0},     {2021, 6, 15, 24, 0, 0},
      {2021, 6, 15, 31, 63, 62},  {2021, 6, 15, 12, 60, 0},   {2021, 12, 31, 23, 59, 60},
  };
  const char* const zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                               "NPT-5:45", "EST5EDT,M3.2.0,M11.1.0"};
  const char* const oldZone = getenv("TZ");
  const std::string saved = oldZone != nullptr ? oldZone : "";
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    tzset();
    for (const Packed& p : times) {
      const std::uint16_t date = static_cast<std::uint16_t>((p.year - 1980) << 9 | p.month << 5 | p.day);
      const std::uint16_t time = static_cast<std::uint16_t>(p.hour << 11 | p.minute << 5 | p.second / 2);
      const dos::Result h = LookAndCreate("dated.txt");
      ASSERT_TRUE(h.ok);
      dos::SetFileDateTime(h.value, time, date);
      dos::CloseFile(h.value);
      struct tm t {};
      t.tm_year = p.year - 1900;
      t.tm_mon = p.month - 1;
      t.tm_mday = p.day;
      t.tm_hour = p.hour;
      t.tm_min = p.minute;
      t.tm_sec = p.second;
      t.tm_isdst = -1;
      struct stat st;
      ASSERT_EQ(stat("dated.txt", &st), 0);
      EXPECT_EQ(st.st_mtime, mktime(&t)) << zone << " " << p.year << "-" << p.month << "-" << p.day << " "
                                         << p.hour << ":" << p.minute << ":" << p.second;
    }
  }
  if (oldZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(PosixDos, SimulatedMemoryGivesTheLargestBuffers) {
  // Before the program block is shrunk nothing is free.
  EXPECT_FALSE(dos::AllocateMemory(1).ok);
  dos::ResizeProgramBlock(1024);
  const dos::Allocation probe = dos::AllocateMemory(0xFFFF);
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.largest, 38000);
  EXPECT_TRUE(dos::AllocateMemory(2514).ok);
  EXPECT_EQ(AllocateBuffer(2).size, 65024);
  EXPECT_EQ(AllocateBuffer(1).size, 65024);
}

TEST_F(PosixDos, VersionTailAndEnvironment) {
  EXPECT_EQ(dos::GetVersionMajor(), 5);
  char a0[] = "prog", a1[] = "out", a2[] = "/P", a3[] = "two words";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  dos::host::Start(4, argv);
  const dos::FarPtr tail = dos::CommandTail();
  std::string s;
  for (unsigned i = 0; tail.Get(i) != 0x0D; ++i) s.push_back(static_cast<char>(tail.Get(i)));
  EXPECT_EQ(s, "out /P two words");
  dos::host::SetProgramPath("/some/where/prog.exe");
  const dos::FarPtr name = FindOwnFileName();
  std::string n;
  for (unsigned i = 0; name.Get(i) != 0; ++i) n.push_back(static_cast<char>(name.Get(i)));
  EXPECT_EQ(n, "/some/where/prog.exe");
}

}  // namespace
