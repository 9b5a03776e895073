// Method-10 decode throughput beside zlib's inflate of the same content,
// encode speed and compressed size, on real files of the machine.
//
// The decoder is driven as the pump drives it: input in chunks of up to
// 65,024 bytes, output in pieces of 4,096.  Inflate gets its output in the
// same 4,096-byte pieces.  If `compress` (ncompress) is on the PATH, its
// `-d` is timed too, as a process per run (start-up included).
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

#include "method10/decoder.h"
#include "method10/encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Corpus {
  std::string name;
  Bytes data;
  Bytes method10;
  Bytes zlib;
};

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

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (data.size() > kMaxFile) data.resize(kMaxFile);
  return data;
}

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Decodes as the pump does; returns the bytes produced (and checks them
// against the original on the first run).
std::size_t DecodeMethod10(const Bytes& stream, Bytes& workArea, Bytes& out) {
  method10::DecoderInit(dos::FarPtr(workArea.data(), 0));
  std::size_t read = 0;
  std::size_t produced = 0;
  constexpr std::size_t kChunk = 65024;
  constexpr unsigned kSpace = 4096;
  for (;;) {
    const std::size_t n = std::min(kChunk, stream.size() - read);
    const bool last = read + n == stream.size();
    std::size_t offset = 0;
    do {
      if (produced + kSpace > out.size()) out.resize(produced + kSpace);
      std::uint16_t inCount = static_cast<std::uint16_t>(n - offset);
      std::uint16_t outCount = kSpace;
      const std::uint8_t end = method10::DecoderStep(
          dos::FarPtr(const_cast<std::uint8_t*>(stream.data()), static_cast<unsigned>(read + offset)),
          &inCount, dos::FarPtr(out.data(), static_cast<unsigned>(produced)), &outCount,
          dos::FarPtr(workArea.data(), 0), last ? 1 : 0);
      offset += inCount;
      produced += outCount;
      if (end) return produced;
    } while (offset < n);
    read += n;
  }
}

std::size_t Inflate(const Bytes& stream, Bytes& out) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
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
  Bytes workArea(method10::DecoderWorkSize());
  Bytes out(c->data.size() + 4096);
  if (DecodeMethod10(c->method10, workArea, out) != c->data.size() ||
      !std::equal(c->data.begin(), c->data.end(), out.begin())) {
    state.SkipWithError("round trip failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DecodeMethod10(c->method10, workArea, out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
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
    const auto stream = method10::Encode(c->data);
    size = stream ? stream->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
  state.counters["in"] = static_cast<double>(c->data.size());
  state.counters["out"] = static_cast<double>(size);
  state.counters["ratio"] = static_cast<double>(size) / c->data.size();
}

bool HaveCompress() { return std::system("command -v compress >/dev/null 2>&1") == 0; }

// `compress -d` as a process, for each run; the .Z file is made once.
void BM_CompressD(benchmark::State& state, const std::string* zFile, std::size_t size) {
  const std::string cmd = "compress -dc '" + *zFile + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("compress -d failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<Corpus> corpora;
  static std::vector<std::string> zFiles;
  corpora.reserve(std::size(kFiles));
  zFiles.reserve(std::size(kFiles));
  const bool compress = HaveCompress();
  for (const char* path : kFiles) {
    Bytes data = ReadFile(path);
    if (data.empty()) {
      std::fprintf(stderr, "skipping %s (missing)\n", path);
      continue;
    }
    Corpus c;
    c.name = std::filesystem::path(path).filename().string();
    c.method10 = method10::Encode(data).value_or(Bytes{});
    c.zlib = Deflate(data);
    c.data = std::move(data);
    corpora.push_back(std::move(c));
  }
  for (const Corpus& c : corpora) {
    benchmark::RegisterBenchmark(("Method10Decode/" + c.name).c_str(), BM_Method10Decode, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ZlibInflate/" + c.name).c_str(), BM_ZlibInflate, &c)
        ->Unit(benchmark::kMillisecond);
    if (compress) {
      const std::string plain = (std::filesystem::temp_directory_path() / ("m10bench_" + c.name)).string();
      std::ofstream(plain, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
      const std::string z = plain + ".Z";
      if (std::system(("compress -c '" + plain + "' > '" + z + "'").c_str()) == 0) {
        zFiles.push_back(z);
        benchmark::RegisterBenchmark(("CompressD/" + c.name).c_str(), BM_CompressD, &zFiles.back(),
                                     c.data.size())
            ->Unit(benchmark::kMillisecond);
      }
      std::filesystem::remove(plain);
    }
    benchmark::RegisterBenchmark(("Method10Encode/" + c.name).c_str(), BM_Method10Encode, &c)
        ->Unit(benchmark::kMillisecond);
  }
  if (!compress) std::fprintf(stderr, "compress not installed: no compress -d figures\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& z : zFiles) std::filesystem::remove(z);
  return 0;
}
