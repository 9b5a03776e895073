// sfxbuild: makes self-extracting files and lists, tests and extracts
// archives.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive/fields.h"
#include "archive/header_reader.h"
#include "archive/trailer.h"
#include "console/console.h"
#include "dos/dos.h"
#include "dos/posix.h"
#include "extract/decoders.h"
#include "extract/output.h"
#include "extract/pump.h"
#include "startup/host_run.h"
#include "startup/run.h"
#include "tools/attach.h"
#include "tools/create.h"
#include "tools/files.h"
#include "tools/inspect.h"
#include "tools/names.h"
#include "tools/plan.h"
#include "tools/result.h"
#include "tools/report.h"
#include "tools/stub_fields.h"
#include "tools/text.h"

#ifndef SFX_VERSION
#define SFX_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: sfxbuild create [options] OUT PATH...\n"
    "       sfxbuild attach [--host | --stub STUB] [--force] OUT ARCHIVE\n"
    "       sfxbuild list [-v | --json] FILE\n"
    "       sfxbuild test FILE\n"
    "       sfxbuild extract [-d DIR] [-o | -n] [-p] [-y] FILE [DIR] [/W] [/P] [/N]\n"
    "       sfxbuild --help | --version\n"
    "\n"
    "  create   make the self-extracting file OUT from files and directories\n"
    "  attach   make the self-extracting file OUT from a stub and a raw archive\n"
    "           (both make a DOS program by default; --host makes one for this host)\n"
    "  list     show the members, comments and totals of an archive\n"
    "  test     expand every member in memory and check its CRC\n"
    "  extract  extract an archive with the stub's own code, as running it would\n"
    "\n"
    "FILE is a self-extracting file (DOS or host, of our stubs or the delivered DOS\n"
    "stub's layout) or a raw archive.  `sfxbuild COMMAND --help` lists the options\n"
    "of a command.\n"
    "\n"
    "Exit status, the same for every command:\n"
    "  0  all done\n"
    "  1  not done in full: create or attach wrote no OUT, or create wrote OUT\n"
    "     without a file it could not look at; test met a CRC mismatch or damage;\n"
    "     extract left a member unwritten (could not open or create it, CRC\n"
    "     mismatch, method not supported)\n"
    "  2  a command line it cannot use\n"
    "  7  FILE cannot be read or holds no archive (a bare stub among them), or a\n"
    "     read or disk error, or lack of memory, stopped list, test or extract\n";

constexpr char kAttachUsage[] =
    "usage: sfxbuild attach [--host | --stub STUB] [--force] OUT ARCHIVE\n"
    "\n"
    "Makes the self-extracting file OUT from a stub and a raw archive: by default a\n"
    "DOS program, from the DOS stub sfxstub.exe beside sfxbuild.\n"
    "\n"
    "      --host                   a self-extracting file for this host instead,\n"
    "                               from the host stub sfxstub beside sfxbuild\n"
    "      --stub STUB              the stub to copy: one of ours (DOS or host) or\n"
    "                               one in the delivered DOS stub's layout\n"
    "      --force                  attach ARCHIVE even when it does not begin with\n"
    "                               a valid member header (the stub would find no\n"
    "                               archive there)\n";

// The question is the stub's own text, so that the two cannot drift apart.
const std::string kCreateUsage = std::string(
    "usage: sfxbuild create [options] OUT PATH...\n"
    "\n"
    "Makes the self-extracting file OUT from the files given and the files found\n"
    "under the directories given: by default a DOS program, from the DOS stub\n"
    "sfxstub.exe beside sfxbuild.  Options go before OUT.\n"
    "\n"
    "  -m, --method METHOD          auto (default: per file the smallest result,\n"
    "                               stored when nothing is smaller), store, 10, 11\n"
    "  -c, --comment TEXT           the archive comment, shown before \"") + kTextContinue + "\"\n"
    "      --comment-file FILE      the archive comment from a UTF-8 file\n"
    "      --raw-comment            take the comment file's bytes as they stand\n"
    "                               (code page 437)\n"
    "      --member-comment PATH=TEXT\n"
    "                               a comment shown before the member PATH\n"
    "  -p, --paths                  keep each file's directory below the operand\n"
    "                               it was found under as its stored path (/P)\n"
    "      --host                   a self-extracting file for this host instead,\n"
    "                               from the host stub sfxstub beside sfxbuild\n"
    "      --stub STUB              the stub to copy: one of ours (DOS or host) or\n"
    "                               one in the delivered DOS stub's layout\n"
    "  -x, --exclude PATTERN        leave out the files whose path as found (the\n"
    "                               operand, or operand/dir/name) matches the shell\n"
    "                               pattern; '*' matches '/' too; repeatable\n"
    "  -@, --names-stdin            read more PATHs from standard input, one a line\n"
    "  -q, --quiet                  nothing on standard output: no name mappings, no\n"
    "                               line per member, no summary (errors and warnings\n"
    "                               still go to standard error)\n"
    "  -v, --verbose                behind each member's line, the file it came from\n"
    "                               and the size each method tried made\n"
    "      --progress               a progress line on standard error (shown\n"
    "                               anyway on a terminal for large inputs)\n"
    "  -j, --jobs N                 read and compress on N threads (default 0: one\n"
    "                               per core); OUT is the same for every N\n";

constexpr std::uint64_t kLargeInput = 1 << 20;

// More threads than this would only cost memory: no machine it runs on has
// the cores.
constexpr unsigned kMostJobs = 1024;

// The value of -j: digits only, 0 to kMostJobs.
std::optional<unsigned> JobCount(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned n = static_cast<unsigned>(std::stoul(text));
  if (n > kMostJobs) return std::nullopt;
  return n;
}

// Every line of the builder's own goes out through ShownMessage: a file
// name in it may hold control bytes.
int Fail(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\n", sfxbuild::ShownMessage(message).c_str());
  return 1;
}

// Misuse of the command line: the message and a pointer to the usage, the
// command's own when the command is known.
int Misuse(const std::string& message, const std::string& command = {}) {
  const std::string help = command.empty() ? "sfxbuild --help" : "sfxbuild " + command + " --help";
  std::fprintf(stderr, "sfxbuild: %s\nTry '%s'.\n", sfxbuild::ShownMessage(message).c_str(), help.c_str());
  return 2;
}

#ifndef SFX_STUBDIR_FROM_BIN
#define SFX_STUBDIR_FROM_BIN "../lib/sfxstub"
#endif

// Which stub a self-extracting file is made of: one of ours by default (the
// DOS stub, or the host stub with --host), any stub with --stub.
struct StubChoice {
  bool host = false;
  std::optional<std::string> named;

  // A misuse when both are given: one line, status 2.
  bool Conflicts(const std::string& command) const {
    if (!host || !named) return false;
    std::fprintf(stderr, "sfxbuild: %s: give either --host or --stub STUB, not both\n", command.c_str());
    return true;
  }

  // Where our stubs are looked for, in this order: beside sfxbuild, as in
  // the build tree, then where an installation puts them relative to the
  // installed sfxbuild, so that a prefix or a DESTDIR moved as a whole
  // keeps working.
  static std::vector<fs::path> Places(const std::string& file) {
    const fs::path own = sfxbuild::OwnDirectory();
    return {own / file, (own / SFX_STUBDIR_FROM_BIN / file).lexically_normal()};
  }

  // The stub's path; a failure naming every place looked at when none holds
  // our stub.
  sfxbuild::Result<fs::path> Path() const {
    if (named) return fs::path(*named);
    const auto places = Places(host ? "sfxstub" : "sfxstub.exe");
    std::string looked;
    for (const fs::path& place : places) {
      std::error_code ec;
      if (fs::exists(place, ec)) return place;
      looked += (looked.empty() ? "" : ", ") + place.string();
    }
    if (host) {
      return sfxbuild::Error{"the host stub is not there: looked for " + looked +
                             "; name a stub with --stub STUB"};
    }
    return sfxbuild::Error{"the DOS stub is not there: looked for " + looked +
                           "; name a stub with --stub STUB, or make a host self-extracting file with --host"};
  }
};

void Warn(const std::string& message) { std::cerr << "sfxbuild: warning: " << sfxbuild::ShownMessage(message) << "\n"; }

// Options before operands: "-x VALUE", "-xVALUE", "--long VALUE" and
// "--long=VALUE"; "--" ends the options.
class OptionReader {
 public:
  explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

  // The next option's name ("-m", "--method"), or empty at the operands.
  std::string Next() {
    if (cluster_) {
      const std::string a = *std::exchange(cluster_, std::nullopt);
      if (a.size() > 2) attached_ = a.substr(2);
      return a.substr(0, 2);
    }
    if (i_ >= args_.size()) return {};
    const std::string& a = args_[i_];
    if (a == "--") {
      ++i_;
      ended_ = true;
      return {};
    }
    if (a.size() < 2 || a[0] != '-') return {};
    ++i_;
    attached_.reset();
    shortOption_ = a[1] != '-';
    if (a[1] == '-') {
      const auto eq = a.find('=');
      if (eq != std::string::npos) attached_ = a.substr(eq + 1);
      return a.substr(0, eq);
    }
    if (a.size() > 2) attached_ = a.substr(2);
    return a.substr(0, 2);
  }
  bool HasAttached() const { return attached_.has_value(); }
  // For a short flag with letters behind it ("-qp"): takes the letters as
  // the next options, as getopt does.  False for a long option, whose
  // attached text is a value it does not take.
  bool TakeCluster() {
    if (!attached_ || !shortOption_) return false;
    cluster_ = "-" + *std::exchange(attached_, std::nullopt);
    return true;
  }
  std::optional<std::string> Value() {
    if (attached_) return std::exchange(attached_, std::nullopt);
    if (i_ >= args_.size()) return std::nullopt;
    return args_[i_++];
  }
  std::vector<std::string> Rest() const { return {args_.begin() + static_cast<long>(i_), args_.end()}; }
  // True when "--" ended the options: the operands may start with '-'.
  bool EndedByDoubleDash() const { return ended_; }

 private:
  const std::vector<std::string>& args_;
  std::size_t i_ = 0;
  std::optional<std::string> attached_;
  std::optional<std::string> cluster_;  // short options still to come
  bool shortOption_ = false;
  bool ended_ = false;
};

// The OUT of create or attach once known, for the last-resort message: a
// failure that ends the command early has written none.
std::string g_out;

int CommandAttach(const std::vector<std::string>& args) {
  StubChoice choice;
  bool force = false;
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    if ((name == "--help" || name == "-h" || name == "--host" || name == "--force") && reader.HasAttached()) {
      return Misuse("attach: " + name + " takes no value", "attach");
    }
    if (name == "--help" || name == "-h") {
      std::cout << kAttachUsage;
      return 0;
    } else if (name == "--host") {
      choice.host = true;
    } else if (name == "--force") {
      force = true;
    } else if (name == "--stub") {
      const auto v = reader.Value();
      if (!v) return Misuse("attach: --stub needs a value", "attach");
      choice.named = *v;
    } else {
      return Misuse("attach: unknown option " + name, "attach");
    }
  }
  const std::vector<std::string> operands = reader.Rest();
  if (operands.size() != 2) return Misuse("attach needs OUT and ARCHIVE", "attach");
  g_out = operands[0];
  if (choice.Conflicts("attach")) return 2;
  const auto stub = choice.Path();
  if (!stub) return Fail(stub.error());
  // An OUT that is also an input and a stub that fails are refused first,
  // as they always were; an ARCHIVE that cannot be read is Attach's to report.
  const bool outIsInput = sfxbuild::SameFile(operands[0], *stub) || sfxbuild::SameFile(operands[0], operands[1]);
  if (const auto image = sfxbuild::LoadStub(*stub); !image && !outIsInput) return Fail(image.error());
  sfxbuild::ArchiveFile archive;
  if (!outIsInput && archive.Open(operands[1]) && !sfxbuild::StartsWithValidHeader(archive)) {
    // Such a file runs, but says "Encountered bad archive header!" and
    // extracts nothing: a wrong file named, most likely.
    Warn(operands[1] + " does not begin with a valid member header: the stub would find no archive in " +
         operands[0]);
    if (!force) return Fail(operands[0] + " not written; give --force to attach " + operands[1] + " all the same");
  }
  if (const sfxbuild::Status s = sfxbuild::Attach(*stub, operands[0], operands[1]); !s) return Fail(s.error());
  return 0;
}

int CommandCreate(const std::vector<std::string>& args) {
  sfxbuild::CreateOptions options;
  bool keepPaths = false;
  bool forceProgress = false;
  bool rawComment = false;
  std::optional<std::string> commentText;
  std::optional<std::string> commentFile;
  std::vector<std::pair<std::string, std::string>> memberComments;
  std::vector<std::string> leaveOut;  // -x
  bool pathsFromInput = false;        // -@
  StubChoice choice;

  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    auto value = [&]() -> std::optional<std::string> {
      auto v = reader.Value();
      if (!v) Misuse("create: " + name + " needs a value", "create");
      return v;
    };
    const bool flag = name == "-p" || name == "--paths" || name == "-q" || name == "--quiet" ||
                      name == "-v" || name == "--verbose" || name == "--progress" || name == "--raw-comment" ||
                      name == "--help" || name == "-h" || name == "--host" || name == "-@" ||
                      name == "--names-stdin";
    if (flag && reader.HasAttached() && !reader.TakeCluster()) {
      return Misuse("create: " + name + " takes no value", "create");
    }
    if (name == "--help" || name == "-h") {
      std::cout << kCreateUsage;
      return 0;
    } else if (name == "-m" || name == "--method") {
      const auto v = value();
      if (!v) return 2;
      if (*v == "auto") options.method = sfxbuild::MethodChoice::kAuto;
      else if (*v == "store") options.method = sfxbuild::MethodChoice::kStore;
      else if (*v == "10") options.method = sfxbuild::MethodChoice::kMethod10;
      else if (*v == "11") options.method = sfxbuild::MethodChoice::kMethod11;
      else return Misuse("create: unknown method " + *v + " (auto, store, 10 or 11)", "create");
    } else if (name == "-c" || name == "--comment") {
      if (!(commentText = value())) return 2;
    } else if (name == "--comment-file") {
      if (!(commentFile = value())) return 2;
    } else if (name == "--raw-comment") {
      rawComment = true;
    } else if (name == "--member-comment") {
      const auto v = value();
      if (!v) return 2;
      const auto eq = v->find('=');
      if (eq == std::string::npos || eq == 0) return Misuse("create: --member-comment needs PATH=TEXT", "create");
      memberComments.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (name == "-p" || name == "--paths") {
      keepPaths = true;
    } else if (name == "-q" || name == "--quiet") {
      options.quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      options.verbose = true;
    } else if (name == "--progress") {
      forceProgress = true;
    } else if (name == "-j" || name == "--jobs") {
      const auto v = value();
      if (!v) return 2;
      const auto jobs = JobCount(*v);
      if (!jobs) {
        return Misuse("create: " + name + " takes a number of threads from 0 to " + std::to_string(kMostJobs) +
                          ", not " + *v,
                      "create");
      }
      options.jobs = *jobs;
    } else if (name == "-x" || name == "--exclude") {
      const auto v = value();
      if (!v) return 2;
      leaveOut.push_back(*v);
    } else if (name == "-@" || name == "--names-stdin") {
      pathsFromInput = true;
    } else if (name == "--host") {
      choice.host = true;
    } else if (name == "--stub") {
      const auto v = value();
      if (!v) return 2;
      choice.named = *v;
    } else {
      return Misuse("create: unknown option " + name, "create");
    }
  }
  const std::vector<std::string> operands = reader.Rest();
  if (operands.size() < (pathsFromInput ? 1u : 2u)) {
    return Misuse("create needs OUT and at least one PATH", "create");
  }
  for (std::size_t i = 1; i < operands.size() && !reader.EndedByDoubleDash(); ++i) {
    if (operands[i].size() > 1 && operands[i][0] == '-') {
      return Misuse("create: " + operands[i] + " after OUT: options go before OUT (or write ./" +
                    operands[i] + ")",
                    "create");
    }
  }
  if (options.quiet && options.verbose) return Misuse("create: give either -q or -v", "create");
  if (commentText && commentFile) return Misuse("create: give either --comment or --comment-file", "create");
  if (rawComment && !commentFile) return Misuse("create: --raw-comment goes with --comment-file", "create");
  if (choice.Conflicts("create")) return 2;

  const fs::path out = operands[0];
  g_out = out.string();
  std::error_code ec;
  if (fs::is_directory(out, ec)) return Fail(out.string() + ": is a directory");

  // Every check comes before the first byte of OUT is written.
  const auto stub = choice.Path();
  if (!stub) return Fail(stub.error());
  auto stubImage = sfxbuild::LoadStub(*stub);
  if (!stubImage) return Fail(stubImage.error());
  if (sfxbuild::SameFile(out, *stub)) return Fail(out.string() + ": the output is also the stub");

  if (commentText) {
    auto converted = sfxbuild::Utf8ToCp437(*commentText);
    if (!converted) return Fail("--comment: " + converted.error());
    options.archiveComment = std::move(*converted);
  } else if (commentFile) {
    const auto file = sfxbuild::ReadWholeFile(*commentFile);
    if (!file) return Fail(file.error());
    const std::vector<std::uint8_t>& bytes = file->bytes;
    if (rawComment) {
      options.archiveComment = bytes;
    } else {
      auto converted =
          sfxbuild::Utf8ToCp437(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!converted) return Fail(*commentFile + ": " + converted.error());
      options.archiveComment = std::move(*converted);
    }
  }

  std::vector<fs::path> paths(operands.begin() + 1, operands.end());
  if (pathsFromInput) {
    // One path a line, as find(1) or a file list gives them; a line may
    // hold blanks, and an empty line names nothing.
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) paths.emplace_back(line);
    }
    if (paths.empty()) return Fail("-@: no path on standard input");
  }
  const auto gathered = sfxbuild::GatherInputs(paths);
  if (!gathered) return Fail(gathered.error());
  const std::vector<sfxbuild::InputFile> inputs = sfxbuild::LeaveOut(gathered->files, leaveOut);
  if (inputs.empty() && !gathered->files.empty()) return Fail("every file was left out by -x; nothing to add");
  for (const auto& in : inputs) {
    if (sfxbuild::SameFile(out, in.hostPath)) {
      return Fail(out.string() + ": the output is also an input (" + in.hostPath.string() + ")");
    }
  }
  const auto plan = sfxbuild::PlanMembers(inputs, keepPaths);
  if (!plan) return Fail(plan.error());

  for (const auto& [path, text] : memberComments) {
    std::size_t found = plan->members.size();
    for (std::size_t i = 0; i < plan->members.size() && found == plan->members.size(); ++i) {
      if (sfxbuild::SameFile(path, plan->members[i].input.hostPath)) found = i;
    }
    if (found == plan->members.size()) return Fail("--member-comment: " + path + " is not among the files added");
    auto converted = sfxbuild::Utf8ToCp437(text);
    if (!converted) return Fail("--member-comment " + path + ": " + converted.error());
    options.memberComments[found].push_back(std::move(*converted));
  }

  for (const auto& w : gathered->warnings) Warn(w);
  for (const auto& w : plan->warnings) Warn(w);
  const std::string selfName = sfxbuild::SelfNameFor(out.string());
  if (!sfxbuild::IsValidShortName(out.filename().string())) {
    Warn(out.string() + " is not a DOS 8.3 name; under DOS 2 the file finds itself only when named " + selfName);
  }
  if (!options.quiet) {
    for (const auto& m : plan->mappings) std::cout << "mapped  " << sfxbuild::ShownMessage(m) << "\n";
  }

  std::uint64_t totalIn = 0;
  for (const auto& in : inputs) totalIn += in.size;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (forceProgress || (terminal && totalIn >= kLargeInput)) {
    options.progress = terminal ? sfxbuild::Progress::kTerminal : sfxbuild::Progress::kLines;
  }
  std::cerr.flush();
  if (const sfxbuild::Status s =
          sfxbuild::WriteSelfExtracting(out, std::move(*stubImage), *plan, options, std::cout, std::cerr);
      !s) {
    std::cout.flush();
    return Fail(s.error() + "; " + out.string() + " not written");
  }
  if (gathered->unreadable != 0) {
    // Written, but without files that were asked for: not done in full.
    std::cout.flush();
    const std::size_t n = gathered->unreadable;
    return Fail(out.string() + " written, but " + std::to_string(n) +
                (n == 1 ? " file or directory" : " files or directories") +
                " could not be added (see the warnings above)");
  }
  return 0;
}

// FILE alone, after any "--".
std::optional<std::string> SingleFile(const std::string& command, const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
  if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-' && args[0] != "--")) {
    Misuse(command + " needs one FILE", command);
    return std::nullopt;
  }
  return rest[0];
}

bool WantsHelp(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

constexpr char kListUsage[] =
    "usage: sfxbuild list [-v | --json] FILE\n"
    "\n"
    "Shows the members of FILE: a line each (stored path and name, method, packed\n"
    "and expanded size, ratio, date, time, CRC), then the archive comment, the\n"
    "member comments and the totals.\n"
    "\n"
    "  -v, --verbose   a block per member: name as stored, stored path, method,\n"
    "                  packed and expanded size, ratio, date, time, CRC, comments\n"
    "      --json      one JSON object per member and line, for scripts: name,\n"
    "                  stored_path, method (its number), method_name, packed, size,\n"
    "                  date, time, crc (4 hex digits), comments (a list); strings\n"
    "                  are UTF-8; the stub's damage messages go to standard error\n"
    "\n";

int CommandList(const std::vector<std::string>& args) {
  sfxbuild::ListFormat format = sfxbuild::ListFormat::kTable;
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    if (reader.HasAttached() && !reader.TakeCluster()) return Misuse("list: " + name + " takes no value", "list");
    if (name == "--help" || name == "-h") {
      std::cout << kListUsage << "Exit status: " << sfxbuild::kStatusGood << " listed, "
                << sfxbuild::kStatusReadError
                << " FILE cannot be read or holds no archive, or a read error stopped the walk.\n";
      return 0;
    } else if (name == "-v" || name == "--verbose") {
      format = sfxbuild::ListFormat::kVerbose;
    } else if (name == "--json") {
      format = sfxbuild::ListFormat::kJson;
    } else {
      return Misuse("list: unknown option " + name, "list");
    }
  }
  const std::vector<std::string> rest = reader.Rest();
  if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-' && !reader.EndedByDoubleDash())) {
    return Misuse("list needs one FILE", "list");
  }
  return sfxbuild::ListArchive(rest[0], std::cout, std::cerr, format);
}

int CommandTest(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::cout << "usage: sfxbuild test FILE\n"
              << "Exit status: " << sfxbuild::kStatusGood << " all members good, " << sfxbuild::kStatusDamaged
              << " a CRC mismatch or damage, " << sfxbuild::kStatusReadError << " a read error.\n";
    return 0;
  }
  const auto file = SingleFile("test", args);
  if (!file) return 2;
  return sfxbuild::TestArchive(*file, std::cout, std::cerr);
}

constexpr char kExtractUsage[] =
    "usage: sfxbuild extract [options] FILE [DIR] [/W] [/P] [/N]\n"
    "\n"
    "Extracts FILE with the stub's own code: the same messages and questions as\n"
    "running it as a self-extracting file.  The DOS words DIR, /W, /P and /N behind\n"
    "FILE work as they do there; the options go before FILE.\n"
    "\n"
    "  -d DIR     extract into DIR (any host path; created if missing)\n"
    "  -o         overwrite existing files without asking (/W)\n"
    "  -n         never overwrite: answer No to every overwrite question\n"
    "  -p         put the members under their stored paths (/P)\n"
    "  -y         no \"Continue?\" question after the archive comment (/N)\n"
    "\n"
    "Exit status: 0 when every member was written (or left alone by a No to\n"
    "an overwrite question, or to \"Continue?\"), 1 when a member was not written\n"
    "(it could not be opened or created, failed its CRC check, or has a method not\n"
    "supported), 2 for a command line it cannot use, 7 when FILE cannot be read or\n"
    "holds no archive, or the run stopped at a read or disk error or for lack of\n"
    "memory.\n";

// One extraction, a run of the stub's own code with the builder's hooks.
// The stub's own exit code says 0 for a member it could not open and for one
// of a method it does not know, since running the file must go on saying
// so; the builder tells the truth by watching each member go through the
// stub's ExtractMember.  A No to an overwrite question (asked in the stub's
// words, or answered by -n) leaves the member alone, which is no failure.
class Extraction final : public RunHooks {
 public:
  explicit Extraction(bool neverOverwrite) : neverOverwrite_(neverOverwrite) {}

  std::uint16_t AnswerOverwrite(const char* path) override {
    const std::uint16_t yes = neverOverwrite_ ? 0 : RunHooks::AnswerOverwrite(path);
    declined_ = yes == 0;
    return yes;
  }

  void TakeMember(const char* destination) override {
    declined_ = false;
    if (ExtractMember(destination)) {
      ++written;
    } else if (!declined_) {
      ++notWritten;
    }
  }

  unsigned written = 0;
  unsigned notWritten = 0;

 private:
  bool neverOverwrite_;
  bool declined_ = false;
};

// Runs the stub's own code on FILE: the DOS words behind FILE become its
// command tail, followed by the switch words of the options, FILE the
// program file it opens, and the archive's place in FILE its ArchiveOffset.
// -d makes DIR the working directory, so that a host path of any length and
// any characters needs no DOS word.
int CommandExtract(const std::vector<std::string>& args) {
  std::optional<std::string> directory;
  bool overwrite = false, neverOverwrite = false, keepPaths = false, noQuestion = false;
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    const bool flag = name == "--help" || name == "-h" || name == "-o" || name == "-n" || name == "-p" ||
                      name == "-y";
    if (flag && reader.HasAttached() && !reader.TakeCluster()) {
      return Misuse("extract: " + name + " takes no value", "extract");
    }
    if (name == "--help" || name == "-h") {
      std::cout << kExtractUsage;
      return 0;
    } else if (name == "-d") {
      directory = reader.Value();
      if (!directory || directory->empty()) return Misuse("extract: -d needs a directory", "extract");
    } else if (name == "-o") {
      overwrite = true;
    } else if (name == "-n") {
      neverOverwrite = true;
    } else if (name == "-p") {
      keepPaths = true;
    } else if (name == "-y") {
      noQuestion = true;
    } else {
      return Misuse("extract: unknown option " + name, "extract");
    }
  }
  std::vector<std::string> rest = reader.Rest();
  if (rest.empty() || (rest[0].size() > 1 && rest[0][0] == '-' && !reader.EndedByDoubleDash())) {
    return Misuse("extract needs FILE", "extract");
  }
  for (std::size_t i = 1; i < rest.size() && !reader.EndedByDoubleDash(); ++i) {
    if (rest[i].size() > 1 && rest[i][0] == '-') {
      return Misuse("extract: " + rest[i] + " after FILE: options go before FILE", "extract");
    }
  }
  if (overwrite && neverOverwrite) return Misuse("extract: give either -o or -n", "extract");
  if (directory) {
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i][0] != '/') return Misuse("extract: give either -d DIR or a DIR word behind FILE", "extract");
    }
  }
  sfxbuild::ArchiveFile file;
  if (const sfxbuild::Status opened = file.Open(rest[0]); !opened) {
    std::fprintf(stderr, "sfxbuild: %s\n", opened.error().c_str());
    return sfxbuild::kStatusReadError;
  }
  const auto where = sfxbuild::LocateArchive(file);
  const bool bareStub = !where && where.error() == sfxbuild::kBareStubReason && file.size() <= 0xFFFFFFFFu;
  if (!where && !bareStub) {
    std::fprintf(stderr, "sfxbuild: %s: %s\n", rest[0].c_str(), where.error().c_str());
    return sfxbuild::kStatusReadError;
  }
  std::error_code ec;
  const fs::path program = fs::absolute(rest[0], ec);
  if (directory) {
    fs::create_directories(*directory, ec);
    if (ec || ::chdir(directory->c_str()) != 0) {
      return Fail(*directory + ": " + (ec ? ec.message() : std::string(std::strerror(errno))));
    }
  }

  std::vector<std::string> words = {"sfxbuild"};
  words.insert(words.end(), rest.begin() + 1, rest.end());
  // The options as the switches they stand for, behind the DOS words: a
  // switch word never touches the destination.
  if (overwrite) words.push_back("/W");
  if (keepPaths) words.push_back("/P");
  if (noQuestion) words.push_back("/N");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  dos::host::Start(static_cast<int>(words.size()), argv.data());
  dos::host::SetProgramPath(program.c_str());
  SetArchiveOffset(where ? where->offset : static_cast<std::uint32_t>(file.size()));

  Extraction extraction(neverOverwrite);
  const RunEnd end = RunWithHooks(dos::CommandTail(), extraction);
  dos::FlushConsole();
  if (end == kRunDestinationTooLong) return sfxbuild::kStatusDamaged;
  if (end == kRunDeclined) return sfxbuild::kStatusGood;
  if (bareStub) {
    // The stub's warning has been shown, as running the stub shows it; the
    // status says that nothing was there.
    std::fprintf(stderr, "sfxbuild: %s: %s\n", rest[0].c_str(), sfxbuild::kBareStubReason);
    return sfxbuild::kStatusReadError;
  }
  if (ExitCode >= kExitNoMemory) return sfxbuild::kStatusReadError;
  return extraction.notWritten != 0 || ExitCode != 0 ? sfxbuild::kStatusDamaged : sfxbuild::kStatusGood;
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("sfxbuild %s\n", SFX_VERSION);
    return 0;
  }
  if (command == "attach") return CommandAttach(args);
  if (command == "create") return CommandCreate(args);
  if (command == "list") return CommandList(args);
  if (command == "test") return CommandTest(args);
  if (command == "extract") return CommandExtract(args);
  return Misuse("unknown command " + command);
}

std::string NotWritten(const std::string& message) {
  return g_out.empty() ? message : message + "; " + g_out + " not written";
}

}  // namespace

int main(int argc, char** argv) {
  dos::host::KeepStandardStreamsOpen();
  // Every failure the commands foresee is a message and a status; this is
  // the last resort for what they do not (memory running out, above all).
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(NotWritten("out of memory"));
  } catch (const std::exception& e) {
    return Fail(NotWritten(e.what()));
  } catch (...) {
    return Fail(NotWritten("an unexpected error"));
  }
}
