// The DOS services the stub uses, one routine per INT 21h function.  Every
// operating-system call of the stub goes through here.  Implementations are
// chosen at link time: the POSIX host (dos/posix/), the scriptable fake used
// by the tests (tests/fake_dos.cpp) and real INT 21h (dos/realmode/int21.cpp).
//
// A failing call reports ok == false with the DOS error code in value, as the
// carry flag and AX do.
#ifndef SFX_DOS_DOS_H
#define SFX_DOS_DOS_H

#include <cstdint>

#include "dos/farptr.h"

namespace dos {

using Handle = std::uint16_t;

struct Result {
  bool ok;
  std::uint16_t value;  // handle, byte count or DOS error code
};

struct Allocation {
  bool ok;
  Segment segment;        // when ok
  std::uint16_t largest;  // when not ok: largest free block, in paragraphs
};

// DOS error codes the stub itself names.
constexpr std::uint16_t kErrorFileNotFound = 2;
constexpr std::uint16_t kErrorPathNotFound = 3;
constexpr std::uint16_t kErrorTooManyOpenFiles = 4;
constexpr std::uint16_t kErrorAccessDenied = 5;
constexpr std::uint16_t kErrorInvalidDrive = 15;
constexpr std::uint16_t kErrorGeneral = 31;

constexpr std::uint8_t kSeekFromStart = 0;
constexpr std::uint8_t kSeekFromCurrent = 1;

// 01h: read a key with echo.  Returns the key, or -1 when no key can ever come
// (end of redirected input, a read error); real DOS never returns -1.
int ReadKeyWithEcho();
// 02h: display a character.
void DisplayChar(std::uint8_t c);
// Makes console output so far visible.  The host buffers output; real DOS
// writes each character at once and does nothing here.
void FlushConsole();
// 1Ah / 2Fh: set and get the disk transfer area.
void SetDta(FarPtr area);
FarPtr GetDta();
// 30h: the major version number.
std::uint8_t GetVersionMajor();
// 39h: create a directory.
bool CreateDirectory(FarPtr path);
// 3Ch: create or truncate a file with attribute 0.
Result CreateFile(FarPtr path);
// 3Dh: open a file, access mode 0 (read only).
Result OpenFile(FarPtr path);
// 44h, AL = 0: true when the handle names a device (CON, PRN, a serial
// port...) rather than a file.
bool IsDevice(Handle h);
// 3Eh: close a handle.
void CloseFile(Handle h);
// 3Fh: read; value is the number of bytes read, 0 at the end of the file.
Result ReadFile(Handle h, FarPtr buffer, std::uint16_t count);
// 40h: write; value is the number of bytes written, fewer than asked when the
// disk is full.
Result WriteFile(Handle h, FarPtr buffer, std::uint16_t count);
// 41h: delete a file.
void DeleteFile(FarPtr path);
// 42h: move the file pointer; returns the new position.  The distance is the
// 32-bit CX:DX pair: a position for method 0, a two's-complement signed
// distance for method 1.
std::uint32_t MoveFilePointer(Handle h, std::uint8_t method, std::uint32_t distance);
// 48h: allocate a block of paragraphs.
Allocation AllocateMemory(std::uint16_t paragraphs);
// 4Ah: resize the program's own block (the one that starts at the PSP).
void ResizeProgramBlock(std::uint16_t paragraphs);
// 4Ch: end the process.
[[noreturn]] void Terminate(std::uint8_t exitCode);
// 4Eh: find first; true when a matching entry exists.
bool FindFirst(FarPtr path, std::uint16_t attributes);
// 57h, AL = 1: set a file's date and time (DOS packed forms).
void SetFileDateTime(Handle h, std::uint16_t time, std::uint16_t date);
// Not a DOS service: tells the layer where the destination ends in the output
// paths that follow.  A host with symbolic links follows none below it (the
// destination itself is the user's to name); DOS has none and does nothing.
#ifdef SFX_REAL_MODE
inline void SetDestination(FarPtr) {}
#else
void SetDestination(FarPtr destination);
#endif
// PSP offset 81h: the command tail, ended by 0Dh.
FarPtr CommandTail();
// 62h and the word at PSP offset 2Ch: the environment block.
FarPtr EnvironmentBlock();

}  // namespace dos

#endif
