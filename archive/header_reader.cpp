#include "archive/header_reader.h"

#include "archive/run_state.h"
#include "console/console.h"

std::uint8_t EntryHeader[archive::kEntryHeaderSize];
std::uint32_t PositionAfterMarker;
std::uint8_t QuietScan;

namespace {

dos::FarPtr HeaderBytes(unsigned from) { return dos::FarPtr::FromNear(EntryHeader + from); }


// Reads count bytes into the header from byte `from` on.  False after a
// reported read error; how many bytes came is not looked at, since the reset
// pattern makes a short header fail the validity rule.
bool ReadIntoHeader(unsigned from, std::uint16_t count) {
  return ReadReporting(ArchiveHandle, HeaderBytes(from), count).ok;
}

bool FinishValid() { return HeaderMethod() != archive::kMethodEndMark; }

}  // namespace

void ResetEntryHeader() {
  EntryHeader[0] = 0x00;
  for (unsigned i = 1; i < archive::kEntryHeaderSize; ++i) EntryHeader[i] = 0xFF;
}

bool IsValidEntryHeader() { return archive::IsValidHeaderBytes(EntryHeader); }

std::uint32_t CurrentPosition(dos::Handle handle) {
  return dos::MoveFilePointer(handle, dos::kSeekFromCurrent, 0);
}

void SeekTo(dos::Handle handle, std::uint32_t offset) {
  dos::MoveFilePointer(handle, dos::kSeekFromStart, offset);
}

bool SkipPastMarker(dos::Handle handle, std::uint8_t marker) {
  for (;;) {
    std::uint8_t byte = 0;
    if (ReadReporting(handle, dos::FarPtr::FromNear(&byte), 1).value == 0) return false;
    if (byte == marker) return true;
  }
}

void PrintSkipped(std::uint32_t count) {
  PrintString(kTextSkipped);
  PrintDecimal(count);
  PrintLine(kTextBytes);
}

bool ReadEntryHeader() {
  PositionAfterMarker = CurrentPosition(ArchiveHandle) + 1;
  ResetEntryHeader();
  if (!ReadIntoHeader(0, archive::kEntryHeaderSize)) return false;
  if (IsValidEntryHeader()) return FinishValid();

  if (!QuietScan) PrintLine(kTextBadHeader);
  const std::uint32_t scanStart = PositionAfterMarker;
  SeekTo(ArchiveHandle, scanStart);
  for (;;) {
    // At the file's end: no header behind the damage.
    if (!SkipPastMarker(ArchiveHandle, archive::kHeaderMarker)) return false;
    const std::uint32_t found = CurrentPosition(ArchiveHandle);
    PositionAfterMarker = found;
    ResetEntryHeader();
    EntryHeader[archive::kMarkerAt] = archive::kHeaderMarker;
    if (!ReadIntoHeader(1, archive::kEntryHeaderSize - 1)) return false;
    if (IsValidEntryHeader()) {
      if (!QuietScan) PrintSkipped(found - scanStart);
      return FinishValid();
    }
    // A false marker: go on with the byte right behind it, so that a marker
    // among the bytes just read is examined in its turn.
    SeekTo(ArchiveHandle, found);
  }
}
