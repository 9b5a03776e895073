/*
 * Builds the table of cases that the runners share and checks what a run left on disk. A case
 * holds its archive or input files, arguments and keys, and the exact console bytes and files
 * expected of the run. Prepare fills the case's directory and makes the program from a stub, the
 * runner then runs it, and CheckFiles compares the result. Where DOSBox differs from the other
 * runners, the case's quirks say so, and DosBoxOutput and CheckFiles adjust the expectations by
 * them.
 */
#include "tests/dosbox/cases.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <random>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testarc::Archive;
using testarc::Stored;

namespace stubcase {

// The progress bar byte for byte: ten shaded cells, ten backspaces to return to the first, then
// the filled cells and as many backspaces. The cursor ends where the bar began, so the text that
// follows overwrites it.
std::string Bar(int cells) {
  return " " + std::string(10, '\xB0') + std::string(10, '\x08') + std::string(cells, '\xDB') +
         std::string(cells, '\x08');
}

// "Finished. " is ten characters with its blank, just enough to cover the ten cells of the full
// bar.
std::string Expanded(const std::string& path) {
  return "Expanding " + path + Bar(10) + "Finished. \r\n";
}

namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 0x7F can have, hence the
  // detour through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform.
std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string b(n, '\0');
  for (auto& c : b) c = static_cast<char>(rng());
  return b;
}

}  // namespace

// Source text, noise that does not compress, long runs, nothing at all, and
// text with long zero runs between.
std::vector<File> MethodInputs() {
  std::vector<File> in;
  const fs::path src = SFX_SOURCE_DIR;
  for (const char* f : {"README.md", "extract/pump.cpp", "archive/trailer.cpp"}) {
    // Only the file name is kept, so the names in this list must differ even when their
    // directories do. The expected bytes are read from the source tree at run time, and edits to
    // these files need no change here.
    in.push_back({fs::path(f).filename().string(), e2e::ReadText(src / f), kStamp});
  }
  in.push_back({"random.bin", Random(150000, 1), kStamp});
  std::string runs;
  // The runs grow from 300 to 963 bytes. Every third is of 'x'; the two between are both 0x90 and
  // join into one, the first pair to 317 + 334 = 651 bytes.
  for (int i = 0; i < 40; ++i) runs.append(300 + i * 17, i % 3 ? '\x90' : 'x');
  in.push_back({"runs.bin", runs, kStamp});
  in.push_back({"empty.txt", "", kStamp});
  std::string mixed;
  for (int i = 0; i < 3000; ++i) {
    mixed += "line " + std::to_string(i % 97) + " of a text that repeats\r\n";
    if (i % 50 == 0) mixed.append(2000, '\0');
  }
  in.push_back({"mixed.txt", mixed, kStamp});
  return in;
}

// The names stored in upper case, every file and its date as it was.
Case RoundTrip(const std::string& method) {
  Case c;
  c.name = "RoundTripMethod" + std::string(method == "auto" ? "Auto" : method == "store" ? "Store" : method);
  c.inputs = MethodInputs();
  c.method = method;
  c.args = {"got"};
  // The members are expected in the order of c.inputs, which is the order Prepare names them to
  // the builder.
  for (const File& f : c.inputs) {
    c.out += Expanded("got\\" + Upper(f.path));
    c.files.push_back({"got/" + Upper(f.path), f.bytes, kStamp});
  }
  c.quirks = kNoDates | kUpperCaseNames;
  return c;
}

// A directory adds its files, then its subdirectories, each in name order:
// the names are chosen so that every order of them agrees.
Case TreeRoundTrip(const std::string& method) {
  // Starts from the flat round trip to keep its inputs, method and quirks; the expectations are
  // cleared below and made again from the new paths.
  Case c = RoundTrip(method);
  c.name = "TreeOfMethod" + c.name.substr(std::string("RoundTripMethod").size());
  const std::map<std::string, std::string> dirs = {
      {"readme.md", "docs/"}, {"pump.cpp", "docs/"}, {"trailer.cpp", "docs/src/"},
      {"random.bin", "data/"}, {"runs.bin", "data/"}};
  c.args = {"got", "/P"};
  c.paths = true;
  c.out.clear();
  c.files.clear();
  for (File& f : c.inputs) {
    // In capitals README.md would sort ahead of pump.cpp by byte value but behind it when case is
    // ignored.
    std::string name = f.path == "README.md" ? "readme.md" : f.path;
    const auto d = dirs.find(name);
    f.path = (d == dirs.end() ? "" : d->second) + name;
  }
  // Sorting by depth, then by path, gives the builder's order for this tree: empty.txt, mixed.txt,
  // the files of data, those of docs, then docs/src. It would not for a subdirectory of data,
  // which a directory walk reaches before docs but this sort puts behind it.
  std::sort(c.inputs.begin(), c.inputs.end(), [](const File& a, const File& b) {
    const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    return std::pair(depth(a.path), a.path) < std::pair(depth(b.path), b.path);
  });
  for (const File& f : c.inputs) {
    std::string dos = Upper(f.path);
    // Expected files are named with slashes and the console text with backslashes, so the path is
    // stored before the replacement.
    c.files.push_back({"got/" + dos, f.bytes, kStamp});
    std::replace(dos.begin(), dos.end(), '/', '\\');
    c.out += Expanded("got\\" + dos);
  }
  c.dosOnly = true;
  return c;
}

namespace {

// Each block makes one case, or several that share an archive. A field left alone keeps the
// default of Case, so a block sets only what its run depends on.
std::vector<Case> MakeSharedCases() {
  std::vector<Case> cases;
  {
    Case c;
    c.name = "CommentQuestionStoredPathsDatesAndBar";
    Archive a;
    testarc::Member readme = Stored("README.TXT", "Read me first.\r\n");
    // A DOS date has the years since 1980 above bit 8, the month in bits 5 to 8 and the day in the
    // low five: 44, 2 and 29 give 0x585D.
    readme.date = (2024 - 1980) << 9 | 2 << 5 | 29;  // 2024-02-29
    // A DOS time counts seconds in twos, so only an even second such as 58 comes back unchanged.
    readme.time = 23 << 11 | 59 << 5 | 58 / 2;       // 23:59:58
    a.members = {readme, Stored("GUIDE.TXT", std::string(5000, 'g'))};
    // Records number the members from 1, and entry 0 is the archive itself: the path belongs to
    // GUIDE.TXT, while README.TXT has none and lands directly in the destination.
    a.records = {testarc::Comment(0, "Demo archive \xE1 \xB0\xDB\xFF"), testarc::Path(2, "DOCS\\SUB\\")};
    c.archive = a.Build();
    c.args = {"out", "/P"};
    c.keys = "xy";  // x is no answer and is passed over
    // The stub echoes both keys, the ignored x as well as the answer.
    c.out = "Demo archive \xE1 \xB0\xDB\xFF\r\nContinue? [Y/N]:xy\r\n" + Expanded("out\\README.TXT") +
            Expanded("out\\DOCS\\SUB\\GUIDE.TXT");
    c.files = {{"out/README.TXT", "Read me first.\r\n", e2e::LocalTime(2024, 2, 29, 23, 59, 58)},
               {"out/DOCS/SUB/GUIDE.TXT", std::string(5000, 'g'), std::nullopt}};
    c.quirks = kNoDates | kUpperCaseNames;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "ArchiveAppendedWithPlainCatSelfExtracts";
    Archive a;
    a.members = {Stored("A.TXT", "cat works")};
    c.archive = a.Build();
    // Makes Prepare join stub and archive itself instead of calling the builder.
    c.cat = true;
    c.out = Expanded("A.TXT");
    c.files = {{"A.TXT", "cat works", std::nullopt}};
    cases.push_back(c);
  }
  {
    Case c;
    Archive a;
    a.members = {Stored("A.TXT", "a")};
    a.records = {testarc::Comment(0, "c")};
    c.archive = a.Build();
    c.absent = {"A.TXT"};
    // No, and input that ends without an answer, which can give none.
    for (const char* keys : {"n", ""}) {
      c.name = std::string(*keys ? "No" : "NoInput") + "AtContinueExtractsNothing";
      c.keys = keys;
      c.out = "c\r\nContinue? [Y/N]:" + c.keys + "\r\n";
      cases.push_back(c);
    }
  }
  {
    // An existing file: kept on n, replaced on y, and replaced unasked with /W.
    Archive a;
    a.members = {Stored("A.TXT", "new")};
    const struct {
      const char* name;
      std::vector<std::string> args;
      const char* keys;
      std::string out;
      const char* after;
    } overwrite[] = {
        {"OverwriteAnsweredNoKeepsTheFile", {}, "n", "A.TXT exists.  Overwrite it? [Y/N]:n\r\n", "old"},
        {"OverwriteWithoutInputKeepsTheFile", {}, "", "A.TXT exists.  Overwrite it? [Y/N]:\r\n", "old"},
        {"OverwriteAnsweredYesReplacesIt", {}, "y",
         "A.TXT exists.  Overwrite it? [Y/N]:y\r\n" + Expanded("A.TXT"), "new"},
        {"OverwriteWithWAsksNothing", {"/w"}, "", Expanded("A.TXT"), "new"},
    };
    // The old and the new text are equally long, so only the content tells which of them is left.
    for (const auto& o : overwrite) {
      Case c;
      c.name = o.name;
      c.archive = a.Build();
      c.before = {{"A.TXT", "old", std::nullopt}};
      c.args = o.args;
      c.keys = o.keys;
      c.out = o.out;
      c.files = {{"A.TXT", o.after, std::nullopt}};
      cases.push_back(c);
    }
  }
  {
    Case c;
    c.name = "CrcMismatchDeletesTheFileAndExitsOne";
    Archive a;
    testarc::Member bad = Stored("BAD.TXT", "corrupt");
    // Replaces the CRC that the archive writer would otherwise compute from the data.
    bad.crc = 0x4242;
    a.members = {bad, Stored("OK.TXT", "fine")};
    c.archive = a.Build();
    // The bar is full before the message, since the CRC can be judged only after the last byte.
    // The walk then goes on to OK.TXT, whose success must not reset the exit code from 1.
    c.out = "Expanding BAD.TXT" + Bar(10) + "CRC mismatch, file damaged.\r\n" + Expanded("OK.TXT");
    c.exitCode = 1;
    c.files = {{"OK.TXT", "fine", std::nullopt}};
    c.absent = {"BAD.TXT"};
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "HostileNamesAndPathsStayInsideTheDestination";
    Archive a;
    a.members = {Stored("..", "x"), Stored("EVIL.TXT", "x"), Stored("ABS.TXT", "x"),
                 Stored("GOOD.TXT", "ok")};
    // Member 1 is a climb by its own name, member 2 by its path, and member 3 has a path that
    // starts at the root. GOOD.TXT comes last to show that a refusal does not stop the walk.
    a.records = {testarc::Path(2, "..\\..\\"), testarc::Path(3, "\\tmp\\")};
    c.archive = a.Build();
    c.dirs = {"out"};
    c.args = {"out", "/P"};
    c.out = "Could not open out\\..\r\nCould not open out\\..\\..\\EVIL.TXT\r\n"
            "Could not open out\\\\tmp\\ABS.TXT\r\n" +
            Expanded("out\\GOOD.TXT");
    c.files = {{"out/GOOD.TXT", "ok", std::nullopt}};
    // These are the places the paths would lead to if followed: out\..\.. is the parent of the
    // case's directory, and Split looks for the name with a leading slash under root.
    c.absent = {"../EVIL.TXT", "/tmp/ABS.TXT"};
    cases.push_back(c);
  }
  {
    // DOS drops the blanks of a path component and reads dots alone as a
    // climb, "..." as two levels: each of these would land above "out".
    Case c;
    c.name = "DotsAndBlanksThatDosReadsAsAClimbAreRefused";
    Archive a;
    a.members = {Stored("P1.TXT", "x"), Stored("P2.TXT", "x"), Stored("P3.TXT", "x"),
                 Stored("...", "x"), Stored("GOOD.TXT", "ok")};
    a.records = {testarc::Path(1, "...\\"), testarc::Path(2, ". . \\"), testarc::Path(3, ".. \\")};
    c.archive = a.Build();
    // Two levels deep, so that a climb of two still ends inside the case's directory, where the
    // check can look: "..." would put P1.TXT there, and the other two paths would put their files
    // in d.
    c.dirs = {"d/out"};
    c.args = {"d\\out", "/P"};
    c.out = "Could not open d\\out\\...\\P1.TXT\r\nCould not open d\\out\\. . \\P2.TXT\r\n"
            "Could not open d\\out\\.. \\P3.TXT\r\nCould not open d\\out\\...\r\n" +
            Expanded("d\\out\\GOOD.TXT");
    c.files = {{"d/out/GOOD.TXT", "ok", std::nullopt}};
    c.absent = {"P1.TXT", "d/P2.TXT", "d/P3.TXT"};
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "AbsoluteDestinationWithBackslashes";
    Archive a;
    a.members = {Stored("A.TXT", "abs")};
    c.archive = a.Build();
    // The case's directory is known only at run time. The expected output carries the same marker,
    // which Substitute replaces.
    c.args = {"@CASE@\\abs\\dest"};
    c.out = Expanded("@CASE@\\abs\\dest\\A.TXT");
    c.files = {{"abs/dest/A.TXT", "abs", std::nullopt}};
    c.quirks = kUpperCaseNames;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "DamagedHeaderIsSkipped";
    Archive a;
    a.members = {Stored("A.TXT", "alpha"), Stored("B.TXT", "beta")};
    c.archive = a.Build();
    c.archive[1] = 0x33;  // A's method: invalid
    // The skipped bytes are A's 29-byte header and the 5 bytes of "alpha"; the next header found
    // is B's.
    c.out = "Warning!  Encountered bad archive header!\r\nSkipped 34 bytes.\r\n" + Expanded("B.TXT");
    c.files = {{"B.TXT", "beta", std::nullopt}};
    c.absent = {"A.TXT"};
    cases.push_back(c);
  }
  {
    // A destination cut short would write where nobody asked: the stub
    // names as much of it as it keeps and extracts nothing.  On DOS the word
    // comes through the command tail as typed.
    Case c;
    c.name = "OverlongDestinationIsRefused";
    Archive a;
    a.members = {Stored("A.TXT", "a")};
    c.archive = a.Build();
    // DestinationDir has 80 bytes with its closing NUL, so 79 of the 90 characters are kept and
    // shown. The switches on both sides of the word must not hide that it was too long.
    c.args = {"/W", std::string(90, 'd'), "/P"};
    c.out = "Could not open " + std::string(79, 'd') + "\r\n";
    // Neither the file nor a directory of the shortened name may appear.
    c.absent = {"A.TXT", std::string(79, 'd')};
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "TabInACommentIsShownAsTyped";
    Archive a;
    a.members = {Stored("A.TXT", "a")};
    a.records = {testarc::Comment(0, "col\tumn")};
    c.archive = a.Build();
    c.keys = "y";
    c.out = "col\tumn\r\nContinue? [Y/N]:y\r\n" + Expanded("A.TXT");
    c.files = {{"A.TXT", "a", std::nullopt}};
    cases.push_back(c);
  }
  // These fill inputs instead of archive, so Prepare has the builder compress real files.
  for (const char* method : {"10", "11", "auto", "store"}) cases.push_back(RoundTrip(method));
  return cases;
}

// Where a path of the expectations lies: the directory it is relative to and
// the rest.
std::pair<fs::path, std::string> Split(const std::string& path, const fs::path& caseDir,
                                       const fs::path& root, const fs::path& drive) {
  // "C:/X.TXT" gives drive and "X.TXT", whatever the letter; "/tmp/ABS.TXT" gives root and
  // "tmp/ABS.TXT". The leading slash has to go, because joining an absolute path to a directory
  // discards the directory.
  if (path.size() >= 3 && path[1] == ':' && path[2] == '/') return {drive, path.substr(3)};
  if (!path.empty() && path[0] == '/') return {root, path.substr(1)};
  return {caseDir, path};
}

// The entry that matches path ignoring case, as DOS would find it, or empty.
fs::path FindIgnoringCase(const fs::path& base, const fs::path& rel) {
  fs::path at = base;
  for (const auto& part : rel) {
    if (part == ".") continue;
    if (part == "..") {
      // A directory listing never contains "..", so the climb is made on the path itself.
      at = at.parent_path();
      continue;
    }
    std::error_code ec;
    bool found = false;
    // With the error code given, a directory that is missing or cannot be read yields no entries
    // instead of throwing, and the search ends as not found.
    for (const auto& e : fs::directory_iterator(at, ec)) {
      if (Upper(e.path().filename().string()) == Upper(part.string())) {
        at = e.path();
        found = true;
        break;
      }
    }
    if (!found) return {};
  }
  return at;
}

// A file the run wrote rather than one it kept.
bool Extracted(const Case& c, const File& f) {
  // A file counts as kept if one of the same path and bytes was there before. After a No, A.TXT is
  // still "old" and is kept; after a Yes it is "new" and was extracted.
  return std::none_of(c.before.begin(), c.before.end(),
                      [&](const File& b) { return b.path == f.path && b.bytes == f.bytes; });
}

// The date of a member that names none: a test archive's default, or the
// date Prepare gives the builder's inputs.
std::time_t DefaultDate(const Case& c) {
  if (!c.inputs.empty()) return kStamp;
  const testarc::Member m;
  // Unpacks the defaults of Member: 0x5A21 is year 45, month 1, day 1, and 0x6000 is 12:00:00,
  // together noon on 2025-01-01. Shifts bind tighter than &, so each field is shifted down before
  // it is masked.
  return e2e::LocalTime(1980 + (m.date >> 9), m.date >> 5 & 15, m.date & 31, m.time >> 11,
                        m.time >> 5 & 63, (m.time & 31) * 2);
}

}  // namespace

const std::vector<Case>& SharedCases() {
  // Built at the first call, which also reads the source files, and kept until the program ends,
  // so references into it stay valid.
  static const std::vector<Case> cases = MakeSharedCases();
  return cases;
}

std::string Substitute(const std::string& text, const std::string& caseDir) {
  std::string s = text;
  const std::string key = "@CASE@";
  // Each search starts again from the front of the text, so caseDir must not contain the marker
  // itself.
  for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), caseDir);
  return s;
}

std::string DosBoxOutput(const Case& c, const std::string& caseDir) {
  std::string s = Substitute(c.out, caseDir);
  // Without echo the typed keys are missing from the console: "Continue? [Y/N]:xy" is expected as
  // "Continue? [Y/N]:". The line end stays, since the stub prints it itself.
  if (c.quirks & kNoEcho) {
    const std::string prompt = " [Y/N]:";
    for (std::size_t at = 0; (at = s.find(prompt, at)) != std::string::npos;) {
      at += prompt.size();
      const std::size_t end = s.find("\r\n", at);
      if (end == std::string::npos) break;
      s.erase(at, end - at);
    }
  }
  return s;
}

// Makes the program in one of three ways: from input files with the builder's create, by plain
// joining, or with the builder's attach. On false, *error holds the builder's message.
bool Prepare(const Case& c, const fs::path& caseDir, const std::string& stub, std::string* error) {
  fs::create_directories(caseDir);
  for (const auto& d : c.dirs) fs::create_directories(caseDir / d);
  for (const auto& f : c.before) e2e::WriteText(caseDir / f.path, f.bytes);
  if (!c.inputs.empty()) {
    fs::create_directory(caseDir / "IN");
    std::vector<std::string> argv{e2e::BuilderPath(), "create", "-q", "--stub", stub, "-m", c.method};
    if (c.paths) argv.push_back("-p");
    argv.push_back(c.exe);
    // With paths the builder walks IN and chooses the order itself; without them each file is
    // named in turn, and that order becomes the archive's.
    if (c.paths) argv.push_back("IN");
    for (const File& f : c.inputs) {
      fs::create_directories((caseDir / "IN" / f.path).parent_path());
      e2e::WriteText(caseDir / "IN" / f.path, f.bytes);
      // Undated inputs carry kStamp too, so that every date is known.
      e2e::SetModificationTime(caseDir / "IN" / f.path, f.modified.value_or(kStamp));
      if (!c.paths) argv.push_back("IN/" + f.path);
    }
    const auto r = e2e::Run(argv, "", caseDir);
    if (r.exitCode != 0) {
      *error = "sfxbuild create: " + r.err;
      return false;
    }
  } else if (c.cat) {
    auto bytes = e2e::ReadBytes(stub);
    bytes.insert(bytes.end(), c.archive.begin(), c.archive.end());
    e2e::WriteBytes(caseDir / c.exe, bytes);
    // A newly written file has no execute permission, which a run on the host needs.
    fs::permissions(caseDir / c.exe, fs::perms::owner_all);
  } else {
    // Beside the case's directory, where no run looks.  --force: a case's
    // archive may be damaged from its first header on, on purpose.
    const fs::path archive = caseDir.parent_path() / (caseDir.filename().string() + ".ARC");
    e2e::WriteBytes(archive, c.archive);
    const auto r = e2e::Run({e2e::BuilderPath(), "attach", "--force", "--stub", stub, c.exe, archive.string()},
                            "", caseDir);
    // Removed before the exit code is looked at, so that a failed attach leaves nothing behind.
    fs::remove(archive);
    if (r.exitCode != 0) {
      *error = "sfxbuild attach: " + r.err;
      return false;
    }
  }
  // Renamed last, because all three ways above write to c.exe.
  if (!c.runAs.empty()) fs::rename(caseDir / c.exe, caseDir / c.runAs);
  return true;
}

void CheckFiles(const Case& c, const fs::path& caseDir, const fs::path& root, const fs::path& drive,
                Runner runner) {
  const bool upper = runner == Runner::kDosBox && (c.quirks & kUpperCaseNames);
  const bool dates = runner != Runner::kDosBox || !(c.quirks & kNoDates);
  // Each entry is a copy, since a missing date may be filled in for this check.
  for (File f : c.files) {
    // Under FreeDOS a file that the run wrote is held to its member's date even if the case names
    // none. Kept files are left out: their date is that of Prepare's writing.
    if (!f.modified && runner == Runner::kFreeDos && Extracted(c, f)) f.modified = DefaultDate(c);
    const auto [base, rel] = Split(f.path, caseDir, root, drive);
    // FreeDOS may store a name in any case, so the file is searched for; elsewhere the exact name
    // is expected, in capitals under DOSBox if the quirk says so.
    const fs::path p = runner == Runner::kFreeDos ? FindIgnoringCase(base, rel)
                                                  : base / (upper ? Upper(rel) : rel);
    // A failure here returns from CheckFiles at once, leaving later files and the absent names
    // unchecked. The empty path of a search without a match fails here too.
    ASSERT_TRUE(fs::is_regular_file(p)) << f.path;
    // Compared as a bool, so that a mismatch does not print both contents, up to 150,000 bytes of
    // noise.
    EXPECT_TRUE(e2e::ReadText(p) == f.bytes) << f.path << " differs";
    if (f.modified && dates) {
      EXPECT_EQ(e2e::ModificationTime(p), *f.modified) << f.path;
    }
  }
  for (const std::string& a : c.absent) {
    const auto [base, rel] = Split(a, caseDir, root, drive);
    // DOS names ignore case: no spelling of the name may be there.
    EXPECT_FALSE(runner == Runner::kHost ? fs::exists(base / rel) : !FindIgnoringCase(base, rel).empty())
        << a << " exists";
  }
}

std::string TestName(const Case& c) { return c.name; }

// gtest finds this overload through the namespace of Case and prints the name in messages instead
// of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace stubcase
