// The stub on a terminal: keys are taken one at a time, without line editing
// or the terminal's own echo, and the terminal is put back afterwards, also
// when the process is interrupted while it waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/archive_writer.h"
#include "tests/e2e_support.h"

namespace {

struct Terminal {
  int master = -1;
  pid_t pid = -1;
  std::string seen;

  bool ReadUntil(const std::string& text) {
    while (seen.find(text) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

Terminal Start(const std::string& exe, const std::string& cwd) {
  Terminal t;
  t.pid = forkpty(&t.master, nullptr, nullptr, nullptr);
  if (t.pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return t;
}

class TerminalE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::string exe;

  void SetUp() override {
    testarc::Archive a;
    a.members = {testarc::Stored("A.TXT", "a")};
    a.records = {testarc::Comment(0, "comment")};
    e2e::WriteBytes(dir / "archive.bin", a.Build());
    ASSERT_EQ(e2e::Run({e2e::BuilderPath(), "attach", "--stub", e2e::StubPath(), "t.exe",
                        "archive.bin"},
                       "", dir.path())
                  .exitCode,
              0);
    exe = (dir / "t.exe").string();
  }
};

TEST_F(TerminalE2E, SingleKeyWithoutReturnAndOneEcho) {
  Terminal t = Start(exe, dir.path());
  ASSERT_GT(t.pid, 0);
  ASSERT_TRUE(t.ReadUntil("Continue? [Y/N]:"));
  ASSERT_EQ(write(t.master, "y", 1), 1);  // no Return: single-key mode
  ASSERT_TRUE(t.ReadUntil("Finished. "));
  const int status = t.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The stub's own echo, and not the terminal's as well.
  EXPECT_NE(t.seen.find("[Y/N]:y\r"), std::string::npos) << t.seen;
  EXPECT_EQ(t.seen.find("yy"), std::string::npos);
  struct termios after;
  ASSERT_EQ(tcgetattr(t.master, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(t.master);
}

TEST_F(TerminalE2E, InterruptWhileWaitingRestoresTheTerminal) {
  Terminal t = Start(exe, dir.path());
  ASSERT_GT(t.pid, 0);
  ASSERT_TRUE(t.ReadUntil("Continue? [Y/N]:"));
  // Let the stub reach its read in single-key mode.
  struct termios during {};
  for (int i = 0; i < 200; ++i) {
    tcgetattr(t.master, &during);
    if (!(during.c_lflag & ICANON)) break;
    usleep(10000);
  }
  EXPECT_FALSE(during.c_lflag & ICANON);
  kill(t.pid, SIGINT);
  const int status = t.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  struct termios after;
  ASSERT_EQ(tcgetattr(t.master, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_FALSE(std::filesystem::exists(dir / "A.TXT"));
  close(t.master);
}

}  // namespace
