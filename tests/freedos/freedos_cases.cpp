#include "tests/freedos/freedos_cases.h"

#include <functional>
#include <map>

using stubcase::Case;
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

std::vector<Case> MakeAllCases() {
  std::vector<Case> all = stubcase::SharedCases();
  for (const Case& c : stubcase::DosOnlyCases()) {
    if (std::find(std::begin(kDosBoxOnly), std::end(kDosBoxOnly), c.name) == std::end(kDosBoxOnly)) {
      all.push_back(c);
    }
  }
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
