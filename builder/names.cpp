#include "builder/names.h"

#include <algorithm>
#include <array>

#include "archive/fields.h"
#include "archive/format.h"

namespace sfxbuild {

namespace {

constexpr std::size_t kBaseLimit = 8;
constexpr std::size_t kExtLimit = 3;
// The longest 8.3 name and its NUL fill a member header's name field and the
// stub's SelfName exactly.
static_assert(kBaseLimit + 1 + kExtLimit + 1 == archive::kNameSize);
static_assert(kBaseLimit + 1 + kExtLimit + 1 == kSelfNameSize);

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters DOS takes in a name besides letters and digits.
bool IsNameCharacter(unsigned char c) {
  if (IsAsciiLetter(c) || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsDeviceName(std::string_view upperBase) {
  static constexpr std::array<std::string_view, 5> kPlain = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  if (std::find(kPlain.begin(), kPlain.end(), upperBase) != kPlain.end()) return true;
  return upperBase.size() == 4 && (upperBase.substr(0, 3) == "COM" || upperBase.substr(0, 3) == "LPT") &&
         upperBase[3] >= '1' && upperBase[3] <= '9';
}

// Length of the UTF-8 sequence that starts with c; 1 for a stray byte.
std::size_t SequenceLength(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

std::string Clean(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Blanks and the dots left in a base are dropped, as short names have
      // always been made; every other character DOS forbids becomes '_'.
      if (c != ' ' && c != '.') {
        out.push_back(IsNameCharacter(c) ? static_cast<char>(IsAsciiLetter(c) ? c & ~0x20 : c) : '_');
      }
      ++i;
      continue;
    }
    std::size_t n = SequenceLength(c);
    if (i + n > s.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
    }
    out.push_back('_');
    i += n;
  }
  return out;
}

}  // namespace

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsValidShortName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > kBaseLimit) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > kExtLimit)) return false;
  for (const std::string_view part : {base, ext}) {
    for (const char c : part) {
      if (!IsNameCharacter(static_cast<unsigned char>(c))) return false;
    }
  }
  return !IsDeviceName(UpperAscii(base));
}

ShortParts CleanParts(std::string_view hostName) {
  while (!hostName.empty() && hostName.front() == '.') hostName.remove_prefix(1);
  ShortParts parts;
  const auto dot = hostName.rfind('.');
  if (dot == std::string_view::npos) {
    parts.base = Clean(hostName);
  } else {
    parts.base = Clean(hostName.substr(0, dot));
    parts.ext = Clean(hostName.substr(dot + 1)).substr(0, kExtLimit);
  }
  if (parts.base.empty()) parts.base = "_";
  return parts;
}

std::string NumberedName(const ShortParts& parts, unsigned n) {
  const std::string tail = "~" + std::to_string(n);
  std::string name = parts.base.substr(0, kBaseLimit - std::min(tail.size(), kBaseLimit - 1)) + tail;
  if (!parts.ext.empty()) name += "." + parts.ext;
  return name;
}

std::string CutName(std::string_view hostName) {
  const ShortParts parts = CleanParts(hostName);
  std::string name = parts.base.substr(0, kBaseLimit);
  if (!parts.ext.empty()) name += "." + parts.ext;
  return name;
}

std::string SelfNameFor(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return CutName(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string NameSpace::ClaimAsIs(std::string_view hostName) {
  if (!IsValidShortName(hostName)) return {};
  std::string name = UpperAscii(hostName);
  return taken_.insert(name).second ? name : std::string();
}

std::string NameSpace::ClaimNumbered(std::string_view hostName) {
  const ShortParts parts = CleanParts(hostName);
  // Names are only ever taken, so the numbers below the last one given for
  // these parts are still taken: the search goes on from there rather than
  // from 1 again (hundreds of files called `copyright` in one directory).
  unsigned& n = lastNumber_[parts.base + '\n' + parts.ext];
  for (;;) {
    std::string name = NumberedName(parts, ++n);
    if (taken_.insert(name).second) return name;
  }
}

DosDateTime ToDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return DosDateTime{(0 << 9) | (1 << 5) | 1, 0};
  if (year > 2107) {
    return DosDateTime{static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                       static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  }
  // A leap second (60) is recorded as the last even second of its minute.
  second = std::min(second, 59);
  return DosDateTime{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                     static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

DosDateTime ToDosDateTime(std::time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) {
    // Beyond what the host can break down: far in the past or the future.
    return t < 0 ? ToDosDateTime(1979, 1, 1, 0, 0, 0) : ToDosDateTime(2108, 1, 1, 0, 0, 0);
  }
  return ToDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

}  // namespace sfxbuild
