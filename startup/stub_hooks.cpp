// The run's hooks as the stub has them, for the stub programs: each is the
// stub's own behaviour, a direct call that the real-mode image's link-time
// optimiser inlines.  The builder and the tests link startup/host_run.cpp.
#include "archive/run_hooks.h"
#include "console/console.h"
#include "extract/output.h"

void hooks::ShowCommentPiece(dos::FarPtr text) { PrintString(text); }
void hooks::EndComment(std::uint16_t) { PrintString(kTextLineEnd); }
std::uint16_t hooks::AnswerOverwrite(const char* path) { return AskOverwrite(path); }
void hooks::TakeMember(const char* destination) { ExtractMember(destination); }
