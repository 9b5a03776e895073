// The `list` and `test` commands, on streams so that tests can call them.
#ifndef SFX_BUILDER_REPORT_H
#define SFX_BUILDER_REPORT_H

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace sfxbuild {

// Exit statuses of `test`, those of the stub.
constexpr int kStatusGood = 0;
constexpr int kStatusDamaged = 1;
constexpr int kStatusReadError = 7;

// One line per member (stored path and name, method, compressed and
// expanded size, ratio, date, time, CRC), the stub's damage messages where
// it would print them, then the archive comment, the member comments and
// the totals.  kStatusGood, or kStatusReadError when the file cannot be read
// or holds no archive.
//
// kVerbose gives a block per member instead (every field, its comments),
// then the archive comment and the totals; kJson one JSON object per member
// and line, for scripts, with the stub's damage messages on `err`:
//   {"name": "A.TXT", "stored_path": "SUB\\", "method": 2, "method_name": "stored",
//    "packed": 12, "size": 12, "date": "2026-12-24", "time": "09:00:00",
//    "crc": "1A2B", "comments": ["..."]}
// Strings are the archive's code page 437 as UTF-8.
enum class ListFormat { kTable, kVerbose, kJson };
int ListArchive(const std::filesystem::path& file, std::ostream& out, std::ostream& err,
                ListFormat format = ListFormat::kTable);

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& utf8);

// Expands every member in memory and checks its CRC: one line per member and
// a summary.  kStatusGood when every member is good, kStatusDamaged after a
// CRC mismatch or a damaged header or record, kStatusReadError after a read
// error (also when the file cannot be opened or holds no archive).
int TestArchive(const std::filesystem::path& file, std::ostream& out, std::ostream& err);

// "YYYY-MM-DD" and "HH:MM:SS" of DOS packed forms.
std::string FormatDosDate(std::uint16_t date);
std::string FormatDosTime(std::uint16_t time);

}  // namespace sfxbuild

#endif
