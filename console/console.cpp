#include "console/console.h"

std::uint8_t ExitCode;

namespace {

// Entries back to back: a key byte, then its NUL-terminated text.  Key 0
// closes the table and its text serves every code not listed.
constexpr char kErrorTable[] =
    "\x0F" "Invalid drive\0"
    "\x64" "Disk read error\0"
    "\x65" "Disk full or write error\0"
    "\x00" "Disk Error";

}  // namespace

void PrintString(dos::FarPtr text) {
  for (unsigned i = 0;; ++i) {
    const std::uint8_t c = text.Get(i);
    if (c == 0) break;
    dos::DisplayChar(c);
  }
}

void PrintLine(dos::FarPtr text) {
  PrintString(text);
  PrintString(kTextLineEnd);
}

const char* FormatDecimal(std::uint32_t value, char (&buffer)[kDecimalSize]) {
  // From the last digit back, so that the digits need no reversing.
  char* first = buffer + kDecimalSize - 1;
  *first = '\0';
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return first;
}

void PrintDecimal(std::uint32_t value) {
  char text[kDecimalSize];
  PrintString(FormatDecimal(value, text));
}

std::uint16_t AskYesNo() {
  PrintString(kTextYesNo);
  std::uint16_t answer = 0;
  for (;;) {
    const int key = dos::ReadKeyWithEcho();
    if (key < 0) break;  // input closed: no answer can come, take it as No
    if (key == 'N' || key == 'n') break;
    if (key == 'Y' || key == 'y') {
      answer = 1;
      break;
    }
  }
  PrintString(kTextLineEnd);
  return answer;
}

void ReportError(std::uint16_t code) {
  ExitCode = kExitDosError;
  const char* entry = kErrorTable;
  while (static_cast<std::uint8_t>(entry[0]) != code && entry[0] != '\0') {
    ++entry;                      // the key
    while (*entry != '\0') ++entry;  // its text
    ++entry;                      // the NUL
  }
  PrintLine(entry + 1);
}

dos::Result ReadReporting(dos::Handle handle, dos::FarPtr buffer, std::uint16_t count) {
  const dos::Result r = dos::ReadFile(handle, buffer, count);
  if (r.ok) return r;
  ReportError(r.value);
  return {false, 0};
}

void ReportNoMemory() {
  PrintLine(kTextNoMemory);
  if (ExitCode < kExitNoMemory) ExitCode = kExitNoMemory;
}

std::uint16_t CheckOpenResult(dos::Result result, dos::FarPtr name) {
  if (result.ok) return result.value;
  if (result.value < 6) {
    PrintString(kTextCouldNotOpen);
    PrintLine(name);
  } else {
    ReportError(result.value);
  }
  return kNoHandle;
}
