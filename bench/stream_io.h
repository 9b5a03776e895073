// The pump's own loop over a stream held in memory, for the benchmarks:
// input in chunks as large as the blocks placed, output written out (kept
// only where `keep` is given, to check it, else just counted) when the pump
// would write it, and the CRC taken of every byte as the stub does.
#ifndef SFX_BENCH_STREAM_IO_H
#define SFX_BENCH_STREAM_IO_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/pump_loop.h"

struct StreamIo : PumpIoDefaults, PumpBlocks {
  const std::vector<std::uint8_t>* stream = nullptr;
  std::vector<std::uint8_t>* keep = nullptr;
  std::size_t read = 0;
  std::uint64_t produced = 0;

  bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
    const std::size_t n = std::min<std::size_t>(ask, stream->size() - read);
    std::copy_n(stream->data() + read, n, buffer.HostAddress());
    read += n;
    *got = static_cast<std::uint16_t>(n);
    return true;
  }
  bool Write(dos::FarPtr area, std::uint16_t count) {
    if (keep != nullptr) keep->insert(keep->end(), area.HostAddress(), area.HostAddress() + count);
    produced += count;
    return true;
  }
};

#endif
