// sfxbuild-texts: writes the parts of the manual page, README and the bash
// completion that the command-line table describes (synopses, options, exit
// statuses), or checks that they
// still say what the table says.
//
//   sfxbuild-texts check SOURCE_DIR   status 1 and the first differing line
//                                     of each file that disagrees
//   sfxbuild-texts write SOURCE_DIR   rewrites those parts in place
//
// The files stay in the tree, written out: README is read where the sources
// are (no build at hand), and the manual page and the completion install
// from it as they are; `ctest` runs the check.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/cli_table.h"

namespace {

namespace cli = sfxbuild::cli;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A part of a file the table writes: from the first line starting with
// BEGIN at or after AFTER to the line before the first line for which END
// holds, or to the file's end.
struct Part {
  std::string after;
  std::string begin;
  std::function<bool(const std::string& line)> end;
  std::function<std::string()> text;
};

struct Target {
  std::string path;  // relative to the source directory
  std::vector<Part> parts;
};

bool StartsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

std::vector<Target> Targets() {
  auto startsWith = [](const char* prefix) { return [prefix](const std::string& l) { return StartsWith(l, prefix); }; };
  auto blank = [](const std::string& l) { return l.empty(); };
  auto notTable = [](const std::string& l) { return !StartsWith(l, "|"); };
  return {
      {"builder/sfxbuild.1",
       {{"", ".SH SYNOPSIS", startsWith(".SH "), cli::ManSynopsis},
        {"", ".SH OPTIONS", startsWith(".SH "), cli::ManOptions},
        {"", ".SH EXIT STATUS", [](const std::string& l) { return StartsWith(l, ".SH ") || StartsWith(l, ".PP"); },
         cli::ManExitStatus}}},
      {"README.md",
       {{"## sfxbuild\n", "    sfxbuild ", blank, cli::ReadmeSynopsis},
        {"## sfxbuild\n", "| Status |", notTable, cli::ReadmeExitStatusTable},
        {"### create\n", "| Option |", notTable, [] { return cli::ReadmeOptionTable(cli::kCreate); }},
        {"### list, test, extract\n", "| Option |", notTable, [] { return cli::ReadmeOptionTable(cli::kExtract); }}}},
      {"builder/sfxbuild.bash-completion", {{"", "", [](const std::string&) { return false; }, cli::BashCompletion}}},
  };
}

// Where the first line at or after FROM that starts with PREFIX begins.
std::size_t LineStarting(const std::string& text, const std::string& prefix, std::size_t from) {
  for (std::size_t at = text.find(prefix, from); at != std::string::npos; at = text.find(prefix, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string::npos;
}

// FILE with the table's parts in it, or an empty string (and a message)
// when a part's place is not there.
std::string Written(const Target& target, const std::string& file) {
  std::string out = file;
  for (const Part& part : target.parts) {
    std::size_t at = out.find(part.after);
    if (at != std::string::npos) at = LineStarting(out, part.begin, at);
    if (at == std::string::npos) {
      std::cerr << "sfxbuild-texts: " << target.path << ": no line starting \"" << part.begin << "\"\n";
      return {};
    }
    // The part runs to the first line that ends it, its first line apart.
    std::size_t end = out.find('\n', at);
    while (end != std::string::npos) {
      const std::size_t next = out.find('\n', end + 1);
      const std::string line = out.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
      if (part.end(line) || next == std::string::npos) break;
      end = next;
    }
    end = end == std::string::npos ? out.size() : end + 1;
    out.replace(at, end - at, part.text());
  }
  return out;
}

int Run(const std::string& mode, const std::string& source) {
  bool agree = true;
  for (const Target& target : Targets()) {
    const std::string path = source + "/" + target.path;
    const std::string file = Read(path);
    const std::string written = Written(target, file);
    if (written.empty()) return 1;
    if (written == file) continue;
    if (mode == "write") {
      std::ofstream(path, std::ios::binary) << written;
      std::cout << "sfxbuild-texts: wrote " << target.path << "\n";
      continue;
    }
    agree = false;
    std::size_t line = 1, at = 0;
    while (at < file.size() && at < written.size() && file[at] == written[at]) line += file[at++] == '\n';
    const std::size_t start = file.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t begin = start == std::string::npos ? 0 : start + 1;
    auto lineAt = [begin](const std::string& text) { return text.substr(begin, text.find('\n', begin) - begin); };
    std::cerr << "sfxbuild-texts: " << target.path << ":" << line
              << ": differs from the command-line table in builder/cli_table.cpp\n"
              << "  file:  " << lineAt(file) << "\n  table: " << lineAt(written) << "\n"
              << "(sfxbuild-texts write " << source << " rewrites it from the table)\n";
  }
  return agree ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "check" && mode != "write") {
    std::fputs("usage: sfxbuild-texts check|write SOURCE_DIR\n", stderr);
    return 2;
  }
  return Run(mode, argv[2]);
}
