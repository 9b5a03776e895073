// Running the real programs as processes for the end-to-end tests.
#ifndef SFX_TESTS_E2E_SUPPORT_H
#define SFX_TESTS_E2E_SUPPORT_H

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  std::string out;    // standard output, as bytes
  std::string err;    // standard error
};

// Runs argv[0] with the arguments in directory cwd, standard input fed from
// `input` and then closed.  A fileSizeLimit above 0 caps the size of files the
// program writes, as `ulimit -f` in a shell does: SIGXFSZ keeps its default
// action, so a program that does not ignore it dies by it.  A program still
// running after timeoutSeconds without output is killed (exitCode -1).
RunResult Run(const std::vector<std::string>& argv, const std::string& input,
              const std::filesystem::path& cwd, std::uint64_t fileSizeLimit = 0,
              int timeoutSeconds = 60);

// One turn of a scripted conversation: once standard output holds `after`
// (behind what the turns before waited for), `then` runs and `keys` are
// typed.  Standard input is closed behind the last turn.
struct Turn {
  std::string after;
  std::function<void()> then = nullptr;
  std::string keys = {};
};
RunResult RunScripted(const std::vector<std::string>& argv, const std::vector<Turn>& turns,
                      const std::filesystem::path& cwd, int timeoutSeconds = 60);

// Starts argv[0] with the arguments in directory cwd, its standard output
// into a pipe whose reading end *out receives, and SIGPIPE at its default
// action as a shell leaves it; the process id, which the caller waits for.
int StartWithOutputPipe(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int* out);

// In a child process: runs argv[0] with the arguments, or exits with 127.
[[noreturn]] void Exec(const std::vector<std::string>& argv);

// A fresh directory under the system's temporary directory, removed again.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& data);
void WriteText(const std::filesystem::path& p, const std::string& text);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p);
std::string ReadText(const std::filesystem::path& p);

// A local date and time as the host counts it (what a DOS date names).
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
std::time_t ModificationTime(const std::filesystem::path& p);
void SetModificationTime(const std::filesystem::path& p, std::time_t t);

// What the host console shows for stub output bytes: 80h-FFh, and the control
// bytes other than bell, backspace, tab, line feed and carriage return, as the
// UTF-8 form of their code page 437 glyph.
std::string Console(const std::string& cp437Bytes);

// Makes dir/name, a host self-extracting file of the raw archive (with
// `sfxbuild attach`), and returns its path; "" when the builder fails.
std::string AttachHost(const std::filesystem::path& dir, const std::vector<std::uint8_t>& archive,
                       const std::string& name);

// The paths of the programs under test.
std::string StubPath();
std::string BuilderPath();

}  // namespace e2e

#endif
