// Method-10 decode throughput beside zlib's inflate of the same content,
// encode speed and compressed size, on real files of the machine.
//
// The decoder is driven by the pump's own loop: input in chunks of up to
// 65,024 bytes, output in pieces of at most 4,096 into a 65,024-byte buffer,
// with the CRC.  Inflate gets its output in 4,096-byte pieces.  Against
// `compress -d`, process beside process, see sfxbench (`make bench`).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/stream_io.h"
#include "extract/pump_loop.h"
#include "method10/decoder.h"
#include "method10/encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One input file with both compressed forms of it. Both are made from data, so either decoder must
// give back the same bytes and the rates can be set side by side.
struct Corpus {
  std::string name;
  Bytes data;
  Bytes method10;
  Bytes zlib;
};

// A path that cannot be opened or is empty is passed over in main, so the set measured depends on
// the machine.
const char* const kFiles[] = {
    "/usr/share/common-licenses/GPL-3",
    "/usr/share/vim/vim90/doc/version8.txt",
    "/usr/share/X11/locale/en_US.UTF-8/Compose",
    "/usr/share/perl/5.36.0/unicore/Name.pl",
    "/usr/bin/bash",
    "/usr/lib/x86_64-linux-gnu/libc.so.6",
    "/usr/bin/cmake",
};

// Members are at most 30,081,023 bytes expanded; stay well below.
constexpr std::size_t kMaxFile = 12u << 20;

// Gives an empty result both for a file that cannot be opened and for an empty one; the caller
// treats them alike. Longer files are cut to their first 12,582,912 bytes.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (data.size() > kMaxFile) data.resize(kMaxFile);
  return data;
}

Bytes Deflate(const Bytes& data) {
  // Goes in as the room available, here zlib's worst case, and comes back as the bytes used, to
  // which out is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) return {};
  out.resize(size);
  return out;
}

constexpr DecoderEntries kMethod10 = {method10::DecoderInit, method10::DecoderStep};

// Returns the bytes produced.
std::size_t DecodeMethod10(const Bytes& stream, Bytes& workArea, Bytes& in, Bytes& buffer, Bytes* out) {
  StreamIo io;
  // The sizes must fit in 16 bits: 65,024 does, while a buffer of 65,536 bytes would be passed as
  // 0.
  io.Place(in.data(), static_cast<std::uint16_t>(in.size()),
           buffer.data(), static_cast<std::uint16_t>(buffer.size()), workArea.data());
  io.stream = &stream;
  io.keep = out;
  const PumpEnd end = RunPump(io, &kMethod10, static_cast<std::uint32_t>(stream.size()));
  // The pump returns with its last end.pending bytes still in the output buffer. They have to be
  // written before produced is read, or the count and the kept copy would lack the tail.
  io.Write(io.output, end.pending);
  return io.produced;
}

std::size_t Inflate(const Bytes& stream, Bytes& out) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t produced = 0;
  int rc = Z_OK;
  // Z_OK means progress with more to come. Z_STREAM_END leaves the loop, and so does an error,
  // including Z_BUF_ERROR when a cut-off stream allows no further progress.
  while (rc == Z_OK) {
    // With the caller's extra 4,096 bytes this never grows the vector for a good stream: for 8,192
    // bytes of data out has 12,288, and even a third round starting at 8,192 just fits.
    if (produced + 4096 > out.size()) out.resize(produced + 4096);
    z.next_out = out.data() + produced;
    z.avail_out = 4096;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += 4096 - z.avail_out;
  }
  inflateEnd(&z);
  return produced;
}

void BM_Method10Decode(benchmark::State& state, const Corpus* c) {
  Bytes workArea(DecoderWorkSize()), in(65024), buffer(65024), out;
  // One untimed pass compares the whole content. The timed passes hand over no vector to keep the
  // output in, so collecting it is not measured.
  if (DecodeMethod10(c->method10, workArea, in, buffer, &out) != c->data.size() || out != c->data) {
    state.SkipWithError("round trip failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DecodeMethod10(c->method10, workArea, in, buffer, nullptr));
  // Counts expanded bytes, not compressed ones, so that the rate compares directly with the
  // inflate benchmark.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
  // Compressed over original size, so 0.25 is a quarter. The divisor is not 0, because main drops
  // empty files.
  state.counters["ratio"] = static_cast<double>(c->method10.size()) / c->data.size();
}

void BM_ZlibInflate(benchmark::State& state, const Corpus* c) {
  Bytes out(c->data.size() + 4096);
  for (auto _ : state) benchmark::DoNotOptimize(Inflate(c->zlib, out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
  state.counters["ratio"] = static_cast<double>(c->zlib.size()) / c->data.size();
}

void BM_Method10Encode(benchmark::State& state, const Corpus* c) {
  std::size_t size = 0;
  for (auto _ : state) {
    size = method10::Compress(c->data).size();
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
  state.counters["in"] = static_cast<double>(c->data.size());
  state.counters["out"] = static_cast<double>(size);
  state.counters["ratio"] = static_cast<double>(size) / c->data.size();
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<Corpus> corpora;
  corpora.reserve(std::size(kFiles));
  for (const char* path : kFiles) {
    Bytes data = ReadFile(path);
    if (data.empty()) {
      std::fprintf(stderr, "skipping %s (missing)\n", path);
      continue;
    }
    Corpus c;
    c.name = std::filesystem::path(path).filename().string();
    c.method10 = method10::Compress(data);
    c.zlib = Deflate(data);
    // Moved last, since both compressors above still read data.
    c.data = std::move(data);
    corpora.push_back(std::move(c));
  }
  // Registration waits until the vector is complete: the benchmarks keep pointers to its elements,
  // and a later push_back could move them.
  for (const Corpus& c : corpora) {
    benchmark::RegisterBenchmark(("Method10Decode/" + c.name).c_str(), BM_Method10Decode, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ZlibInflate/" + c.name).c_str(), BM_ZlibInflate, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Method10Encode/" + c.name).c_str(), BM_Method10Encode, &c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
