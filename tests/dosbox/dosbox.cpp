#include "tests/dosbox/dosbox.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace dosbox {

namespace {

// About three times the default speed with the same results; no window, no
// sound.
constexpr char kConfig[] =
    "[sdl]\noutput=surface\n"
    "[cpu]\ncore=dynamic\ncycles=fixed 200000\n"
    "[mixer]\nnosound=true\n"
    "[speaker]\npcspeaker=false\n";

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    const fs::path p = fs::path(d) / name;
    if (!d.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// The shell has no FOR and no way to print ERRORLEVEL: a ladder in rising
// order leaves the highest level reached.  8 stands for "above 7", so that
// no stray code passes as one the stub uses.
void AppendEntry(std::string* bat, const Entry& e) {
  for (const auto& l : e.before) *bat += l + "\n";
  *bat += e.command + "\nSET RC=0\n";
  for (int level = 1; level <= 8; ++level) {
    *bat += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\n";
  }
  for (const auto& l : e.after) *bat += l + "\n";
  *bat += "ECHO " + e.id + " %RC% >> \\RESULTS.TXT\n";
}

// Reads the result lines written so far.
std::map<std::string, int> Results(const fs::path& dir) {
  std::map<std::string, int> results;
  std::istringstream lines(e2e::ReadText(dir / "RESULTS.TXT"));
  std::string id;
  int code;
  while (lines >> id >> code) results[id] = code;
  return results;
}

}  // namespace

std::string Program() { return OnPath("dosbox"); }

std::map<std::string, Outcome> Run(const Batch& batch) {
  // DOSBox would otherwise open a window, or write escape codes to the
  // terminal, and look for a sound device.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path conf = batch.dir.parent_path() / (batch.dir.filename().string() + ".conf");
  e2e::WriteText(conf, kConfig);

  std::map<std::string, Outcome> outcomes;
  std::size_t next = 0;
  while (next < batch.entries.size()) {
    std::string bat;
    for (std::size_t i = next; i < batch.entries.size(); ++i) AppendEntry(&bat, batch.entries[i]);
    e2e::WriteText(batch.dir / "RUNALL.BAT", bat);

    std::vector<std::string> argv{OnPath("timeout"), "-k", "5", std::to_string(batch.timeoutSeconds),
                                  Program(), "-conf", conf.string(),
                                  "-c", "mount c \"" + batch.dir.string() + "\""};
    for (const auto& [letter, dir] : batch.drives) {
      argv.insert(argv.end(), {"-c", std::string("mount ") + letter + " \"" + dir.string() + "\""});
    }
    argv.insert(argv.end(), {"-c", "c:", "-c", "call RUNALL.BAT", "-c", "exit"});
    e2e::Run(argv, "", batch.dir);

    const auto results = Results(batch.dir);
    std::size_t i = next;
    for (; i < batch.entries.size(); ++i) {
      const auto found = results.find(batch.entries[i].id);
      if (found == results.end()) break;
      outcomes[batch.entries[i].id] = Outcome{true, false, found->second};
    }
    if (i < batch.entries.size()) {
      // Results reach the disk at once: the first entry without one is where
      // this start stopped.
      outcomes[batch.entries[i].id] = Outcome{false, true, -1};
      ++i;
    }
    next = i;
  }
  return outcomes;
}

std::vector<std::map<std::string, Outcome>> RunAll(const std::vector<Batch>& batches) {
  std::vector<std::map<std::string, Outcome>> outcomes(batches.size());
  setenv("SDL_VIDEODRIVER", "dummy", 0);  // before any thread starts
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    threads.emplace_back([&, i] { outcomes[i] = Run(batches[i]); });
  }
  for (auto& t : threads) t.join();
  return outcomes;
}

}  // namespace dosbox
