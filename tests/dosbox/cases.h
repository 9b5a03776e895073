// The stub's end-to-end cases as data, run by two runners: the host runner
// (each case a process of the host stub) and the DOSBox runner (the DOS stub,
// many cases in one DOSBox start).  A case says what a user sets up, types and
// sees; the runners only differ in how they start the stub.
//
// Paths in `files` and `absent` use '/' and are relative to the case's
// directory; "/x" names x at the root of the current drive (the host's root,
// or C:\ in DOSBox) and "D:/x" x on the case's own drive (DOSBox only).  In
// `args` and `out`, "@CASE@" stands for the case's directory as the stub sees
// it, with backslashes.
#ifndef SFX_TESTS_DOSBOX_CASES_H
#define SFX_TESTS_DOSBOX_CASES_H

#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/archive_writer.h"
#include "tests/e2e_support.h"

namespace stubcase {

// Where DOSBox is known to differ from real DOS; a case names the ones its
// expectations meet, and only the DOSBox runner applies them.
enum Quirk : unsigned {
  // 01h reading the console echoes the key on the screen only, not into
  // redirected output: the DOSBox runner drops what follows " [Y/N]:" up to
  // the line end from the expected output.  (The stub echoes keys from
  // redirected input itself.)
  kNoEcho = 1,
  // 57h reports success but stores nothing: dates are compared on the host.
  kNoDates = 2,
  // Names that the stub creates appear in upper case on the host: the DOSBox
  // runner looks for the expected files under upper-case names.
  kUpperCaseNames = 4,
};

struct File {
  std::string path;
  std::string bytes;
  std::optional<std::time_t> modified;
};

// A second drive for the case, mounted by DOSBox (DOS only): a directory, or
// a tmpfs of this many KiB to fill.
struct Drive {
  char letter = 'D';
  unsigned tmpfsKiB = 0;
};

struct Case {
  std::string name;  // the test's name
  // The self-extracting file: `sfxbuild attach` of this raw archive, or,
  // when `cat` is set, the stub with the archive simply appended.  When
  // `inputs` is not empty it is `sfxbuild create -m method` of these files
  // instead (written to IN/ in the case's directory first).
  testarc::Bytes archive;
  bool cat = false;
  std::vector<File> inputs;
  std::string method;
  bool paths = false;  // `create -p` of the directory IN, paths kept
  std::string exe = "SFX.EXE";  // the name the builder makes
  std::string runAs;            // renamed to this before the run, if set

  std::vector<std::string> dirs;  // present before the run
  std::vector<File> before;       // present before the run
  std::string runDir;             // below the case's directory: the stub's cwd
  std::vector<std::string> args;
  std::string keys;               // all the keys the run takes
  bool console = false;           // DOS: the keys typed, not redirected input
  unsigned keysAfterMs = 0;       // typed this long after the start

  std::string out;  // standard output, raw code page 437 bytes
  bool outIsPrefix = false;  // out is how the output starts
  int exitCode = 0;
  std::vector<File> files;          // present afterwards, byte for byte
  std::vector<std::string> absent;  // not present afterwards
  unsigned quirks = 0;

  // DOS only: batch lines before and after the run, and a drive.
  bool dosOnly = false;
  std::vector<std::string> dosBefore;  // "@CASE@" substituted
  std::vector<std::string> dosAfter;
  std::string runCommand;  // the program as typed, when not the path to it
  std::optional<Drive> drive;
  // DOS only: run the stack probe's build of the stub, which ends its output
  // with the depth its stack reached; the runner holds that to kStackLimit.
  bool stackProbe = false;
};

// The link keeps at least 1,536 bytes free for the stack.  A run may take two
// thirds of them; the rest is for interrupts and resident programs that a
// DOSBox run does not show.
constexpr unsigned kStackLimit = 1024;

// The cases of the stub on both hosts, and those that only DOS can show.
const std::vector<Case>& SharedCases();
const std::vector<Case>& DosOnlyCases();

// `create -m method` of MethodInputs(), extracted into GOT.
Case RoundTrip(const std::string& method);

// RoundTrip's files in a tree, made with `create -p` and extracted with
// /P (DOS only: a real DOS shows every date and path).
Case TreeRoundTrip(const std::string& method);

// Files of every kind the two methods meet, dated kStamp.
constexpr std::time_t kStamp = 1700000000;  // an even second, as DOS keeps it
std::vector<File> MethodInputs();

// What the stub prints for a member that expands well, and the bar alone.
std::string Expanded(const std::string& path);
std::string Bar(int cells);

// Makes the case's directory: its fixtures and the self-extracting file made
// from `stub`.  False (with a message) when the builder failed.
bool Prepare(const Case& c, const std::filesystem::path& caseDir, const std::string& stub,
             std::string* error);

// Replaces every "@CASE@" in text.
std::string Substitute(const std::string& text, const std::string& caseDir);

// The expected output as the DOSBox runner sees it (kNoEcho applied).
std::string DosBoxOutput(const Case& c, const std::string& caseDir);

// Who ran the case: the host stub, the DOS stub in DOSBox (the case's
// quirks applied) or under FreeDOS (disks read back with mtools: names in
// any case, and the date of every file the run wrote, also where the case
// names none).
enum class Runner { kHost, kDosBox, kFreeDos };

// Compares what a run left with the case's expectations, as GoogleTest
// failures.  `root` is the current drive's root, `drive` the case's own
// drive's directory (empty if none).
void CheckFiles(const Case& c, const std::filesystem::path& caseDir,
                const std::filesystem::path& root, const std::filesystem::path& drive,
                Runner runner);

// A readable name for a GoogleTest parameter, and what a failure prints.
std::string TestName(const Case& c);
void PrintTo(const Case& c, std::ostream* os);

}  // namespace stubcase

#endif
