// The host meaning of the DOS services: error codes from errno, paths,
// find-first, dates, simulated memory, version, command tail and environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/console.h"
#include "dos/dos.h"
#include "dos/posix.h"
#include "startup/run.h"
#include "startup/switches.h"
#include "tests/e2e_support.h"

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
  const dos::Result r = dos::CreateFile(P("old.txt"));
  const dos::Result n = dos::CreateFile(P("new.txt"));
  umask(old);
  ASSERT_TRUE(r.ok && n.ok);
  dos::CloseFile(r.value);
  dos::CloseFile(n.value);
  EXPECT_EQ(fs::file_size("old.txt"), 0u);
  struct stat st;
  ASSERT_EQ(stat("new.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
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

  if (fs::exists("/dev/full")) {
    const dos::Result f = dos::CreateFile(P("/dev/full"));
    ASSERT_TRUE(f.ok);
    const dos::Result w = dos::WriteFile(f.value, dos::FarPtr::FromNear(buf), 10);
    EXPECT_TRUE(w.ok);  // a full disk stores fewer bytes; the pump reports it
    EXPECT_EQ(w.value, 0);
    dos::CloseFile(f.value);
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
