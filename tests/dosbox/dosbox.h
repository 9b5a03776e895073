// Runs DOS programs in DOSBox, headless, many in one start: a batch folder
// mounted as C:, a generated RUNALL.BAT with one entry after another, each
// ending with its exit code appended to \RESULTS.TXT.  A start that hangs is
// cut off by a timeout; the entry after the last result then counts as hung
// and the rest run in a new start.
#ifndef SFX_TESTS_DOSBOX_DOSBOX_H
#define SFX_TESTS_DOSBOX_DOSBOX_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dosbox/batch.h"

namespace dosbox {

// The dosbox program on PATH, or empty.
std::string Program();

using dosbatch::Entry;
using dosbatch::Outcome;

struct Batch {
  // Mounted as C:.  Everything the entries need must be in it before the
  // start: DOSBox reads a mounted directory's listing once.
  std::filesystem::path dir;
  std::vector<std::pair<char, std::filesystem::path>> drives;  // more mounts
  std::vector<Entry> entries;
  // Per DOSBox start; below the minute after which e2e::Run gives up.
  int timeoutSeconds = 45;
};

// Runs the batch (several starts if one hangs) and gives each entry's
// outcome.  Typed keys go into the BIOS keyboard buffer through KEYS.COM
// (which the batch folder must hold) just before the command starts.
std::map<std::string, Outcome> Run(const Batch& batch);

// Runs several batches, in parallel.
std::vector<std::map<std::string, Outcome>> RunAll(const std::vector<Batch>& batches);

}  // namespace dosbox

#endif
