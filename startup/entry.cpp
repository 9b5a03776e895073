#include "startup/entry.h"

#include "archive/fields.h"
#include "console/console.h"
#include "startup/command_line.h"

namespace {
// Code, data and stack of the stub, with its PSP, live in this many
// paragraphs; everything else is handed back to DOS for the three blocks.
constexpr std::uint16_t kProgramParagraphs = 1024;
}  // namespace

dos::FarPtr FindOwnFileName() {
  if (dos::GetVersionMajor() < 3) return SelfName();
  // Behind the environment strings, ended by two NULs, and a word that counts
  // the strings after it, DOS records the program's full path.
  const dos::FarPtr env = dos::EnvironmentBlock();
  unsigned i = 0;
  while (env.Get(i) != 0 || env.Get(i + 1) != 0) ++i;
  return env + (i + 2 + 2);
}

RunEnd RunCommandTail(dos::FarPtr tail) {
  AlwaysOverwrite = 0;
  UseStoredPaths = 0;
  NoContinuePrompt = 0;
  const bool destinationFits = ParseCommandTail(tail);
  dos::ResizeProgramBlock(kProgramParagraphs);
  ExitCode = 0;
  if (!destinationFits) {
    // Extracting into a shortened path would write where nobody asked.
    PrintString(kTextCouldNotOpen);
    PrintLine(DestinationDir);
    return kRunDestinationTooLong;
  }
  return RunExtraction(DestinationDir);
}

std::uint8_t ExitCodeAfter(RunEnd end) { return end == kRunDeclined ? 0 : ExitCode; }

void StubMain() { dos::Terminate(ExitCodeAfter(RunCommandTail(dos::CommandTail()))); }
