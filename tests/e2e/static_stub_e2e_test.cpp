// The host stub that sfxbuild copies into every host self-extracting file is
// a static program: a file made with it names no dynamic loader and needs
// no shared library, so it runs on any x86-64 Linux, and runs the same with
// an empty environment as the debugging build of the stub does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// What a file's ELF program headers ask of the system that loads it: a
// dynamic loader (PT_INTERP), and the shared libraries its dynamic section
// names (DT_NEEDED).
struct ElfNeeds {
  bool valid = false;
  bool interpreter = false;
  int libraries = 0;
};

template <typename T>
T At(const std::vector<std::uint8_t>& f, std::size_t at) {
  T v{};
  if (at + sizeof v <= f.size()) std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

ElfNeeds NeedsOf(const std::vector<std::uint8_t>& f) {
  ElfNeeds n;
  if (f.size() < 64 || std::memcmp(f.data(), "\x7F" "ELF\x02\x01", 6) != 0 || At<std::uint16_t>(f, 18) != 62) {
    return n;  // not a 64-bit little-endian x86-64 ELF file
  }
  n.valid = true;
  const auto phoff = At<std::uint64_t>(f, 32);
  const auto phentsize = At<std::uint16_t>(f, 54);
  const auto phnum = At<std::uint16_t>(f, 56);
  for (unsigned i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + std::size_t{i} * phentsize;
    const auto type = At<std::uint32_t>(f, ph);
    if (type == 3) n.interpreter = true;  // PT_INTERP
    if (type != 2) continue;              // PT_DYNAMIC
    const auto offset = At<std::uint64_t>(f, ph + 8);
    const auto size = At<std::uint64_t>(f, ph + 32);
    for (std::uint64_t d = offset; d + 16 <= offset + size; d += 16) {
      const auto tag = At<std::int64_t>(f, d);
      if (tag == 0) break;          // DT_NULL
      if (tag == 1) ++n.libraries;  // DT_NEEDED
    }
  }
  return n;
}

fs::path BesideBuilder(const std::string& name) { return fs::path(e2e::BuilderPath()).parent_path() / name; }

class StaticHostStub : public ::testing::Test {
 protected:
  void SetUp() override {
#if !SFX_HOST_STATIC
    GTEST_SKIP() << "this build links the host stub against the system's C library";
#endif
  }
  e2e::TempDir dir_;
};

TEST_F(StaticHostStub, NeedsNoLibrary) {
  const ElfNeeds dynamicStub = NeedsOf(e2e::ReadBytes(e2e::StubPath()));
  ASSERT_TRUE(dynamicStub.valid);
  EXPECT_TRUE(dynamicStub.interpreter);  // the reading sees what a dynamic program needs
  EXPECT_GT(dynamicStub.libraries, 0);

  fs::create_directories(dir_ / "in");
  e2e::WriteText(dir_ / "in/A.TXT", "one\n");
  const auto r = e2e::Run({e2e::BuilderPath(), "create", "-q", "--host", "X.EXE", "in"}, "", dir_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ElfNeeds made = NeedsOf(e2e::ReadBytes(dir_ / "X.EXE"));
  ASSERT_TRUE(made.valid);
  EXPECT_FALSE(made.interpreter);
  EXPECT_EQ(made.libraries, 0);
  const auto readelf = e2e::Run({"/bin/sh", "-c", "readelf -d X.EXE 2>&1 || true"}, "", dir_.path());
  EXPECT_EQ(readelf.out.find("NEEDED"), std::string::npos) << readelf.out;
}

// The same archive behind the static stub and behind the debugging build,
// each run with an empty environment (no PATH, no TZ, no LANG): the same
// output, exit status and files.
TEST_F(StaticHostStub, RunsWithAnEmptyEnvironmentAsTheDebugStubDoes) {
  std::mt19937 rng(19);
  std::vector<std::uint8_t> noise(70000), text;
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  for (int i = 0; i < 30000; ++i) text.push_back(static_cast<std::uint8_t>("abcabdabe\r\n"[i % 11]));
  fs::create_directories(dir_ / "in/SUB");
  e2e::WriteBytes(dir_ / "in/NOISE.BIN", noise);
  e2e::WriteBytes(dir_ / "in/TEXT.TXT", text);
  e2e::WriteText(dir_ / "in/SUB/DEEP.TXT", "deeper\n");

  struct Made {
    const char* name;
    std::string stub;
  };
  const Made stubs[] = {{"STATIC.EXE", BesideBuilder("sfxstub").string()}, {"DEBUG.EXE", e2e::StubPath()}};
  e2e::RunResult runs[2];
  for (int i = 0; i < 2; ++i) {
    const auto r = e2e::Run({e2e::BuilderPath(), "create", "-q", "-p", "--stub", stubs[i].stub, stubs[i].name, "in"}, "",
                            dir_.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path out = dir_ / (std::string("out") + stubs[i].name);
    fs::create_directories(out);
    // The same name for both, so that their messages can be compared.
    fs::rename(dir_ / stubs[i].name, out / "X.EXE");
    runs[i] = e2e::Run({"/usr/bin/env", "-i", "./X.EXE", "/P"}, "", out);
    EXPECT_EQ(runs[i].exitCode, 0) << stubs[i].name << "\n" << runs[i].out << runs[i].err;
    EXPECT_EQ(e2e::ReadBytes(out / "NOISE.BIN"), noise) << stubs[i].name;
    EXPECT_EQ(e2e::ReadBytes(out / "TEXT.TXT"), text) << stubs[i].name;
    EXPECT_EQ(e2e::ReadText(out / "SUB/DEEP.TXT"), "deeper\n") << stubs[i].name;
    EXPECT_EQ(e2e::ModificationTime(out / "TEXT.TXT"), e2e::ModificationTime(dir_ / "in/TEXT.TXT") / 2 * 2);
  }
  EXPECT_NE(runs[0].out.find("Expanding SUB\\DEEP.TXT"), std::string::npos) << runs[0].out;
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(runs[0].err, runs[1].err);
}

}  // namespace
