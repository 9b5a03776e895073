#include "archive/fields.h"

#include <cstddef>

static_assert(offsetof(StubFieldBlock, archiveOffset) == kArchiveOffsetAt);
static_assert(offsetof(StubFieldBlock, selfName) == kSelfNameAt);

// The delivered stub's post-build step sets archiveOffset to the stub's file
// size, so an archive appended as it stands self-extracts.
namespace {
constexpr StubFieldBlock InitialFields() {
  StubFieldBlock b{{}, {0, 0, 0, 0}, "SFXSTUB.EXE"};
  for (unsigned i = 0; i < kFieldSignatureSize; ++i) b.signature[i] = kFieldSignature[i];
  return b;
}
}  // namespace

__attribute__((used)) StubFieldBlock StubFields = InitialFields();

std::uint32_t ArchiveOffset() {
  const volatile std::uint8_t* p = StubFields.archiveOffset;
  std::uint32_t offset = 0;
  for (int i = 3; i >= 0; --i) offset = offset << 8 | p[i];
  return offset;
}

dos::FarPtr SelfName() {
  return dos::FarPtr::FromNear(const_cast<const char*>(StubFields.selfName));
}

void SetArchiveOffset(std::uint32_t offset) {
  volatile std::uint8_t* p = StubFields.archiveOffset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(offset >> (8 * i));
}
