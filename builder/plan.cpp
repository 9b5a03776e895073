#include "builder/plan.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <utility>

#include "builder/names.h"

namespace fs = std::filesystem;

namespace sfxbuild {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};

// A directory entry is known by the directory it is in and its name there.
// The same entry reached twice (overlapping operands such as `tree
// tree/a.txt`) is the same file added twice; another name for the same data
// (a hard link, a symbolic link to a file) is a file of its own, as DOS has
// no links.
struct Gatherer {
  std::vector<InputFile>* inputs;
  std::vector<std::string>* warnings;
  std::size_t* unreadable;
  // The directory of each file in *inputs, by its place there.
  std::vector<FileId> fileDirs = {};
  // The entries seen, as places in *inputs, each telling its entry by its
  // directory and name: no copy of either is kept a second time.  (It
  // points back here: a Gatherer stays where it is made.)
  struct ByEntry {
    const Gatherer* g;
    bool operator()(std::size_t a, std::size_t b) const {
      const auto& dirs = g->fileDirs;
      if (auto c = dirs[a] <=> dirs[b]; c != 0) return c < 0;
      return (*g->inputs)[a].Name() < (*g->inputs)[b].Name();
    }
  };
  // Its nodes are kept in blocks of their own, not one by one among the
  // files' paths, so that they go back whole when the walk is done rather
  // than leave a hole beside every path.
  std::pmr::monotonic_buffer_resource seenBlocks{};
  std::pmr::set<std::size_t, ByEntry> seenFiles{ByEntry{this}, &seenBlocks};
  std::map<FileId, fs::path> seenDirs = {};

  void AddFile(const fs::path& path, const FileId& dir, const struct stat& st, bool link, std::size_t depth,
               std::size_t namesSize = 0) {
    InputFile f;
    f.SetHostPath(path.string(), inputs->empty() ? nullptr : &inputs->back(), namesSize);
    f.depth = static_cast<std::uint32_t>(depth);
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.link = link;
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    inputs->push_back(std::move(f));
    fileDirs.push_back(dir);
    const auto [it, added] = seenFiles.insert(inputs->size() - 1);
    if (!added) {
      warnings->push_back(path.string() + ": already added as " + (*inputs)[*it].HostPath() +
                          "; left out");
      inputs->pop_back();
      fileDirs.pop_back();
    }
  }

  // Symbolic links to directories inside a tree are not followed, so no
  // walk can loop through them; a directory met again all the same (an
  // operand inside another, a bind mount) is left out whole.
  Status AddDirectory(const fs::path& dir, const struct stat& dirStat, std::size_t depth) {
    const FileId id{dirStat.st_dev, dirStat.st_ino};
    const auto [seen, added] = seenDirs.emplace(id, dir);
    if (!added) {
      warnings->push_back(dir.string() + ": already added as " + seen->second.string() + "; left out");
      return {};
    }
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) return Error{dir.string() + ": " + ec.message()};
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::pair<fs::path, struct stat>> subdirs;
    std::size_t namesSize = 0;  // of every entry: most are files
    for (const fs::path& p : entries) namesSize += p.filename().native().size() + 1;
    for (const fs::path& p : entries) {
      struct stat st, lst;
      const bool link = ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
      if (::stat(p.c_str(), &st) != 0) {
        // A dangling symbolic link names nothing that could be added; any
        // other failure (a path too long, no permission) loses a file.
        if (!(link && errno == ENOENT)) ++*unreadable;
        warnings->push_back(p.string() + ": " + std::strerror(errno) + "; left out");
        continue;
      }
      if (S_ISREG(st.st_mode)) {
        AddFile(p, id, st, link, depth, namesSize);
      } else if (S_ISDIR(st.st_mode)) {
        if (link) {
          warnings->push_back(p.string() + ": a symbolic link to a directory; left out");
        } else {
          subdirs.emplace_back(p, st);
        }
      } else {
        warnings->push_back(p.string() + ": neither a file nor a directory; left out");
      }
    }
    for (const auto& [p, st] : subdirs) {
      if (Status s = AddDirectory(p, st, depth + 1); !s) return s;
    }
    return {};
  }
};

// One DOS directory of the plan: the names taken in it, its subdirectories by
// host name and the members directly in it, in the order they were found.
struct DirNode {
  std::shared_ptr<const std::string> storedPath;  // its members'; none for the top
  std::string hostPath;  // for the mapping lines
  std::string hostName;  // the last part of hostPath
  NameSpace names;
  std::map<std::string, std::unique_ptr<DirNode>> children;
  // A subdirectory, or (child null) a member, which has its host name.
  struct Entry {
    DirNode* child;
    std::size_t member;
  };
  std::vector<Entry> entries;
};

std::string WithCommas(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) s.push_back(',');
    s.push_back(digits[i]);
  }
  return s;
}

// A stored path held by a directory and its members: none is the empty one.
const std::string& Path(const std::shared_ptr<const std::string>& storedPath) {
  static const std::string none;
  return storedPath ? *storedPath : none;
}

// Names everything directly in a node, then its subdirectories.  Valid
// names are claimed first so that no numbered name takes one away.  A
// node's names matter only among its entries: they go once it is named,
// so that a tree's worth of them is never held at once.
void NameNode(DirNode& node, Plan& plan) {
  const auto hostName = [&](const DirNode::Entry& e) -> std::string_view {
    return e.child ? std::string_view(e.child->hostName) : plan.members[e.member].input.Name();
  };
  std::vector<std::string> given(node.entries.size());
  for (std::size_t i = 0; i < node.entries.size(); ++i) {
    given[i] = node.names.ClaimAsIs(hostName(node.entries[i]));
  }
  for (std::size_t i = 0; i < node.entries.size(); ++i) {
    const DirNode::Entry& e = node.entries[i];
    const bool mapped = given[i].empty();
    if (mapped) given[i] = node.names.ClaimNumbered(hostName(e));
    if (e.child) {
      DirNode& child = *e.child;
      child.storedPath = std::make_shared<const std::string>(Path(node.storedPath) + given[i] + "\\");
      if (mapped) plan.mappings.push_back(child.hostPath + "/ -> " + *child.storedPath);
    } else {
      PlannedMember& m = plan.members[e.member];
      m.name = given[i];
      m.storedPath = node.storedPath;
      if (mapped) plan.mappings.push_back(m.input.HostPath() + " -> " + m.DosPath());
    }
  }
  given = std::vector<std::string>();
  node.names = NameSpace();
  for (const DirNode::Entry& e : std::exchange(node.entries, {})) {
    if (e.child) NameNode(*e.child, plan);
  }
}

}  // namespace

std::string InputFile::HostPath() const {
  if (!folder_) return {};
  std::string path = folder_->path;
  path += Name();
  return path;
}

std::string_view InputFile::Name() const {
  return folder_ ? std::string_view(folder_->names.c_str() + nameAt_) : std::string_view();
}

void InputFile::SetHostPath(std::string_view path, const InputFile* neighbour, std::size_t namesSize) {
  const std::size_t cut = path.rfind('/') + 1;  // 0 without a '/'
  const std::string_view folder = path.substr(0, cut);
  if (neighbour != nullptr && neighbour->folder_ && neighbour->folder_->path == folder) {
    folder_ = neighbour->folder_;
  } else {
    folder_ = std::make_shared<Folder>(Folder{std::string(folder), {}});
    folder_->names.reserve(namesSize);
  }
  nameAt_ = static_cast<std::uint32_t>(folder_->names.size());
  folder_->names.append(path.substr(cut)).push_back('\0');
}

const std::string& PlannedMember::StoredPath() const { return Path(storedPath); }

Result<Inputs> GatherInputs(const std::vector<fs::path>& operands) {
  Inputs found;
  Gatherer g{&found.files, &found.warnings, &found.unreadable};
  for (const fs::path& operand : operands) {
    struct stat st, lst;
    if (::stat(operand.c_str(), &st) != 0) return Error{operand.string() + ": " + std::strerror(errno)};
    const bool link = ::lstat(operand.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    if (S_ISREG(st.st_mode)) {
      // The directory the operand's own entry is in ("tree/sub/../a.txt" is
      // in tree).
      const fs::path parent = operand.has_parent_path() ? operand.parent_path() : fs::path(".");
      struct stat dst;
      if (::stat(parent.c_str(), &dst) != 0) return Error{parent.string() + ": " + std::strerror(errno)};
      g.AddFile(operand, FileId{dst.st_dev, dst.st_ino}, st, link, 0);
    } else if (S_ISDIR(st.st_mode)) {
      if (Status s = g.AddDirectory(operand, st, 0); !s) return std::move(s).TakeError();
    } else {
      return Error{operand.string() + ": neither a file nor a directory"};
    }
  }
  return found;
}

Result<Plan> PlanMembers(std::vector<InputFile> inputs, bool keepPaths) {
  if (inputs.empty()) return Error{"no files to add"};
  if (inputs.size() > kMostMembers) {
    return Error{WithCommas(inputs.size()) + " files: an archive holds at most " + WithCommas(kMostMembers) +
                 " members"};
  }
  for (const InputFile& in : inputs) {
    if (in.size > kLargestMember) {
      return Error{in.HostPath() + ": " + WithCommas(in.size) + " bytes; a member holds at most " +
                   WithCommas(kLargestMember) + " bytes"};
    }
  }

  Plan plan;
  plan.members.reserve(inputs.size());
  DirNode root;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    InputFile& in = inputs[i];
    DirNode* node = &root;
    if (keepPaths && in.depth != 0) {
      // The host path of each directory on the way, found from the inner
      // end of the file's path; its last part is the directory's name.
      std::vector<fs::path> hostPaths(in.depth);
      fs::path walked = fs::path(in.HostPath()).parent_path();
      for (std::size_t k = in.depth; k-- > 0;) {
        hostPaths[k] = walked;
        walked = walked.parent_path();
      }
      for (const fs::path& hostPath : hostPaths) {
        std::string d = hostPath.filename().string();
        auto& child = node->children[d];
        if (!child) {
          child = std::make_unique<DirNode>();
          child->hostPath = hostPath.string();
          child->hostName = std::move(d);
          node->entries.push_back(DirNode::Entry{child.get(), 0});
        }
        node = child.get();
      }
    }
    node->entries.push_back(DirNode::Entry{nullptr, i});
    plan.members.push_back(PlannedMember{std::move(in), {}, {}});
  }
  inputs = std::vector<InputFile>();  // all moved out: its memory goes now (`= {}` would keep it)
  NameNode(root, plan);

  for (const PlannedMember& m : plan.members) {
    const std::string& storedPath = m.StoredPath();
    if (storedPath.size() > kLongestStoredPath) {
      return Error{m.input.HostPath() + ": its stored path " + storedPath + " is " +
                   std::to_string(storedPath.size()) + " bytes; a stored path may have at most " +
                   std::to_string(kLongestStoredPath)};
    }
    const std::size_t length = storedPath.size() + m.name.size();
    if (length > kRoomyPath) {
      std::string room;
      if (length > kCreatablePath) {
        room = "with /P it can only go into directories that exist";
      } else if (length == kCreatablePath) {
        room = "with /P it needs an empty destination or directories that exist";
      } else {
        room = "with /P a destination may have at most " + std::to_string(kCreatablePath - length) + " characters";
      }
      plan.warnings.push_back(m.input.HostPath() + ": " + m.DosPath() + " is " +
                              std::to_string(length) +
                              " characters; the stub creates missing directories only along paths of at "
                              "most " + std::to_string(kCreatablePath) + ", so " + room);
    }
  }
  return plan;
}

std::vector<InputFile> LeaveOut(std::vector<InputFile> files, const std::vector<std::string>& patterns) {
  std::erase_if(files, [&](const InputFile& f) {
    const std::string path = f.HostPath();
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), path.c_str(), 0) == 0; });
  });
  return files;
}

}  // namespace sfxbuild
