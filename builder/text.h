// Comment text: UTF-8 as typed or read from a file, code page 437 as the
// stub shows it.
#ifndef SFX_BUILDER_TEXT_H
#define SFX_BUILDER_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builder/result.h"

namespace sfxbuild {

// Converts UTF-8 text to code page 437 for the DOS console: a byte-order mark
// at the start is dropped, line ends become CR LF, and line ends at the very
// end are dropped (the stub ends every comment with one of its own).  A
// character with no code page 437 form, a NUL (which would hide the rest of
// the text) or bytes that are not UTF-8 fail with a message naming the
// character and its place.
Result<std::vector<std::uint8_t>> Utf8ToCp437(std::string_view text);

// Code page 437 bytes as UTF-8 for the host console, CR LF as a line end.
// Control bytes stay as they are: for JSON, which escapes them itself.
std::string Cp437ToUtf8(const std::vector<std::uint8_t>& bytes);

// Text from an archive as the builder shows it on a terminal or in a log:
// code page 437 as UTF-8, and every control byte as `\xHH` (ESC as `\x1b`),
// as ls and git show them, so that no archive can move the cursor, retitle
// the window or forge a line.  In text of several lines (comments) a CR LF
// is a line end and a tab a tab, as the comment's author laid them out; a
// lone CR or LF is escaped as well.
std::string ShownText(std::string_view cp437, bool lines = false);
inline std::string ShownText(const std::vector<std::uint8_t>& cp437, bool lines = false) {
  return ShownText(std::string_view(reinterpret_cast<const char*>(cp437.data()), cp437.size()), lines);
}

// A line of the builder's own (a message, a mapping) as shown: the host's
// file names in it may hold control bytes too, escaped as in ShownText.
std::string ShownMessage(std::string_view text);

}  // namespace sfxbuild

#endif
