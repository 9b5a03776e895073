/*
 * Runs the programs under test as child processes and supplies the scratch directories, file
 * bytes, file times and console text that the tests compare. Plain and scripted runs share one
 * routine that forks, then polls the pipes in a single loop, feeding input and collecting both
 * outputs until both close or the program falls silent too long. Setup that fails in the parent
 * throws, while a child that cannot start shows it by exit code 126 or 127.
 */
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "dos/cp437.h"

namespace e2e {

namespace {

RunResult RunTurns(const std::vector<std::string>& argv, const std::vector<Turn>& turns,
                   const std::filesystem::path& cwd, std::uint64_t fileSizeLimit, int timeoutSeconds) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies on 0, 1 and 2
  // lack the flag and survive. Otherwise the child would hold a writing end of its own input and
  // never see it end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it; the runner ignores it
    signal(SIGXFSZ, SIG_DFL);
    if (fileSizeLimit > 0) {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    Exec(argv);
  }
  // An output reports its end only once no writing end is open, so the parent must drop its own
  // copies.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a program that has already ended then returns an error instead of killing the test
  // runner.
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  std::size_t turn = 0;       // the turn waited for
  std::size_t searched = 0;   // where in the output it is looked for from
  std::string pending;        // keys of turns reached, not yet written
  int inFd = in[1];
  // Takes as many turns as the output allows. With output "A? B?" and turns waiting for "A?" and
  // "B?", the first matches at 0 and moves searched to 2, the second matches at 3; one prompt
  // never serves two turns.
  const auto takeTurns = [&] {
    while (turn < turns.size()) {
      const std::size_t at = result.out.find(turns[turn].after, searched);
      if (at == std::string::npos) return;
      searched = at + turns[turn].after.size();
      // Runs before the keys are queued, so its effect is in place when the program reads them.
      if (turns[turn].then) turns[turn].then();
      pending += turns[turn].keys;
      ++turn;
    }
  };
  takeTurns();
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    if (inFd >= 0 && pending.empty() && turn == turns.size()) {
      close(inFd);
      inFd = -1;
    }
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    // Asked for only while keys wait: an empty pipe is writable, and poll would return at once
    // again and again.
    if (inFd >= 0 && !pending.empty()) fds[n++] = {inFd, POLLOUT, 0};
    // The time starts afresh at each poll, so it limits silence and not the whole run.
    if (poll(fds, static_cast<nfds_t>(n), timeoutSeconds * 1000) <= 0) {
      kill(pid, SIGKILL);  // a program that hangs fails its test, not the run
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = write(inFd, pending.data(), pending.size());
        if (w > 0) pending.erase(0, static_cast<std::size_t>(w));
        if (w < 0) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out[0]) outOpen = false; else errOpen = false;
        continue;
      }
      (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      // The search covers the collected output and not just this read, so a prompt split between
      // two reads is still found.
      if (fds[i].fd == out[0]) takeTurns();
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::string& input,
              const std::filesystem::path& cwd, std::uint64_t fileSizeLimit, int timeoutSeconds) {
  // An empty `after` matches before any output, so the whole input is queued at the start.
  return RunTurns(argv, {Turn{"", nullptr, input}}, cwd, fileSizeLimit, timeoutSeconds);
}

RunResult RunScripted(const std::vector<std::string>& argv, const std::vector<Turn>& turns,
                      const std::filesystem::path& cwd, int timeoutSeconds) {
  return RunTurns(argv, turns, cwd, 0, timeoutSeconds);
}

int StartWithOutputPipe(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int* out) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    Exec(argv);
  }
  close(fds[1]);
  *out = fds[0];
  return pid;
}

// execv takes argv[0] as a path without searching PATH, and returns only on failure.
void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

TempDir::TempDir() {
  // mkdtemp writes the unique name over the X's, so it needs this writable buffer.
  std::string templ = (std::filesystem::temp_directory_path() / "sfxtest.XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports file errors there rather than throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// A file that cannot be opened reads as empty, with no error.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  // 5 March 1994 becomes year 94, month 2, day 5; the -1 below lets mktime decide whether summer
  // time applies.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::time_t ModificationTime(const std::filesystem::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

void SetModificationTime(const std::filesystem::path& p, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

std::string Console(const std::string& cp437Bytes) {
  std::string s;
  for (unsigned char c : cp437Bytes) {
    const std::uint32_t cp = cp437::ToConsole(c);
    // UTF-8 by length: code point C7h gives C3h 87h, and 2588h gives E2h 96h 88h.
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return s;
}

std::string AttachHost(const std::filesystem::path& dir, const std::vector<std::uint8_t>& archive,
                       const std::string& name) {
  WriteBytes(dir / "archive.bin", archive);
  const auto r = Run({BuilderPath(), "attach", "--stub", StubPath(), name, "archive.bin"}, "", dir);
  return r.exitCode == 0 ? (dir / name).string() : std::string();
}

std::string StubPath() { return SFXSTUB_PATH; }
std::string BuilderPath() { return SFXBUILD_PATH; }

}  // namespace e2e
