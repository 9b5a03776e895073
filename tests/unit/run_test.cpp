// The extraction run: memory for the three blocks, and the member loop.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/header_reader.h"
#include "console/console.h"
#include "extract/output.h"
#include "startup/entry.h"
#include "startup/host_run.h"
#include "startup/run.h"
#include "tests/unit/stub_fixture.h"

namespace {

using testarc::Archive;
using testarc::Comment;
using testarc::Stored;

// Checks how a run sizes its memory, ends on errors and works with a host's hooks, all against the
// fake DOS. Apart from the sizing table, the first tests run the stub as a process and look at its
// exit code and console bytes. The later ones pass a hooks object to RunWithHooks, which hands a
// RunEnd back to its caller. The fake `dos` and the global ExitCode are shared state, so a test
// that runs twice resets the fake in between. A fault gives the call kind, which occurrence fails,
// counted from 1, and the DOS error it fails with.
class RunTest : public StubTest {};

// The rows fit this arithmetic: divide the largest free block by the divisor, take 16 bytes per
// paragraph, keep back 6,000, round down to a multiple of 512 and cap at 65,024; under 1,024 the
// allocation fails. So 2000 with divisor 2 gives 16,000 - 6,000 = 10,000, which rounds to 9,728,
// while 877 gives 438 paragraphs, or 1,008 bytes, and fails.
TEST_F(RunTest, BufferSizingRule) {
  const struct {
    std::uint16_t largest, divisor, bytes;
  } cases[] = {
      {877, 2, 0},      {878, 2, 1024},   {2000, 2, 9728},  {8877, 2, 64512},
      {8878, 2, 65024}, {20000, 2, 65024}, {438, 1, 0},     {439, 1, 1024},
      {2000, 1, 25600}, {4439, 1, 65024}, {0, 1, 0},
  };
  for (const auto& c : cases) {
    dos.Reset();
    dos.largestFree = c.largest;
    // Cleared for each row, so that a 2 seen below comes from this row's allocation.
    ExitCode = 0;
    const BufferBlock b = AllocateBuffer(c.divisor);
    EXPECT_EQ(b.size, c.bytes) << c.largest << "/" << c.divisor;
    EXPECT_EQ(ExitCode, c.bytes == 0 ? 2 : 0);
    EXPECT_EQ(dos.output, c.bytes == 0 ? "Insufficient Memory\r\n" : "");
  }
}

TEST_F(RunTest, SmallestMemoryThatRuns) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  // The work area takes 2,514 paragraphs and one for its block.
  dos.freeAfterShrink = 2515 + 878;
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(FileText("A.TXT"), "alpha");
  // The first buffer is sized from half of the 878 paragraphs: 439 give 1,024 bytes, or 64
  // paragraphs. That block and one more paragraph leave 813, and the second buffer may use them
  // all: 13,008 - 6,000 rounds down to 6,656 bytes, or 416 paragraphs.
  EXPECT_EQ(dos.blockSizes, (std::vector<std::uint16_t>{2514, 64, 416}));

  dos.Reset();
  dos.freeAfterShrink = 2515 + 877;
  EXPECT_EQ(Run(a), 2);
  EXPECT_EQ(dos.output, "Insufficient Memory\r\n");
  EXPECT_EQ(dos.handles.size(), 0u);  // nothing was opened

  dos.Reset();
  // One paragraph short of the work area itself, so this run fails before any buffer is sized,
  // with the same message and exit code.
  dos.freeAfterShrink = 2513;
  EXPECT_EQ(Run(a), 2);
  EXPECT_EQ(dos.output, "Insufficient Memory\r\n");
}

TEST_F(RunTest, HostSizedMemoryGivesTheLargestBuffers) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  EXPECT_EQ(Run(a), 0);
  // 4,064 paragraphs are 65,024 bytes, the cap in the sizing table.
  EXPECT_EQ(dos.blockSizes, (std::vector<std::uint16_t>{2514, 4064, 4064}));
}

TEST_F(RunTest, OwnFileMissing) {
  dos.programPath = "C:\\GONE.EXE";
  dos.commandTail = "";
  // A missing own file is reported but leaves the exit code at 0, unlike the bad drive in the next
  // test.
  EXPECT_EQ(dos.RunStub(), 0);
  EXPECT_EQ(dos.output, "Could not open C:\\GONE.EXE\r\n");
}

TEST_F(RunTest, OwnFileOnABadDriveIsADosError) {
  dos.programPath = "Q:\\SFX.EXE";
  EXPECT_EQ(dos.RunStub(), 7);
  EXPECT_EQ(dos.output, "Invalid drive\r\n");
}

TEST_F(RunTest, ErrorOfSixOrMoreEndsTheRunAfterTheMember) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b"), Stored("C.TXT", "c")};
  // The second create belongs to B.TXT. Its error sets exit code 7, so the walk stops before
  // C.TXT.
  dos.faults = {{fake::Call::kCreate, 2, 15}};
  EXPECT_EQ(Run(a), 7);
  EXPECT_EQ(dos.output, Expanded("A.TXT") + "Invalid drive\r\n");
  EXPECT_EQ(dos.files.count("C.TXT"), 0u);
}

TEST_F(RunTest, LaterErrorTurnsACrcMismatchIntoSeven) {
  Archive a;
  testarc::Member bad = Stored("BAD.TXT", "x");
  // A wrong CRC alone does not stop the walk, so B.TXT is still reached and its failed write
  // decides the exit code.
  bad.crc = 1;
  a.members = {bad, Stored("B.TXT", "b")};
  dos.faults = {{fake::Call::kWrite, 2, 29}};
  EXPECT_EQ(Run(a), 7);
}

using Comments = std::vector<std::pair<std::uint16_t, std::string>>;

// A host program's run: the hooks it supplies are what changes, and the run
// returns to it, whatever the answers.
class Recorder final : public RunHooks {
 public:
  // Receives the run's console output through `console`, which is why dos.output stays empty in
  // hooked runs.
  std::string text;
  std::vector<std::pair<std::uint16_t, std::string>> comments;
  // Collects the pieces of one comment until EndComment files it under its entry number.
  std::string comment;
  std::vector<std::string> asked;
  std::vector<std::string> members;
  std::uint16_t overwrite = 0;
  bool extract = true;

  Recorder() { console = &text; }
  void ShowCommentPiece(dos::FarPtr piece) override {
    for (unsigned i = 0; piece.Get(i) != 0; ++i) comment.push_back(static_cast<char>(piece.Get(i)));
  }
  void EndComment(std::uint16_t entry) override {
    comments.emplace_back(entry, std::move(comment));
    // A moved-from string has no specified content, so it is cleared before the next comment's
    // pieces are appended.
    comment.clear();
  }
  std::uint16_t AnswerOverwrite(const char* path) override {
    asked.emplace_back(path);
    return overwrite;
  }
  void TakeMember(const char* destination) override {
    // Takes the name from the current header, so `members` holds bare names without a target
    // directory.
    members.emplace_back(reinterpret_cast<const char*>(EntryHeader + archive::kNameAt));
    // The hook decides whether a member is extracted: if it does not call ExtractMember, no file
    // is written.
    if (extract) ExtractMember(destination);
  }
};

class HostRunTest : public StubTest {
 protected:
  // Does the setup of Run, but calls RunWithHooks in place of RunStub, so the test gets the RunEnd
  // itself.
  RunEnd RunHooked(const Archive& a, const std::string& tail, const std::string& keys,
                   Recorder& hooks) {
    Install(a.Build());
    dos.commandTail = tail;
    for (char k : keys) dos.keys.push_back(static_cast<unsigned char>(k));
    dos.StartProgram();
    return RunWithHooks(dos::CommandTail(), hooks);
  }
};

TEST_F(HostRunTest, NoToContinueReturnsToTheCallerWithEverythingClosed) {
  Archive a;
  a.members = {Stored("A.TXT", "a")};
  a.records = {Comment(0, "c")};
  Recorder hooks;
  dos.faults = {{fake::Call::kRead, 1, 30}};  // a read error in the pre-scan: 7
  EXPECT_EQ(RunHooked(a, "", "n", hooks), kRunDeclined);
  EXPECT_EQ(dos.exitCode, -1);  // nothing ended the process
  // The same ExitCode of 7 gives two results: a declined run reports 0, a finished one reports the
  // error.
  EXPECT_EQ(ExitCodeAfter(kRunDeclined), 0);
  EXPECT_EQ(ExitCodeAfter(kRunDone), 7);
  EXPECT_TRUE(hooks.members.empty());
  EXPECT_TRUE(dos.handles.empty());
  EXPECT_EQ(hooks.text.substr(0, 12), "Disk Error\r\n");
  EXPECT_TRUE(hooks.text.ends_with("\r\nContinue? [Y/N]:n\r\n")) << hooks.text;
  EXPECT_EQ(hooks.comments, (Comments{{0, "c"}}));
  EXPECT_EQ(dos.output, "");
}

TEST_F(HostRunTest, HooksTakeCommentsMembersAndTheOverwriteAnswer) {
  Archive a;
  a.members = {Stored("A.TXT", "new"), Stored("B.TXT", "b"), Stored("C.TXT", "c")};
  a.records = {Comment(0, "about all"), Comment(2, "about b"), Comment(2, "more")};
  dos.files["A.TXT"].data = {'o', 'l', 'd'};
  Recorder hooks;
  hooks.overwrite = 0;
  EXPECT_EQ(RunHooked(a, "/N", "", hooks), kRunDone);
  EXPECT_EQ(hooks.comments, (Comments{{0, "about all"}, {2, "about b"}, {2, "more"}}));
  // A.TXT is listed although its overwrite is refused, because TakeMember is called for a member
  // whether or not its file ends up written.
  EXPECT_EQ(hooks.members, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(hooks.asked, std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(FileText("A.TXT"), "old");
  EXPECT_EQ(hooks.text, Expanded("B.TXT") + Expanded("C.TXT"));  // no question printed
  EXPECT_EQ(dos.keysRead, 0);
  EXPECT_TRUE(dos.handles.empty());

  // /W asks nothing; a yes replaces the file.
  for (const char* tail : {"/W", "/N"}) {
    dos.Reset();
    dos.files["A.TXT"].data = {'o', 'l', 'd'};
    Recorder again;
    again.overwrite = 1;
    // The "y" is for the "Continue?" question that the archive comment raises under /W; /N does
    // not ask it.
    EXPECT_EQ(RunHooked(a, tail, "y", again), kRunDone);
    EXPECT_EQ(again.asked.size(), std::string(tail) == "/W" ? 0u : 1u) << tail;
    EXPECT_EQ(FileText("A.TXT"), "new") << tail;
  }
}

TEST_F(HostRunTest, AMemberActionThatRaisesExitCodeEndsTheWalk) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  struct Stopper final : RunHooks {
    int seen = 0;
    void TakeMember(const char*) override {
      ++seen;
      ExitCode = kExitDosError;
    }
  } hooks;
  Install(a.Build());
  dos.StartProgram();
  // Stopping through ExitCode still counts as kRunDone; kRunDeclined is the result of answering no
  // to "Continue?".
  EXPECT_EQ(RunWithHooks(dos::CommandTail(), hooks), kRunDone);
  EXPECT_EQ(hooks.seen, 1);
  EXPECT_TRUE(dos.files.count("A.TXT") == 0);
  EXPECT_TRUE(dos.handles.empty());
}

}  // namespace
