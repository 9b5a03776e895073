// sfxbuild: makes self-extracting files and lists, tests and extracts
// archives.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/attach.h"
#include "tools/files.h"

namespace {

constexpr char kUsage[] =
    "usage: sfxbuild attach [--stub STUB] OUT ARCHIVE\n"
    "\n"
    "  attach   make the self-extracting file OUT from a stub and a raw archive\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\n", message.c_str());
  return 1;
}

int CommandAttach(const std::vector<std::string>& args) {
  std::filesystem::path stub = sfxbuild::OwnDirectory() / "sfxstub";
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--stub" && i + 1 < args.size()) {
      stub = args[++i];
    } else if (args[i].rfind("--stub=", 0) == 0) {
      stub = args[i].substr(7);
    } else if (!args[i].empty() && args[i][0] == '-' && operands.empty()) {
      return Fail("attach: unknown option " + args[i] + "\n" + kUsage);
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 2) return Fail(std::string("attach needs OUT and ARCHIVE\n") + kUsage);
  std::string error;
  if (!sfxbuild::Attach(stub, operands[0], operands[1], &error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "attach") return CommandAttach(args);
  return Fail("unknown command " + command + "\n" + kUsage);
}
