#include "tests/freedos/freedos_cases.h"

#include <algorithm>
#include <functional>
#include <map>

#include "tests/e2e_support.h"

using stubcase::Case;
using stubcase::Expanded;
using testarc::Archive;
using testarc::Stored;

namespace freedoscase {

namespace {

// Cases that need DOSBox's own shell: `ver set` makes DOS report 2.11.
const char* const kDosBoxOnly[] = {"SelfNameFindsTheFileInItsOwnDirectory",
                                   "SelfNameIsNotFoundFromElsewhere"};

struct Difference {
  const char* reason;
  std::function<std::string(std::string)> output;
};

// 02h expands a tab to the next multiple of eight columns, also when the
// output is a file; DOSBox and the host pass it through.
std::string ExpandTabs(const std::string& s) {
  std::string out;
  unsigned column = 0;
  for (char c : s) {
    if (c == '\t') {
      do out += ' ';
      while (++column % 8 != 0);
      continue;
    }
    out += c;
    if (c == '\r' || c == '\n') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      ++column;
    }
  }
  return out;
}

const std::map<std::string, Difference>& Differences() {
  static const std::map<std::string, Difference> differences = {
      {"TabInACommentIsShownAsTyped", {"02h expands a tab into blanks", ExpandTabs}},
  };
  return differences;
}

unsigned Word(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// The free memory the loader needs for the stub: the load module by whole
// 512-byte pages from the header's page count less the header, the
// header's minimum allocation beyond it, and the PSP.
unsigned ParagraphsToLoad() {
  const auto exe = e2e::ReadBytes(SFXSTUB_DOS_PATH);
  return Word(exe, 4) * 32 - Word(exe, 8) + Word(exe, 10) + 16;
}

// Ctrl-C typed this long after the start, then N for the shell, should it
// ask whether to end the batch; the program ends with the exit code
// FreeDOS gives a program that a break ended.
void BreakAfter(Case* c, unsigned ms) {
  c->console = true;
  c->keys = "\x03n";
  c->keysAfterMs = ms;
  c->outIsPrefix = true;
  c->exitCode = 3;
}

std::vector<Case> RealKernelCases() {
  std::vector<Case> cases;
  Archive one;
  one.members = {Stored("A.TXT", "a")};
  {
    // HOG.COM leaves the largest free block as asked; DOS loads the stub
    // into it.  With exactly what the header asks for, the stub runs (and
    // finds no memory for its buffers); one paragraph less and DOS refuses
    // to load it: the stub says nothing, and the shell's exit code for a
    // program it could not run is above 7.
    Case c;
    c.name = "LoadsInExactlyTheMemoryItsHeaderAsks";
    c.archive = one.Build();
    c.dosBefore = {"\\HOG.COM " + std::to_string(ParagraphsToLoad())};
    c.dosAfter = {"\\HOG.COM"};
    c.out = "Insufficient Memory\r\n";
    c.exitCode = 2;
    c.absent = {"A.TXT"};
    cases.push_back(c);
    c.name = "OneParagraphLessIsNotLoaded";
    c.dosBefore = {"\\HOG.COM " + std::to_string(ParagraphsToLoad() - 1)};
    c.out = "";
    c.exitCode = 8;
    cases.push_back(c);
  }
  {
    // Ctrl-C, or Ctrl-Break (the BIOS tells DOS, which breaks off at its
    // next call as for Ctrl-C), while a large member expands: the partial
    // file is deleted and the program ends as a broken program ends; the
    // member behind is not reached.
    std::string text;
    for (int i = 0; text.size() < 3000000; ++i) text += "line " + std::to_string(i % 9973) + " of many\r\n";
    for (const char* key : {"C", "Break"}) {
      Case c;
      c.name = std::string("Ctrl") + key + "DuringAMemberLeavesNoFile";
      c.inputs = {{"big.txt", text, std::nullopt}, {"after.txt", "after", std::nullopt}};
      c.method = "10";
      BreakAfter(&c, 300);
      if (*key == 'B') c.keys = "\x02n";
      c.out = "Expanding BIG.TXT";
      c.absent = {"BIG.TXT", "AFTER.TXT"};
      cases.push_back(c);
    }
  }
  {
    // The own file from the full path that DOS 3 and later put behind the
    // environment, however the program was named: found through PATH,
    // by a relative path in lower case, and as a renamed copy.
    Case c;
    c.archive = one.Build();
    c.dirs = {"SUB"};
    c.runDir = "SUB";
    c.files = {{"SUB/A.TXT", "a", std::nullopt}};
    c.out = Expanded("A.TXT");
    c.name = "OwnFileFoundThroughPath";
    c.dosBefore = {"PATH @CASE@"};
    c.dosAfter = {"PATH ;"};
    c.runCommand = "SFX";
    cases.push_back(c);
    c.name = "OwnFileFoundByARelativeLowerCasePath";
    c.dosBefore = c.dosAfter = {};
    c.runCommand = "..\\sfx.exe";
    cases.push_back(c);
    c.name = "OwnFileFoundAsARenamedCopy";
    c.runAs = "COPY2.EXE";
    c.runCommand = "";
    cases.push_back(c);
  }
  {
    // Outside a member DOS's own handling ends the program: at the question.
    Case c;
    c.name = "BreakAtTheQuestionEndsTheProgram";
    Archive a = one;
    a.records = {testarc::Comment(0, "c")};
    c.archive = a.Build();
    BreakAfter(&c, 300);
    c.out = "c\r\nContinue? [Y/N]:";
    c.absent = {"A.TXT"};
    cases.push_back(c);
  }
  return cases;
}

std::vector<Case> MakeAllCases() {
  std::vector<Case> all = stubcase::SharedCases();
  for (const Case& c : stubcase::DosOnlyCases()) {
    if (std::find(std::begin(kDosBoxOnly), std::end(kDosBoxOnly), c.name) == std::end(kDosBoxOnly)) {
      all.push_back(c);
    }
  }
  for (const char* method : {"10", "11", "auto", "store"}) all.push_back(stubcase::TreeRoundTrip(method));
  for (const Case& c : RealKernelCases()) all.push_back(c);
  return all;
}

}  // namespace

const std::vector<Case>& AllCases() {
  static const std::vector<Case> cases = MakeAllCases();
  return cases;
}

std::string Expected(const Case& c, const std::string& caseDir) {
  std::string out = stubcase::Substitute(c.out, caseDir);
  const auto found = Differences().find(c.name);
  return found == Differences().end() ? out : found->second.output(out);
}

}  // namespace freedoscase
