// DOS names for host files: 8.3 names, the unique short names given to host
// names that are not 8.3 names, and DOS dates and times.
#ifndef SFX_BUILDER_NAMES_H
#define SFX_BUILDER_NAMES_H

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "builder/short_name.h"

namespace sfxbuild {

// True when the name, upper-cased, is one DOS takes as it stands: one to
// eight name characters, optionally a dot and one to three more, no
// character that DOS forbids and no device name (CON, NUL, LPT1, ...), which
// DOS would open instead of a file whatever the extension.
bool IsValidShortName(std::string_view name);

// ASCII letters upper-cased; everything else unchanged.
std::string UpperAscii(std::string_view s);

// A host name cut into the parts of a short name: leading dots dropped, the
// extension behind the last remaining dot, ASCII letters upper-cased, blanks
// and further dots dropped, and every other character DOS forbids (and every
// character outside ASCII, counted once per UTF-8 sequence) replaced by '_'.
// The extension is cut to three.
struct ShortParts {
  std::string base;
  std::string ext;
};
ShortParts CleanParts(std::string_view hostName);

// BASE~N.EXT with as much of the base as leaves the whole at eight.
std::string NumberedName(const ShortParts& parts, unsigned n);

// BASE.EXT with the base cut to eight: the name a file is given where no
// other name has to be kept apart from it.  "out.exe" gives "OUT.EXE",
// "my-long-name.exe" gives "MY-LONG-.EXE".
std::string CutName(std::string_view hostName);

// The self-extracting file's SelfName: the CutName of the last part of its
// path, behind the last '/' or '\'.
std::string SelfNameFor(std::string_view path);

// The names taken in one DOS directory, by files and subdirectories alike.
class NameSpace {
 public:
  // Takes the host name as it stands (upper-cased) when it is a valid short
  // name that is still free; empty otherwise.
  std::string ClaimAsIs(std::string_view hostName);
  // Takes the first free BASE~N.EXT.
  std::string ClaimNumbered(std::string_view hostName);

 private:
  std::set<std::string> taken_;
  std::map<std::string, unsigned> lastNumber_;  // by base and extension
};

// A DOS packed date and time.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// The local time of t, seconds rounded down to even; before 1980 it becomes
// 1980-01-01 00:00:00, after 2107 the last time DOS can record.
DosDateTime ToDosDateTime(std::time_t t);
// The same for a broken-down local time (fields as in struct tm).
DosDateTime ToDosDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace sfxbuild

#endif
