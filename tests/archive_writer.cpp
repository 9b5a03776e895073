/*
 * Turns members and trailer records into the raw bytes of an archive. Sizes and checksums are
 * computed from the data unless the caller sets them, and nothing is validated, so a test can
 * write fields that contradict the data.
 */
#include "tests/archive_writer.h"


namespace testarc {

namespace {
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bitwise CRC-16, low bit first, starting from 0; empty data therefore gives 0.
std::uint16_t Crc16(const Bytes& data) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Always 29 bytes: mark, method, 13 of name, then 14 of sizes, date, time and CRC.
Bytes Header(const Member& m) {
  Bytes h;
  h.push_back(0x1A);
  h.push_back(m.method);
  // Short names are padded with NULs; one of 13 or more characters is cut to 13 and has no NUL.
  for (std::size_t i = 0; i < 13; ++i) h.push_back(i < m.name.size() ? m.name[i] : 0);
  // A compressed member whose expanded bytes are left empty gets size 0 and CRC 0 unless both are
  // set.
  const Bytes& expanded = m.method == 2 && m.expanded.empty() ? m.data : m.expanded;
  Put32(h, m.compressedSize.value_or(static_cast<std::uint32_t>(m.data.size())));
  Put16(h, m.date);
  Put16(h, m.time);
  Put16(h, m.crc.value_or(Crc16(expanded)));
  Put32(h, m.expandedSize.value_or(static_cast<std::uint32_t>(expanded.size())));
  return h;
}

Bytes EndMark() { return Bytes{0x1A, 0x00}; }

Bytes RecordBytes(const Record& r) {
  Bytes b{0xFE, r.type};
  Put16(b, r.entry);
  Put32(b, r.length.value_or(static_cast<std::uint32_t>(r.data.size())));
  b.insert(b.end(), r.data.begin(), r.data.end());
  return b;
}

Bytes Archive::Build() const {
  Bytes out;
  for (const Member& m : members) {
    const Bytes h = Header(m);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), m.data.begin(), m.data.end());
  }
  if (endMark) {
    out.push_back(0x1A);
    out.push_back(0x00);
  }
  for (const Record& r : records) {
    const Bytes b = RecordBytes(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  if (trailerEnd) {
    out.push_back(0xFE);
    out.push_back(0x00);
  }
  return out;
}

Member Stored(const std::string& name, const std::string& text) {
  Member m;
  m.name = name;
  m.data = ToBytes(text);
  return m;
}

Record Comment(std::uint16_t entry, const std::string& text) {
  return Record{1, entry, ToBytes(text), std::nullopt};
}

Record Path(std::uint16_t entry, const std::string& path) {
  return Record{2, entry, ToBytes(path), std::nullopt};
}

}  // namespace testarc
