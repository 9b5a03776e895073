#include "tests/dosbox/dosbox.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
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

// KEYS.COM takes the characters as its command tail, a Ctrl-C as the
// character 03h.
std::vector<std::string> Typing(const Entry& e) {
  std::string keys;
  for (const auto& k : e.typed) {
    if (k == "^Break") throw std::invalid_argument("KEYS.COM cannot type Ctrl-Break");
    keys += k == "^C" ? "\x03" : k;
  }
  return {"\\KEYS.COM " + keys};
}

}  // namespace

std::string Program() { return dosbatch::OnPath("dosbox"); }

std::map<std::string, Outcome> Run(const Batch& batch) {
  // DOSBox would otherwise open a window, or write escape codes to the
  // terminal, and look for a sound device.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path conf = batch.dir.parent_path() / (batch.dir.filename().string() + ".conf");
  e2e::WriteText(conf, kConfig);

  return dosbatch::RunInStarts(batch.entries, [&](std::size_t from) {
    e2e::WriteText(batch.dir / "RUNALL.BAT",
                   dosbatch::Script(batch.entries, from, ">> \\RESULTS.TXT", Typing));
    std::vector<std::string> argv{dosbatch::OnPath("timeout"), "-k", "5", std::to_string(batch.timeoutSeconds),
                                  Program(), "-conf", conf.string(),
                                  "-c", "mount c \"" + batch.dir.string() + "\""};
    for (const auto& [letter, dir] : batch.drives) {
      argv.insert(argv.end(), {"-c", std::string("mount ") + letter + " \"" + dir.string() + "\""});
    }
    argv.insert(argv.end(), {"-c", "c:", "-c", "call RUNALL.BAT", "-c", "exit"});
    e2e::Run(argv, "", batch.dir);
    return e2e::ReadText(batch.dir / "RESULTS.TXT");
  });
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
