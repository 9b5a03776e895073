// What create and attach run once their command lines are read: the stub
// found, the inputs gathered and checked, OUT written.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "builder/attach.h"
#include "builder/command_line.h"
#include "builder/create.h"
#include "builder/files.h"
#include "builder/from_archive.h"
#include "builder/inspect.h"
#include "builder/names.h"
#include "builder/plan.h"
#include "builder/run_commands.h"
#include "builder/stub_fields.h"
#include "builder/text.h"

#ifndef SFX_STUBDIR_FROM_BIN
#define SFX_STUBDIR_FROM_BIN "../lib/sfxstub"
#endif

namespace sfxbuild {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLargeInput = 1 << 20;

// Where our stubs are looked for, in this order: beside sfxbuild, as in the
// build tree, then where an installation puts them relative to the installed
// sfxbuild, so that a prefix or a DESTDIR moved as a whole keeps working.
std::vector<fs::path> StubPlaces(const std::string& file) {
  const fs::path own = OwnDirectory();
  return {own / file, (own / SFX_STUBDIR_FROM_BIN / file).lexically_normal()};
}

// The stub's path; a failure naming every place looked at when none holds
// our stub.
// The place of our stub FILE, or empty; LOOKED lists the places tried.
fs::path FindOurStub(const std::string& file, std::string& looked) {
  for (const fs::path& place : StubPlaces(file)) {
    std::error_code ec;
    if (fs::exists(place, ec)) return place;
    looked += (looked.empty() ? "" : ", ") + place.string();
  }
  return {};
}

// The stub's path; a failure naming every place looked at when none holds
// our stub, and the way on: --host only where the host stub is there.
Result<fs::path> StubPath(const cli::StubChoice& choice) {
  if (choice.named) return fs::path(*choice.named);
  std::string looked, hostLooked;
  const fs::path found = FindOurStub(choice.host ? "sfxstub" : "sfxstub.exe", looked);
  if (!found.empty()) return found;
  constexpr char kBuild[] = "; build or install the stubs there, or name a stub with --stub STUB";
  if (choice.host) return Error{"the host stub is not there: looked for " + looked + kBuild};
  if (FindOurStub("sfxstub", hostLooked).empty()) {
    return Error{"the DOS stub is not there: looked for " + looked + kBuild};
  }
  return Error{"the DOS stub is not there: looked for " + looked +
               "; name a stub with --stub STUB, or make a host self-extracting file with --host"};
}

// The entries of ARCHIVE as inputs, read from it in the order planned,
// then the files found under `paths`, if any; `listed` keeps what else the
// archive holds (its comments).
Result<Inputs> FromArchive(const fs::path& archive, const std::vector<fs::path>& paths,
                           std::optional<ArchiveInputs>& listed) {
  auto found = ListArchive(archive);
  if (!found) return std::move(found).TakeError();
  auto source = std::make_shared<ArchiveSource>(archive, found->links);
  Inputs inputs;
  inputs.files = std::move(found->files);
  for (InputFile& in : inputs.files) in.archive = source.get();
  inputs.archive = std::move(source);
  inputs.warnings = std::move(found->warnings);
  listed = std::move(*found);
  if (paths.empty()) return inputs;
  auto files = GatherInputs(paths);
  if (!files) return files;
  inputs.files.insert(inputs.files.end(), std::make_move_iterator(files->files.begin()),
                      std::make_move_iterator(files->files.end()));
  inputs.warnings.insert(inputs.warnings.end(), files->warnings.begin(), files->warnings.end());
  inputs.unreadable = files->unreadable;
  return inputs;
}

// A zip's comments where none are given, and the source told what is read.
void KeepArchiveComments(const ArchiveInputs& listed, const Plan& plan, CreateOptions& options) {
  if (listed.comment && !options.archiveComment) options.archiveComment = ArchiveCommentText(*listed.comment);
  std::vector<std::size_t> wanted;
  ArchiveSource* source = nullptr;
  for (std::size_t i = 0; i < plan.members.size(); ++i) {
    const InputFile& in = plan.members[i].input;
    if (!in.archive) continue;
    source = in.archive;
    wanted.push_back(in.entry);
    const auto it = listed.memberComments.find(in.entry);
    if (it != listed.memberComments.end() && !options.memberComments.contains(i)) {
      options.memberComments[i].push_back(ArchiveCommentText(it->second));
    }
  }
  if (source) source->Want(std::move(wanted));
}

}  // namespace

std::string& OutBeingWritten() {
  static std::string out;
  return out;
}

int RunAttach(const cli::AttachRequest& request) {
  const std::vector<std::string>& operands = request.operands;
  OutBeingWritten() = operands[0];
  const auto stub = StubPath(request.choice);
  if (!stub) return Fail(stub.error());
  // An OUT that is also an input and a stub that fails are refused first,
  // as they always were; an ARCHIVE that cannot be read is Attach's to report.
  const bool outIsInput = SameFile(operands[0], *stub) || SameFile(operands[0], operands[1]);
  if (const auto image = LoadStub(*stub); !image && !outIsInput) return Fail(image.error());
  ArchiveFile archive;
  if (!outIsInput && archive.Open(operands[1]) && !StartsWithValidHeader(archive)) {
    // Such a file runs, but says "Encountered bad archive header!" and
    // extracts nothing: a wrong file named, most likely.
    Warn(operands[1] + " does not begin with a valid member header: the stub would find no archive in " +
         operands[0]);
    if (!request.force) {
      return Fail(operands[0] + " not written; give --force to attach " + operands[1] + " all the same");
    }
  }
  if (const Status s = Attach(*stub, operands[0], operands[1]); !s) return Fail(s.error());
  return 0;
}

int RunCreate(cli::CreateRequest& request) {
  CreateOptions& options = request.options;
  const std::vector<std::string>& operands = request.operands;
  const fs::path out = operands[0];
  // To standard output, the report of the build goes to standard error.
  const bool toOutput = IsStandardOutput(out);
  std::ostream& log = toOutput ? std::cerr : std::cout;
  OutBeingWritten() = toOutput ? "standard output" : out.string();
  if (toOutput && isatty(STDOUT_FILENO) != 0) {
    return Fail("standard output is a terminal: send the file elsewhere (> OUT, | ...) or name OUT");
  }
  std::error_code ec;
  if (!toOutput && fs::is_directory(out, ec)) return Fail(out.string() + ": is a directory");

  // Every check comes before the first byte of OUT is written.
  const auto stub = StubPath(request.choice);
  if (!stub) return Fail(stub.error());
  auto stubImage = LoadStub(*stub);
  if (!stubImage) return Fail(stubImage.error());
  if (!toOutput && SameFile(out, *stub)) return Fail(out.string() + ": the output is also the stub");

  if (request.commentText) {
    auto converted = Utf8ToCp437(*request.commentText);
    if (!converted) return Fail("--comment: " + converted.error());
    options.archiveComment = std::move(*converted);
  } else if (request.commentFile) {
    const auto file = ReadWholeFile(*request.commentFile);
    if (!file) return Fail(file.error());
    const std::vector<std::uint8_t>& bytes = file->bytes;
    if (request.rawComment) {
      options.archiveComment = bytes;
    } else {
      auto converted =
          Utf8ToCp437(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!converted) return Fail(*request.commentFile + ": " + converted.error());
      options.archiveComment = std::move(*converted);
    }
  }

  std::vector<fs::path> paths(operands.begin() + 1, operands.end());
  if (request.pathsFromInput) {
    // One path a line, as find(1) or a file list gives them; a line may
    // hold blanks, and an empty line names nothing.
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) paths.emplace_back(line);
    }
    if (paths.empty()) return Fail("-@: no path on standard input");
  }
  std::optional<ArchiveInputs> listed;
  auto gathered = request.fromArchive ? FromArchive(*request.fromArchive, paths, listed) : GatherInputs(paths);
  if (!gathered) return Fail(gathered.error());
  // The operand directories that hold no file at all, before -x leaves
  // any out, for a warning once the plan is made.
  std::vector<const fs::path*> emptyOperands;
  for (const fs::path& operand : paths) {
    if (!fs::is_directory(operand, ec)) continue;
    const std::string below = (operand / "").string();
    const bool any = std::any_of(gathered->files.begin(), gathered->files.end(),
                                 [&](const InputFile& f) { return f.HostPath().starts_with(below); });
    if (!any) emptyOperands.push_back(&operand);
  }
  const bool foundAny = !gathered->files.empty();
  std::vector<InputFile> inputs = LeaveOut(std::move(gathered->files), request.leaveOut);
  if (inputs.empty() && foundAny) return Fail("every file was left out by -x; nothing to add");
  if (request.fromArchive && SameFile(out, *request.fromArchive)) {
    return Fail(out.string() + ": the output is also the archive read");
  }
  for (const auto& in : inputs) {
    if (!in.archive && !toOutput && SameFile(out, in.HostPath())) {
      return Fail(out.string() + ": the output is also an input (" + in.HostPath() + ")");
    }
  }
  auto plan = PlanMembers(std::move(inputs), request.keepPaths);
  if (!plan) return Fail(plan.error());

  for (const auto& [path, text] : request.memberComments) {
    std::size_t found = plan->members.size();
    for (std::size_t i = 0; i < plan->members.size() && found == plan->members.size(); ++i) {
      const InputFile& in = plan->members[i].input;
      if (in.archive ? path == in.HostPath() : SameFile(path, in.HostPath())) found = i;
    }
    if (found == plan->members.size()) return Fail("--member-comment: " + path + " is not among the files added");
    auto converted = Utf8ToCp437(text);
    if (!converted) return Fail("--member-comment " + path + ": " + converted.error());
    options.memberComments[found].push_back(std::move(*converted));
  }

  if (listed) KeepArchiveComments(*listed, *plan, options);

  for (const auto& w : gathered->warnings) Warn(w);
  for (const auto& w : plan->warnings) Warn(w);
  for (const fs::path* operand : emptyOperands) {
    Warn(operand->string() + ": no file in this directory or below it; nothing added from it");
  }
  // The name matters only to DOS: a host file never looks for itself by it.
  const bool forDos = stubImage->bytes.size() >= 2 && stubImage->bytes[0] == 'M' && stubImage->bytes[1] == 'Z';
  const std::string name = out.filename().string();
  if (forDos && !toOutput) {
    const std::string selfName = SelfNameFor(out.string());
    const std::string upper = UpperAscii(out.extension().string());
    if (upper != ".EXE" && upper != ".COM") {
      Warn(out.string() + " does not end in .EXE or .COM: DOS runs it only when it is renamed so");
    } else if (!IsValidShortName(name)) {
      Warn(out.string() + " is not a DOS 8.3 name; under DOS 2 the file finds itself only when named " + selfName);
    }
  }
  if (!options.quiet) {
    for (const auto& m : plan->mappings) log << "mapped  " << ShownMessage(m) << "\n";
  }
  // Shown, so done with: the lines and warnings of a plan with many renamed
  // files would stay beside the members while they are packed.
  plan->mappings = std::vector<std::string>();
  plan->warnings = std::vector<std::string>();
#ifdef __GLIBC__
  // The walk and the plan leave their working memory free on the heap of
  // this thread, which the packing threads, each on a heap of its own, do
  // not take up: it goes back now rather than stay with the process.
  malloc_trim(0);
#endif

  std::uint64_t totalIn = 0;
  for (const auto& m : plan->members) totalIn += m.input.size;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (request.forceProgress || (terminal && totalIn >= kLargeInput)) {
    options.progress = terminal ? Progress::kTerminal : Progress::kLines;
  }
  std::cerr.flush();
  if (const Status s =
          WriteSelfExtracting(out, std::move(*stubImage), *plan, options, log, std::cerr);
      !s) {
    log.flush();
    return Fail(s.error() + "; " + OutBeingWritten() + " not written");
  }
  if (gathered->unreadable != 0) {
    // Written, but without files that were asked for: not done in full.
    log.flush();
    const std::size_t n = gathered->unreadable;
    return Fail(OutBeingWritten() + " written, but " + std::to_string(n) +
                (n == 1 ? " file or directory" : " files or directories") +
                " could not be added (see the warnings above)");
  }
  return 0;
}

}  // namespace sfxbuild
