// The `create` command's writer: the stub's copy with its fields filled,
// then each member compressed (or stored) and checked, then the end mark and
// the trailer, streamed into a temporary file that becomes OUT when complete.
#ifndef SFX_TOOLS_CREATE_H
#define SFX_TOOLS_CREATE_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/plan.h"

namespace sfxbuild {

enum class MethodChoice { kAuto, kStore, kMethod10, kMethod11 };

// True when this build can compress with the method (its encoder returns a
// stream) and the stub of this build can expand it.
bool MethodAvailable(std::uint8_t method);

// The compressed stream of the method, or nullopt when its encoder is not
// available.
std::optional<std::vector<std::uint8_t>> EncodeWith(std::uint8_t method, std::span<const std::uint8_t> data);

struct StubImage {
  std::vector<std::uint8_t> bytes;
  std::size_t archiveOffsetAt = 0;
  std::size_t selfNameAt = 0;
};

// Reads a stub and finds its fields (our field block, or the delivered DOS
// stub's layout).
std::optional<StubImage> LoadStub(const std::filesystem::path& path, std::string* error);

enum class Progress { kOff, kTerminal, kLines };

struct CreateOptions {
  MethodChoice method = MethodChoice::kAuto;
  bool quiet = false;  // no line per member
  Progress progress = Progress::kOff;
  std::optional<std::vector<std::uint8_t>> archiveComment;  // code page 437
  std::map<std::size_t, std::vector<std::uint8_t>> memberComments;  // by member index
};

// The record bytes behind the end mark: the archive comment (entry 0), then
// each member's comment and stored path, records only where there is
// something to record, then FE 00.
std::vector<std::uint8_t> TrailerBytes(const Plan& plan, const CreateOptions& options);

// The 29-byte header of a member.
std::vector<std::uint8_t> HeaderBytes(std::uint8_t method, const std::string& name, std::uint32_t compressedSize,
                                      std::uint16_t date, std::uint16_t time, std::uint16_t crc,
                                      std::uint32_t expandedSize);

// Writes OUT.  Reports each member on `log` (unless quiet), progress on
// `progressOut`; false with a message when anything fails, OUT untouched.
bool WriteSelfExtracting(const std::filesystem::path& out, StubImage stub, const Plan& plan,
                         const CreateOptions& options, std::ostream& log, std::ostream& progressOut,
                         std::string* error);

}  // namespace sfxbuild

#endif
