// Writes raw archives for the tests, including deliberately damaged ones.
#ifndef SFX_TESTS_ARCHIVE_WRITER_H
#define SFX_TESTS_ARCHIVE_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testarc {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s);
std::uint16_t Crc16(const Bytes& data);

struct Member {
  std::string name;
  Bytes data;                      // the member data as stored in the archive
  std::uint8_t method = 2;
  std::uint16_t date = 0x5A21;     // 2025-01-01
  std::uint16_t time = 0x6000;     // 12:00:00
  std::optional<std::uint16_t> crc;            // default: CRC of expanded
  std::optional<std::uint32_t> expandedSize;   // default: expanded.size()
  std::optional<std::uint32_t> compressedSize; // default: data.size()
  Bytes expanded;                  // for compressed members; stored: data
};

struct Record {
  std::uint8_t type;
  std::uint16_t entry;
  Bytes data;
  std::optional<std::uint32_t> length;  // default: data.size()
};

Bytes Header(const Member& m);
Bytes EndMark();
Bytes RecordBytes(const Record& r);

struct Archive {
  std::vector<Member> members;
  std::vector<Record> records;
  bool endMark = true;
  bool trailerEnd = true;  // FE 00 at the very end

  Bytes Build() const;
};

Member Stored(const std::string& name, const std::string& text);
Record Comment(std::uint16_t entry, const std::string& text);
Record Path(std::uint16_t entry, const std::string& path);

}  // namespace testarc

#endif
