// The one comparison of two method-10 work areas that the lockstep test and
// the fuzz target share: the host's word-wise step against the byte-wise one.
#ifndef SFX_TESTS_UNIT_METHOD10_TWIN_H
#define SFX_TESTS_UNIT_METHOD10_TWIN_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "method10/state.h"

namespace method10_test {

// Where two work areas differ in what the decoder keeps: the header, the
// bytes on decodeStack (those above stackDepth are left over from earlier
// strings, and the two steps leave different ones; after the end, when the
// header is not written back, none is kept), the tables and the ring.
inline std::string StateDifference(const std::uint8_t* wide, const std::uint8_t* byteWise, bool ended) {
  using S = method10::Method10State;
  const unsigned depth =
      ended ? 0
            : std::min<unsigned>(byteWise[S::kStackDepth] | byteWise[S::kStackDepth + 1] << 8,
                                 S::kTableEntries);
  struct Part {
    const char* name;
    unsigned begin, end;
  };
  const Part parts[] = {{"header", 0, S::kHeaderSize},
                        {"decodeStack", S::kDecodeStack, S::kDecodeStack + depth},
                        {"prefixTable", S::kPrefixTable, S::kSuffixTable},
                        {"suffixTable", S::kSuffixTable, S::kCounterTable},
                        {"counterTable", S::kCounterTable, S::kHistoryRing},
                        {"historyRing", S::kHistoryRing, S::kSize}};
  for (const Part& part : parts) {
    if (std::memcmp(wide + part.begin, byteWise + part.begin, part.end - part.begin) == 0) continue;
    unsigned i = part.begin;
    while (wide[i] == byteWise[i]) ++i;
    return std::string(part.name) + " byte " + std::to_string(i - part.begin);
  }
  return {};
}

}  // namespace method10_test

#endif
