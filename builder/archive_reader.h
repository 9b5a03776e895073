// libarchive behind a small interface of its own: its `struct archive`
// cannot share a file with the stub's namespace `archive`.
#ifndef SFX_BUILDER_ARCHIVE_READER_H
#define SFX_BUILDER_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace sfxbuild {

// One archive read straight through, entry after entry.
class ArchiveReader {
 public:
  // A hard link names an entry before it that holds its data.
  enum class Kind { kFile, kDirectory, kHardLink, kOther };
  struct Entry {
    std::string path;  // as stored
    Kind kind = Kind::kOther;
    std::string what;  // for kOther: "a symbolic link", "a FIFO"...
    std::string link;  // for kHardLink: the path of the entry it names, as stored
    bool sizeKnown = false;
    std::uint64_t size = 0;
    bool mtimeKnown = false;
    std::time_t mtime = 0;
  };
  enum class Next { kEntry, kEnd, kError };

  // False when the builder was made without libarchive: then Open fails.
  static bool BuiltIn();

  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // False, with error(), when the file cannot be opened or is no archive
  // libarchive reads.
  bool Open(const std::string& path);
  // The next entry's header; a warning of libarchive's stays in error().
  Next NextEntry(Entry& entry);
  // The entry's data, a piece at a time: its size, 0 at its end, -1 on error.
  long Read(std::uint8_t* buffer, std::size_t size);
  std::string error() const { return error_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string error_;
};

}  // namespace sfxbuild

#endif
