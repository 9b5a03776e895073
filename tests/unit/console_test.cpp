/*
 * Checks the number formatting, yes/no prompt and error reports of the console code. Keys are
 * queued in a fake DOS, and the text that comes out is compared whole, line ends included. The
 * fake and ExitCode outlive a single test, so the fixture resets both before each one; the
 * formatting test touches neither and does without it.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/fake_dos.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  fake::FakeDos& dos = fake::Dos();
  void SetUp() override {
    dos.Reset();
    ExitCode = 0;
  }
};

TEST(FormatDecimal, WritesDigitsMostSignificantFirst) {
  const struct {
    std::uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {100, "100"}, {65536, "65536"},
               {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    // The largest value needs ten digits and a terminator, so kDecimalSize must be at least 11.
    char buf[kDecimalSize];
    EXPECT_STREQ(FormatDecimal(c.value, buf), c.text) << c.value;
  }
}

TEST_F(ConsoleTest, AskYesNoIgnoresOtherKeysOnTheSameLine) {
  const struct {
    const char* keys;
    std::uint16_t answer;
    const char* shown;
  } cases[] = {
      {"y", 1, " [Y/N]:y\r\n"},
      {"N", 0, " [Y/N]:N\r\n"},
      {"x?Y", 1, " [Y/N]:x?Y\r\n"},
      {"\rn", 0, " [Y/N]:\rn\r\n"},
  };
  for (const auto& c : cases) {
    // Output accumulates in the fake, so without this a case would also see the text of the one
    // before.
    dos.Reset();
    for (const char* k = c.keys; *k; ++k) dos.keys.push_back(*k);
    EXPECT_EQ(AskYesNo(), c.answer) << c.keys;
    EXPECT_EQ(dos.output, c.shown);
  }
}

TEST_F(ConsoleTest, AskYesNoAnswersNoWhenInputIsClosed) {
  dos.keys = {'q'};  // then end of input
  EXPECT_EQ(AskYesNo(), 0);
  EXPECT_EQ(dos.output, " [Y/N]:q\r\n");
}

TEST_F(ConsoleTest, ReportErrorPrintsTheTableTextAndSetsSeven) {
  const struct {
    std::uint16_t code;
    const char* text;
  } cases[] = {{15, "Invalid drive\r\n"},
               {100, "Disk read error\r\n"},
               {101, "Disk full or write error\r\n"},
               {5, "Disk Error\r\n"},
               {6, "Disk Error\r\n"},
               {0, "Disk Error\r\n"},
               {0x10F, "Disk Error\r\n"}};
  for (const auto& c : cases) {
    dos.Reset();
    // Starts below 7, so that the check shows each report raising the code.
    ExitCode = 1;
    ReportError(c.code);
    EXPECT_EQ(dos.output, c.text) << c.code;
    EXPECT_EQ(ExitCode, 7);
  }
}

// A report of 2 leaves an earlier 7 alone but replaces a 1.
TEST_F(ConsoleTest, ExitCodeIsOnlyRaised) {
  ExitCode = 7;
  ReportNoMemory();
  EXPECT_EQ(ExitCode, 7);
  EXPECT_EQ(dos.output, "Insufficient Memory\r\n");
  ExitCode = 1;
  ReportNoMemory();
  EXPECT_EQ(ExitCode, 2);
}

TEST_F(ConsoleTest, CheckOpenResultNamesTheFileBelowSixElseReports) {
  const char name[] = "A:\\X.TXT";
  const auto far = dos::FarPtr::FromNear(name);
  EXPECT_EQ(CheckOpenResult(dos::Result{true, 9}, far), 9);
  EXPECT_EQ(dos.output, "");
  EXPECT_EQ(CheckOpenResult(dos::Result{false, 2}, far), kNoHandle);
  EXPECT_EQ(dos.output, "Could not open A:\\X.TXT\r\n");
  // Still zero from SetUp: a failure that names the file leaves ExitCode alone, while code 15
  // below raises it to 7.
  EXPECT_EQ(ExitCode, 0);
  dos.output.clear();
  EXPECT_EQ(CheckOpenResult(dos::Result{false, 15}, far), kNoHandle);
  EXPECT_EQ(dos.output, "Invalid drive\r\n");
  EXPECT_EQ(ExitCode, 7);
}

}  // namespace
