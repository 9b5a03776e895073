// The hooks of a run: the few things the builder does differently when it
// walks or extracts an archive with the stub's own code.  Each is a plain
// function chosen at link time, as the DOS layer is: the stub programs (the
// real-mode image and both host stubs) link startup/stub_hooks.cpp, where
// each hook is the stub's own behaviour and costs a direct call at most; the
// builder and the tests link startup/host_run.cpp, where a run started with
// RunWithHooks reaches the RunHooks it was given and any other run behaves
// as the stub does.
#ifndef SFX_ARCHIVE_RUN_HOOKS_H
#define SFX_ARCHIVE_RUN_HOOKS_H

#include <cstdint>

#include "dos/farptr.h"

namespace hooks {

// Where a comment goes: a piece of its text at a time (NUL-terminated, in
// the input buffer), then its end.  The stub prints the pieces and a line
// end; entry is the comment's owner, 0 for the archive, n for member n.
void ShowCommentPiece(dos::FarPtr text);
void EndComment(std::uint16_t entry);

// The answer to the overwrite question for an existing file at path, asked
// only without /W: 1 to replace it.  The stub asks the user.
std::uint16_t AnswerOverwrite(const char* path);

// What the run does with each member once its header and trailer records
// have been taken and the next header's place fixed: the stub extracts it
// into destination.  To end the walk early the action raises ExitCode to 2
// or more, as a failing member does.
void TakeMember(const char* destination);

}  // namespace hooks

#endif
