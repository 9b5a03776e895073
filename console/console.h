// Console output, the yes-or-no question, error reporting and the exit code.
// Every text the stub shows goes through these routines, one character at a
// time through the DOS layer.
#ifndef SFX_CONSOLE_CONSOLE_H
#define SFX_CONSOLE_CONSOLE_H

#include <cstdint>

#include "dos/dos.h"

// The process exit code: 0, 1 (a CRC mismatch), 2 (no memory), 7 (a DOS
// error).  Only ever raised; 2 or more ends the run after the current member.
extern std::uint8_t ExitCode;

constexpr std::uint8_t kExitCrcMismatch = 1;
constexpr std::uint8_t kExitNoMemory = 2;
constexpr std::uint8_t kExitDosError = 7;

// The stub's own code for a write that stored fewer bytes than asked.
constexpr std::uint16_t kErrorShortWrite = 101;

// The texts the stub shows, each stored once.
inline constexpr char kTextLineEnd[] = "\r\n";
inline constexpr char kTextNoMemory[] = "Insufficient Memory";
inline constexpr char kTextCouldNotOpen[] = "Could not open ";
inline constexpr char kTextYesNo[] = " [Y/N]:";
inline constexpr char kTextBadHeader[] = "Warning!  Encountered bad archive header!";
inline constexpr char kTextSkipped[] = "Skipped ";
inline constexpr char kTextBytes[] = " bytes.";
inline constexpr char kTextContinue[] = "Continue?";
inline constexpr char kTextCompressionType[] = "compression type ";
inline constexpr char kTextNotSupported[] = " not supported.";
inline constexpr char kTextExists[] = " exists.  Overwrite it?";
inline constexpr char kTextExpanding[] = "Expanding ";
inline constexpr char kTextFinished[] = "Finished. ";
inline constexpr char kTextCrcMismatch[] = "CRC mismatch, file damaged.";

void PrintString(dos::FarPtr text);
void PrintLine(dos::FarPtr text);
[[gnu::always_inline]] inline void PrintString(const char* text) { PrintString(dos::FarPtr::FromNear(text)); }
[[gnu::always_inline]] inline void PrintLine(const char* text) { PrintLine(dos::FarPtr::FromNear(text)); }

// Decimal text of value, NUL-terminated, at the end of buffer; returns its
// first digit.
constexpr unsigned kDecimalSize = 11;  // ten digits and the NUL
const char* FormatDecimal(std::uint32_t value, char (&buffer)[kDecimalSize]);
void PrintDecimal(std::uint32_t value);

// Prints " [Y/N]:", waits for Y, y, N or n and ends the line.  1 for yes.
// When no key can come any more (closed input) the answer is no.
std::uint16_t AskYesNo();

// Prints the error table's text for code as a line; ExitCode becomes 7.
void ReportError(std::uint16_t code);
// dos::ReadFile, with a failure reported (ReportError): it then reads as
// nothing read, ok false and value 0.
dos::Result ReadReporting(dos::Handle handle, dos::FarPtr buffer, std::uint16_t count);
// Prints "Insufficient Memory"; ExitCode becomes at least 2.
void ReportNoMemory();
// Right after an open or create: the handle, or -1 (FFFFh) after reporting.
std::uint16_t CheckOpenResult(dos::Result result, dos::FarPtr name);

constexpr std::uint16_t kNoHandle = 0xFFFF;

#endif
