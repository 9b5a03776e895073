// A run of the stub's own code inside a host program that goes on after it:
// the builder's list, test and extract, and the tests.  Linked in place of
// startup/stub_hooks.cpp, the hooks of archive/run_hooks.h reach the
// RunHooks of the run under way; outside such a run they behave as the
// stub does.
#ifndef SFX_STARTUP_HOST_RUN_H
#define SFX_STARTUP_HOST_RUN_H

#include <cstdint>
#include <string>

#include "dos/farptr.h"
#include "startup/run.h"

// What a host program changes about a run.  Each default is the stub's.
class RunHooks {
 public:
  // Where console text goes: nullptr for standard output, or a string that
  // collects every character the run prints.
  std::string* console = nullptr;

  virtual void ShowCommentPiece(dos::FarPtr text);
  virtual void EndComment(std::uint16_t entry);
  virtual std::uint16_t AnswerOverwrite(const char* path);
  virtual void TakeMember(const char* destination);

 protected:
  ~RunHooks() = default;
};

// Runs the command tail (RunCommandTail) with hooks.  The handles the run
// opened on the program's file are closed behind it, since the host program
// goes on; one run at a time.
RunEnd RunWithHooks(dos::FarPtr tail, RunHooks& hooks);

#endif
