// The DOS services for real: one INT 21h call each.
//
// Where a call takes a far buffer or path, DS is loaded with its segment for
// the length of the call and put back from the stack.  Values reach the asm in
// registers only (an operand addressed through ESP would be off by the push).
// Every call clobbers "memory": DOS may read or write any buffer it was
// given, and no far access may move across a call.
#include "dos/dos.h"

namespace dos {

// AX as the calls below take it: the whole register, whose upper half DOS
// never reads, so that no caller widens what it loads into it.
using Ax = std::uint32_t;

// A function number for AX.  The compiler loads every constant into a 32-bit
// register, which in 16-bit code costs a prefix and two bytes of immediate
// more than the 16-bit move made here.
template <std::uint16_t kAx>
Ax Function() {
  Ax ax;
  asm("movw %1, %w0" : "=r"(ax) : "i"(kAx));
  return ax;
}

// The calls whose callers want a Result or set BX and CX: one routine with
// two entries, in the compiler's convention (-mregparm=3 -mrtd): AX in EAX,
// the next two arguments in EDX and ECX, the last on the stack, taken off by
// the callee; EBX is the caller's.  The result is a Result as the compiler
// returns one: ok (no carry) in AL, the value (AX) in the upper half.  The
// other services make their interrupt in place, which for them is shorter.
//
// Call: DX, BX and CX.  Its DX goes on with DS as the pointer DS:DX.
Result Call(Ax ax, std::uint16_t dx, std::uint16_t bx, std::uint16_t cx) asm("sfx_dos_call");
// CallWithPointer: DS:DX = a far pointer, BX and CX.  The pointer comes in
// one register, offset below segment: pushed whole, it comes off the stack
// as DX and DS.
Result CallWithPointer(Ax ax, FarPtr p, std::uint16_t bx, std::uint16_t cx)
    asm("sfx_dos_call_with_pointer");
asm(".pushsection .text.sfx_dos_call, \"ax\"\n"
    ".code16\n"
    "sfx_dos_call:\n"
    "  pushw %ds\n"
    "  pushw %dx\n"
    "  popl %edx\n"
    "sfx_dos_call_with_pointer:\n"
    "  pushl %ebx\n"
    "  movl %ecx, %ebx\n"
    "  movl 8(%esp), %ecx\n"
    "  pushw %ds\n"
    "  pushl %edx\n"
    "  popw %dx\n"
    "  popw %ds\n"
    "  int $0x21\n"
    "  popw %ds\n"
    "  setnc %dl\n"
    "  shll $16, %eax\n"
    "  movb %dl, %al\n"
    "  popl %ebx\n"
    "  retl $4\n"
    ".code16gcc\n"
    ".popsection\n");

namespace {

constexpr std::uint16_t kStdinHandle = 0;
// IOCTL device information: a character device that is the console input.
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kIsConsoleInput = 0x01;

// IOCTL 4400h: the device information word of a handle.
std::uint16_t DeviceInformation(Handle h) {
  std::uint16_t info;
  asm volatile("movw $0x4400, %%ax\n\tint $0x21" : "=d"(info) : "b"(h) : "ax", "memory", "cc");
  return info;
}

// A call with DS:DX = a far pointer made in place, where a caller wants no
// more than whether it went (carry clear) and DOS reads AH alone: shorter
// than the shared routine's loads of BX and CX.
template <std::uint8_t kAh>
[[gnu::always_inline]] inline bool InPlaceWithPointer(FarPtr p) {
  auto dx = __builtin_bit_cast(std::uint32_t, p);
  bool carry;
  asm volatile(
      "pushw %%ds\n\t"
      "pushl %%edx\n\t"
      "popw %%dx\n\t"
      "popw %%ds\n\t"
      "movb %[ah], %%ah\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+d"(dx), "=@ccc"(carry)
      : [ah] "i"(kAh)
      : "ax", "memory");
  return !carry;
}

}  // namespace

int ReadKeyWithEcho() {
  // From the console, DOS reads the key and echoes it.  From a file or a
  // pipe, the byte is read and echoed here, so that the end of the input can
  // be seen: 01h would go on returning junk there.
  if ((DeviceInformation(kStdinHandle) & (kIsDevice | kIsConsoleInput)) ==
      (kIsDevice | kIsConsoleInput)) {
    std::uint16_t ax;
    asm volatile("movb $0x01, %%ah\n\tint $0x21" : "=a"(ax) : : "memory", "cc");
    return ax & 0xFF;
  }
  std::uint8_t key;
  const Result r = ReadFile(kStdinHandle, FarPtr::FromNear(&key), 1);
  if (!r.ok || r.value == 0) return -1;
  DisplayChar(key);
  return key;
}

void DisplayChar(std::uint8_t c) {
  // 02h gives the character back in AL.
  asm volatile("movb $0x02, %%ah\n\tint $0x21" : : "d"(c) : "ax", "memory", "cc");
}

void FlushConsole() {}

void SetDta(FarPtr area) { InPlaceWithPointer<0x1A>(area); }

FarPtr GetDta() {
  // ES:BX, pushed as a FarPtr lies in a register; ES is the compiler's again.
  std::uint32_t dta;
  asm volatile(
      "movb $0x2F, %%ah\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "pushw %%es\n\t"
      "pushw %%bx\n\t"
      "popl %%eax\n\t"
      "popw %%es"
      : "=a"(dta)
      :
      : "bx", "memory", "cc");
  return __builtin_bit_cast(FarPtr, dta);
}

std::uint8_t GetVersionMajor() {
  std::uint16_t ax;
  asm volatile("movw $0x3000, %%ax\n\tint $0x21" : "=a"(ax) : : "bx", "cx", "memory", "cc");
  return static_cast<std::uint8_t>(ax);
}

bool CreateDirectory(FarPtr path) { return InPlaceWithPointer<0x39>(path); }

// The member being written: its handle (0, standard input's, when none) and
// its path.  A break meanwhile closes and deletes it (start.cpp's INT 23h
// handler), so that no partial file is left for a whole one.
std::uint16_t partialHandle asm("sfx_partial_handle");
FarPtr partialPath asm("sfx_partial_path");

Result CreateFile(FarPtr path) {
  const Result r = CallWithPointer(Function<0x3C00>(), path, 0, 0);
  if (r.ok) {
    partialPath = path;
    partialHandle = r.value;
  }
  return r;
}

Result OpenFile(FarPtr path) { return CallWithPointer(Function<0x3D00>(), path, 0, 0); }

bool IsDevice(Handle h) { return (DeviceInformation(h) & kIsDevice) != 0; }

void CloseFile(Handle h) {
  if (h == partialHandle) partialHandle = 0;
  asm volatile("movb $0x3E, %%ah\n\tint $0x21" : : "b"(h) : "ax", "memory", "cc");
}

Result ReadFile(Handle h, FarPtr buffer, std::uint16_t count) {
  return CallWithPointer(Function<0x3F00>(), buffer, h, count);
}

Result WriteFile(Handle h, FarPtr buffer, std::uint16_t count) {
  return CallWithPointer(Function<0x4000>(), buffer, h, count);
}

void DeleteFile(FarPtr path) { InPlaceWithPointer<0x41>(path); }

std::uint32_t MoveFilePointer(Handle h, std::uint8_t method, std::uint32_t distance) {
  std::uint16_t ax;
  std::uint16_t dx = static_cast<std::uint16_t>(distance);
  asm volatile("movw %w[function], %%ax\n\tint $0x21"
               : "=&a"(ax), "+d"(dx)
               : [function] "ri"(static_cast<std::uint16_t>(0x4200 | method)), "b"(h),
                 "c"(static_cast<std::uint16_t>(distance >> 16))
               : "memory", "cc");
  return static_cast<std::uint32_t>(dx) << 16 | ax;
}

Allocation AllocateMemory(std::uint16_t paragraphs) {
  std::uint16_t ax;
  std::uint16_t bx = paragraphs;
  bool carry;
  asm volatile("movb $0x48, %%ah\n\tint $0x21" : "=a"(ax), "+b"(bx), "=@ccc"(carry) : : "memory");
  return Allocation{!carry, ax, bx};
}

void ResizeProgramBlock(std::uint16_t paragraphs) {
  // ES addresses the PSP, as it does whenever the compiler's code runs.
  Call(Function<0x4A00>(), 0, paragraphs, 0);
}

#ifdef SFX_STACK_PROBE
extern "C" char __bss_end[];

// The stack probe's last line: how many bytes of the stack the run used,
// DOS's and the interrupts' share on it included.  The pattern that start-up
// left below SP ends where the deepest push reached.
void ReportStackUsed() {
  unsigned at = reinterpret_cast<std::uintptr_t>(__bss_end);
  while (*reinterpret_cast<volatile std::uint8_t*>(at) == 0x5A) ++at;
  for (const char* t = "\r\nStack used: "; *t != 0; ++t) DisplayChar(*t);
  char digits[5];
  unsigned n = 0;
  for (unsigned used = 0x4000 - at; n == 0 || used != 0; used /= 10) digits[n++] = '0' + used % 10;
  while (n != 0) DisplayChar(digits[--n]);
  for (const char* t = " bytes\r\n"; *t != 0; ++t) DisplayChar(*t);
}
#endif

void Terminate(std::uint8_t exitCode) {
#ifdef SFX_STACK_PROBE
  ReportStackUsed();
#endif
  // AL holds the code; the call does not return to see AH changed.
  asm volatile("movb $0x4C, %%ah\n\tint $0x21" : : "a"(exitCode));
  __builtin_unreachable();
}

bool FindFirst(FarPtr path, std::uint16_t attributes) {
  return CallWithPointer(Function<0x4E00>(), path, 0, attributes).ok;
}

void SetFileDateTime(Handle h, std::uint16_t time, std::uint16_t date) {
  asm volatile("movw $0x5701, %%ax\n\tint $0x21" : : "b"(h), "c"(time), "d"(date) : "ax", "memory", "cc");
}

FarPtr CommandTail() { return FarPtr(real::DataSegment(), 0x81); }

FarPtr EnvironmentBlock() {
  std::uint16_t psp;
  asm volatile("movb $0x62, %%ah\n\tint $0x21" : "=b"(psp) : : "ax", "memory", "cc");
  return FarPtr(FarPtr(psp, 0x2C).Get16(0), 0);
}

}  // namespace dos
