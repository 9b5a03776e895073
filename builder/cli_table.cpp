// The builder's command line as one table, and what is made from it.
#include "builder/cli_table.h"

#include <stdexcept>

#include "console/console.h"
#include "builder/report.h"

namespace sfxbuild::cli {

namespace {

using std::string;
using std::string_view;

// ManOptions compares an option's whole mask, so the options marked with this value get a section
// of their own and are not repeated under create or attach.
constexpr unsigned kMaking = kCreate | kAttach;

// The options in the order `--help`, the manual page and README show them.
std::vector<Option> MakeOptions() {
  // The question is the stub's own text, so that the two cannot drift apart.
  const string beforeContinue = string("the archive comment, shown before \"") + kTextContinue + "\"";
  // Each row holds the commands' mask, short name, long name, argument, kind of value, choices,
  // then the texts for help, manual page and README. Help text is broken by hand at its newlines,
  // and Hanging indents it; manual text is finished roff and is copied unchanged; README text goes
  // into one table cell, so it has no newline and writes a pipe as \|. An empty README text keeps
  // the row out of that table. A name may come back for another command, as -p and -v do, because
  // lookups check the mask too.
  return {
      {kCreate, "-m", "--method", "METHOD", ValueKind::kChoice, "auto store 10 11",
       "auto (default: per file the smallest result,\n"
       "stored when nothing is smaller), store, 10, 11",
       ".B auto\n"
       "(the default: per file the smaller of methods 10 and 11, stored when neither\n"
       "is smaller),\n"
       ".BR store ,\n"
       ".B 10\n"
       "or\n"
       ".BR 11 .",
       "`auto` (default): per file the smaller of methods 10 and 11, stored when neither is smaller; "
       "`store`; `10`; `11`"},
      {kCreate, "-c", "--comment", "TEXT", ValueKind::kWord, "", beforeContinue,
       "The archive comment, shown before\n"
       ".BR Continue? ;\n"
       "an empty one is none.",
       "the archive comment, shown before \"Continue?\" (an empty one is none: no question)"},
      {kCreate, "", "--comment-file", "FILE", ValueKind::kFile, "", "the archive comment from a UTF-8 file",
       "The archive comment from a UTF-8 file.", "the archive comment from a UTF-8 file"},
      {kCreate, "", "--raw-comment", "", ValueKind::kNone, "",
       "take the comment file's bytes as they stand\n"
       "(code page 437)",
       "Take the comment file's bytes as they stand (code page 437).",
       "take the comment file's bytes as they stand (code page 437)"},
      {kCreate, "", "--member-comment", "PATH=TEXT", ValueKind::kWord, "", "a comment shown before the member PATH",
       "A comment shown before the member\n"
       ".I PATH\n"
       "is expanded; given again for the same file, each is kept in order.",
       "a comment the stub shows before it expands the member PATH (split at the first `=`); given again for "
       "the same file, each is kept and shown in order"},
      {kCreate, "-p", "--paths", "", ValueKind::kNone, "",
       "keep each file's directory below the operand\n"
       "it was found under as its stored path (/P)",
       "Keep each file's directory below the operand it was found under as its stored\n"
       "path, which\n"
       ".B /P\n"
       "recreates.",
       "keep each file's directory below the operand it was found under as its stored path: "
       "`tree/DOCS/A.TXT` is `A.TXT` under `DOCS\\`, a file directly in `tree` has none; `/P` recreates them"},
      {kMaking, "", "--host", "", ValueKind::kNone, "",
       "a self-extracting file for this host instead,\n"
       "from the host stub sfxstub beside sfxbuild",
       "Make a host self-extracting file, from the host stub\n"
       ".BR sfxstub ,\n"
       "instead of a DOS one from the DOS stub\n"
       ".BR sfxstub.exe .",
       "make a host self-extracting file: copy the host stub `sfxstub` instead of the DOS stub `sfxstub.exe`"},
      {kMaking, "", "--stub", "STUB", ValueKind::kFile, "",
       "the stub to copy: one of ours (DOS or host) or\n"
       "one in the delivered DOS stub's layout",
       "Copy\n"
       ".IR STUB :\n"
       "one of ours (DOS or host), or one in the delivered DOS stub's layout.\n"
       "Not together with\n"
       ".BR \\-\\-host .",
       "the stub to copy: one of ours (DOS or host), or one in the delivered DOS stub's layout (an MZ program "
       "that holds its own size as a 32-bit number at byte 2697, A89h)"},
      {kCreate, "-x", "--exclude", "PATTERN", ValueKind::kWord, "",
       "leave out the files whose path as found (the\n"
       "operand, or operand/dir/name) matches the shell\n"
       "pattern; '*' matches '/' too; repeatable",
       "Leave out the files whose path as found (the operand, or operand/dir/name)\n"
       "matches the shell pattern;\n"
       ".B *\n"
       "matches\n"
       ".B /\n"
       "too.\n"
       "Repeatable.",
       "leave out the files whose path as found (the operand, or `operand/dir/name` below a directory "
       "operand) matches the shell pattern; `*` matches `/` too, so `-x '*.o'` leaves out every `.o` file in "
       "the tree; may be given more than once"},
      {kCreate, "", "--from", "ARCHIVE", ValueKind::kFile, "",
       "the members from ARCHIVE (zip, tar, tar.gz, 7z,\n"
       "cpio, ISO...), before any PATHs: its paths,\n"
       "dates and zip comments",
       "Take the members from\n"
       ".I ARCHIVE\n"
       "(zip, tar, compressed tar, 7z, cpio, ISO 9660 and the other formats\n"
       "libarchive reads), before those of any\n"
       ".IR PATH s:\n"
       "each entry's path in the archive is its path as found (its stored path with\n"
       ".BR \\-p ,\n"
       "what\n"
       ".B \\-x\n"
       "matches), its date is kept, and a zip's comment and member comments become\n"
       "the archive comment and the member comments (unless given).\n"
       "The archive is read straight through, never extracted to disk.\n"
       "An entry that is neither a regular file nor a directory is left out with a\n"
       "warning.",
       "take the members from ARCHIVE (zip, tar, tar.gz, tar.xz, 7z, cpio, ISO, LHA: what libarchive "
       "reads), before those of any PATHs, read straight through it: each entry's path is its path as found (the "
       "stored path with `-p`, what `-x` matches), its date is kept, a zip's comment and member comments "
       "are kept unless given; an entry neither a file nor a directory is left out with a warning"},
      {kCreate, "-@", "--names-stdin", "", ValueKind::kNone, "",
       "read more PATHs from standard input, one a line",
       "Read more\n"
       ".IR PATH s\n"
       "from standard input, one a line.",
       "read more PATHs from standard input, one a line (blanks kept, empty lines skipped): "
       "`find src -name '*.c' \\| sfxbuild create -@ OUT.EXE`"},
      {kCreate, "-q", "--quiet", "", ValueKind::kNone, "",
       "nothing on standard output: no name mappings, no\n"
       "line per member, no summary (errors and warnings\n"
       "still go to standard error)",
       "Nothing on standard output: no name mappings, no line per member, no summary\n"
       "(errors and warnings still go to standard error).",
       "nothing on standard output: no name mappings, no line per member, no summary; errors and warnings "
       "still go to standard error"},
      {kCreate, "-v", "--verbose", "", ValueKind::kNone, "",
       "behind each member's line, the file it came from\n"
       "and the size each method tried made",
       "Behind each member's line, the file it came from and the size each method\n"
       "tried made.",
       "behind each member's line, the file it came from and the size of the stream each method tried made"},
      {kCreate, "", "--progress", "", ValueKind::kNone, "",
       "a progress line on standard error (shown\n"
       "anyway on a terminal for large inputs)",
       "A progress line on standard error (shown anyway on a terminal when the input\n"
       "passes 1 MiB).",
       "a progress line on standard error (on a terminal it shows by itself when the input passes 1 MiB): the "
       "share of the input's bytes compressed (or stored) so far, growing within a member too, the member, "
       "and within a member what is done to it (reading, compressing, checking, writing) with its bytes, "
       "compressing too as the encoder goes; on a terminal it is redrawn in place at most five times a second "
       "and never mixes with the member lines; elsewhere a last line says 100 %"},
      {kCreate, "-j", "--jobs", "N", ValueKind::kWord, "",
       "read and compress on N threads (default 0: one\n"
       "per core); OUT is the same for every N",
       "Read and compress the files on\n"
       ".I N\n"
       "threads (by default, and with 0, one per core);\n"
       ".I OUT\n"
       "is the same, byte for byte, for every\n"
       ".IR N .\n"
       "With\n"
       ".B \\-m auto\n"
       "the two methods of a file are tried on two threads at once, and files of the\n"
       "same contents are compressed once.\n"
       "Each thread needs working memory of about ten times the size of the file it\n"
       "compresses; a smaller\n"
       ".I N\n"
       "needs less.",
       "read and compress on N threads (default, and `0`: one per core); OUT is the same byte for byte for "
       "every N, and so are the messages and the exit status. With `-m auto` a file's two methods are tried "
       "on two threads at once; files of the same contents are compressed once"},
      {kAttach, "", "--force", "", ValueKind::kNone, "",
       "attach ARCHIVE even when it does not begin with\n"
       "a valid member header (the stub would find no\n"
       "archive there)",
       "Attach\n"
       ".I ARCHIVE\n"
       "even when it does not begin with a valid member header (the stub would find\n"
       "no archive there).",
       ""},
      {kList, "-v", "--verbose", "", ValueKind::kNone, "",
       "a block per member: name as stored, stored path, method,\n"
       "packed and expanded size, ratio, date, time, CRC, comments",
       "A block per member: name as stored, stored path, method, packed and expanded\n"
       "size, ratio, date, time, CRC and comments.",
       ""},
      {kList, "", "--json", "", ValueKind::kNone, "",
       "one JSON object per member and line, for scripts: name,\n"
       "stored_path, method (its number), method_name, packed, size,\n"
       "date, time, crc (4 hex digits), comments (a list); strings\n"
       "are UTF-8; the stub's damage messages go to standard error",
       "One JSON object per member and line, for scripts:\n"
       ".BR name ,\n"
       ".BR stored_path ,\n"
       ".B method\n"
       "(its number),\n"
       ".BR method_name ,\n"
       ".BR packed ,\n"
       ".BR size ,\n"
       ".BR date ,\n"
       ".BR time ,\n"
       ".B crc\n"
       "(4 hex digits) and\n"
       ".B comments\n"
       "(a list); strings are UTF-8, and the stub's damage messages go to standard\n"
       "error.",
       ""},
      {kExtract, "-d", "", "DIR", ValueKind::kDirectory, "", "extract into DIR (any host path; created if missing)",
       "Extract into\n"
       ".I DIR\n"
       "(any host path; created if missing).",
       "extract into DIR: any host path, absolute or with blanks (created if missing); the stub's messages "
       "then name the members below it"},
      {kExtract, "-o", "", "", ValueKind::kNone, "", "overwrite existing files without asking (/W)",
       "Overwrite existing files without asking\n"
       ".RB ( /W ).",
       "overwrite existing files without asking (`/W`)"},
      {kExtract, "-n", "", "", ValueKind::kNone, "", "never overwrite: answer No to every overwrite question",
       "Never overwrite: answer No to every overwrite question.",
       "never overwrite: every overwrite question is answered No, unasked"},
      {kExtract, "-p", "", "", ValueKind::kNone, "", "put the members under their stored paths (/P)",
       "Put the members under their stored paths\n"
       ".RB ( /P ).",
       "put the members under their stored paths (`/P`)"},
      {kExtract, "-y", "", "", ValueKind::kNone, "",
       string("no \"") + kTextContinue + "\" question after the archive comment (/N)",
       "No\n"
       ".B Continue?\n"
       "question after the archive comment\n"
       ".RB ( /N ).",
       "no \"Continue?\" after the archive comment (`/N`)"},
  };
}

// Each row holds the command's bit, name, full synopsis, shorter synopsis for its own help,
// summary, README summary, description, help column and closing text. SplitSynopsis takes the full
// synopsis apart again for the manual page and the completion script, so its brackets and the
// blanks around its bars are syntax and not just looks. The column is 0 for test, which has no
// options to lay out.
std::vector<CommandInfo> MakeCommands() {
  // The numbers are put into the closing texts from the constants, so the help cannot name a
  // status other than the one defined.
  const string good = std::to_string(kStatusGood);
  const string damaged = std::to_string(kStatusDamaged);
  const string readError = std::to_string(kStatusReadError);
  return {
      {kCreate, "create", "[options] OUT PATH... | [options] --from ARCHIVE OUT [PATH...]", "",
       "make the self-extracting file OUT from files and directories", "make a self-extracting file",
       "Makes the self-extracting file OUT from the files given and the files found\n"
       "under the directories given: by default a DOS program, from the DOS stub\n"
       "sfxstub.exe beside sfxbuild.  Options go before OUT.  An OUT of - writes the\n"
       "file to standard output (the member lines then go to standard error).\n",
       31, ""},
      {kAttach, "attach", "[--host | --stub STUB] [--force] OUT ARCHIVE", "",
       "make the self-extracting file OUT from a stub and a raw archive\n"
       "(both make a DOS program by default; --host makes one for this host)",
       "make one from a raw archive",
       "Makes the self-extracting file OUT from a stub and a raw archive: by default a\n"
       "DOS program, from the DOS stub sfxstub.exe beside sfxbuild.\n",
       31, ""},
      {kList, "list", "[-v | --json] FILE", "", "show the members, comments and totals of an archive",
       "show members, comments and totals",
       "Shows the members of FILE: a line each (stored path and name, method, packed\n"
       "and expanded size, ratio, date, time, CRC), then the archive comment, the\n"
       "member comments and the totals.  A FILE of - is read from standard input.\n",
       18,
       "\nExit status: " + good + " listed, " + readError +
           " FILE cannot be read or holds no archive, or a read error stopped the walk.\n"},
      {kTest, "test", "FILE", "", "expand every member in memory and check its CRC",
       "expand every member in memory, check CRCs",
       "Expands every member of FILE in memory, writing nothing, and checks its CRC:\n"
       "a line per member, then how many were good.  A FILE of - is read from\n"
       "standard input.\n",
       0,
       "\nExit status: " + good + " all members good, " + damaged + " a CRC mismatch or damage, " + readError +
           " a read error.\n"},
      {kExtract, "extract", "[-d DIR] [-o | -n] [-p] [-y] FILE [DIR] [/W] [/P] [/N]",
       "[options] FILE [DIR] [/W] [/P] [/N]", "extract an archive with the stub's own code, as running it would",
       "",
       "Extracts FILE with the stub's own code: the same messages and questions as\n"
       "running it as a self-extracting file.  The DOS words DIR, /W, /P and /N behind\n"
       "FILE work as they do there; the options go before FILE.  DIR may be any host\n"
       "path; a word of a slash and a letter other than W, P and N is refused.  A FILE\n"
       "of - is read from standard input: answer the questions with -o, -n and -y.\n",
       13,
       "\nExit status: " + good + " when every member was written (or left alone by a No to\n"
       "an overwrite question, or to \"" + kTextContinue + "\"), " + damaged +
           " when a member was not written\n"
           "(it could not be opened or created, failed its CRC check, or has a method not\n"
           "supported), " + std::to_string(kStatusMisuse) + " for a command line it cannot use, " + readError +
           " when FILE cannot be read or\n"
           "holds no archive, or the run stopped at a read or disk error or for lack of\n"
           "memory.\n"},
  };
}

// Each row holds the status and its meaning three times: for Usage, broken by hand into lines; for
// the manual page, in roff; and for README, as one line that fits a table cell.
std::vector<ExitStatus> MakeExitStatuses() {
  return {
      {kStatusGood, "all done", "All done.", "all done"},
      {kStatusDamaged,
       "not done in full: create or attach wrote no OUT, or create wrote OUT\n"
       "without a file it could not look at; test met a CRC mismatch or damage;\n"
       "extract left a member unwritten (could not open or create it, CRC\n"
       "mismatch, method not supported)",
       "Not done in full:\n"
       ".B create\n"
       "or\n"
       ".B attach\n"
       "wrote no\n"
       ".IR OUT ,\n"
       "or\n"
       ".B create\n"
       "wrote\n"
       ".I OUT\n"
       "without a file or directory it could not look at (a path too long, no\n"
       "permission; a warning names it);\n"
       ".B test\n"
       "met a CRC mismatch or damage;\n"
       ".B extract\n"
       "left a member unwritten (it could not be opened or created, failed its CRC\n"
       "check, or has a method not supported).",
       "not done in full: `create` or `attach` wrote no OUT (a message says why), or `create` wrote OUT "
       "without a file or directory it could not look at (a path too long, no permission; a warning names "
       "it); `test` met a CRC mismatch or a damaged header or record; `extract` left a member unwritten (it "
       "could not be opened or created, failed its CRC check, or has a method not supported)"},
      {kStatusMisuse, "a command line it cannot use", "A command line it cannot use.", "a command line it cannot use"},
      {kStatusReadError,
       "FILE cannot be read or holds no archive (a bare stub among them), or a\n"
       "read or disk error, or lack of memory, stopped list, test or extract",
       ".I FILE\n"
       "cannot be read or holds no archive (a bare stub included), or a read or disk\n"
       "error, or lack of memory, stopped\n"
       ".BR list ,\n"
       ".B test\n"
       "or\n"
       ".BR extract .",
       "FILE cannot be read or holds no archive (a bare stub among them), or a read or disk error, or lack of "
       "memory, stopped `list`, `test` or `extract`"},
  };
}

// The last line is a heading: Usage puts the exit statuses straight behind this text, so anything
// added belongs above it.
constexpr char kUsageFiles[] =
    "FILE is a self-extracting file (DOS or host, of our stubs or the delivered DOS\n"
    "stub's layout) or a raw archive.  `sfxbuild COMMAND --help` lists the options\n"
    "of a command.  A FILE of - is standard input, which is read whole first (the\n"
    "archive is walked with seeks): `cat x.exe | sfxbuild list -`.\n"
    "\n"
    "Exit status, the same for every command:\n";

// Usage and ReadmeSynopsis share these two forms. ManSynopsis spells the same commands out in
// roff, so a change here has to be made there as well.
constexpr char kHelp[] = "help [COMMAND]";
constexpr char kHelpAndVersion[] = "--help | -V | --version";

// The manual page's option headings: the options of exactly these commands.
struct ManSection {
  // Compared for equality with an option's mask, not tested bit by bit.
  unsigned commands;
  string_view title;
};
// The sections are printed in this order. An option for a new combination of commands needs a row
// with exactly that mask, or ManOptions prints it nowhere.
constexpr ManSection kManSections[] = {
    {kMaking, "Which stub (create and attach)"},
    {kCreate, "create only"},
    {kAttach, "attach only"},
    {kList, "list only"},
    {kExtract, "extract only"},
};

string Spaces(std::size_t n) { return string(n, ' '); }

// TEXT's lines, the first behind LEFT padded to COLUMN (or on a line of its
// own when LEFT is too wide for it), the others indented to COLUMN.
string Hanging(const string& left, std::size_t column, string_view text) {
  string out = left;
  // The 1 keeps at least one blank between the two. With column 31, "  -m, --method METHOD" is 21
  // characters and gets ten blanks, while "      --member-comment PATH=TEXT" is 32 and so stands
  // on a line of its own, with the text starting below it.
  if (out.size() + 1 > column) {
    out += "\n" + Spaces(column);
  } else {
    out += Spaces(column - out.size());
  }
  // With <= instead of <, an empty text still ends the left part's line. It also means that a text
  // ending in a newline gives one more line of blanks, so the table's help texts end without one.
  for (std::size_t at = 0; at <= text.size();) {
    // On the last line find gives npos; the minimum turns that into the text's end, and the step
    // past it then ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (at != 0) out += Spaces(column);
    out.append(text.substr(at, end - at));
    out += '\n';
    at = end + 1;
  }
  return out;
}

// "-" as roff writes it.
string Roff(string_view text) {
  // In roff a bare - may be set as a hyphen, while \- is the minus sign that a reader can copy
  // into a shell: --host becomes \-\-host. No other character is escaped, so this suits option
  // names but not running text.
  string out;
  for (const char c : text) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

// One word or bracketed group of a synopsis.
struct SynopsisPart {
  bool optional;
  string text;  // without the brackets
};

// Cuts at blanks, except within brackets, and keeps the order. For attach, "[--host | --stub STUB]
// [--force] OUT ARCHIVE" gives the optional parts "--host | --stub STUB" and "--force", then the
// required words OUT and ARCHIVE.
std::vector<SynopsisPart> SplitSynopsis(string_view synopsis) {
  std::vector<SynopsisPart> parts;
  for (std::size_t at = 0; at < synopsis.size();) {
    if (synopsis[at] == ' ') {
      ++at;
    } else if (synopsis[at] == '[') {
      // The first closing bracket ends the group, so groups cannot be nested.
      const std::size_t end = synopsis.find(']', at);
      // The synopses come from the table above and not from the user, so a missing bracket is a
      // programming error and is thrown, not reported as a result.
      if (end == string_view::npos) throw std::logic_error("unbalanced synopsis");
      parts.push_back({true, string(synopsis.substr(at + 1, end - at - 1))});
      at = end + 1;
    } else {
      const std::size_t end = std::min(synopsis.find(' ', at), synopsis.size());
      parts.push_back({false, string(synopsis.substr(at, end - at))});
      at = end;
    }
  }
  return parts;
}

// Always returns at least one piece, an empty one for empty text, so callers may use the first
// without a check. Two separators in a row give an empty piece between them. The separator must
// not be empty, or the position would never move on.
std::vector<string> Split(string_view text, string_view by) {
  std::vector<string> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(by, at);
    pieces.emplace_back(text.substr(at, end == string_view::npos ? string_view::npos : end - at));
    if (end == string_view::npos) return pieces;
    at = end + by.size();
  }
}

// Tells words typed as they stand, such as -o or /W, from placeholders such as DIR or options.
// Just the first character counts, so a group of choices is judged by its first one.
bool IsLiteral(string_view word) { return !word.empty() && (word[0] == '-' || word[0] == '/'); }

string ManSynopsisOf(const CommandInfo& c) {
  string out = ".B sfxbuild " + string(c.name) + "\n";
  string plain;  // operands waiting for their .I line
  // Does nothing while no operand is waiting, so it can be called before every group and once more
  // at the end.
  auto flush = [&] {
    if (plain.empty()) return;
    const bool more = plain.ends_with("...");
    if (more) plain.resize(plain.size() - 3);
    out += ".I " + plain + "\n";
    // The dots are taken off the italic word and set in roman on their own line. A line that
    // begins with a dot is a request to roff; the zero-width \& in front keeps this one as text.
    if (more) out += "\\&...\n";
    plain.clear();
  };
  for (const SynopsisPart& part : SplitSynopsis(c.synopsis)) {
    if (!part.optional) {
      plain += (plain.empty() ? "" : " ") + part.text;
      continue;
    }
    // Operands read so far must come out before the group, or the page would show them behind it.
    flush();
    if (!IsLiteral(part.text)) {
      // .RI alternates roman and italic, which leaves the brackets upright and slants the
      // placeholder.
      out += ".RI [ " + part.text + " ]\n";
      continue;
    }
    // The blanks are part of the separator, so a bar written without them would stay inside a
    // choice.
    const std::vector<string> choices = Split(part.text, " | ");
    out += ".RB [";
    string argument;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // The argument is written once, behind all the choices, so only the last choice can have
      // one: "--host | --stub STUB" works, while "--stub STUB | --host" throws.
      if (!argument.empty()) throw std::logic_error("an argument before another choice");
      const std::vector<string> words = Split(choices[i], " ");
      // .RB alternates roman and bold, so bracket and bars fall on the roman turns and the option
      // names on the bold ones. The quotes make the bar and its blanks a single macro argument;
      // without them the fonts would get out of step.
      out += (i == 0 ? " " : " \" | \" ") + Roff(words[0]);
      if (words.size() > 1) argument = words[1];
    }
    // The argument needs italics, which .RB cannot give, so it moves to an .IR line together with
    // the closing bracket. Roff joins the two lines with a blank, which sets STUB apart from
    // --stub.
    out += argument.empty() ? " ]\n" : "\n.IR " + argument + " ]\n";
  }
  // A synopsis that ends in operands has no group behind them to write them out.
  flush();
  return out;
}

// The option's names as README and the usage show them: "-m, --method".
string Names(const Option& o, string_view between) {
  string out(o.shortName);
  // The separator goes in only between two names, so an option with a single name comes out bare.
  // The completion script uses this too, with a bar between the names to make a shell case
  // pattern.
  if (!o.shortName.empty() && !o.longName.empty()) out += between;
  out += o.longName;
  return out;
}

// Makes the tag line that ManOptions puts behind .TP. The macro depends on whether the option has
// one name or two and on whether it takes a value.
string ManHeading(const Option& o) {
  const bool both = !o.shortName.empty() && !o.longName.empty();
  if (both) {
    string out = ".BR " + Roff(o.shortName) + " \", \" " + Roff(o.longName);
    // .BR has just two fonts, bold and roman, so the argument switches to italics and back within
    // its roman turn: .BR \-m ", " \-\-method " \fIMETHOD\fR".
    if (o.TakesValue()) out += " \" \\fI" + string(o.argument) + "\\fR\"";
    return out;
  }
  // One of the two names is empty here, and the other is taken.
  const string name = Roff(o.shortName.empty() ? o.longName : o.shortName);
  if (!o.TakesValue()) return ".B " + name;
  const std::size_t eq = o.argument.find('=');
  // .BI sets the name bold and the argument italic. The blank inside the quotes separates them,
  // since the macro joins its arguments without one: .BI \-d " DIR".
  if (eq == string_view::npos) return ".BI " + name + " \" " + string(o.argument) + "\"";
  // An argument of two parts keeps its equals sign upright and bold, as something to be typed: .BI
  // \-\-member\-comment " PATH" = TEXT.
  return ".BI " + name + " \" " + string(o.argument.substr(0, eq)) + "\" = " + string(o.argument.substr(eq + 1));
}

// The words a command takes literally behind its operands (extract's /W).
std::vector<string> LiteralOperands(const CommandInfo& c) {
  // Extract's synopsis gives /W, /P and /N, and the other commands give none. The full synopsis is
  // read, and each bracketed group counts as one word, so every slash word needs brackets of its
  // own.
  std::vector<string> words;
  for (const SynopsisPart& part : SplitSynopsis(c.synopsis)) {
    if (part.text.starts_with("/")) words.push_back(part.text);
  }
  return words;
}

}  // namespace

const std::vector<Option>& Options() {
  // Built at the first call and kept until the program ends, as are the two tables below. Pointers
  // handed out by FindOption and FindCommand therefore stay valid, and the vectors must never be
  // changed afterwards.
  static const std::vector<Option> options = MakeOptions();
  return options;
}

const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = MakeCommands();
  return commands;
}

const std::vector<ExitStatus>& ExitStatuses() {
  static const std::vector<ExitStatus> statuses = MakeExitStatuses();
  return statuses;
}

// The name has to match in full; abbreviations are not accepted. An unknown one gives null, which
// the caller must check.
const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Option* FindOption(Command command, std::string_view name) {
  // An option with a single name holds an empty string in place of the other, and an empty word
  // must not be taken for that.
  if (name.empty()) return nullptr;
  for (const Option& o : Options()) {
    // The mask decides between rows of the same name: -p for extract passes over create's row,
    // which comes first, and finds the one about stored paths on extraction.
    if ((o.commands & command) != 0 && o.Names(name)) return &o;
  }
  return nullptr;
}

bool IsFlag(Command command, std::string_view name) {
  // Help is understood for every command but has no row in the table, so it is answered before the
  // lookup.
  if (name == "-h" || name == "--help") return true;
  const Option* o = FindOption(command, name);
  // False has two meanings, an option that takes a value and a name the command does not know. A
  // caller that must tell them apart needs FindOption.
  return o != nullptr && !o->TakesValue();
}

std::string Usage() {
  string out;
  for (const CommandInfo& c : Commands()) {
    // An empty result marks the first line. The seven blanks are as wide as "usage: ", so the
    // commands line up below each other.
    out += string(out.empty() ? "usage: " : "       ") + "sfxbuild " + string(c.name) + " " + string(c.synopsis) + "\n";
  }
  out += "       sfxbuild " + string(kHelp) + "\n";
  out += "       sfxbuild " + string(kHelpAndVersion) + "\n\n";
  // The longest names, such as "  extract" with its indent, take nine characters, so column 11
  // leaves two blanks behind them.
  for (const CommandInfo& c : Commands()) out += Hanging("  " + string(c.name), 11, c.summary);
  out += "\n" + string(kUsageFiles);
  // A status of one digit takes three characters with its indent, which again leaves two blanks
  // before column 5.
  for (const ExitStatus& e : ExitStatuses()) out += Hanging("  " + std::to_string(e.status), 5, e.help);
  return out;
}

// Puts together the synopsis, description, options and closing text of one command, leaving out
// the parts that are empty.
std::string CommandUsage(Command command) {
  const CommandInfo* c = nullptr;
  for (const CommandInfo& each : Commands()) {
    // The argument must be the bit of one command. A mask of several, such as kMaking, equals no
    // row and ends in the exception below.
    if (each.bit == command) c = &each;
  }
  if (c == nullptr) throw std::logic_error("no such command");
  // Extract has a shorter synopsis for this place, because its options are listed right below; the
  // others show their full one.
  string out = "usage: sfxbuild " + string(c->name) + " " +
               string(c->helpSynopsis.empty() ? c->synopsis : c->helpSynopsis) + "\n";
  if (!c->description.empty()) out += "\n" + string(c->description);
  string options;
  for (const Option& o : Options()) {
    // Here the mask is tested bit by bit, unlike in ManOptions, so --host and --stub show up under
    // both create and attach.
    if ((o.commands & command) == 0) continue;
    // Six blanks stand in for "  -m, ", so that long names line up whether or not a short one
    // comes before them.
    string left = o.shortName.empty() ? "      " + string(o.longName) : "  " + Names(o, ", ");
    if (o.TakesValue()) left += " " + string(o.argument);
    options += Hanging(left, c->helpColumn, o.help);
  }
  // The blank line belongs to the option list, so test, which has no options, gets neither.
  if (!options.empty()) out += "\n" + options;
  // A closing text brings its own leading newline, so an empty one adds nothing.
  return out + c->epilogue;
}

std::string ManSynopsis() {
  string out = ".SH SYNOPSIS\n";
  // Roff would run the commands together into one paragraph; .br starts a new line after each.
  for (const CommandInfo& c : Commands()) out += ManSynopsisOf(c) + ".br\n";
  return out + ".B sfxbuild help\n.RI [ COMMAND ]\n.br\n" +
         ".B sfxbuild\n.BR \\-\\-help \" | \" \\-V \" | \" \\-\\-version\n";
}

std::string ManOptions() {
  string out = ".SH OPTIONS\n";
  // The outer loop runs over the sections and the inner one over the whole table, so within a
  // section the options keep the table's order.
  for (const ManSection& section : kManSections) {
    out += ".SS \"" + string(section.title) + "\"\n";
    for (const Option& o : Options()) {
      // Equality puts each option under one heading at most: --host has the bits of both create
      // and attach, and appears under the shared heading alone. .TP takes the next line as the tag
      // and what follows as its indented text.
      if (o.commands == section.commands) out += ".TP\n" + ManHeading(o) + "\n" + string(o.man) + "\n";
    }
  }
  return out;
}

std::string ManExitStatus() {
  string out = ".SH EXIT STATUS\n";
  for (const ExitStatus& e : ExitStatuses()) {
    // The status is the tag of a .TP paragraph, and the roff text from the table its body.
    out += ".TP\n.B " + std::to_string(e.status) + "\n" + string(e.man) + "\n";
  }
  return out;
}

std::string ReadmeExitStatusTable() {
  string out = "| Status | Meaning |\n|---|---|\n";
  // A Markdown table row has to stay on one line, which is why the README texts have no newlines.
  for (const ExitStatus& e : ExitStatuses()) out += "| " + std::to_string(e.status) + " | " + string(e.readme) + " |\n";
  return out;
}

std::string ReadmeSynopsis() {
  string out;
  for (const CommandInfo& c : Commands()) {
    // Four leading blanks make these lines a code block in Markdown, where the column layout
    // holds.
    const string line = "    sfxbuild " + string(c.name) + " " + string(c.synopsis);
    // Extract has no README summary and stands alone on its line. The synopses of create and
    // attach run past column 46, so Hanging puts their summaries on the next line; list and test
    // have theirs beside them.
    out += c.readmeSummary.empty() ? line + "\n" : Hanging(line, 46, c.readmeSummary);
  }
  return out + "    sfxbuild " + kHelp + "\n    sfxbuild " + kHelpAndVersion + "\n";
}

std::string ReadmeOptionTable(Command command) {
  string out = "| Option | Effect |\n|---|---|\n";
  for (const Option& o : Options()) {
    // An empty README text means the option is left out here, as with --force of attach and both
    // options of list. Their texts for help and the manual page are not affected.
    if ((o.commands & command) == 0 || o.readme.empty()) continue;
    // The separator closes one code span and opens the next, and the argument goes inside the
    // last: `-m`, `--method METHOD`.
    string names = "`" + Names(o, "`, `");
    if (o.TakesValue()) names += " " + string(o.argument);
    out += "| " + names + "` | " + string(o.readme) + " |\n";
  }
  return out;
}

std::string BashCompletion() {
  string commands;
  // The blank behind each name also separates the last one from the words that are added after
  // this list in the script.
  for (const CommandInfo& c : Commands()) commands += string(c.name) + " ";
  // In the script, the command is the first word before the cursor that does not begin with a
  // dash. The word being typed is left out of that search, so a command name still being entered
  // is completed as one. The quotes and dollar signs in these strings belong to the shell.
  string out =
      "# bash completion for sfxbuild: its commands, each command's options, and\n"
      "# files where a command takes a file (directories for -d).  Written by\n"
      "# sfxbuild-texts from the command-line table in builder/cli_table.cpp.\n"
      "_sfxbuild() {\n"
      "  local cur prev cmd i\n"
      "  COMPREPLY=()\n"
      "  cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  cmd=\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      -*) ;;\n"
      "      *) cmd=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "\n"
      "  if [[ -z $cmd ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" + commands + "help --help -V --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "\n"
      "  local opts=\n"
      "  case $cmd in\n";
  // Gathers conditions for the test near the script's end, one for each command with slash words.
  // It stays empty if there are none, and the test then looks just for a leading dash.
  string slashCommands;
  for (const CommandInfo& c : Commands()) {
    // For one command: names becomes the words offered for a dash, while words, files and dirs
    // become case patterns matched against the word before the cursor. Choices holds finished case
    // lines, as each such option has a list of its own.
    string names, words, files, dirs, choices;
    // Joins with bars and puts none in front, since the result is used as a shell case pattern.
    auto add = [](string& list, const string& name) { list += (list.empty() ? "" : "|") + name; };
    for (const Option& o : Options()) {
      if ((o.commands & c.bit) == 0) continue;
      names += Names(o, " ") + " ";
      const string alternatives = Names(o, "|");
      // What may follow an option depends on its kind of value. One without a value gets no case,
      // so the word after it is completed like any other.
      switch (o.value) {
        case ValueKind::kNone: break;
        case ValueKind::kWord: add(words, alternatives); break;
        case ValueKind::kFile: add(files, alternatives); break;
        case ValueKind::kDirectory: add(dirs, alternatives); break;
        case ValueKind::kChoice:
          // For the method this makes a line for -m|--method that offers auto, store, 10 and 11.
          choices += "        " + alternatives + ") COMPREPLY=($(compgen -W \"" + string(o.choices) +
                     "\" -- \"$cur\")); return ;;\n";
          break;
      }
    }
    string cases = choices;
    // Free text cannot be guessed, so the script returns with no suggestions rather than offering
    // file names. Each of these three lines is written only if its list has entries, because a
    // case line without a pattern is a shell syntax error.
    if (!words.empty()) cases += "        " + words + ") return ;;\n";
    if (!files.empty()) cases += "        " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    if (!dirs.empty()) cases += "        " + dirs + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    // Like -h in IsFlag, --help is not in the table and is added for every command. It also
    // follows the blank that the last option left behind.
    names += "--help";
    const std::vector<string> literal = LiteralOperands(c);
    for (const string& w : literal) names += " " + w;
    // A word that begins with a slash would otherwise be completed as a path. For extract this
    // makes the script offer its word list, with /W, /P and /N in it, after a slash as well.
    if (!literal.empty()) slashCommands += " || ($cmd == " + string(c.name) + " && $cur == /*)";
    out += "    " + string(c.name) + ")\n";
    // A command whose options take no values, such as list, has no cases, and the inner case
    // statement is left out.
    if (!cases.empty()) out += "      case $prev in\n" + cases + "      esac\n";
    out += "      opts=\"" + names + "\" ;;\n";
  }
  // Help completes a command name in the second position only. A command the script does not know
  // returns without suggestions, while the known ones go on to the last test, which chooses
  // between the option words and file names. With -o filenames bash treats the results as file
  // names, adding a slash to directories and quoting blanks.
  return out +
         "    help) [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W \"" + commands + "\" -- \"$cur\")); return ;;\n"
         "    *) return ;;\n"
         "  esac\n"
         "  if [[ $cur == -*" + slashCommands + " ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _sfxbuild sfxbuild\n";
}

}  // namespace sfxbuild::cli
