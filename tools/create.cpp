/*
 * Builds a self-extracting file in one pass: the patched stub, then a header and data for each
 * planned member, then an end mark and a trailer of records. A member is read whole, compressed in
 * memory, expanded again to prove the stream, and then written. The output goes through a
 * temporary that is committed as the last step that can fail, so an early return leaves no
 * finished file. The progress meter shares the screen with the log, which is why its line is
 * cleared before other text appears.
 */
#include "tools/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "archive/format.h"
#include "extract/crc16.h"
#include "method10/encoder.h"
#include "method11/encoder.h"
#include "tools/expand.h"
#include "tools/files.h"
#include "tools/names.h"
#include "tools/stub_fields.h"

namespace fs = std::filesystem;

namespace sfxbuild {

namespace {

constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;  // DOS file positions are 32-bit

// Low byte first whatever the host's order: 0x1234 becomes 34 12.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Eight bytes stand before the data: marker, type, a 16-bit entry number and a 32-bit length.
// Entry 0 means the archive itself, and members count from 1.
void PutRecord(std::vector<std::uint8_t>& b, std::uint8_t type, std::uint16_t entry,
               const std::vector<std::uint8_t>& data) {
  b.push_back(archive::kRecordMarker);
  b.push_back(type);
  Put16(b, entry);
  Put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}

struct MemberFile {
  std::vector<std::uint8_t> data;
  std::time_t mtime = 0;
};

// Reads and writes go in pieces of this size, so that progress within a
// large member shows.
constexpr std::size_t kPiece = 1 << 20;
// A member this large has its compression shown at once: it takes a while.
constexpr std::uint64_t kSlowToCompress = 256 * 1024;

// Reads a member's file whole, with the modification time of what was read.
bool ReadMember(const fs::path& path, MemberFile* file, std::string* error,
                const std::function<void(std::uint64_t done, std::uint64_t size)>& progress) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kLargestMember) {
    *error = path.string() + ": has grown to " + std::to_string(st.st_size) + " bytes; a member holds at most " +
             std::to_string(kLargestMember);
    ::close(fd);
    return false;
  }
  file->mtime = st.st_mtim.tv_sec;
  // One byte more than measured, so that a file that has grown since shows.
  file->data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    // A full buffer means more may follow, so it doubles, up to one byte past the limit. A file
    // measured at 100 bytes gets 101: normally 100 arrive and the next read returns 0, but if 101
    // arrive the buffer grows to 202. The byte past the limit is what tells a file that is too
    // large from one that just fits.
    if (done == file->data.size()) {
      if (done > kLargestMember) break;
      file->data.resize(std::min<std::size_t>(kLargestMember + 1, done * 2));
    }
    const ssize_t n = ::read(fd, file->data.data() + done, std::min(kPiece, file->data.size() - done));
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    progress(done, static_cast<std::uint64_t>(st.st_size));
  }
  ::close(fd);
  // Drops the spare room. A file that shrank after being measured is accepted at its shorter
  // length, since the caller takes its sizes from this buffer.
  file->data.resize(done);
  if (done > kLargestMember) {
    *error = path.string() + ": has grown beyond " + std::to_string(kLargestMember) +
             " bytes, the most a member holds";
    return false;
  }
  return true;
}

// Rounds to the nearest percent by adding half the divisor: 2 of 3 gives (200 + 1) / 3 = 67. An
// empty whole counts as 100% and avoids dividing by zero.
std::string Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "100%";
  return std::to_string((part * 100 + whole / 2) / whole) + "%";
}

std::string MethodLabel(std::uint8_t method) {
  return method == archive::kMethodStored ? "stored" : "method " + std::to_string(method);
}

std::string Megabytes(std::uint64_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(n) / 1e6);
  return b;
}

// Stream errors stick, so this also catches a failure of an earlier write. Text still in the
// buffer has not failed yet, so flush first where the answer must be final.
bool WriteFailed(std::ostream& log, std::string* error) {
  if (log) return false;
  *error = "standard output: write error";
  return true;
}

}  // namespace

ProgressMeter::ProgressMeter(Progress mode, std::ostream& out, std::uint64_t totalBytes, std::size_t members,
                             std::chrono::milliseconds interval)
    : mode_(mode), out_(out), totalBytes_(totalBytes), members_(members), interval_(interval) {}

void ProgressMeter::Member(std::size_t index, const std::string& dosPath, std::uint64_t doneBytes) {
  if (mode_ == Progress::kOff) return;
  char line[64];
  std::snprintf(line, sizeof line, "sfxbuild: %3u%%  %zu of %zu  ",
                static_cast<unsigned>(totalBytes_ == 0 ? 100 : doneBytes * 100 / totalBytes_), index + 1, members_);
  // Stored even when the drawing below is held back, so that a later Step shows the current member
  // and not the one before.
  head_ = line + dosPath;
  // As lines, every member has its line; on a terminal the line is redrawn
  // no faster than the eye can follow.
  if (mode_ == Progress::kLines || !drawnOnce_ || std::chrono::steady_clock::now() - last_ >= interval_) {
    Draw("");
  }
}

void ProgressMeter::Step(const std::string& what, std::uint64_t done, std::uint64_t size, bool now) {
  // An empty head means no member has begun, and there is no line to extend.
  if (mode_ == Progress::kOff || head_.empty()) return;
  if (!now && std::chrono::steady_clock::now() - last_ < interval_) return;
  std::string tail = "  " + what;
  if (size != 0) tail += " " + Megabytes(done) + " of " + Megabytes(size) + " MB";
  Draw(tail);
}

void ProgressMeter::Draw(const std::string& tail) {
  // The carriage return goes back to the start of the line and the escape sequence erases what a
  // longer previous text left at its end. No newline is written, or the next redraw would land on
  // a fresh line.
  if (mode_ == Progress::kTerminal) {
    out_ << "\r" << head_ << tail << "\033[K" << std::flush;
    shown_ = true;
  } else {
    out_ << head_ << tail << "\n" << std::flush;
  }
  drawnOnce_ = true;
  last_ = std::chrono::steady_clock::now();
}

void ProgressMeter::Clear() {
  // Only terminal drawing sets the flag, so repeated calls, the destructor and line mode write
  // nothing here. The time of the last drawing stays, so clearing does not make the next redraw
  // come sooner.
  if (!shown_) return;
  out_ << "\r\033[K" << std::flush;
  shown_ = false;
}

std::optional<std::vector<std::uint8_t>> EncodeWith(std::uint8_t method, std::span<const std::uint8_t> data) {
  if (method == archive::kMethod10) return method10::Encode(data);
  if (method == archive::kMethod11) return method11::Encode(data);
  return std::nullopt;
}

bool MethodAvailable(std::uint8_t method) {
  // Whether an encoder is present shows only in its returning a stream, so a short repetitive
  // input is really compressed to find out.
  static const std::uint8_t probe[] = {'s', 'f', 'x', 's', 'f', 'x', 's', 'f', 'x', '\n'};
  return CanExpand(method) && EncodeWith(method, probe).has_value();
}

std::vector<std::uint8_t> HeaderBytes(std::uint8_t method, const std::string& name, std::uint32_t compressedSize,
                                      std::uint16_t date, std::uint16_t time, std::uint16_t crc,
                                      std::uint32_t expandedSize) {
  std::vector<std::uint8_t> h;
  h.push_back(archive::kHeaderMarker);
  h.push_back(method);
  // Short names are padded with zeros and longer ones cut, which keeps the header at one fixed
  // size. The order of the fields that follow is the file format.
  for (unsigned i = 0; i < archive::kNameSize; ++i) {
    h.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
  Put32(h, compressedSize);
  Put16(h, date);
  Put16(h, time);
  Put16(h, crc);
  Put32(h, expandedSize);
  return h;
}

std::vector<std::uint8_t> TrailerBytes(const Plan& plan, const CreateOptions& options) {
  std::vector<std::uint8_t> t;
  if (options.archiveComment && !options.archiveComment->empty()) {
    PutRecord(t, archive::kRecordComment, 0, *options.archiveComment);
  }
  for (std::size_t i = 0; i < plan.members.size(); ++i) {
    // Plan indexes start at 0 and entry numbers at 1, because 0 belongs to the archive comment:
    // the member at index 2 is recorded as entry 3.
    const auto entry = static_cast<std::uint16_t>(i + 1);
    const auto comments = options.memberComments.find(i);
    if (comments != options.memberComments.end()) {
      for (const auto& comment : comments->second) {
        if (!comment.empty()) PutRecord(t, archive::kRecordComment, entry, comment);
      }
    }
    const std::string& path = plan.members[i].storedPath;
    if (!path.empty()) PutRecord(t, archive::kRecordStoredPath, entry, std::vector<std::uint8_t>(path.begin(), path.end()));
  }
  // The closing record is these two bytes alone, without an entry number or length, so PutRecord
  // cannot write it.
  t.push_back(archive::kRecordMarker);
  t.push_back(archive::kRecordEnd);
  return t;
}

bool WriteSelfExtracting(const fs::path& out, StubImage stub, const Plan& plan, const CreateOptions& options,
                         std::ostream& log, std::ostream& progressOut, std::string* error) {
  // Has to come before the stub is written and its bytes are dropped: the fields are patched in
  // that buffer and the offset is its size.
  FillStubFor(stub, out);

  std::vector<std::uint8_t> autoMethods;
  // Filled for the automatic choice alone. With kStore this list stays empty and `forced` stays 0,
  // so neither branch below compresses and the member is stored.
  for (std::uint8_t m : {archive::kMethod10, archive::kMethod11}) {
    if (options.method == MethodChoice::kAuto && MethodAvailable(m)) autoMethods.push_back(m);
  }
  const std::uint8_t forced = options.method == MethodChoice::kMethod10   ? archive::kMethod10
                              : options.method == MethodChoice::kMethod11 ? archive::kMethod11
                                                                          : 0;

  std::uint64_t totalIn = 0;
  // Planned sizes serve the percentage only; the sizes put in headers come from the bytes actually
  // read.
  for (const PlannedMember& m : plan.members) totalIn += m.input.size;

  AtomicFile file;
  if (!file.Open(out, error) || !file.Write(stub.bytes, error)) return false;
  stub.bytes = {};

  const auto interval = options.progressInterval.value_or(
      options.progress == Progress::kTerminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000));
  ProgressMeter meter(options.progress, progressOut, totalIn, plan.members.size(), interval);
  std::uint64_t doneIn = 0, packedTotal = 0, expandedTotal = 0;
  for (std::size_t i = 0; i < plan.members.size(); ++i) {
    const PlannedMember& member = plan.members[i];
    const std::string dosPath = member.storedPath + member.name;
    meter.Member(i, dosPath, doneIn);

    MemberFile in;
    const auto reading = [&](std::uint64_t done, std::uint64_t size) { meter.Step("reading", done, size); };
    if (!ReadMember(member.input.hostPath, &in, error, reading)) return false;
    const std::span<const std::uint8_t> data(in.data);
    // Taken from the same buffer that is compressed and measured, so the header agrees with its
    // data even if the file changed after planning.
    const std::uint16_t crc = UpdateCrc16(0, data.data(), static_cast<std::uint32_t>(data.size()));
    const bool slow = data.size() >= kSlowToCompress;
    const auto checking = [&](std::uint64_t done) { meter.Step("checking", done, data.size()); };

    std::uint8_t method = archive::kMethodStored;
    std::optional<std::vector<std::uint8_t>> packed;
    // A forced method is kept even when its stream is larger than the file, and a stream that
    // fails to expand back ends the build. The automatic choice instead falls back to another
    // method or to storing.
    if (forced != 0) {
      meter.Step("compressing (method " + std::to_string(forced) + ")", 0, 0, slow);
      packed = EncodeWith(forced, data);
      if (!packed) {
        *error = "method " + std::to_string(forced) + " is not available in this build";
        return false;
      }
      if (!ExpandsTo(forced, *packed, data, checking)) {
        *error = member.input.hostPath.string() + ": the method " + std::to_string(forced) +
                 " stream made of it does not expand back to it; nothing written";
        return false;
      }
      method = forced;
    } else {
      for (const std::uint8_t m : autoMethods) {
        if (data.empty()) break;
        meter.Step("compressing (method " + std::to_string(m) + ")", 0, 0, slow);
        auto candidate = EncodeWith(m, data);
        // A candidate must be strictly smaller than the best so far. For 1000 bytes, a first
        // stream of 600 is taken, and the second then needs 599 or less; a tie keeps the earlier
        // one. Testing the size first spares the expansion check for streams that would lose
        // anyway.
        if (!candidate || candidate->size() >= (packed ? packed->size() : data.size())) continue;
        if (!ExpandsTo(m, *candidate, data, checking)) {
          // The progress line is removed and pending log text sent out first, so that the warning
          // starts on a line of its own and after the members already reported.
          meter.Clear();
          log.flush();
          progressOut << "sfxbuild: warning: " << member.input.hostPath.string() << ": the method "
                      << unsigned{m} << " stream does not expand back to the file; not used\n";
          continue;
        }
        packed = std::move(candidate);
        method = m;
      }
    }
    // A view, not a copy: `packed` and `in` must stay unchanged until the member is written.
    const std::span<const std::uint8_t> stored = packed ? std::span<const std::uint8_t>(*packed) : data;

    // The 2 leaves room for the end mark. The trailer is measured separately after the loop.
    if (file.size() + archive::kEntryHeaderSize + stored.size() + 2 > kLargestFile) {
      *error = member.input.hostPath.string() +
               ": the self-extracting file would grow beyond 4 GiB, which DOS file positions cannot reach";
      return false;
    }
    // The time comes from the file as opened for reading, so it belongs to the bytes being packed.
    const DosDateTime when = ToDosDateTime(in.mtime);
    const auto header = HeaderBytes(method, member.name, static_cast<std::uint32_t>(stored.size()), when.date,
                                    when.time, crc, static_cast<std::uint32_t>(data.size()));
    if (!file.Write(header, error)) return false;
    // An empty member skips this loop and consists of its header alone.
    for (std::size_t done = 0; done < stored.size();) {
      const std::size_t n = std::min(kPiece, stored.size() - done);
      if (!file.Write(stored.data() + done, n, error)) return false;
      done += n;
      meter.Step("writing", done, stored.size());
    }

    // Adds the planned size rather than the size read, so that the sum stays in step with totalIn
    // and the percentage cannot pass 100.
    doneIn += member.input.size;
    packedTotal += stored.size();
    expandedTotal += data.size();
    if (!options.quiet) {
      // The progress line goes first, or the member's line would be written
      // into it on a terminal.
      meter.Clear();
      log << "  " << dosPath << "  " << MethodLabel(method) << "  " << data.size();
      if (method != archive::kMethodStored) log << " -> " << stored.size() << " (" << Percent(stored.size(), data.size()) << ")";
      log << "\n";
      if (options.progress == Progress::kTerminal) log.flush();
      // Checked after each member, so a log that has failed stops the build before more files are
      // compressed.
      if (WriteFailed(log, error)) return false;
    }
  }
  meter.Clear();

  // Starts like a member header, with the end value where the method would be, so a reader going
  // from header to header finds the end there.
  const std::vector<std::uint8_t> endMark = {archive::kHeaderMarker, archive::kMethodEndMark};
  const std::vector<std::uint8_t> trailer = TrailerBytes(plan, options);
  if (file.size() + endMark.size() + trailer.size() > kLargestFile) {
    *error = out.string() + ": the self-extracting file would grow beyond 4 GiB, which DOS file positions cannot reach";
    return false;
  }
  if (!file.Write(endMark, error) || !file.Write(trailer, error)) return false;
  const std::uint64_t total = file.size();
  // Whatever `log` still holds goes out before OUT is put in place, so that
  // a closed pipe fails the build rather than the report of it.
  log.flush();
  if (WriteFailed(log, error) || !file.Commit(true, error)) return false;
  log << out.string() << ": " << plan.members.size() << (plan.members.size() == 1 ? " member, " : " members, ")
      << expandedTotal << " bytes in " << packedTotal << " (" << Percent(packedTotal, expandedTotal) << "), "
      << total << " bytes in all\n";
  return true;
}

}  // namespace sfxbuild
