// The DOSBox driver and the DOS helpers on a probe program of their own, so
// that a failing stub case is the stub's and not the harness's.
#include <gtest/gtest.h>

#include "method10/decoder.h"
#include "tests/dosbox/dosbox.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

class DosBoxDriver : public ::testing::Test {
 protected:
  e2e::TempDir work;
  dosbox::Batch batch;

  void SetUp() override {
    if (dosbox::Program().empty()) GTEST_SKIP() << "dosbox is not installed";
    batch.dir = work / "C";
    fs::create_directory(batch.dir);
    for (const char* helper : {"KEYS.COM", "HOG.COM", "PROBE.COM"}) {
      fs::copy_file(fs::path(SFX_DOS_HELPERS) / helper, batch.dir / helper);
    }
  }
  void Add(const std::string& id, const std::string& command,
           const std::vector<std::string>& before = {}, const std::vector<std::string>& after = {}) {
    dosbox::Entry e;
    e.id = id;
    e.before = before;
    e.command = command;
    e.after = after;
    batch.entries.push_back(e);
  }
};

TEST_F(DosBoxDriver, ExitCodesKeysAndAHangThatEndsOnlyItsEntry) {
  Add("ZERO", "PROBE.COM E 0");
  Add("SEVEN", "PROBE.COM E 7");
  Add("HIGH", "PROBE.COM E 200");
  Add("TYPED", "PROBE.COM K 2 > TYPED.OUT", {"KEYS.COM ab"});
  e2e::WriteText(batch.dir / "FILE.KEY", "xy");
  Add("FILE", "PROBE.COM K 2 < FILE.KEY > FILE.OUT");
  Add("HANG", "PROBE.COM H");
  Add("AFTER", "PROBE.COM E 1");
  batch.timeoutSeconds = 3;
  const auto o = dosbox::Run(batch);
  EXPECT_EQ(o.at("ZERO").exitCode, 0);
  EXPECT_EQ(o.at("SEVEN").exitCode, 7);
  EXPECT_EQ(o.at("HIGH").exitCode, 8);  // "above 7"
  EXPECT_EQ(e2e::ReadText(batch.dir / "TYPED.OUT"), "<a><b>");
  EXPECT_EQ(e2e::ReadText(batch.dir / "FILE.OUT"), "<x><y>");
  EXPECT_TRUE(o.at("HANG").hung);
  EXPECT_FALSE(o.at("HANG").ran);
  EXPECT_TRUE(o.at("AFTER").ran);  // in a new start
  EXPECT_EQ(o.at("AFTER").exitCode, 1);
}

// The stub shrinks itself to 1,024 paragraphs, takes its work area and asks
// for the largest block; HOG.COM must make that exactly the number asked.
TEST_F(DosBoxDriver, HogLeavesTheLargestBlockAsked) {
  const unsigned work = (method10::DecoderWorkSize() + 15u) / 16u;
  const std::string probe = "PROBE.COM M 1024," + std::to_string(work);
  for (unsigned t : {877u, 878u}) {
    const std::string id = "T" + std::to_string(t);
    Add(id, probe + " > " + id + ".OUT", {"HOG.COM " + std::to_string(t + 1024 + 1 + work + 1)},
        {"HOG.COM"});
  }
  Add("FREED", probe + " > FREED.OUT");
  const auto o = dosbox::Run(batch);
  EXPECT_EQ(e2e::ReadText(batch.dir / "T877.OUT"), "877");
  EXPECT_EQ(e2e::ReadText(batch.dir / "T878.OUT"), "878");
  // Released again: the next program has all memory back.
  EXPECT_GT(std::stoul("0" + e2e::ReadText(batch.dir / "FREED.OUT")), 30000u);
  for (const char* id : {"T877", "T878", "FREED"}) EXPECT_EQ(o.at(id).exitCode, 0) << id;
}

}  // namespace
