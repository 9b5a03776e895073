// The batch that a DOS runner (DOSBox, or FreeDOS in QEMU) gives its DOS:
// one entry after another, each ending with a line "ID CODE" that names the
// entry and its exit code.  A start that hangs is cut off; the entry after
// the last result then counts as hung and the rest run in a new start.
#ifndef SFX_TESTS_DOSBOX_BATCH_H
#define SFX_TESTS_DOSBOX_BATCH_H

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dosbatch {

// The program of that name on PATH, or empty.
std::string OnPath(const std::string& name);

struct Entry {
  std::string id;                   // a word, unique in the batch
  std::vector<std::string> before;  // batch lines ahead of the command
  std::string command;              // the program run, its exit code taken
  std::vector<std::string> after;   // batch lines behind it
  // Keys typed at the keyboard while the command runs, this long after it
  // starts; each is a character, "^C" for Ctrl-C or "^Break" for
  // Ctrl-Break.
  std::vector<std::string> typed;
  unsigned typedAfterMs = 0;
};

struct Outcome {
  bool ran = false;   // the entry's result line was written
  bool hung = false;  // the start was cut off in this entry
  int exitCode = -1;  // 0-7, or 8 for 8 and above
};

// The batch lines of entries[from...], each result line written with
// `sink` behind it (">> \RESULTS.TXT").  `typing(entry)` gives the lines that
// make an entry's typed keys reach it, ahead of its command.
std::string Script(const std::vector<Entry>& entries, std::size_t from, const std::string& sink,
                   const std::function<std::vector<std::string>(const Entry&)>& typing);

// The "ID CODE" lines of text, other lines passed over.
std::map<std::string, int> Results(const std::string& text);

// Runs the entries: `start(from)` runs entries[from...] in one start and
// gives the text with its result lines; it is called again behind a hung
// entry until every entry has an outcome.
std::map<std::string, Outcome> RunInStarts(const std::vector<Entry>& entries,
                                           const std::function<std::string(std::size_t)>& start);

}  // namespace dosbatch

#endif
