// The extraction run: memory for the three blocks, and the member loop.
#include <gtest/gtest.h>

#include "console/console.h"
#include "startup/run.h"
#include "tests/unit/stub_fixture.h"

namespace {

using testarc::Archive;
using testarc::Stored;

// Checks how the stub divides free memory among its work area and two buffers, and which failures
// end a run. Most tests run the whole stub with memory limits or faults set in the fake DOS
// beforehand; the sizing test calls AllocateBuffer alone.
class RunTest : public StubTest {};

TEST_F(RunTest, BufferSizingRule) {
  // The rows fit one rule: divide the paragraphs, keep back 375, round down to 32 (512 bytes), and
  // cap at 65024 bytes. For 2000 and 2 that is 1000 - 375 = 625, rounded to 608, or 9728 bytes.
  // Less than 1024 bytes counts as failure.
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
  // The first buffer gets 439 - 375 = 64 paragraphs. With its block header it leaves 813 of the
  // 878, and 813 - 375 = 438 rounds down to 416 for the second.
  EXPECT_EQ(dos.blockSizes, (std::vector<std::uint16_t>{2514, 64, 416}));

  dos.Reset();
  dos.freeAfterShrink = 2515 + 877;
  EXPECT_EQ(Run(a), 2);
  EXPECT_EQ(dos.output, "Insufficient Memory\r\n");
  EXPECT_EQ(dos.handles.size(), 0u);  // nothing was opened

  dos.Reset();
  // One paragraph short of the work area itself.
  dos.freeAfterShrink = 2513;
  EXPECT_EQ(Run(a), 2);
  EXPECT_EQ(dos.output, "Insufficient Memory\r\n");
}

TEST_F(RunTest, HostSizedMemoryGivesTheLargestBuffers) {
  Archive a;
  a.members = {Stored("A.TXT", "alpha")};
  EXPECT_EQ(Run(a), 0);
  // 4064 paragraphs are 65024 bytes, the cap in the sizing rule.
  EXPECT_EQ(dos.blockSizes, (std::vector<std::uint16_t>{2514, 4064, 4064}));
}

TEST_F(RunTest, OwnFileMissing) {
  dos.programPath = "C:\\GONE.EXE";
  dos.commandTail = "";
  // A missing program file is reported but leaves the exit code at 0, unlike the bad drive in the
  // next test, which gives 7.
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
  // The second create fails, so A.TXT is complete and C.TXT is never reached.
  dos.faults = {{fake::Call::kCreate, 2, 15}};
  EXPECT_EQ(Run(a), 7);
  EXPECT_EQ(dos.output, Expanded("A.TXT") + "Invalid drive\r\n");
  EXPECT_EQ(dos.files.count("C.TXT"), 0u);
}

// A CRC mismatch sets 1, which lets the run go on; the later write error must then raise the code
// to 7.
TEST_F(RunTest, LaterErrorTurnsACrcMismatchIntoSeven) {
  Archive a;
  testarc::Member bad = Stored("BAD.TXT", "x");
  bad.crc = 1;
  a.members = {bad, Stored("B.TXT", "b")};
  dos.faults = {{fake::Call::kWrite, 2, 29}};
  EXPECT_EQ(Run(a), 7);
}

}  // namespace
