// The builder's command line read into what each command is to do: the
// options of the table in builder/cli_table.h, their values checked, the
// operands counted.  Nothing here touches a file.
#ifndef SFXSTUB_TOOLS_COMMAND_LINE_H_
#define SFXSTUB_TOOLS_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/create.h"
#include "builder/report.h"

namespace sfxbuild {

// Every line of the builder's own goes out through ShownMessage: a file
// name in it may hold control bytes.  "sfxbuild: MESSAGE", status 1.
int Fail(const std::string& message);
// "sfxbuild: warning: MESSAGE".
void Warn(const std::string& message);

}  // namespace sfxbuild

namespace sfxbuild::cli {

// Misuse of the command line: the message and a pointer to the usage, the
// command's own when the command is known; status 2.
int Misuse(const std::string& message, const std::string& command = {});

// Which stub a self-extracting file is made of: one of ours by default (the
// DOS stub, or the host stub with --host), any stub with --stub.
struct StubChoice {
  bool host = false;
  std::optional<std::string> named;
};

struct CreateRequest {
  CreateOptions options;
  bool keepPaths = false;
  bool forceProgress = false;
  bool rawComment = false;
  std::optional<std::string> commentText;
  std::optional<std::string> commentFile;
  std::vector<std::pair<std::string, std::string>> memberComments;
  std::vector<std::string> leaveOut;  // -x
  bool pathsFromInput = false;        // -@
  std::optional<std::string> fromArchive;  // --from
  StubChoice choice;
  std::vector<std::string> operands;  // OUT PATH...
};

struct AttachRequest {
  StubChoice choice;
  bool force = false;
  std::vector<std::string> operands;  // OUT ARCHIVE
};

struct ListRequest {
  ListFormat format = ListFormat::kTable;
  std::string file;
};

struct TestRequest {
  std::string file;
};

struct ExtractRequest {
  std::optional<std::string> directory;  // -d
  bool overwrite = false;                // -o
  bool neverOverwrite = false;           // -n
  bool keepPaths = false;                // -p
  bool noQuestion = false;               // -y
  // FILE, and behind it the destination when the stub's command tail carries
  // it as it stands (a host path it cannot carry is `directory`); the switch
  // words are read into the flags above.
  std::vector<std::string> operands;
};

// Each reads a command's arguments (those behind its name) into REQUEST.
// A status when the command ends there: 0 after its help, 2 after a misuse
// (said on standard error).
std::optional<int> ReadCreate(const std::vector<std::string>& args, CreateRequest& request);
std::optional<int> ReadAttach(const std::vector<std::string>& args, AttachRequest& request);
std::optional<int> ReadList(const std::vector<std::string>& args, ListRequest& request);
std::optional<int> ReadTest(const std::vector<std::string>& args, TestRequest& request);
std::optional<int> ReadExtract(const std::vector<std::string>& args, ExtractRequest& request);

}  // namespace sfxbuild::cli

#endif  // SFXSTUB_TOOLS_COMMAND_LINE_H_
