// The console on a POSIX host, and the signals that end the process.
//
// Console bytes 80h-FFh, and the control bytes a terminal would act on but a
// DOS console shows, become the UTF-8 form of their code page 437 glyph;
// output is buffered and written out before a key is read, when the buffer
// is full, at exit and when a signal ends the process.  On a terminal a flush
// request (after each progress-bar update) writes it out too; into a pipe or
// a file it goes out at every line end instead, so that a reader gets each
// line as it is finished while the cells of the bar cost no write of their
// own.  Into the null device nothing is written at all: a line end there
// would cost a system call a member.  A console that can no longer be
// written (a pipe whose reader has gone) is given up quietly: the run goes
// on, and the files it writes are never cut short on its account.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "dos/cp437.h"
#include "dos/posix/layer.h"

namespace dos::posix {
namespace {

// Console output buffer: bytes before g_outSent have been written, those
// from there to g_outFill are still to go.  The signal handler writes the
// rest, so both only ever grow until the buffer starts again at 0.
char g_out[4096];
volatile std::size_t g_outFill = 0;
volatile std::size_t g_outSent = 0;

// Set once a console write has failed for good (EPIPE and the like): what
// follows is dropped, as nobody can read it any more.
bool g_outGone = false;

// What standard output is, asked once a run: a terminal, where a person
// watches; the null device, where nobody can read a byte and the console is
// not written at all (a line end there would cost a system call a member
// and give nobody anything); or a pipe or a file, read a line at a time.
enum class Out { kUnknown, kTerminal, kNull, kReader };
Out g_outKind = Out::kUnknown;

bool IsNullDevice(int fd) {
  struct stat st, null;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

__attribute__((noinline)) Out AskOutKind() {
  g_outKind = isatty(STDOUT_FILENO) ? Out::kTerminal : IsNullDevice(STDOUT_FILENO) ? Out::kNull : Out::kReader;
  return g_outKind;
}

// Asked at every console byte: the answer kept is one load.
inline Out OutKind() { return g_outKind != Out::kUnknown ? g_outKind : AskOutKind(); }

bool OutIsTerminal() { return OutKind() == Out::kTerminal; }

void PutUtf8(std::uint32_t cp) {
  char bytes[4];
  std::size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  }
  if (g_outFill + n > sizeof g_out) FlushOut();
  memcpy(g_out + g_outFill, bytes, n);
  g_outFill = g_outFill + n;
  // A reader of a pipe or a file gets every line as it ends: a host that
  // writes to standard error after the stub's last line finds that line
  // written out first.
  if (cp == '\n' && !OutIsTerminal()) FlushOut();
}

// Terminal state while a key is read in single-key mode; put back after the
// read, at exit and when a signal ends the process during the read.
struct termios g_savedTerminal;
volatile sig_atomic_t g_terminalRaw = 0;

// The partial output file.  Its directory stays open for the unlinkat, the
// name in a plain array, so that the handler needs nothing but
// async-signal-safe calls.  The directory is mostly one that the directory
// cache keeps open; it is the partial file's own to close only when marked
// so.  The name and the directory are in place before the handle is set,
// and the handle is cleared before either changes, with signal fences
// between, so that a handler never pairs a handle with another file's name.
volatile sig_atomic_t g_partialHandle = -1;
volatile sig_atomic_t g_partialDir = -1;
bool g_partialDirOwned = false;
char g_partialName[NAME_MAX + 1];

// The signals that end the process after the partial member is removed;
// each one's handler runs with the others blocked, so that a second signal
// cannot run it again halfway (and show the console's rest twice).
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the process removes the member being written, puts the
// terminal back and shows what was still buffered, then ends the process as
// the signal would have.  The buffered rest is written only where it can go
// at once: a full pipe must not hold the process back from its end.
void OnFatalSignal(int sig) {
  const int partial = g_partialHandle;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (partial >= 0) {
    ::close(partial);
    ::unlinkat(g_partialDir, g_partialName, 0);
  }
  RestoreTerminal();
  const std::size_t sent = g_outSent;
  const std::size_t fill = g_outFill;
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  if (sent < fill && ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0) {
    // write() is safe here; losing a partly added character is no harm.  A
    // pipe that polls writable takes the buffer's at most 4,096 bytes
    // without waiting.
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, g_out + sent, fill - sent);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void FlushOut() {
  while (g_outSent < g_outFill && !g_outGone) {
    const ssize_t w = ::write(STDOUT_FILENO, g_out + g_outSent, g_outFill - g_outSent);
    if (w < 0) {
      if (errno == EINTR) continue;
      g_outGone = errno != EAGAIN;  // nowhere to report a console that cannot be written
      break;
    }
    g_outSent = g_outSent + static_cast<std::size_t>(w);
  }
  // Sent catches up with fill first: a handler in between finds nothing left.
  g_outSent = g_outFill;
  g_outFill = 0;
  g_outSent = 0;
}

// A flush request makes the output visible at once on a terminal, where a
// person watches the bar grow.  Into a pipe or a file the output goes at
// line ends (PutUtf8), so a half-drawn bar waits for its line there.
void FlushRequested() {
  if (OutIsTerminal()) FlushOut();
}

void AskTerminalAgain() { g_outKind = Out::kUnknown; }

void ShowByte(std::uint8_t c) {
  if (OutKind() != Out::kNull) PutUtf8(cp437::ToConsole(c));
}

void EnterKeyMode() {
  if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
    struct termios raw = g_savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
}

int ReadKeyByte() {
  unsigned char c;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  RestoreTerminal();
  return n == 1 ? c : -1;
}

void RestoreTerminal() {
  if (g_terminalRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalRaw = 0;
  }
}

void InstallSignalHandlers() {
  // A write to a pipe whose reader has gone, or past the file size limit,
  // fails (EPIPE, EFBIG) instead of ending the process: a member cut short
  // is then reported and removed like one on a full disk, and the console
  // given up without taking the member's file down with it.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // what the parent ignores stays ignored
    sigaction(sig, &sa, nullptr);
  }
}

void ForgetPartial() {
  g_partialHandle = -1;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (g_partialDir >= 0 && g_partialDirOwned) ::close(g_partialDir);
  g_partialDir = -1;
  g_partialDirOwned = false;
}

bool SetPartial(int fd, int dir, bool owned, const Path& name) {
  ForgetPartial();
  if (name.size() >= sizeof g_partialName) return false;
  memcpy(g_partialName, name.c_str(), name.size() + 1);
  g_partialDir = dir;
  g_partialDirOwned = owned;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  g_partialHandle = fd;
  return true;
}

bool IsPartial(int fd) { return fd == g_partialHandle; }

bool AdoptPartialDirectory(int fd) {
  if (fd != g_partialDir || g_partialDirOwned) return false;
  g_partialDirOwned = true;
  return true;
}

}  // namespace dos::posix
