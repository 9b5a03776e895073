#include "extract/pump.h"

#include "archive/format.h"
#include "archive/header_reader.h"
#include "archive/process_state.h"
#include "console/console.h"
#include "extract/decoders.h"
#include "extract/pump_loop.h"
#include "method10/decoder.h"
#include "method11/decoder.h"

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

namespace {

// The stub's side of the pump's loop: the run's blocks, member data from
// ArchiveHandle, output to OutputHandle, the progress bar after every step.
// Failures are reported where they happen, inside or behind the bar.
struct ArchiveToOutputFile : PumpIoDefaults {
  std::uint32_t expandedSize;
  std::uint32_t producedTotal = 0;
  std::uint16_t cellsDrawn = 0;

  static dos::FarPtr Input() { return InputBuffer(); }
  static std::uint16_t InputSize() { return InputBufferSize; }
  static dos::FarPtr Output() { return OutputBuffer(); }
  static std::uint16_t OutputSize() { return OutputBufferSize; }
  static dos::FarPtr Work() { return WorkArea(); }

  bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
    const dos::Result r = ReadReporting(ArchiveHandle, buffer, ask);
    if (!r.ok) return false;
    *got = r.value;
    return true;
  }

  bool Write(dos::FarPtr area, std::uint16_t count) {
    const dos::Result r = dos::WriteFile(OutputHandle, area, count);
    if (r.ok && r.value >= count) return true;
    ReportError(r.ok ? kErrorShortWrite : r.value);
    return false;
  }

  bool Stepped(const PumpStep& step) {
    producedTotal += step.produced;
    UpdateProgressBar(producedTotal, expandedSize, kBarWidth, &cellsDrawn);
    return true;
  }
};

}  // namespace

std::uint8_t ExpandMember() { return ExpandMemberWith(DecoderFor(HeaderMethod())); }

std::uint8_t ExpandMemberWith(const DecoderEntries* decoder) {
  dos::DisplayChar(' ');
  PrintRepeated(kCellEmpty, kBarWidth);
  PrintRepeated(kBackspace, kBarWidth);
  dos::FlushConsole();
  ArchiveToOutputFile io;
  io.expandedSize = HeaderExpandedSize();
  const PumpEnd end = RunPump(io, decoder, HeaderCompressedSize());
  if (!end.ended) return 0;

  PrintRepeated(kBackspace, io.cellsDrawn);
  if (end.crc != HeaderCrc()) {
    PrintLine(kTextCrcMismatch);
    if (ExitCode == 0) ExitCode = kExitCrcMismatch;
    return 0;
  }
  if (!io.Write(PumpOutputArea(io, decoder), end.pending)) return 0;
  PrintLine(kTextFinished);
  return 1;
}
