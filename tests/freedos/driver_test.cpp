// The FreeDOS runner on the probe program: exit codes, typed keys, and a
// hang that ends only its own entry, the rest going on in a new boot.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"
#include "tests/freedos/freedos.h"

namespace fs = std::filesystem;

namespace {

TEST(FreeDosDriver, ExitCodesTypedKeysAndAHangThatEndsOnlyItsEntry) {
  const std::string missing = freedos::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  e2e::TempDir work;
  freedos::Machine m;
  m.dir = work / "M";
  m.drives = {{work / "C", 16384, {}}};
  fs::create_directories(m.drives[0].tree);
  fs::copy_file(fs::path(SFX_DOS_HELPERS) / "PROBE.COM", m.drives[0].tree / "PROBE.COM");
  auto add = [&](const std::string& id, const std::string& command) {
    dosbatch::Entry e;
    e.id = id;
    e.command = command;
    m.entries.push_back(e);
    return &m.entries.back();
  };
  add("SEVEN", "PROBE.COM E 7");
  add("TYPED", "PROBE.COM K 2 > TYPED.OUT")->typed = {"a", "B"};
  add("HANG", "PROBE.COM H");
  add("AFTER", "PROBE.COM E 1");
  m.quietSeconds = 4;
  const auto o = freedos::Run(m);
  EXPECT_EQ(o.at("SEVEN").exitCode, 7);
  // A real DOS's 01h echoes each key into the redirected output too.
  EXPECT_EQ(e2e::ReadText(m.drives[0].back / "TYPED.OUT"), "a<a>B<B>");
  EXPECT_TRUE(o.at("HANG").hung);
  EXPECT_TRUE(o.at("AFTER").ran);  // in a new boot
  EXPECT_EQ(o.at("AFTER").exitCode, 1);
}

}  // namespace
