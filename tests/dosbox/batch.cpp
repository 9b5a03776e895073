#include "tests/dosbox/batch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace dosbatch {

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::filesystem::path p = std::filesystem::path(d) / name;
    if (!d.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// The shell has no FOR and no way to print ERRORLEVEL: a ladder in rising
// order leaves the highest level reached.  8 stands for "above 7", so that
// no stray code passes as one the stub uses.
std::string Script(const std::vector<Entry>& entries, std::size_t from, const std::string& sink,
                   const std::function<std::vector<std::string>(const Entry&)>& typing) {
  std::string bat;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    for (const auto& l : e.before) bat += l + "\n";
    if (!e.typed.empty()) {
      for (const auto& l : typing(e)) bat += l + "\n";
    }
    bat += e.command + "\nSET RC=0\n";
    for (int level = 1; level <= 8; ++level) {
      bat += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\n";
    }
    for (const auto& l : e.after) bat += l + "\n";
    bat += "ECHO " + e.id + " %RC% " + sink + "\n";
  }
  return bat;
}

std::map<std::string, int> Results(const std::string& text) {
  std::map<std::string, int> results;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, code, more;
    if (words >> id >> code && !(words >> more) && !code.empty() &&
        code.find_first_not_of("0123456789") == std::string::npos) {
      results[id] = std::stoi(code);
    }
  }
  return results;
}

std::map<std::string, Outcome> RunInStarts(const std::vector<Entry>& entries,
                                           const std::function<std::string(std::size_t)>& start) {
  std::map<std::string, Outcome> outcomes;
  std::size_t next = 0;
  while (next < entries.size()) {
    const auto results = Results(start(next));
    std::size_t i = next;
    for (; i < entries.size(); ++i) {
      const auto found = results.find(entries[i].id);
      if (found == results.end()) break;
      outcomes[entries[i].id] = Outcome{true, false, found->second};
    }
    if (i < entries.size()) {
      // Results are out at once: the first entry without one is where this
      // start stopped.
      outcomes[entries[i].id] = Outcome{false, true, -1};
      ++i;
    }
    next = i;
  }
  return outcomes;
}

}  // namespace dosbatch
