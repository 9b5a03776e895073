// The builder's walk over an archive is the stub's: the run's member loop,
// with an action of the builder's in place of extracting, over the host's
// DOS layer.  The lines the stub would print (damage, a read error) are
// taken from its console, the comments from where its trailer reader shows
// them.
#include <algorithm>
#include <string>
#include <vector>

#include "archive/fields.h"
#include "archive/format.h"
#include "archive/header_reader.h"
#include "archive/trailer.h"
#include "console/console.h"
#include "dos/dos.h"
#include "dos/posix.h"
#include "startup/run.h"
#include "startup/switches.h"
#include "tools/inspect.h"

namespace sfxbuild {

namespace {

// The walk under way.  The stub calls plain functions, which reach it
// through here; one walk runs at a time.
struct Walk {
  const WalkCallbacks* callbacks = nullptr;
  std::string console;               // the stub's output not yet handed on
  std::vector<std::uint8_t> comment;  // the comment being shown
  std::vector<std::vector<std::uint8_t>> memberComments;  // since the last member
  WalkResult result;
  bool stopped = false;  // the member callback ended the walk
};
Walk* g_walk = nullptr;

// Hands on the stub's lines so far.
void FlushMessages() {
  std::string& text = g_walk->console;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    if (line == kTextBadHeader) ++g_walk->result.damage;
    if (g_walk->callbacks->message) g_walk->callbacks->message(line);
  }
  text.erase(0, start);
}

void TakeCommentPiece(dos::FarPtr text) {
  Walk& w = *g_walk;
  if (text.HostAddress() != dos::FarPtr::FromNear(kTextLineEnd).HostAddress()) {
    for (unsigned i = 0; text.Get(i) != 0; ++i) w.comment.push_back(text.Get(i));
    return;
  }
  // The record's line end: the comment is whole, and the pending record
  // header is still its own.
  const std::uint16_t entry = archive::Load16(TrailerRecord + archive::kRecordEntryNumberAt);
  if (entry == 0) {
    if (w.callbacks->archiveComment) w.callbacks->archiveComment(w.comment);
  } else {
    w.memberComments.push_back(std::move(w.comment));
  }
  w.comment.clear();
}

std::string NameField() {
  const auto* name = EntryHeader + archive::kNameAt;
  return std::string(name, std::find(name, name + archive::kNameSize, 0));
}

void VisitMember(const char*) {
  Walk& w = *g_walk;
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
  m.comments = std::move(w.memberComments);
  w.memberComments.clear();
  if (w.callbacks->member && !w.callbacks->member(m)) {
    // A member that leaves ExitCode at 2 or more is the loop's last.
    w.stopped = true;
    ExitCode = kExitDosError;
  }
}

}  // namespace

WalkResult WalkArchive(const std::filesystem::path& file, std::uint32_t offset,
                       const WalkCallbacks& callbacks) {
  Walk walk;
  walk.callbacks = &callbacks;
  g_walk = &walk;

  // As start-up leaves things for a run with /N: no question after the
  // archive comment, nothing overwritten, no stored paths used (they are
  // read all the same).
  AlwaysOverwrite = 0;
  UseStoredPaths = 0;
  NoContinuePrompt = 1;
  DestinationDir[0] = '\0';
  dos::ResizeProgramBlock(1024);
  ExitCode = 0;
  dos::host::SetProgramPath(file.c_str());
  SetArchiveOffset(offset);
  ArchiveHandle = kNoHandle;
  TrailerHandle = kNoHandle;
  void (*const showComment)(dos::FarPtr) = ShowComment;
  ShowComment = TakeCommentPiece;
  dos::host::CaptureConsole(&walk.console);

  RunMembers(DestinationDir, VisitMember);

  dos::host::CaptureConsole(nullptr);
  ShowComment = showComment;
  FlushMessages();
  // The stub leaves its two handles to DOS at exit; the builder goes on.
  for (const dos::Handle h : {ArchiveHandle, TrailerHandle}) {
    if (h != kNoHandle) dos::CloseFile(h);
  }
  walk.result.readError = ExitCode >= kExitDosError && !walk.stopped;
  g_walk = nullptr;
  return walk.result;
}

}  // namespace sfxbuild
