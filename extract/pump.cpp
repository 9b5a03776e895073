#include "extract/pump.h"

#include "archive/format.h"
#include "archive/header_reader.h"
#include "console/console.h"
#include "extract/crc16.h"
#include "extract/decoders.h"
#include "method10/decoder.h"
#include "method11/decoder.h"
#include "startup/run.h"

dos::Handle OutputHandle;

namespace {

constexpr std::uint16_t kBarWidth = 10;
constexpr std::uint8_t kCellEmpty = 0xB0;
constexpr std::uint8_t kCellFull = 0xDB;
constexpr std::uint8_t kBackspace = 0x08;

constexpr DecoderEntries kMethod10 = {method10::DecoderInit, method10::DecoderStep};
constexpr DecoderEntries kMethod11 = {method11::DecoderInit, method11::DecoderStep};

void PrintRepeated(std::uint8_t c, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) dos::DisplayChar(c);
}

// Writes the fill bytes from the start of area.  0 on success (the fill is
// then 0), otherwise the error code to report.
std::uint16_t WriteOutput(dos::FarPtr area, std::uint16_t* fill) {
  const dos::Result r = dos::WriteFile(OutputHandle, area, *fill);
  if (!r.ok) return r.value;
  if (r.value < *fill) return kErrorShortWrite;
  *fill = 0;
  return 0;
}

}  // namespace

const DecoderEntries* DecoderFor(std::uint8_t method) {
  if (method == archive::kMethod10) return &kMethod10;
  if (method == archive::kMethod11) return &kMethod11;
  return nullptr;
}

bool IsSupportedMethod(std::uint8_t method) {
  return method == archive::kMethodStored || DecoderFor(method) != nullptr;
}

void UpdateProgressBar(std::uint32_t done, std::uint32_t total, std::uint16_t width,
                       std::uint16_t* cellsDrawn) {
  while ((done >> 16) != 0 || (total >> 16) != 0) {
    done >>= 1;
    total >>= 1;
  }
  std::uint16_t due = width;
  if (total != 0) {
    const std::uint32_t cells = done * width / total;
    if (cells < width) due = static_cast<std::uint16_t>(cells);
  }
  if (due > *cellsDrawn) {
    PrintRepeated(kCellFull, static_cast<std::uint16_t>(due - *cellsDrawn));
    dos::FlushConsole();
  }
  *cellsDrawn = due;
}

std::uint8_t ExpandMember() { return ExpandMemberWith(DecoderFor(HeaderMethod())); }

std::uint8_t ExpandMemberWith(const DecoderEntries* decoder) {
  dos::DisplayChar(' ');
  PrintRepeated(kCellEmpty, kBarWidth);
  PrintRepeated(kBackspace, kBarWidth);
  dos::FlushConsole();
  std::uint16_t cellsDrawn = 0;
  std::uint16_t crc = 0;
  std::uint32_t readTotal = 0;
  std::uint32_t producedTotal = 0;
  const std::uint32_t compressedSize = HeaderCompressedSize();
  const std::uint32_t expandedSize = HeaderExpandedSize();

  // Stored data goes from the input buffer straight to the file.
  const dos::FarPtr outputArea = decoder == nullptr ? InputBuffer() : OutputBuffer();
  if (decoder != nullptr) decoder->init(WorkArea());
  std::uint16_t fill = 0;

  bool ended = false;
  while (!ended) {
    // The next chunk: the buffer's size, or what is left of the member.
    const std::uint32_t remaining = compressedSize - readTotal;
    const std::uint16_t ask =
        remaining < InputBufferSize ? static_cast<std::uint16_t>(remaining) : InputBufferSize;
    const dos::Result r = dos::ReadFile(ArchiveHandle, InputBuffer(), ask);
    if (!r.ok) {
      ReportError(r.value);
      return 0;
    }
    readTotal += r.value;
    std::uint16_t chunkLeft = r.value;
    std::uint16_t inputOffset = 0;
    const std::uint16_t lastInput = (r.value == 0 || readTotal == compressedSize) ? 1 : 0;

    do {
      std::uint16_t consumed;
      std::uint16_t produced;
      dos::FarPtr stepOutput = outputArea + fill;
      if (decoder == nullptr) {
        fill = chunkLeft;
        const std::uint16_t error = WriteOutput(outputArea, &fill);
        if (error != 0) {
          ReportError(error);
          return 0;
        }
        consumed = produced = chunkLeft;
        ended = lastInput != 0;
      } else {
        std::uint16_t space = static_cast<std::uint16_t>(OutputBufferSize - fill);
        if (space <= kSmallestOffer) {
          const std::uint16_t error = WriteOutput(outputArea, &fill);
          if (error != 0) {
            ReportError(error);
            return 0;
          }
          space = OutputBufferSize;
          stepOutput = outputArea;
        }
        if (space > kLargestOffer) space = kLargestOffer;
        consumed = chunkLeft;
        produced = space;
        ended = decoder->step(InputBuffer() + inputOffset, &consumed, stepOutput, &produced,
                              WorkArea(), lastInput) != 0;
        fill = static_cast<std::uint16_t>(fill + produced);
        inputOffset = static_cast<std::uint16_t>(inputOffset + consumed);
      }
      crc = UpdateCrc16(crc, stepOutput, produced);
      producedTotal += produced;
      UpdateProgressBar(producedTotal, expandedSize, kBarWidth, &cellsDrawn);
      chunkLeft = static_cast<std::uint16_t>(chunkLeft - consumed);
    } while (!ended && chunkLeft != 0);
  }

  PrintRepeated(kBackspace, cellsDrawn);
  if (crc != HeaderCrc()) {
    PrintLine(kTextCrcMismatch);
    if (ExitCode == 0) ExitCode = kExitCrcMismatch;
    return 0;
  }
  const std::uint16_t error = WriteOutput(outputArea, &fill);
  if (error != 0) {
    ReportError(error);
    return 0;
  }
  PrintLine(kTextFinished);
  return 1;
}
