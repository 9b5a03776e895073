// The builder's walk over an archive is the stub's: one run of its code over
// the host's DOS layer, with the builder's hooks in place of extracting,
// showing comments and printing.  The lines the stub would print (damage, a
// read error) are taken from the console text the run collects, the
// comments from the comment hooks.
#include <algorithm>
#include <string>
#include <vector>

#include "archive/fields.h"
#include "archive/format.h"
#include "archive/header_reader.h"
#include "archive/run_state.h"
#include "console/console.h"
#include "dos/dos.h"
#include "dos/posix.h"
#include "startup/host_run.h"
#include "builder/inspect.h"

namespace sfxbuild {

namespace {

// As start-up leaves things for a run with /N: no question after the
// archive comment, nothing overwritten, no stored paths used (they are read
// all the same), the current directory as destination (nothing is written).
constexpr char kWalkTail[] = "/N\r";

std::string NameField() {
  const auto* name = EntryHeader + archive::kNameAt;
  return std::string(name, std::find(name, name + archive::kNameSize, 0));
}

// The walk under way: a run whose member action looks at each member.
class Walk final : public RunHooks {
 public:
  explicit Walk(const WalkCallbacks& callbacks) : callbacks_(callbacks) { console = &text_; }

  // Hands on the stub's lines so far.
  void FlushMessages() {
    std::size_t start = 0;
    for (std::size_t end; (end = text_.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text_.substr(start, end - start);
      if (line == kTextBadHeader) ++result.damage;
      if (callbacks_.message) callbacks_.message(line);
    }
    text_.erase(0, start);
  }

  void ShowCommentPiece(dos::FarPtr text) override {
    for (unsigned i = 0; text.Get(i) != 0; ++i) comment_.push_back(text.Get(i));
  }

  void EndComment(std::uint16_t entry) override {
    if (entry == 0) {
      if (callbacks_.archiveComment) callbacks_.archiveComment(comment_);
    } else {
      memberComments_.push_back(std::move(comment_));
    }
    comment_.clear();
  }

  void TakeMember(const char*) override {
    FlushMessages();
    MemberView m;
    m.dataAt = dos::MoveFilePointer(ArchiveHandle, dos::kSeekFromCurrent, 0);
    m.method = HeaderMethod();
    m.name = NameField();
    m.compressedSize = HeaderCompressedSize();
    m.date = HeaderFileDate();
    m.time = HeaderFileTime();
    m.crc = HeaderCrc();
    m.expandedSize = HeaderExpandedSize();
    m.storedPath = StoredPath;
    m.comments = std::move(memberComments_);
    memberComments_.clear();
    if (callbacks_.member && !callbacks_.member(m)) {
      // A member that leaves ExitCode at 2 or more is the loop's last.
      stopped = true;
      ExitCode = kExitDosError;
    }
  }

  WalkResult result;
  bool stopped = false;  // the member callback ended the walk

 private:
  const WalkCallbacks& callbacks_;
  std::string text_;                  // the stub's output not yet handed on
  std::vector<std::uint8_t> comment_;  // the comment being shown
  std::vector<std::vector<std::uint8_t>> memberComments_;  // since the last member
};

}  // namespace

WalkResult WalkArchive(const std::filesystem::path& file, std::uint32_t offset,
                       const WalkCallbacks& callbacks) {
  Walk walk(callbacks);
  dos::host::SetProgramPath(file.c_str());
  SetArchiveOffset(offset);
  RunWithHooks(dos::FarPtr::FromNear(kWalkTail), walk);
  walk.FlushMessages();
  walk.result.readError = ExitCode >= kExitDosError && !walk.stopped;
  return walk.result;
}

}  // namespace sfxbuild
