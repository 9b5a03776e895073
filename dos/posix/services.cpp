// The DOS services with their host meaning on a POSIX system, each made of
// the parts of the layer (layer.h lists them), and the program's
// environment: the command tail, the environment block with the program's
// path behind it.  Memory is a simulated conventional memory of 38,000 free
// paragraphs once the program block has been shrunk, each block costing one
// paragraph more than it holds, as DOS's own block headers do.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/posix.h"
#include "dos/posix/layer.h"

extern char** environ;

namespace {

using namespace dos::posix;

std::uint8_t g_noTail[] = {0x0D};  // before Start
GrowingBytes g_commandTail;
GrowingBytes g_environment;
GrowingBytes g_programPath;  // with its closing NUL
void (*g_consoleSink)(void*, std::uint8_t) = nullptr;  // captured console output, when set
void* g_consoleContext = nullptr;
dos::FarPtr g_dta;

constexpr std::uint16_t kFreeAfterShrink = 38000;
std::uint16_t g_largestFree = 0;
// The blocks handed out (their addresses), which live until the process
// ends, as on DOS.
GrowingBytes g_blocks;

void FreeBlocks() {
  for (std::size_t i = 0; i < g_blocks.size(); i += sizeof(void*)) {
    void* block;
    memcpy(&block, g_blocks.data() + i, sizeof block);
    free(block);
  }
  g_blocks.Clear();
}

void BuildEnvironment() {
  static const std::uint8_t kZero = 0;
  static const std::uint8_t kOneString[] = {0, 1, 0};
  g_environment.Clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (**e == '\0') continue;  // an empty string would end the block early
    g_environment.PutOrEnd(*e, strlen(*e) + 1);
  }
  if (g_environment.size() == 0) g_environment.PutOrEnd(&kZero, 1);
  // The second NUL ends the strings; one string follows: the program's path.
  g_environment.PutOrEnd(kOneString, sizeof kOneString);
  g_environment.PutOrEnd(g_programPath.data(), g_programPath.size());
}

// What the process leaves as it ends: the console written out, the
// terminal as it was, no directory held.
void Finish() {
  FlushOut();
  RestoreTerminal();
  ForgetLooked();
  DropDirectoryCache();
}

}  // namespace

namespace dos::host {

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      if (got >= 0) ::close(got);
      _Exit(126);  // nothing safe to write to, and nothing written yet
    }
  }
}

void WarnOfIgnoredPaths(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    struct stat st;
    if (word[0] != '/' || (strchr(word + 1, '/') == nullptr && (stat(word, &st) != 0 || !S_ISDIR(st.st_mode)))) {
      continue;
    }
    const char* parts[] = {"ignored: ", word,
                           " is not a switch; on this host a destination is a relative path, or use sfxbuild "
                           "extract -d\n"};
    for (const char* part : parts) {
      if (::write(STDERR_FILENO, part, strlen(part)) < 0) return;
    }
  }
}

void Start(int argc, char** argv) {
  KeepStandardStreamsOpen();
  atexit(Finish);
  InstallSignalHandlers();
  ForgetLooked();
  DropDirectoryCache();
  AskTerminalAgain();
  static const std::uint8_t kBlank = ' ';
  g_commandTail.Clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) g_commandTail.PutOrEnd(&kBlank, 1);
    g_commandTail.PutOrEnd(argv[i], strlen(argv[i]));
  }
  g_commandTail.PutOrEnd(g_noTail, 1);

  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    SetProgramPath(self);
  } else {
    SetProgramPath(argc > 0 ? argv[0] : "");
  }
}

void SetProgramPath(const char* path) {
  g_programPath.Clear();
  g_programPath.PutOrEnd(path, strlen(path) + 1);
  BuildEnvironment();
}

}  // namespace dos::host

namespace dos::posix {

void SetConsoleSink(void (*sink)(void* context, std::uint8_t c), void* context) {
  g_consoleSink = sink;
  g_consoleContext = context;
}

}  // namespace dos::posix

#ifdef SFX_HOST_STRINGS
namespace {

void AppendTo(void* text, std::uint8_t c) { static_cast<std::string*>(text)->push_back(static_cast<char>(c)); }

}  // namespace

namespace dos::host {

void CaptureConsole(std::string* into) { dos::posix::SetConsoleSink(into != nullptr ? AppendTo : nullptr, into); }

}  // namespace dos::host
#endif

namespace dos {

int ReadKeyWithEcho() {
  // Single-key mode comes first, then the prompt: a key typed as soon as the
  // prompt shows must not meet the terminal's line mode and its echo.
  EnterKeyMode();
  FlushOut();
  // A person asked may rearrange the directories meanwhile.
  ForgetLooked();
  DropDirectoryCache();
  const int c = ReadKeyByte();
  if (c < 0) return -1;
  DisplayChar(static_cast<std::uint8_t>(c));
  FlushOut();
  return c;
}

void DisplayChar(std::uint8_t c) {
  if (g_consoleSink != nullptr) {
    g_consoleSink(g_consoleContext, c);
  } else {
    ShowByte(c);
  }
}

void FlushConsole() { FlushRequested(); }

void SetDta(FarPtr area) { g_dta = area; }
FarPtr GetDta() { return g_dta; }

std::uint8_t GetVersionMajor() { return 5; }

void SetDestination(FarPtr destination) {
  ForgetLooked();
  ForgetSeen();
  SetDestinationPath(HostPath(destination));
  // A new run: the names of the files an earlier one opened (the builder
  // walks one archive after another) are no longer the ones it means.
  ForgetInputNames();
  ReadTimeZone();
}

bool CreateDirectory(FarPtr path) {
  ForgetLooked();
  const Path p = HostPath(path);
  if (HasDrive(p) || p.empty() || p.TooLong()) return false;
  return MakeDirectory(p);
}

Result CreateFile(FarPtr path) {
  const Path p = HostPath(path);
  if (HasDrive(p)) {
    ForgetLooked();
    return Fail(kErrorInvalidDrive);
  }
  if (p.TooLong()) {
    ForgetLooked();
    return Fail(CommonError(ENAMETOOLONG));
  }
  return CreateOutput(p);
}

Result OpenFile(FarPtr path) {
  ForgetLooked();
  ForgetSeen();
  const Path p = HostPath(path);
  if (HasDrive(p)) return Fail(kErrorInvalidDrive);
  if (p.TooLong()) return Fail(CommonError(ENAMETOOLONG));
  return OpenInput(p);
}

bool IsDevice(Handle h) { return IsDeviceHandle(h); }

void CloseFile(Handle h) {
  ForgetHandle(h);
  ::close(h);
}

Result ReadFile(Handle h, FarPtr buffer, std::uint16_t count) {
  if (count == 0) return Result{true, 0};
  if (HasReadAhead(h)) return ReadAhead(h, buffer.HostAddress(), count);
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(h, buffer.HostAddress() + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(CommonError(errno));
    }
    if (n == 0) break;
    done = static_cast<std::uint16_t>(done + n);
  }
  return Result{true, done};
}

Result WriteFile(Handle h, FarPtr buffer, std::uint16_t count) {
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(h, buffer.HostAddress() + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk stores fewer bytes than asked; the caller reports that.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return Fail(CommonError(errno));
    }
    if (n == 0) break;  // no progress: report the short write
    done = static_cast<std::uint16_t>(done + n);
  }
  return Result{true, done};
}

void DeleteFile(FarPtr path) {
  ForgetLooked();
  ForgetSeen();
  const Path p = HostPath(path);
  if (HasDrive(p) || p.TooLong()) return;
  Path name;
  const Directory parent = OpenParent(p, &name);
  if (parent.fd >= 0) ::unlinkat(parent.fd, name.c_str(), 0);
}

std::uint32_t MoveFilePointer(Handle h, std::uint8_t method, std::uint32_t distance) {
  if (HasReadAhead(h)) return MoveReadAhead(h, method, distance);
  off_t result;
  if (method == kSeekFromStart) {
    result = ::lseek(h, static_cast<off_t>(distance), SEEK_SET);
  } else {
    result = ::lseek(h, static_cast<off_t>(static_cast<std::int32_t>(distance)), SEEK_CUR);
  }
  if (result < 0) result = ::lseek(h, 0, SEEK_CUR);
  return static_cast<std::uint32_t>(result);
}

Allocation AllocateMemory(std::uint16_t paragraphs) {
  if (paragraphs > g_largestFree) return Allocation{false, nullptr, g_largestFree};
  // Allocated at their exact size, so that a sanitizer build catches any
  // access past a block's end; zeroed, as they always have been.
  void* const block = calloc(paragraphs == 0 ? 1 : paragraphs, 16u);
  if (block == nullptr || !g_blocks.Put(&block, sizeof block)) {
    free(block);
    return Allocation{false, nullptr, g_largestFree};
  }
  g_largestFree = paragraphs < g_largestFree
                      ? static_cast<std::uint16_t>(g_largestFree - paragraphs - 1)
                      : 0;
  return Allocation{true, static_cast<std::uint8_t*>(block), 0};
}

void ResizeProgramBlock(std::uint16_t) {
  // The program starts: what an earlier run in this process took (the
  // builder walks one archive after another) is free again.
  FreeBlocks();
  g_largestFree = kFreeAfterShrink;
}

void Terminate(std::uint8_t exitCode) {
  Finish();
  _Exit(exitCode);
}

bool FindFirst(FarPtr path, std::uint16_t) {
  ForgetLooked();
  ForgetSeen();
  const Path p = HostPath(path);
  if (HasDrive(p) || p.TooLong()) return false;
  return LookFor(p);
}

void SetFileDateTime(Handle h, std::uint16_t time, std::uint16_t date) {
  const time_t t = HostTime(time, date);
  if (t == static_cast<time_t>(-1)) return;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = t;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::futimens(h, times);
}

FarPtr CommandTail() {
  return FarPtr::FromNear(g_commandTail.size() != 0 ? g_commandTail.data() : g_noTail);
}

FarPtr EnvironmentBlock() { return FarPtr::FromNear(g_environment.data()); }

}  // namespace dos
