// A scriptable, in-memory DOS for the unit tests: files and directories,
// keys, the DOS version, free memory, the command tail and environment, and
// DOS errors or short writes injected on chosen calls.  Console output is
// kept as the raw bytes the stub displayed.
#ifndef SFX_TESTS_FAKE_DOS_H
#define SFX_TESTS_FAKE_DOS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "archive/decoder_contract.h"

namespace fake {

enum class Call { kCreate, kOpen, kRead, kWrite, kCreateDirectory, kFindFirst };

struct FakeFile {
  std::vector<std::uint8_t> data;
  bool readOnly = false;
  bool device = false;  // CON, PRN and the like: opens, but is no file
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

struct Fault {
  Call call;
  int nth;              // 1 = the next such call, 2 = the one after, ...
  std::uint16_t error;  // DOS error code, or 0 for a short write
  std::uint16_t shortBy = 0;  // short write: this many bytes fewer stored
};

class FakeDos {
 public:
  // Forgets everything; a DOS 5 with 38,000 free paragraphs after the shrink.
  void Reset();

  std::map<std::string, FakeFile> files;
  std::set<std::string> directories;
  std::deque<int> keys;           // -1 stands for closed input
  std::uint8_t versionMajor = 5;
  std::uint16_t freeAfterShrink = 38000;
  std::string programPath = "C:\\SFX.EXE";
  std::vector<std::uint8_t> environmentStrings;  // empty: a default block
  std::string commandTail;        // without the 0Dh
  std::vector<Fault> faults;
  // The run takes the work area first; it gets exactly this many bytes of its
  // paragraphs, so that a sanitizer build sees a decoder step past its end.
  std::size_t workAreaBytes = DecoderWorkSize();

  // What happened.
  std::string output;             // raw bytes displayed
  int exitCode = -1;              // set by Terminate
  int keysRead = 0;
  std::vector<std::string> deleted;
  std::vector<std::string> createdDirectories;
  std::vector<std::uint32_t> writeSizes;  // every write's count, in order
  std::vector<std::uint16_t> blockSizes;  // every granted block, paragraphs

  // Runs the stub's entry; returns the exit code it terminated with.
  int RunStub();
  // Gives the program its command tail and environment, as DOS does before
  // it starts one; RunStub does this first.
  void StartProgram();
  // Runs any piece of the stub that may terminate the process.
  void Guarded(const std::function<void()>& body);

  // Internals used by the DOS routines.
  struct OpenFile {
    std::string path;
    std::uint32_t position = 0;
    bool writable = false;
  };
  std::map<dos::Handle, OpenFile> handles;
  dos::Handle nextHandle = 5;
  std::uint16_t largestFree = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::vector<std::uint8_t> tailBytes;
  std::vector<std::uint8_t> environment;
  dos::FarPtr dta;
  std::map<Call, int> callCounts;
  std::optional<Fault> TakeFault(Call call);
};

FakeDos& Dos();

}  // namespace fake

#endif
