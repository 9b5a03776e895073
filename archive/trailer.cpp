#include "archive/trailer.h"

#include "archive/header_reader.h"
#include "archive/run_hooks.h"
#include "archive/run_state.h"
#include "console/console.h"

std::uint8_t TrailerRecord[archive::kTrailerRecordSize];
std::uint16_t EntryCounter;

namespace {

std::uint8_t RecordType() { return TrailerRecord[archive::kRecordTypeAt]; }
std::uint16_t RecordEntryNumber() {
  return archive::Load16(TrailerRecord + archive::kRecordEntryNumberAt);
}
// Inlined, as HeaderCompressedSize is: in real mode the call takes more
// bytes than the load.
[[gnu::always_inline]] inline std::uint32_t RecordLength() {
  return archive::Load32(TrailerRecord + archive::kRecordLengthAt);
}

void EndTrailer() {
  TrailerRecord[archive::kRecordEntryNumberAt] = 0xFF;
  TrailerRecord[archive::kRecordEntryNumberAt + 1] = 0xFF;
}

// Reads count bytes into the record buffer from byte `from` on.  False when
// the trailer has ended here (a read error, reported, or too few bytes).
bool ReadIntoRecord(unsigned from, std::uint16_t count) {
  // A failure reads as nothing read.
  if (ReadReporting(TrailerHandle, dos::FarPtr::FromNear(TrailerRecord + from), count).value <
      count) {
    EndTrailer();
    return false;
  }
  return true;
}

// After a record header without its marker: scan for the next 0xFE and read
// the record behind it.  False when the trailer has ended.
bool ResyncRecord() {
  PrintLine(kTextBadHeader);
  const std::uint32_t scanStart = PositionAfterMarker;
  SeekTo(TrailerHandle, scanStart);
  if (!SkipPastMarker(TrailerHandle, archive::kRecordMarker)) {
    EndTrailer();
    return false;
  }
  const std::uint32_t found = CurrentPosition(TrailerHandle);
  PositionAfterMarker = found;
  TrailerRecord[0] = archive::kRecordMarker;
  if (!ReadIntoRecord(1, archive::kTrailerRecordSize - 1)) return false;
  PrintSkipped(found - scanStart);
  return true;
}

// How taking a record went.
enum Taken : std::uint8_t {
  kTaken,
  kReadFailed,  // a read error, reported
  kDeclined,    // No to "Continue?"
};

// Shows a comment record's text in chunks of the input buffer, then its
// end, and for the archive's own comment asks whether to go on.
Taken TakeComment() {
  std::uint32_t left = RecordLength();
  const dos::FarPtr text = InputBuffer();
  while (left != 0) {
    const std::uint16_t chunk =
        left < InputBufferSize ? static_cast<std::uint16_t>(left) : InputBufferSize - 1;
    const dos::Result r = ReadReporting(TrailerHandle, text, chunk);
    if (!r.ok) return kReadFailed;
    if (r.value == 0) break;  // the record claims more than the file holds
    text.Put(r.value, 0);
    left -= r.value;
    hooks::ShowCommentPiece(text);
  }
  const std::uint16_t entry = RecordEntryNumber();
  hooks::EndComment(entry);
  if (entry == 0 && !NoContinuePrompt) {
    PrintString(kTextContinue);
    if (!AskYesNo()) return kDeclined;
  }
  return kTaken;
}

// A stored path: at most 79 bytes of it are used.
Taken TakeStoredPath() {
  std::uint16_t n = static_cast<std::uint16_t>(RecordLength());
  if (n > archive::kStoredPathLimit) n = archive::kStoredPathLimit;
  const dos::Result r = ReadReporting(TrailerHandle, dos::FarPtr::FromNear(StoredPath), n);
  if (!r.ok) return kReadFailed;
  StoredPath[r.value] = '\0';
  return kTaken;
}

}  // namespace

bool PreScanArchive() {
  QuietScan = 1;
  while (ReadEntryHeader()) {
    // A sum past 4 GiB would lead back to an earlier header, and round again.
    const std::uint32_t next = PositionAfterMarker + 28 + HeaderCompressedSize();
    if (next < PositionAfterMarker) break;
    SeekTo(ArchiveHandle, next);
  }
  QuietScan = 0;
  TrailerHandle = ArchiveHandle;
  SeekTo(TrailerHandle, PositionAfterMarker + 1);
  EntryCounter = 0;
  ReadTrailerRecordHeader();
  return TakeTrailerRecords();
}

void ReadTrailerRecordHeader() {
  for (;;) {
    PositionAfterMarker = CurrentPosition(TrailerHandle) + 1;
    if (!ReadIntoRecord(0, archive::kTrailerRecordSize)) return;
    if (TrailerRecord[0] != archive::kRecordMarker && !ResyncRecord()) return;
    const std::uint8_t type = RecordType();
    if (type == archive::kRecordEnd) {
      EndTrailer();
      return;
    }
    if (type == archive::kRecordComment || type == archive::kRecordStoredPath) return;
    // A record of a kind the stub does not know: step over its data.  Length is
    // unsigned; a step past 4 GiB cannot lead anywhere and ends the trailer.
    const std::uint32_t here = CurrentPosition(TrailerHandle);
    const std::uint32_t length = RecordLength();
    if (length > 0xFFFFFFFFu - here) {
      EndTrailer();
      return;
    }
    SeekTo(TrailerHandle, here + length);
  }
}

bool TakeTrailerRecords() {
  // The counter itself reaches the "ended" number only after 65,535 members;
  // it must not then match the ended trailer and take its last record forever.
  while (EntryCounter != kNoEntry && RecordEntryNumber() == EntryCounter) {
    const Taken taken =
        RecordType() == archive::kRecordComment ? TakeComment() : TakeStoredPath();
    if (taken == kDeclined) return false;
    if (taken != kTaken) break;  // the pending record stays; the counter moves past it
    ReadTrailerRecordHeader();
  }
  ++EntryCounter;
  return true;
}
