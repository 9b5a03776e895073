// Method 11 beside zlib on real files of the machine: decode throughput (MB/s
// of output, the decoder driven by the pump's own loop) against inflate, and
// encode speed and compressed size against deflate at level 9.  Files that are
// missing are skipped.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/stream_io.h"
#include "extract/pump_loop.h"
#include "method11/decoder.h"
#include "method11/encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kFiles[] = {
    "/usr/share/vim/vim90/doc/options.txt",
    "/usr/share/publicsuffix/public_suffix_list.dat",
    "/usr/share/xml/iso-codes/iso_639-3.xml",
    "/usr/share/common-licenses/GPL-3",
    "/usr/bin/bash",
    "/usr/bin/make",
    "/usr/lib/x86_64-linux-gnu/libz.so.1",
    "/usr/bin/cmake",
};

// An empty file also counts as unreadable, which keeps a zero size out of the ratio divisions
// below.
bool ReadFile(const char* path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !out.empty();
}

// For "/usr/bin/bash" the last slash is at 8, so the name starts at 9. Without a slash, npos + 1
// wraps to 0 and the whole string is returned.
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

constexpr DecoderEntries kMethod11 = {method11::DecoderInit, method11::DecoderStep};

// Returns only the length of the expansion. The last end.pending bytes are added to the count but
// stay in outBuf, since nothing here needs the content.
std::size_t Expand(const Bytes& stream, Bytes& work, Bytes& in, Bytes& outBuf) {
  StreamIo io;
  io.Place(in.data(), static_cast<std::uint16_t>(in.size()),
           outBuf.data(), static_cast<std::uint16_t>(outBuf.size()), work.data());
  io.stream = &stream;
  const PumpEnd end = RunPump(io, &kMethod11, static_cast<std::uint32_t>(stream.size()));
  return io.produced + end.pending;
}

Bytes Deflate9(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// The file's content, its method-11 form under the default options and its zlib form at level 9.
// The timed encoders compress data afresh and leave these two to the decoders.
struct Sample {
  std::string name;
  Bytes data, m11, z9;
};

// Built on the first call and shared from then on. Benchmarks hold pointers into it, so nothing
// may be added once they are registered.
std::vector<Sample>& Samples() {
  static std::vector<Sample> samples;
  return samples;
}

void BM_Method11Decode(benchmark::State& state, const Sample* s) {
  // Allocated once, outside the timing; each pass reuses them, and the decoder's init makes the
  // work area ready again for the new stream.
  Bytes work(DecoderWorkSize()), in(65024), out(65024);
  std::size_t n = 0;
  for (auto _ : state) {
    n = Expand(s->m11, work, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Checks the length of the last pass only, after the timing; a stream that expands to wrong
  // bytes of the right number is not noticed here.
  if (n != s->data.size()) state.SkipWithError("decoded size differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->data.size()));
}

void BM_ZlibInflate(benchmark::State& state, const Sample* s) {
  Bytes out(s->data.size());
  for (auto _ : state) {
    // Set anew on each pass, because uncompress takes the room available in it and overwrites it
    // with the length produced. The whole output is expanded in one call, into a buffer of exactly
    // the original size.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, s->z9.data(), static_cast<uLong>(s->z9.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->data.size()));
}

void BM_Method11Encode(benchmark::State& state, const Sample* s) {
  std::size_t size = 0;
  // Times the complete call, including the allocation of the result; the size kept is that of the
  // last pass.
  for (auto _ : state) size = method11::Compress(s->data, method11::EncodeOptions{}).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->data.size()));
  state.counters["in"] = static_cast<double>(s->data.size());
  state.counters["out"] = static_cast<double>(size);
  // A percentage of the original: 1,000 bytes packed into 400 give 40.
  state.counters["ratio%"] = 100.0 * static_cast<double>(size) / static_cast<double>(s->data.size());
}

void BM_Method11EncodeLazy(benchmark::State& state, const Sample* s) {
  method11::EncodeOptions lazy;
  // The only option changed from the defaults, so time and size read against the benchmark above
  // show what this setting does.
  lazy.optimalPasses = 0;
  std::size_t size = 0;
  for (auto _ : state) size = method11::Compress(s->data, lazy).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->data.size()));
  state.counters["out"] = static_cast<double>(size);
  state.counters["ratio%"] = 100.0 * static_cast<double>(size) / static_cast<double>(s->data.size());
}

void BM_ZlibDeflate9(benchmark::State& state, const Sample* s) {
  std::size_t size = 0;
  // The time includes allocating the worst-case buffer inside Deflate9, as the method-11 figure
  // includes its own result vector.
  for (auto _ : state) size = Deflate9(s->data).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->data.size()));
  state.counters["in"] = static_cast<double>(s->data.size());
  state.counters["out"] = static_cast<double>(size);
  state.counters["ratio%"] = 100.0 * static_cast<double>(size) / static_cast<double>(s->data.size());
}

}  // namespace

// Every readable file is compressed both ways before the command line is looked at, so even a run
// filtered down to one benchmark first pays for all of them.
int main(int argc, char** argv) {
  for (const char* path : kFiles) {
    Sample s;
    if (!ReadFile(path, s.data)) {
      std::fprintf(stderr, "skipping %s (not readable)\n", path);
      continue;
    }
    s.name = Name(path);
    s.m11 = method11::Compress(s.data, method11::EncodeOptions{});
    s.z9 = Deflate9(s.data);
    // The move comes last, after both compressors have read s.data.
    Samples().push_back(std::move(s));
  }
  // A separate loop, because the addresses handed over are stable only once the vector has stopped
  // growing.
  for (const Sample& s : Samples()) {
    benchmark::RegisterBenchmark(("Method11Decode/" + s.name).c_str(), BM_Method11Decode, &s);
    benchmark::RegisterBenchmark(("ZlibInflate/" + s.name).c_str(), BM_ZlibInflate, &s);
    benchmark::RegisterBenchmark(("Method11Encode/" + s.name).c_str(), BM_Method11Encode, &s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Method11EncodeLazy/" + s.name).c_str(), BM_Method11EncodeLazy, &s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ZlibDeflate9/" + s.name).c_str(), BM_ZlibDeflate9, &s)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
