// Members taken from an existing archive through libarchive.
#include "builder/from_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string_view>

#include "builder/archive_reader.h"
#include "builder/text.h"

namespace sfxbuild {

namespace fs = std::filesystem;

namespace {

// Reads a little-endian number of up to four bytes, from the highest byte down: 50 4B 05 06 gives
// 0x06054B50. No bounds are checked here, so the caller must know that `bytes` bytes stand at `p`.
std::uint32_t Le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Reads `size` bytes at `offset`, all or nothing.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    // A return of 0 is the end of the file before `size` bytes were had. `out` is then only partly
    // filled and must not be used.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// A zip's end record (22 bytes and a comment of at most 65,535) sits at its
// very end, found from there backwards; it gives the central directory,
// whose records carry each member's name and comment.  libarchive gives
// neither comment, so they are read here.  A zip64 end record gives the
// directory's place where the 32-bit fields are full.
ZipComments ReadZipComments(const fs::path& zip) {
  ZipComments found;
  // O_NONBLOCK keeps the open from waiting on a FIFO. A FIFO cannot seek, so the size check below
  // turns it away with no comments found.
  UniqueFd fd(open(zip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return found;
  const off_t end = lseek(fd.get(), 0, SEEK_END);
  if (end < 22) return found;
  const std::uint64_t size = static_cast<std::uint64_t>(end);
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22 + 65535));
  std::vector<std::uint8_t> back;
  if (!ReadAt(fd.get(), size - tail, tail, back)) return found;
  // One above the last place where a 22-byte record fits, since the loop counts down before it
  // looks: with a tail of 100 bytes the first place tried is 78.
  std::size_t at = tail - 22 + 1;
  for (;;) {
    if (at-- == 0) return found;
    const std::uint8_t* e = back.data() + at;
    // The signature may also turn up inside a comment, so the record's own comment must end
    // exactly at the end of the file as well: at 78 of a 100-byte tail, only a comment size of 0
    // fits.
    if (Le(e, 4) == 0x06054b50 && at + 22 + Le(e + 20, 2) == tail) break;
  }
  const std::uint8_t* e = back.data() + at;
  const std::uint32_t commentSize = Le(e + 20, 2);
  if (commentSize > 0) found.archive.emplace(e + 22, e + 22 + commentSize);
  std::uint64_t entries = Le(e + 10, 2);
  std::uint64_t dirSize = Le(e + 12, 4);
  std::uint64_t dirAt = Le(e + 16, 4);
  // From a place in the tail back to a place in the file.
  const std::uint64_t endAt = size - tail + at;
  if ((entries == 0xFFFF || dirSize == 0xFFFFFFFF || dirAt == 0xFFFFFFFF) && endAt >= 20) {
    // The zip64 locator is the 20 bytes right before the end record. When it or the record it
    // points to does not check out, the 32-bit values stay as they are.
    std::vector<std::uint8_t> locator, end64;
    if (ReadAt(fd.get(), endAt - 20, 20, locator) && Le(locator.data(), 4) == 0x07064b50) {
      const std::uint64_t end64At = Le(locator.data() + 8, 4) | (std::uint64_t{Le(locator.data() + 12, 4)} << 32);
      if (ReadAt(fd.get(), end64At, 56, end64) && Le(end64.data(), 4) == 0x06064b50) {
        const auto le64 = [&](std::size_t o) {
          return Le(end64.data() + o, 4) | (std::uint64_t{Le(end64.data() + o + 4, 4)} << 32);
        };
        entries = le64(32);
        dirSize = le64(40);
        dirAt = le64(48);
      }
    }
  }
  // A directory larger than what precedes the end record is not one.
  if (dirAt + dirSize > endAt || dirSize > (std::uint64_t{1} << 30)) return found;
  // The archive comment is already in `found`, so a directory that cannot be read loses only the
  // members' comments. The limit above also bounds this buffer to 1 GiB.
  std::vector<std::uint8_t> dir;
  if (!ReadAt(fd.get(), dirAt, static_cast<std::size_t>(dirSize), dir)) return found;
  std::size_t p = 0;
  // The entry count is not relied on alone: the walk also stops when fewer than the 46 fixed bytes
  // of a record are left.
  for (std::uint64_t i = 0; i < entries && p + 46 <= dir.size(); ++i) {
    const std::uint8_t* r = dir.data() + p;
    if (Le(r, 4) != 0x02014b50) break;
    const std::size_t nameSize = Le(r + 28, 2), extraSize = Le(r + 30, 2), memberComment = Le(r + 32, 2);
    // Checked against the directory's end before the name or the comment is touched, as all three
    // lengths come from the file.
    const std::size_t next = p + 46 + nameSize + extraSize + memberComment;
    if (next > dir.size()) break;
    if (memberComment > 0) {
      const std::string name(reinterpret_cast<const char*>(r + 46), nameSize);
      const std::uint8_t* c = r + 46 + nameSize + extraSize;
      // Keyed by the name's bytes as stored. Of two records with the same name, the later one's
      // comment replaces the earlier one's.
      found.members[name].assign(c, c + memberComment);
    }
    p = next;
  }
  return found;
}

namespace {

// The entry's path as stored under -p: '/'-separated parts without empty
// or "." ones; empty for a path that climbs out ("..") or names nothing.
std::vector<std::string> CleanParts(std::string_view path) {
  // "./a//b/" and "/a/b" both give {a, b}. "a/../b" gives nothing, although it would stay inside
  // the tree: ".." is never resolved.
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    parts.emplace_back(part);
  }
  return parts;
}

// With CleanParts this makes the one spelling of a path by which hard links find their targets and
// ReadNow recognizes a member.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

constexpr std::size_t kBlock = 64 * 1024;

Result<std::unique_ptr<ArchiveReader>> OpenArchive(const fs::path& path) {
  auto reader = std::make_unique<ArchiveReader>();
  if (!reader->Open(path.string())) {
    return Error{(ArchiveReader::BuiltIn() ? path.string() : std::string("--from")) + ": " + reader->error()};
  }
  return reader;
}

}  // namespace

// Goes through the archive once, keeping no member data. `index` counts every entry, also the
// directories and those left out, because ReadNow later counts entries in the same way to reach a
// member; links and comments go by the same number.
Result<ArchiveInputs> ListArchive(const fs::path& path) {
  auto opened = OpenArchive(path);
  if (!opened) return std::move(opened).TakeError();
  ArchiveReader& reader = **opened;
  ArchiveInputs out;
  std::vector<std::pair<std::size_t, std::string>> rawNames;  // entry, name as stored
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> filesByPath;  // entry, size
  ArchiveReader::Entry e;
  for (std::size_t index = 0;; ++index) {
    const ArchiveReader::Next r = reader.NextEntry(e);
    if (r == ArchiveReader::Next::kEnd) break;
    if (r == ArchiveReader::Next::kError) return Error{path.string() + ": " + reader.error()};
    // The entry itself came through, so the message is only passed on as a warning.
    if (!reader.error().empty()) out.warnings.push_back(path.string() + ": " + reader.error());
    const std::string shown = path.string() + ": " + e.path;
    if (e.kind == ArchiveReader::Kind::kDirectory) continue;
    if (e.kind == ArchiveReader::Kind::kOther) {
      out.warnings.push_back(shown + " is " + e.what + "; left out");
      continue;
    }
    std::vector<std::string> parts = CleanParts(e.path);
    if (parts.empty()) {
      out.warnings.push_back(shown + ": a path outside the archive's tree; left out");
      continue;
    }
    std::optional<std::pair<std::size_t, std::uint64_t>> linked;
    if (e.kind == ArchiveReader::Kind::kHardLink) {
      // A file of its own, as a hard link on disk is, with its target's data.
      const auto target = filesByPath.find(Joined(CleanParts(e.link)));
      if (target == filesByPath.end()) {
        out.warnings.push_back(shown + " is a hard link to " + e.link + ", which is not a file before it; left out");
        continue;
      }
      linked = target->second;
      // Names the entry that holds the data, never another link: with entry 0 "a", entry 1 "b"
      // linked to "a" and entry 2 "c" linked to "b", the links are 1 to 0 and 2 to 0.
      out.links[index] = linked->first;
    }
    InputFile in;
    in.SetHostPath(Joined(parts), out.files.empty() ? nullptr : &out.files.back());
    in.depth = static_cast<std::uint32_t>(parts.size() - 1);
    in.entry = static_cast<std::uint32_t>(index);
    in.size = linked ? linked->second : e.size;
    if (!e.sizeKnown && !linked) {
      // Formats that store the size behind the data: counted.
      std::vector<std::uint8_t> block(kBlock);
      // The data is dropped once counted. ReadNow reads it again through a reader of its own and
      // holds it to this size.
      for (long n; (n = reader.Read(block.data(), block.size())) != 0;) {
        if (n < 0) return Error{path.string() + ": " + reader.error()};
        in.size += static_cast<std::uint64_t>(n);
      }
    }
    // A link is entered with its target's data entry, so that a link to it resolves in one step. A
    // path that occurs again replaces the earlier one, and later links get the newer file.
    filesByPath[in.HostPath()] = {linked ? linked->first : index, in.size};
    out.files.push_back(std::move(in));
    rawNames.emplace_back(index, e.path);
  }
  ZipComments zip = ReadZipComments(path);
  out.comment = std::move(zip.archive);
  // Looked up by the name as stored, not the cleaned path, because the zip directory's names are
  // not cleaned either.
  for (const auto& [entry, name] : rawNames) {
    if (const auto it = zip.members.find(name); it != zip.members.end()) out.memberComments[entry] = it->second;
  }
  return out;
}

ArchiveSource::ArchiveSource(fs::path archive, std::map<std::size_t, std::size_t> links)
    : path_(std::move(archive)), links_(std::move(links)) {
  // Counts the links that need each data entry: links 3 to 1 and 5 to 1 give linkedTo_[1] = 2.
  // ReadNow counts this down to know when kept data can go.
  for (const auto& [link, data] : links_) ++linkedTo_[data];
}
ArchiveSource::~ArchiveSource() = default;

namespace {

// The data of the entry the reader stands at: `size` bytes, or a failure.
Result<std::vector<std::uint8_t>> ReadData(ArchiveReader& reader, std::uint64_t size, const std::string& changed,
                                           const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  std::vector<std::uint8_t> block(kBlock);
  for (long n; (n = reader.Read(block.data(), block.size())) != 0;) {
    if (n < 0) return Error{reader.error()};
    bytes.insert(bytes.end(), block.data(), block.data() + n);
    // Stops at the first block beyond the planned size, so a grown member takes at most one block
    // more. The check below then refuses it, as it does one that came out short.
    if (bytes.size() > size) break;
    progress(bytes.size(), size);
  }
  if (bytes.size() != size) return Error{changed};
  return bytes;
}

}  // namespace

// The reader only moves forward and stays open between calls, with `position_` the number of the
// next entry. Calls must therefore come one at a time with ascending entries, which Read sees to.
Result<WholeFile> ArchiveSource::ReadNow(const InputFile& input,
                                         const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  if (!reader_) {
    auto opened = OpenArchive(path_);
    if (!opened) return std::move(opened).TakeError();
    reader_ = std::move(*opened);
  }
  ArchiveReader& reader = *reader_;
  const std::string changed = path_.string() + ": changed while being read (" + input.HostPath() + ")";
  // `changed` already names the archive and the member, so it passes as it is; other messages get
  // both put in front.
  const auto failed = [&](const std::string& message) {
    return Error{message == changed ? changed : path_.string() + ": " + input.HostPath() + ": " + message};
  };
  const auto link = links_.find(input.entry);
  ArchiveReader::Entry e;
  while (position_ <= input.entry) {
    const ArchiveReader::Next r = reader.NextEntry(e);
    if (r == ArchiveReader::Next::kEnd) return Error{changed};
    if (r == ArchiveReader::Next::kError) return Error{path_.string() + ": " + reader.error()};
    // To reach entry 4 with `position_` at 2, entries 2, 3 and 4 are stepped through, and `e` ends
    // up describing entry 4.
    const std::size_t at = position_++;
    if (at < input.entry && linkedTo_.contains(at) && !kept_.contains(at)) {
      // Passed over (left out), but hard links to come need its data.
      auto data = ReadData(reader, e.size, changed, [](std::uint64_t, std::uint64_t) {});
      if (!data) return failed(data.error());
      kept_[at] = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    }
  }
  const ArchiveReader::Kind kind = link != links_.end() ? ArchiveReader::Kind::kHardLink : ArchiveReader::Kind::kFile;
  // The archive was opened anew since it was listed, so the entry at this number must still have
  // the kind and path found then.
  if (e.kind != kind || Joined(CleanParts(e.path)) != input.HostPath()) return Error{changed};
  WholeFile file;
  file.measured = input.size;
  file.mtime = e.mtimeKnown ? e.mtime : std::time(nullptr);
  if (link != links_.end()) {
    // The target's data was kept when the reader went by it, since ListArchive accepts only links
    // to files before them.
    const auto kept = kept_.find(link->second);
    if (kept == kept_.end() || kept->second->size() != input.size) return Error{changed};
    file.bytes = *kept->second;
    // The bytes were copied, not moved, for the links still to come; the last one lets the kept
    // data go.
    if (--linkedTo_[link->second] == 0) kept_.erase(kept);
    return file;
  }
  auto data = ReadData(reader, input.size, changed, progress);
  if (!data) return failed(data.error());
  file.bytes = std::move(*data);
  // A copy, because the caller takes `file.bytes` away while later links still need the data.
  if (linkedTo_.contains(input.entry)) kept_[input.entry] = std::make_shared<const std::vector<std::uint8_t>>(file.bytes);
  return file;
}

std::vector<std::uint8_t> ArchiveCommentText(const std::vector<std::uint8_t>& stored) {
  // Text that does not convert is kept byte for byte as stored.
  auto text = Utf8ToCp437(std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  return text ? std::move(*text) : stored;
}

// Must come before the first Read, with the entries ascending: Read takes them as turns, and with
// no list every read is out of turn.
void ArchiveSource::Want(std::vector<std::size_t> entries) {
  std::lock_guard lock(mutex_);
  wanted_ = std::move(entries);
}

// Reads go one at a time in the order wanted, since the archive is read
// straight through: a read asked for early waits for the ones before it,
// and hears `progress` now and then, which stops it when the build stops.
Result<WholeFile> ArchiveSource::Read(const InputFile& input,
                                      const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // With 2, 5 and 9 wanted and the turn at 5, a read of 2 fails since its turn is past, 5 goes
    // ahead and 9 waits. An entry not in the list, such as 7, fails once the turn reaches 9.
    if (turn_index_ >= wanted_.size() || wanted_[turn_index_] > input.entry) {
      return Error{input.HostPath() + ": read out of turn from " + path_.string()};
    }
    if (wanted_[turn_index_] == input.entry && !busy_) break;
    // The wait is bounded so that `progress` is heard even when no turn ends. It is called without
    // the lock, so that it holds up no other thread, and the loop then looks at the turn afresh.
    turn_.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    progress(0, input.size);
    lock.lock();
  }
  // From here `busy_`, not the lock, keeps other threads out of the reader, its position and the
  // kept data, so waiting threads can go on reporting while this one reads.
  busy_ = true;
  lock.unlock();
  struct Done {
    ArchiveSource& s;
    // Runs after ReadNow on every way out, also a failure or an exception; otherwise the later
    // entries would wait for good. All are woken, because each waits for a turn of its own.
    ~Done() {
      std::lock_guard l(s.mutex_);
      s.busy_ = false;
      ++s.turn_index_;
      s.turn_.notify_all();
    }
  } done{*this};
  return ReadNow(input, progress);
}

}  // namespace sfxbuild
