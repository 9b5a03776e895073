// The `create` command's writer: the stub's copy with its fields filled,
// then each member compressed (or stored) and checked, then the end mark and
// the trailer, streamed into a temporary file that becomes OUT when complete.
#ifndef SFX_TOOLS_CREATE_H
#define SFX_TOOLS_CREATE_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/attach.h"
#include "tools/plan.h"

namespace sfxbuild {

enum class MethodChoice { kAuto, kStore, kMethod10, kMethod11 };

// True when this build can compress with the method (its encoder returns a
// stream) and the stub of this build can expand it.
bool MethodAvailable(std::uint8_t method);

// The compressed stream of the method, or nullopt when its encoder is not
// available.
std::optional<std::vector<std::uint8_t>> EncodeWith(std::uint8_t method, std::span<const std::uint8_t> data);

enum class Progress { kOff, kTerminal, kLines };

// The progress line of a build.  On a terminal it is one line redrawn in
// place at most every `interval` and taken away again before anything else
// is written; otherwise it is a line per member, and within a member a line
// at most every `interval`.  Within a member it shows what is being done to
// it and how many of its bytes are done.
class ProgressMeter {
 public:
  ProgressMeter(Progress mode, std::ostream& out, std::uint64_t totalBytes, std::size_t members,
                std::chrono::milliseconds interval);
  ~ProgressMeter() { Clear(); }
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Member `index` (from 0) begins, `doneBytes` of all the input behind.
  void Member(std::size_t index, const std::string& dosPath, std::uint64_t doneBytes);
  // Within the member: `what` is being done, `done` of `size` bytes of it
  // (no counts when size is 0).  `now` shows it without waiting for the
  // interval (for a step that may take long).
  void Step(const std::string& what, std::uint64_t done, std::uint64_t size, bool now = false);
  // Takes the line away on a terminal.
  void Clear();

 private:
  void Draw(const std::string& tail);
  Progress mode_;
  std::ostream& out_;
  std::uint64_t totalBytes_;
  std::size_t members_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool drawnOnce_ = false;
  bool shown_ = false;  // a terminal line stands
  std::string head_;    // "sfxbuild:  42%  3 of 10  DOCS\A.TXT"
};

struct CreateOptions {
  MethodChoice method = MethodChoice::kAuto;
  bool quiet = false;  // no line per member
  Progress progress = Progress::kOff;
  // How often the progress line changes at most; by default 5 times a second
  // on a terminal and every 2 seconds as lines.
  std::optional<std::chrono::milliseconds> progressInterval;
  // Code page 437; empty comments are not recorded.
  std::optional<std::vector<std::uint8_t>> archiveComment;
  std::map<std::size_t, std::vector<std::vector<std::uint8_t>>> memberComments;  // by member index, in order
};

// The record bytes behind the end mark: the archive comment (entry 0), then
// each member's comments and stored path, records only where there is
// something to record (no record for an empty comment), then FE 00.
std::vector<std::uint8_t> TrailerBytes(const Plan& plan, const CreateOptions& options);

// The 29-byte header of a member.
std::vector<std::uint8_t> HeaderBytes(std::uint8_t method, const std::string& name, std::uint32_t compressedSize,
                                      std::uint16_t date, std::uint16_t time, std::uint16_t crc,
                                      std::uint32_t expandedSize);

// Writes OUT.  Reports each member on `log` (unless quiet), progress on
// `progressOut`; false with a message when anything fails, OUT untouched.
// A failed write to `log` (a closed pipe) fails the build too.
bool WriteSelfExtracting(const std::filesystem::path& out, StubImage stub, const Plan& plan,
                         const CreateOptions& options, std::ostream& log, std::ostream& progressOut,
                         std::string* error);

}  // namespace sfxbuild

#endif
