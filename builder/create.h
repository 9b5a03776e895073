// The `create` command's writer: the stub's copy with its fields filled,
// then each member compressed (or stored) and checked, then the end mark and
// the trailer, streamed into a temporary file that becomes OUT when complete.
#ifndef SFX_BUILDER_CREATE_H
#define SFX_BUILDER_CREATE_H

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/format.h"
#include "builder/attach.h"
#include "builder/files.h"
#include "builder/plan.h"
#include "builder/result.h"

namespace sfxbuild {

enum class MethodChoice { kAuto, kStore, kMethod10, kMethod11 };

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

  // Member `index` (from 0), of `bytes` bytes, begins, `doneBytes` of all the
  // input behind.  The share shown counts the input's bytes compressed (or
  // stored), within a member too.
  void Member(std::size_t index, const std::string& dosPath, std::uint64_t doneBytes, std::uint64_t bytes);
  // Within the member: `what` is being done, `done` of `size` bytes of it
  // (no counts when size is 0).  `now` shows it without waiting for the
  // interval (for a step that may take long).
  void Step(const std::string& what, std::uint64_t done, std::uint64_t size, bool now = false);
  // Every member done: as lines, a last one at 100 %.
  void Finish();
  // Takes the line away on a terminal.
  void Clear();

 private:
  void Draw(const std::string& tail);
  std::string Head() const;
  Progress mode_;
  std::ostream& out_;
  std::uint64_t totalBytes_;
  std::size_t members_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool drawnOnce_ = false;
  bool shown_ = false;  // a terminal line stands
  std::string head_;    // "3 of 10  DOCS\A.TXT"
  std::uint64_t doneBytes_ = 0, memberBytes_ = 0;
  double memberShare_ = 0;  // of the member's bytes compressed or stored
  bool compressing_ = false;  // this member is compressed, not stored
};

struct CreateOptions {
  MethodChoice method = MethodChoice::kAuto;
  // Threads that read and compress members; 0 for one per core.  The file
  // written is the same for every count.
  unsigned jobs = 0;
  bool quiet = false;    // nothing on `log`: no line per member, no summary
  bool verbose = false;  // behind each member's line, where it came from and what each method made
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
// The same for the members of `plan` at `entries` (ascending), numbered 1 on
// in that order; the member comments go by index into `plan`.
std::vector<std::uint8_t> TrailerBytes(const Plan& plan, std::span<const std::uint32_t> entries,
                                       const CreateOptions& options);

// The 29-byte header of a member.
std::vector<std::uint8_t> HeaderBytes(std::uint8_t method, std::string_view name, std::uint32_t compressedSize,
                                      std::uint16_t date, std::uint16_t time, std::uint16_t crc,
                                      std::uint32_t expandedSize);

// Writing a self-extracting file goes in three steps per member, each its
// own function below: choosing what goes in (the member's bytes and the
// method), checking it (the expansion check, the limits of the file) and
// writing it into the temporary file that becomes OUT.

// The names of what is being done to a member, as the progress line shows
// them.
inline constexpr char kReadingStep[] = "reading";
inline constexpr char kCheckingStep[] = "checking";
inline constexpr char kWritingStep[] = "writing";
std::string CompressingStep(std::uint8_t method);  // "compressing (method 11)"
// A member this large has its compression shown at once: it takes a while.
inline constexpr std::uint64_t kSlowToCompress = 256 * 1024;

// Reading: a member's file whole, with the modification time of what was
// read; a file grown beyond what a member holds since it was planned is
// refused.  What is no longer the regular file found (a FIFO, a device, a
// symbolic link where there was none, another file) is not read: `refused`
// says what it is now.
Result<WholeFile> ReadMember(const InputFile& input,
                             const std::function<void(std::uint64_t done, std::uint64_t size)>& progress);

// Choosing: the methods tried for a member, in order.  Empty for kStore.
std::vector<std::uint8_t> MethodsToTry(MethodChoice choice);

// The methods whose streams are made for `size` bytes of data: MethodsToTry,
// but none for empty data unless a method was asked for (nothing is smaller
// than nothing).
std::vector<std::uint8_t> MethodsToCompress(MethodChoice choice, std::uint64_t size);

// What goes into the archive for one member besides its header.
struct PackedMember {
  std::uint8_t method = archive::kMethodStored;
  std::vector<std::uint8_t> stream;  // the compressed stream; empty when stored
  std::vector<std::pair<std::uint8_t, std::size_t>> tried;  // each method compressed, and its stream's size
};

// The choice for one member, as a function of its data alone: the same
// data gives the same verdict, whichever member it belongs to.
struct Verdict {
  PackedMember packed;
  std::vector<std::uint8_t> passedOver;  // methods whose smaller stream did not expand back (a warning each)
  std::optional<std::uint8_t> failed;    // the method asked for made a stream that does not expand back
};

// Choosing among the streams made of `size` bytes of data, one for each of
// MethodsToCompress(choice, size) in that order.  A method asked for
// (kMethod10, kMethod11) is taken whatever its stream's size, and fails when
// its stream does not expand back.  Otherwise the smallest stream that is
// smaller than the data and expands back is taken (stored when there is
// none); a smaller stream that does not expand back is passed over.
// `expandsBack(k, stream)` checks streams[k]; it is asked only where the
// answer decides, so the streams may come from anywhere (made one after the
// other or at once, checked before or when asked) and the verdict is the
// same.
Verdict Decide(MethodChoice choice, std::uint64_t size, std::vector<std::vector<std::uint8_t>> streams,
               const std::function<bool(std::size_t k, std::span<const std::uint8_t> stream)>& expandsBack);

// The words of a verdict for the member made of `hostPath`: the warning for
// a method passed over, and the failure of a method asked for.
std::string PassedOverWarning(const std::string& hostPath, std::uint8_t method);
Error FailedMethodError(const std::string& hostPath, std::uint8_t method);

// Compresses `data` with `method` (10 or 11); `progress` hears the bytes
// done.
std::vector<std::uint8_t> CompressWith(std::uint8_t method, std::span<const std::uint8_t> data,
                                       const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// Choosing, on this thread: compresses `data` with each method to compress
// and decides (Decide) between them: a failure for a method asked for that
// does not expand back, a line to `warn` for each stream passed over.
// `meter` shows each method tried and the check.
Result<PackedMember> ChooseMethod(const std::string& hostPath, std::span<const std::uint8_t> data,
                                  MethodChoice choice, ProgressMeter& meter,
                                  const std::function<void(const std::string&)>& warn);

// Checking: fails, naming `who`, when `adding` more bytes behind the
// `written` ones would take the file beyond what 32-bit DOS file positions
// reach.
Status CheckRoom(std::uint64_t written, std::uint64_t adding, const std::string& who);

// Writing: a member's header and stored bytes, in pieces shown on `meter`.
Status WriteMember(AtomicFile& file, const std::vector<std::uint8_t>& header, std::span<const std::uint8_t> stored,
                   ProgressMeter& meter);

// Writes OUT.  Reports each member on `log` (unless quiet), progress on
// `progressOut`; fails with a message when anything fails, OUT untouched.
// A failed write to `log` (a closed pipe) fails the build too.
Status WriteSelfExtracting(const std::filesystem::path& out, StubImage stub, const Plan& plan,
                           const CreateOptions& options, std::ostream& log, std::ostream& progressOut);

}  // namespace sfxbuild

#endif
