/*
 * Lists an archive's members as a table, as verbose blocks or as JSON lines, and tests them by
 * expanding each one and comparing CRCs. Both commands first open the file and find where the
 * archive starts in it, then hand WalkArchive a set of callbacks that fill local totals and lists
 * by reference. The table is held back until the walk ends, while the other forms and the test
 * write from inside the callbacks. Results go to one stream and failures to the other, and the
 * return value is the exit status.
 */
#include "builder/report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <variant>
#include <vector>

#include "archive/format.h"
#include "console/console.h"
#include "builder/expand.h"
#include "builder/inspect.h"
#include "builder/text.h"

namespace sfxbuild {

namespace {

// Only the stored method has a word; any other is shown as its decimal number, in the JSON
// method_name too.
std::string MethodName(std::uint8_t method) {
  if (method == archive::kMethodStored) return "stored";
  return std::to_string(method);
}

// Adding half the divisor rounds to the nearest percent: 2 packed of 3 is (200 + 1) / 3 = 67%. An
// empty member has no ratio, and the early return also avoids dividing by zero. Data that grew
// when packed gives more than 100%.
std::string Ratio(std::uint64_t packed, std::uint64_t size) {
  if (size == 0) return "-";
  return std::to_string((packed * 100 + size / 2) / size) + "%";
}

// The columns UTF-8 text takes: one a character.
std::size_t Columns(const std::string& utf8) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character counts once,
  // by its lead byte: C3 A9 is one column.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Widths are in columns rather than bytes, or names with accented letters would shift the rest of
// their row. Text that is already too wide comes back whole, never cut.
std::string Pad(std::string s, std::size_t width, bool right = false) {
  const std::size_t columns = Columns(s);
  if (columns >= width) return s;
  const std::string fill(width - columns, ' ');
  return right ? fill + s : s + fill;
}

std::string Hex4(std::uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// Reports its own failures on err, so a caller only has to return its status. `*where` is written
// on success alone and must not be read after a false return.
bool Open(ArchiveFile& file, const std::filesystem::path& path, ArchiveLocation* where, std::ostream& err) {
  if (const Status opened = file.Open(path); !opened) {
    err << "sfxbuild: " << ShownMessage(opened.error()) << "\n";
    return false;
  }
  const auto located = LocateArchive(file);
  if (!located) {
    err << "sfxbuild: " << ShownMessage(FileLabel(path) + ": " + located.error()) << "\n";
    return false;
  }
  *where = *located;
  return true;
}

void PrintComment(std::ostream& out, const std::string& title, const std::vector<std::uint8_t>& text) {
  out << "\n" << title << "\n" << ShownText(text, true) << "\n";
}

}  // namespace

// Bits 15-9 count years from 1980, bits 8-5 are the month and bits 4-0 the day: 0x5D98 is 46, 12
// and 24, so 2026-12-24. The fields are not checked, so a month of 0 or 15 is printed as it
// stands.
std::string FormatDosDate(std::uint16_t date) {
  char b[16];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return b;
}

// Bits 15-11 are the hour, 10-5 the minute and 4-0 the seconds in steps of two: 0x4800 is
// 09:00:00. A seconds field of 30 or 31 is shown as 60 or 62.
std::string FormatDosTime(std::uint16_t time) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return b;
}

// Bytes from 0x80 up pass through unchanged, so the result is valid UTF-8 only if the input is.
std::string JsonString(const std::string& utf8) {
  std::string s = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", u);
      s += b;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

namespace {

std::string Utf8Of(const std::string& cp437) {
  return Cp437ToUtf8(std::vector<std::uint8_t>(cp437.begin(), cp437.end()));
}

void PrintJsonMember(std::ostream& out, const MemberView& m) {
  // The method is widened to unsigned because a stream would print an 8-bit value as a character.
  // Line breaks inside strings are escaped by JsonString, which keeps each object on one line.
  out << "{\"name\": " << JsonString(Utf8Of(m.name)) << ", \"stored_path\": " << JsonString(Utf8Of(m.storedPath))
      << ", \"method\": " << unsigned{m.method} << ", \"method_name\": " << JsonString(MethodName(m.method))
      << ", \"packed\": " << m.compressedSize << ", \"size\": " << m.expandedSize
      << ", \"date\": " << JsonString(FormatDosDate(m.date)) << ", \"time\": " << JsonString(FormatDosTime(m.time))
      << ", \"crc\": " << JsonString(Hex4(m.crc)) << ", \"comments\": [";
  for (std::size_t i = 0; i < m.comments.size(); ++i) {
    out << (i == 0 ? "" : ", ") << JsonString(Cp437ToUtf8(m.comments[i]));
  }
  out << "]}\n";
}

void PrintVerboseMember(std::ostream& out, const MemberView& m) {
  out << "\nName:         " << ShownText(m.name) << "\n"
      << "Stored path:  " << ShownText(m.storedPath) << "\n"
      << "Method:       " << MethodName(m.method) << "\n"
      << "Packed:       " << m.compressedSize << "\n"
      << "Size:         " << m.expandedSize << "\n"
      << "Ratio:        " << Ratio(m.compressedSize, m.expandedSize) << "\n"
      << "Date:         " << FormatDosDate(m.date) << "\n"
      << "Time:         " << FormatDosTime(m.time) << "\n"
      << "CRC:          " << Hex4(m.crc) << "\n";
  for (const auto& c : m.comments) out << "Comment:\n" << ShownText(c, true) << "\n";
}

// The verbose and JSON forms print each member as the walk meets it: no
// column has to fit the longest name.
int ListEachMember(const std::filesystem::path& path, const ArchiveLocation& where, std::ostream& out,
                   std::ostream& err, ListFormat format) {
  const bool json = format == ListFormat::kJson;
  // Held until the walk is over, as the member blocks are already being printed during it. The
  // JSON form prints neither these comments nor the heading and totals.
  std::vector<std::vector<std::uint8_t>> archiveComments;
  std::uint64_t packed = 0, size = 0;
  std::size_t members = 0;
  if (!json) out << ShownMessage(FileLabel(path)) << ": " << where.kind << ", archive at offset " << where.offset << "\n";
  WalkCallbacks cb;
  // In JSON form the messages must stay off `out`, or a script reading it line by line would meet
  // text that is not an object.
  cb.message = [&](const std::string& text) { (json ? err : out) << ShownText(text) << "\n"; };
  cb.archiveComment = [&](const std::vector<std::uint8_t>& text) { archiveComments.push_back(text); };
  cb.member = [&](const MemberView& m) {
    ++members;
    packed += m.compressedSize;
    size += m.expandedSize;
    if (json) {
      PrintJsonMember(out, m);
    } else {
      PrintVerboseMember(out, m);
    }
    return true;
  };
  const WalkResult walked = WalkArchive(path, where.offset, cb);
  if (!json) {
    for (const auto& c : archiveComments) PrintComment(out, "Archive comment:", c);
    out << "\n" << members << (members == 1 ? " member" : " members") << ", " << packed << " bytes packed, "
        << size << " bytes expanded, ratio " << Ratio(packed, size) << "\n";
  }
  // Checked after the totals are out: they then cover just the members met before the error.
  if (walked.readError) {
    err << "sfxbuild: " << ShownMessage(FileLabel(path)) << ": the walk stopped at a read error\n";
    return kStatusReadError;
  }
  return kStatusGood;
}

}  // namespace

int ListArchive(const std::filesystem::path& path, std::ostream& out, std::ostream& err, ListFormat format) {
  ArchiveFile file;
  ArchiveLocation where;
  if (!Open(file, path, &where, err)) return kStatusReadError;
  if (format != ListFormat::kTable) return ListEachMember(path, where, out, err, format);

  // Lines are gathered first so that the name column fits the longest name.
  std::vector<std::variant<std::string, MemberView>> lines;
  std::vector<std::vector<std::uint8_t>> archiveComments;
  WalkCallbacks cb;
  // Messages share one list with the members, so each comes out between the rows where the walk
  // raised it.
  cb.message = [&](const std::string& text) { lines.emplace_back(ShownText(text)); };
  cb.archiveComment = [&](const std::vector<std::uint8_t>& text) { archiveComments.push_back(text); };
  cb.member = [&](const MemberView& m) {
    lines.emplace_back(m);
    return true;
  };
  const WalkResult walked = WalkArchive(path, where.offset, cb);

  // Four is the width of the heading "Name", the least the column can have.
  std::size_t width = 4;
  for (const auto& line : lines) {
    if (const auto* m = std::get_if<MemberView>(&line)) {
      // Measures the same shown text that the row prints below; the two expressions must stay
      // alike or the columns no longer line up.
      width = std::max(width, Columns(ShownText(m->storedPath + m->name)));
    }
  }
  out << ShownMessage(FileLabel(path)) << ": " << where.kind << ", archive at offset " << where.offset << "\n\n";
  // The spacing here follows the row widths below: 6 for the method, 10 for each size, 5 for the
  // ratio, with two spaces between columns.
  out << Pad("Name", width) << "  Method      Packed        Size  Ratio  Date        Time      CRC\n";
  std::uint64_t packed = 0, size = 0;
  std::size_t members = 0;
  for (const auto& line : lines) {
    if (const auto* text = std::get_if<std::string>(&line)) {
      out << *text << "\n";
      continue;
    }
    const MemberView& m = std::get<MemberView>(line);
    ++members;
    packed += m.compressedSize;
    size += m.expandedSize;
    out << Pad(ShownText(m.storedPath + m.name), width) << "  " << Pad(MethodName(m.method), 6) << "  "
        << Pad(std::to_string(m.compressedSize), 10, true) << "  "
        << Pad(std::to_string(m.expandedSize), 10, true) << "  "
        << Pad(Ratio(m.compressedSize, m.expandedSize), 5, true) << "  " << FormatDosDate(m.date) << "  "
        << FormatDosTime(m.time) << "  " << Hex4(m.crc) << "\n";
  }
  for (const auto& c : archiveComments) PrintComment(out, "Archive comment:", c);
  // Member comments wait until the table is complete so that they do not break up its rows; each
  // title names its member instead.
  for (const auto& line : lines) {
    if (const auto* m = std::get_if<MemberView>(&line)) {
      for (const auto& c : m->comments) PrintComment(out, "Comment of " + ShownText(m->storedPath + m->name) + ":", c);
    }
  }
  out << "\n";
  // The ten spaces stand for the method column: its six characters and the two spaces on either
  // side.
  out << Pad(std::to_string(members) + (members == 1 ? " member" : " members"), width) << "          "
      << Pad(std::to_string(packed), 10, true) << "  " << Pad(std::to_string(size), 10, true) << "  "
      << Pad(Ratio(packed, size), 5, true) << "\n";
  if (walked.readError) {
    err << "sfxbuild: " << ShownMessage(FileLabel(path)) << ": the walk stopped at a read error\n";
    return kStatusReadError;
  }
  return kStatusGood;
}

int TestArchive(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
  ArchiveFile file;
  ArchiveLocation where;
  if (!Open(file, path, &where, err)) return kStatusReadError;

  unsigned good = 0, bad = 0, unsupported = 0;
  bool readError = false;
  // A run of small members' lines goes out a block at a time, not with a
  // write each (a thousand writes were 2 % of a test of a thousand members):
  // every 100 ms, and before a member large enough to take a while, so that
  // no finished member's line waits on a long one.  The lines still come
  // before any message on err.
  constexpr std::uint32_t kLongMember = 1u << 20;
  // A steady clock, so that a change of the system time cannot hold back or hurry a flush.
  auto shown = std::chrono::steady_clock::now();
  const auto show = [&](bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (now || time - shown >= std::chrono::milliseconds(100)) {
      out.flush();
      shown = time;
    }
  };
  WalkCallbacks cb;
  cb.message = [&](const std::string& text) { out << ShownText(text) << "\n"; };
  cb.member = [&](const MemberView& m) {
    if (m.compressedSize >= kLongMember) show(true);
    out << ShownText(m.storedPath + m.name) << "  ";
    // The read position in the file, moved on only by the bytes a read really returned. A result
    // of zero or less is passed on as it is for the expander to deal with.
    std::uint32_t at = m.dataAt;
    // The last argument takes the expanded bytes and drops them: the test needs only the CRC.
    const Expansion e = ExpandMemberData(
        m.method, m.compressedSize,
        [&](std::uint8_t* buffer, std::size_t size) {
          const long n = file.Read(at, buffer, size);
          if (n > 0) at += static_cast<std::uint32_t>(n);
          return n;
        },
        [](std::span<const std::uint8_t>) { return true; });
    // Unsupported methods and read errors are ruled out before the CRCs are compared, so a
    // mismatch is reported only for data that was expanded without either.
    if (!e.supported) {
      ++unsupported;
      out << kTextCompressionType << unsigned{m.method} << kTextNotSupported << "\n";
    } else if (e.readError) {
      readError = true;
      // Flushed before writing to err, so that on a shared terminal the member's line comes ahead
      // of the reason.
      out << "read error\n" << std::flush;
      err << "sfxbuild: " << ShownMessage(file.lastError()) << "\n";
      // This member has been added to none of the three counts, so the summary leaves it out of
      // the members tested.
      return false;
    } else if (e.crc != m.crc) {
      ++bad;
      out << kTextCrcMismatch << "\n";
    } else {
      ++good;
      out << "OK\n";
    }
    // A long member's result is shown at once; a short one's waits until 100 ms have passed since
    // the last flush.
    show(m.compressedSize >= kLongMember);
    return true;
  };
  const WalkResult walked = WalkArchive(path, where.offset, cb);
  if (walked.readError) {
    readError = true;
    out.flush();
    err << "sfxbuild: " << ShownMessage(FileLabel(path)) << ": the walk stopped at a read error\n";
  }

  // For example, 3 good and 1 bad give "4 members tested: 3 OK, 1 CRC mismatch"; counts of zero
  // other than the OK one are not mentioned.
  const unsigned members = good + bad + unsupported;
  out << "\n" << members << (members == 1 ? " member" : " members") << " tested: " << good << " OK";
  if (bad != 0) out << ", " << bad << " CRC mismatch" << (bad == 1 ? "" : "es");
  if (unsupported != 0) out << ", " << unsupported << " not supported";
  if (walked.damage != 0) {
    out << "; " << walked.damage << (walked.damage == 1 ? " damaged header" : " damaged headers")
        << " stepped over";
  }
  if (readError) out << "; stopped by a read error";
  out << "\n";
  // A read error outranks damage: the test did not get through the whole archive, whatever it
  // found before.
  if (readError) return kStatusReadError;
  if (bad != 0 || walked.damage != 0) return kStatusDamaged;
  return kStatusGood;
}

}  // namespace sfxbuild
