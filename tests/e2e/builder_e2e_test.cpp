// sfxbuild as a user meets it: trees of real files made into self-extracting
// files with `create`, run as processes, and compared byte for byte and date
// for date with what went in; `list`, `test` and `extract` on archives with
// comments, stored paths and damage; every refusal with its message and no
// output left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "archive/fields.h"
#include "archive/format.h"
#include "tests/archive_writer.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;
using testarc::Bytes;

namespace {

std::string Bar(int cells) {
  return e2e::Console(" " + std::string(10, '\xB0') + std::string(10, '\x08') + std::string(cells, '\xDB') +
                      std::string(cells, '\x08'));
}

std::string Expanded(const std::string& path) { return "Expanding " + path + Bar(10) + "Finished. \r\n"; }

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

using e2e::LocalTime;
using e2e::ModificationTime;
using e2e::SetModificationTime;

// The time a file of modification time t comes out with: its local time with
// even seconds, within 1980 to 2107.
std::time_t AsDosKeepsIt(std::time_t t) {
  struct tm l {};
  localtime_r(&t, &l);
  if (l.tm_year + 1900 < 1980) return LocalTime(1980, 1, 1, 0, 0, 0);
  if (l.tm_year + 1900 > 2107) return LocalTime(2107, 12, 31, 23, 59, 58);
  return LocalTime(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec / 2 * 2);
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// The DOS stub and stubpatch sit beside the builder; the DOS stub only in a
// build that makes it (not the sanitizer build).
fs::path BesideBuilder(const std::string& name) { return fs::path(e2e::BuilderPath()).parent_path() / name; }
// The stub `--host` copies: the stripped build beside the builder, not the
// debugging build e2e::StubPath() names.
fs::path HostStub() { return BesideBuilder("sfxstub"); }

// The field block of a file made from one of our stubs (host or DOS): where
// it starts, its ArchiveOffset and its SelfName.
struct Fields {
  std::size_t at = 0;
  std::uint32_t archiveOffset = 0;
  std::string selfName;
};
std::optional<Fields> FieldsOf(const Bytes& file) {
  const auto sig = std::search(file.begin(), file.end(), kFieldSignature, kFieldSignature + kFieldSignatureSize);
  if (sig == file.end() || file.end() - sig < kSelfNameAt + kSelfNameSize) return std::nullopt;
  const std::uint8_t* block = &*sig;
  return Fields{static_cast<std::size_t>(sig - file.begin()), archive::Load32(block + kArchiveOffsetAt),
                std::string(reinterpret_cast<const char*>(block + kSelfNameAt))};
}

// How a process ended, as the shell tells it: the exit status, or 128 and
// the signal.
int Ended(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs the builder as a shell would start it (SIGPIPE and SIGXFSZ as they
// come by default), standard output into a pipe nobody reads any more (or
// /dev/null), standard error into `errFile`, files capped at `fileLimit`
// bytes when above 0.
int RunPlain(const std::vector<std::string>& args, const fs::path& cwd, bool closedStdout,
             std::uint64_t fileLimit, const fs::path& errFile) {
  int p[2];
  if (pipe(p) != 0) return -1;
  close(p[0]);  // no reader: a write gets EPIPE, or SIGPIPE
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    const int out = closedStdout ? p[1] : open("/dev/null", O_WRONLY);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (fileLimit > 0) {
      const rlimit limit{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<std::string> argv{e2e::BuilderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::Exec(argv);
  }
  close(p[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return Ended(status);
}

// The builder on a terminal (standard output and error both), and what the
// terminal shows when it is done: carriage returns, erasures and line feeds
// applied, one string per screen line.
struct OnTerminal {
  int exitCode = -1;
  std::string raw;
  std::vector<std::string> screen;
};

OnTerminal RunOnTerminal(const std::vector<std::string>& args, const fs::path& cwd) {
  OnTerminal t;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> argv{e2e::BuilderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::Exec(argv);
  }
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    t.raw.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  t.exitCode = Ended(status);
  std::string line;
  std::size_t col = 0;
  for (std::size_t i = 0; i < t.raw.size(); ++i) {
    const char c = t.raw[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      t.screen.push_back(line);
      line.clear();
      col = 0;
    } else if (c == '\033' && t.raw.compare(i, 3, "\033[K") == 0) {
      line.resize(col);
      i += 2;
    } else {
      if (col < line.size()) line[col] = c;
      else line.push_back(c);
      ++col;
    }
  }
  if (!line.empty()) t.screen.push_back(line);
  return t;
}

class BuilderE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  e2e::RunResult Builder(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{e2e::BuilderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, input, dir.path());
  }

  e2e::RunResult Run(const std::string& exe, const std::vector<std::string>& args, const std::string& keys = "") {
    std::vector<std::string> argv{(dir / exe).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, keys, dir.path());
  }

  void Write(const std::string& relative, const Bytes& data) {
    fs::create_directories((dir / relative).parent_path());
    e2e::WriteBytes(dir / relative, data);
  }
  void Write(const std::string& relative, const std::string& text) { Write(relative, testarc::ToBytes(text)); }

  // Every host file under `tree` with the DOS path it goes to, read from
  // the mapping lines that `create` printed.
  std::map<std::string, std::string> Expected(const std::string& tree, const std::string& createOut,
                                              bool paths) {
    std::map<std::string, std::string> files, dirs;
    std::istringstream lines(createOut);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("mapped  ", 0) != 0) continue;
      const auto arrow = line.find(" -> ");
      const std::string host = line.substr(8, arrow - 8), dos = line.substr(arrow + 4);
      (host.back() == '/' ? dirs : files)[host] = dos;
    }
    std::map<std::string, std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(dir / tree)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), dir / tree).string();
      const std::string host = tree + "/" + rel;
      std::string dos;
      if (files.count(host) != 0) {
        dos = files[host];
      } else if (!paths) {
        dos = Upper(e.path().filename().string());
      } else {
        // The innermost mapped directory, then the rest as it stands.
        std::string prefix = fs::path(host).parent_path().string(), tail;
        while (prefix != tree && dirs.count(prefix + "/") == 0) {
          tail = Upper(fs::path(prefix).filename().string()) + "\\" + tail;
          prefix = fs::path(prefix).parent_path().string();
        }
        dos = (prefix == tree ? "" : dirs[prefix + "/"]) + tail + Upper(e.path().filename().string());
      }
      expected[host] = dos;
    }
    return expected;
  }

  // Every file came out whole, under its DOS path, with its date as DOS keeps
  // it.
  void ExpectExtracted(const std::map<std::string, std::string>& expected, const std::string& dest) {
    std::size_t found = 0;
    for (const auto& [host, dos] : expected) {
      std::string path = dos;
      std::replace(path.begin(), path.end(), '\\', '/');
      const fs::path out = dir / dest / path;
      ASSERT_TRUE(fs::exists(out)) << host << " -> " << dos;
      EXPECT_EQ(e2e::ReadBytes(out), e2e::ReadBytes(dir / host)) << host;
      EXPECT_EQ(ModificationTime(out), AsDosKeepsIt(ModificationTime(dir / host))) << host;
      ++found;
    }
    std::size_t present = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / dest)) present += e.is_regular_file();
    EXPECT_EQ(present, found);
  }

  std::size_t EntriesIn(const fs::path& d) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }
};

TEST_F(BuilderE2E, RepositorySourcesWithStoredPaths) {
  std::size_t copied = 0;
  for (const char* sub : {"archive", "extract", "builder", "tests"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(SFX_SOURCE_DIR) / sub)) {
      if (!e.is_regular_file()) continue;
      const fs::path to = dir / "src" / sub / fs::relative(e.path(), fs::path(SFX_SOURCE_DIR) / sub);
      fs::create_directories(to.parent_path());
      fs::copy_file(e.path(), to);
      SetModificationTime(to, ModificationTime(e.path()));
      ++copied;
    }
  }
  ASSERT_GT(copied, 40u);
  auto r = Builder({"create", "--host", "-p", "-c", "Sources \xE2\x94\x80 of the repository", "SRC.EXE", "src"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("SRC.EXE: " + std::to_string(copied) + " members"), std::string::npos) << r.out;
  const auto expected = Expected("src", r.out, true);
  EXPECT_TRUE((fs::status(dir / "SRC.EXE").permissions() & fs::perms::owner_exec) != fs::perms::none);

  r = Run("SRC.EXE", {"out", "/P"}, "y");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("Expanding")),
            "Sources \xE2\x94\x80 of the repository\r\nContinue? [Y/N]:y\r\n");
  EXPECT_NE(r.out.find(Expanded("out\\BUILDER\\SFXBUILD.CPP")), std::string::npos) << r.out;
  ExpectExtracted(expected, "out");

  r = Builder({"test", "SRC.EXE"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(std::to_string(copied) + " members tested: " + std::to_string(copied) + " OK\n"),
            std::string::npos)
      << r.out;
}

TEST_F(BuilderE2E, EmptyBinaryMappedNamesAndDates) {
  Write("in/empty", "");
  Write("in/noise.bin", Random(100000, 1));  // nothing makes it smaller: stored
  Bytes pattern;
  for (int i = 0; i < 70000; ++i) pattern.push_back(static_cast<std::uint8_t>((i * 7) % 251));
  Write("in/pattern.bin", pattern);
  Write("in/Long file name.txt", "long");
  Write("in/a+b.txt", "plus");
  Write("in/con.txt", "not the console");
  Write("in/README.txt", "upper");
  Write("in/readme.TXT", "lower");
  Write("in/sub/readme.txt", "deeper");
  Write("in/caf\xC3\xA9.txt", "accent");
  SetModificationTime(dir / "in/empty", LocalTime(1975, 6, 1, 12, 0, 0));
  SetModificationTime(dir / "in/noise.bin", LocalTime(2001, 9, 9, 1, 46, 41));
  SetModificationTime(dir / "in/pattern.bin", LocalTime(2110, 1, 1, 0, 0, 0));
  SetModificationTime(dir / "in/a+b.txt", LocalTime(1980, 1, 1, 0, 0, 1));

  auto r = Builder({"create", "--host", "OUT.EXE", "in"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("mapped  in/Long file name.txt -> LONGFI~1.TXT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mapped  in/con.txt -> CON~1.TXT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mapped  in/readme.TXT -> README~1.TXT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mapped  in/sub/readme.txt -> README~2.TXT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  NOISE.BIN  stored  100000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  EMPTY  stored  0\n"), std::string::npos) << r.out;
  const auto expected = Expected("in", r.out, false);
  EXPECT_EQ(expected.size(), 10u);

  r = Run("OUT.EXE", {"out"});  // no comment: no question
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ExpectExtracted(expected, "out");
  EXPECT_EQ(ModificationTime(dir / "out/EMPTY"), LocalTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(ModificationTime(dir / "out/NOISE.BIN"), LocalTime(2001, 9, 9, 1, 46, 40));
  EXPECT_EQ(ModificationTime(dir / "out/PATTERN.BIN"), LocalTime(2107, 12, 31, 23, 59, 58));
}

TEST_F(BuilderE2E, Methods) {
  Bytes text;
  for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>("abcabdabe\r\n"[i % 11]));
  Write("m/text.txt", text);
  Write("m/tiny", "x");
  auto r = Builder({"create", "--host", "-m", "store", "STORE.EXE", "m"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Builder({"list", "STORE.EXE"});
  EXPECT_NE(r.out.find("TEXT.TXT  stored       20000       20000   100%"), std::string::npos) << r.out;

  // Auto takes method 11 where it is smaller and stores what it is not.
  r = Builder({"create", "--host", "AUTO.EXE", "m"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  TEXT.TXT  method 11  20000 -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  TINY  stored  1\n"), std::string::npos) << r.out;

  r = Builder({"create", "--host", "--method=11", "M11.EXE", "m"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  TINY  method 11  1 -> "), std::string::npos) << r.out;
  for (const char* exe : {"AUTO.EXE", "M11.EXE"}) {
    r = Run(exe, {std::string("o") + exe});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(e2e::ReadBytes(dir / (std::string("o") + exe) / "TEXT.TXT"), text);
  }

  r = Builder({"create", "--host", "-m10", "M10.EXE", "m"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  TEXT.TXT  method 10  20000 -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  TINY  method 10  1 -> "), std::string::npos) << r.out;
  r = Run("M10.EXE", {"o10"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(e2e::ReadBytes(dir / "o10/TEXT.TXT"), text);
}

TEST_F(BuilderE2E, CommentsStoredPathsAndSelfName) {
  Write("t/TOP.TXT", "top");
  Write("t/docs/a.txt", "a");
  Write("t/docs/more/b.txt", "b");
  Write("note.txt", "Line one \xE2\x95\x90\nLine two\n");
  auto r = Builder({"create", "--host", "-p", "--comment-file", "note.txt", "--member-comment",
                    "t/docs/a.txt=about \xC3\xA0", "my-long-name.exe", "t"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A host file never looks for itself by its DOS name: no word of DOS 2.
  EXPECT_EQ(r.err.find("8.3"), std::string::npos) << r.err;
  const Bytes exe = e2e::ReadBytes(dir / "my-long-name.exe");
  const auto sig = std::search(exe.begin(), exe.end(), kFieldSignature, kFieldSignature + kFieldSignatureSize);
  ASSERT_NE(sig, exe.end());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&*sig + kSelfNameAt)), "MY-LONG-.EXE");

  r = Run("my-long-name.exe", {"/P", "x"}, "y");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Line one \xE2\x95\x90\r\nLine two\r\nContinue? [Y/N]:y\r\n" + Expanded("x\\TOP.TXT") +
                       "about \xC3\xA0\r\n" + Expanded("x\\DOCS\\A.TXT") + Expanded("x\\DOCS\\MORE\\B.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "x/DOCS/MORE/B.TXT"), "b");
  // Without /P the stored paths are not used.
  r = Run("my-long-name.exe", {"/N", "flat"});
  EXPECT_EQ(e2e::ReadText(dir / "flat/B.TXT"), "b");

  // A raw comment goes as it stands, code page 437 bytes included.
  Write("raw.txt", std::string("Raw \xB0\xB1\xB2 bytes"));
  r = Builder({"create", "--host", "--comment-file", "raw.txt", "--raw-comment", "RAW.EXE", "t/TOP.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run("RAW.EXE", {"/N", "raw"});
  EXPECT_EQ(r.out, e2e::Console("Raw \xB0\xB1\xB2 bytes\r\n") + Expanded("raw\\TOP.TXT"));
}

TEST_F(BuilderE2E, Refusals) {
  Write("in/a.txt", "a");
  Write("OLD.EXE", "old contents");
  std::string deep = "in";
  for (int i = 0; i < 9; ++i) deep += "/DIRECT_" + std::to_string(i);
  Write(deep + "/X.TXT", "x");
  Write("big/small.txt", "s");
  {
    std::ofstream(dir / "big/huge.dat").put('h');
    fs::resize_file(dir / "big/huge.dat", 30081024);  // sparse: no 30 MB written
  }
  Write("bad.txt", "Euro \xE2\x82\xAC\n");
  Write("notastub", "plain text");

  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"create", "--host", "OLD.EXE", "big"}, 1,
       "sfxbuild: big/huge.dat: 30,081,024 bytes; a member holds at most 30,081,023 bytes\n"},
      {{"create", "--host", "-p", "OLD.EXE", "in"}, 1,
       "sfxbuild: " + deep + "/X.TXT: its stored path DIRECT_0\\DIRECT_1\\DIRECT_2\\DIRECT_3\\DIRECT_4\\"
       "DIRECT_5\\DIRECT_6\\DIRECT_7\\DIRECT_8\\ is 81 bytes; a stored path may have at most 79\n"},
      {{"create", "--host", "OLD.EXE", "in/a.txt", "OLD.EXE"}, 1,
       "sfxbuild: OLD.EXE: the output is also an input (OLD.EXE)\n"},
      {{"create", "--host", "-c", "Euro \xE2\x82\xAC", "OLD.EXE", "in/a.txt"}, 1,
       "sfxbuild: --comment: the character '\xE2\x82\xAC' (U+20AC) at line 1, column 6 has no form in code "
       "page 437\n"},
      {{"create", "--host", "--comment-file", "bad.txt", "OLD.EXE", "in/a.txt"}, 1,
       "sfxbuild: bad.txt: the character '\xE2\x82\xAC' (U+20AC) at line 1, column 6 has no form in code page "
       "437\n"},
      {{"create", "--host", "--member-comment", "in/b.txt=x", "OLD.EXE", "in/a.txt"}, 1,
       "sfxbuild: --member-comment: in/b.txt is not among the files added\n"},
      {{"create", "--host", "OLD.EXE", "in/missing"}, 1, "sfxbuild: in/missing: No such file or directory\n"},
      {{"create", "--stub", "notastub", "OLD.EXE", "in/a.txt"}, 1,
       "sfxbuild: notastub: not a stub of ours (no field block found) nor the DOS stub's layout\n"},
      {{"create", "-m", "12", "OLD.EXE", "in/a.txt"}, 2,
       "sfxbuild: create: unknown method 12 (auto, store, 10 or 11)\nTry 'sfxbuild create --help'.\n"},
      {{"create", "OLD.EXE", "in/a.txt", "-p"}, 2,
       "sfxbuild: create: -p after OUT: options go before OUT (or write ./-p)\nTry 'sfxbuild create --help'.\n"},
      {{"create", "--raw-comment", "OLD.EXE", "in/a.txt"}, 2,
       "sfxbuild: create: --raw-comment goes with --comment-file\nTry 'sfxbuild create --help'.\n"},
      {{"create", "OLD.EXE"}, 2, "sfxbuild: create needs OUT and at least one PATH\nTry 'sfxbuild create --help'.\n"},
      {{"create", "--host", "in", "in/a.txt"}, 1, "sfxbuild: in: is a directory\n"},
      {{"create", "--host", "--comment-file", "in", "OLD.EXE", "in/a.txt"}, 1, "sfxbuild: in: is a directory\n"},
      {{"create", "--stub", "in", "OLD.EXE", "in/a.txt"}, 1, "sfxbuild: in: is a directory\n"},
      {{"attach", "--host", "OLD.EXE", "in"}, 1, "sfxbuild: in: is a directory\n"},
      {{"attach", "--stub", "in", "OLD.EXE", "bad.txt"}, 1, "sfxbuild: in: is a directory\n"},
      {{"attach", "-x", "OLD.EXE", "bad.txt"}, 2, "sfxbuild: attach: unknown option -x\nTry 'sfxbuild attach --help'.\n"},
      {{"attach", "OLD.EXE"}, 2, "sfxbuild: attach needs OUT and ARCHIVE\nTry 'sfxbuild attach --help'.\n"},
      {{"attach", "--stub"}, 2, "sfxbuild: attach: --stub needs a value\nTry 'sfxbuild attach --help'.\n"},
      {{"attach", "--host", "OLD.EXE", "bad.txt"}, 1,
       "sfxbuild: warning: bad.txt does not begin with a valid member header: the stub would find no archive in "
       "OLD.EXE\nsfxbuild: OLD.EXE not written; give --force to attach bad.txt all the same\n"},
      {{"attach", "--host", "--force=yes", "OLD.EXE", "bad.txt"}, 2,
       "sfxbuild: attach: --force takes no value\nTry 'sfxbuild attach --help'.\n"},
  };
  for (const auto& c : cases) {
    const auto r = Builder(c.args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.exitCode, c.status) << what;
    EXPECT_EQ(r.err, c.message) << what;
    EXPECT_EQ(e2e::ReadText(dir / "OLD.EXE"), "old contents") << what;
    EXPECT_EQ(EntriesIn(dir.path()), 5u) << what;  // no temporary file left beside it
  }

  // (That a file of exactly 30,081,023 bytes is taken is the planner's unit
  // test: here it would cost writing 30 MB.)
}

TEST_F(BuilderE2E, WarningForLittleRoomAndProgress) {
  std::string deep = "t";
  for (int i = 0; i < 7; ++i) deep += "/DIRECT_" + std::to_string(i);
  Write(deep + "/ABCDEFGH.TXT", "x");
  const auto r = Builder({"create", "--host", "-p", "--progress", "OUT.EXE", "t"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("sfxbuild: warning: " + deep + "/ABCDEFGH.TXT: DIRECT_0\\DIRECT_1\\DIRECT_2\\DIRECT_3\\"
                       "DIRECT_4\\DIRECT_5\\DIRECT_6\\ABCDEFGH.TXT is 75 characters; the stub creates missing "
                       "directories only along paths of at most 79, so with /P a destination may have at most 4 "
                       "characters\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("sfxbuild:   0%  1 of 1  DIRECT_0\\"), std::string::npos) << r.err;
}

TEST_F(BuilderE2E, ListTestAndExtractDamagedArchives) {
  Write("t/one.txt", std::string(3000, '1'));
  Write("t/two.txt", "second member");
  Write("t/sub/three.txt", "third");
  auto r = Builder({"create", "--host", "-p", "-m", "store", "-c", "Damaged", "GOOD.EXE", "t"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Bytes exe = e2e::ReadBytes(dir / "GOOD.EXE");
  const std::size_t stub = fs::file_size(HostStub());

  r = Builder({"list", "GOOD.EXE"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("GOOD.EXE: self-extracting file, archive at offset " + std::to_string(stub) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("SUB\\THREE.TXT  stored           5           5   100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 members                    3018        3018   100%\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nArchive comment:\nDamaged\n"), std::string::npos) << r.out;

  // A byte of ONE.TXT's data changed: test and the stub both find the CRC
  // mismatch.
  Bytes crc = exe;
  crc[stub + 29 + 1500] ^= 0x40;
  e2e::WriteBytes(dir / "CRC.EXE", crc);
  fs::permissions(dir / "CRC.EXE", fs::perms::owner_all);
  r = Builder({"test", "CRC.EXE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "ONE.TXT  CRC mismatch, file damaged.\nTWO.TXT  OK\nSUB\\THREE.TXT  OK\n\n"
                   "3 members tested: 2 OK, 1 CRC mismatch\n");

  // TWO.TXT's header damaged: list and test report it as the stub does.
  Bytes header = exe;
  header[stub + 29 + 3000] = 0x00;
  e2e::WriteBytes(dir / "HDR.EXE", header);
  fs::permissions(dir / "HDR.EXE", fs::perms::owner_all);
  r = Builder({"list", "HDR.EXE"});
  // TWO.TXT is lost, and THREE.TXT, now counted second, loses its stored
  // path with it: the stub matches trailer records by counting.
  EXPECT_NE(r.out.find("ONE.TXT    stored        3000        3000   100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWarning!  Encountered bad archive header!\nSkipped 42 bytes.\nTHREE.TXT  "),
            std::string::npos)
      << r.out;
  r = Builder({"test", "HDR.EXE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("2 members tested: 2 OK; 1 damaged header stepped over\n"), std::string::npos) << r.out;
  const auto asRun = Run("HDR.EXE", {"run", "/P"}, "y");
  EXPECT_NE(asRun.out.find("Warning!  Encountered bad archive header!\r\nSkipped 42 bytes.\r\n"), std::string::npos);

  // extract gives what running the file gives, output and exit code alike.
  const auto extracted = Builder({"extract", "HDR.EXE", "run2", "/P"}, "y");
  EXPECT_EQ(extracted.exitCode, asRun.exitCode);
  std::string want = asRun.out;
  for (std::size_t at; (at = want.find("run\\")) != std::string::npos;) want.replace(at, 4, "run2\\");
  EXPECT_EQ(extracted.out, want);
  EXPECT_EQ(e2e::ReadText(dir / "run2/THREE.TXT"), "third");
  const auto crcRun = Builder({"extract", "CRC.EXE", "crc", "/N"});
  EXPECT_EQ(crcRun.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "crc/ONE.TXT"));
}

// extract's Unix options, each run into a fresh destination whose name has a
// blank and lies far from the working directory (no DOS word could name it),
// some with a file already there.
TEST_F(BuilderE2E, ExtractOptions) {
  Write("t/a.txt", "new a");
  Write("t/sub/b.txt", "new b");
  ASSERT_EQ(Builder({"create", "--host", "-p", "-q", "-c", "Hi", "X.EXE", "t"}).exitCode, 0);

  const struct {
    std::vector<std::string> options;
    std::map<std::string, std::string> before;  // files in the destination first
    std::string keys;
    int status;
    std::map<std::string, std::string> after;  // files there afterwards
    std::vector<std::string> shown, notShown;   // in standard output
  } cases[] = {
      {{"-y"}, {}, "", 0, {{"A.TXT", "new a"}, {"B.TXT", "new b"}}, {"Hi\r\n", "Expanding A.TXT"}, {"Continue?"}},
      {{"-p", "-y"}, {}, "", 0, {{"A.TXT", "new a"}, {"SUB/B.TXT", "new b"}}, {"Expanding SUB\\B.TXT"}, {}},
      {{"-yp"}, {}, "", 0, {{"A.TXT", "new a"}, {"SUB/B.TXT", "new b"}}, {}, {"Continue?"}},
      {{}, {}, "y", 0, {{"A.TXT", "new a"}, {"B.TXT", "new b"}}, {"Continue? [Y/N]:y"}, {}},
      {{"-n"}, {{"A.TXT", "old"}}, "y", 0, {{"A.TXT", "old"}, {"B.TXT", "new b"}}, {}, {"Overwrite", "A.TXT "}},
      {{"-o", "-y"}, {{"A.TXT", "old"}}, "", 0, {{"A.TXT", "new a"}, {"B.TXT", "new b"}}, {}, {"Overwrite"}},
      {{"-y"}, {{"A.TXT", "old"}}, "n", 0, {{"A.TXT", "old"}, {"B.TXT", "new b"}},
       {"A.TXT exists.  Overwrite it? [Y/N]:n\r\n"}, {}},
      {{"-y"}, {{"A.TXT", "old"}}, "y", 0, {{"A.TXT", "new a"}, {"B.TXT", "new b"}},
       {"A.TXT exists.  Overwrite it? [Y/N]:y\r\n"}, {}},
      // A file where the stored path needs a directory: B.TXT is not written.
      {{"-py"}, {{"SUB", "a file"}}, "", 1, {{"A.TXT", "new a"}, {"SUB", "a file"}}, {"Could not open SUB\\B.TXT"},
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dest = dir / ("far away " + std::to_string(++n)) / "out";
    for (const auto& [name, text] : c.before) Write(fs::relative(dest / name, dir.path()).string(), text);
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-d", dest.string(), "X.EXE"});
    const auto r = Builder(args, c.keys);
    std::string what;
    for (const auto& a : c.options) what += a + " ";
    EXPECT_EQ(r.exitCode, c.status) << what << r.err;
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (e.is_regular_file()) found[fs::relative(e.path(), dest).string()] = e2e::ReadText(e.path());
    }
    EXPECT_EQ(found, c.after) << what;
    for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << what << s << "\n" << r.out;
    for (const auto& s : c.notShown) EXPECT_EQ(r.out.find(s), std::string::npos) << what << s << "\n" << r.out;
  }

  // Running the file itself keeps the stub's exit code: 0 for the member it
  // could not open.
  Write("run/SUB", "a file");
  EXPECT_EQ(Run("X.EXE", {"run", "/P", "/N"}).exitCode, 0);
}

// A bare stub: extract runs the stub's code on it and says what running it
// says, but its status tells that there was no archive; a file that is no
// archive at all is only the builder's to name.
TEST_F(BuilderE2E, ExtractSaysWhatTheBareStubSays) {
  const std::string warning = "Warning!  Encountered bad archive header!\r\n";
  fs::copy_file(e2e::StubPath(), dir / "BARE.EXE");
  const auto ran = Run("BARE.EXE", {});
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out, warning);
  auto r = Builder({"extract", "BARE.EXE"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, warning);
  EXPECT_EQ(r.err, "sfxbuild: BARE.EXE: no archive found: a stub with no archive appended\n");

  Write("plain.txt", "no archive here");
  r = Builder({"extract", "plain.txt"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("plain.txt: no archive found: neither"), std::string::npos) << r.err;
}

// One exit-code scheme for every command: 0 done, 1 not done in full, 2 a
// command line it cannot use, 7 a FILE it cannot read an archive from.
TEST_F(BuilderE2E, OneExitCodeSchemeForEveryCommand) {
  Write("a.txt", "a");
  ASSERT_EQ(Builder({"create", "--host", "-q", "A.EXE", "a.txt"}).exitCode, 0);
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"list", "A.EXE"}, 0},
      {{"test", "A.EXE"}, 0},
      {{"extract", "-d", "out", "A.EXE"}, 0},
      {{"create", "--host", "B.EXE", "missing"}, 1},
      {{"attach", "--host", "B.EXE", "missing"}, 1},
      {{"extract", "-d", "a.txt", "A.EXE"}, 1},
      {{"create", "B.EXE"}, 2},
      {{"attach", "B.EXE"}, 2},
      {{"list"}, 2},
      {{"test", "-x", "A.EXE"}, 2},
      {{"extract", "-x", "A.EXE"}, 2},
      {{"list", "missing"}, 7},
      {{"test", "missing"}, 7},
      {{"extract", "missing"}, 7},
      {{"list", "a.txt"}, 7},
      {{"test", "a.txt"}, 7},
      {{"extract", "a.txt"}, 7},
  };
  for (const auto& c : cases) {
    const auto r = Builder(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args[0] << " " << c.args.back() << "\n" << r.err;
  }
}

// list -v and --json over a raw archive whose name and comments need care:
// a code page 437 letter, a quote, a backslash, a tab and a line end.
TEST_F(BuilderE2E, ListVerboseAndJson) {
  testarc::Archive a;
  a.members.push_back(testarc::Stored("\x80T.TXT", "abc"));
  a.members.push_back(testarc::Stored("B.TXT", "hello"));
  a.records.push_back(testarc::Comment(0, "Archive \"c\""));
  a.records.push_back(testarc::Path(2, "SUB\\"));
  a.records.push_back(testarc::Comment(2, "tab\there\r\nback\\slash"));
  e2e::WriteBytes(dir / "t.arc", a.Build());
  char crc1[8], crc2[8];
  std::snprintf(crc1, sizeof crc1, "%04X", testarc::Crc16(testarc::ToBytes("abc")));
  std::snprintf(crc2, sizeof crc2, "%04X", testarc::Crc16(testarc::ToBytes("hello")));

  auto r = Builder({"list", "--json", "t.arc"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("{\"name\": \"\xC3\x87T.TXT\", \"stored_path\": \"\", \"method\": 2, \"method_name\": "
                               "\"stored\", \"packed\": 3, \"size\": 3, \"date\": \"2025-01-01\", \"time\": "
                               "\"12:00:00\", \"crc\": \"") +
                       crc1 + "\", \"comments\": []}\n" +
                       "{\"name\": \"B.TXT\", \"stored_path\": \"SUB\\\\\", \"method\": 2, \"method_name\": "
                       "\"stored\", \"packed\": 5, \"size\": 5, \"date\": \"2025-01-01\", \"time\": \"12:00:00\", "
                       "\"crc\": \"" +
                       crc2 + "\", \"comments\": [\"tab\\there\\nback\\\\slash\"]}\n");

  r = Builder({"list", "-v", "t.arc"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("t.arc: raw archive, archive at offset 0\n"
                               "\nName:         \xC3\x87T.TXT\nStored path:  \nMethod:       stored\n"
                               "Packed:       3\nSize:         3\nRatio:        100%\nDate:         2025-01-01\n"
                               "Time:         12:00:00\nCRC:          ") +
                       crc1 +
                       "\n\nName:         B.TXT\nStored path:  SUB\\\nMethod:       stored\nPacked:       5\n"
                       "Size:         5\nRatio:        100%\nDate:         2025-01-01\nTime:         12:00:00\n"
                       "CRC:          " +
                       crc2 +
                       "\nComment:\ntab\there\nback\\slash\n"
                       "\nArchive comment:\nArchive \"c\"\n"
                       "\n2 members, 8 bytes packed, 8 bytes expanded, ratio 100%\n");

  // Damage: the stub's lines go where the member lines go, or to standard
  // error beside JSON.
  Bytes damaged = a.Build();
  damaged[29 + 3] = 0;  // B.TXT's header
  e2e::WriteBytes(dir / "d.arc", damaged);
  r = Builder({"list", "--json", "d.arc"});
  EXPECT_NE(r.err.find("Warning!  Encountered bad archive header!\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// How much create says: -q nothing on standard output, -v the detail behind
// each member; errors go to standard error either way.  Combined short
// flags are taken as given one by one.
TEST_F(BuilderE2E, QuietAndVerboseCreate) {
  Write("t/long name.txt", "some text some text some text");
  Write("t/a.txt", "a");
  const std::string mapped = "mapped  t/long name.txt -> LONGNA~1.TXT\n";
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> shown, notShown;
  } cases[] = {
      {{}, {mapped, "  A.TXT  stored  1\n", "OUT.EXE: 2 members, "}, {"    from "}},
      {{"-q"}, {}, {"mapped", "A.TXT", "OUT.EXE"}},
      {{"-qp"}, {}, {"mapped", "A.TXT", "OUT.EXE"}},
      {{"-v"}, {mapped, "  A.TXT  stored  1\n    from t/a.txt; method 10 made ", "    from t/long name.txt; "},
       {}},
      {{"-pv", "-m", "11"}, {"    from t/a.txt; method 11 made "}, {"method 10 made"}},
      {{"-vm", "11"}, {"    from t/a.txt; method 11 made "}, {"method 10 made"}},
      {{"-vm11"}, {"    from t/a.txt; method 11 made "}, {"method 10 made"}},
      {{"-qpm", "store"}, {}, {"A.TXT"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "--host"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"OUT.EXE", "t"});
    const auto r = Builder(args);
    std::string what;
    for (const auto& a : c.options) what += a + " ";
    EXPECT_EQ(r.exitCode, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    if (c.shown.empty()) {
      EXPECT_EQ(r.out, "") << what;
    }
    for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << what << s << "\n" << r.out;
    for (const auto& s : c.notShown) EXPECT_EQ(r.out.find(s), std::string::npos) << what << s << "\n" << r.out;
  }
  auto r = Builder({"create", "--host", "-q", "OUT.EXE", "missing"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sfxbuild: missing: No such file or directory\n");
  r = Builder({"create", "--host", "-qv", "OUT.EXE", "t"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "sfxbuild: create: give either -q or -v\nTry 'sfxbuild create --help'.\n");
}

// Which files create takes: -x leaves out paths as found by a shell
// pattern whose '*' crosses directories, -@ reads more paths from standard
// input, one a line (blanks and all).
TEST_F(BuilderE2E, LeaveOutAndPathsFromStandardInput) {
  Write("t/a.txt", "a");
  Write("t/b.o", "b");
  Write("t/sub/c.txt", "c");
  Write("t/sub/d.o", "d");
  Write("e f.txt", "e");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> paths;
    std::string input;
    int status;
    std::vector<std::string> members;  // as list shows them, in order
  } cases[] = {
      {{}, {"t"}, "", 0, {"A.TXT", "B.O", "C.TXT", "D.O"}},
      {{"-x", "*.o"}, {"t"}, "", 0, {"A.TXT", "C.TXT"}},
      {{"-x", "*.o", "-x", "t/sub/*"}, {"t"}, "", 0, {"A.TXT"}},
      {{"--exclude=t/a.txt"}, {"t"}, "", 0, {"B.O", "C.TXT", "D.O"}},
      {{"-x", "sub/*"}, {"t"}, "", 0, {"A.TXT", "B.O", "C.TXT", "D.O"}},  // the path as found is t/sub/...
      {{"-@"}, {}, "e f.txt\nt/sub\n\n", 0, {"EF~1.TXT", "C.TXT", "D.O"}},
      {{"-@", "-x", "*.o"}, {"t/a.txt"}, "t/sub\r\n", 0, {"A.TXT", "C.TXT"}},
      {{"-x", "*"}, {"t"}, "", 1, {}},
      {{"-@"}, {}, "", 1, {}},
      {{"-@"}, {}, "missing\n", 1, {}},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "OUT.EXE");
    std::vector<std::string> args = {"create", "--host", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("OUT.EXE");
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const auto r = Builder(args, c.input);
    std::string what;
    for (const auto& a : c.options) what += a + " ";
    EXPECT_EQ(r.exitCode, c.status) << what << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(dir / "OUT.EXE")) << what;
      EXPECT_NE(r.err, "") << what;
      continue;
    }
    const auto listed = Builder({"list", "--json", "OUT.EXE"});
    std::vector<std::string> members;
    for (std::size_t at = 0; (at = listed.out.find("{\"name\": \"", at)) != std::string::npos;) {
      at += 10;
      members.push_back(listed.out.substr(at, listed.out.find('"', at) - at));
    }
    EXPECT_EQ(members, c.members) << what;
  }
}

// attach --force takes an ARCHIVE that is no archive, after the warning; the
// file it makes then runs as a bare stub does.
TEST_F(BuilderE2E, AttachForce) {
  Write("notes.txt", "not an archive");
  const auto r = Builder({"attach", "--host", "--force", "OUT.EXE", "notes.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "sfxbuild: warning: notes.txt does not begin with a valid member header: the stub would find "
                   "no archive in OUT.EXE\n");
  EXPECT_EQ(fs::file_size(dir / "OUT.EXE"), fs::file_size(HostStub()) + 14);
  testarc::Archive a;
  a.members.push_back(testarc::Stored("A.TXT", "a"));
  e2e::WriteBytes(dir / "raw.arc", a.Build());
  const auto good = Builder({"attach", "--host", "GOOD.EXE", "raw.arc"});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.err, "");
}

// What extract refuses on its command line, each pointing to its own help.
TEST_F(BuilderE2E, ExtractMisuse) {
  const std::string help = "Try 'sfxbuild extract --help'.\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", "-n", "X.EXE"}, "sfxbuild: extract: give either -o or -n\n" + help},
      {{"-d", "out", "X.EXE", "dir"}, "sfxbuild: extract: give either -d DIR or a DIR word behind FILE\n" + help},
      {{"X.EXE", "-o"}, "sfxbuild: extract: -o after FILE: options go before FILE\n" + help},
      {{"-z", "X.EXE"}, "sfxbuild: extract: unknown option -z\n" + help},
      {{"-oz", "X.EXE"}, "sfxbuild: extract: unknown option -z\n" + help},
      {{"-d"}, "sfxbuild: extract: -d needs a directory\n" + help},
      {{}, "sfxbuild: extract needs FILE\n" + help},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Builder(args);
    EXPECT_EQ(r.exitCode, 2) << args.size();
    EXPECT_EQ(r.err, c.message);
  }
  const auto r = Builder({"extract", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* option : {"-d DIR", "-o ", "-n ", "-p ", "-y ", "Exit status:"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

TEST_F(BuilderE2E, ExtractRawArchivesAndTheDosLayout) {
  testarc::Archive a;
  a.members = {testarc::Stored("A.TXT", "raw a"), testarc::Stored("B.TXT", "raw b")};
  a.records = {testarc::Comment(0, "Raw comment"), testarc::Path(2, "IN\\")};
  const Bytes archive = a.Build();
  e2e::WriteBytes(dir / "raw.arc", archive);
  auto r = Builder({"extract", "raw.arc", "/P", "/W"}, "y");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Raw comment\r\nContinue? [Y/N]:y\r\n" + Expanded("A.TXT") + Expanded("IN\\B.TXT"));
  EXPECT_EQ(e2e::ReadText(dir / "IN/B.TXT"), "raw b");
  r = Builder({"extract", "raw.arc"}, "n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Raw comment\r\nContinue? [Y/N]:n\r\n");

  // A file in the delivered DOS stub's layout, which cannot be run here.
  Bytes stub(0x1AD3, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[0xA89] = 0xD3;
  stub[0xA8A] = 0x1A;
  Bytes dos = stub;
  dos.insert(dos.end(), archive.begin(), archive.end());
  e2e::WriteBytes(dir / "DOS.EXE", dos);
  r = Builder({"extract", "DOS.EXE", "d", "/N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Raw comment\r\n" + Expanded("d\\A.TXT") + Expanded("d\\B.TXT"));
  r = Builder({"list", "DOS.EXE"});
  EXPECT_NE(r.out.find("DOS.EXE: self-extracting file (DOS stub layout), archive at offset 6867\n"),
            std::string::npos)
      << r.out;
  r = Builder({"test", "DOS.EXE"});
  EXPECT_EQ(r.exitCode, 0) << r.out;

  // create and attach both make one with that stub: its fields filled at
  // A89h and A8Dh, the archive behind it.
  e2e::WriteBytes(dir / "DOSSTUB.EXE", stub);
  Write("x/HELLO.TXT", "hello");
  const struct {
    std::vector<std::string> args;
    std::string selfName, member, data;
  } made[] = {
      {{"create", "--stub", "DOSSTUB.EXE", "HELLO.EXE", "x"}, "HELLO.EXE", "HELLO.TXT", "hello"},
      {{"attach", "--stub", "DOSSTUB.EXE", "attached.exe", "raw.arc"}, "ATTACHED.EXE", "A.TXT", "raw a"},
  };
  for (const auto& m : made) {
    r = Builder(m.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path out = dir / m.args[3];
    const Bytes bytes = e2e::ReadBytes(out);
    ASSERT_GT(bytes.size(), stub.size());
    EXPECT_EQ(archive::Load32(bytes.data() + 0xA89), stub.size()) << m.selfName;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 0xA8D)), m.selfName);
    r = Builder({"extract", out.string(), "h", "/N"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(e2e::ReadText(dir / "h" / m.member), m.data) << m.selfName;
  }

  e2e::WriteBytes(dir / "none", testarc::ToBytes("not an archive"));
  for (const char* command : {"list", "test", "extract"}) {
    r = Builder({command, "none"});
    EXPECT_EQ(r.exitCode, 7) << command;
    EXPECT_EQ(r.err, "sfxbuild: none: no archive found: neither a raw archive nor a self-extracting file of a "
                     "known stub\n")
        << command;
  }
}

TEST_F(BuilderE2E, DosSelfExtractingFileByDefault) {
  const fs::path dosStub = BesideBuilder("sfxstub.exe");
  if (!fs::exists(dosStub)) GTEST_SKIP() << "no DOS stub in this build (" << dosStub.string() << ")";
  const Bytes stub = e2e::ReadBytes(dosStub);
  const auto stubFields = FieldsOf(stub);
  ASSERT_TRUE(stubFields);
  ASSERT_EQ(stubFields->archiveOffset, stub.size());  // stubpatch ran on it

  Write("t/a.txt", "a");
  testarc::Archive a;
  a.members = {testarc::Stored("RAW.TXT", "raw")};
  const Bytes raw = a.Build();
  e2e::WriteBytes(dir / "raw.arc", raw);
  const struct {
    std::vector<std::string> args;
    std::string selfName;
  } cases[] = {
      {{"create", "-q", "dosfile.exe", "t"}, "DOSFILE.EXE"},
      {{"attach", "Attached.Exe", "raw.arc"}, "ATTACHED.EXE"},
  };
  for (const auto& c : cases) {
    const auto r = Builder(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes made = e2e::ReadBytes(dir / c.args[c.args.size() - 2]);
    ASSERT_GT(made.size(), stub.size()) << c.selfName;
    EXPECT_EQ(made[0], 'M');
    EXPECT_EQ(made[1], 'Z');
    const auto fields = FieldsOf(made);
    ASSERT_TRUE(fields) << c.selfName;
    EXPECT_EQ(fields->at, stubFields->at);
    EXPECT_EQ(fields->archiveOffset, stub.size()) << c.selfName;
    EXPECT_EQ(fields->selfName, c.selfName);
    // Outside SelfName the stub's bytes come as they stand.
    const std::size_t nameFrom = fields->at + kSelfNameAt, nameTo = nameFrom + kSelfNameSize;
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + static_cast<long>(nameFrom), made.begin())) << c.selfName;
    EXPECT_TRUE(
        std::equal(stub.begin() + static_cast<long>(nameTo), stub.end(), made.begin() + static_cast<long>(nameTo)))
        << c.selfName;
  }
  const Bytes attached = e2e::ReadBytes(dir / "Attached.Exe");
  EXPECT_EQ(Bytes(attached.begin() + static_cast<long>(stub.size()), attached.end()), raw);
}

TEST_F(BuilderE2E, ListTestAndExtractReadDosFilesAsHostFiles) {
  const fs::path dosStub = BesideBuilder("sfxstub.exe");
  if (!fs::exists(dosStub)) GTEST_SKIP() << "no DOS stub in this build (" << dosStub.string() << ")";
  Bytes text;
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<std::uint8_t>("the same input\r\n"[i % 16]));
  Write("t/text.txt", text);
  Write("t/Long name.txt", "long");
  Write("t/sub/deep.txt", "deep");
  const std::vector<std::string> create = {"create", "-q", "-p", "-c", "Both kinds", "--member-comment",
                                           "t/sub/deep.txt=deep one"};
  auto host = create, dos = create;
  host.insert(host.end(), {"--host", "HOST.EXE", "t"});
  dos.insert(dos.end(), {"DOS.EXE", "t"});
  ASSERT_EQ(Builder(host).exitCode, 0);
  ASSERT_EQ(Builder(dos).exitCode, 0);

  // list names the file and its archive's place (behind its stub), then
  // shows the same.
  const auto hostList = Builder({"list", "HOST.EXE"}), dosList = Builder({"list", "DOS.EXE"});
  EXPECT_EQ(hostList.exitCode, 0);
  EXPECT_EQ(dosList.exitCode, 0);
  const auto head = [](const std::string& name, const fs::path& stub) {
    return name + ": self-extracting file, archive at offset " + std::to_string(fs::file_size(stub)) + "\n";
  };
  ASSERT_EQ(hostList.out.rfind(head("HOST.EXE", HostStub()), 0), 0u) << hostList.out;
  ASSERT_EQ(dosList.out.rfind(head("DOS.EXE", dosStub), 0), 0u) << dosList.out;
  EXPECT_EQ(dosList.out.substr(dosList.out.find('\n')), hostList.out.substr(hostList.out.find('\n')));
  EXPECT_NE(dosList.out.find("deep one"), std::string::npos) << dosList.out;

  const auto hostTest = Builder({"test", "HOST.EXE"}), dosTest = Builder({"test", "DOS.EXE"});
  EXPECT_EQ(dosTest.exitCode, 0) << dosTest.out;
  EXPECT_EQ(dosTest.exitCode, hostTest.exitCode);
  EXPECT_EQ(dosTest.out, hostTest.out);

  // Extracting the DOS file gives what running the host file gives.
  const auto ran = Run("HOST.EXE", {"out", "/P"}, "y");
  fs::rename(dir / "out", dir / "ran");
  const auto extracted = Builder({"extract", "DOS.EXE", "out", "/P"}, "y");
  EXPECT_EQ(extracted.exitCode, 0);
  EXPECT_EQ(extracted.exitCode, ran.exitCode);
  EXPECT_EQ(extracted.out, ran.out);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "ran")) {
    if (!e.is_regular_file()) continue;
    const fs::path twin = dir / "out" / fs::relative(e.path(), dir / "ran");
    EXPECT_EQ(e2e::ReadBytes(twin), e2e::ReadBytes(e.path())) << twin;
    EXPECT_EQ(ModificationTime(twin), ModificationTime(e.path())) << twin;
    ++files;
  }
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(e2e::ReadBytes(dir / "out/TEXT.TXT"), text);
}

TEST_F(BuilderE2E, StubChoiceRefusals) {
  // A builder with no stub beside it.
  fs::create_directories(dir / "bin");
  const fs::path alone = dir / "bin/sfxbuild";
  fs::copy_file(e2e::BuilderPath(), alone);
  Write("t/a.txt", "a");
  testarc::Archive a;
  a.members = {testarc::Stored("A.TXT", "a")};
  e2e::WriteBytes(dir / "raw.arc", a.Build());
  // Beside it, then where an installation puts the stubs relative to it.
  const std::string dosMissing = "sfxbuild: the DOS stub is not there: looked for " +
                                 (dir / "bin/sfxstub.exe").string() + ", " +
                                 (dir / "lib/sfxstub/sfxstub.exe").string() +
                                 "; build or install the stubs there, or name a stub with --stub STUB\n";
  const std::string hostMissing = "sfxbuild: the host stub is not there: looked for " +
                                  (dir / "bin/sfxstub").string() + ", " + (dir / "lib/sfxstub/sfxstub").string() +
                                  "; build or install the stubs there, or name a stub with --stub STUB\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"create", "OUT.EXE", "t"}, 1, dosMissing},
      {{"attach", "OUT.EXE", "raw.arc"}, 1, dosMissing},
      {{"create", "--host", "OUT.EXE", "t"}, 1, hostMissing},
      {{"attach", "--host", "OUT.EXE", "raw.arc"}, 1, hostMissing},
      {{"create", "--host", "--stub", e2e::StubPath(), "OUT.EXE", "t"}, 2,
       "sfxbuild: create: give either --host or --stub STUB, not both\n"},
      {{"attach", "--stub", e2e::StubPath(), "--host", "OUT.EXE", "raw.arc"}, 2,
       "sfxbuild: attach: give either --host or --stub STUB, not both\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{alone.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = e2e::Run(argv, "", dir.path());
    std::string what;
    for (const auto& word : c.args) what += word + " ";
    EXPECT_EQ(r.exitCode, c.status) << what;
    EXPECT_EQ(r.err, c.message) << what;
    EXPECT_FALSE(fs::exists(dir / "OUT.EXE")) << what;
  }
  {
    // --host is named as the way out only where the host stub is there.
    fs::copy_file(HostStub(), dir / "bin/sfxstub");
    const auto r = e2e::Run({alone.string(), "create", "OUT.EXE", "t"}, "", dir.path());
    EXPECT_EQ(r.err, "sfxbuild: the DOS stub is not there: looked for " + (dir / "bin/sfxstub.exe").string() + ", " +
                         (dir / "lib/sfxstub/sfxstub.exe").string() +
                         "; name a stub with --stub STUB, or make a host self-extracting file with --host\n");
    fs::remove(dir / "bin/sfxstub");
  }
  // Named, a stub needs nothing beside the builder.
  const auto r = e2e::Run({alone.string(), "attach", "--stub", e2e::StubPath(), "OUT.EXE", "raw.arc"}, "", dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Run("OUT.EXE", {"x"}).exitCode, 0);
  EXPECT_EQ(e2e::ReadText(dir / "x/A.TXT"), "a");
}

TEST_F(BuilderE2E, StubpatchWritesTheStubsOwnSizeIntoArchiveOffset) {
  const fs::path stubpatch = BesideBuilder("stubpatch");
  // A host stub and a DOS one (an MZ file) with their ArchiveOffset zeroed,
  // a stub in the delivered DOS stub's layout, and a file that is no stub.
  Bytes host = e2e::ReadBytes(e2e::StubPath());
  const std::size_t hostAt = FieldsOf(host)->at + kArchiveOffsetAt;
  std::fill_n(host.begin() + static_cast<long>(hostAt), 4, 0);
  Bytes dos(3000, 0x90);
  dos[0] = 'M';
  dos[1] = 'Z';
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, dos.begin() + 64);
  std::copy_n("SFXSTUB.EXE", 12, dos.begin() + 64 + kSelfNameAt);
  Bytes delivered(0x1AD3, 0);
  delivered[0] = 'M';
  delivered[1] = 'Z';
  delivered[0xA89] = 0xD3;
  delivered[0xA8A] = 0x1A;
  const struct {
    std::string name;
    Bytes bytes;
    std::size_t offsetAt;  // 0: the file stays as it is
    int status;
    std::string message;
  } cases[] = {
      {"host", host, hostAt, 0, ""},
      {"dos.exe", dos, 64 + kArchiveOffsetAt, 0, ""},
      {"delivered.exe", delivered, 0, 0, ""},
      {"text", testarc::ToBytes("no stub"), 0, 1,
       "neither a single field block nor the delivered DOS stub's layout\n"},
  };
  for (const auto& c : cases) {
    e2e::WriteBytes(dir / c.name, c.bytes);
    const auto r = e2e::Run({stubpatch.string(), c.name}, "", dir.path());
    EXPECT_EQ(r.exitCode, c.status) << c.name;
    EXPECT_EQ(r.err, c.message.empty() ? "" : "stubpatch: " + c.name + ": " + c.message);
    Bytes want = c.bytes;
    if (c.offsetAt != 0) {
      for (int i = 0; i < 4; ++i) want[c.offsetAt + i] = static_cast<std::uint8_t>(want.size() >> (8 * i));
    }
    EXPECT_EQ(e2e::ReadBytes(dir / c.name), want) << c.name;
  }
}

TEST_F(BuilderE2E, HelpVersionAndMisuse) {
  auto r = Builder({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("usage: sfxbuild create [options] OUT PATH..."), std::string::npos);
  r = Builder({"create", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("--member-comment PATH=TEXT"), std::string::npos);
  r = Builder({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("sfxbuild ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '.'), 2) << r.out;
  EXPECT_EQ(r.out.find("unknown"), std::string::npos) << r.out;
  r = Builder({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("usage:"), std::string::npos);
  r = Builder({"list"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "sfxbuild: list needs one FILE\nTry 'sfxbuild list --help'.\n");
  r = Builder({"frobnicate"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "sfxbuild: unknown command frobnicate\nTry 'sfxbuild --help'.\n");
  r = Builder({"attach", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("usage: sfxbuild attach [--host | --stub STUB] [--force] OUT ARCHIVE\n", 0), 0u) << r.out;
}

TEST_F(BuilderE2E, LinksAreFilesOfTheirOwn) {
  Write("t/a.txt", "data");
  fs::create_hard_link(dir / "t/a.txt", dir / "t/hard.txt");
  fs::create_symlink("a.txt", dir / "t/soft.txt");
  const auto r = Builder({"create", "--host", "LINKS.EXE", "t", "t/a.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "sfxbuild: warning: t/a.txt: already added as t/a.txt; left out\n");
  EXPECT_NE(r.out.find("LINKS.EXE: 3 members"), std::string::npos) << r.out;
  Run("LINKS.EXE", {"out"});
  for (const char* name : {"A.TXT", "HARD.TXT", "SOFT.TXT"}) {
    EXPECT_EQ(e2e::ReadText(dir / "out" / name), "data") << name;
    EXPECT_FALSE(fs::is_symlink(dir / "out" / name)) << name;
  }
}

TEST_F(BuilderE2E, FailedWritesLeaveNothingBehind) {
  for (int i = 0; i < 400; ++i) Write("many/file" + std::to_string(i) + ".txt", "x");
  // Past the size limit below even with the small stub in front of it.
  Write("big/noise.bin", Random(400000, 3));
  Write("KEEP.EXE", "old contents");
  // A closed pipe on standard output (as with `| head -1`) and a file size
  // limit (as with `ulimit -f 600`): each fails the build, which removes its
  // temporary file and keeps the OUT there was.
  const struct {
    std::vector<std::string> args;
    bool closedStdout;
    std::uint64_t limit;
    std::string message;
  } cases[] = {
      {{"create", "--host", "KEEP.EXE", "many"}, true, 0,
       "sfxbuild: standard output: write error; KEEP.EXE not written\n"},
      {{"create", "--host", "-q", "KEEP.EXE", "big"}, false, 600 * 512,
       "sfxbuild: KEEP.EXE: File too large; KEEP.EXE not written\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunPlain(c.args, dir.path(), c.closedStdout, c.limit, dir / "err.txt"), 1) << c.message;
    EXPECT_EQ(e2e::ReadText(dir / "err.txt"), c.message);
    EXPECT_EQ(e2e::ReadText(dir / "KEEP.EXE"), "old contents");
    EXPECT_EQ(EntriesIn(dir.path()), 4u) << c.message;  // many, big, KEEP.EXE, err.txt
  }
}

TEST_F(BuilderE2E, ProgressOnATerminalStaysOutOfTheMemberLines) {
  Write("t/a.txt", "a");
  Write("t/b.txt", "b");
  const auto t = RunOnTerminal({"create", "--host", "--progress", "T.EXE", "t"}, dir.path());
  ASSERT_EQ(t.exitCode, 0) << t.raw;
  EXPECT_EQ(t.screen, (std::vector<std::string>{"  A.TXT  stored  1", "  B.TXT  stored  1",
                                                "T.EXE: 2 members, 2 bytes in 2 (100%), " +
                                                    std::to_string(fs::file_size(dir / "T.EXE")) + " bytes in all"}))
      << t.raw;
  EXPECT_NE(t.raw.find("sfxbuild:   0%  1 of 2  A.TXT"), std::string::npos) << t.raw;
}

// "-" never pours a self-extracting file onto a terminal, nor waits for one
// to be typed in.
TEST_F(BuilderE2E, DashRefusesATerminal) {
  Write("t/a.txt", "a");
  auto t = RunOnTerminal({"create", "--host", "-", "t"}, dir.path());
  EXPECT_EQ(t.exitCode, 1);
  EXPECT_EQ(t.screen, (std::vector<std::string>{
                          "sfxbuild: standard output is a terminal: send the file elsewhere (> OUT, | ...) or name OUT"}))
      << t.raw;
  t = RunOnTerminal({"list", "-"}, dir.path());
  EXPECT_EQ(t.exitCode, 7);
  EXPECT_EQ(t.screen, (std::vector<std::string>{"sfxbuild: standard input is a terminal: pipe the file in (cat FILE | "
                                                "sfxbuild ... -) or name it"}))
      << t.raw;
}

TEST_F(BuilderE2E, CommentsAndOperandsAtTheEdges) {
  Write("a.txt", "a");
  Write("-weird", "w");
  // Two comments for one member are both shown, in order; an empty archive
  // comment is none at all, so no question is asked.
  auto r = Builder({"create", "--host", "-q", "-c", "", "--member-comment", "a.txt=first", "--member-comment",
                    "./a.txt=second", "--", "C.EXE", "a.txt", "-weird"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run("C.EXE", {"out"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "first\r\nsecond\r\n" + Expanded("out\\A.TXT") + Expanded("out\\-WEIRD"));

  // An OUT name as long as a file name may be: the temporary name beside it
  // is cut short to fit.
  const std::string longName = std::string(251, 'L') + ".exe";
  r = Builder({"create", "--host", "-q", longName, "a.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / longName));
  EXPECT_EQ(EntriesIn(dir.path()), 5u);  // a.txt, -weird, C.EXE, out and it

  // The bare stubs and the builder hold the field signature but no archive.
  std::vector<std::string> programs = {e2e::StubPath(), e2e::BuilderPath()};
  if (fs::exists(BesideBuilder("sfxstub.exe"))) programs.push_back(BesideBuilder("sfxstub.exe").string());
  for (const std::string& program : programs) {
    for (const char* command : {"list", "test"}) {
      r = Builder({command, program});
      EXPECT_EQ(r.exitCode, 7) << command << " " << program;
      EXPECT_EQ(r.out, "") << command << " " << program;
      EXPECT_NE(r.err.find(": no archive found: "), std::string::npos) << r.err;
    }
  }
  r = Builder({"list", e2e::StubPath()});
  EXPECT_EQ(r.err, "sfxbuild: " + e2e::StubPath() + ": no archive found: a stub with no archive appended\n");
}

// Threads change when a member is compressed, never what comes of it: the
// file, the lines and the exit status are those of one thread.  The tree has
// members of every method and size, a large one last (started before its
// turn), and files of the same contents near each other (compressed once
// while the first is at work) and far apart (known by what was made before);
// and a file that cannot be read halfway through fails every build alike.
TEST_F(BuilderE2E, SameFileWhateverTheThreads) {
  std::mt19937 rng(11);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    for (unsigned n = 2 + rng() % 6; n > 0; --n) w += static_cast<char>('a' + rng() % 12);
    words.push_back(w);
  }
  const auto text = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) s += words[rng() % words.size()] + (rng() % 9 == 0 ? "\r\n" : " ");
    s.resize(n);
    return s;
  };
  const auto runs = [&](std::size_t n) {  // method 10's
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 500, static_cast<std::uint8_t>(rng()));
    b.resize(n);
    return b;
  };
  const std::string first = text(150000), shared = text(20000);
  const Bytes repeats = runs(60000), noise = Random(30000, 5);
  Write("mix/first.txt", first);
  Write("mix/noise.bin", noise);
  Write("mix/runs.dat", repeats);
  for (int i = 0; i < 100; ++i) {
    const std::size_t n = i % 10 == 0 ? 0 : rng() % 6000;
    const std::string name = "mix/many/f" + std::to_string(100 + i);
    if (i % 5 == 2) {
      Write(name + ".dat", runs(n));
    } else if (i % 5 == 4) {
      Write(name + ".bin", Random(n, static_cast<unsigned>(i)));
    } else {
      Write(name + ".txt", text(n));
    }
  }
  Write("mix/many/same1.txt", shared);
  Write("mix/many/same2.txt", shared);
  Write("mix/zz/first.txt", first);
  Write("mix/zz/noise.bin", noise);
  Write("mix/zz/runs.dat", repeats);
  Write("mix/zz/same3.txt", shared);
  Write("mix/zz/zlast.txt", text(300000));

  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // in the lines of the one thread's build
  } cases[] = {
      {{"create", "--host", "-v", "-p", "OUT.EXE", "mix"}, 0, {"  stored  ", "  method 10  ", "  method 11  "}},
      {{"create", "--host", "-v", "-p", "-m", "11", "OUT.EXE", "mix"}, 0, {"  MANY\\F100.TXT  method 11  0 -> "}},
      // /proc/self/mem cannot be read from its start (EIO), whoever reads it.
      {{"create", "--host", "-v", "OUT.EXE", "mix/many", "/proc/self/mem", "mix/zz"}, 1, {"  F100.TXT  stored  0\n"}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    std::optional<e2e::RunResult> one;
    Bytes oneFile;
    for (const char* jobs : {"1", "2", "8", "15"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, {"-j", jobs});
      fs::remove(dir / "OUT.EXE");
      const auto r = Builder(args);
      EXPECT_EQ(r.exitCode, c.status) << what << jobs << "\n" << r.err;
      const Bytes file = fs::exists(dir / "OUT.EXE") ? e2e::ReadBytes(dir / "OUT.EXE") : Bytes{};
      if (!one) {
        one = r;
        oneFile = file;
        continue;
      }
      EXPECT_EQ(r.out, one->out) << what << jobs;
      EXPECT_EQ(r.err, one->err) << what << jobs;
      EXPECT_TRUE(file == oneFile) << what << jobs;
    }
    for (const std::string& s : c.shown) EXPECT_NE(one->out.find(s), std::string::npos) << what << s << one->out;
    if (c.status == 0) {
      EXPECT_EQ(Builder({"test", "OUT.EXE"}).exitCode, 0) << what;  // every member expands back to its file
    } else {
      EXPECT_EQ(one->err, "sfxbuild: /proc/self/mem: Input/output error; OUT.EXE not written\n");
    }
  }
}

}  // namespace
