// What the two DOS runners (DOSBox, FreeDOS in QEMU) share about a case: the
// batch entry that runs it from its own directory, and the checks of its
// exit code and output.
#ifndef SFX_TESTS_DOSBOX_DOS_RUN_H
#define SFX_TESTS_DOSBOX_DOS_RUN_H

#include <string>

#include "tests/dosbox/batch.h"
#include "tests/dosbox/cases.h"

namespace stubcase {

// The entry for case c in directory \ID of drive C:, the helpers (KEYS.COM,
// HOG.COM) at C:\, the keys in \ID.KEY and the output to \ID.OUT.
dosbatch::Entry EntryFor(const Case& c, const std::string& id);

// Checks the outcome and `out` (what \ID.OUT holds) against `expected`, as
// GoogleTest failures; the stack probe's last line is checked and taken
// off first.
void CheckRun(const Case& c, const dosbatch::Outcome& outcome, std::string out,
              const std::string& expected);

}  // namespace stubcase

#endif
