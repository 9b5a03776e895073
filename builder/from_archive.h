// Members taken from an existing archive (zip, tar, 7z, cpio, ISO...) read
// through libarchive, for `create --from`: its entries are listed once, the
// files among them planned like files found on disk, and their data read
// later in a second pass straight through the archive, member after member,
// never extracted to disk.
#ifndef SFX_BUILDER_FROM_ARCHIVE_H
#define SFX_BUILDER_FROM_ARCHIVE_H

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "builder/files.h"
#include "builder/plan.h"
#include "builder/result.h"

namespace sfxbuild {

// A comment from an archive for the stub: UTF-8 converted as --comment is,
// anything else (a DOS zip's code page 437) taken as it stands.
std::vector<std::uint8_t> ArchiveCommentText(const std::vector<std::uint8_t>& stored);

class ArchiveSource;
class ArchiveReader;

// What an archive holds for create: its files as inputs (hostPath is the
// entry's path in the archive, cleaned: no leading '/', no '.' parts), in
// archive order; a warning for each entry left out (neither a regular file
// nor a directory, a path climbing out with "..", an empty name); and, for a
// zip, its comment and its members' comments as stored (bytes, by entry).
struct ArchiveInputs {
  std::vector<InputFile> files;
  std::vector<std::string> warnings;
  std::optional<std::vector<std::uint8_t>> comment;
  std::map<std::size_t, std::vector<std::uint8_t>> memberComments;
  // Hard links among `files`: each one's entry, and the entry before it
  // that holds its data.
  std::map<std::size_t, std::size_t> links;
};
Result<ArchiveInputs> ListArchive(const std::filesystem::path& archive);

// The second pass.  Read(input) returns the data of the input's entry;
// reads come in archive order (one thread may ask for the next entry while
// another still reads the one before: it waits its turn).  The data of an
// entry that hard links name is kept until the last of them is read.  `progress`
// hears the bytes read, and may throw to stop a read.
class ArchiveSource {
 public:
  ArchiveSource(std::filesystem::path archive, std::map<std::size_t, std::size_t> links);
  ~ArchiveSource();
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  // The entries to be read, in the order they will be asked for.
  void Want(std::vector<std::size_t> entries);
  Result<WholeFile> Read(const InputFile& input,
                         const std::function<void(std::uint64_t, std::uint64_t)>& progress);

 private:
  Result<WholeFile> ReadNow(const InputFile& input,
                            const std::function<void(std::uint64_t, std::uint64_t)>& progress);
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::vector<std::size_t> wanted_;
  std::size_t turn_index_ = 0;  // into wanted_: whose turn it is
  std::size_t position_ = 0;  // the entry whose header the reader reads next
  bool busy_ = false;
  std::unique_ptr<ArchiveReader> reader_;
  std::map<std::size_t, std::size_t> links_;  // link entry -> entry of its data
  std::map<std::size_t, std::size_t> linkedTo_;  // entry of data -> links to it not yet read
  std::map<std::size_t, std::shared_ptr<const std::vector<std::uint8_t>>> kept_;
};

// The zip comments read from a zip's central directory: the archive's, and
// each member's by its name as stored.  Empty for what is not a zip.
struct ZipComments {
  std::optional<std::vector<std::uint8_t>> archive;
  std::map<std::string, std::vector<std::uint8_t>> members;
};
ZipComments ReadZipComments(const std::filesystem::path& zip);

}  // namespace sfxbuild

#endif
