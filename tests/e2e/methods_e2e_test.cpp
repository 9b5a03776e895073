// Compressed members end to end.  The stub's side, extracting what
// `sfxbuild create -m 10`, `-m 11`, `-m auto` and `-m store` made, is in the
// shared case table (tests/dosbox/cases.cpp); here the builder's own test
// command checks the same files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/dosbox/cases.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

class MethodsE2E : public ::testing::TestWithParam<std::string> {};

TEST_P(MethodsE2E, BuilderTestAgrees) {
  e2e::TempDir dir;
  fs::create_directory(dir / "in");
  std::vector<std::string> argv{e2e::BuilderPath(), "create", "--stub", e2e::StubPath(),
                                "-m", GetParam(), "out.exe"};
  for (const auto& f : stubcase::MethodInputs()) {
    e2e::WriteText(dir / "in" / f.path, f.bytes);
    argv.push_back("in/" + f.path);
  }
  const auto made = e2e::Run(argv, "", dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto tested = e2e::Run({e2e::BuilderPath(), "test", "out.exe"}, "", dir.path());
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodsE2E, ::testing::Values("10", "11", "auto", "store"));

}  // namespace
