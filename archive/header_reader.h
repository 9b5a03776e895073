// Reads member headers from the program's own file and, after damage, scans
// forward for the next header that passes the validity rule.
#ifndef SFX_ARCHIVE_HEADER_READER_H
#define SFX_ARCHIVE_HEADER_READER_H

#include <cstdint>

#include "archive/format.h"
#include "dos/dos.h"

// The header last read.
extern std::uint8_t EntryHeader[archive::kEntryHeaderSize];
// File position just behind the marker byte of the header (or, for the
// trailer reader, the record) last read.
extern std::uint32_t PositionAfterMarker;
// Set while the pre-scan walks the headers: damage is then not reported.
extern std::uint8_t QuietScan;

// Reads from ArchiveHandle (archive/run_state.h).  True (a member) when EntryHeader holds a valid header whose method is not 0
// and the handle stands on the member's first data byte; false (stop) at the
// end mark, at the end of the file or after a reported read error.
bool ReadEntryHeader();
bool IsValidEntryHeader();
void ResetEntryHeader();

// Header fields of EntryHeader.
inline std::uint8_t HeaderMethod() { return EntryHeader[archive::kMethodAt]; }
// (Inlined always: in real mode a call to it takes more bytes than the load.)
[[gnu::always_inline]] inline std::uint32_t HeaderCompressedSize() {
  return archive::Load32(EntryHeader + archive::kCompressedSizeAt);
}
inline std::uint32_t HeaderExpandedSize() {
  return archive::Load32(EntryHeader + archive::kExpandedSizeAt);
}
inline std::uint16_t HeaderCrc() { return archive::Load16(EntryHeader + archive::kCrcAt); }
inline std::uint16_t HeaderFileDate() {
  return archive::Load16(EntryHeader + archive::kFileDateAt);
}
inline std::uint16_t HeaderFileTime() {
  return archive::Load16(EntryHeader + archive::kFileTimeAt);
}

// Where the handle stands, and a move to an offset from the file's start;
// shared with the trailer reader and the run.
std::uint32_t CurrentPosition(dos::Handle handle);
void SeekTo(dos::Handle handle, std::uint32_t offset);

// Reads byte by byte up to and including the next `marker`: false at the
// end of the file or after a reported read error.  Shared with the trailer
// reader.
bool SkipPastMarker(dos::Handle handle, std::uint8_t marker);

// Prints "Skipped N bytes." as a line; shared with the trailer reader.
void PrintSkipped(std::uint32_t count);

#endif
