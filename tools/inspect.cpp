/*
 * Finds where an archive starts in a raw or self-extracting file and walks its members, handing
 * members, comments and damage messages to callbacks. LocateArchive works on an opened ArchiveFile
 * and gives the offset from which WalkArchive starts. The walk goes over the headers twice: a
 * first pass follows them to the trailer behind the last member, a second one reports each member
 * with the trailer records that carry its number. Both passes read through the same cached
 * ArchiveFile, where a count shorter than asked means the end of the file and -1 a read error.
 */
#include "tools/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/fields.h"
#include "archive/format.h"

namespace sfxbuild {

namespace {

// Both the size of the window in ArchiveFile::Read and the step by which LocateArchive searches
// the file.
constexpr std::size_t kCacheSize = 65536;
// The delivered DOS stub keeps ArchiveOffset at this file offset.
constexpr std::uint32_t kDosStubArchiveOffsetAt = 0xA89;
// The entry number EndTrailer leaves in the record buffer; TakeTrailerRecords matches it to no
// member.
constexpr std::uint16_t kNoEntry = 0xFFFF;

// Reads 29 header bytes at pos over the reset pattern (as the stub does), so
// that a header cut short by the end of the file fails the validity rule.
bool ValidHeaderAt(ArchiveFile& file, std::uint32_t pos) {
  std::uint8_t h[archive::kEntryHeaderSize];
  h[0] = 0;
  std::fill(h + 1, h + sizeof h, 0xFF);
  if (file.Read(pos, h, sizeof h) < 0) return false;
  return archive::IsValidHeaderBytes(h);
}

std::string Skipped(std::uint32_t count) { return "Skipped " + std::to_string(count) + " bytes."; }

const char kBadHeader[] = "Warning!  Encountered bad archive header!";

// The stub's walk over one file: the header reader with its resynchronising
// scan, the pre-scan, and the trailer reader that takes records by counting.
// Each file handle of the stub is a position here.
class Walker {
 public:
  Walker(ArchiveFile& file, const WalkCallbacks& callbacks) : file_(file), cb_(callbacks) {}

  // The pre-scan has to come first: it finds the trailer and takes the records of entry 0, so that
  // the counter stands at 1 when the first member is read.
  WalkResult Run(std::uint32_t offset) {
    PreScan(offset);
    std::uint32_t nextHeader = offset;
    while (!result_.readError) {
      archivePos_ = nextHeader;
      if (!ReadEntryHeader(false)) break;
      storedPath_.clear();
      memberComments_.clear();
      TakeTrailerRecords();
      // archivePos_ stands at the member's data here, since the trailer records are read through
      // trailerPos_. The next header follows the packed data directly.
      nextHeader = archivePos_ + archive::Load32(header_ + archive::kCompressedSizeAt);
      if (cb_.member && !cb_.member(View())) break;
    }
    return result_;
  }

 private:
  // Reads at a handle's position and moves it on by what came.
  long ReadAt(std::uint32_t* pos, std::uint8_t* buffer, std::size_t size) {
    const long n = file_.Read(*pos, buffer, size);
    if (n < 0) {
      // Only the first error text is kept; the flag then ends the loop in Run.
      if (!result_.readError) result_.error = file_.lastError();
      result_.readError = true;
      return -1;
    }
    *pos += static_cast<std::uint32_t>(n);
    return n;
  }

  void Message(const std::string& text) {
    if (cb_.message) cb_.message(text);
  }

  void ResetHeader() {
    header_[0] = 0;
    std::fill(header_ + 1, header_ + sizeof header_, 0xFF);
  }

  // Leaves archivePos_ at the member's data and returns true, or returns false at the end header
  // (method 0), at the end of the file or on a read error. With quiet set, damage is neither
  // reported nor counted, because the second pass meets the same headers again.
  bool ReadEntryHeader(bool quiet) {
    positionAfterMarker_ = archivePos_ + 1;
    ResetHeader();
    if (ReadAt(&archivePos_, header_, sizeof header_) < 0) return false;
    if (archive::IsValidHeaderBytes(header_)) return header_[archive::kMethodAt] != 0;
    if (!quiet) {
      Message(kBadHeader);
      ++result_.damage;
    }
    // The scan starts one byte behind the place where the header was expected, so that a false
    // marker there is not tried twice.
    const std::uint32_t scanStart = positionAfterMarker_;
    archivePos_ = scanStart;
    for (;;) {
      std::uint8_t byte;
      const long n = ReadAt(&archivePos_, &byte, 1);
      if (n <= 0) return false;
      if (byte != archive::kHeaderMarker) continue;
      const std::uint32_t found = archivePos_;
      positionAfterMarker_ = found;
      ResetHeader();
      header_[0] = archive::kHeaderMarker;
      if (ReadAt(&archivePos_, header_ + 1, sizeof header_ - 1) < 0) return false;
      if (archive::IsValidHeaderBytes(header_)) {
        // Both positions lie one behind a marker, so their difference is the number of bytes
        // passed over: a header expected at 100 and found at 110 gives 111 - 101 = 10.
        if (!quiet) Message(Skipped(found - scanStart));
        return header_[archive::kMethodAt] != 0;
      }
      // Goes back to just behind the false marker, for the true header may begin within the 28
      // bytes just read.
      archivePos_ = found;
    }
  }

  void PreScan(std::uint32_t offset) {
    archivePos_ = offset;
    while (ReadEntryHeader(true)) {
      // The marker and the 28 bytes behind it make up the header, so this sum skips the header and
      // the packed data.
      archivePos_ = positionAfterMarker_ + 28 + archive::Load32(header_ + archive::kCompressedSizeAt);
    }
    // The end header is only a marker and a zero method, though a full header was read over it.
    // With its marker at 500, positionAfterMarker_ is 501 and the trailer starts at 502.
    trailerPos_ = positionAfterMarker_ + 1;
    entryCounter_ = 0;
    // Fills the record buffer before it is compared: left at its initial zeros, it would pass for
    // a record of entry 0.
    ReadTrailerRecordHeader();
    TakeTrailerRecords();
  }

  std::uint16_t RecordEntry() const { return archive::Load16(record_ + archive::kRecordEntryNumberAt); }
  std::uint32_t RecordLength() const { return archive::Load32(record_ + archive::kRecordLengthAt); }
  void EndTrailer() { record_[archive::kRecordEntryNumberAt] = record_[archive::kRecordEntryNumberAt + 1] = 0xFF; }

  // A record cut short by the end of the file ends the trailer without a message, so an archive
  // that has no trailer simply has no comments or stored paths.
  bool ReadIntoRecord(unsigned from, std::size_t count) {
    const long n = ReadAt(&trailerPos_, record_ + from, count);
    if (n < static_cast<long>(count)) {
      EndTrailer();
      return false;
    }
    return true;
  }

  // Takes the first marker byte it meets as the start of a record, with no further check of the
  // header, unlike the scan for entry headers. The count of skipped bytes is worked out in the
  // same way.
  bool ResyncRecord() {
    Message(kBadHeader);
    ++result_.damage;
    const std::uint32_t scanStart = positionAfterMarker_;
    trailerPos_ = scanStart;
    for (;;) {
      std::uint8_t byte;
      if (ReadAt(&trailerPos_, &byte, 1) <= 0) {
        EndTrailer();
        return false;
      }
      if (byte == archive::kRecordMarker) break;
    }
    const std::uint32_t found = trailerPos_;
    positionAfterMarker_ = found;
    record_[0] = archive::kRecordMarker;
    if (!ReadIntoRecord(1, archive::kTrailerRecordSize - 1)) return false;
    Message(Skipped(found - scanStart));
    return true;
  }

  // Stops at the next comment or stored path and leaves trailerPos_ at its data. Records of other
  // types are stepped over by their length; an end record or a failed read ends the trailer.
  void ReadTrailerRecordHeader() {
    for (;;) {
      positionAfterMarker_ = trailerPos_ + 1;
      if (!ReadIntoRecord(0, archive::kTrailerRecordSize)) return;
      if (record_[0] != archive::kRecordMarker && !ResyncRecord()) return;
      const std::uint8_t type = record_[archive::kRecordTypeAt];
      if (type == archive::kRecordEnd) {
        EndTrailer();
        return;
      }
      if (type == archive::kRecordComment || type == archive::kRecordStoredPath) return;
      const std::uint32_t length = RecordLength();
      // A length that would wrap the 32-bit position could lead back to records already read and
      // keep this loop running without end.
      if (length > 0xFFFFFFFFu - trailerPos_) {
        EndTrailer();
        return;
      }
      trailerPos_ += length;
    }
  }

  // Reads in chunks, so that a damaged length of up to 4 GB takes no more memory than the file has
  // bytes to give. A comment cut short by the end of the file is kept as far as it goes.
  bool TakeComment() {
    std::vector<std::uint8_t> text;
    std::uint32_t left = RecordLength();
    std::uint8_t chunk[4096];
    while (left != 0) {
      const long n = ReadAt(&trailerPos_, chunk, std::min<std::size_t>(left, sizeof chunk));
      if (n < 0) return false;
      if (n == 0) break;
      text.insert(text.end(), chunk, chunk + n);
      left -= static_cast<std::uint32_t>(n);
    }
    if (RecordEntry() == 0) {
      if (cb_.archiveComment) cb_.archiveComment(text);
    } else {
      memberComments_.push_back(std::move(text));
    }
    return true;
  }

  bool TakeStoredPath() {
    std::uint8_t path[archive::kStoredPathLimit];
    // Only the low 16 bits of the length count, up to the limit: a length of 0x10005 asks for 5
    // bytes.
    const std::size_t n = std::min<std::size_t>(RecordLength() & 0xFFFF, archive::kStoredPathLimit);
    const long got = ReadAt(&trailerPos_, path, n);
    if (got < 0) return false;
    storedPath_.assign(reinterpret_cast<const char*>(path), static_cast<std::size_t>(got));
    // The path ends at its first NUL, or is kept whole if it has none. A second path record for
    // the same member replaces the first, while comments add up.
    storedPath_ = storedPath_.substr(0, storedPath_.find('\0'));
    return true;
  }

  // Records are taken in file order and only while their number equals the counter. With records
  // for 1 and 3, member 2 gets none and the record for 3 waits in the buffer until the counter
  // reaches it.
  void TakeTrailerRecords() {
    while (entryCounter_ != kNoEntry && RecordEntry() == entryCounter_) {
      const bool taken = record_[archive::kRecordTypeAt] == archive::kRecordComment ? TakeComment()
                                                                                     : TakeStoredPath();
      if (!taken) break;
      ReadTrailerRecordHeader();
    }
    // Counts on even when no record matched, so that the counter keeps step with the headers read.
    ++entryCounter_;
  }

  MemberView View() const {
    MemberView m;
    m.dataAt = archivePos_;
    m.method = header_[archive::kMethodAt];
    const char* name = reinterpret_cast<const char*>(header_ + archive::kNameAt);
    // A name that fills its field has no terminator, hence the bounded length.
    m.name.assign(name, strnlen(name, archive::kNameSize));
    m.compressedSize = archive::Load32(header_ + archive::kCompressedSizeAt);
    m.date = archive::Load16(header_ + archive::kFileDateAt);
    m.time = archive::Load16(header_ + archive::kFileTimeAt);
    m.crc = archive::Load16(header_ + archive::kCrcAt);
    m.expandedSize = archive::Load32(header_ + archive::kExpandedSizeAt);
    m.storedPath = storedPath_;
    m.comments = memberComments_;
    return m;
  }

  ArchiveFile& file_;
  const WalkCallbacks& cb_;
  WalkResult result_;
  std::uint8_t header_[archive::kEntryHeaderSize];
  std::uint8_t record_[archive::kTrailerRecordSize] = {};
  std::uint32_t archivePos_ = 0;
  std::uint32_t trailerPos_ = 0;
  // Shared by the header and trailer readers. Each sets it anew before use, and PreScan takes the
  // trailer's place from it before the first record is read.
  std::uint32_t positionAfterMarker_ = 0;
  std::uint16_t entryCounter_ = 0;
  std::string storedPath_;
  std::vector<std::vector<std::uint8_t>> memberComments_;
};

}  // namespace

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ArchiveFile::Open(const std::filesystem::path& path, std::string* error) {
  path_ = path.string();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path_ + ": is a directory";
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Repeats pread until size bytes have come or the file ends, so callers may take a short count as
// the end of the file.
long ArchiveFile::ReadDirect(std::uint64_t pos, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lastError_ = path_ + ": " + std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

long ArchiveFile::Read(std::uint32_t pos, std::uint8_t* buffer, std::size_t size) {
  // Small reads (the header scan reads byte by byte) come from a window of
  // the file held in memory.
  if (size > kCacheSize / 2) return ReadDirect(pos, buffer, size);
  // A request that is not wholly inside the window moves the window to start at pos. Near the end
  // of the file the window holds fewer bytes, and the count returned shrinks with it.
  if (cache_.empty() || pos < cacheAt_ || pos + size > cacheAt_ + cache_.size()) {
    cache_.resize(kCacheSize);
    const long n = ReadDirect(pos, cache_.data(), kCacheSize);
    if (n < 0) {
      cache_.clear();
      return -1;
    }
    cache_.resize(static_cast<std::size_t>(n));
    cacheAt_ = pos;
  }
  const std::uint64_t from = pos - cacheAt_;
  const std::size_t n = from >= cache_.size() ? 0 : std::min<std::size_t>(size, cache_.size() - from);
  std::memcpy(buffer, cache_.data() + from, n);
  return static_cast<long>(n);
}

std::optional<ArchiveLocation> LocateArchive(ArchiveFile& file, std::string* error) {
  if (ValidHeaderAt(file, 0)) return ArchiveLocation{0, "raw archive"};

  // The first field block whose ArchiveOffset points at a valid header; if
  // none does, the first one pointing at a place where an archive could have
  // been appended (its first header may be damaged, which the walk then
  // reports).  That place lies behind the block, for the block is part of the
  // stub, and before the end of the file: an ArchiveOffset equal to the
  // file's size is a stub with nothing appended, and one of 0 or one
  // pointing back into the stub is a field never filled in (or a copy of the
  // signature in some other program, the builder itself among them).
  std::optional<std::uint32_t> fallback;
  std::optional<std::uint32_t> found;
  bool bareStub = false;
  // Each read reaches past its step, so that a signature beginning in the last bytes of one step
  // is still seen whole together with its ArchiveOffset.
  std::vector<std::uint8_t> chunk(kCacheSize + kFieldSignatureSize + kSelfNameAt);
  const std::uint8_t* sig = kFieldSignature;
  for (std::uint64_t base = 0; base < file.size() && !found; base += kCacheSize) {
    // Read takes a 32-bit position, so the search ends at 4 GB.
    if (base > 0xFFFFFFFFu) break;
    const long n = file.Read(static_cast<std::uint32_t>(base), chunk.data(), chunk.size());
    if (n < 0) {
      *error = file.lastError();
      return std::nullopt;
    }
    const auto end = chunk.begin() + n;
    for (auto it = chunk.begin(); !found;) {
      it = std::search(it, end, sig, sig + kFieldSignatureSize);
      // A match at or behind kCacheSize belongs to the next step, which finds it again at its own
      // start.
      if (it == end || static_cast<std::size_t>(it - chunk.begin()) >= kCacheSize) break;
      if (end - it >= static_cast<long>(kArchiveOffsetAt + 4)) {
        const std::uint32_t offset = archive::Load32(&*it + kArchiveOffsetAt);
        // Summed in 64 bits, so that a block near the 4 GB mark does not wrap to a small number.
        const std::uint64_t blockEnd = base + static_cast<std::uint64_t>(it - chunk.begin()) + kSelfNameAt + kSelfNameSize;
        if (offset < file.size()) {
          // A valid header is accepted wherever it lies in the file; only the fallback has to lie
          // behind the block.
          if (ValidHeaderAt(file, offset)) found = offset;
          if (!fallback && offset >= blockEnd) fallback = offset;
        } else if (offset == file.size()) {
          bareStub = true;
        }
      }
      ++it;
    }
  }
  if (found) return ArchiveLocation{*found, "self-extracting file"};

  std::uint8_t mz[2];
  std::uint8_t field[4];
  if (file.Read(0, mz, 2) == 2 && mz[0] == 'M' && mz[1] == 'Z' &&
      file.Read(kDosStubArchiveOffsetAt, field, 4) == 4) {
    const std::uint32_t offset = archive::Load32(field);
    if (offset < file.size() && ValidHeaderAt(file, offset)) {
      return ArchiveLocation{offset, "self-extracting file (DOS stub layout)"};
    }
    // bareStub only chooses the error text. A fallback, where there is one, is returned before it
    // is looked at.
    if (offset == file.size() && !fallback) bareStub = true;
  }
  if (fallback) return ArchiveLocation{*fallback, "self-extracting file"};
  *error = bareStub ? "no archive found: a stub with no archive appended"
                    : "no archive found: neither a raw archive nor a self-extracting file of a known stub";
  return std::nullopt;
}

WalkResult WalkArchive(ArchiveFile& file, std::uint32_t offset, const WalkCallbacks& callbacks) {
  Walker walker(file, callbacks);
  return walker.Run(offset);
}

}  // namespace sfxbuild
