/*
 * Lists or tests the members of one archive and turns the outcome into an exit status. Both
 * commands open the file and locate the archive first, then walk it with callbacks that collect or
 * print what comes. Listing holds everything back until the walk is over, since the column width
 * depends on all names; testing prints each result as it goes, expanding the data only to compare
 * its CRC. Failures to read go to err, while damage found by the walk appears among the results.
 */
#include "tools/report.h"

#include <algorithm>
#include <cstdio>
#include <variant>
#include <vector>

#include "archive/format.h"
#include "console/console.h"
#include "tools/expand.h"
#include "tools/inspect.h"
#include "tools/text.h"

namespace sfxbuild {

namespace {

std::string MethodName(std::uint8_t method) {
  if (method == archive::kMethodStored) return "stored";
  return std::to_string(method);
}

// Rounds to the nearest percent by adding half the divisor: 2 of 3 bytes gives (200 + 1) / 3 =
// 67%. An empty member has no ratio, which also avoids a division by zero. Data that grew when
// packed shows more than 100%.
std::string Ratio(std::uint64_t packed, std::uint64_t size) {
  if (size == 0) return "-";
  return std::to_string((packed * 100 + size / 2) / size) + "%";
}

// Text already as wide as the column comes back uncut, so a long value pushes the line out rather
// than losing characters.
std::string Pad(std::string s, std::size_t width, bool right = false) {
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

std::string Hex4(std::uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// Reports its own failure on err, so callers only return the status. `where` is set only on
// success.
bool Open(ArchiveFile& file, const std::filesystem::path& path, ArchiveLocation* where, std::ostream& err) {
  if (const Status opened = file.Open(path); !opened) {
    err << "sfxbuild: " << opened.error() << "\n";
    return false;
  }
  const auto located = LocateArchive(file);
  if (!located) {
    err << "sfxbuild: " << path.string() << ": " << located.error() << "\n";
    return false;
  }
  *where = *located;
  return true;
}

void PrintComment(std::ostream& out, const std::string& title, const std::vector<std::uint8_t>& text) {
  out << "\n" << title << "\n" << Cp437ToUtf8(text) << "\n";
}

}  // namespace

// The year since 1980 is in the top 7 bits, the month in the next 4 and the day in the low 5:
// 0x5A21 gives 45, 1 and 1, or 2025-01-01. Nothing is range-checked, so a zero date prints as
// 1980-00-00.
std::string FormatDosDate(std::uint16_t date) {
  char b[16];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return b;
}

// Seconds are stored in units of two: 0x6C3D holds 13, 33 and 29, and prints as 13:33:58.
std::string FormatDosTime(std::uint16_t time) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return b;
}

int ListArchive(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
  ArchiveFile file;
  ArchiveLocation where;
  if (!Open(file, path, &where, err)) return kStatusReadError;

  // Lines are gathered first so that the name column fits the longest name.
  std::vector<std::variant<std::string, MemberView>> lines;
  std::vector<std::vector<std::uint8_t>> archiveComments;
  WalkCallbacks cb;
  // Messages go into the same list as the members, so that each is printed at the place in the
  // table where the walk met the damage.
  cb.message = [&](const std::string& text) { lines.emplace_back(text); };
  cb.archiveComment = [&](const std::vector<std::uint8_t>& text) { archiveComments.push_back(text); };
  cb.member = [&](const MemberView& m) {
    lines.emplace_back(m);
    return true;
  };
  const WalkResult walked = WalkArchive(path, where.offset, cb);

  // Starts at the length of the heading "Name", which still has to fit when all names are shorter.
  std::size_t width = 4;
  for (const auto& line : lines) {
    if (const auto* m = std::get_if<MemberView>(&line)) {
      width = std::max(width, m->storedPath.size() + m->name.size());
    }
  }
  out << path.string() << ": " << where.kind << ", archive at offset " << where.offset << "\n\n";
  out << Pad("Name", width) << "  Method      Packed        Size  Ratio  Date        Time      CRC\n";
  // 64-bit totals, since the sum of several 32-bit sizes may not fit in 32 bits.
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
    out << Pad(m.storedPath + m.name, width) << "  " << Pad(MethodName(m.method), 6) << "  "
        << Pad(std::to_string(m.compressedSize), 10, true) << "  "
        << Pad(std::to_string(m.expandedSize), 10, true) << "  "
        << Pad(Ratio(m.compressedSize, m.expandedSize), 5, true) << "  " << FormatDosDate(m.date) << "  "
        << FormatDosTime(m.time) << "  " << Hex4(m.crc) << "\n";
  }
  for (const auto& c : archiveComments) PrintComment(out, "Archive comment:", c);
  for (const auto& line : lines) {
    if (const auto* m = std::get_if<MemberView>(&line)) {
      for (const auto& c : m->comments) PrintComment(out, "Comment of " + m->storedPath + m->name + ":", c);
    }
  }
  out << "\n";
  // The ten spaces stand for the method column and the gaps on both sides of it (2 + 6 + 2), which
  // puts the totals under Packed and Size.
  out << Pad(std::to_string(members) + (members == 1 ? " member" : " members"), width) << "          "
      << Pad(std::to_string(packed), 10, true) << "  " << Pad(std::to_string(size), 10, true) << "  "
      << Pad(Ratio(packed, size), 5, true) << "\n";
  // What was gathered before the error has been printed by now. Damaged headers show up as
  // messages in the table but leave the status good, unlike in TestArchive.
  if (walked.readError) {
    err << "sfxbuild: " << path.string() << ": the walk stopped at a read error\n";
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
  WalkCallbacks cb;
  cb.message = [&](const std::string& text) { out << text << "\n"; };
  cb.member = [&](const MemberView& m) {
    out << m.storedPath << m.name << "  ";
    // The read callback moves its own position on, because the expander asks for the packed data
    // piece by piece.
    std::uint32_t at = m.dataAt;
    const Expansion e = ExpandMemberData(
        m.method, m.compressedSize,
        [&](std::uint8_t* buffer, std::size_t size) {
          const long n = file.Read(at, buffer, size);
          if (n > 0) at += static_cast<std::uint32_t>(n);
          return n;
        },
        [](std::span<const std::uint8_t>) { return true; });
    // An unsupported method is sorted out first, so that its CRC is not compared and it does not
    // count as a mismatch.
    if (!e.supported) {
      ++unsupported;
      out << kTextCompressionType << unsigned{m.method} << kTextNotSupported << "\n";
    } else if (e.readError) {
      readError = true;
      out << "read error\n";
      err << "sfxbuild: " << file.lastError() << "\n";
      // Ends the walk. This member enters none of the three counts; the summary names the read
      // error instead.
      return false;
    } else if (e.crc != m.crc) {
      ++bad;
      out << kTextCrcMismatch << "\n";
    } else {
      ++good;
      out << "OK\n";
    }
    // Shows each result at once, as expanding the next member may take a while.
    out.flush();
    return true;
  };
  const WalkResult walked = WalkArchive(path, where.offset, cb);
  // The walk's flag covers its reads of headers and trailer; an error in a member's data has
  // already set readError in the callback.
  if (walked.readError) {
    readError = true;
    err << "sfxbuild: " << path.string() << ": the walk stopped at a read error\n";
  }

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
  // A read error outranks damage, for the archive was not tested to its end. Unsupported members
  // alone leave the status good.
  if (readError) return kStatusReadError;
  if (bad != 0 || walked.damage != 0) return kStatusDamaged;
  return kStatusGood;
}

}  // namespace sfxbuild
