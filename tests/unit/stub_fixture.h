// Runs the stub on the fake DOS with an archive as its own file.
#ifndef SFX_TESTS_UNIT_STUB_FIXTURE_H
#define SFX_TESTS_UNIT_STUB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "archive/fields.h"
#include "tests/archive_writer.h"
#include "tests/fake_dos.h"

class StubTest : public ::testing::Test {
 protected:
  fake::FakeDos& dos = fake::Dos();

  void SetUp() override { dos.Reset(); }

  // Places `image` and the archive behind it as the program's file.
  void Install(const testarc::Bytes& archive, const std::string& image = "MZ-IMAGE") {
    testarc::Bytes file(image.begin(), image.end());
    file.insert(file.end(), archive.begin(), archive.end());
    dos.files[dos.programPath].data = file;
    SetArchiveOffset(static_cast<std::uint32_t>(image.size()));
  }

  int Run(const testarc::Archive& archive, const std::string& tail = "",
          const std::string& keys = "") {
    Install(archive.Build());
    return RunInstalled(tail, keys);
  }

  int RunInstalled(const std::string& tail = "", const std::string& keys = "") {
    dos.commandTail = tail;
    for (char k : keys) dos.keys.push_back(static_cast<unsigned char>(k));
    return dos.RunStub();
  }

  std::string FileText(const std::string& path) {
    auto it = dos.files.find(path);
    if (it == dos.files.end()) return "<missing>";
    return std::string(it->second.data.begin(), it->second.data.end());
  }
};

// The console bytes of a progress bar that fills `cells` cells and returns.
inline std::string Bar(int cells) {
  std::string s = " " + std::string(10, '\xB0') + std::string(10, '\x08');
  return s + std::string(cells, '\xDB') + std::string(cells, '\x08');
}

inline std::string Expanded(const std::string& path, int cells = 10) {
  return "Expanding " + path + Bar(cells) + "Finished. \r\n";
}

#endif
