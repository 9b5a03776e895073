// What a user meets around the build: `cmake --install` (which `make install`
// runs) into a temporary prefix below a DESTDIR, the installed sfxbuild
// finding its stubs relative to itself, its manual page, and `make demo`'s
// script answered No.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuild = SFX_BINARY_DIR;
const fs::path kSource = SFX_SOURCE_DIR;

// The DOS stub only in a build that makes it (not the sanitizer build).
bool HaveDosStub() { return fs::exists(kBuild / "sfxstub.exe"); }

// A program on this system's PATH, or empty.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(from, to - from)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  return {};
}

// Every regular file below root, relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  }
  return files;
}

bool Executable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class InstallE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  // Installed for prefix /opt/sfx below DESTDIR dir/dest, so that the
  // installed builder runs from a place it was not configured for.
  fs::path dest, prefix, builder, stubs;

  void SetUp() override {
    dest = dir / "dest";
    prefix = dest / "opt/sfx";
    builder = prefix / "bin/sfxbuild";
    stubs = prefix / "lib/sfxstub";
    const auto r = e2e::Run({"/usr/bin/env", "DESTDIR=" + dest.string(), SFX_CMAKE_COMMAND, "--install",
                             kBuild.string(), "--prefix", "/opt/sfx"},
                            "", dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  e2e::RunResult Installed(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{builder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, input, dir.path());
  }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir / name).parent_path());
    e2e::WriteText(dir / name, text);
  }
};

TEST_F(InstallE2E, PutsTheBuilderTheStubsAndTheManualPageInPlace) {
  std::set<std::string> expected = {"opt/sfx/bin/sfxbuild", "opt/sfx/lib/sfxstub/sfxstub",
                                    "opt/sfx/share/man/man1/sfxbuild.1",
                                    "opt/sfx/share/bash-completion/completions/sfxbuild"};
  if (HaveDosStub()) expected.insert("opt/sfx/lib/sfxstub/sfxstub.exe");
  EXPECT_EQ(FilesBelow(dest), expected);  // nothing of the tests or the benchmarks
  EXPECT_TRUE(Executable(builder));
  EXPECT_TRUE(Executable(stubs / "sfxstub"));

  // The stubs as the build made them, byte for byte: their ArchiveOffset is
  // their own size, which anything rewriting them on the way would break.
  EXPECT_EQ(e2e::ReadBytes(stubs / "sfxstub"), e2e::ReadBytes(kBuild / "sfxstub"));
  if (HaveDosStub()) {
    EXPECT_EQ(e2e::ReadBytes(stubs / "sfxstub.exe"), e2e::ReadBytes(kBuild / "sfxstub.exe"));
  }
  for (const char* stub : {"sfxstub", "sfxstub.exe"}) {
    if (!fs::exists(stubs / stub)) continue;
    const auto r = Installed({"list", (stubs / stub).string()});
    EXPECT_EQ(r.err, "sfxbuild: " + (stubs / stub).string() + ": no archive found: a stub with no archive appended\n");
  }

  // The host stub that ships is the stripped one: no symbol table, no debug
  // information, well under half the size of the debugging build (in a
  // sanitizer build, whose checks weigh as much in both, smaller at least).
  const auto bytes = e2e::ReadBytes(stubs / "sfxstub");
  const std::string image(bytes.begin(), bytes.end());
  EXPECT_EQ(image.find(".symtab"), std::string::npos);
  EXPECT_EQ(image.find(".debug_info"), std::string::npos);
  EXPECT_LT(bytes.size() * (SFX_SANITIZE ? 1 : 2), fs::file_size(kBuild / "sfxstub-debug"));

  // So is the builder, a plain `cmake --install` as well: the build tree's
  // one keeps its debug information for the debugger.
  const auto builderBytes = e2e::ReadBytes(builder);
  const std::string builderImage(builderBytes.begin(), builderBytes.end());
  EXPECT_EQ(builderImage.find(".debug_info"), std::string::npos);
  EXPECT_EQ(builderImage.find(".symtab"), std::string::npos);
  EXPECT_LT(builderBytes.size(), fs::file_size(kBuild / "sfxbuild"));
}

// What bash offers after `sfxbuild WORDS<Tab>`, with the installed
// completion loaded as bash-completion loads it, in directory `cwd`.
std::string Completions(const fs::path& script, const std::vector<std::string>& words, const fs::path& cwd) {
  std::string line = "source '" + script.string() + "'; COMP_WORDS=(sfxbuild";
  for (const std::string& w : words) line += " '" + w + "'";
  line += "); COMP_CWORD=" + std::to_string(words.size()) +
          "; _sfxbuild; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
  return e2e::Run({"/bin/bash", "--norc", "--noprofile", "-c", line}, "", cwd).out;
}

TEST_F(InstallE2E, BashCompletesCommandsOptionsAndFiles) {
  if (OnPath("bash").empty()) GTEST_SKIP() << "bash not installed";
  const fs::path script = prefix / "share/bash-completion/completions/sfxbuild";
  Write("work/SETUP.EXE", "x");
  Write("work/notes/a.txt", "a");
  const fs::path work = dir / "work";
  EXPECT_EQ(Completions(script, {"c"}, work), "create ");
  EXPECT_EQ(Completions(script, {"--v"}, work), "--version ");
  EXPECT_EQ(Completions(script, {"create", "--co"}, work), "--comment --comment-file ");
  EXPECT_EQ(Completions(script, {"create", "-m", ""}, work), "10 11 auto store ");
  EXPECT_EQ(Completions(script, {"list", "-"}, work), "--help --json --verbose -v ");
  EXPECT_EQ(Completions(script, {"extract", "SETUP.EXE", "/"}, work), "/N /P /W ");
  EXPECT_EQ(Completions(script, {"extract", "-d", ""}, work), "notes ");
  EXPECT_EQ(Completions(script, {"test", "SE"}, work), "SETUP.EXE ");
  EXPECT_EQ(Completions(script, {"help", "ex"}, work), "extract ");
}

// `make deb`'s package, unpacked into a root of its own as dpkg would
// install it, works there: its builder finds its stubs under that root's
// /usr and makes, lists and runs a self-extracting file.
TEST(DebianPackageE2E, UnpackedBuilderMakesListsAndRunsSelfExtractingFiles) {
  const std::string dpkgDeb = OnPath("dpkg-deb");
  if (dpkgDeb.empty()) GTEST_SKIP() << "dpkg-deb not installed (Debian: dpkg): the package is not made";
  e2e::TempDir dir;
  auto r = e2e::Run({SFX_CPACK_COMMAND, "--config", (kBuild / "CPackConfig.cmake").string(), "-G", "DEB", "-B",
                     (dir / "out").string()},
                    "", dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<fs::path> debs;
  for (const auto& e : fs::directory_iterator(dir / "out")) {
    if (e.path().extension() == ".deb") debs.push_back(e.path());
  }
  ASSERT_EQ(debs.size(), 1u);
  const std::string name = debs[0].filename().string();
  EXPECT_EQ(name.rfind("sfxstub_", 0), 0u) << name;
  EXPECT_NE(name.find("_amd64.deb"), std::string::npos) << name;

  r = e2e::Run({dpkgDeb, "--field", debs[0].string(), "Package", "Version", "Depends"}, "", dir.path());
  EXPECT_EQ(r.out.rfind("Package: sfxstub\nVersion: ", 0), 0u) << r.out;
#if defined(__GNUC__) && !defined(__clang__)
  // Built with g++, the builder carries its C++ run-time library: the
  // package needs the C library alone.
  if (!SFX_SANITIZE) {
    EXPECT_NE(r.out.find("\nDepends: libc6"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libgcc"), std::string::npos) << r.out;
  }
#endif

  const fs::path root = dir / "root";
  r = e2e::Run({dpkgDeb, "-x", debs[0].string(), root.string()}, "", dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> expected = {"usr/bin/sfxbuild", "usr/lib/sfxstub/sfxstub", "usr/share/man/man1/sfxbuild.1",
                                    "usr/share/bash-completion/completions/sfxbuild"};
  if (HaveDosStub()) expected.insert("usr/lib/sfxstub/sfxstub.exe");
  EXPECT_EQ(FilesBelow(root), expected);
  EXPECT_EQ(e2e::ReadBytes(root / "usr/lib/sfxstub/sfxstub"), e2e::ReadBytes(kBuild / "sfxstub"));

  fs::create_directories(dir / "tree/docs");
  e2e::WriteText(dir / "tree/docs/read.me", "from the package\r\n");
  const std::string builder = (root / "usr/bin/sfxbuild").string();
  r = e2e::Run({builder, "create", "-q", "-p", "--host", "PKG.EXE", "tree"}, "", dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = e2e::Run({builder, "list", "PKG.EXE"}, "", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("DOCS\\READ.ME"), std::string::npos) << r.out;
  r = e2e::Run({(dir / "PKG.EXE").string(), "out", "/P", "/N"}, "", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(e2e::ReadText(dir / "out/DOCS/READ.ME"), "from the package\r\n");
  if (HaveDosStub()) {
    r = e2e::Run({builder, "create", "-q", "DOS.EXE", "tree"}, "", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

TEST_F(InstallE2E, InstalledBuilderMakesListsAndRunsSelfExtractingFiles) {
  Write("tree/readme.txt", "Read me first.\r\n");
  Write("tree/docs/Guide book.txt", std::string(5000, 'g'));
  Write("small/ten.txt", "0123456789");

  auto r = Installed({"create", "-q", "-p", "-c", "Installed", "--host", "HOST.EXE", "tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Installed({"list", "HOST.EXE"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("HOST.EXE: self-extracting file, archive at offset " +
                            std::to_string(fs::file_size(stubs / "sfxstub")) + "\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("DOCS\\GUIDEB~1.TXT"), std::string::npos) << r.out;

  // The host file runs here and gives back the tree.
  r = e2e::Run({(dir / "HOST.EXE").string(), "out", "/P"}, "y", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(e2e::ReadText(dir / "out/README.TXT"), "Read me first.\r\n");
  EXPECT_EQ(e2e::ReadText(dir / "out/DOCS/GUIDEB~1.TXT"), std::string(5000, 'g'));

  // A small payload makes a small file: the stripped stub and little more.
  r = Installed({"create", "-q", "--host", "TEN.EXE", "small"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(fs::file_size(dir / "TEN.EXE"), fs::file_size(stubs / "sfxstub") + 100);

  if (!HaveDosStub()) return;  // the host half is all this build can show
  r = Installed({"create", "-q", "-p", "-c", "Installed", "DOS.EXE", "tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto dosList = Installed({"list", "DOS.EXE"});
  EXPECT_EQ(dosList.exitCode, 0);
  EXPECT_EQ(dosList.out.rfind("DOS.EXE: self-extracting file, archive at offset " +
                                  std::to_string(fs::file_size(stubs / "sfxstub.exe")) + "\n",
                              0),
            0u)
      << dosList.out;
  const auto dosBytes = e2e::ReadBytes(dir / "DOS.EXE");
  ASSERT_GE(dosBytes.size(), 2u);
  EXPECT_EQ(dosBytes[0], 'M');
  EXPECT_EQ(dosBytes[1], 'Z');
  // Behind the first line the two list alike: the same members.
  const auto hostList = Installed({"list", "HOST.EXE"});
  EXPECT_EQ(dosList.out.substr(dosList.out.find('\n')), hostList.out.substr(hostList.out.find('\n')));
}

TEST_F(InstallE2E, FindsItsStubsThroughASymbolicLinkToIt) {
  // As with /usr/local/bin/sfxbuild -> /opt/sfx/bin/sfxbuild: the stubs are
  // where the real file is, not where the link is.
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(builder, dir / "elsewhere/sfxbuild");
  Write("a.txt", "a");
  const auto r = e2e::Run({(dir / "elsewhere/sfxbuild").string(), "create", "-q", "--host", "A.EXE", "a.txt"}, "",
                          dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(e2e::Run({(dir / "A.EXE").string(), "out"}, "", dir.path()).exitCode, 0);
  EXPECT_EQ(e2e::ReadText(dir / "out/A.TXT"), "a");
}

TEST_F(InstallE2E, MissingStubsAreLookedForInBothPlacesAndTheWayOutIsNamed) {
  fs::remove(stubs / "sfxstub");
  fs::remove(stubs / "sfxstub.exe");
  Write("a.txt", "a");
  const fs::path bin = prefix / "bin";
  auto r = Installed({"create", "--host", "A.EXE", "a.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "sfxbuild: the host stub is not there: looked for " + (bin / "sfxstub").string() + ", " +
                       (stubs / "sfxstub").string() + "; build or install the stubs there, or name a stub with --stub STUB\n");
  r = Installed({"create", "A.EXE", "a.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "sfxbuild: the DOS stub is not there: looked for " + (bin / "sfxstub.exe").string() + ", " +
                       (stubs / "sfxstub.exe").string() +
                       "; build or install the stubs there, or name a stub with --stub STUB\n");
  EXPECT_FALSE(fs::exists(dir / "A.EXE"));

  // The way out the message names.
  r = Installed({"create", "-q", "--stub", (kBuild / "sfxstub").string(), "A.EXE", "a.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(e2e::Run({(dir / "A.EXE").string(), "out"}, "", dir.path()).exitCode, 0);
  EXPECT_EQ(e2e::ReadText(dir / "out/A.TXT"), "a");
}

TEST_F(InstallE2E, ManualPageFormatsAndNamesEveryOption) {
  const fs::path page = prefix / "share/man/man1/sfxbuild.1";
  ASSERT_TRUE(fs::exists(page));
  const std::string source = e2e::ReadText(page);
  EXPECT_EQ(source.rfind(".TH SFXBUILD 1 ", 0), 0u);
  // The version in its footer is the builder's.
  const auto version = Installed({"--version"});
  ASSERT_EQ(version.out.rfind("sfxbuild ", 0), 0u) << version.out;
  const std::string number = version.out.substr(9, version.out.find('\n') - 9);
  EXPECT_NE(source.substr(0, source.find('\n')).find("\"sfxstub " + number + "\""), std::string::npos) << source;
  EXPECT_NE(source.find("\n.SH NAME\nsfxbuild \\- "), std::string::npos);

  // Formatted as man(1) would: no warnings, and the sections a reader looks for.
  std::string shown;
  if (const std::string groff = OnPath("groff"); !groff.empty()) {
    auto r = e2e::Run({groff, "-man", "-Tascii", "-ww", "-z", page.string()}, "", dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    r = e2e::Run({groff, "-man", "-Tascii", "-P-cbou", page.string()}, "", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    shown = r.out;
  } else if (const std::string man = OnPath("man"); !man.empty()) {
    const auto r = e2e::Run({"/usr/bin/env", "MANPAGER=cat", "MANWIDTH=80", man, "-l", page.string()}, "",
                            dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    shown = r.out;
  } else {
    GTEST_SKIP() << "neither groff nor man to format the page with";
  }
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS"}) {
    EXPECT_NE(shown.find("\n" + std::string(heading) + "\n"), std::string::npos) << heading << "\n" << shown;
  }
  // (Justified lines carry runs of blanks.)
  std::string words;
  for (const char c : shown) {
    const char w = c == '\n' ? ' ' : c;
    if (w != ' ' || words.empty() || words.back() != ' ') words += w;
  }
  EXPECT_NE(words.find("sfxbuild - make self-extracting archives"), std::string::npos) << shown;

  // Every command and option the builder's own help names is in the page.
  std::string help;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"create", "--help"}, {"attach", "--help"}}) {
    const auto r = Installed(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    help += r.out;
  }
  std::string plain = source;  // the roff source with "\-" as "-"
  for (std::size_t at; (at = plain.find("\\-")) != std::string::npos;) plain.replace(at, 2, "-");
  // An option is a word of the help that starts with '-' and a letter.
  std::set<std::string> options;
  for (std::size_t at = 0; (at = help.find('-', at)) != std::string::npos;) {
    const bool wordStart = at == 0 || std::string(" \n[|").find(help[at - 1]) != std::string::npos;
    std::size_t end = at;
    while (end < help.size() && help[end] == '-' && end - at < 2) ++end;
    const std::size_t name = end;
    while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    if (wordStart && end > name) options.insert(help.substr(at, end - at));
    at = end > at ? end : at + 1;
  }
  EXPECT_GT(options.size(), 10u);
  for (const std::string& o : options) EXPECT_NE(plain.find(o), std::string::npos) << o << " is not in the page";
  for (const char* command : {"create", "attach", "list", "test", "extract"}) {
    EXPECT_NE(plain.find(".B sfxbuild " + std::string(command)), std::string::npos) << command;
  }
}

// `make demo` runs builder/demo.sh on the build.  It is run here on a build
// directory of its own (links to this build's programs) and with a PATH that
// has neither DOSBox nor apt-get, so that it leaves the DOS run out and
// installs nothing.
class DemoE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  fs::path build, path;

  void SetUp() override {
    if (!HaveDosStub()) GTEST_SKIP() << "the demonstration starts from the DOS stub, which this build lacks";
    build = dir / "build";
    path = dir / "path";
    fs::create_directories(build);
    fs::create_directories(path);
    for (const char* program : {"sfxbuild", "sfxstub", "sfxstub.exe"}) {
      if (fs::exists(kBuild / program)) fs::create_symlink(kBuild / program, build / program);
    }
    const char* env = std::getenv("PATH");
    const std::string dirs = env ? env : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
      const std::size_t to = std::min(dirs.find(':', from), dirs.size());
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dirs.substr(from, to - from), ec)) {
        const std::string name = e.path().filename().string();
        if (name == "dosbox" || name.rfind("apt", 0) == 0 || fs::exists(fs::symlink_status(path / name))) continue;
        fs::create_symlink(e.path(), path / name);
      }
      from = to + 1;
    }
  }
  std::vector<std::string> Demo() const {
    return {"/usr/bin/env", "PATH=" + path.string(), "/bin/sh", (kSource / "builder/demo.sh").string(), build.string()};
  }
};

TEST_F(DemoE2E, AnsweredNoItSaysNothingWasExtractedAndSucceeds) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) e2e::Exec(Demo());
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the script has ended
    seen.append(buf, static_cast<std::size_t>(n));
    if (!answered && seen.find("Continue?") != std::string::npos) {
      ASSERT_EQ(write(master, "n", 1), 1);
      answered = true;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(answered) << seen;
  ASSERT_TRUE(WIFEXITED(status)) << seen;
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_NE(seen.find("== exit status 0; nothing was extracted"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("No such file"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("extracted different files"), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(build / "demo-out"));
}

TEST_F(DemoE2E, WithoutATerminalItAnswersYesAndListsTheFiles) {
  const auto r = e2e::Run(Demo(), "", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("DOSBox is not installed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== exit status 0; extracted into " + build.string() + "/demo-out:\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("demo-out/README.TXT\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(build / "demo-out/README.TXT"));
}

}  // namespace
