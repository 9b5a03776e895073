// `make bench`: the project's speed and size goals as one table.  Every
// figure of ours stands beside a named peer measured in the same run on the
// same files, and each goal is a ratio between the two, so a loaded or
// different machine moves both sides alike.
//
// Three trees are put together from real files of this machine (plain text,
// ELF binaries, C and C++ headers), each up to SFX_BENCH_MB megabytes
// (default 12) and 2,000 files, in a temporary directory on tmpfs
// (/dev/shm, else TMPDIR), removed at the end.  The files are chosen in an
// order fixed by a hash of their paths and laid out in sorted path order under
// generated 8.3 names (T01/T00001.TXT), which the archive keeps as they are
// and which zip stores alike, so that both sides hold the same names and no
// name mapping enters the figures.  SFX_BENCH_KEEP=DIR keeps the trees in DIR
// and takes them from there on later runs, for measuring on exactly them;
// SFX_BENCH_ONLY=1,3 runs only those sections.
//
// Timed figures are medians of SFX_BENCH_RUNS paired runs (default 9; the
// builder rows a third as many): in each pair ours and the peer run back to
// back, in alternating order, and the ratio shown is the median of the
// pairs' ratios, which cancels load that drifts slower than a pair.
//
// Peers: zip and unzip (Info-ZIP), gzip, tar, and compress (ncompress: Unix
// compress, a format of its own); zlib is linked in.  A missing peer skips its
// rows with a line saying so.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#ifdef SFX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/decoder_contract.h"
#include "extract/crc16.h"
#include "bench/stream_io.h"
#include "extract/pump_loop.h"
#include "method10/decoder.h"
#include "method11/decoder.h"
#include "method11/encoder.h"

#ifndef SFX_BUILD_DIR
#define SFX_BUILD_DIR "build"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Settings and small helpers.

int EnvInt(const char* name, int fallback, int lowest) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < lowest || n > 100000) {
    std::fprintf(stderr, "sfxbench: %s=%s is not a whole number of at least %d; using %d\n", name, v, lowest, fallback);
    return fallback;
  }
  return static_cast<int>(n);
}

std::atomic<bool> gInterrupted{false};
struct Interrupted {};

void OnSignal(int) { gInterrupted = true; }

void CheckInterrupt() {
  if (gInterrupted) throw Interrupted{};
}

std::string Commas(std::uint64_t n) {
  std::string digits = std::to_string(n), s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) s.push_back(',');
    s.push_back(digits[i]);
  }
  return s;
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Seconds(double s) { return s < 1.0 ? Fixed(s * 1000.0, 1) + " ms" : Fixed(s, 2) + " s"; }

std::string Megabytes(std::uint64_t bytes) { return Fixed(bytes / 1e6, 1) + " MB"; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// An empty directory, whatever was in it before (not timed).
void Empty(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// ---------------------------------------------------------------------------
// Processes, started with posix_spawn (no copy of this process's page
// tables, which hold the trees): wall time from the spawn to the child's end,
// and the child's own rusage through wait4.

struct Proc {
  int status = -1;  // exit status, or -1 when it did not exit normally
  double wall = 0;
  long maxRssKb = 0;  // the child's peak resident set
};

fs::path gStderrFile;  // every child's standard error, shown when one fails

Proc Run(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& in, const fs::path& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_addopen(&actions, 2, gStderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
  int st = 0;
  struct rusage ru{};
  while (::wait4(pid, &st, 0, &ru) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  Proc p;
  p.wall = std::chrono::duration<double>(Clock::now() - start).count();
  p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  p.maxRssKb = ru.ru_maxrss;
  CheckInterrupt();
  return p;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Runs a command that must succeed (exit status 0, or one of `alsoGood`).
Proc MustRun(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& in, const fs::path& out,
             std::initializer_list<int> alsoGood = {}) {
  fs::resize_file(gStderrFile, 0);
  const Proc p = Run(args, cwd, in, out);
  if (p.status != 0 && std::find(alsoGood.begin(), alsoGood.end(), p.status) == alsoGood.end()) {
    std::ifstream err(gStderrFile);
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    throw std::runtime_error("`" + Joined(args) + "` in " + cwd.string() + " ended with status " +
                             std::to_string(p.status) + (text.empty() ? "" : ":\n" + text));
  }
  return p;
}

// ---------------------------------------------------------------------------
// The trees.

struct File {
  std::string rel;  // path below the tree, with '/'
  Bytes data;
};

struct Tree {
  std::string label;   // in the table
  std::string dosDir;  // its directory's name, also an 8.3 name
  char letter;         // first letter of its generated names
  fs::path dir;
  std::vector<File> files;
  std::uint64_t bytes = 0;
};

bool LooksLikeText(const Bytes& d) {
  std::size_t odd = 0;
  for (const std::uint8_t c : d) {
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) ++odd;
  }
  return odd * 200 <= d.size();
}

bool LooksLikeElf(const Bytes& d) { return d.size() > 64 && std::memcmp(d.data(), "\177ELF", 4) == 0; }

std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The extension kept on a generated name: the file's own when it is one to
// three letters or digits.
std::string Extension(const fs::path& p) {
  std::string e = p.extension().string();
  if (e.size() < 2 || e.size() > 4) return "";
  e.erase(0, 1);
  for (char& c : e) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return "." + e;
}

void Gather(Tree& tree, const std::vector<std::string>& roots, bool (*accept)(const Bytes&), std::uint64_t budget,
            std::size_t maxFiles) {
  const std::uint64_t largest = budget / 16;
  std::vector<std::pair<std::uint64_t, fs::path>> candidates;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      struct stat st;
      if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > largest) continue;
      if (!seen.emplace(st.st_dev, st.st_ino).second) continue;  // links to a file already seen
      candidates.emplace_back(Fnv1a(it->path().string()), it->path());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::pair<fs::path, Bytes>> chosen;
  for (const auto& [hash, path] : candidates) {
    CheckInterrupt();
    if (tree.bytes >= budget - budget / 50 || chosen.size() >= maxFiles) break;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec || tree.bytes + size > budget) continue;
    Bytes data;
    try {
      data = ReadAll(path);
    } catch (const std::exception&) {
      continue;
    }
    if (data.size() != size || !accept(data)) continue;
    tree.bytes += data.size();
    chosen.emplace_back(path, std::move(data));
  }
  std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // 100 files a directory: T01/T00001.TXT, ...
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%c%02zu/%c%05zu", tree.letter, i / 100 + 1, tree.letter, i + 1);
    File f{std::string(name) + Extension(chosen[i].first), std::move(chosen[i].second)};
    fs::create_directories((tree.dir / f.rel).parent_path());
    WriteAll(tree.dir / f.rel, f.data);
    tree.files.push_back(std::move(f));
  }
}

// The extraction in `out` holds exactly the tree's files.
void CheckExtraction(const Tree& tree, const fs::path& out, const std::string& who) {
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) count += e.is_regular_file() ? 1 : 0;
  if (count != tree.files.size()) {
    throw std::runtime_error(who + " extracted " + std::to_string(count) + " files of " + tree.label + ", not " +
                             std::to_string(tree.files.size()));
  }
  for (const File& f : tree.files) {
    if (ReadAll(out / f.rel) != f.data) throw std::runtime_error(who + " extracted " + f.rel + " wrongly");
  }
}

// ---------------------------------------------------------------------------
// The table.

struct Row {
  std::string what, ours, peer;
  double ratio = 0;
  std::optional<double> goal;  // ratio <= goal; none for a reference row
  std::string skipped;         // when set, the row is this line alone
};

struct Section {
  std::string title;
  std::vector<std::string> notes;
  std::vector<Row> rows;
};

std::vector<Section> gSections(7);

void Add(int section, std::string what, std::string ours, std::string peer, double ratio, std::optional<double> goal) {
  gSections[section - 1].rows.push_back({std::move(what), std::move(ours), std::move(peer), ratio, goal, {}});
}

void Skip(int section, const std::string& peer, const std::string& what) {
  Row r;
  r.skipped = peer + " not installed: row skipped (" + what + ")";
  gSections[section - 1].rows.push_back(std::move(r));
}

void PrintTable(const std::string& head) {
  std::size_t w[3] = {4, 4, 4};
  for (const Section& s : gSections) {
    for (const Row& r : s.rows) {
      if (!r.skipped.empty()) continue;
      w[0] = std::max(w[0], r.what.size());
      w[1] = std::max(w[1], r.ours.size());
      w[2] = std::max(w[2], r.peer.size());
    }
  }
  auto pad = [](const std::string& s, std::size_t n, bool right) {
    const std::string fill(n > s.size() ? n - s.size() : 0, ' ');
    return right ? fill + s : s + fill;
  };
  std::printf("\n%s", head.c_str());
  std::printf("\n%s  %s  %s  %7s  %-7s  %s\n", pad("what", w[0] + 3, false).c_str(), pad("ours", w[1], true).c_str(),
              pad("peer", w[2], true).c_str(), "ratio", "goal", "result");
  int met = 0, missed = 0;
  for (std::size_t i = 0; i < gSections.size(); ++i) {
    const Section& s = gSections[i];
    if (s.title.empty()) continue;  // left out by SFX_BENCH_ONLY
    std::printf("\n%zu. %s\n", i + 1, s.title.c_str());
    for (const std::string& n : s.notes) std::printf("   %s\n", n.c_str());
    for (const Row& r : s.rows) {
      if (!r.skipped.empty()) {
        std::printf("   %s\n", r.skipped.c_str());
        continue;
      }
      std::string goal = "-", verdict = "reference";
      if (r.goal) {
        goal = "<= " + Fixed(*r.goal, 2);
        const bool ok = r.ratio <= *r.goal;
        verdict = ok ? "met" : "NOT met";
        ++(ok ? met : missed);
      }
      std::printf("   %s  %s  %s  %7s  %-7s  %s\n", pad(r.what, w[0], false).c_str(), pad(r.ours, w[1], true).c_str(),
                  pad(r.peer, w[2], true).c_str(), Fixed(r.ratio, 2).c_str(), goal.c_str(), verdict.c_str());
    }
  }
  std::printf("\ngoals met: %d of %d\n", met, met + missed);
}

// ---------------------------------------------------------------------------
// Paired runs: ours and the peer back to back, the order flipped every pair.

struct Paired {
  std::vector<double> ours, peer, ratios;
  double Ours() const { return Median(ours); }
  double Peer() const { return Median(peer); }
  double Ratio() const { return Median(ratios); }
};

Paired RunPaired(int runs, const std::function<double()>& ours, const std::function<double()>& peer) {
  Paired p;
  for (int i = 0; i < runs; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    p.ours.push_back(a);
    p.peer.push_back(b);
    p.ratios.push_back(b > 0 ? a / b : 0);
  }
  return p;
}

// ---------------------------------------------------------------------------
// In-process decoding (row 2).  The method-11 decoder goes through the pump's
// own loop: member data read in chunks of up to 65,024 bytes, output offered
// in pieces of at most 4,096 bytes into a 65,024-byte area that is handed on
// (here: dropped) when too little of it is free, the CRC-16 of every byte
// taken by the loop as in the stub.  Inflate gets the same: input chunks of
// 65,024 bytes copied into a buffer, 4,096-byte output pieces into a
// 65,024-byte area, and the CRC-32 of every piece, as unzip checks it.  Both
// count their check; the raw deflate stream keeps zlib's own Adler-32 out.

constexpr std::size_t kBlock = 65024;

constexpr DecoderEntries kMethod11 = {method11::DecoderInit, method11::DecoderStep};

struct PumpBuffers {
  Bytes work = Bytes(DecoderWorkSize()), in = Bytes(kBlock), out = Bytes(kBlock);
};

// Returns the bytes produced; *crc is the pump's CRC-16.
std::uint64_t PumpDecode(const Bytes& stream, PumpBuffers& b, std::uint16_t* crc) {
  StreamIo io;
  io.Place(b.in.data(), static_cast<std::uint16_t>(kBlock), b.out.data(), static_cast<std::uint16_t>(kBlock),
           b.work.data());
  io.stream = &stream;
  const PumpEnd end = RunPump(io, &kMethod11, static_cast<std::uint32_t>(stream.size()));
  *crc = end.crc;
  return io.produced + end.pending;
}

// windowBits 15 is zip's 32 KiB window; 13 holds deflate to method 11's 8 KiB.
Bytes DeflateRaw9(const Bytes& data, int windowBits = 15) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct InflateBuffers {
  Bytes in = Bytes(kBlock), out = Bytes(kBlock);
  z_stream z{};
  InflateBuffers() { inflateInit2(&z, -15); }
  ~InflateBuffers() { inflateEnd(&z); }
};

std::uint64_t InflateRaw(const Bytes& stream, InflateBuffers& b, std::uint32_t* crc) {
  z_stream& z = b.z;
  inflateReset(&z);
  std::uint32_t c = crc32(0, nullptr, 0);
  std::uint64_t produced = 0;
  std::size_t read = 0, fill = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0) {
      const std::size_t n = std::min(kBlock, stream.size() - read);
      std::memcpy(b.in.data(), stream.data() + read, n);
      read += n;
      z.next_in = b.in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    if (kBlock - fill < kSmallestOffer) fill = 0;
    const std::size_t piece = std::min<std::size_t>(kLargestOffer, kBlock - fill);
    z.next_out = b.out.data() + fill;
    z.avail_out = static_cast<uInt>(piece);
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = piece - z.avail_out;
    c = crc32(c, b.out.data() + fill, static_cast<uInt>(got));
    fill += got;
    produced += got;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && read == stream.size()) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  *crc = c;
  return produced;
}

// Runs fn(i) for i below n on a few threads (setup only, never timed).
void ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) fn(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

// ---------------------------------------------------------------------------
// Sizes reported by the tools themselves.

// Sum of "packed" over `sfxbuild list --json`.
std::uint64_t PackedTotal(const fs::path& listing) {
  std::ifstream f(listing);
  std::uint64_t total = 0;
  for (std::string line; std::getline(f, line);) {
    const std::size_t at = line.find("\"packed\": ");
    if (at != std::string::npos) total += std::stoull(line.substr(at + 10));
  }
  return total;
}

// Sum of the compressed sizes of `unzip -Zl` (zipinfo's long listing: mode,
// version, system, size, type, compressed size, method, date, time, name).
std::uint64_t ZipCompressedTotal(const fs::path& listing) {
  std::ifstream f(listing);
  std::uint64_t total = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.size() < 10 || (line[0] != '-' && line[0] != 'd')) continue;
    std::istringstream words(line);
    std::string w[6];
    for (std::string& s : w) words >> s;
    if (!w[5].empty() && std::isdigit(static_cast<unsigned char>(w[5][0]))) total += std::stoull(w[5]);
  }
  return total;
}

// ---------------------------------------------------------------------------

struct Bench {
  fs::path self, buildDir, sfxbuild, root, keys, devNull = "/dev/null";
  fs::path treeRoot;  // the three trees' parent: root/trees, or SFX_BENCH_KEEP's
  int runs = 9, buildRuns = 3;
  bool zip = false, unzip = false, gzip = false, compress = false, tar = false;
  std::vector<Tree> trees;

  fs::path Out(const std::string& name) const { return root / "out" / name; }
  fs::path X() const { return root / "x"; }

  std::vector<std::string> Create(const std::string& method, const fs::path& out,
                                  const std::vector<std::string>& operands) const {
    std::vector<std::string> a = {sfxbuild.string(), "create", "-q", "-p", "--host", "-m", method, out.string()};
    a.insert(a.end(), operands.begin(), operands.end());
    return a;
  }

  std::vector<std::string> Names(const Tree& t) const {
    std::vector<std::string> v;
    for (const File& f : t.files) v.push_back(f.rel);
    return v;
  }

  // Extraction by the self-extracting file itself, into an empty directory,
  // keys from a file (Y to any question: with /N and no comment none comes),
  // its screen to /dev/null.
  Proc ExtractOurs(const fs::path& sfx) const {
    Empty(X());
    return MustRun({sfx.string(), "/P", "/N"}, X(), keys, devNull);
  }
  Proc ExtractZip(const fs::path& zipFile) const {
    Empty(X());
    return MustRun({"unzip", "-qo", zipFile.string()}, X(), devNull, devNull);
  }
  Proc ExtractTar(const fs::path& tarFile) const {
    Empty(X());
    return MustRun({"tar", "-xf", tarFile.string()}, X(), devNull, devNull);
  }

  void BuildTrees(std::uint64_t budget);
  bool LoadTrees();
  void Builder();     // 4 and 5
  void Extraction();  // 1
  void Decode11();    // 2
  void Decode10();    // 3
  void Memory();      // 6
  void BuilderScale();  // 7
};

std::vector<Tree> EmptyTrees(const fs::path& parent) {
  return {{"text", "TEXT", 'T', parent / "TEXT", {}, 0},
          {"binaries", "BIN", 'B', parent / "BIN", {}, 0},
          {"sources", "SRC", 'S', parent / "SRC", {}, 0}};
}

// The trees kept by an earlier run, if treeRoot holds them.
bool Bench::LoadTrees() {
  trees = EmptyTrees(treeRoot);
  for (Tree& t : trees) {
    std::error_code ec;
    if (!fs::is_directory(t.dir, ec)) continue;
    std::vector<std::string> rels;
    for (const auto& e : fs::recursive_directory_iterator(t.dir)) {
      if (e.is_regular_file()) rels.push_back(fs::relative(e.path(), t.dir).generic_string());
    }
    std::sort(rels.begin(), rels.end());
    for (std::string& rel : rels) {
      File f{std::move(rel), {}};
      f.data = ReadAll(t.dir / f.rel);
      t.bytes += f.data.size();
      t.files.push_back(std::move(f));
    }
  }
  std::erase_if(trees, [](const Tree& t) { return t.files.empty(); });
  return !trees.empty();
}

void Bench::BuildTrees(std::uint64_t budget) {
  const std::size_t maxFiles = 2000;
  trees = EmptyTrees(treeRoot);
  std::vector<std::string> textRoots = {"/usr/share/doc", "/usr/share/common-licenses", "/usr/share/vim"};
  std::vector<std::string> more;
  for (const char* parent : {"/usr/share", "/usr/lib"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(parent, ec)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("perl") || n.starts_with("python3")) more.push_back(e.path().string());
    }
  }
  std::sort(more.begin(), more.end());
  textRoots.insert(textRoots.end(), more.begin(), more.end());
  Gather(trees[0], textRoots, LooksLikeText, budget, maxFiles);
  Gather(trees[1], {"/usr/bin", "/usr/sbin", "/usr/libexec", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}, LooksLikeElf,
         budget, maxFiles);
  Gather(trees[2], {"/usr/include", "/usr/local/include", "/usr/src"}, LooksLikeText, budget, maxFiles);
  trees.erase(std::remove_if(trees.begin(), trees.end(),
                             [](const Tree& t) {
                               if (t.files.empty())
                                 std::fprintf(stderr, "sfxbench: no files for the %s tree\n", t.label.c_str());
                               return t.files.empty();
                             }),
              trees.end());
  if (trees.empty()) throw std::runtime_error("no tree could be put together from this machine's files");
}

// 4. Builder time, 5. sizes.
void Bench::Builder() {
  Section& s4 = gSections[3];
  s4.title = "Builder, wall time: sfxbuild create -q -p --host against zip -9 -r -q of the same tree";
  s4.notes.push_back("median of " + std::to_string(buildRuns) +
                     " paired runs; gzip -9 -n -c of every file (one process) as a reference");
  Section& s5 = gSections[4];
  s5.title = "Compressed size in bytes, every file compressed by itself, the members' data summed";
  s5.notes.push_back("headers left out: ours the \"packed\" sizes of sfxbuild list --json, zip's the compressed");
  s5.notes.push_back("sizes of unzip -Zl, compress -c and gzip -9 -n -c less their 3- and 18-byte frames a file");

  for (const Tree& t : trees) {
    std::fprintf(stderr, "sfxbench: builder on %s\n", t.label.c_str());
    const fs::path a11 = Out(t.dosDir + "11"), aAuto = Out(t.dosDir + "AUTO"), z = Out(t.dosDir + ".ZIP"),
                   gz = Out(t.dosDir + ".GZ");
    const auto create11 = [&] { return MustRun(Create("11", a11, {t.dir.string()}), root, devNull, devNull).wall; };
    const auto createAuto = [&] {
      return MustRun(Create("auto", aAuto, {t.dir.string()}), root, devNull, devNull).wall;
    };
    const auto zipIt = [&] {
      fs::remove(z);  // zip would update an archive that is there
      return MustRun({"zip", "-9", "-r", "-q", z.string(), "."}, t.dir, devNull, devNull).wall;
    };
    std::vector<std::string> gzipArgs = {"gzip", "-9", "-n", "-c"};
    const std::vector<std::string> names = Names(t);
    gzipArgs.insert(gzipArgs.end(), names.begin(), names.end());
    const auto gzipIt = [&] { return MustRun(gzipArgs, t.dir, devNull, gz).wall; };

    // In each pair: create -m 11, zip, create -m auto, gzip; reversed every
    // other pair.  Missing peers leave their steps out.
    Paired p11, pAuto, pGzip;
    for (int i = 0; i < buildRuns; ++i) {
      double a = 0, b = 0, c = 0, d = 0;
      if (i % 2 == 0) {
        a = create11();
        if (zip) b = zipIt();
        c = createAuto();
        if (gzip) d = gzipIt();
      } else {
        if (gzip) d = gzipIt();
        c = createAuto();
        if (zip) b = zipIt();
        a = create11();
      }
      p11.ours.push_back(a), p11.peer.push_back(b), p11.ratios.push_back(b > 0 ? a / b : 0);
      pAuto.ours.push_back(c), pAuto.peer.push_back(b), pAuto.ratios.push_back(b > 0 ? c / b : 0);
      pGzip.ours.push_back(a), pGzip.peer.push_back(d), pGzip.ratios.push_back(d > 0 ? a / d : 0);
    }
    if (zip) {
      Add(4, t.label + ": create -m 11 vs zip -9", Seconds(p11.Ours()), Seconds(p11.Peer()), p11.Ratio(), 1.0);
      Add(4, t.label + ": create -m auto vs zip -9", Seconds(pAuto.Ours()), Seconds(pAuto.Peer()), pAuto.Ratio(), 1.0);
    } else {
      Skip(4, "zip", t.label + ": create -m 11 and -m auto vs zip -9");
    }
    if (gzip) {
      Add(4, t.label + ": create -m 11 vs gzip -9", Seconds(pGzip.Ours()), Seconds(pGzip.Peer()), pGzip.Ratio(),
          std::nullopt);
    } else {
      Skip(4, "gzip", t.label + ": create -m 11 vs gzip -9, a reference");
    }

    // Sizes.
    const fs::path listing = root / "listing";
    MustRun({sfxbuild.string(), "list", "--json", a11.string()}, root, devNull, listing);
    const std::uint64_t ours11 = PackedTotal(listing);
    if (zip && unzip) {
      MustRun({"unzip", "-Zl", z.string()}, root, devNull, listing);
      const std::uint64_t zipped = ZipCompressedTotal(listing);
      Add(5, t.label + ": method 11 vs zip -9", Commas(ours11), Commas(zipped), static_cast<double>(ours11) / zipped,
          1.0);
    } else {
      Skip(5, zip ? "unzip" : "zip", t.label + ": method 11 vs zip -9");
    }
    const fs::path a10 = Out(t.dosDir + "10");
    MustRun(Create("10", a10, {t.dir.string()}), root, devNull, devNull);
    MustRun({sfxbuild.string(), "list", "--json", a10.string()}, root, devNull, listing);
    const std::uint64_t ours10 = PackedTotal(listing);
    if (compress) {
      std::vector<std::string> args = {"compress", "-c"};
      args.insert(args.end(), names.begin(), names.end());
      // compress leaves status 2 when a file did not shrink; -c wrote it all the same.
      MustRun(args, t.dir, devNull, listing, {2});
      const std::uint64_t z10 = fs::file_size(listing) - 3 * t.files.size();
      Add(5, t.label + ": method 10 vs compress", Commas(ours10), Commas(z10), static_cast<double>(ours10) / z10, 0.95);
    } else {
      Skip(5, "compress", t.label + ": method 10 vs compress");
    }
    if (gzip) {
      const std::uint64_t g = fs::file_size(gz) - 18 * t.files.size();
      Add(5, t.label + ": method 11 vs gzip -9", Commas(ours11), Commas(g), static_cast<double>(ours11) / g,
          std::nullopt);
    } else {
      Skip(5, "gzip", t.label + ": method 11 vs gzip -9, a reference");
    }
    // Deflate at level 9 with the same 8 KiB of history as method 11: what
    // the window alone is worth, apart from the coding.
    std::uint64_t d13 = 0;
    for (const File& f : t.files) d13 += DeflateRaw9(f.data, 13).size();
    Add(5, t.label + ": method 11 vs deflate -9, 8 KiB window", Commas(ours11), Commas(d13),
        static_cast<double>(ours11) / d13, std::nullopt);
  }
}

// 1. Whole extraction.
void Bench::Extraction() {
  Section& s = gSections[0];
  s.title = "Whole extraction, wall time: the host self-extracting file against unzip -qo of zip -9 -r";
  s.notes.push_back("ours run as a process with /P /N, keys from a file, its screen to /dev/null; each into an");
  s.notes.push_back("empty directory on the same file system; median of " + std::to_string(runs) + " paired runs;");
  s.notes.push_back("stored members also against tar -xf of an uncompressed tar of the same tree");
  struct Kind {
    std::string method, suffix, label;
    double goal;
  };
  const Kind kinds[] = {{"11", "11", "method 11", 0.8}, {"10", "10", "method 10", 1.0}, {"store", "ST", "stored", 0.5}};
  for (const Tree& t : trees) {
    std::fprintf(stderr, "sfxbench: extraction of %s\n", t.label.c_str());
    const fs::path z = Out(t.dosDir + ".ZIP");
    const bool peer = zip && unzip && fs::exists(z);
    if (peer) {
      ExtractZip(z);
      CheckExtraction(t, X(), "unzip");
    }
    for (const Kind& k : kinds) {
      const fs::path sfx = Out(t.dosDir + k.suffix);
      if (!fs::exists(sfx)) MustRun(Create(k.method, sfx, {t.dir.string()}), root, devNull, devNull);
      ExtractOurs(sfx);
      CheckExtraction(t, X(), sfx.filename().string());
      if (!peer) {
        Skip(1, zip ? "unzip" : "zip", t.label + ", " + k.label);
        continue;
      }
      const Paired p = RunPaired(
          runs, [&] { return ExtractOurs(sfx).wall; }, [&] { return ExtractZip(z).wall; });
      Add(1, t.label + ", " + k.label + " vs unzip", Seconds(p.Ours()), Seconds(p.Peer()), p.Ratio(), k.goal);
    }
    // Stored members against the bare copy: tar of the same tree, uncompressed,
    // which has no check to take.
    if (!tar) {
      Skip(1, "tar", t.label + ", stored vs tar -xf");
      continue;
    }
    const fs::path tarFile = Out(t.dosDir + ".TAR"), stored = Out(t.dosDir + "ST");
    if (!fs::exists(tarFile)) MustRun({"tar", "-cf", tarFile.string(), "-C", t.dir.string(), "."}, root, devNull, devNull);
    ExtractTar(tarFile);
    CheckExtraction(t, X(), "tar");
    const Paired p = RunPaired(
        runs, [&] { return ExtractOurs(stored).wall; }, [&] { return ExtractTar(tarFile).wall; });
    Add(1, t.label + ", stored vs tar -xf", Seconds(p.Ours()), Seconds(p.Peer()), p.Ratio(), 1.05);
  }
}

// 2. Method-11 decoding in process, against zlib's inflate.
void Bench::Decode11() {
  Section& s = gSections[1];
  s.title = "Method-11 decoding in process: the pump's loop against zlib inflate and libdeflate, every file";
  s.notes.push_back("zlib's of the files deflated raw at level 9; 4,096-byte output pieces on both sides, and");
  s.notes.push_back("both take their check (ours the pump's CRC-16, zlib crc32); median of " + std::to_string(runs) +
                    " paired runs");
  for (const Tree& t : trees) {
    std::fprintf(stderr, "sfxbench: method-11 decoding of %s\n", t.label.c_str());
    std::vector<Bytes> m11(t.files.size()), z9(t.files.size());
    ParallelFor(t.files.size(), [&](std::size_t i) {
      m11[i] = method11::Compress(t.files[i].data);
      z9[i] = DeflateRaw9(t.files[i].data);
    });
    PumpBuffers pb;
    InflateBuffers ib;
    for (std::size_t i = 0; i < t.files.size(); ++i) {
      const Bytes& d = t.files[i].data;
      std::uint16_t c16;
      std::uint32_t c32;
      if (PumpDecode(m11[i], pb, &c16) != d.size() ||
          c16 != UpdateCrc16(0, d.data(), static_cast<std::uint32_t>(d.size())))
        throw std::runtime_error("method 11 does not decode " + t.files[i].rel + " back");
      if (InflateRaw(z9[i], ib, &c32) != d.size() || c32 != crc32(0, d.data(), static_cast<uInt>(d.size())))
        throw std::runtime_error("inflate does not decode " + t.files[i].rel + " back");
    }
    // Every result goes into a volatile, so no decoding is left out as unused.
    volatile std::uint64_t sink = 0;
    const auto ours = [&] {
      const auto start = Clock::now();
      for (const Bytes& b : m11) {
        std::uint16_t c;
        sink = sink + PumpDecode(b, pb, &c) + c;
      }
      CheckInterrupt();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto peer = [&] {
      const auto start = Clock::now();
      for (const Bytes& b : z9) {
        std::uint32_t c;
        sink = sink + InflateRaw(b, ib, &c) + c;
      }
      CheckInterrupt();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const Paired p = RunPaired(runs, ours, peer);
    const auto rate = [&](double sec) { return Seconds(sec) + " (" + Fixed(t.bytes / 1e6 / sec, 0) + " MB/s)"; };
    Add(2, t.label + " vs zlib inflate", rate(p.Ours()), rate(p.Peer()), p.Ratio(), 1.0);
#ifdef SFX_HAVE_LIBDEFLATE
    // libdeflate at its best: each stream whole into an area that holds the
    // file, and its crc32 of the file.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::size_t largest = 0;
    for (const File& f : t.files) largest = std::max(largest, f.data.size());
    Bytes whole(largest + 1);
    const auto fastest = [&] {
      const auto start = Clock::now();
      for (const Bytes& b : z9) {
        std::size_t got = 0;
        if (libdeflate_deflate_decompress(inflater, b.data(), b.size(), whole.data(), whole.size(), &got) !=
            LIBDEFLATE_SUCCESS)
          throw std::runtime_error("libdeflate does not decode a stream of " + t.label);
        sink = sink + got + libdeflate_crc32(0, whole.data(), got);
      }
      CheckInterrupt();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const Paired q = RunPaired(runs, ours, fastest);
    libdeflate_free_decompressor(inflater);
    Add(2, t.label + " vs libdeflate", rate(q.Ours()), rate(q.Peer()), q.Ratio(), 1.3);
#else
    Skip(2, "libdeflate", t.label + " vs libdeflate; Debian: libdeflate-dev");
#endif
  }
  // The whole check of a file as a user runs it: sfxbuild test against
  // libdeflate-gunzip of the tree's tar, gzipped at level 9.
  if (!OnPath("libdeflate-gunzip") || !tar || !gzip) {
    Skip(2, "libdeflate-gunzip, tar or gzip", "sfxbuild test vs libdeflate-gunzip -c; Debian: libdeflate-tools");
    return;
  }
  s.notes.push_back("sfxbuild test of the method-11 host file against libdeflate-gunzip -c of the tree's tar");
  s.notes.push_back("gzipped at level 9, its output to /dev/null");
  for (const Tree& t : trees) {
    const fs::path sfx = Out(t.dosDir + "11"), tarFile = Out(t.dosDir + ".TAR"), gz = Out(t.dosDir + ".TGZ");
    if (!fs::exists(sfx)) MustRun(Create("11", sfx, {t.dir.string()}), root, devNull, devNull);
    if (!fs::exists(tarFile)) MustRun({"tar", "-cf", tarFile.string(), "-C", t.dir.string(), "."}, root, devNull, devNull);
    if (!fs::exists(gz)) MustRun({"gzip", "-9", "-c", tarFile.string()}, root, devNull, gz);
    const Paired p = RunPaired(
        runs, [&] { return MustRun({sfxbuild.string(), "test", sfx.string()}, root, devNull, devNull).wall; },
        [&] { return MustRun({"libdeflate-gunzip", "-c", gz.string()}, root, devNull, devNull).wall; });
    Add(2, t.label + ", sfxbuild test vs libdeflate-gunzip", Seconds(p.Ours()), Seconds(p.Peer()), p.Ratio(), 1.1);
  }
}

// 3. Method-10 decoding against compress -d.
//
// Both sides as processes, by wall time, doing the same work: each reads one
// compressed file of the tree's files put end to end and writes the expanded
// bytes into a file on the same tmpfs.  Ours is the host self-extracting file
// of that one member (method 10) run as a user runs it, which also takes the
// CRC-16 and draws its bar; compress -dc has no check to take.  Start-up is in
// both and small beside some megabytes of work.  The child's work is timed by
// the clock around it, not by this process's CPU time, where it never shows.
void Bench::Decode10() {
  Section& s = gSections[2];
  s.title = "Method-10 decoding, wall time: the host self-extracting file against compress -dc";
  s.notes.push_back("of the tree's files put end to end (one member, one .Z file), each process writing it");
  s.notes.push_back("into a file on tmpfs, start-up in both; median of " + std::to_string(runs) + " paired runs;");
  s.notes.push_back("sfxbuild test of the same file against uncompress -c (compress -dc), both to /dev/null");
  for (const Tree& t : trees) {
    if (!compress) {
      Skip(3, "compress", t.label + ": extraction vs compress -dc, sfxbuild test vs uncompress -c");
      continue;
    }
    std::fprintf(stderr, "sfxbench: method-10 decoding of %s\n", t.label.c_str());
    const fs::path catDir = root / "cat";
    Empty(catDir);
    const std::string name = t.dosDir + ".CAT";
    Bytes all;
    for (const File& f : t.files) all.insert(all.end(), f.data.begin(), f.data.end());
    all.resize(std::min<std::size_t>(all.size(), 30081023));  // the most a member holds
    WriteAll(catDir / name, all);
    const fs::path sfx = Out(t.dosDir + "C10"), z = Out(name + ".Z");
    MustRun(Create("10", sfx, {(catDir / name).string()}), root, devNull, devNull);
    MustRun({"compress", "-c", name}, catDir, devNull, z, {2});
    const auto ours = [&] { return ExtractOurs(sfx).wall; };
    const auto peer = [&] {
      Empty(X());
      return MustRun({"compress", "-dc", z.string()}, X(), devNull, X() / name).wall;
    };
    ours();
    if (ReadAll(X() / name) != all) throw std::runtime_error(sfx.string() + " extracted " + name + " wrongly");
    peer();
    if (ReadAll(X() / name) != all) throw std::runtime_error("compress -dc expanded " + name + " wrongly");
    const Paired p = RunPaired(runs, ours, peer);
    Add(3, t.label + " (" + Megabytes(all.size()) + ") vs compress -dc", Seconds(p.Ours()), Seconds(p.Peer()),
        p.Ratio(), 1.0);
    // The decode and its check alone: ncompress's uncompress is compress -d
    // (Debian's /usr/bin/uncompress is gzip's), both writing to /dev/null.
    const Paired q = RunPaired(
        runs, [&] { return MustRun({sfxbuild.string(), "test", sfx.string()}, root, devNull, devNull).wall; },
        [&] { return MustRun({"compress", "-dc", z.string()}, root, devNull, devNull).wall; });
    Add(3, t.label + ", sfxbuild test vs uncompress -c", Seconds(q.Ours()), Seconds(q.Peer()), q.Ratio(), 0.85);
  }
}

// 6. The stub's peak memory: the same for a small and a large archive.
//
// A child forked from this process would begin with this process's resident
// set (the trees are in memory), and Linux carries a child's peak across its
// exec, so the stub is started by a fresh, small copy of this program
// (`sfxbench --rss FILE CMD...`), whose own children begin small.
struct Probed {
  long kb = 0;       // peak resident set
  double cpu = 0;    // user and system time, seconds
  double wall = 0;   // seconds
};

Probed Probe(const fs::path& self, const fs::path& result, const std::vector<std::string>& cmd, const fs::path& cwd,
             const fs::path& in) {
  std::vector<std::string> args = {self.string(), "--rss", result.string()};
  args.insert(args.end(), cmd.begin(), cmd.end());
  MustRun(args, cwd, in, "/dev/null");
  std::ifstream f(result);
  Probed p;
  f >> p.kb >> p.cpu >> p.wall;
  return p;
}

long PeakRssKb(const fs::path& self, const fs::path& result, const std::vector<std::string>& cmd, const fs::path& cwd,
               const fs::path& in) {
  return Probe(self, result, cmd, cwd, in).kb;
}

int RssProbe(int argc, char** argv) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[3], argv + 3);
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru{};
  if (pid < 0 || ::wait4(pid, &st, 0, &ru) < 0) return 126;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  if (FILE* f = std::fopen(argv[2], "w")) {
    std::fprintf(f, "%ld %.3f %.3f\n", ru.ru_maxrss, seconds(ru.ru_utime) + seconds(ru.ru_stime), wall);
    std::fclose(f);
  }
  (void)argc;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 126;
}

void Bench::Memory() {
  Section& s = gSections[5];
  s.title = "Memory: peak resident set of the host self-extracting file's extraction (method 11)";
  std::fprintf(stderr, "sfxbench: memory\n");
  const Tree& small = trees[0];
  const fs::path one = Out(small.dosDir + "11"), all = Out("ALL11"), result = root / "rss";
  std::uint64_t bytes = 0;
  for (const Tree& t : trees) bytes += t.bytes;
  // -p over all trees keeps each tree under its own directory (TEXT\T01\...).
  MustRun(Create("11", all, {treeRoot.string()}), root, devNull, devNull);
  std::vector<double> a, b;
  for (int i = 0; i < 3; ++i) {
    Empty(X());
    a.push_back(static_cast<double>(PeakRssKb(self, result, {all.string(), "/P", "/N"}, X(), keys)));
    Empty(X());
    b.push_back(static_cast<double>(PeakRssKb(self, result, {one.string(), "/P", "/N"}, X(), keys)));
  }
  const long floor = PeakRssKb(self, result, {"true"}, root, devNull);
  s.notes.push_back("ru_maxrss through wait4, median of 3 runs each; all trees in one archive against the");
  s.notes.push_back("first tree alone (`true` started the same way peaks at " + Commas(floor) + " KiB)");
  Add(6, Megabytes(bytes) + " archive vs " + Megabytes(small.bytes) + " (" + small.label + ")",
      Commas(static_cast<std::uint64_t>(Median(a))) + " KiB", Commas(static_cast<std::uint64_t>(Median(b))) + " KiB",
      Median(a) / Median(b), 1.1);
}

// 7. The builder's memory on large files, at one thread and at one per
// core, against its bound (256 MiB and 32 MiB a thread), and its core use
// and memory per member on many small files.  The inputs are cut from the
// trees' files, on the same file system as the trees.
void Bench::BuilderScale() {
  Section& s = gSections[6];
  s.title = "Builder at scale: peak resident set against its bound, core use on small files (-m auto)";
  std::fprintf(stderr, "sfxbench: builder at scale\n");
  Bytes pool;
  for (const Tree& t : trees) {
    for (const File& f : t.files) pool.insert(pool.end(), f.data.begin(), f.data.end());
  }
  if (pool.empty()) return;
  const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 15u);
  const fs::path big = root / "big", small = root / "small", result = root / "rss";
  constexpr std::size_t kBig = 15, kBigSize = 24'000'000;
  constexpr std::size_t kDirs = 60, kPerDir = 1000, kFewDirs = 6;
  // Each large file starts at another place in the files, so that no two
  // are the same.
  for (std::size_t i = 0; i < kBig; ++i) {
    Bytes d(kBigSize);
    std::size_t from = (i * 7919 * 4096) % pool.size();
    for (std::size_t k = 0; k < d.size(); ++k, ++from) d[k] = pool[from % pool.size()];
    char name[32];
    std::snprintf(name, sizeof name, "%s/B%02zu.DAT", i < 3 ? "few" : "more", i);
    fs::create_directories((big / name).parent_path());
    WriteAll(big / name, d);
  }
  std::uint64_t state = 1;
  std::size_t at = 0;
  for (std::size_t d = 0; d < kDirs; ++d) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "D%02zu", d);
    fs::create_directories(small / (d < kFewDirs ? "few" : "more") / dir);
    for (std::size_t f = 0; f < kPerDir; ++f) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const std::size_t n = std::min<std::size_t>(100 + (state >> 33) % 4000, pool.size());
      if (at + n > pool.size()) at = 0;
      char name[32];
      std::snprintf(name, sizeof name, "F%04zu.TXT", f);
      WriteAll(small / (d < kFewDirs ? "few" : "more") / dir / name, Bytes(pool.begin() + at, pool.begin() + at + n));
      at += n;
    }
  }
  pool = {};
  const fs::path out = Out("SCALE.EXE");
  const auto create = [&](unsigned j, const std::vector<std::string>& operands) {
    std::vector<std::string> a = Create("auto", out, operands);
    a.insert(a.begin() + 2, {"-j", std::to_string(j)});
    return a;
  };
  constexpr double kMiB = 1024.0;  // KiB
  const double one = static_cast<double>(Probe(self, result, create(1, {(big / "few").string()}), root, devNull).kb);
  const double all =
      static_cast<double>(Probe(self, result, create(jobs, {(big / "few").string(), (big / "more").string()}), root,
                                devNull).kb);
  const double bound1 = 256 + 32, boundN = 256 + 32.0 * jobs;
  Add(7, "3 x 24 MB, -j 1: peak vs bound", Fixed(one / kMiB, 0) + " MiB", Fixed(bound1, 0) + " MiB",
      one / kMiB / bound1, 1.0);
  Add(7, "15 x 24 MB, -j " + std::to_string(jobs) + ": peak vs bound", Fixed(all / kMiB, 0) + " MiB",
      Fixed(boundN, 0) + " MiB", all / kMiB / boundN, 1.0);
  std::vector<double> cores, few, many;
  for (int i = 0; i < 2; ++i) {
    const Probed p = Probe(self, result, create(jobs, {(small / "few").string(), (small / "more").string()}), root,
                           devNull);
    cores.push_back(p.cpu / std::max(p.wall, 1e-3));
    many.push_back(static_cast<double>(p.kb));
    few.push_back(static_cast<double>(Probe(self, result, create(jobs, {(small / "few").string()}), root, devNull).kb));
  }
  const double perMember = (Median(many) - Median(few)) * 1024.0 / ((kDirs - kFewDirs) * kPerDir);
  Add(7, "60,000 small files, -j " + std::to_string(jobs) + ": cores busy", Fixed(Median(cores), 1) + " cores",
      "8 cores", 8.0 / std::max(Median(cores), 1e-3), 1.0);
  Add(7, "memory per member (60,000 vs 6,000 files)", Fixed(perMember, 0) + " bytes", "512 bytes", perMember / 512.0,
      1.0);
  s.notes.push_back("ru_maxrss and user+system over wall time through wait4; the large files cut from the trees'");
  s.notes.push_back("files, 3 of them alone at -j 1; cores busy as the ratio 8 / ours; median of 2 runs on small files");
  std::error_code ec;
  fs::remove_all(big, ec);
  fs::remove_all(small, ec);
  fs::remove(out, ec);
}

// The first dotted number a tool says of itself ("This is Zip 3.0 ...").
std::string Version(const fs::path& root, const std::vector<std::string>& args) {
  const fs::path out = root / "version";
  fs::resize_file(gStderrFile, 0);
  Run(args, root, "/dev/null", out);
  std::ifstream f(out), e(gStderrFile);
  const std::string text = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) +
                           std::string(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      std::size_t j = i;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
      while (j > i && text[j - 1] == '.') --j;
      const std::string v = text.substr(i, j - i);
      if (v.find('.') != std::string::npos) return v;
      i = j;
    }
  }
  return "(version unknown)";
}

fs::path TempParent() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? fs::path(t) : fs::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--rss") == 0) return RssProbe(argc, argv);
  Bench b;
  b.self = fs::read_symlink("/proc/self/exe");
  b.buildDir = argc > 1 ? fs::path(argv[1]) : fs::path(SFX_BUILD_DIR);
  b.sfxbuild = fs::absolute(b.buildDir / "sfxbuild");
  if (::access(b.sfxbuild.c_str(), X_OK) != 0 || ::access((b.buildDir / "sfxstub").c_str(), R_OK) != 0) {
    std::fprintf(stderr, "sfxbench: no sfxbuild and sfxstub in %s; usage: sfxbench [BUILD-DIR]\n", b.buildDir.c_str());
    return 2;
  }
  b.runs = EnvInt("SFX_BENCH_RUNS", 9, 1);
  b.buildRuns = std::max(1, (b.runs + 2) / 3);
  const int mb = EnvInt("SFX_BENCH_MB", 12, 1);
  b.zip = OnPath("zip");
  b.unzip = OnPath("unzip");
  b.tar = OnPath("tar");
  b.gzip = OnPath("gzip");
  b.compress = OnPath("compress");

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  std::string pattern = (TempParent() / "sfxbench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "sfxbench: cannot make a directory in %s\n", TempParent().c_str());
    return 1;
  }
  b.root = pattern;
  int rc = 0;
  const auto started = Clock::now();
  try {
    fs::create_directories(b.root / "out");
    gStderrFile = b.root / "stderr";
    std::ofstream(gStderrFile).close();
    b.keys = b.root / "keys";
    std::ofstream(b.keys) << std::string(64, 'Y');
    const char* keep = std::getenv("SFX_BENCH_KEEP");
    b.treeRoot = keep != nullptr && *keep != '\0' ? fs::absolute(keep) : b.root / "trees";
    if (keep != nullptr && *keep != '\0' && b.LoadTrees()) {
      std::fprintf(stderr, "sfxbench: taking the trees kept in %s\n", b.treeRoot.c_str());
    } else {
      std::fprintf(stderr, "sfxbench: putting the trees together in %s\n", b.treeRoot.c_str());
      b.BuildTrees(static_cast<std::uint64_t>(mb) << 20);
    }

    std::string head = "sfxbench: " + std::to_string(std::thread::hardware_concurrency()) + " cores, " +
                       std::to_string(b.runs) + " paired runs (builder rows " + std::to_string(b.buildRuns) +
                       "), trees on " + TempParent().string() + ":\n";
    for (const Tree& t : b.trees) {
      head += "  " + t.label + ": " + Commas(t.files.size()) + " files, " + Megabytes(t.bytes) + "\n";
    }
    head += "ratio: ours / peer (paired median); goal: the ratio at most\n";
    head += "peers: zlib " + std::string(zlibVersion());
    const std::pair<const char*, std::vector<std::string>> peers[] = {{"zip", {"zip", "-v"}},
                                                                      {"unzip", {"unzip", "-v"}},
                                                                      {"gzip", {"gzip", "--version"}},
                                                                      {"compress", {"compress", "-V"}},
                                                                      {"tar", {"tar", "--version"}}};
    std::string missing;
    for (const auto& [name, args] : peers) {
      if (OnPath(name)) {
        head += std::string(", ") + name + " " + Version(b.root, args);
      } else {
        missing += std::string(name) + " not installed: its rows are skipped\n";
      }
    }
    head += "\n" + missing;

    // SFX_BENCH_ONLY=2,3 runs those sections alone, for working on one goal.
    const char* only = std::getenv("SFX_BENCH_ONLY");
    const auto wanted = [&](char section) {
      return only == nullptr || *only == '\0' || std::strchr(only, section) != nullptr;
    };
    if (wanted('4') || wanted('5')) b.Builder();
    if (wanted('1')) b.Extraction();
    if (wanted('2')) b.Decode11();
    if (wanted('3')) b.Decode10();
    if (wanted('6')) b.Memory();
    if (wanted('7')) b.BuilderScale();
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    head += "(measured in " + Fixed(took, 0) + " s)\n";
    PrintTable(head);
  } catch (const Interrupted&) {
    std::fprintf(stderr, "sfxbench: interrupted\n");
    rc = 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sfxbench: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(b.root, ec);
  return rc;
}
