/*
 * Carries out one extraction: memory first, then the program's own file, the pre-scan, and last
 * the walk from header to header. Results pass to the decoder and reader code through shared
 * globals such as InputBufferSegment and ArchiveHandle, so the order of the steps matters. A
 * failed allocation or open also ends in kRunDone; only a pre-scan that returns false gives
 * kRunDeclined.
 */
#include "startup/run.h"

#include "archive/decoder_contract.h"
#include "archive/fields.h"
#include "archive/header_reader.h"
#include "archive/run_hooks.h"
#include "archive/trailer.h"
#include "console/console.h"
#include "startup/entry.h"

namespace {

constexpr std::uint16_t kAskLargest = 0xFFFF;
// Left unallocated behind the buffers, in paragraphs (6,000 bytes).
constexpr std::uint16_t kKeepFree = 375;
constexpr std::uint16_t kSmallestBuffer = 62;
constexpr std::uint16_t kLargestBuffer = 4064;  // 65,024 bytes

}  // namespace

BufferBlock AllocateBuffer(std::uint16_t divisor) {
  // DOS cannot grant 0xFFFF paragraphs, so this call only learns the size of the largest free
  // block.
  const dos::Allocation probe = dos::AllocateMemory(kAskLargest);
  std::uint16_t p = static_cast<std::uint16_t>(probe.largest / divisor);
  if (p >= kKeepFree) {
    p = static_cast<std::uint16_t>(p - kKeepFree);
    p = static_cast<std::uint16_t>(p & ~31u);  // whole 512-byte units
    if (p >= kSmallestBuffer) {
      // With 1,000 paragraphs free and divisor 2, p goes 500, 125, 96: a buffer of 1,536 bytes.
      // The cap keeps p * 16 within 16 bits; 4,096 paragraphs would wrap to 0, which callers read
      // as failure.
      if (p > kLargestBuffer) p = kLargestBuffer;
      const dos::Allocation block = dos::AllocateMemory(p);
      return BufferBlock{static_cast<std::uint16_t>(p * 16), block.segment};
    }
  }
  ReportNoMemory();
  return BufferBlock{0, dos::Segment{}};
}

RunEnd RunExtraction(char* destination) {
  dos::SetDestination(dos::FarPtr::FromNear(destination));
  const std::uint16_t workParagraphs =
      static_cast<std::uint16_t>((DecoderWorkSize() + 15u) / 16u);
  const dos::Allocation work = dos::AllocateMemory(workParagraphs);
  if (!work.ok) {
    ReportNoMemory();
    return kRunDone;
  }
  WorkAreaSegment = work.segment;

  // Input takes at most half of the largest block, so that output, sized from what is then left,
  // still finds room.
  const BufferBlock input = AllocateBuffer(2);
  if (input.size == 0) return kRunDone;
  InputBufferSegment = input.segment;
  InputBufferSize = input.size;
  const BufferBlock output = AllocateBuffer(1);
  if (output.size == 0) return kRunDone;
  OutputBufferSegment = output.segment;
  OutputBufferSize = output.size;

  const dos::FarPtr ownName = FindOwnFileName();
  ArchiveHandle = CheckOpenResult(dos::OpenFile(ownName), ownName);
  if (ArchiveHandle == kNoHandle) return kRunDone;
  SeekTo(ArchiveHandle, ArchiveOffset());
  if (!PreScanArchive()) return kRunDeclined;

  // A second open gives the member walk a handle with a file position of its own.
  ArchiveHandle = CheckOpenResult(dos::OpenFile(ownName), ownName);
  if (ArchiveHandle == kNoHandle) return kRunDone;
  std::uint32_t nextHeader = ArchiveOffset();
  bool more = true;
  do {
    SeekTo(ArchiveHandle, nextHeader);
    if (!ReadEntryHeader()) return kRunDone;
    // Emptied for each member, so that a path taken for an earlier one cannot carry over.
    StoredPath[0] = '\0';
    TakeTrailerRecords();
    // Fixed before extracting, so the walk does not depend on how far the
    // extraction read.  A sum past 4 GiB would lead back to an earlier
    // header and walk the same members forever: this member is the last.
    const std::uint32_t dataStart = CurrentPosition(ArchiveHandle);
    nextHeader = dataStart + HeaderCompressedSize();
    more = nextHeader >= dataStart;
    hooks::TakeMember(destination);
  } while (more && ExitCode < kExitNoMemory);
  return kRunDone;
}
