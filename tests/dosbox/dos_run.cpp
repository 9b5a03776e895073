/*
 * Turns a case into the batch lines that start the stub, and later judges what the run gave back.
 * One id names the case's directory, its key file and its output file. A caller therefore places
 * the case under \ID and writes ID.KEY before the run, then passes the contents of ID.OUT to the
 * check.
 */
#include "tests/dosbox/dos_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace stubcase {

namespace {

std::string Join(const std::vector<std::string>& words, const std::string& caseDir) {
  std::string s;
  for (const auto& w : words) s += " " + Substitute(w, caseDir);
  return s;
}

}  // namespace

dosbatch::Entry EntryFor(const Case& c, const std::string& id) {
  dosbatch::Entry e;
  e.id = id;
  std::string cd = "cd \\" + id;
  std::string up;
  // The program stays in the case's directory while the run starts in runDir, so each level down
  // adds one step back up: SUB gives "cd \T1\SUB" and "..\SFX.EXE".
  if (!c.runDir.empty()) {
    for (const auto& part : std::filesystem::path(c.runDir)) {
      cd += "\\" + part.string();
      up += "..\\";
    }
  }
  e.before.push_back(cd);
  for (const auto& l : c.dosBefore) e.before.push_back(Substitute(l, "C:\\" + id));
  if (c.console) {
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const char k = c.keys[i];
      e.typed.push_back(k == '\x03' ? "^C" : k == '\x02' ? "^Break" : c.keys.substr(i, 1));
    }
    e.typedAfterMs = c.keysAfterMs;
  }
  const std::string program = !c.runCommand.empty() ? c.runCommand : up + (c.runAs.empty() ? c.exe : c.runAs);
  e.command = program + Join(c.args, "C:\\" + id) +
              (c.console ? "" : " < \\" + id + ".KEY") + " > \\" + id + ".OUT";
  e.after = c.dosAfter;
  e.after.push_back("cd \\");
  return e;
}

void CheckRun(const Case& c, const dosbatch::Outcome& outcome, std::string out,
              const std::string& expected) {
  ASSERT_FALSE(outcome.hung) << "the stub did not end: DOS was stopped";
  ASSERT_TRUE(outcome.ran);
  EXPECT_EQ(outcome.exitCode, c.exitCode);
  if (c.stackProbe) {
    // "\r\nStack used: N bytes\r\n", the probe's last line.
    const std::string mark = "\r\nStack used: ";
    // The last match is the probe's own line; cutting it off leaves just the stub's output for the
    // comparison below.
    const std::size_t at = out.rfind(mark);
    ASSERT_NE(at, std::string::npos) << out;
    const unsigned used = static_cast<unsigned>(std::stoul(out.substr(at + mark.size())));
    EXPECT_LE(used, kStackLimit);
    std::cout << "[ stack    ] " << c.name << ": " << used << " bytes\n";
    out.erase(at);
  }
  if (c.outIsPrefix) {
    EXPECT_EQ(out.substr(0, expected.size()), expected);
  } else {
    EXPECT_EQ(out, expected);
  }
}

}  // namespace stubcase
