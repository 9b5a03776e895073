// The directory cache: the directories that the walks below the
// destination keep open from one member to the next.  Each member lands
// where its path leads, whichever directories the member before went
// through, no symbolic link is followed through a kept directory, and a kept
// directory that has gone, or been moved away, is walked afresh.  Each
// member is written as the stub writes it: a look, then the create with the
// directories on the way made when missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "dos/dos.h"
#include "dos/posix.h"
#include "extract/output.h"
#include "tests/e2e_support.h"
#include "tests/posix/fed_key.h"

namespace fs = std::filesystem;

namespace {

enum class Op {
  kMember,       // a: the member's path below the destination, DOS form;
                 // b: where it lands, or "" when it cannot be opened
  kMemberThere,  // as kMember, and the look must find a file there already
  kMove,         // rename a to b
  kLink,         // a becomes a symbolic link to the absolute path of b
  kRemove,       // remove a with everything in it
  kMakeDir,      // make a and the directories on its way
  kFile,         // make a file a
  kAsk,          // a key is read, as for a question
  kDestination,  // a run with the destination a (DOS form) starts
};

struct Step {
  Op op;
  std::string a = {};
  std::string b = {};
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const Case kCases[] = {
    {"SameDirectory",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"}, {Op::kMember, "A\\2.TXT", "out/A/2.TXT"}}},
    {"Sibling",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kMember, "A\\C\\2.TXT", "out/A/C/2.TXT"},
      {Op::kMember, "A\\B\\3.TXT", "out/A/B/3.TXT"},
      {Op::kMember, "D\\C\\4.TXT", "out/D/C/4.TXT"}}},
    {"OneLevelUpAndBackDown",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kMember, "A\\2.TXT", "out/A/2.TXT"},
      {Op::kMember, "A\\B\\3.TXT", "out/A/B/3.TXT"}}},
    {"OneLevelDown",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kMember, "A\\B\\2.TXT", "out/A/B/2.TXT"},
      {Op::kMember, "A\\B\\C\\3.TXT", "out/A/B/C/3.TXT"}}},
    {"TheDestinationItself",
     {{Op::kMember, "1.TXT", "out/1.TXT"},
      {Op::kMember, "A\\2.TXT", "out/A/2.TXT"},
      {Op::kMember, "3.TXT", "out/3.TXT"},
      {Op::kMember, "A\\4.TXT", "out/A/4.TXT"}}},
    {"NamesThatShareTheirStart",
     {{Op::kMember, "AB\\1.TXT", "out/AB/1.TXT"},
      {Op::kMember, "A\\2.TXT", "out/A/2.TXT"},
      {Op::kMember, "ABC\\3.TXT", "out/ABC/3.TXT"},
      {Op::kMember, "AB\\C\\4.TXT", "out/AB/C/4.TXT"},
      {Op::kMember, "A\\BC\\5.TXT", "out/A/BC/5.TXT"}}},
    {"DeeperThanTheDirectoriesKept",
     {{Op::kMember, "A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\1.TXT", "out/A/B/C/D/E/F/G/H/I/J/K/1.TXT"},
      {Op::kMember, "A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\L\\2.TXT", "out/A/B/C/D/E/F/G/H/I/J/L/2.TXT"},
      {Op::kMember, "A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\3.TXT", "out/A/B/C/D/E/F/G/H/I/J/K/3.TXT"},
      {Op::kMember, "A\\B\\C\\4.TXT", "out/A/B/C/4.TXT"}}},
    {"AnExistingFileIsFoundInAKeptDirectory",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kFile, "out/A/2.TXT"},
      {Op::kMemberThere, "A\\2.TXT", "out/A/2.TXT"}}},
    // A kept directory moved away (a link in its place) is not written
    // into any more: the next member's walk meets the link.
    {"DirectorySwappedForALinkIsWalkedAfresh",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kMove, "out/A/B", "out/A/OLD"},
      {Op::kLink, "out/A/B", "elsewhere"},
      {Op::kMember, "A\\B\\2.TXT", ""},
      {Op::kMember, "A\\3.TXT", "out/A/3.TXT"}}},
    {"ParentSwappedForALinkIsWalkedAfresh",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kMove, "out/A", "out/OLD"},
      {Op::kLink, "out/A", "elsewhere"},
      {Op::kMember, "A\\B\\2.TXT", ""},
      {Op::kMember, "A\\3.TXT", ""},
      {Op::kMember, "4.TXT", "out/4.TXT"}}},
    {"MovedAwayAndMadeAgainTakesTheNextMember",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kMove, "out/A", "out/OLD"},
      {Op::kMakeDir, "out/A/B"},
      {Op::kMember, "A\\B\\2.TXT", "out/A/B/2.TXT"}}},
    {"DestinationMovedAwayAndMadeAgainTakesTheNextMember",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kMove, "out", "gone"},
      {Op::kMakeDir, "out/A"},
      {Op::kMember, "A\\2.TXT", "out/A/2.TXT"}}},
    // The first level found where its path leads, in a destination made
    // anew, takes the next member; a member of the destination itself goes
    // to the new one, not to the one moved away.
    {"FirstLevelMovedIntoANewDestinationTakesTheNextMember",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kMove, "out", "gone"},
      {Op::kMakeDir, "out"},
      {Op::kMove, "gone/A", "out/A"},
      {Op::kMember, "A\\2.TXT", "out/A/2.TXT"},
      {Op::kMember, "3.TXT", "out/3.TXT"}}},
    // After a question the path is walked afresh and meets the link.
    {"DirectorySwappedForALinkBeforeAQuestionCannotBeOpened",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kMove, "out/A/B", "out/A/OLD"},
      {Op::kLink, "out/A/B", "elsewhere"},
      {Op::kAsk},
      {Op::kMember, "A\\B\\2.TXT", ""},
      {Op::kMember, "A\\3.TXT", "out/A/3.TXT"}}},
    {"LinkBesideAKeptDirectoryCannotBeOpened",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kLink, "out/A/B", "elsewhere"},
      {Op::kMember, "A\\B\\2.TXT", ""},
      {Op::kMember, "A\\3.TXT", "out/A/3.TXT"}}},
    {"RemovedDirectoryIsMadeAgain",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kRemove, "out/A"},
      {Op::kMember, "A\\B\\2.TXT", "out/A/B/2.TXT"},
      {Op::kMember, "A\\B\\3.TXT", "out/A/B/3.TXT"}}},
    {"RemovedAndMadeAgainTakesTheNextMember",
     {{Op::kMember, "A\\B\\1.TXT", "out/A/B/1.TXT"},
      {Op::kRemove, "out/A/B"},
      {Op::kMakeDir, "out/A/B"},
      {Op::kMember, "A\\B\\2.TXT", "out/A/B/2.TXT"}}},
    {"RemovedAndMadeAgainIsLookedInAfresh",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kRemove, "out/A"},
      {Op::kMakeDir, "out/A/B"},
      {Op::kFile, "out/A/B/2.TXT"},
      {Op::kMemberThere, "A\\B\\2.TXT", "out/A/B/2.TXT"}}},
    {"RemovedDestinationIsMadeAgain",
     {{Op::kMember, "1.TXT", "out/1.TXT"},
      {Op::kRemove, "out"},
      {Op::kMember, "2.TXT", "out/2.TXT"},
      {Op::kMember, "A\\3.TXT", "out/A/3.TXT"}}},
    {"ANewRunStartsFromItsOwnDestination",
     {{Op::kMember, "A\\1.TXT", "out/A/1.TXT"},
      {Op::kDestination, "other\\"},
      {Op::kMember, "A\\2.TXT", "other/A/2.TXT"},
      {Op::kDestination, "out\\"},
      {Op::kMember, "A\\3.TXT", "out/A/3.TXT"}}},
    {"AnEmptyDestinationIsTheCurrentDirectory",
     {{Op::kDestination, ""},
      {Op::kMember, "A\\1.TXT", "A/1.TXT"},
      {Op::kMember, "2.TXT", "2.TXT"},
      {Op::kMove, "A", "OLD"},
      {Op::kLink, "A", "elsewhere"},
      {Op::kMember, "A\\3.TXT", ""},
      {Op::kMove, "A", "LINK"},
      {Op::kMakeDir, "A"},
      {Op::kMember, "A\\4.TXT", "A/4.TXT"}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DirectoryCache : public ::testing::TestWithParam<Case> {
 protected:
  e2e::TempDir dir;
  fs::path oldCwd = fs::current_path();
  std::string destination = "out\\";
  void SetUp() override { fs::current_path(dir.path()); }
  void TearDown() override { fs::current_path(oldCwd); }

  void StartRun(const std::string& d) {
    destination = d;
    static std::string kept;
    kept = d;
    dos::SetDestination(dos::FarPtr::FromNear(kept.c_str()));
  }

  // One member the way the stub writes it; the look's answer in *found and
  // the console's lines in *console.
  static bool Member(const std::string& path, const std::string& text, bool* found,
                     std::string* console) {
    static std::uint8_t dta[43];
    const dos::FarPtr saved = dos::GetDta();
    dos::SetDta(dos::FarPtr::FromNear(dta));
    *found = dos::FindFirst(dos::FarPtr::FromNear(path.c_str()), 7);
    dos::SetDta(saved);
    dos::host::CaptureConsole(console);
    const std::uint16_t h = CreateOutputFile(path.c_str());
    dos::host::CaptureConsole(nullptr);
    if (h == kNoHandle) return false;
    const dos::Result w = dos::WriteFile(h, dos::FarPtr::FromNear(text.data()), static_cast<std::uint16_t>(text.size()));
    dos::CloseFile(h);
    return w.ok && w.value == text.size();
  }

  static void Ask() {
    int key = 0;
    std::string echo;
    ReadFedKey('y', &key, &echo);
    EXPECT_EQ(key, 'y');
  }

  // Every regular file below the current directory, links not followed.
  static std::set<std::string> Files() {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (e.is_regular_file() && !e.is_symlink()) files.insert(e.path().lexically_relative(".").string());
    }
    return files;
  }
};

TEST_P(DirectoryCache, EachMemberLandsWhereItsPathLeads) {
  const Case& c = GetParam();
  fs::create_directories("elsewhere/B");
  StartRun("out\\");
  std::set<std::string> expected;
  int n = 0;
  for (const Step& s : c.steps) {
    ++n;
    switch (s.op) {
      case Op::kMember:
      case Op::kMemberThere: {
        const std::string path = destination + s.a;
        const std::string text = "member " + std::to_string(n);
        bool found = false;
        std::string console;
        const bool written = Member(path, text, &found, &console);
        EXPECT_EQ(found, s.op == Op::kMemberThere) << path;
        if (s.b.empty()) {
          EXPECT_FALSE(written) << path;
          EXPECT_EQ(console, "Could not open " + path + "\r\n");
        } else {
          EXPECT_TRUE(written) << path;
          EXPECT_EQ(console, "");
          EXPECT_FALSE(fs::is_symlink(s.b)) << s.b;
          EXPECT_EQ(e2e::ReadText(s.b), text) << path << " should be in " << s.b;
          expected.insert(s.b);
        }
        break;
      }
      case Op::kMove:
        fs::rename(s.a, s.b);
        for (auto it = expected.begin(); it != expected.end();) {
          if (it->rfind(s.a + "/", 0) == 0) {
            expected.insert(s.b + it->substr(s.a.size()));
            it = expected.erase(it);
          } else {
            ++it;
          }
        }
        break;
      case Op::kLink:
        fs::create_symlink(fs::absolute(s.b), s.a);
        break;
      case Op::kRemove:
        fs::remove_all(s.a);
        for (auto it = expected.begin(); it != expected.end();) {
          it = it->rfind(s.a + "/", 0) == 0 ? expected.erase(it) : std::next(it);
        }
        break;
      case Op::kMakeDir:
        fs::create_directories(s.a);
        break;
      case Op::kFile:
        e2e::WriteText(s.a, "there before");
        expected.insert(s.a);
        break;
      case Op::kAsk:
        Ask();
        break;
      case Op::kDestination:
        StartRun(s.a);
        break;
    }
  }
  // Nothing went through a link, and no member went anywhere else as well.
  EXPECT_TRUE(fs::is_empty("elsewhere/B"));
  EXPECT_EQ(Files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, DirectoryCache, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However many directories the members go through, the layer keeps a few
// open at most, and lets them go when the next run starts.
TEST(DirectoryCacheDescriptors, AFewHeldWhateverTheMembers) {
  e2e::TempDir dir;
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir.path());
  const auto held = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = held();
  static const char kOut[] = "out\\";
  dos::SetDestination(dos::FarPtr::FromNear(kOut));
  std::size_t most = 0;
  for (int i = 0; i < 120; ++i) {
    std::string path = "out\\";
    for (int level = 0; level <= i % 12; ++level) path += "D" + std::to_string((i + level) % 7) + "\\";
    path += "F" + std::to_string(i) + ".TXT";
    const std::uint16_t h = CreateOutputFile(path.c_str());
    ASSERT_NE(h, kNoHandle) << path;
    dos::CloseFile(h);
    std::string host = path;
    for (char& ch : host) ch = ch == '\\' ? '/' : ch;
    ASSERT_TRUE(fs::is_regular_file(host)) << host;
    most = std::max(most, held());
  }
  EXPECT_LE(most, before + 10);
  static const char kOther[] = "other\\";
  dos::SetDestination(dos::FarPtr::FromNear(kOther));
  EXPECT_EQ(held(), before);
  fs::current_path(oldCwd);
}

}  // namespace
