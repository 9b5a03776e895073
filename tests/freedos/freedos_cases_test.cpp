// The case table on the DOS stub under FreeDOS, a real DOS kernel, in QEMU:
// every case of the DOSBox suite that a real DOS can run, with dates compared
// as DOS stored them, and the cases that only a real kernel shows (the
// loader's memory thresholds, a break during a member).  The suite's set-up
// prepares every case in its own directory of a disk tree, runs the machines
// in parallel (one boot each, more only after a hang) and each test then
// compares one case's output, exit code and files.
#include <gtest/gtest.h>

#include <memory>

#include "tests/dosbox/dos_run.h"
#include "tests/e2e_support.h"
#include "tests/freedos/freedos.h"
#include "tests/freedos/freedos_cases.h"

namespace fs = std::filesystem;
using stubcase::Case;

namespace {

// Two cores: one boot each.
constexpr unsigned kMachines = 2;

struct Placed {
  std::string id;
  unsigned machine = 0;
  std::string error;  // preparing failed
  dosbatch::Outcome outcome;
};

class FreeDosCase : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { work.reset(); }

  static inline std::string missing;  // why nothing runs
  static inline std::string failed;   // why the machines did not run
  static inline std::unique_ptr<e2e::TempDir> work;
  static inline std::vector<freedos::Machine> machines;
  static inline std::map<std::string, Placed> placed;
};

void FreeDosCase::SetUpTestSuite() {
  missing = freedos::Missing();
  if (!missing.empty()) return;
  work = std::make_unique<e2e::TempDir>();
  machines.assign(kMachines, {});
  for (unsigned i = 0; i < kMachines; ++i) {
    freedos::Machine& m = machines[i];
    m.dir = *work / ("M" + std::to_string(i));
    // C:, D: too small for one output buffer, E: another drive.
    for (const auto& [letter, kib] : {std::pair{'C', 16384u}, {'D', 40u}, {'E', 1024u}}) {
      m.drives.push_back({m.dir / std::string(1, letter), kib, {}});
      fs::create_directories(m.drives.back().tree);
    }
    for (const char* helper : {"KEYS.COM", "HOG.COM"}) {
      fs::copy_file(fs::path(SFX_DOS_HELPERS) / helper, m.drives[0].tree / helper);
    }
  }
  unsigned next = 0;
  for (const Case& c : freedoscase::AllCases()) {
    Placed p;
    p.machine = next++ % kMachines;
    freedos::Machine& m = machines[p.machine];
    p.id = "T" + std::to_string(m.entries.size() + 1);
    const fs::path root = m.drives[0].tree;
    if (stubcase::Prepare(c, root / p.id, c.stackProbe ? SFXSTUB_PROBE_PATH : SFXSTUB_DOS_PATH,
                          &p.error)) {
      // The builder's inputs are no part of the run.
      fs::remove_all(root / p.id / "IN");
      e2e::WriteText(root / (p.id + ".KEY"), c.keys);
      m.entries.push_back(stubcase::EntryFor(c, p.id));
    }
    placed[c.name] = p;
  }
  try {
    const auto outcomes = freedos::RunAll(machines);
    for (auto& [name, p] : placed) {
      const auto found = outcomes[p.machine].find(p.id);
      if (found != outcomes[p.machine].end()) p.outcome = found->second;
    }
  } catch (const std::exception& e) {
    failed = e.what();
  }
}

TEST_P(FreeDosCase, UnderFreeDos) {
  if (!missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(failed.empty()) << failed;
  const Case& c = GetParam();
  const Placed& p = placed.at(c.name);
  ASSERT_TRUE(p.error.empty()) << p.error;
  const freedos::Machine& m = machines[p.machine];
  const fs::path root = m.drives[0].back;
  stubcase::CheckRun(c, p.outcome, e2e::ReadText(root / (p.id + ".OUT")),
                     freedoscase::Expected(c, "C:\\" + p.id));
  fs::path drive;
  if (c.drive) drive = m.drives[c.drive->letter - 'C'].back;
  stubcase::CheckFiles(c, root / p.id, root, drive, stubcase::Runner::kFreeDos);
}

INSTANTIATE_TEST_SUITE_P(Table, FreeDosCase, ::testing::ValuesIn(freedoscase::AllCases()),
                         [](const auto& info) { return stubcase::TestName(info.param); });

}  // namespace
