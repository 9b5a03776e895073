// What the builder decides before it writes: DOS names and stored paths for
// the files found, and the format's limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "builder/plan.h"

namespace {

using sfxbuild::InputFile;
using sfxbuild::PlanMembers;

// "dir/sub/name" under operand "op": two directories deep (with paths kept).
InputFile File(const std::string& relative, std::uint64_t size = 1, const std::string& operand = "op") {
  InputFile f;
  const std::filesystem::path path = std::filesystem::path(operand) / relative;
  f.SetHostPath(path.string());
  for (auto p = std::filesystem::path(relative).parent_path(); !p.empty(); p = p.parent_path()) {
    ++f.depth;
  }
  f.size = size;
  return f;
}

// The message a plan is refused with; empty when it is not.
std::string Refusal(const std::vector<InputFile>& inputs, bool keepPaths) {
  const auto plan = PlanMembers(inputs, keepPaths);
  return plan ? std::string() : plan.error();
}

std::vector<std::string> DosPaths(const sfxbuild::Plan& plan) {
  std::vector<std::string> out;
  for (const auto& m : plan.members) out.push_back(m.DosPath());
  return out;
}

// Names are compared as DOS would see them, without case: a.txt takes A.TXT first, and the second
// file of that name becomes A~1.TXT. A shortened stem keeps six characters so that "~1" still fits
// into eight. The space is dropped but the hyphen stays, which gives LONGNA and LONG-N separate
// numbering.
TEST(Plan, ValidNamesStayAndOthersAreMappedUniquely) {
  const auto plan = PlanMembers({File("a.txt"), File("A.TXT"), File("Long name.txt"), File("long-name.txt"),
                                 File("LONGNA~1.TXT")},
                                false);
  ASSERT_TRUE(plan) << plan.error();
  // The valid names claim theirs first: LONGNA~1.TXT keeps its name, so the
  // long name that would have had it takes the next number.
  EXPECT_EQ(DosPaths(*plan), (std::vector<std::string>{"A.TXT", "A~1.TXT", "LONGNA~2.TXT", "LONG-N~1.TXT",
                                                        "LONGNA~1.TXT"}));
  // A change of case alone is not reported as a mapping, so a.txt stored as A.TXT is missing from
  // this list.
  EXPECT_EQ(plan->mappings, (std::vector<std::string>{"op/A.TXT -> A~1.TXT", "op/Long name.txt -> LONGNA~2.TXT",
                                                      "op/long-name.txt -> LONG-N~1.TXT"}));
}

TEST(Plan, WithoutPathsEveryFileSharesOneDirectory) {
  // The inputs still carry their directories; only the false argument makes the three names
  // collide. Numbers are handed out in input order.
  const auto plan = PlanMembers({File("x.txt"), File("docs/x.txt"), File("docs/deep/x.txt")}, false);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(DosPaths(*plan), (std::vector<std::string>{"X.TXT", "X~1.TXT", "X~2.TXT"}));
}

TEST(Plan, StoredPathsKeepTheTreeBelowTheOperand) {
  const auto plan = PlanMembers({File("top.txt"), File("docs/a.txt"), File("docs/Guide Book/b.txt"),
                                 File("docs/a.txt", 1, "other"), File("Docs/c.txt")},
                                true);
  ASSERT_TRUE(plan) << plan.error();
  // The same directory below two operands is one DOS directory; a different
  // host directory that would have the same DOS name gets a name of its own.
  EXPECT_EQ(DosPaths(*plan), (std::vector<std::string>{"TOP.TXT", "DOCS\\A.TXT", "DOCS\\GUIDEB~1\\B.TXT",
                                                        "DOCS\\A~1.TXT", "DOCS~1\\C.TXT"}));
  EXPECT_EQ(plan->members[0].StoredPath(), "");
  EXPECT_EQ(plan->members[2].StoredPath(), "DOCS\\GUIDEB~1\\");
  EXPECT_EQ(plan->mappings,
            (std::vector<std::string>{"op/Docs/ -> DOCS~1\\", "op/docs/Guide Book/ -> DOCS\\GUIDEB~1\\",
                                      "other/docs/a.txt -> DOCS\\A~1.TXT"}));
}

// Files and directories draw on one set of names within a directory. Here the file keeps DOCS and
// the directory gives way, taking its contents along to DOCS~1.
TEST(Plan, AFileAndADirectoryNeverShareAName) {
  const auto plan = PlanMembers({File("docs"), File("DOCS/a.txt")}, true);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(DosPaths(*plan), (std::vector<std::string>{"DOCS", "DOCS~1\\A.TXT"}));
}

TEST(Plan, Limits) {
  // The largest size that is accepted; the next check goes one byte beyond it.
  EXPECT_EQ(Refusal({File("big", 30081023)}, false), "");
  // The small file in front shows that the message names the member at fault and not simply the
  // first one.
  EXPECT_EQ(Refusal({File("a"), File("big", 30081024)}, false),
            "op/big: 30,081,024 bytes; a member holds at most 30,081,023 bytes");

  EXPECT_EQ(Refusal({}, false), "no files to add");

  // Counted before anything else is looked at, so this stays cheap.
  std::vector<InputFile> many(65535, File("same"));
  // One file more than the limit, all with the same name: the refusal must be about the count and
  // not about clashing names.
  EXPECT_EQ(Refusal(many, false), "65,535 files: an archive holds at most 65,534 members");
}

TEST(Plan, MostMembersFit) {
  std::vector<InputFile> many;
  for (int i = 0; i < 65534; ++i) many.push_back(File("F" + std::to_string(i) + ".DAT"));
  const auto plan = PlanMembers(many, false);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->members.back().name.view(), "F65533.DAT");
  EXPECT_TRUE(plan->mappings.empty());
}

// A stored path of `levels` eight-character directories: 9 bytes each.
std::string Deep(int levels, const std::string& name) {
  // Deep(2, "A.TXT") gives "DIRECT_0/DIRECT_1/A.TXT". The nine bytes per level hold for up to ten
  // levels, because a two-digit number would make the directory name nine characters long.
  std::string path;
  for (int i = 0; i < levels; ++i) path += "DIRECT_" + std::to_string(i) + "/";
  return path + name;
}

TEST(Plan, StoredPathLengthAndRoomForADestination) {
  // 8 levels: 72 bytes, the name makes 77: a warning, no refusal.
  auto plan = PlanMembers({File(Deep(8, "NAME.TXT")), File("short/A.TXT")}, true);
  ASSERT_TRUE(plan) << plan.error();
  // Exactly one warning for two files: the short path must not cause one.
  ASSERT_EQ(plan->warnings.size(), 1u);
  // Eight directories of 9 bytes are 72, and the 8 characters of NAME.TXT bring the whole to 80.
  EXPECT_NE(plan->warnings[0].find("DIRECT_7\\NAME.TXT is 80 characters"), std::string::npos)
      << plan->warnings[0];
  EXPECT_NE(plan->warnings[0].find("only go into directories that exist"), std::string::npos);

  plan = PlanMembers({File(Deep(6, "A.TXT"))}, true);  // 54 + 5: room for 20
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->warnings.empty());
  // Destination, stored path and name share 79 characters: 54 + 12 leaves 13, which is little
  // enough for a warning, while the 20 left in the case before are not.
  plan = PlanMembers({File(Deep(6, "ABCDEFGH.TXT"))}, true);  // 54 + 12: room for 13
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->warnings.size(), 1u);
  EXPECT_NE(plan->warnings[0].find("a destination may have at most 13 characters"), std::string::npos)
      << plan->warnings[0];

  // 9 levels: 81 bytes.
  EXPECT_EQ(Refusal({File(Deep(9, "A.TXT"))}, true), "op/" + Deep(9, "A.TXT") +
                       ": its stored path DIRECT_0\\DIRECT_1\\DIRECT_2\\DIRECT_3\\DIRECT_4\\DIRECT_5\\DIRECT_6\\"
                       "DIRECT_7\\DIRECT_8\\ is 81 bytes; a stored path may have at most 79");
  // Without stored paths the depth does not matter.
  EXPECT_EQ(Refusal({File(Deep(9, "A.TXT"))}, false), "");
}

// A file keeps its host path as its folder, shared with the file before it
// when they have the same one, and its name: whatever the path's form, each
// file gives back its own path and name, however many share the folder.
TEST(InputFileTest, HostPathIsItsFolderAndItsName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "a.txt"},        {"./a.txt", "a.txt"},          {"dir//a.txt", "a.txt"},
      {"/abs/d/a b.txt", "a b.txt"}, {"/abs/d/b.txt", "b.txt"},  {"/abs/d/c", "c"},
      {"/abs/e/c", "c"},         {"/abs/d/", ""},               {"x", "x"},
  };
  std::vector<InputFile> files;
  files.reserve(cases.size());
  for (const auto& [path, name] : cases) {
    InputFile f;
    f.SetHostPath(path, files.empty() ? nullptr : &files.back(), 64);
    files.push_back(f);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(files[i].HostPath(), cases[i].first);
    EXPECT_EQ(files[i].Name(), cases[i].second);
  }
  EXPECT_EQ(InputFile().HostPath(), "");
}

// --- Gathering files from a real tree ----------------------------------

class GatherTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "sfxbuild-gather.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(root_, ec);
  }
  static void Write(const std::string& p, const std::string& text) {
    const auto parent = std::filesystem::path(p).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(p) << text;
  }
  // The host paths gathered and the warnings given.
  std::pair<std::vector<std::string>, std::vector<std::string>> Gather(const std::vector<std::string>& operands) {
    const auto gathered = sfxbuild::GatherInputs({operands.begin(), operands.end()});
    EXPECT_TRUE(gathered) << gathered.error();
    if (!gathered) return {};
    std::vector<std::string> paths;
    for (const auto& in : gathered->files) paths.push_back(in.HostPath());
    return {paths, gathered->warnings};
  }

 private:
  // Initialised when the fixture is constructed, before SetUp changes the directory of the whole
  // process.
  std::filesystem::path old_ = std::filesystem::current_path();
  std::filesystem::path root_;
};

TEST_F(GatherTree, LinksToFilesAreFilesOfTheirOwn) {
  Write("tree/a.txt", "a");
  Write("tree/sub/b.txt", "b");
  // A hard link shares its data with a.txt but still counts as a second file, so files are told
  // apart by path and not by inode.
  std::filesystem::create_hard_link("tree/a.txt", "tree/hard.txt");
  // A link's target is relative to the directory holding the link, so this means tree/a.txt.
  std::filesystem::create_symlink("a.txt", "tree/soft.txt");
  std::filesystem::create_symlink("sub", "tree/dirlink");  // not followed: no loop can start here
  std::filesystem::create_symlink(".", "tree/sub/loop");
  const auto [paths, warnings] = Gather({"tree"});
  EXPECT_EQ(paths, (std::vector<std::string>{"tree/a.txt", "tree/hard.txt", "tree/soft.txt", "tree/sub/b.txt"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"tree/dirlink: a symbolic link to a directory; left out",
                                                "tree/sub/loop: a symbolic link to a directory; left out"}));
}

TEST_F(GatherTree, TheSameFileByTheSamePathIsAddedOnce) {
  Write("tree/a.txt", "a");
  Write("tree/sub/b.txt", "b");
  Write("top.txt", "t");
  // A linked directory inside a path is resolved, so sublink/b.txt is recognised as
  // tree/sub/b.txt. That differs from a link to a file, which counts as a file of its own.
  std::filesystem::create_symlink("tree/sub", "sublink");
  const auto [paths, warnings] =
      Gather({"tree", "tree/a.txt", "./tree//a.txt", "tree/sub/../a.txt", "sublink/b.txt", "tree/sub", "top.txt",
              "./top.txt"});
  EXPECT_EQ(paths, (std::vector<std::string>{"tree/a.txt", "tree/sub/b.txt", "top.txt"}));
  // Each warning repeats the operand as it was typed, then the spelling added first. A directory
  // that was already walked gets one warning for itself and none for its files.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "tree/a.txt: already added as tree/a.txt; left out",
                          "./tree//a.txt: already added as tree/a.txt; left out",
                          "tree/sub/../a.txt: already added as tree/a.txt; left out",
                          "sublink/b.txt: already added as tree/sub/b.txt; left out",
                          "tree/sub: already added as tree/sub; left out",
                          "./top.txt: already added as top.txt; left out",
                      }));
}

}  // namespace
