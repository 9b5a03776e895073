/*
 * Converts text between UTF-8 and code page 437 and makes control bytes visible. Utf8ToCp437
 * decodes one code point at a time and looks it up in a reversed table; it is the direction that
 * can fail, and its errors carry line and column. The other way, Cp437ToUtf8 and ShownText share
 * one loop and differ in whether control bytes are escaped. ShownMessage borrows that escaping for
 * text that is already UTF-8.
 */
#include "builder/text.h"

#include <cstdio>
#include <map>

#include "dos/cp437.h"

namespace sfxbuild {

namespace {

// Built on the first call by running cp437::ToUnicode backwards over the high half. Bytes below
// 80h are left out, so callers must handle ASCII before looking here.
const std::map<std::uint32_t, std::uint8_t>& FromUnicode() {
  static const std::map<std::uint32_t, std::uint8_t> map = [] {
    std::map<std::uint32_t, std::uint8_t> m;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      m.emplace(cp437::ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b));
    }
    return m;
  }();
  return map;
}

// Picks the shortest form for the code point and does not check it: U+00E9 becomes C3 A9, from E9h
// >> 6 = 3 and E9h & 3Fh = 29h.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[i]; false for bytes that are not UTF-8
// (overlong forms and surrogates included).
bool DecodeUtf8(std::string_view text, std::size_t i, std::uint32_t* cp, std::size_t* length) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n;
  std::uint32_t value;
  if (c < 0x80) {
    *cp = c;
    *length = 1;
    return true;
  } else if (c >= 0xC2 && c < 0xE0) {
    n = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c < 0xF0) {
    n = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c < 0xF5) {
    n = 4;
    value = c & 0x07;
  } else {
    // Continuation bytes cannot start a sequence, C0h and C1h could only start overlong forms, and
    // F5h upwards would exceed 10FFFFh.
    return false;
  }
  // Must come before the loop, which reads up to text[i + n - 1].
  if (i + n > text.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return false;
    // Each round adds six bits: E2 82 AC goes 2h, 82h, 20ACh.
    value = (value << 6) | (t & 0x3F);
  }
  // Smallest value that needs each length, indexed by n. E0 80 80 passes the loop as 0 and is
  // refused here, being below 800h.
  static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *length = n;
  return true;
}

std::string Describe(std::uint32_t cp) {
  // The longest code, U+10FFFF, takes eight characters and the NUL.
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  if (cp < 0x20 || cp == 0x7F) return code;
  std::string s = "'";
  AppendUtf8(s, cp);
  return s + "' (" + code + ")";
}

}  // namespace

Result<std::vector<std::uint8_t>> Utf8ToCp437(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::uint8_t> out;
  unsigned line = 1;
  unsigned column = 1;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    std::size_t n;
    // Taken before the position advances, so an error names the character that caused it. Columns
    // count code points, not bytes.
    const std::string where = "line " + std::to_string(line) + ", column " + std::to_string(column);
    if (!DecodeUtf8(text, i, &cp, &n)) {
      return Error{"the text is not UTF-8 (at " + where +
                   "); give code page 437 bytes with --comment-file and --raw-comment"};
    }
    i += n;
    ++column;
    if (cp == '\n' || cp == '\r') {
      // CR LF, a lone LF and a lone CR all end a line.
      if (cp == '\r' && i < text.size() && text[i] == '\n') ++i;
      out.push_back('\r');
      out.push_back('\n');
      ++line;
      column = 1;
    } else if (cp == 0) {
      return Error{"the text holds a NUL (at " + where + "), which would hide the rest of it"};
    } else if (cp < 0x80) {
      out.push_back(static_cast<std::uint8_t>(cp));
    } else {
      const auto& map = FromUnicode();
      const auto it = map.find(cp);
      if (it == map.end()) {
        return Error{"the character " + Describe(cp) + " at " + where + " has no form in code page 437"};
      }
      out.push_back(it->second);
    }
  }
  // Every line end was stored as a pair above, so whole pairs come off: "a\n\n" leaves just "a",
  // and text of nothing but line ends becomes empty.
  while (out.size() >= 2 && out[out.size() - 2] == '\r' && out.back() == '\n') {
    out.pop_back();
    out.pop_back();
  }
  return out;
}

namespace {

bool IsControl(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

// The one conversion of archive text for the host: CR LF as a line end
// where lines are kept, control bytes raw or escaped.
std::string FromCp437(std::string_view bytes, bool lines, bool escape) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    // A CR as the last byte has no LF to pair with and falls through to the branches below.
    if (lines && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out.push_back('\n');
      ++i;
    } else if (escape && IsControl(c) && !(lines && c == '\t')) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      AppendUtf8(out, cp437::ToUnicode(c));
    }
  }
  return out;
}

}  // namespace

std::string Cp437ToUtf8(const std::vector<std::uint8_t>& bytes) {
  return FromCp437(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true, false);
}

std::string ShownText(std::string_view cp437, bool lines) { return FromCp437(cp437, lines, true); }

std::string ShownMessage(std::string_view text) {
  // Bytes from 80h on are the host's own text (UTF-8) and stay; below 80h
  // code page 437 is ASCII, so the same escaping serves.
  std::string out;
  std::size_t from = 0;
  // The extra round at i == text.size() writes out the stretch after the last control byte.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsControl(static_cast<std::uint8_t>(text[i]))) continue;
    out.append(text.substr(from, i - from));
    // One byte at a time with lines off, so a tab becomes \x09 and even a CR LF shows as two
    // escapes.
    if (i < text.size()) out += ShownText(text.substr(i, 1));
    from = i + 1;
  }
  return out;
}

}  // namespace sfxbuild
