// The layout of a self-extracting file: member headers, the end mark and the
// trailer records behind it.  All numbers are little-endian.  Shared by the
// stub, which reads the format, and the builder, which writes it.
#ifndef SFX_ARCHIVE_FORMAT_H
#define SFX_ARCHIVE_FORMAT_H

#include <cstdint>

namespace archive {

// EntryHeader: 29 bytes, whatever the method; the end mark is read as one too.
constexpr unsigned kEntryHeaderSize = 29;
constexpr unsigned kMarkerAt = 0;
constexpr unsigned kMethodAt = 1;
constexpr unsigned kNameAt = 2;
constexpr unsigned kNameSize = 13;
constexpr unsigned kCompressedSizeAt = 15;
constexpr unsigned kFileDateAt = 19;
constexpr unsigned kFileTimeAt = 21;
constexpr unsigned kCrcAt = 23;
constexpr unsigned kExpandedSizeAt = 25;

constexpr std::uint8_t kHeaderMarker = 0x1A;
constexpr std::uint8_t kMethodEndMark = 0;
constexpr std::uint8_t kMethodStored = 2;
constexpr std::uint8_t kMethod10 = 10;
constexpr std::uint8_t kMethod11 = 11;
constexpr std::uint8_t kHighestMethod = 11;

// The validity rule's limits.
constexpr std::uint32_t kLargestCompressedSize = 0x7FFFFFFF;
constexpr std::uint32_t kLargestExpandedSize = 0x1CAFFFF;

// TrailerRecord: an 8-byte header followed by Length data bytes.
constexpr unsigned kTrailerRecordSize = 8;
constexpr unsigned kRecordTypeAt = 1;
constexpr unsigned kRecordEntryNumberAt = 2;
constexpr unsigned kRecordLengthAt = 4;

constexpr std::uint8_t kRecordMarker = 0xFE;
constexpr std::uint8_t kRecordEnd = 0;
constexpr std::uint8_t kRecordComment = 1;
constexpr std::uint8_t kRecordStoredPath = 2;

// At most this many bytes of a stored path are used.
constexpr unsigned kStoredPathLimit = 79;

// Inlined always: in real mode each is a move or two, shorter than a call.
[[gnu::always_inline]] inline std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
[[gnu::always_inline]] inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The validity rule, on 29 header bytes, tested in this order.
inline bool IsValidHeaderBytes(const std::uint8_t* h) {
  if (h[kMarkerAt] != kHeaderMarker) return false;
  if (h[kMethodAt] > kHighestMethod) return false;
  if (h[kMethodAt] == kMethodEndMark) return true;
  if (h[kCompressedSizeAt + 3] & 0x80) return false;  // upper word negative
  return Load16(h + kExpandedSizeAt + 2) <= 0x01CA;
}

}  // namespace archive

#endif
