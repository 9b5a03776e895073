// The builder's command line as one table: its commands, their options, its
// exit statuses and every text that describes them.  `--help` and each
// `COMMAND --help` are made from it at run time; the manual page's SYNOPSIS,
// OPTIONS and EXIT STATUS, README's synopsis, exit status table and option
// tables and the bash completion are made from it by sfxbuild-texts, which
// also checks that the files in the tree still say what the table says.
#ifndef SFXSTUB_TOOLS_CLI_TABLE_H_
#define SFXSTUB_TOOLS_CLI_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sfxbuild::cli {

// The commands, as bits, so that an option shared by several names them all.
enum Command : std::uint8_t {
  kCreate = 1,
  kAttach = 2,
  kList = 4,
  kTest = 8,
  kExtract = 16,
};

// What the completion offers behind an option that takes a value.
enum class ValueKind : std::uint8_t { kNone, kWord, kFile, kDirectory, kChoice };

struct Option {
  unsigned commands;        // Command bits
  std::string_view shortName;  // "-m", or empty
  std::string_view longName;   // "--method", or empty
  std::string_view argument;   // "METHOD", or empty for a flag
  ValueKind value;
  std::string_view choices;  // the words of a kChoice value, blank-separated
  // The `--help` lines, broken where they break on the terminal; the lines
  // after the first are indented to the command's column.
  std::string help;
  std::string_view man;     // the manual page's paragraph (roff)
  std::string_view readme;  // README's table cell (Markdown); empty: not in a table

  bool TakesValue() const { return !argument.empty(); }
  bool Names(std::string_view name) const { return name == shortName || name == longName; }
};

struct CommandInfo {
  Command bit;
  std::string_view name;
  // The synopsis behind "sfxbuild NAME" in the usage and the manual page;
  // options in it are named as in the table.
  std::string_view synopsis;
  // The synopsis of the command's own help, where it is shorter.
  std::string_view helpSynopsis;
  std::string_view summary;        // in `sfxbuild --help`, broken as shown
  std::string_view readmeSummary;  // behind the synopsis in README, or empty
  std::string_view description;    // the command's own help, after the usage
  unsigned helpColumn;             // where its option texts start
  std::string epilogue;            // after the options
};

// The builder's exit statuses, one scheme for every command.
struct ExitStatus {
  int status;
  std::string_view help;    // in `sfxbuild --help`, broken as shown
  std::string_view man;     // the manual page's paragraph (roff)
  std::string_view readme;  // README's table cell (Markdown)
};

// A command line the builder cannot use.
inline constexpr int kStatusMisuse = 2;

const std::vector<Option>& Options();
const std::vector<CommandInfo>& Commands();
const std::vector<ExitStatus>& ExitStatuses();
const CommandInfo* FindCommand(std::string_view name);

// The table's option of COMMAND called NAME, or null.
const Option* FindOption(Command command, std::string_view name);
// True for an option of COMMAND that takes no value, -h and --help among them.
bool IsFlag(Command command, std::string_view name);

// `sfxbuild --help`.
std::string Usage();
// `sfxbuild NAME --help`.
std::string CommandUsage(Command command);

// What sfxbuild-texts writes into the files of the tree.
std::string ManSynopsis();
std::string ManOptions();
std::string ManExitStatus();
std::string ReadmeSynopsis();
std::string ReadmeOptionTable(Command command);
std::string ReadmeExitStatusTable();
std::string BashCompletion();

}  // namespace sfxbuild::cli

#endif  // SFXSTUB_TOOLS_CLI_TABLE_H_
