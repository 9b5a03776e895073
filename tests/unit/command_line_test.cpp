#include <gtest/gtest.h>

#include <string>

#include "startup/command_line.h"
#include "tests/unit/stub_fixture.h"

namespace {

struct Parsed {
  int w, p, n;
  std::string dest;
  bool fits;
};

Parsed Parse(const std::string& tail) {
  AlwaysOverwrite = UseStoredPaths = NoContinuePrompt = 0;
  std::string t = tail + "\r";
  const bool fits = ParseCommandTail(dos::FarPtr::FromNear(t.data()));
  return Parsed{AlwaysOverwrite, UseStoredPaths, NoContinuePrompt, DestinationDir, fits};
}

TEST(CommandLine, SwitchesAndDestination) {
  const struct {
    const char* tail;
    int w, p, n;
    const char* dest;
  } cases[] = {
      {"", 0, 0, 0, ""},
      {"/W /P /N", 1, 1, 1, ""},
      {"/w /p /n", 1, 1, 1, ""},
      {"/X / /", 0, 0, 0, ""},
      {"/W/P", 1, 0, 0, ""},          // the rest of a switch word is ignored
      {"/Wxyz /p", 1, 1, 0, ""},
      {"/W\tout", 1, 0, 0, ""},       // a tab does not end a switch word
      {"out\t/P", 0, 1, 0, "out\\"},  // but it ends a destination word
      {"out", 0, 0, 0, "out\\"},
      {"out\\", 0, 0, 0, "out\\"},
      {"A:", 0, 0, 0, "A:"},
      {"a/b", 0, 0, 0, "a/b\\"},      // a slash inside a word is a character
      {"one two", 0, 0, 0, "two\\"},  // the last word wins
      {"/N dir /W", 1, 0, 1, "dir\\"},
      {"  \x01 dir  ", 0, 0, 0, "dir\\"},
  };
  for (const auto& c : cases) {
    const Parsed r = Parse(c.tail);
    EXPECT_EQ(r.w, c.w) << c.tail;
    EXPECT_EQ(r.p, c.p) << c.tail;
    EXPECT_EQ(r.n, c.n) << c.tail;
    EXPECT_EQ(r.dest, c.dest) << c.tail;
    EXPECT_TRUE(r.fits) << c.tail;
  }
}

TEST(CommandLine, DestinationLimits) {
  EXPECT_TRUE(Parse(std::string(78, 'd')).fits);
  EXPECT_EQ(Parse(std::string(78, 'd')).dest, std::string(78, 'd') + "\\");
  EXPECT_TRUE(Parse(std::string(78, 'd') + "\\").fits);
  EXPECT_TRUE(Parse(std::string(78, 'd') + ":").fits);
  EXPECT_FALSE(Parse(std::string(79, 'd')).fits);
  const Parsed longWord = Parse(std::string(300, 'd'));
  EXPECT_FALSE(longWord.fits);
  EXPECT_EQ(longWord.dest, std::string(79, 'd'));
  // A later word that fits replaces a word that did not.
  EXPECT_TRUE(Parse(std::string(300, 'd') + " ok").fits);
}

class StartupTest : public StubTest {};

TEST_F(StartupTest, TooLongDestinationIsRefusedBeforeAnythingIsOpened) {
  testarc::Archive a;
  a.members = {testarc::Stored("A.TXT", "a")};
  EXPECT_EQ(Run(a, std::string(100, 'x')), 0);
  EXPECT_EQ(dos.output, "Could not open " + std::string(79, 'x') + "\r\n");
  EXPECT_EQ(dos.files.size(), 1u);  // only the program's own file
}

TEST_F(StartupTest, OwnFileFromEnvironmentOrSelfNameBeforeDos3) {
  testarc::Archive a;
  a.members = {testarc::Stored("A.TXT", "a")};
  dos.programPath = "C:\\DIR\\PROG.EXE";
  dos.environmentStrings = testarc::ToBytes(std::string("X=1\0Y=\0", 7));
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(FileText("A.TXT"), "a");

  // Under DOS 2 the name is SelfName, looked up in the current directory.
  dos.Reset();
  dos.versionMajor = 2;
  Install(a.Build());
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(dos.output, "Could not open SFXSTUB.EXE\r\n");
  dos.Reset();
  dos.versionMajor = 2;
  dos.programPath = "SFXSTUB.EXE";
  Install(a.Build());
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(FileText("A.TXT"), "a");
}

}  // namespace
