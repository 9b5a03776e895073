/*
 * Runs the pump loop over the run's globals and turns its end into a verdict. Each step moves the
 * bar; after the last one the cursor goes back over the drawn cells, the CRC is compared, and only
 * then are the pending bytes written. On failure the output file may already hold part of the
 * member.
 */
#include "extract/pump.h"

#include "archive/header_reader.h"
#include "archive/run_state.h"
#include "console/console.h"
#include "extract/decoders.h"
#include "extract/progress_bar.h"
#include "extract/pump_loop.h"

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
    // DOS reports a full disk as a successful write of fewer bytes, so the count is checked too.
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
  DrawEmptyBar();
  ArchiveToOutputFile io;
  io.expandedSize = HeaderExpandedSize();
  const PumpEnd end = RunPump(io, decoder, HeaderCompressedSize());
  if (!end.ended) return 0;

  BackOverBar(io.cellsDrawn);
  if (end.crc != HeaderCrc()) {
    PrintLine(kTextCrcMismatch);
    // An exit code set earlier in the run is kept.
    if (ExitCode == 0) ExitCode = kExitCrcMismatch;
    return 0;
  }
  // A stored member has 0 pending, its chunks being written in the loop; a decoded one still has
  // its last bytes in the output area.
  if (!io.Write(PumpOutputArea(io, decoder), end.pending)) return 0;
  PrintLine(kTextFinished);
  return 1;
}
