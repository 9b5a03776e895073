// The two fields inside the stub image that the builder fills in, found in the
// stub's file by the signature in front of them (which occurs once there).
#ifndef SFX_ARCHIVE_FIELDS_H
#define SFX_ARCHIVE_FIELDS_H

#include <cstdint>

#include "dos/farptr.h"

struct StubFieldBlock {
  std::uint8_t signature[16];
  // File offset of the first member header, little-endian.
  std::uint8_t archiveOffset[4];
  // The self-extracting file's own 8.3 name and a NUL; used only where DOS
  // cannot tell the program its path (before 3.0).
  char selfName[13];
};

constexpr unsigned kFieldSignatureSize = 16;
// The signature in front of the fields.  Only the field block itself holds it
// in the stub's file; the builder looks for it there.
inline constexpr std::uint8_t kFieldSignature[kFieldSignatureSize] = {
    'S', 'F', 'X', 'S', 'T', 'U', 'B', '-', 'F', 'I', 'E', 'L', 'D', 'S', 0x1A, 0xA5};
constexpr unsigned kArchiveOffsetAt = 16;  // from the signature's first byte
constexpr unsigned kSelfNameAt = 20;
constexpr unsigned kSelfNameSize = 13;

extern StubFieldBlock StubFields;

// Read from the loaded image.  The reads are volatile so that no optimiser can
// fold in the values the stub was built with: a patched file must take effect.
std::uint32_t ArchiveOffset();
dos::FarPtr SelfName();
// Host builds only: where a program that links the stub (the builder's
// extract command) points the stub at another file.
void SetArchiveOffset(std::uint32_t offset);

#endif
