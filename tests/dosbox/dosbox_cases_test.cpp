// The case table on the DOS stub in DOSBox.  The suite's set-up prepares
// every case in its own directory of a batch folder, runs the batches (in
// parallel, each in as few DOSBox starts as it takes), and each test then
// compares one case's output, exit code and files.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tests/dosbox/cases.h"
#include "tests/dosbox/dos_run.h"
#include "tests/dosbox/dosbox.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;
using stubcase::Case;

namespace {

// Batches without a drive of their own; more would only wait for the cores.
constexpr unsigned kParallelBatches = 3;

// Called once to register the tests and again in the set-up. Results are filed under the case's
// name, so a name must not occur twice across the two tables.
std::vector<Case> AllCases() {
  std::vector<Case> all = stubcase::SharedCases();
  const auto& dos = stubcase::DosOnlyCases();
  all.insert(all.end(), dos.begin(), dos.end());
  return all;
}

// Where a case was put and what became of it. With error or skip set the case never joined a
// batch, and outcome keeps its initial value.
struct Placed {
  std::string id;
  fs::path batchDir;
  fs::path caseDir;
  fs::path drive;
  std::string error;  // preparing failed
  std::string skip;   // cannot run here
  dosbox::Outcome outcome;
};

// The state is static because one set-up runs all batches before the first test; each test then
// just looks up its own case by name.
class DosBoxCase : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static inline std::string missing;  // why nothing runs
  static inline std::unique_ptr<e2e::TempDir> work;
  static inline std::map<std::string, Placed> placed;
  static inline std::vector<fs::path> tmpfsMounts;
};

void DosBoxCase::SetUpTestSuite() {
  if (dosbox::Program().empty()) {
    missing = "dosbox is not installed";
    return;
  }
  work = std::make_unique<e2e::TempDir>();
  std::vector<dosbox::Batch> batches(kParallelBatches);
  for (unsigned i = 0; i < kParallelBatches; ++i) batches[i].dir = *work / ("B" + std::to_string(i));
  unsigned shared = 0;
  for (const Case& c : AllCases()) {
    std::size_t b;
    // A mount holds for a whole DOSBox start, so a case with a drive gets a batch to itself. The
    // others are dealt out in turn: with three batches, the first, fourth and seventh go to B0.
    if (c.drive) {
      b = batches.size();
      batches.emplace_back();
      batches[b].dir = *work / ("B" + std::to_string(b));
    } else {
      b = shared++ % kParallelBatches;
    }
    dosbox::Batch& batch = batches[b];
    Placed p;
    // Numbering starts at T1 in every batch, so an id identifies a case only together with its
    // batch directory.
    p.id = "T" + std::to_string(batch.entries.size() + 1);
    p.batchDir = batch.dir;
    p.caseDir = batch.dir / p.id;
    if (c.drive) {
      p.drive = *work / ("DRIVE" + std::to_string(b));
      fs::create_directories(p.drive);
      if (c.drive->tmpfsKiB > 0) {
        const std::string size = "size=" + std::to_string(c.drive->tmpfsKiB) + "k";
        if (mount("tmpfs", p.drive.c_str(), "tmpfs", 0, size.c_str()) != 0) {
          // The case is still recorded, so that its test can report the skip; its batch stays
          // without entries and is dropped before the runs.
          p.skip = "cannot mount a tmpfs for the full disk (" + std::string(std::strerror(errno)) +
                   "); it needs root";
          placed[c.name] = p;
          continue;
        }
        tmpfsMounts.push_back(p.drive);
      }
      batch.drives.push_back({c.drive->letter, p.drive});
    }
    fs::create_directories(batch.dir);
    if (!stubcase::Prepare(c, p.caseDir, c.stackProbe ? SFXSTUB_PROBE_PATH : SFXSTUB_DOS_PATH,
                           &p.error)) {
      placed[c.name] = p;
      continue;
    }
    e2e::WriteText(batch.dir / (p.id + ".KEY"), c.keys);
    for (const char* helper : {"KEYS.COM", "HOG.COM"}) {
      fs::copy_file(fs::path(SFX_DOS_HELPERS) / helper, batch.dir / helper,
                    fs::copy_options::overwrite_existing);
    }
    batch.entries.push_back(stubcase::EntryFor(c, p.id));
    placed[c.name] = p;
  }
  // This shifts the positions of the batches behind a dropped one, which is why the loop below
  // finds a case's batch by directory and not by index.
  std::erase_if(batches, [](const dosbox::Batch& b) { return b.entries.empty(); });
  const auto outcomes = dosbox::RunAll(batches);
  for (auto& [name, p] : placed) {
    for (std::size_t b = 0; b < batches.size(); ++b) {
      if (batches[b].dir != p.batchDir) continue;
      const auto found = outcomes[b].find(p.id);
      if (found != outcomes[b].end()) p.outcome = found->second;
    }
  }
}

void DosBoxCase::TearDownTestSuite() {
  // The drives lie inside the temporary directory, and a directory cannot be removed while
  // something is mounted on it, so unmounting comes first.
  for (const auto& m : tmpfsMounts) umount(m.c_str());
  tmpfsMounts.clear();
  work.reset();
}

TEST_P(DosBoxCase, InDosBox) {
  // This has to come before the lookup: without DOSBox the set-up returns early, placed is empty
  // and at() would throw.
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Case& c = GetParam();
  const Placed& p = placed.at(c.name);
  if (!p.skip.empty()) GTEST_SKIP() << p.skip;
  ASSERT_TRUE(p.error.empty()) << p.error;
  // A failed ASSERT in CheckRun leaves that function only, so the files are compared even after a
  // hung run.
  stubcase::CheckRun(c, p.outcome, e2e::ReadText(p.batchDir / (p.id + ".OUT")),
                     stubcase::DosBoxOutput(c, "C:\\" + p.id));
  stubcase::CheckFiles(c, p.caseDir, p.batchDir, p.drive, stubcase::Runner::kDosBox);
}

// The table is read at registration, before the set-up, so the tests are listed, and reported as
// skipped, even where DOSBox is not installed.
INSTANTIATE_TEST_SUITE_P(Table, DosBoxCase, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return stubcase::TestName(info.param); });

}  // namespace
