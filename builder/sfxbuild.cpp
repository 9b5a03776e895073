// sfxbuild: makes self-extracting files and lists, tests and extracts
// archives.  Its command line is read in command_line.cpp from the table in
// cli_table.cpp; create and attach run in run_create.cpp; list, test and
// extract run here.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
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
#include "builder/cli_table.h"
#include "builder/command_line.h"
#include "builder/files.h"
#include "builder/inspect.h"
#include "builder/report.h"
#include "builder/run_commands.h"

#ifndef SFX_VERSION
#define SFX_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

using sfxbuild::Fail;
using sfxbuild::cli::Misuse;

// FILE as it is opened: "-" is standard input's copy.  False after saying
// why it cannot be read.
bool Readable(std::string& file) {
  if (file != "-") return true;
  if (isatty(STDIN_FILENO) != 0) {
    Fail("standard input is a terminal: pipe the file in (cat FILE | sfxbuild ... -) or name it");
    return false;
  }
  const auto copy = sfxbuild::StandardInputPath();
  if (!copy) {
    Fail(copy.error());
    return false;
  }
  file = copy->string();
  return true;
}

int CommandList(const std::vector<std::string>& args) {
  sfxbuild::cli::ListRequest request;
  if (const auto status = sfxbuild::cli::ReadList(args, request)) return *status;
  if (!Readable(request.file)) return sfxbuild::kStatusReadError;
  return sfxbuild::ListArchive(request.file, std::cout, std::cerr, request.format);
}

int CommandTest(const std::vector<std::string>& args) {
  sfxbuild::cli::TestRequest request;
  if (const auto status = sfxbuild::cli::ReadTest(args, request)) return *status;
  if (!Readable(request.file)) return sfxbuild::kStatusReadError;
  return sfxbuild::TestArchive(request.file, std::cout, std::cerr);
}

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
  sfxbuild::cli::ExtractRequest request;
  if (const auto status = sfxbuild::cli::ReadExtract(args, request)) return *status;
  const std::optional<std::string>& directory = request.directory;
  const bool overwrite = request.overwrite, keepPaths = request.keepPaths, noQuestion = request.noQuestion;
  const bool neverOverwrite = request.neverOverwrite;
  std::vector<std::string>& rest = request.operands;
  if (!Readable(rest[0])) return sfxbuild::kStatusReadError;
  const std::string label = sfxbuild::FileLabel(rest[0]);
  sfxbuild::ArchiveFile file;
  if (const sfxbuild::Status opened = file.Open(rest[0]); !opened) {
    std::fprintf(stderr, "sfxbuild: %s\n", opened.error().c_str());
    return sfxbuild::kStatusReadError;
  }
  const auto where = sfxbuild::LocateArchive(file);
  const bool bareStub = !where && where.error() == sfxbuild::kBareStubReason && file.size() <= 0xFFFFFFFFu;
  if (!where && !bareStub) {
    std::fprintf(stderr, "sfxbuild: %s: %s\n", label.c_str(), where.error().c_str());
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
    std::fprintf(stderr, "sfxbuild: %s: %s\n", label.c_str(), sfxbuild::kBareStubReason);
    return sfxbuild::kStatusReadError;
  }
  if (ExitCode >= kExitNoMemory) return sfxbuild::kStatusReadError;
  return extraction.notWritten != 0 || ExitCode != 0 ? sfxbuild::kStatusDamaged : sfxbuild::kStatusGood;
}


int CommandCreate(const std::vector<std::string>& args) {
  sfxbuild::cli::CreateRequest request;
  if (const auto status = sfxbuild::cli::ReadCreate(args, request)) return *status;
  return sfxbuild::RunCreate(request);
}

int CommandAttach(const std::vector<std::string>& args) {
  sfxbuild::cli::AttachRequest request;
  if (const auto status = sfxbuild::cli::ReadAttach(args, request)) return *status;
  return sfxbuild::RunAttach(request);
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(sfxbuild::cli::Usage().c_str(), stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") {
    std::fputs(sfxbuild::cli::Usage().c_str(), stdout);
    return 0;
  }
  if (command == "help") {
    if (args.empty()) {
      std::fputs(sfxbuild::cli::Usage().c_str(), stdout);
      return 0;
    }
    if (args.size() > 1) return Misuse("help takes one COMMAND");
    const sfxbuild::cli::CommandInfo* info = sfxbuild::cli::FindCommand(args[0]);
    if (info == nullptr) return Misuse("help: no command " + args[0]);
    std::fputs(sfxbuild::cli::CommandUsage(info->bit).c_str(), stdout);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::printf("sfxbuild %s\n", SFX_VERSION);
    return 0;
  }
  if (command == "attach") return CommandAttach(args);
  if (command == "create") return CommandCreate(args);
  if (command == "list") return CommandList(args);
  if (command == "test") return CommandTest(args);
  if (command == "extract") return CommandExtract(args);
  if (command.size() > 1 && command[0] == '-') return Misuse("unknown option " + command);
  return Misuse("unknown command " + command);
}

std::string NotWritten(const std::string& message) {
  const std::string& out = sfxbuild::OutBeingWritten();
  return out.empty() ? message : message + "; " + out + " not written";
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
