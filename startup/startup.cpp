#include "archive/fields.h"
#include "console/console.h"
#include "startup/run.h"
#include "startup/switches.h"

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

void StubMain() {
  AlwaysOverwrite = 0;
  UseStoredPaths = 0;
  NoContinuePrompt = 0;
  const bool destinationFits = ParseCommandTail(dos::CommandTail());
  dos::ResizeProgramBlock(kProgramParagraphs);
  ExitCode = 0;
  if (destinationFits) {
    RunExtraction(DestinationDir);
  } else {
    // Extracting into a shortened path would write where nobody asked.
    PrintString(kTextCouldNotOpen);
    PrintLine(DestinationDir);
  }
  dos::Terminate(ExitCode);
}
