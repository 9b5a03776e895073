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
#include "startup/run.h"
#include "startup/switches.h"
#include "tools/cli_table.h"
#include "tools/command_line.h"
#include "tools/inspect.h"
#include "tools/report.h"
#include "tools/run_commands.h"

#ifndef SFX_VERSION
// Stands in when the build defines no version, so that --version still compiles and prints
// "sfxbuild unknown".
#define SFX_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

using sfxbuild::Fail;
using sfxbuild::cli::Misuse;

int CommandList(const std::vector<std::string>& args) {
  sfxbuild::cli::ListRequest request;
  if (const auto status = sfxbuild::cli::ReadList(args, request)) return *status;
  return sfxbuild::ListArchive(request.file, std::cout, std::cerr, request.format);
}

int CommandTest(const std::vector<std::string>& args) {
  sfxbuild::cli::TestRequest request;
  if (const auto status = sfxbuild::cli::ReadTest(args, request)) return *status;
  return sfxbuild::TestArchive(request.file, std::cout, std::cerr);
}

// What became of the members of one extraction.  The stub's own exit code
// says 0 for a member it could not open and for one of a method it does not
// know, since running the file must go on saying so; the builder tells the
// truth by watching each member go through the stub's ExtractMember.
struct ExtractTally {
  // Set while CommandExtract reads its options and read for each member that already exists.
  bool neverOverwrite = false;  // -n
  unsigned written = 0;
  // Decides between the good and the damaged status at the end. A member left alone because of -n
  // or a No is not counted.
  unsigned notWritten = 0;
};
// Global because ExtractWatched is handed nothing but the destination: the setting of -n goes in
// and the counts come out this way.
ExtractTally g_tally;

// Asks through the same DOS layer the stub's code uses, so path is a DOS path as OutputPathOf
// builds it, not a host path.
bool OutputExists(const char* path) {
  constexpr std::uint16_t kFindAnyFile = 7;
  std::uint8_t transferArea[43];
  // The search writes its result into the current transfer area. It is pointed at the local buffer
  // for this one call and put back before returning: left as it is, it would point into a stack
  // frame that is gone, and whatever the previous area held is not disturbed.
  const dos::FarPtr savedDta = dos::GetDta();
  dos::SetDta(dos::FarPtr::FromNear(transferArea));
  const bool exists = dos::FindFirst(dos::FarPtr::FromNear(path), kFindAnyFile);
  dos::SetDta(savedDta);
  return exists;
}

// The output path as ExtractMember makes it, or false where it would refuse
// the member as one it cannot open (and say so itself).
bool OutputPathOf(const char* destination, char (&path)[kOutputPathSize]) {
  // The parts are joined as they stand, with no separator added: the destination, the stored path
  // if those are in use, then the name from the header of the current member.
  std::string p = destination;
  if (UseStoredPaths) p += StoredPath;
  const auto* name = EntryHeader + archive::kNameAt;
  // The name field need not end in a zero: find stops at the first zero or at the end of the
  // field. "A.TXT" followed by zeros adds five characters.
  p.append(reinterpret_cast<const char*>(name), std::find(name, name + archive::kNameSize, 0) - name);
  // Equal is already too long, since the terminating zero needs a place as well; the copy below
  // takes size() + 1 bytes.
  if (p.size() >= kOutputPathSize) return false;
  if (!IsSafeMemberPath(StoredPath, UseStoredPaths != 0, name)) return false;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return true;
}

// The member action of an extraction: the stub's ExtractMember, with the
// overwrite question asked here (in the stub's words, by its AskYesNo) so
// that -n can answer it and a No is told apart from a failure.
void ExtractWatched(const char* destination) {
  char path[kOutputPathSize];
  // The stub's code is still called for a member it will refuse, so that its own message appears.
  // Nothing is asked about overwriting in this case.
  if (!IsSupportedMethod(HeaderMethod()) || !OutputPathOf(destination, path)) {
    ExtractMember(destination);
    ++g_tally.notWritten;
    return;
  }
  // Kept so that a Yes below holds for this member only. If /W or -o is in force it is already
  // set, no question is asked, and the same value is put back.
  const std::uint8_t alwaysOverwrite = AlwaysOverwrite;
  if (OutputExists(path) && !AlwaysOverwrite) {
    // Neither asks nor prints, and leaves both counts as they are, as a No does.
    if (g_tally.neverOverwrite) return;
    PrintString(path);
    PrintString(kTextExists);
    if (!AskYesNo()) return;
    // The question has been answered; without this ExtractMember would ask it again.
    AlwaysOverwrite = 1;
  }
  // Cleared first, so that a handle left from the member before cannot make this one look created.
  OutputHandle = kNoHandle;
  ExtractMember(destination);
  AlwaysOverwrite = alwaysOverwrite;
  // A file that was created and is still there was expanded whole: the stub
  // deletes one that failed.
  if (OutputHandle != kNoHandle && OutputExists(path)) {
    ++g_tally.written;
  } else {
    ++g_tally.notWritten;
  }
}

// Runs the stub's own code on FILE: the DOS words behind FILE become its
// command tail, FILE the program file it opens, and the archive's place in
// FILE its ArchiveOffset.  The options are set as the switches would set
// them; -d makes DIR the working directory, so that a host path of any
// length and any characters needs no DOS word.
int CommandExtract(const std::vector<std::string>& args) {
  sfxbuild::cli::ExtractRequest request;
  if (const auto status = sfxbuild::cli::ReadExtract(args, request)) return *status;
  const std::optional<std::string>& directory = request.directory;
  const bool overwrite = request.overwrite, keepPaths = request.keepPaths, noQuestion = request.noQuestion;
  g_tally.neverOverwrite = request.neverOverwrite;
  const std::vector<std::string>& rest = request.operands;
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
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  dos::host::Start(static_cast<int>(words.size()), argv.data());
  dos::host::SetProgramPath(program.c_str());
  SetArchiveOffset(where ? where->offset : static_cast<std::uint32_t>(file.size()));

  // What StubMain does, with the options on top of the switches and the
  // stub's ExtractMember watched.
  AlwaysOverwrite = 0;
  UseStoredPaths = 0;
  NoContinuePrompt = 0;
  const bool destinationFits = ParseCommandTail(dos::CommandTail());
  if (overwrite) AlwaysOverwrite = 1;
  if (keepPaths) UseStoredPaths = 1;
  if (noQuestion) NoContinuePrompt = 1;
  dos::ResizeProgramBlock(1024);
  ExitCode = 0;
  if (!destinationFits) {
    PrintString(kTextCouldNotOpen);
    PrintLine(DestinationDir);
    dos::Terminate(sfxbuild::kStatusDamaged);
  }
  RunMembers(DestinationDir, ExtractWatched);
  if (bareStub) {
    // The stub's warning has been shown, as running the stub shows it; the
    // status says that nothing was there.
    dos::FlushConsole();
    std::fprintf(stderr, "sfxbuild: %s: %s\n", rest[0].c_str(), sfxbuild::kBareStubReason);
    dos::Terminate(sfxbuild::kStatusReadError);
  }
  if (ExitCode >= kExitNoMemory) dos::Terminate(sfxbuild::kStatusReadError);
  dos::Terminate(g_tally.notWritten != 0 || ExitCode != 0 ? sfxbuild::kStatusDamaged : sfxbuild::kStatusGood);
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
