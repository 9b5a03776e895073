// Runs DOS programs under FreeDOS (a real DOS kernel) in QEMU, headless:
// a copy of the boot floppy with our CONFIG.SYS and AUTOEXEC.BAT, FAT disks
// made from host directories with mtools and read back after the boot, and
// one boot for a whole batch (dosbatch), the results on the serial port.  A
// boot whose serial output stops for too long is cut off; the rest of the
// batch then runs in a new boot on the same disks.  Typed keys reach the
// keyboard through QEMU's monitor (sendkey).
#ifndef SFX_TESTS_FREEDOS_FREEDOS_H
#define SFX_TESTS_FREEDOS_FREEDOS_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dosbox/batch.h"

namespace freedos {

// Why FreeDOS cannot run here, in one line that says how to mend it, or
// empty.
std::string Missing();

// A hard disk with one FAT partition: C:, D:, E: in the order given.
struct Drive {
  std::filesystem::path tree;  // its files before the boot
  unsigned kib = 16384;        // its size; below 16 MiB a FAT12 one
  std::filesystem::path back;  // its files after the boot (set by Run)
};

struct Machine {
  std::filesystem::path dir;  // the images and the serial log
  std::vector<Drive> drives;  // C: first, which holds the batch
  std::vector<dosbatch::Entry> entries;
  // Serial output quiet this long after the boot ends it as hung.
  int quietSeconds = 20;
};

std::map<std::string, dosbatch::Outcome> Run(Machine& machine);

// Runs several machines in parallel.
std::vector<std::map<std::string, dosbatch::Outcome>> RunAll(std::vector<Machine>& machines);

}  // namespace freedos

#endif
