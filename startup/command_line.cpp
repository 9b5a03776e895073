#include "startup/command_line.h"

char DestinationDir[kDestinationSize];

namespace {
constexpr std::uint8_t kTailEnd = 0x0D;
}

bool ParseCommandTail(dos::FarPtr tail) {
  unsigned pos = 0;
  unsigned write = 0;
  bool fits = true;
  for (;;) {
    std::uint8_t c = tail.Get(pos);
    if (c == kTailEnd) break;
    if (c <= ' ') {
      ++pos;
      continue;
    }
    if (c == '/') {
      std::uint8_t letter = tail.Get(++pos);
      if (letter >= 'a') letter = static_cast<std::uint8_t>(letter - 0x20);
      if (letter == 'W') AlwaysOverwrite = 1;
      if (letter == 'P') UseStoredPaths = 1;
      if (letter == 'N') NoContinuePrompt = 1;
      // The rest of the switch word is ignored up to a plain blank; the letter
      // itself may be the blank or the tail's end.
      while (c = tail.Get(pos), c != ' ' && c != kTailEnd) ++pos;
      continue;
    }
    // A destination word replaces any earlier one.  Its characters, the
    // backslash that may be added and the NUL must fit; a longer word is kept
    // only as far as it fits, for the message, and reported by the caller.
    write = 0;
    unsigned length = 0;
    std::uint8_t last = 0;
    while ((c = tail.Get(pos)) > ' ') {
      if (write < kDestinationSize - 1) DestinationDir[write++] = static_cast<char>(c);
      last = c;
      ++length;
      ++pos;
    }
    fits = length == write;
    if (last != '\\' && last != ':') {
      if (write < kDestinationSize - 1) {
        DestinationDir[write++] = '\\';
      } else {
        fits = false;
      }
    }
  }
  DestinationDir[write] = '\0';
  return fits;
}
