// The DOS stub's MZ header: the loader gives the program its image, at
// whole paragraphs behind the PSP, and the minimum allocation beyond it;
// start-up keeps 1,024 paragraphs and puts the stack at their top.  Asking
// for more would refuse to run where 1,024 fit.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

unsigned Word(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

TEST(ProgramHeader, AsksForExactlyTheBlockStartUpKeeps) {
  const auto exe = e2e::ReadBytes(SFXSTUB_DOS_PATH);
  ASSERT_GE(exe.size(), 32u);
  ASSERT_EQ(Word(exe, 0), 0x5A4Du);
  const unsigned lastPage = Word(exe, 2), pages = Word(exe, 4), headerParagraphs = Word(exe, 8);
  const unsigned minimum = Word(exe, 10);
  EXPECT_EQ((pages - (lastPage != 0)) * 512 + lastPage, exe.size());
  const unsigned image = static_cast<unsigned>(exe.size()) - headerParagraphs * 16;
  const unsigned psp = 16;
  EXPECT_EQ(psp + (image + 15) / 16 + minimum, 1024u)
      << "image " << image << " bytes, minimum allocation " << minimum << " paragraphs";
  EXPECT_EQ(Word(exe, 0x0E), 0xFFF0u);  // SS: the PSP's segment
  EXPECT_EQ(Word(exe, 0x10), 0x4000u);  // SP: the block's top
  EXPECT_EQ(Word(exe, 0x16), 0xFFF0u);  // CS: the PSP's segment
}

}  // namespace
