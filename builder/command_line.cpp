// The builder's command line read into what each command is to do.
#include "builder/command_line.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "builder/cli_table.h"
#include "builder/text.h"
#include "startup/command_line.h"

namespace sfxbuild {

// Turns the words behind a command name into that command's request struct and reports what cannot
// be used. The Read functions share one contract: an empty optional means the request is filled in
// and the command may run, while a number is the exit status to end with, 0 after printing help
// and kStatusMisuse after a complaint already on stderr. OptionReader walks the words from left to
// right, and the operands come from its Rest once Next has returned an empty name. Conflicts
// between options are checked after that loop, so their order does not matter. A request may be
// partly filled when a status comes back, so it is meant for use only after an empty result.
int Fail(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\n", ShownMessage(message).c_str());
  return 1;
}

void Warn(const std::string& message) { std::cerr << "sfxbuild: warning: " << ShownMessage(message) << "\n"; }

}  // namespace sfxbuild

namespace sfxbuild::cli {

// Returns the status so that a caller can complain and leave in one return statement. An empty
// command points the user at the general help instead of a command's own.
int Misuse(const std::string& message, const std::string& command) {
  const std::string help = command.empty() ? "sfxbuild --help" : "sfxbuild " + command + " --help";
  std::fprintf(stderr, "sfxbuild: %s\nTry '%s'.\n", ShownMessage(message).c_str(), help.c_str());
  return kStatusMisuse;
}

namespace {

// More threads than this would only cost memory: no machine it runs on has
// the cores.
constexpr unsigned kMostJobs = 1024;

// The value of -j: digits only, 0 to kMostJobs.
std::optional<unsigned> JobCount(const std::string& text) {
  // The length test comes before std::stoul, which throws on numbers too large for it; four digits
  // give at most 9999. The digit test also keeps out signs and blanks, which std::stoul would
  // accept. "1024" passes, "1025" fails at the range test below, and "0008" reads as 8.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned n = static_cast<unsigned>(std::stoul(text));
  if (n > kMostJobs) return std::nullopt;
  return n;
}

// A misuse when both are given: one line, status 2.
bool Conflicts(const StubChoice& choice, const std::string& command) {
  // Prints its own message, so a caller returns kStatusMisuse without calling Misuse as well.
  if (!choice.host || !choice.named) return false;
  std::fprintf(stderr, "sfxbuild: %s: give either --host or --stub STUB, not both\n", command.c_str());
  return true;
}

// Options before operands: "-x VALUE", "-xVALUE", "--long VALUE" and
// "--long=VALUE"; "--" ends the options.
class OptionReader {
 public:
  // Keeps a reference, not a copy: the argument vector must outlive the reader.
  explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

  // The next option's name ("-m", "--method"), or empty at the operands.
  std::string Next() {
    // Letters put back by TakeCluster come before the next argument, and i_ stays put because it
    // already stands behind the whole cluster. For "-qmstore" in create, Next gives "-q",
    // TakeCluster stores "-mstore", and the next call gives "-m" with "store" attached.
    if (cluster_) {
      const std::string a = *std::exchange(cluster_, std::nullopt);
      if (a.size() > 2) attached_ = a.substr(2);
      return a.substr(0, 2);
    }
    if (i_ >= args_.size()) return {};
    const std::string& a = args_[i_];
    // The "--" itself is stepped over, so Rest starts at the word behind it.
    if (a == "--") {
      ++i_;
      ended_ = true;
      return {};
    }
    // An empty word or a lone "-" is an operand, not an option. i_ is not moved here, so Rest
    // includes the word that stopped the reading.
    if (a.size() < 2 || a[0] != '-') return {};
    ++i_;
    // Text left over from an earlier option must not become the value of this one.
    attached_.reset();
    shortOption_ = a[1] != '-';
    if (a[1] == '-') {
      // "--method=store" gives the name "--method" and the value "store". "--method=" attaches an
      // empty value, which still counts as given. Without '=' the position is npos and substr
      // returns the whole word.
      const auto eq = a.find('=');
      if (eq != std::string::npos) attached_ = a.substr(eq + 1);
      return a.substr(0, eq);
    }
    // Everything behind the letter is the value, an '=' included: "-m=store" carries "=store".
    if (a.size() > 2) attached_ = a.substr(2);
    return a.substr(0, 2);
  }
  bool HasAttached() const { return attached_.has_value(); }
  // For a short flag with letters behind it ("-qp"): takes the letters as
  // the next options, as getopt does.  False for a long option, whose
  // attached text is a value it does not take.
  bool TakeCluster() {
    // Changes the reader when it succeeds, so callers ask it last, after HasAttached and, where
    // the command has options with values, after IsFlag. Otherwise "-mstore" would be split into
    // letters.
    if (!attached_ || !shortOption_) return false;
    cluster_ = "-" + *std::exchange(attached_, std::nullopt);
    return true;
  }
  // Attached text wins; otherwise the next argument is consumed whatever it looks like, so "-m -q"
  // makes "-q" the value of -m. Empty only when the arguments have run out.
  std::optional<std::string> Value() {
    if (attached_) return std::exchange(attached_, std::nullopt);
    if (i_ >= args_.size()) return std::nullopt;
    return args_[i_++];
  }
  // Meaningful once Next has returned an empty name; before that it would still hold unread
  // options.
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

// True for a destination the stub's command tail carries as it stands.
bool IsDosWord(const std::string& word) {
  if (word.empty() || word.size() + 2 > kDestinationSize) return false;
  for (const char c : word) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as if they were control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/') return false;
  }
  return true;
}

}  // namespace

// Does not call TakeCluster, so text attached to a flag is refused for short and long options
// alike. Options are recognised before the operands alone: in "OUT ARCHIVE --force" the last word
// counts as a third operand and the line is refused.
std::optional<int> ReadAttach(const std::vector<std::string>& args, AttachRequest& request) {
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    if (IsFlag(kAttach, name) && reader.HasAttached()) {
      return Misuse("attach: " + name + " takes no value", "attach");
    }
    if (name == "--help" || name == "-h") {
      std::cout << CommandUsage(kAttach);
      return 0;
    } else if (name == "--host") {
      request.choice.host = true;
    } else if (name == "--force") {
      request.force = true;
    } else if (name == "--stub") {
      const auto v = reader.Value();
      if (!v) return Misuse("attach: --stub needs a value", "attach");
      request.choice.named = *v;
    } else {
      return Misuse("attach: unknown option " + name, "attach");
    }
  }
  request.operands = reader.Rest();
  if (request.operands.size() != 2) return Misuse("attach needs OUT and ARCHIVE", "attach");
  if (Conflicts(request.choice, "attach")) return kStatusMisuse;
  return std::nullopt;
}

std::optional<int> ReadCreate(const std::vector<std::string>& args, CreateRequest& request) {
  CreateOptions& options = request.options;
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    auto value = [&]() -> std::optional<std::string> {
      auto v = reader.Value();
      // The status from Misuse is dropped here because the lambda returns the value; callers see
      // the empty optional and return kStatusMisuse themselves.
      if (!v) Misuse("create: " + name + " needs a value", "create");
      return v;
    };
    // The order of the tests matters, since TakeCluster takes the attached text away. "-qp" goes
    // on as -q and then -p, "--quiet=1" is a misuse, and "-mstore" keeps its text for value().
    if (IsFlag(kCreate, name) && reader.HasAttached() && !reader.TakeCluster()) {
      return Misuse("create: " + name + " takes no value", "create");
    }
    if (name == "--help" || name == "-h") {
      std::cout << CommandUsage(kCreate);
      return 0;
    } else if (name == "-m" || name == "--method") {
      const auto v = value();
      if (!v) return kStatusMisuse;
      if (*v == "auto") options.method = MethodChoice::kAuto;
      else if (*v == "store") options.method = MethodChoice::kStore;
      else if (*v == "10") options.method = MethodChoice::kMethod10;
      else if (*v == "11") options.method = MethodChoice::kMethod11;
      else return Misuse("create: unknown method " + *v + " (auto, store, 10 or 11)", "create");
    } else if (name == "-c" || name == "--comment") {
      // Tests whether a value was given, not whether it has text: an empty comment is accepted.
      if (!(request.commentText = value())) return kStatusMisuse;
    } else if (name == "--comment-file") {
      if (!(request.commentFile = value())) return kStatusMisuse;
    } else if (name == "--raw-comment") {
      request.rawComment = true;
    } else if (name == "--member-comment") {
      const auto v = value();
      if (!v) return kStatusMisuse;
      // Splits at the first '=', so "a.txt=x=y" gives the path "a.txt" and the text "x=y". An
      // empty text is accepted, an empty path is not.
      const auto eq = v->find('=');
      if (eq == std::string::npos || eq == 0) return Misuse("create: --member-comment needs PATH=TEXT", "create");
      request.memberComments.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (name == "-p" || name == "--paths") {
      request.keepPaths = true;
    } else if (name == "-q" || name == "--quiet") {
      options.quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      options.verbose = true;
    } else if (name == "--progress") {
      request.forceProgress = true;
    } else if (name == "-j" || name == "--jobs") {
      const auto v = value();
      if (!v) return kStatusMisuse;
      const auto jobs = JobCount(*v);
      if (!jobs) {
        return Misuse("create: " + name + " takes a number of threads from 0 to " + std::to_string(kMostJobs) +
                          ", not " + *v,
                      "create");
      }
      options.jobs = *jobs;
    } else if (name == "-x" || name == "--exclude") {
      const auto v = value();
      if (!v) return kStatusMisuse;
      // Repeated -x options add up in the order given, whereas a repeated -m or -j replaces the
      // earlier value.
      request.leaveOut.push_back(*v);
    } else if (name == "--from") {
      const auto v = value();
      if (!v) return kStatusMisuse;
      request.fromArchive = *v;
    } else if (name == "-@" || name == "--names-stdin") {
      request.pathsFromInput = true;
    } else if (name == "--host") {
      request.choice.host = true;
    } else if (name == "--stub") {
      const auto v = value();
      if (!v) return kStatusMisuse;
      request.choice.named = *v;
    } else {
      return Misuse("create: unknown option " + name, "create");
    }
  }
  const std::vector<std::string>& operands = request.operands = reader.Rest();
  // OUT alone is enough when the members come from standard input or from another archive;
  // otherwise a PATH must follow it.
  if (operands.size() < (request.pathsFromInput || request.fromArchive ? 1u : 2u)) {
    return Misuse("create needs OUT and at least one PATH", "create");
  }
  // Catches "OUT -q file", where -q would otherwise be taken for a path. Operand 0 needs no test,
  // because Next would have read a leading option there. A lone "-" passes, and after "--" nothing
  // is refused for its dash.
  for (std::size_t i = 1; i < operands.size() && !reader.EndedByDoubleDash(); ++i) {
    if (operands[i].size() > 1 && operands[i][0] == '-') {
      return Misuse("create: " + operands[i] + " after OUT: options go before OUT (or write ./" +
                    operands[i] + ")",
                    "create");
    }
  }
  if (options.quiet && options.verbose) return Misuse("create: give either -q or -v", "create");
  if (request.commentText && request.commentFile) {
    return Misuse("create: give either --comment or --comment-file", "create");
  }
  if (request.rawComment && !request.commentFile) {
    return Misuse("create: --raw-comment goes with --comment-file", "create");
  }
  if (Conflicts(request.choice, "create")) return kStatusMisuse;
  return std::nullopt;
}

namespace {

// list and test: flags, then FILE alone.  SET takes a flag of the command's
// own and says whether it was one.
std::optional<int> ReadFlagsAndFile(const std::vector<std::string>& args, Command command, const std::string& word,
                                    const std::function<bool(const std::string&)>& set, std::string& file) {
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    // No IsFlag test is needed, since no option of these commands takes a value: attached text is
    // either more short flags or a mistake.
    if (reader.HasAttached() && !reader.TakeCluster()) return Misuse(word + ": " + name + " takes no value", word);
    if (name == "--help" || name == "-h") {
      std::cout << CommandUsage(command);
      return 0;
    }
    if (!set(name)) return Misuse(word + ": unknown option " + name, word);
  }
  const std::vector<std::string> rest = reader.Rest();
  if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-' && !reader.EndedByDoubleDash())) {
    return Misuse(word + " needs one FILE", word);
  }
  file = rest[0];
  return std::nullopt;
}

}  // namespace

// -v and --json write the same field, so the last one given decides the format.
std::optional<int> ReadList(const std::vector<std::string>& args, ListRequest& request) {
  return ReadFlagsAndFile(args, kList, "list", [&](const std::string& name) {
    if (name == "-v" || name == "--verbose") {
      request.format = ListFormat::kVerbose;
    } else if (name == "--json") {
      request.format = ListFormat::kJson;
    } else {
      return false;
    }
    return true;
  }, request.file);
}

// The callback refuses every name, which leaves the help options as the only ones accepted.
std::optional<int> ReadTest(const std::vector<std::string>& args, TestRequest& request) {
  return ReadFlagsAndFile(args, kTest, "test", [](const std::string&) { return false; }, request.file);
}

std::optional<int> ReadExtract(const std::vector<std::string>& args, ExtractRequest& request) {
  OptionReader reader(args);
  for (std::string name; !(name = reader.Next()).empty();) {
    if (IsFlag(kExtract, name) && reader.HasAttached() && !reader.TakeCluster()) {
      return Misuse("extract: " + name + " takes no value", "extract");
    }
    if (name == "--help" || name == "-h") {
      std::cout << CommandUsage(kExtract);
      return 0;
    } else if (name == "-d") {
      request.directory = reader.Value();
      // Unlike the values in create, an empty one is refused here as well as a missing one.
      if (!request.directory || request.directory->empty()) {
        return Misuse("extract: -d needs a directory", "extract");
      }
    } else if (name == "-o") {
      request.overwrite = true;
    } else if (name == "-n") {
      request.neverOverwrite = true;
    } else if (name == "-p") {
      request.keepPaths = true;
    } else if (name == "-y") {
      request.noQuestion = true;
    } else {
      return Misuse("extract: unknown option " + name, "extract");
    }
  }
  const std::vector<std::string> rest = reader.Rest();
  if (rest.empty() || (rest[0].size() > 1 && rest[0][0] == '-' && !reader.EndedByDoubleDash())) {
    return Misuse("extract needs FILE", "extract");
  }
  for (std::size_t i = 1; i < rest.size() && !reader.EndedByDoubleDash(); ++i) {
    if (rest[i].size() > 1 && rest[i][0] == '-') {
      return Misuse("extract: " + rest[i] + " after FILE: options go before FILE", "extract");
    }
  }
  // Behind FILE: the switches as the options they stand for, and at most one
  // destination.  A destination the stub's own parsing carries unchanged (a
  // DOS word: no '/', no blank, short enough) stays a word behind FILE, so
  // that the messages name the members as running the file names them; any
  // other host path is taken as -d takes it.
  std::vector<std::string> words = {rest[0]};
  // Starts out true when -d was given, so a directory word behind FILE is then refused as a second
  // destination.
  bool destination = request.directory.has_value();
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    // Clearing bit 0x20 folds lower case into upper: 'w' is 0x77 and becomes 0x57, 'W'. Only
    // two-character words count as switches, so "/w" is one and "/tmp" is a path. This holds after
    // "--" too.
    const char letter = w.size() == 2 && w[0] == '/' ? static_cast<char>(w[1] & ~0x20) : 0;
    if (letter == 'W') {
      request.overwrite = true;
    } else if (letter == 'P') {
      request.keepPaths = true;
    } else if (letter == 'N') {
      // /N means the same as -y, not -n: it turns questions off and leaves neverOverwrite alone.
      request.noQuestion = true;
    } else if (w.size() == 2 && w[0] == '/') {
      return Misuse("extract: unknown switch " + w + " (the switches are /W, /P and /N)", "extract");
    } else if (destination) {
      return Misuse(request.directory ? "extract: give either -d DIR or a DIR word behind FILE"
                                      : "extract: give one DIR behind FILE, not two",
                    "extract");
    } else {
      destination = true;
      // "OUT" is kept as a second operand, while "/tmp/out" or "my dir" goes into
      // request.directory.
      if (IsDosWord(w)) {
        words.push_back(w);
      } else {
        request.directory = w;
      }
    }
  }
  // The operands now hold FILE and at most one destination word; the switches have become fields
  // of the request.
  request.operands = std::move(words);
  // Checked after the words behind FILE, so that /W together with -n is caught like -o with -n.
  if (request.overwrite && request.neverOverwrite) return Misuse("extract: give either -o or -n", "extract");
  return std::nullopt;
}

}  // namespace sfxbuild::cli
