// `sfxbuild create --from ARCHIVE` as a user meets it: trees packed by the
// real zip, tar and 7-Zip, made into host self-extracting files straight from
// those archives, run as processes, and what comes out compared with the tree
// byte for byte and date for date; the zip's comments carried over, entries
// that are not files left out with a warning, refusals with their statuses.
// Each case skips, with a line, when a tool it needs is missing or the
// builder was made without libarchive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The first of `names` found on PATH, or "".
std::string Tool(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::vector<std::string> places;
  for (std::string d; std::getline(dirs, d, ':');) places.push_back(d.empty() ? "." : d);
  for (const std::string& name : names) {
    for (const std::string& d : places) {
      if (access((fs::path(d) / name).c_str(), X_OK) == 0) return name;
    }
  }
  return "";
}

class FromArchiveE2E : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  void SetUp() override {
    // A builder made without libarchive says so, and nothing here applies.
    e2e::WriteText(dir / "probe.txt", "not an archive\n");
    const auto r = Builder({"create", "--host", "--from", "probe.txt", "PROBE.EXE"});
    if (r.err.find("not built in") != std::string::npos || r.err.find("needs libarchive") != std::string::npos) {
      GTEST_SKIP() << "sfxbuild reads no archives here: " << r.err;
    }
  }

  e2e::RunResult Builder(const std::vector<std::string>& args) {
    std::vector<std::string> argv{e2e::BuilderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, "", dir.path());
  }

  // A shell command in `where` (below the test's directory).
  void Sh(const std::string& command, const std::string& where = ".", const std::string& input = "") {
    const auto r = e2e::Run({"/bin/sh", "-c", command}, input, dir / where);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
  }

  // A tree of files of every kind create meets: text, binary, empty, a long
  // name, three levels deep; each with its own date (even seconds, local).
  void MakeTree() {
    const std::vector<std::pair<std::string, std::string>> files{
        {"readme.txt", "Read me first.\n"},
        {"empty.dat", ""},
        {"docs/guide.txt", std::string(30000, 'g') + "guide\n"},
        {"docs/Long Name Here.txt", "a long name\n"},
        {"docs/deep/data.bin", ""},
        {"src/main.c", "int main(void) { return 0; }\n"},
    };
    int n = 0;
    for (const auto& [path, text] : files) {
      fs::create_directories((dir / "tree" / path).parent_path());
      std::string data = text;
      if (path == "docs/deep/data.bin") {
        for (unsigned i = 0, x = 12345; i < 70000; ++i) data += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
      }
      e2e::WriteText(dir / "tree" / path, data);
      e2e::SetModificationTime(dir / "tree" / path, e2e::LocalTime(1995 + n, 1 + n, 2 + 3 * n, 3 + n, 4 + 7 * n, 2 * n));
      ++n;
    }
  }

  // Every regular file of `tree` came out under `dest` whole, under its DOS
  // path (its own path upper-cased, or as `create` said it mapped it), with
  // its date; and nothing else did.
  void ExpectExtracted(const std::string& createOut, const std::string& dest,
                       const std::vector<std::string>& leftOut = {}, std::size_t others = 0) {
    std::map<std::string, std::string> mapped;
    std::istringstream lines(createOut);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("mapped  ", 0) != 0) continue;
      const auto arrow = line.find(" -> ");
      mapped[line.substr(8, arrow - 8)] = line.substr(arrow + 4);
    }
    std::size_t expected = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "tree")) {
      if (!e.is_regular_file() || e.is_symlink()) continue;
      const std::string rel = fs::relative(e.path(), dir / "tree").string();
      if (std::find(leftOut.begin(), leftOut.end(), rel) != leftOut.end()) continue;
      std::string dos = mapped.count(rel) ? mapped[rel] : Upper(rel);
      std::replace(dos.begin(), dos.end(), '\\', '/');
      const fs::path out = dir / dest / dos;
      ASSERT_TRUE(fs::exists(out)) << rel << " -> " << dos;
      EXPECT_EQ(e2e::ReadBytes(out), e2e::ReadBytes(e.path())) << rel;
      EXPECT_EQ(e2e::ModificationTime(out), e2e::ModificationTime(e.path())) << rel;
      ++expected;
    }
    std::size_t present = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / dest)) present += e.is_regular_file();
    EXPECT_EQ(present, expected + others);
  }

  e2e::RunResult RunOut(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(dir / exe).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::Run(argv, "", dir.path());
  }
};

// A tree through zip (with an archive comment and a member comment), --from
// and the self-extracting file comes back as it was: files, names, dates;
// the comments are shown where the stub shows them.  The file is the same
// whatever the number of threads, though the archive is read in order.
TEST_F(FromArchiveE2E, ZipRoundTripKeepsFilesDatesAndComments) {
  if (Tool({"zip"}).empty()) GTEST_SKIP() << "zip is not installed";
  MakeTree();
  Sh("zip -qrX ../t.zip .", "tree");
  Sh("zip -qz t.zip", ".", "Tools for DOS\nsecond line\n");
  Sh("zip -qc ../t.zip readme.txt", "tree", "about the readme\n");

  const auto made = Builder({"create", "--host", "-p", "--from", "t.zip", "OUT.EXE"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_NE(made.out.find("mapped  docs/Long Name Here.txt -> DOCS\\LONGNA~1.TXT"), std::string::npos) << made.out;

  const auto run = RunOut("OUT.EXE", {"x", "/P", "/N"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("Tools for DOS\r\nsecond line\r\n", 0), 0u) << run.out;
  const auto comment = run.out.find("about the readme");
  ASSERT_NE(comment, std::string::npos) << run.out;
  EXPECT_LT(comment, run.out.find("Expanding x\\README.TXT"));
  ExpectExtracted(made.out, "x");

  // Given comments go before the archive's; -x and --member-comment name
  // the entries by their paths in the archive.
  const auto given = Builder({"create", "--host", "-p", "-j", "1", "-c", "Mine", "--member-comment",
                              "src/main.c=the program", "-x", "docs/deep/*", "--from", "t.zip", "GIVEN.EXE"});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  const auto run2 = RunOut("GIVEN.EXE", {"y", "/P", "/N"});
  EXPECT_EQ(run2.out.rfind("Mine\r\n", 0), 0u) << run2.out;
  EXPECT_EQ(run2.out.find("Tools for DOS"), std::string::npos);
  EXPECT_NE(run2.out.find("the program"), std::string::npos);
  ExpectExtracted(given.out, "y", {"docs/deep/data.bin"});

  // PATHs add their files behind the archive's.
  fs::create_directory(dir / "more");
  e2e::WriteText(dir / "more/notes.txt", "more notes\n");
  const auto mixed = Builder({"create", "--host", "-p", "--from", "t.zip", "MIXED.EXE", "more"});
  ASSERT_EQ(mixed.exitCode, 0) << mixed.err;
  EXPECT_NE(mixed.out.find("  DOCS\\DEEP\\DATA.BIN"), std::string::npos) << mixed.out;
  EXPECT_GT(mixed.out.find("  NOTES.TXT"), mixed.out.find("  DOCS\\DEEP\\DATA.BIN"));
  ASSERT_EQ(RunOut("MIXED.EXE", {"z", "/P", "/N"}).exitCode, 0);
  EXPECT_EQ(e2e::ReadText(dir / "z/NOTES.TXT"), "more notes\n");
  ExpectExtracted(mixed.out, "z", {}, 1);

  for (const std::string jobs : {"1", "7"}) {
    fs::create_directory(dir / ("j" + jobs));
    const std::string out = "j" + jobs + "/OUT.EXE";
    ASSERT_EQ(Builder({"create", "--host", "-p", "-j", jobs, "--from", "t.zip", out}).exitCode, 0);
    EXPECT_TRUE(e2e::ReadBytes(dir / out) == e2e::ReadBytes(dir / "OUT.EXE")) << "-j " << jobs;
  }
}

// Archives of other formats, each made by its own tool, give the same tree.
TEST_F(FromArchiveE2E, TarAndSevenZipArchivesGiveTheTree) {
  MakeTree();
  const std::string sevenZip = Tool({"7zz", "7z", "7za"});
  struct Case {
    std::string file, tool, command;
  };
  const std::vector<Case> cases{
      {"t.tar", "tar", "tar cf ../t.tar ."},
      {"t.tar.gz", "gzip", "tar czf ../t.tar.gz ."},
      {"t.tar.xz", "xz", "tar cJf ../t.tar.xz ."},
      {"t.7z", sevenZip, sevenZip + " a -bso0 -bsp0 ../t.7z ."},
      {"t.cpio", "cpio", "find . | cpio --quiet -o -H newc > ../t.cpio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.tool.empty() || Tool({c.tool}).empty()) {
      std::cout << "skipping " << c.file << ": " << (c.tool.empty() ? "7-Zip" : c.tool) << " is not installed\n";
      continue;
    }
    Sh(c.command, "tree");
    const std::string exe = c.file.substr(2, 3) + ".EXE", dest = c.file + ".out";
    const auto made = Builder({"create", "--host", "-p", "--from", c.file, exe});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const auto run = RunOut(exe, {dest, "/P"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectExtracted(made.out, dest);
  }
}

// What is not a regular file or a directory, and a path that climbs out of
// the tree, is left out with a warning naming it; the rest goes in, status 0.
// A hard link is a file of its own with the data of the entry it names, also
// when that one is left out by -x.
TEST_F(FromArchiveE2E, EntriesThatAreNotFilesAreLeftOutWithAWarning) {
  MakeTree();
  Sh("ln -s readme.txt link && mkfifo pipe && ln src/main.c hard.c", "tree");
  Sh("tar cf ../t.tar readme.txt link pipe src/main.c hard.c && tar rPf ../t.tar ../tree/empty.dat", "tree");
  for (const bool leaveOutTarget : {false, true}) {
    SCOPED_TRACE(leaveOutTarget ? "-x src/main.c" : "all");
    std::vector<std::string> args{"create", "--host", "-p", "--from", "t.tar", "OUT.EXE"};
    if (leaveOutTarget) args.insert(args.begin() + 2, {"-x", "src/main.c"});
    const auto made = Builder(args);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err,
              "sfxbuild: warning: t.tar: link is a symbolic link; left out\n"
              "sfxbuild: warning: t.tar: pipe is a FIFO; left out\n"
              "sfxbuild: warning: t.tar: ../tree/empty.dat: a path outside the archive's tree; left out\n");
    const std::string dest = leaveOutTarget ? "y" : "x";
    const auto run = RunOut("OUT.EXE", {dest, "/P"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(e2e::ReadText(dir / dest / "README.TXT"), "Read me first.\n");
    EXPECT_EQ(e2e::ReadText(dir / dest / "HARD.C"), e2e::ReadText(dir / "tree/src/main.c"));
    EXPECT_EQ(fs::exists(dir / dest / "SRC/MAIN.C"), !leaveOutTarget);
    std::size_t present = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / dest)) present += e.is_regular_file();
    EXPECT_EQ(present, leaveOutTarget ? 2u : 3u);
  }
}

// Refusals: what is no archive, a missing one, a directory, OUT that is
// the archive; nothing is written.
TEST_F(FromArchiveE2E, RefusalsWriteNothing) {
  e2e::WriteText(dir / "t.zip", "");
  if (!Tool({"zip"}).empty()) {
    e2e::WriteText(dir / "a.txt", "a\n");
    Sh("rm t.zip && zip -q t.zip a.txt");
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"--from", "probe.txt", "OUT.EXE"}, 1, "sfxbuild: probe.txt: Unrecognized archive format\n"},
      {{"--from", "none.zip", "OUT.EXE"}, 1, "sfxbuild: none.zip: No such file or directory\n"},
      {{"--from", ".", "OUT.EXE"}, 1, "sfxbuild: .: is a directory\n"},
      {{"--from", "t.zip", "t.zip"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"create", "--host"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Builder(args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(dir / "OUT.EXE"));
    EXPECT_TRUE(fs::exists(dir / "t.zip"));
  }
}

}  // namespace
