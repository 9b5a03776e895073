// Compressed members end to end: self-extracting files made by
// `sfxbuild create -m 10`, `-m 11` and `-m auto` from real files, run as
// processes, and the files compared byte for byte with their dates.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kStamp = 1700000000;  // an even second

void Stamp(const fs::path& p) { e2e::SetModificationTime(p, kStamp); }

std::vector<std::uint8_t> Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

class MethodsE2E : public ::testing::TestWithParam<std::string> {
 protected:
  e2e::TempDir dir;
  std::vector<std::string> names;

  void SetUp() override {
    fs::create_directory(dir / "in");
    const fs::path src = SFX_SOURCE_DIR;
    for (const char* f : {"extract/pump.cpp", "archive/trailer.cpp", "README.md"}) {
      fs::copy_file(src / f, dir / "in" / fs::path(f).filename());
    }
    e2e::WriteBytes(dir / "in/random.bin", Random(150000, 1));
    e2e::WriteBytes(dir / "in/runs.bin", [] {
      std::vector<std::uint8_t> b;
      for (int i = 0; i < 40; ++i) b.insert(b.end(), 300 + i * 17, static_cast<std::uint8_t>(i % 3 ? 0x90 : 'x'));
      return b;
    }());
    e2e::WriteBytes(dir / "in/empty.txt", {});
    std::vector<std::uint8_t> mixed;
    for (int i = 0; i < 3000; ++i) {
      const std::string line = "line " + std::to_string(i % 97) + " of a text that repeats\r\n";
      mixed.insert(mixed.end(), line.begin(), line.end());
      if (i % 50 == 0) mixed.insert(mixed.end(), 2000, 0);
    }
    e2e::WriteBytes(dir / "in/mixed.txt", mixed);
    for (const auto& e : fs::directory_iterator(dir / "in")) {
      Stamp(e.path());
      names.push_back(e.path().filename().string());
    }
  }
};

TEST_P(MethodsE2E, RoundTripThroughTheStub) {
  const std::string method = GetParam();
  std::vector<std::string> argv{e2e::BuilderPath(), "create", "-m", method, "out.exe"};
  for (const auto& n : names) argv.push_back("in/" + n);
  const auto made = e2e::Run(argv, "", dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const auto run = e2e::Run({(dir / "out.exe").string(), "got"}, "", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const auto& n : names) {
    // Names are stored in upper case.
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path got = dir / "got" / upper;
    ASSERT_TRUE(fs::exists(got)) << upper << "\n" << run.out;
    EXPECT_EQ(e2e::ReadBytes(got), e2e::ReadBytes(dir / "in" / n)) << n;
    EXPECT_EQ(e2e::ModificationTime(got), kStamp) << n;
  }
  EXPECT_EQ(run.out.find("CRC mismatch"), std::string::npos);

  // The builder's own test command agrees.
  const auto tested = e2e::Run({e2e::BuilderPath(), "test", "out.exe"}, "", dir.path());
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodsE2E, ::testing::Values("10", "11", "auto", "store"));

}  // namespace
