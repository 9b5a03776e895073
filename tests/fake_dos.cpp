/*
 * Answers the stub's DOS calls from one global object in memory that holds files, keys, open
 * handles and granted blocks. A test resets and fills that object, starts the stub through it, and
 * afterwards reads there what was displayed, written and deleted. Calls that can be told to fail
 * ask for an injected fault before they touch a file, and ending the program is a jump back into
 * the routine that started it.
 */
#include "tests/fake_dos.h"

#include <csetjmp>
#include <cstring>
#include <string>

#include "dos/posix.h"

#include "startup/entry.h"

namespace fake {

namespace {
FakeDos g_dos;
std::jmp_buf* g_exit = nullptr;

std::string PathOf(dos::FarPtr p) {
  std::string s;
  for (unsigned i = 0; p.Get(i) != 0; ++i) s.push_back(static_cast<char>(p.Get(i)));
  return s;
}

bool HasDrive(const std::string& p) { return p.size() >= 2 && p[1] == ':'; }

// The directory part of a path, without its separator; "" for none.
std::string ParentOf(const std::string& p) {
  const auto cut = p.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

bool DirectoryExists(const FakeDos& d, const std::string& dir) {
  return dir.empty() || d.directories.count(dir) != 0;
}
}  // namespace

FakeDos& Dos() { return g_dos; }

// Also frees the granted blocks, so pointers the stub got to them end here.
void FakeDos::Reset() { *this = FakeDos(); }

// Counts the calls of each kind from the last Reset. With a write fault whose nth is 3, two writes
// pass, the third gets it, and later ones pass again because the count has moved on.
std::optional<Fault> FakeDos::TakeFault(Call call) {
  const int n = ++callCounts[call];
  for (const Fault& f : faults) {
    if (f.call == call && f.nth == n) return f;
  }
  return std::nullopt;
}

// setjmp gives 0 at first and body runs; Terminate's longjmp returns here with 1, which skips it.
// The outer target is put back either way, so calls may nest. The jump runs no destructors in the
// frames it leaves.
void FakeDos::Guarded(const std::function<void()>& body) {
  std::jmp_buf here;
  std::jmp_buf* outer = g_exit;
  g_exit = &here;
  if (setjmp(here) == 0) body();
  g_exit = outer;
}

void FakeDos::StartProgram() {
  tailBytes.assign(commandTail.begin(), commandTail.end());
  tailBytes.push_back(0x0D);
  environment = environmentStrings;
  if (environment.empty()) {
    // sizeof counts the literal's own closing zero; less 1, the block keeps just the zero behind
    // each string.
    const char kDefault[] = "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\DOS\0";
    environment.assign(kDefault, kDefault + sizeof kDefault - 1);
  }
  // An empty string ends the list; then come a word of 1, low byte first, and the path by which
  // the program finds its own file.
  environment.push_back(0);
  environment.push_back(1);
  environment.push_back(0);
  environment.insert(environment.end(), programPath.begin(), programPath.end());
  environment.push_back(0);
}

int FakeDos::RunStub() {
  StartProgram();
  // Stays -1 when StubMain returns without Terminate.
  exitCode = -1;
  Guarded([] { StubMain(); });
  return exitCode;
}

}  // namespace fake

using fake::Call;
using fake::g_dos;

namespace {
// Where console text goes while a host run captures it (dos::host::CaptureConsole).
std::string* g_capture = nullptr;
}  // namespace

namespace dos::host {
void CaptureConsole(std::string* into) { g_capture = into; }
}  // namespace dos::host

namespace dos {

int ReadKeyWithEcho() {
  ++g_dos.keysRead;
  // A script that runs out of keys acts as closed input instead of waiting.
  if (g_dos.keys.empty()) return -1;
  const int k = g_dos.keys.front();
  g_dos.keys.pop_front();
  if (k >= 0) DisplayChar(static_cast<std::uint8_t>(k));  // the echo is console text
  return k;
}

void DisplayChar(std::uint8_t c) {
  (g_capture != nullptr ? *g_capture : g_dos.output).push_back(static_cast<char>(c));
}
void FlushConsole() {}
void SetDta(FarPtr area) { g_dos.dta = area; }
FarPtr GetDta() { return g_dos.dta; }
std::uint8_t GetVersionMajor() { return g_dos.versionMajor; }

bool CreateDirectory(FarPtr path) {
  const std::string p = fake::PathOf(path);
  if (auto f = g_dos.TakeFault(Call::kCreateDirectory)) return false;
  if (p.empty() || (fake::HasDrive(p) && p.size() == 2)) return false;
  if (g_dos.directories.count(p) || g_dos.files.count(p)) return false;
  if (!fake::DirectoryExists(g_dos, fake::ParentOf(p))) return false;
  g_dos.directories.insert(p);
  g_dos.createdDirectories.push_back(p);
  return true;
}

Result CreateFile(FarPtr path) {
  const std::string p = fake::PathOf(path);
  if (auto f = g_dos.TakeFault(Call::kCreate)) return Result{false, f->error};
  if (!fake::DirectoryExists(g_dos, fake::ParentOf(p))) return Result{false, kErrorPathNotFound};
  if (g_dos.directories.count(p)) return Result{false, kErrorAccessDenied};
  auto it = g_dos.files.find(p);
  if (it != g_dos.files.end() && it->second.readOnly) return Result{false, kErrorAccessDenied};
  // An existing file is emptied but keeps its flags and its date.
  g_dos.files[p].data.clear();
  const Handle h = g_dos.nextHandle++;
  g_dos.handles[h] = {p, 0, true};
  return Result{true, h};
}

Result OpenFile(FarPtr path) {
  const std::string p = fake::PathOf(path);
  if (auto f = g_dos.TakeFault(Call::kOpen)) return Result{false, f->error};
  if (fake::HasDrive(p) && p[0] != 'C' && p[0] != 'c') return Result{false, kErrorInvalidDrive};
  if (!g_dos.files.count(p)) return Result{false, kErrorFileNotFound};
  const Handle h = g_dos.nextHandle++;
  g_dos.handles[h] = {p, 0, false};
  return Result{true, h};
}

void SetDestination(FarPtr) {}

bool IsDevice(Handle h) {
  const auto it = g_dos.handles.find(h);
  return it != g_dos.handles.end() && g_dos.files[it->second.path].device;
}

void CloseFile(Handle h) { g_dos.handles.erase(h); }

Result ReadFile(Handle h, FarPtr buffer, std::uint16_t count) {
  if (auto f = g_dos.TakeFault(Call::kRead)) return Result{false, f->error};
  auto& open = g_dos.handles.at(h);
  const auto& data = g_dos.files.at(open.path).data;
  std::uint16_t n = 0;
  while (n < count && open.position < data.size()) buffer.Put(n++, data[open.position++]);
  return Result{true, n};
}

Result WriteFile(Handle h, FarPtr buffer, std::uint16_t count) {
  g_dos.writeSizes.push_back(count);
  std::uint16_t stored = count;
  if (auto f = g_dos.TakeFault(Call::kWrite)) {
    if (f->error != 0) return Result{false, f->error};
    // A short write still succeeds: with shortBy 12, a count of 512 stores 500 and a count of 8
    // stores none.
    stored = static_cast<std::uint16_t>(count > f->shortBy ? count - f->shortBy : 0);
  }
  auto& open = g_dos.handles.at(h);
  auto& data = g_dos.files.at(open.path).data;
  for (std::uint16_t i = 0; i < stored; ++i) {
    if (open.position >= data.size()) data.resize(open.position + 1);
    data[open.position++] = buffer.Get(i);
  }
  return Result{true, stored};
}

void DeleteFile(FarPtr path) {
  const std::string p = fake::PathOf(path);
  g_dos.deleted.push_back(p);
  g_dos.files.erase(p);
}

// Any method but kSeekFromStart counts from the current position, and unsigned wrap allows steps
// back: 100 plus FFFFFFF6h is 90.
std::uint32_t MoveFilePointer(Handle h, std::uint8_t method, std::uint32_t distance) {
  auto& open = g_dos.handles.at(h);
  open.position = method == kSeekFromStart ? distance : open.position + distance;
  return open.position;
}

Allocation AllocateMemory(std::uint16_t paragraphs) {
  if (paragraphs > g_dos.largestFree) return Allocation{false, nullptr, g_dos.largestFree};
  // Exactly the size asked, so that a sanitizer build sees any overrun.
  std::size_t bytes = paragraphs * 16u;
  // Only the first block is trimmed: with a work area of 1000 bytes, 63 paragraphs are 1008 bytes
  // and 1000 are allocated.
  if (g_dos.blocks.empty() && bytes >= g_dos.workAreaBytes && bytes - g_dos.workAreaBytes < 16) {
    bytes = g_dos.workAreaBytes;
  }
  g_dos.blocks.push_back(std::make_unique<std::uint8_t[]>(bytes));
  g_dos.blockSizes.push_back(paragraphs);
  // One paragraph more goes to the header DOS keeps before each block: 38000 free less 1000 leaves
  // 36999.
  g_dos.largestFree = paragraphs < g_dos.largestFree
                          ? static_cast<std::uint16_t>(g_dos.largestFree - paragraphs - 1)
                          : 0;
  return Allocation{true, g_dos.blocks.back().get(), 0};
}

// After a Reset largestFree is 0 and requests for memory fail until this call, so the stub must
// shrink its block first.
void ResizeProgramBlock(std::uint16_t) { g_dos.largestFree = g_dos.freeAfterShrink; }

void Terminate(std::uint8_t exitCode) {
  g_dos.exitCode = exitCode;
  if (fake::g_exit != nullptr) std::longjmp(*fake::g_exit, 1);
  std::abort();
}

// Matches the exact path of a file: wildcards are not expanded, and the DTA is left as it was.
bool FindFirst(FarPtr path, std::uint16_t) {
  if (auto f = g_dos.TakeFault(Call::kFindFirst)) return false;
  return g_dos.files.count(fake::PathOf(path)) != 0;
}

void SetFileDateTime(Handle h, std::uint16_t time, std::uint16_t date) {
  auto& file = g_dos.files.at(g_dos.handles.at(h).path);
  file.time = time;
  file.date = date;
}

// Both point into vectors that StartProgram fills, so they hold until it runs again or Reset.
FarPtr CommandTail() { return FarPtr::FromNear(g_dos.tailBytes.data()); }
FarPtr EnvironmentBlock() { return FarPtr::FromNear(g_dos.environment.data()); }

}  // namespace dos
