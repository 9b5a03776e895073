#include "startup/host_run.h"

#include "archive/run_hooks.h"
#include "archive/run_state.h"
#include "console/console.h"
#include "dos/posix.h"
#include "extract/output.h"
#include "startup/entry.h"

namespace {

// The stub's own hooks, for every run that was given none.
class StubHooks final : public RunHooks {};
StubHooks g_stubHooks;
RunHooks* g_hooks = &g_stubHooks;

}  // namespace

void RunHooks::ShowCommentPiece(dos::FarPtr text) { PrintString(text); }
void RunHooks::EndComment(std::uint16_t) { PrintString(kTextLineEnd); }
std::uint16_t RunHooks::AnswerOverwrite(const char* path) { return AskOverwrite(path); }
void RunHooks::TakeMember(const char* destination) { ExtractMember(destination); }

void hooks::ShowCommentPiece(dos::FarPtr text) { g_hooks->ShowCommentPiece(text); }
void hooks::EndComment(std::uint16_t entry) { g_hooks->EndComment(entry); }
std::uint16_t hooks::AnswerOverwrite(const char* path) { return g_hooks->AnswerOverwrite(path); }
void hooks::TakeMember(const char* destination) { g_hooks->TakeMember(destination); }

RunEnd RunWithHooks(dos::FarPtr tail, RunHooks& hooks) {
  g_hooks = &hooks;
  ArchiveHandle = kNoHandle;
  TrailerHandle = kNoHandle;
  dos::host::CaptureConsole(hooks.console);
  const RunEnd end = RunCommandTail(tail);
  dos::host::CaptureConsole(nullptr);
  g_hooks = &g_stubHooks;
  // The stub leaves its handles to DOS at exit; a host program goes on.  After
  // a No to "Continue?" the first handle is still the trailer's.
  if (ArchiveHandle != kNoHandle) dos::CloseFile(ArchiveHandle);
  if (TrailerHandle != kNoHandle && TrailerHandle != ArchiveHandle) dos::CloseFile(TrailerHandle);
  return end;
}
