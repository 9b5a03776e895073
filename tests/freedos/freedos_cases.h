// The cases under FreeDOS: the DOSBox suite's table less what needs
// DOSBox's own shell, and what only a real DOS kernel shows.  Where a real
// DOS differs from DOSBox and the host, the case is allowed to differ by
// name, with the reason.
#ifndef SFX_TESTS_FREEDOS_FREEDOS_CASES_H
#define SFX_TESTS_FREEDOS_FREEDOS_CASES_H

#include <string>
#include <vector>

#include "tests/dosbox/cases.h"

namespace freedoscase {

const std::vector<stubcase::Case>& AllCases();

// The output the case shows under FreeDOS, its allowed difference applied.
std::string Expected(const stubcase::Case& c, const std::string& caseDir);

}  // namespace freedoscase

#endif
