// sfxbuild: makes self-extracting files and lists, tests and extracts
// archives.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive/fields.h"
#include "console/console.h"
#include "dos/posix.h"
#include "startup/switches.h"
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
    "       sfxbuild attach [--host | --stub STUB] OUT ARCHIVE\n"
    "       sfxbuild list FILE\n"
    "       sfxbuild test FILE\n"
    "       sfxbuild extract FILE [DIR] [/W] [/P] [/N]\n"
    "       sfxbuild --help | --version\n"
    "\n"
    "  create   make the self-extracting file OUT from files and directories\n"
    "  attach   make the self-extracting file OUT from a stub and a raw archive\n"
    "           (both make a DOS program by default; --host makes one for this host)\n"
    "  list     show the members, comments and totals of an archive\n"
    "  test     expand every member in memory and check its CRC\n"
    "  extract  extract an archive exactly as running it would\n"
    "\n"
    "FILE is a self-extracting file (DOS or host, of our stubs or the delivered DOS\n"
    "stub's layout) or a raw archive.  `sfxbuild create --help` lists the options\n"
    "of create.\n";

constexpr char kAttachUsage[] =
    "usage: sfxbuild attach [--host | --stub STUB] OUT ARCHIVE\n"
    "\n"
    "Makes the self-extracting file OUT from a stub and a raw archive: by default a\n"
    "DOS program, from the DOS stub sfxstub.exe beside sfxbuild.\n"
    "\n"
    "      --host                   a self-extracting file for this host instead,\n"
    "                               from the host stub sfxstub beside sfxbuild\n"
    "      --stub STUB              the stub to copy: one of ours (DOS or host) or\n"
    "                               one in the delivered DOS stub's layout\n";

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
    "  -q, --quiet                  no line per member\n"
    "      --progress               a progress line on standard error (shown\n"
    "                               anyway on a terminal for large inputs)\n";

constexpr std::uint64_t kLargeInput = 1 << 20;

int Fail(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\n", message.c_str());
  return 1;
}

// Misuse of the command line: the message and a pointer to the usage.
int Misuse(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\nTry 'sfxbuild --help'.\n", message.c_str());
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

void Warn(const std::string& message) { std::cerr << "sfxbuild: warning: " << message << "\n"; }

// Options before operands: "-x VALUE", "-xVALUE", "--long VALUE" and
// "--long=VALUE"; "--" ends the options.
class OptionReader {
 public:
  explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

  // The next option's name ("-m", "--method"), or empty at the operands.
  std::string Next() {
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
    if (a[1] == '-') {
      const auto eq = a.find('=');
      if (eq != std::string::npos) attached_ = a.substr(eq + 1);
      return a.substr(0, eq);
    }
    if (a.size() > 2) attached_ = a.substr(2);
    return a.substr(0, 2);
  }
  bool HasAttached() const { return attached_.has_value(); }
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
  bool ended_ = false;
};

int CommandAttach(const std::vector<std::string>& args) {
  StubChoice choice;
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    if ((name == "--help" || name == "-h" || name == "--host") && reader.HasAttached()) {
      return Misuse("attach: " + name + " takes no value");
    }
    if (name == "--help" || name == "-h") {
      std::cout << kAttachUsage;
      return 0;
    } else if (name == "--host") {
      choice.host = true;
    } else if (name == "--stub") {
      const auto v = reader.Value();
      if (!v) return Misuse("attach: --stub needs a value");
      choice.named = *v;
    } else {
      return Misuse("attach: unknown option " + name);
    }
  }
  const std::vector<std::string> operands = reader.Rest();
  if (operands.size() != 2) return Misuse("attach needs OUT and ARCHIVE");
  if (choice.Conflicts("attach")) return 2;
  const auto stub = choice.Path();
  if (!stub) return Fail(stub.error());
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
  StubChoice choice;

  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    auto value = [&]() -> std::optional<std::string> {
      auto v = reader.Value();
      if (!v) Misuse("create: " + name + " needs a value");
      return v;
    };
    const bool flag = name == "-p" || name == "--paths" || name == "-q" || name == "--quiet" ||
                      name == "--progress" || name == "--raw-comment" || name == "--help" || name == "-h" ||
                      name == "--host";
    if (flag && reader.HasAttached()) return Misuse("create: " + name + " takes no value");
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
      else return Misuse("create: unknown method " + *v + " (auto, store, 10 or 11)");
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
      if (eq == std::string::npos || eq == 0) return Misuse("create: --member-comment needs PATH=TEXT");
      memberComments.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (name == "-p" || name == "--paths") {
      keepPaths = true;
    } else if (name == "-q" || name == "--quiet") {
      options.quiet = true;
    } else if (name == "--progress") {
      forceProgress = true;
    } else if (name == "--host") {
      choice.host = true;
    } else if (name == "--stub") {
      const auto v = value();
      if (!v) return 2;
      choice.named = *v;
    } else {
      return Misuse("create: unknown option " + name);
    }
  }
  const std::vector<std::string> operands = reader.Rest();
  if (operands.size() < 2) return Misuse("create needs OUT and at least one PATH");
  for (std::size_t i = 1; i < operands.size() && !reader.EndedByDoubleDash(); ++i) {
    if (operands[i].size() > 1 && operands[i][0] == '-') {
      return Misuse("create: " + operands[i] + " after OUT: options go before OUT (or write ./" +
                    operands[i] + ")");
    }
  }
  if (commentText && commentFile) return Misuse("create: give either --comment or --comment-file");
  if (rawComment && !commentFile) return Misuse("create: --raw-comment goes with --comment-file");
  if (choice.Conflicts("create")) return 2;

  const fs::path out = operands[0];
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
  const auto gathered = sfxbuild::GatherInputs(paths);
  if (!gathered) return Fail(gathered.error());
  const std::vector<sfxbuild::InputFile>& inputs = gathered->files;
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
  for (const auto& m : plan->mappings) std::cout << "mapped  " << m << "\n";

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
  return 0;
}

// FILE alone, after any "--".
std::optional<std::string> SingleFile(const std::string& command, const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
  if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-' && args[0] != "--")) {
    Misuse(command + " needs one FILE");
    return std::nullopt;
  }
  return rest[0];
}

bool WantsHelp(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

int CommandList(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::cout << "usage: sfxbuild list FILE\n";
    return 0;
  }
  const auto file = SingleFile("list", args);
  if (!file) return 2;
  return sfxbuild::ListArchive(*file, std::cout, std::cerr);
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

// Runs the stub's own code on FILE: the words behind FILE become its command
// tail, FILE the program file it opens, and the archive's place in FILE its
// ArchiveOffset.
int CommandExtract(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::cout << "usage: sfxbuild extract FILE [DIR] [/W] [/P] [/N]\n"
                 "Extracts FILE as running it as a self-extracting file would: the same\n"
                 "messages, questions and exit status.\n";
    return 0;
  }
  std::vector<std::string> rest = args;
  if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
  if (rest.empty() || (rest[0].size() > 1 && rest[0][0] == '-' && args[0] != "--")) {
    return Misuse("extract needs FILE");
  }
  sfxbuild::ArchiveFile file;
  if (const sfxbuild::Status opened = file.Open(rest[0]); !opened) {
    std::fprintf(stderr, "sfxbuild: %s\n", opened.error().c_str());
    return sfxbuild::kStatusReadError;
  }
  const auto where = sfxbuild::LocateArchive(file);
  if (!where) {
    std::fprintf(stderr, "sfxbuild: %s: %s\n", rest[0].c_str(), where.error().c_str());
    return sfxbuild::kStatusReadError;
  }
  std::error_code ec;
  const fs::path program = fs::absolute(rest[0], ec);

  std::vector<std::string> words = {"sfxbuild"};
  words.insert(words.end(), rest.begin() + 1, rest.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  dos::host::Start(static_cast<int>(words.size()), argv.data());
  dos::host::SetProgramPath(program.c_str());
  SetArchiveOffset(where->offset);
  StubMain();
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

}  // namespace

int main(int argc, char** argv) {
  // Every failure the commands foresee is a message and a status; this is
  // the last resort for what they do not (memory running out, above all).
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  } catch (...) {
    return Fail("an unexpected error");
  }
}
