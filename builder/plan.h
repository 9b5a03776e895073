// What goes into an archive: the files found under the operands, their DOS
// names and stored paths, and the format's limits, all settled before a byte
// of the output is written.
#ifndef SFX_BUILDER_PLAN_H
#define SFX_BUILDER_PLAN_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "archive/trailer.h"
#include "builder/result.h"
#include "builder/short_name.h"

namespace sfxbuild {

class ArchiveSource;

// The format's limits, from the stub's own headers.
constexpr std::uint64_t kLargestMember = archive::kLargestExpandedSize;  // the validity rule's
// Trailer records name their member by a 16-bit entry number: 0 is the
// archive's own, and the stub's trailer reader takes kNoEntry for none.
constexpr std::size_t kMostMembers = ::kNoEntry - 1;
constexpr std::size_t kLongestStoredPath = archive::kStoredPathLimit;
// The stub creates missing directories in a copy of the output path held in
// its stored-path buffer, so only along paths that fit it with their NUL.
constexpr std::size_t kCreatablePath = ::kStoredPathSize - 1;
// A stored path and name longer than this leave less than 16 characters for
// a destination, which earns a warning.
constexpr std::size_t kRoomyPath = kCreatablePath - 16;

struct InputFile {
  std::uint64_t size = 0;
  std::uint64_t device = 0, inode = 0;  // of the file found (0: not known)
  // An entry of an archive (create --from) rather than a file: read from
  // there, in archive order; `entry` counts the archive's entries from 0.
  // The source is held by the Inputs the file came in.
  ArchiveSource* archive = nullptr;
  std::uint32_t entry = 0;
  // How many host directories lie between the operand and the file: the
  // last ones of the host path before the file's name.
  std::uint32_t depth = 0;
  bool link = false;  // a symbolic link when found, to be followed when read

  // As found: the operand, or operand/dir/.../name.
  std::string HostPath() const;
  // The host file name: the last part of the host path.
  std::string_view Name() const;
  // The host path is kept as its folder (up to the last '/') and the name;
  // the folder, and a block that holds its files' names one after the
  // other, are shared with `neighbour` (the file found before) where both
  // are in the same folder, as most files of a tree are.  `namesSize`, where
  // known, is what the names in a new folder's block take (each with a
  // byte more), so that it is made once rather than grown.
  void SetHostPath(std::string_view path, const InputFile* neighbour = nullptr, std::size_t namesSize = 0);

 private:
  struct Folder {
    std::string path;
    std::string names;  // each ending in NUL, which no name holds
  };
  std::uint32_t nameAt_ = 0;  // into folder_->names
  std::shared_ptr<Folder> folder_;
};

// Walks the operands in order: a file is taken as it is, a directory adds
// its files, then its subdirectories, each in name order.  Hard links and
// symbolic links to files are taken as files of their own; the same file
// reached a second time by the same name (overlapping operands), a
// directory reached a second time, symbolic links to directories inside a
// tree and entries that are neither files nor directories are left out with
// a warning; so is a file that cannot be looked at (a path too long, no
// permission), which also counts as unreadable.  Fails for an operand that
// cannot be read.
struct Inputs {
  std::vector<InputFile> files;
  std::vector<std::string> warnings;
  std::size_t unreadable = 0;  // files lost, not left out for what they are
  // What the files of an archive are read from, as long as they are.
  std::shared_ptr<ArchiveSource> archive;
};
Result<Inputs> GatherInputs(const std::vector<std::filesystem::path>& operands);

// The files whose path as found (hostPath) matches none of the shell-style
// patterns (fnmatch without FNM_PATHNAME, so that `*` crosses directories as
// zip's -x does: `*.o` leaves out every .o file in the tree).
std::vector<InputFile> LeaveOut(std::vector<InputFile> files, const std::vector<std::string>& patterns);

struct PlannedMember {
  InputFile input;
  // Empty, or DOS directory names each ending in '\'; one string for all
  // the members of a directory (none: empty).
  std::shared_ptr<const std::string> storedPath;
  ShortName name;  // the 8.3 name

  const std::string& StoredPath() const;
  std::string DosPath() const { return StoredPath() + name.str(); }
};

struct Plan {
  std::vector<PlannedMember> members;
  std::vector<std::string> mappings;  // "host -> DOS" lines for names that changed
  std::vector<std::string> warnings;
};

// Gives every input its DOS name (and with keepPaths its stored path): a
// valid 8.3 name stays as it is, upper-cased, unless another file has it
// already; every other name becomes a unique BASE~N.EXT.  Names are unique
// per DOS directory, among files and subdirectories alike.  Refuses, with a
// message naming the file, what the format cannot hold.
// The inputs are taken over by the plan's members.
Result<Plan> PlanMembers(std::vector<InputFile> inputs, bool keepPaths);

}  // namespace sfxbuild

#endif
