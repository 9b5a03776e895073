// The trailer behind the end mark: the archive comment and "Continue?", and
// each member's comments and stored path, taken in step with the member walk.
#ifndef SFX_ARCHIVE_TRAILER_H
#define SFX_ARCHIVE_TRAILER_H

#include <cstdint>

#include "archive/format.h"
#include "archive/run_state.h"  // StoredPath, which a stored-path record fills
#include "dos/dos.h"

// The pending record header.
extern std::uint8_t TrailerRecord[archive::kTrailerRecordSize];
// The entry whose records are being taken: 0 for the archive, n for member n.
extern std::uint16_t EntryCounter;
// Walks the headers quietly to the end mark with ArchiveHandle, which then
// becomes TrailerHandle, and takes the archive's own records.  False when
// the answer to "Continue?" was No: the run is then over.
bool PreScanArchive();
void ReadTrailerRecordHeader();
// Takes the pending records of entry EntryCounter (its comments, through the
// comment hooks, and its stored path) and moves the counter on.  False when
// the answer to "Continue?" after the archive's comment was No.
bool TakeTrailerRecords();

constexpr std::uint16_t kNoEntry = 0xFFFF;

#endif
