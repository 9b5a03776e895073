// DOS dates and times as host times: a DOS file time is a local time with
// no zone, read in the zone that the host has when the run begins.
#include <stdlib.h>
#include <time.h>

#include "dos/posix/layer.h"

namespace dos::posix {
namespace {

bool SameFields(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// mktime of a local time with tm_isdst -1, without mktime's look at the
// zone file at every call (a stat of /etc/localtime per file when TZ is
// unset; localtime_r looks once).  Where the zone's offset is the same a
// day before, at and a day after the time read as UTC, the local time
// names exactly one instant, the one mktime gives, and reading it back
// proves it.  Fields out of range and times near a change of offset are
// left to mktime itself.
time_t LocalToTime(struct tm local) {
  struct tm utc = local;
  const time_t u = timegm(&utc);
  if (u != static_cast<time_t>(-1) && SameFields(utc, local)) {
    const time_t dayBefore = u - 86400, dayAfter = u + 86400;
    struct tm before, at, after;
    if (localtime_r(&dayBefore, &before) != nullptr && localtime_r(&u, &at) != nullptr &&
        localtime_r(&dayAfter, &after) != nullptr && before.tm_gmtoff == at.tm_gmtoff &&
        after.tm_gmtoff == at.tm_gmtoff) {
      const time_t t = u - at.tm_gmtoff;
      struct tm back;
      if (localtime_r(&t, &back) != nullptr && SameFields(back, local)) return t;
    }
  }
  return mktime(&local);
}

// The last date and time read, and the instant they name: the members of
// an archive mostly share a few stamps (a tree copied or built at once has
// one), and each reading costs four localtime_r, each of which looks the
// zone up in the environment again.
struct Reading {
  bool valid = false;
  std::uint16_t time = 0, date = 0;
  time_t instant = 0;
};
Reading g_last;

}  // namespace

// The zone as it stands when the run begins serves the whole run's dates
// (LocalToTime reads it with localtime_r, which does not look again).
void ReadTimeZone() {
  tzset();
  g_last.valid = false;
}

time_t HostTime(std::uint16_t time, std::uint16_t date) {
  if (g_last.valid && g_last.time == time && g_last.date == date) return g_last.instant;
  struct tm local {};
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  g_last = Reading{true, time, date, LocalToTime(local)};
  return g_last.instant;
}

}  // namespace dos::posix
