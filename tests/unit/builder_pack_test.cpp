// The packing threads' choice of tasks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "builder/pack.h"

namespace {

sfxbuild::Plan PlanOfSizes(const std::vector<std::uint64_t>& sizes) {
  sfxbuild::Plan plan;
  for (const std::uint64_t s : sizes) plan.members.emplace_back().input.size = s;
  return plan;
}

// Small members in a row go as one task, so that many of them cost one
// hand-off between threads rather than one each; a large one goes alone and
// ends the run before it.
TEST(MemberPacker, SmallMembersInARowGoAsOneTask) {
  using sfxbuild::MemberPacker;
  std::vector<std::uint64_t> sizes(200, 1000);
  sizes[100] = 10 << 20;
  const sfxbuild::Plan plan = PlanOfSizes(sizes);
  const std::size_t first = MemberPacker::BatchLength(plan, 0);
  EXPECT_GT(first, 16u);
  EXPECT_LE(first, 100u);
  std::size_t at = 0;
  while (at < 100) {
    const std::size_t n = MemberPacker::BatchLength(plan, at);
    ASSERT_GE(n, 1u);
    EXPECT_LE(at + n, 100u) << at;  // never across the large one
    at += n;
  }
  EXPECT_EQ(MemberPacker::BatchLength(plan, 100), 1u);
  EXPECT_EQ(MemberPacker::BatchLength(plan, 199), 1u);  // the last member alone
  // No more bytes to a task than a bound, however many members that is.
  const sfxbuild::Plan middling = PlanOfSizes(std::vector<std::uint64_t>(200, 60000));
  const std::size_t n = MemberPacker::BatchLength(middling, 0);
  EXPECT_GT(n, 1u);
  EXPECT_LT(n, 64u);
  EXPECT_LE(n * 60000, std::uint64_t{1} << 20);
  // Empty files are small too.
  EXPECT_GT(MemberPacker::BatchLength(PlanOfSizes(std::vector<std::uint64_t>(100, 0)), 0), 16u);
}

// The bound on the bytes held grows with the threads by a share for each,
// and leaves room for the rest of the process within 256 MiB and 32 MiB a
// thread.
TEST(MemberPacker, TheBoundGrowsByAShareAThread) {
  using sfxbuild::MemberPacker;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  EXPECT_EQ(MemberPacker::Budget(15) - MemberPacker::Budget(1), 14 * 32 * kMiB);
  for (const unsigned jobs : {1u, 4u, 15u}) {
    EXPECT_LT(MemberPacker::Budget(jobs), 256 * kMiB + 32 * kMiB * jobs);
    EXPECT_GE(MemberPacker::Budget(jobs), 128 * kMiB);
  }
}

}  // namespace
