// The trailer behind the end mark: the archive comment and "Continue?", and
// each member's comments and stored path, taken in step with the member walk.
#ifndef SFX_ARCHIVE_TRAILER_H
#define SFX_ARCHIVE_TRAILER_H

#include <cstdint>

#include "archive/format.h"
#include "dos/dos.h"

// The pending record header.
extern std::uint8_t TrailerRecord[archive::kTrailerRecordSize];
// The entry whose records are being taken: 0 for the archive, n for member n.
extern std::uint16_t EntryCounter;
// The handle that stands in the trailer.
extern dos::Handle TrailerHandle;
// The current member's stored path, at most 79 bytes and a NUL.
constexpr unsigned kStoredPathSize = 80;
extern char StoredPath[kStoredPathSize];

// Walks the headers quietly to the end mark with ArchiveHandle, which then
// becomes TrailerHandle, and takes the archive's own records.  Does not return
// when the answer to "Continue?" is No.
// Where a comment goes, a piece at a time (NUL-terminated, in the input
// buffer), and then its line end (kTextLineEnd itself): PrintString in the
// stub.  The builder's list takes the comments here instead of from the
// console, the pending record telling whose they are.
extern void (*ShowComment)(dos::FarPtr text);

void PreScanArchive();
void ReadTrailerRecordHeader();
void TakeTrailerRecords();

constexpr std::uint16_t kNoEntry = 0xFFFF;

#endif
