/*
 * Builds a self-extracting file: the stub, then a header and data per member, then an end mark and
 * a trailer holding comments and stored paths. WriteSelfExtracting drives this, taking members in
 * plan order from a MemberPacker and writing through an AtomicFile that is committed only after
 * every byte is written and the log has been flushed and checked. The choice of method is
 * separate: ChooseMethod compresses by each candidate and Decide picks among the streams,
 * accepting only one that expands back to the input. The list of members really written ties the
 * halves together, since the trailer's entry numbers are places in that list, not in the plan.
 * ProgressMeter may share a terminal with the log, so its line is cleared before other text goes
 * out.
 */
#include "builder/create.h"

#include <cstdio>
#include <functional>

#include "archive/format.h"
#include "method10/encoder.h"
#include "method11/encoder.h"
#include "builder/expand.h"
#include "builder/files.h"
#include "builder/from_archive.h"
#include "builder/names.h"
#include "builder/pack.h"
#include "builder/stub_fields.h"
#include "builder/text.h"

namespace fs = std::filesystem;

namespace sfxbuild {

namespace {

constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;  // DOS file positions are 32-bit

// Low byte first, whatever the byte order of the host: 0x1234 is appended as 34 12. Headers and
// trailer records both rely on this.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A trailer record: its marker, type, entry, length, then the data.
constexpr std::size_t kRecordHeadSize = 8;

// The head is marker 1, type 1, entry 2 and length 4 bytes, which is what kRecordHeadSize counts;
// the two must change together, because TrailerBytes reserves its space from that constant. A
// 5-byte comment makes a record of 13 bytes.
void PutRecord(std::vector<std::uint8_t>& b, std::uint8_t type, std::uint16_t entry,
               std::span<const std::uint8_t> data) {
  b.push_back(archive::kRecordMarker);
  b.push_back(type);
  Put16(b, entry);
  Put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}

// Each record of the trailer for the members of `plan` at `entries`, in
// order, to put(type, entry, data): the archive comment, then each member's
// comments and stored path.
template <class Put>
void ForEachTrailerRecord(const Plan& plan, std::span<const std::uint32_t> entries, const CreateOptions& options,
                          Put put) {
  // Entry 0 means the archive as a whole; members count from 1. An empty comment gets no record.
  if (options.archiveComment && !options.archiveComment->empty()) {
    put(archive::kRecordComment, 0, std::span<const std::uint8_t>(*options.archiveComment));
  }
  // The entry number comes from the place in `entries`, while comments and paths are looked up by
  // the plan index. With plan members 0, 1, 2 and 1 left out, `entries` is {0, 2}, and the
  // comments stored under index 2 go out as entry 2.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::size_t i = entries[k];
    const auto entry = static_cast<std::uint16_t>(k + 1);
    const auto comments = options.memberComments.find(i);
    if (comments != options.memberComments.end()) {
      for (const auto& comment : comments->second) {
        if (!comment.empty()) put(archive::kRecordComment, entry, std::span<const std::uint8_t>(comment));
      }
    }
    const std::string& path = plan.members[i].StoredPath();
    if (!path.empty()) {
      // The span points into the plan's own string, so `put` has to use or copy the bytes before
      // the plan changes.
      put(archive::kRecordStoredPath, entry,
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    }
  }
}

// Writes go in pieces of this size, so that progress within a large member
// shows.
constexpr std::size_t kPiece = 1 << 20;

// Rounded to the nearest whole percent by adding half the divisor: 2 of 3 gives (200 + 1) / 3 =
// 67%. An empty whole would divide by zero and is shown as 100%.
std::string Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "100%";
  return std::to_string((part * 100 + whole / 2) / whole) + "%";
}

std::string MethodLabel(std::uint8_t method) {
  return method == archive::kMethodStored ? "stored" : "method " + std::to_string(method);
}

// Decimal megabytes, 10^6 bytes each, with one decimal: 1,500,000 gives "1.5".
std::string Megabytes(std::uint64_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(n) / 1e6);
  return b;
}

// A stream keeps its error state, so one check also catches an earlier write that failed. Buffered
// text may fail only when it is flushed, which is why the last check comes after a flush.
Status CheckLog(const std::ostream& log) {
  if (log) return {};
  return Error{"standard output: write error"};
}

}  // namespace

ProgressMeter::ProgressMeter(Progress mode, std::ostream& out, std::uint64_t totalBytes, std::size_t members,
                             std::chrono::milliseconds interval)
    : mode_(mode), out_(out), totalBytes_(totalBytes), members_(members), interval_(interval) {}

// Starts a member: `doneBytes` is the input finished before it, `bytes` its own size. The share
// and the compressing flag must be reset here, or the new member would begin with the progress of
// the last one.
void ProgressMeter::Member(std::size_t index, const std::string& dosPath, std::uint64_t doneBytes,
                           std::uint64_t bytes) {
  if (mode_ == Progress::kOff) return;
  head_ = std::to_string(index + 1) + " of " + std::to_string(members_) + "  " + dosPath;
  doneBytes_ = doneBytes;
  memberBytes_ = bytes;
  memberShare_ = 0;
  compressing_ = false;
  // As lines, every member has its line; on a terminal the line is redrawn
  // no faster than the eye can follow.
  if (mode_ == Progress::kLines || !drawnOnce_ || std::chrono::steady_clock::now() - last_ >= interval_) {
    Draw("");
  }
}

// Updates the current member's share even when nothing is drawn, so the next draw is right. `now`
// skips the wait for the interval; a `size` of 0 means the amount is unknown, leaving the share
// alone and the megabytes out. Before the first Member call there is no head, and the step is
// ignored.
void ProgressMeter::Step(const std::string& what, std::uint64_t done, std::uint64_t size, bool now) {
  if (mode_ == Progress::kOff || head_.empty()) return;
  // Compressing is where the time goes; a stored member's bytes count as
  // they are written.
  const bool compressing = what.starts_with("compressing");
  compressing_ = compressing_ || compressing;
  if (size != 0 && (compressing || (what == kWritingStep && !compressing_))) {
    // The maximum keeps the percentage from running backwards: when a second method starts again
    // at 0 after the first reached its end, the share stays where it was.
    memberShare_ = std::max(memberShare_, static_cast<double>(done) / static_cast<double>(size));
  }
  if (!now && std::chrono::steady_clock::now() - last_ < interval_) return;
  std::string tail = "  " + what;
  if (size != 0) tail += " " + Megabytes(done) + " of " + Megabytes(size) + " MB";
  Draw(tail);
}

// Only line output gets a closing line. Setting the done bytes to the total makes it read 100%,
// even if members were left out on the way.
void ProgressMeter::Finish() {
  if (mode_ != Progress::kLines || head_.empty()) return;
  head_ = std::to_string(members_) + " of " + std::to_string(members_) + "  done";
  doneBytes_ = totalBytes_;
  memberShare_ = 0;
  Draw("");
}

// Finished members plus the current one's share of its size: 300 bytes done, half of a 200-byte
// member and a total of 1000 give 40%. The fraction is cut, not rounded, so 100% does not show
// early, and the result is capped at 100.
std::string ProgressMeter::Head() const {
  const double done = static_cast<double>(doneBytes_) + memberShare_ * static_cast<double>(memberBytes_);
  const unsigned percent =
      totalBytes_ == 0 ? 100 : static_cast<unsigned>(std::min(100.0, done * 100 / static_cast<double>(totalBytes_)));
  char line[32];
  std::snprintf(line, sizeof line, "sfxbuild: %3u%%  ", percent);
  return line + head_;
}

void ProgressMeter::Draw(const std::string& tail) {
  if (mode_ == Progress::kTerminal) {
    // The carriage return goes back to the start of the same line, and the escape sequence erases
    // what a longer earlier text left behind the new one.
    out_ << "\r" << Head() << tail << "\033[K" << std::flush;
    shown_ = true;
  } else {
    out_ << Head() << tail << "\n" << std::flush;
  }
  drawnOnce_ = true;
  last_ = std::chrono::steady_clock::now();
}

// Does nothing unless a terminal line is standing, so it can be called before any other output and
// in every mode.
void ProgressMeter::Clear() {
  if (!shown_) return;
  out_ << "\r\033[K" << std::flush;
  shown_ = false;
}

// The field order and widths are the archive's entry header. A name shorter than kNameSize is
// filled up with zero bytes, and a longer one is cut there, leaving no terminating zero.
std::vector<std::uint8_t> HeaderBytes(std::uint8_t method, std::string_view name, std::uint32_t compressedSize,
                                      std::uint16_t date, std::uint16_t time, std::uint16_t crc,
                                      std::uint32_t expandedSize) {
  std::vector<std::uint8_t> h;
  h.push_back(archive::kHeaderMarker);
  h.push_back(method);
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

// For a build in which no member was left out: the entry numbers are then the plan's places plus
// one.
std::vector<std::uint8_t> TrailerBytes(const Plan& plan, const CreateOptions& options) {
  std::vector<std::uint32_t> all(plan.members.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
  return TrailerBytes(plan, all, options);
}

std::vector<std::uint8_t> TrailerBytes(const Plan& plan, std::span<const std::uint32_t> entries,
                                       const CreateOptions& options) {
  // Measured first: grown as it goes, a trailer of many stored paths would
  // be held twice over while it moves.
  std::size_t size = 2;
  ForEachTrailerRecord(plan, entries, options, [&](std::uint8_t, std::uint16_t, std::span<const std::uint8_t> data) {
    size += kRecordHeadSize + data.size();
  });
  std::vector<std::uint8_t> t;
  t.reserve(size);
  ForEachTrailerRecord(plan, entries, options,
                       [&](std::uint8_t type, std::uint16_t entry, std::span<const std::uint8_t> data) {
                         PutRecord(t, type, entry, data);
                       });
  t.push_back(archive::kRecordMarker);
  t.push_back(archive::kRecordEnd);
  return t;
}

// The order matters to Decide: on streams of equal size the earlier method is kept. Storing has
// nothing to try and gives an empty list.
std::vector<std::uint8_t> MethodsToTry(MethodChoice choice) {
  switch (choice) {
    case MethodChoice::kAuto:
      return {archive::kMethod10, archive::kMethod11};
    case MethodChoice::kMethod10:
      return {archive::kMethod10};
    case MethodChoice::kMethod11:
      return {archive::kMethod11};
    case MethodChoice::kStore:
      break;
  }
  return {};
}

std::string CompressingStep(std::uint8_t method) { return "compressing (method " + std::to_string(method) + ")"; }

// Reads from the source archive when the member comes from one, otherwise from the host file. A
// file with `refused` set comes back as a value, not as an error, so the caller has to look at
// that field before using the bytes.
Result<WholeFile> ReadMember(const InputFile& input,
                             const std::function<void(std::uint64_t done, std::uint64_t size)>& progress) {
  if (input.archive) return input.archive->Read(input, progress);
  const std::string path = input.HostPath();
  auto file = ReadWholeFile(path, ReadOptions{kLargestMember, progress, true, input.link, input.device, input.inode});
  if (!file || !file->refused.empty()) return file;
  if (file->measured > kLargestMember) {
    return Error{path + ": has grown to " + std::to_string(file->measured) +
                 " bytes; a member holds at most " + std::to_string(kLargestMember)};
  }
  // The bytes read are checked as well as the measured size, because a file may grow between
  // measuring and reading.
  if (file->bytes.size() > kLargestMember) {
    return Error{path + ": has grown beyond " + std::to_string(kLargestMember) +
                 " bytes, the most a member holds"};
  }
  return file;
}

// An empty member is stored without trying anything, as no stream can be smaller than 0 bytes. A
// forced method is still applied to it.
std::vector<std::uint8_t> MethodsToCompress(MethodChoice choice, std::uint64_t size) {
  const bool forced = choice == MethodChoice::kMethod10 || choice == MethodChoice::kMethod11;
  if (!forced && size == 0) return {};
  return MethodsToTry(choice);
}

// `streams[k]` must be made by the k-th method of MethodsToCompress for the same choice and size,
// since the list is worked out again here. A member for which no stream is chosen keeps the method
// PackedMember starts with and an empty stream; its data is then the input itself.
Verdict Decide(MethodChoice choice, std::uint64_t size, std::vector<std::vector<std::uint8_t>> streams,
               const std::function<bool(std::size_t, std::span<const std::uint8_t>)>& expandsBack) {
  const bool forced = choice == MethodChoice::kMethod10 || choice == MethodChoice::kMethod11;
  const std::vector<std::uint8_t> methods = MethodsToCompress(choice, size);
  Verdict verdict;
  PackedMember& chosen = verdict.packed;
  for (std::size_t k = 0; k < methods.size() && k < streams.size(); ++k) {
    const std::uint8_t m = methods[k];
    chosen.tried.emplace_back(m, streams[k].size());
    // A forced method is taken even when its stream is larger than the input. If it does not
    // expand back, `failed` is set and there is no falling back to storing.
    if (forced) {
      if (!expandsBack(k, streams[k])) {
        verdict.failed = m;
        return verdict;
      }
      chosen.method = m;
      chosen.stream = std::move(streams[k]);
      return verdict;
    }
    // The size to beat is the plain input at first, then the best stream so far. For 1000 bytes
    // with streams of 700 and 650, the first is taken and then replaced by the second; if the 650
    // one does not expand back, it goes into `passedOver` and the 700 one stays. Comparing sizes
    // first spares the expansion of a stream that would lose anyway.
    const std::uint64_t best = chosen.method == archive::kMethodStored ? size : chosen.stream.size();
    if (streams[k].size() >= best) continue;
    if (!expandsBack(k, streams[k])) {
      verdict.passedOver.push_back(m);
      continue;
    }
    chosen.method = m;
    chosen.stream = std::move(streams[k]);
  }
  return verdict;
}

std::string PassedOverWarning(const std::string& hostPath, std::uint8_t method) {
  return hostPath + ": the method " + std::to_string(method) +
         " stream does not expand back to the file; not used";
}

Error FailedMethodError(const std::string& hostPath, std::uint8_t method) {
  return Error{hostPath + ": the method " + std::to_string(method) +
               " stream made of it does not expand back to it; nothing written"};
}

// Whatever is not method 10 is encoded as method 11, so only methods from MethodsToTry belong
// here.
std::vector<std::uint8_t> CompressWith(std::uint8_t method, std::span<const std::uint8_t> data,
                                       const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  if (method == archive::kMethod10) return method10::Compress(data, progress);
  method11::EncodeOptions options;
  options.progress = progress;
  return method11::Compress(data, options);
}

// Makes all candidate streams before judging them, so with the automatic choice both are in memory
// together. A stream passed over is only a warning; a failed forced method is an error.
Result<PackedMember> ChooseMethod(const std::string& hostPath, std::span<const std::uint8_t> data, MethodChoice choice,
                                  ProgressMeter& meter, const std::function<void(const std::string&)>& warn) {
  const bool slow = data.size() >= kSlowToCompress;
  const std::vector<std::uint8_t> methods = MethodsToCompress(choice, data.size());
  std::vector<std::vector<std::uint8_t>> streams;
  for (const std::uint8_t m : methods) {
    const std::string what = CompressingStep(m);
    // Names the step before the encoder first reports, at once for large data. The size of 0 keeps
    // the share untouched.
    meter.Step(what, 0, 0, slow);
    streams.push_back(
        CompressWith(m, data, [&](std::uint64_t done, std::uint64_t size) { meter.Step(what, done, size); }));
  }
  const auto checking = [&](std::uint64_t done) { meter.Step(kCheckingStep, done, data.size()); };
  Verdict verdict =
      Decide(choice, data.size(), std::move(streams), [&](std::size_t k, std::span<const std::uint8_t> stream) {
        return ExpandsTo(methods[k], stream, data, checking);
      });
  if (verdict.failed) return FailedMethodError(hostPath, *verdict.failed);
  for (const std::uint8_t m : verdict.passedOver) warn(PassedOverWarning(hostPath, m));
  return std::move(verdict.packed);
}

// The sum is taken in 64 bits, so it can exceed the 32-bit limit and be seen to. With
// 4,294,967,000 bytes written, 295 more just fit and 296 are refused.
Status CheckRoom(std::uint64_t written, std::uint64_t adding, const std::string& who) {
  if (written + adding <= kLargestFile) return {};
  return Error{who + ": the self-extracting file would grow beyond 4 GiB, which DOS file positions cannot reach"};
}

// An empty member writes its header alone and reports no step. Otherwise 2.5 MiB go out as pieces
// of 1, 1 and 0.5 MiB, with a step after each.
Status WriteMember(AtomicFile& file, const std::vector<std::uint8_t>& header, std::span<const std::uint8_t> stored,
                   ProgressMeter& meter) {
  if (Status s = file.Write(header); !s) return s;
  for (std::size_t done = 0; done < stored.size();) {
    const std::size_t n = std::min(kPiece, stored.size() - done);
    if (Status s = file.Write(stored.data() + done, n); !s) return s;
    done += n;
    meter.Step(kWritingStep, done, stored.size());
  }
  return {};
}

Status WriteSelfExtracting(const fs::path& out, StubImage stub, const Plan& plan, const CreateOptions& options,
                           std::ostream& log, std::ostream& progressOut) {
  // The stub has to be filled in before its bytes are written below.
  FillStubFor(stub, out);

  std::uint64_t totalIn = 0;
  for (const PlannedMember& m : plan.members) totalIn += m.input.size;

  AtomicFile file;
  if (Status s = file.Open(out); !s) return s;
  if (Status s = file.Write(stub.bytes); !s) return s;
  stub.bytes = {};

  const auto interval = options.progressInterval.value_or(
      options.progress == Progress::kTerminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000));
  ProgressMeter meter(options.progress, progressOut, totalIn, plan.members.size(), interval);
  // A warning goes below whatever the log holds, and never into the
  // progress line.
  const auto warn = [&](const std::string& text) {
    meter.Clear();
    log.flush();
    progressOut << "sfxbuild: warning: " << ShownMessage(text) << "\n";
  };
  // The members as written, for the trailer: their entry numbers are their
  // places among them.
  std::vector<std::uint32_t> written;
  std::uint64_t doneIn = 0, packedTotal = 0, expandedTotal = 0;
  MemberPacker packer(plan, options.method, options.jobs == 0 ? MemberPacker::DefaultJobs() : options.jobs,
                      options.progress != Progress::kOff);
  // Next is called exactly once per plan member, before any `continue`, so that what it hands back
  // stays in step with `member`.
  for (std::size_t i = 0; i < plan.members.size(); ++i) {
    const PlannedMember& member = plan.members[i];
    const std::string dosPath = member.DosPath();
    meter.Member(i, dosPath, doneIn, member.input.size);

    // Choosing: the member's bytes as they were read, and the method.
    const PackedFile& in = packer.Next([&](const PackStep& s) { meter.Step(s.what, s.done, s.size, s.now); });
    for (const std::string& w : in.warnings) warn(w);
    // `leftOut` has to be tested before the plain failure below: both carry an error status, but
    // only this one lets the build go on.
    if (!in.status && in.leftOut) {
      // No longer a file (replaced since it was found): left out as the
      // walk leaves out what is not a file, and the entries numbered anew.
      warn(in.status.error());
      continue;
    }
    if (!in.status) return in.status;
    written.push_back(static_cast<std::uint32_t>(i));
    const std::uint64_t size = in.size;
    const PackedMember& packed = in.Packed();
    const std::span<const std::uint8_t> stored = in.Stored();

    // Checking: room for the header, the data and the end mark behind them.
    const std::uint64_t adding = archive::kEntryHeaderSize + stored.size() + 2;
    if (Status s = CheckRoom(file.size(), adding, member.input.HostPath()); !s) return s;

    // Writing.
    const DosDateTime when = ToDosDateTime(in.mtime);
    // The cast of the stored size loses nothing, because CheckRoom has just kept the whole file
    // within 32 bits. Size, time and checksum come from what was read, not from the plan, so the
    // header agrees with the data behind it.
    const auto header = HeaderBytes(packed.method, member.name, static_cast<std::uint32_t>(stored.size()),
                                    when.date, when.time, in.crc, static_cast<std::uint32_t>(size));
    if (Status s = WriteMember(file, header, stored, meter); !s) return s;

    // Counted by the planned size, as `totalIn` was, even if the file has changed size since;
    // `expandedTotal` takes the size actually read.
    doneIn += member.input.size;
    packedTotal += stored.size();
    expandedTotal += size;
    if (!options.quiet) {
      // The progress line goes first, or the member's line would be written
      // into it on a terminal.
      meter.Clear();
      log << "  " << dosPath << "  " << MethodLabel(packed.method) << "  " << size;
      if (packed.method != archive::kMethodStored) {
        log << " -> " << stored.size() << " (" << Percent(stored.size(), size) << ")";
      }
      log << "\n";
      if (options.verbose) {
        log << "    from " << ShownMessage(member.input.HostPath());
        for (std::size_t t = 0; t < packed.tried.size(); ++t) {
          log << (t == 0 ? "; " : ", ") << "method " << unsigned{packed.tried[t].first} << " made "
              << packed.tried[t].second;
        }
        log << "\n";
      }
      if (options.progress == Progress::kTerminal) log.flush();
      // Checked after each member, so that a broken output can end a long build early.
      if (Status s = CheckLog(log); !s) return s;
    }
  }
  meter.Finish();
  meter.Clear();
  // Every member left out since the walk: an archive of nothing is no build.
  if (written.empty()) return Error{"no files to add"};

  const std::vector<std::uint8_t> endMark = {archive::kHeaderMarker, archive::kMethodEndMark};
  // Made from `written`, not the whole plan, so its entry numbers match the order of the headers
  // already in the file.
  const std::vector<std::uint8_t> trailer = TrailerBytes(plan, written, options);
  if (Status s = CheckRoom(file.size(), endMark.size() + trailer.size(), out.string()); !s) return s;
  if (Status s = file.Write(endMark); !s) return s;
  if (Status s = file.Write(trailer); !s) return s;
  // Taken while the file is still open for writing, for use in the summary after the commit.
  const std::uint64_t total = file.size();
  // Whatever `log` still holds goes out before OUT is put in place, so that
  // a closed pipe fails the build rather than the report of it.
  log.flush();
  if (Status s = CheckLog(log); !s) return s;
  if (Status s = file.Commit(true); !s) return s;
  if (options.quiet) return {};
  const std::string shown = IsStandardOutput(out) ? "standard output" : out.string();
  log << ShownMessage(shown) << ": " << written.size() << (written.size() == 1 ? " member, " : " members, ")
      << expandedTotal << " bytes in " << packedTotal << " (" << Percent(packedTotal, expandedTotal) << "), "
      << total << " bytes in all\n";
  return {};
}

}  // namespace sfxbuild
