// sfxbuild as a Unix tool: host paths as destinations, "-" for standard
// output and input, the warnings that matter and none that do not, and a
// command line that says what is wrong with it.  Real processes throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/archive_writer.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

class UnixToolE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  void SetUp() override {
    Write("t/a.txt", "alpha");
    Write("t/sub/b.txt", "beta");
  }

  e2e::RunResult Builder(const std::vector<std::string>& args, const std::string& input = "",
                         const fs::path& cwd = {}) {
    std::vector<std::string> argv{e2e::BuilderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, input, cwd.empty() ? dir.path() : cwd);
  }

  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((dir / relative).parent_path());
    e2e::WriteText(dir / relative, text);
  }

  // Every regular file below `root`, by its path relative to it.
  static std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) found[fs::relative(e.path(), root).string()] = e2e::ReadText(e.path());
    }
    return found;
  }

  const std::map<std::string, std::string> kWithPaths = {{"A.TXT", "alpha"}, {"SUB/B.TXT", "beta"}};
  const std::map<std::string, std::string> kFlat = {{"A.TXT", "alpha"}, {"B.TXT", "beta"}};
};

// A Unix destination behind FILE is a destination, absolute or with a blank;
// a switch word it does not know is refused, and the DOS words still work.
// The host stub itself keeps reading its command line as DOS does, and says
// on standard error what it ignored.
TEST_F(UnixToolE2E, HostDestinationsAndSwitchWords) {
  ASSERT_EQ(Builder({"create", "-q", "--host", "-p", "X.RUN", "t"}).exitCode, 0);
  const fs::path far = dir / "far away" / "dest";
  const fs::path plain = dir / "plain" / "dest";
  auto r = Builder({"extract", "X.RUN", far.string(), "/n", "/P"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(far), kWithPaths);
  r = Builder({"extract", "X.RUN", plain.string(), "/N"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(plain), kFlat);
  EXPECT_FALSE(fs::exists(dir / "A.TXT"));
  // A relative DOS word still names the members as running the file does.
  r = Builder({"extract", "X.RUN", "rel", "/N"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Expanding rel\\A.TXT"), std::string::npos) << r.out;

  const std::string help = "Try 'sfxbuild extract --help'.\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"X.RUN", "/X"}, "sfxbuild: extract: unknown switch /X (the switches are /W, /P and /N)\n" + help},
      {{"X.RUN", "one", "two"}, "sfxbuild: extract: give one DIR behind FILE, not two\n" + help},
      {{"X.RUN", "one", far.string()}, "sfxbuild: extract: give one DIR behind FILE, not two\n" + help},
      {{"-d", "one", "X.RUN", far.string()},
       "sfxbuild: extract: give either -d DIR or a DIR word behind FILE\n" + help},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Builder(args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir / "one"));

  // Run as itself: the same output and exit code as without the Unix words,
  // everything in the working directory, and a line on standard error for
  // each word that holds a second '/' or names a directory.
  fs::create_directories(dir / "ran" / "plain");
  fs::create_directories(dir / "ran" / "warned");
  const std::string exe = (dir / "X.RUN").string();
  const auto quiet = e2e::Run({exe, "/N"}, "", dir / "ran" / "plain");
  const auto warned = e2e::Run({exe, plain.string(), "/tmp", "/N"}, "", dir / "ran" / "warned");
  EXPECT_EQ(warned.exitCode, quiet.exitCode);
  EXPECT_EQ(warned.out, quiet.out);
  EXPECT_EQ(quiet.err, "");
  const std::string tail =
      " is not a switch; on this host a destination is a relative path, or use sfxbuild extract -d\n";
  EXPECT_EQ(warned.err, "ignored: " + plain.string() + tail + "ignored: /tmp" + tail);
  EXPECT_EQ(Tree(dir / "ran" / "warned"), kFlat);
}

// "-" is standard output for create and standard input, a pipe, for list,
// test and extract.
TEST_F(UnixToolE2E, DashForStandardOutputAndInput) {
  auto made = Builder({"create", "--host", "-p", "-", "t"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_FALSE(fs::exists(dir / "-"));
  // The report goes to standard error, out of the file's way.
  EXPECT_NE(made.err.find("  A.TXT  stored  5\n"), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("standard output: 2 members"), std::string::npos) << made.err;
  ASSERT_GT(made.out.size(), 1000u);
  EXPECT_EQ(made.out.compare(1, 3, "ELF"), 0);

  auto r = Builder({"list", "-"}, made.out);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("standard input: self-extracting file, archive at offset ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("SUB\\B.TXT"), std::string::npos) << r.out;
  r = Builder({"test", "-"}, made.out);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("2 members tested: 2 OK"), std::string::npos) << r.out;
  r = Builder({"extract", "-y", "-p", "-d", "out", "-"}, made.out);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(dir / "out"), kWithPaths);

  r = Builder({"list", "-"}, "not an archive at all");
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err.rfind("sfxbuild: standard input: no archive found", 0), 0u) << r.err;
  // A build that fails writes nothing to standard output.
  r = Builder({"create", "--host", "-", "t", "missing"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "-"));
}

// The progress line counts bytes: a member that is most of the input moves
// it most, and the last line says all is done.
TEST_F(UnixToolE2E, ProgressCountsBytes) {
  Write("p/big.txt", std::string(960000, 'b'));
  Write("p/small.txt", std::string(40000, 's'));
  const auto r = Builder({"create", "-q", "--host", "--progress", "P.RUN", "p"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("sfxbuild:   0%  1 of 2  BIG.TXT\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("sfxbuild:  96%  2 of 2  SMALL.TXT\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("sfxbuild: 100%  2 of 2  done\n")) << r.err;
}

// The warnings that matter to the file being made, and none that do not.
TEST_F(UnixToolE2E, WarningsWhereTheyBelong) {
  // A stub in the delivered DOS stub's layout: an MZ file whose value at
  // A89h is its own size.
  std::vector<std::uint8_t> stub(0x1AD3, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[0xA89] = 0xD3;
  stub[0xA8A] = 0x1A;
  e2e::WriteBytes(dir / "dos.stub", stub);
  fs::create_directories(dir / "empty" / "inner");
  const std::string warning = "sfxbuild: warning: ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--stub", "dos.stub", "NOEXT", "t"},
       warning + "NOEXT does not end in .EXE or .COM: DOS runs it only when it is renamed so\n"},
      {{"--stub", "dos.stub", "SETUP.COM", "t"}, ""},
      {{"--stub", "dos.stub", "long-name.exe", "t"},
       warning + "long-name.exe is not a DOS 8.3 name; under DOS 2 the file finds itself only when named "
                 "LONG-NAM.EXE\n"},
      // A host file neither runs under DOS nor looks for itself by name.
      {{"--host", "a-long-host-name", "t"}, ""},
      {{"--host", "E.RUN", "t", "empty"},
       warning + "empty: no file in this directory or below it; nothing added from it\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Builder(args);
    EXPECT_EQ(r.exitCode, 0) << c.args[2] << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// Misuse names what is wrong; every command has a real help; -V and
// `help COMMAND` work as they do elsewhere.
TEST_F(UnixToolE2E, UsageSaysWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } misuse[] = {
      {{"test", "-q", "F"}, "sfxbuild: test: unknown option -q\nTry 'sfxbuild test --help'.\n"},
      {{"test", "-qx", "F"}, "sfxbuild: test: unknown option -q\nTry 'sfxbuild test --help'.\n"},
      {{"test", "A", "B"}, "sfxbuild: test needs one FILE\nTry 'sfxbuild test --help'.\n"},
      {{"--frob"}, "sfxbuild: unknown option --frob\nTry 'sfxbuild --help'.\n"},
      {{"-x"}, "sfxbuild: unknown option -x\nTry 'sfxbuild --help'.\n"},
      {{"frob"}, "sfxbuild: unknown command frob\nTry 'sfxbuild --help'.\n"},
      {{"help", "frob"}, "sfxbuild: help: no command frob\nTry 'sfxbuild --help'.\n"},
  };
  for (const auto& c : misuse) {
    const auto r = Builder(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }

  const auto test = Builder({"test", "--help"});
  EXPECT_EQ(test.exitCode, 0);
  EXPECT_EQ(test.out.rfind("usage: sfxbuild test FILE\n\nExpands every member", 0), 0u) << test.out;
  EXPECT_NE(test.out.find("Exit status: 0"), std::string::npos) << test.out;
  for (const char* command : {"create", "attach", "list", "test", "extract"}) {
    const auto asked = Builder({"help", command});
    EXPECT_EQ(asked.exitCode, 0) << command;
    EXPECT_EQ(asked.out, Builder({command, "--help"}).out) << command;
    EXPECT_GT(asked.out.size(), 200u) << command;
  }
  EXPECT_EQ(Builder({"help"}).out, Builder({"--help"}).out);
  const auto version = Builder({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, Builder({"--version"}).out);
  EXPECT_EQ(version.out.rfind("sfxbuild ", 0), 0u);
}

}  // namespace
