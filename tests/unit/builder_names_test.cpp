// The builder's rules for DOS names, DOS dates and comment text.
#include <gtest/gtest.h>

#include <ctime>

#include "builder/names.h"
#include "builder/text.h"

namespace {

using sfxbuild::NameSpace;

// A base of eight and an extension of three characters are the longest taken, and a dot needs text
// on both sides of it. A device name is refused with an extension too, but only when it is the
// whole base: LPT1.DOC fails, COM10 and CONSOLE pass. Lower case alone does not make a name
// invalid.
TEST(ShortName, WhatDosTakesAsItStands) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"README.TXT", true},    {"readme.txt", true},     {"A", true},
      {"ABCDEFGH.IJK", true},  {"ABCDEFGHI", false},     {"A.ABCD", false},
      {"A.", false},           {".A", false},            {"A.B.C", false},
      {"MY FILE.TXT", false},  {"A+B.TXT", false},       {"A[1].TXT", false},
      {"~$%&'()-.@^_", true},  {"A B", false},    {"{X}`!#.TXT", true},
      {"CON", false},          {"con.txt", false},       {"LPT1.DOC", false},
      {"COM9", false},         {"COM10", true},          {"CONSOLE", true},
      {"CAF\xC3\x89.TXT", false},  // non-ASCII stays out of names
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sfxbuild::IsValidShortName(c.name), c.valid) << c.name;
}

// The last dot splits off the extension, which is cut to three characters; earlier dots drop out.
// The base is then cut until it and the number fit in eight: "archive.tar.gz" gives ARCHIVETAR,
// then ARCHIV~1.GZ. A leading dot starts no extension, and the number is what makes a device name
// such as "con" usable.
TEST(ShortName, NumberedFormsOfOtherNames) {
  const struct {
    const char* host;
    const char* first;
  } cases[] = {
      {"Long file name.txt", "LONGFI~1.TXT"},  // blanks dropped, then cut
      {"stub_fields.cpp", "STUB_F~1.CPP"},
      {"archive.tar.gz", "ARCHIV~1.GZ"},
      {"v1.2.3 beta.txt", "V123BE~1.TXT"},
      {"page.html", "PAGE~1.HTM"},
      {".profile", "PROFIL~1"},
      {"a+b=c.txt", "A_B_C~1.TXT"},
      {"caf\xC3\xA9.txt", "CAF_~1.TXT"},  // one replacement per UTF-8 character
      {"\xFF\xFE.bin", "__~1.BIN"},       // stray bytes each count
      {"con.txt", "CON~1.TXT"},
      {"...", "_~1"},
      {"name.", "NAME~1"},
  };
  for (const auto& c : cases) {
    // A fresh name space for each row, so that every expected number is 1 whatever the other rows
    // claimed.
    NameSpace ns;
    EXPECT_EQ(ns.ClaimNumbered(c.host), c.first) << c.host;
  }
  // The number takes its room from the base: "~10" leaves five characters of the eight, and
  // "~65534" leaves just two, which AB fills.
  EXPECT_EQ(sfxbuild::NumberedName({"ABCDEFGH", "TXT"}, 10), "ABCDE~10.TXT");
  EXPECT_EQ(sfxbuild::NumberedName({"AB", ""}, 65534), "AB~65534");
}

// The calls share one name space and build on each other, so their order matters.
TEST(ShortName, NameSpaceGivesEachNameOnce) {
  NameSpace ns;
  EXPECT_EQ(ns.ClaimAsIs("readme.txt"), "README.TXT");
  EXPECT_EQ(ns.ClaimAsIs("README.TXT"), "");  // taken, whatever the case
  // A numbered claim starts at ~1 even for a name that would be valid without a number.
  EXPECT_EQ(ns.ClaimNumbered("README.TXT"), "README~1.TXT");
  EXPECT_EQ(ns.ClaimAsIs("Long name.txt"), "");  // not a short name
  EXPECT_EQ(ns.ClaimNumbered("Long name.txt"), "LONGNA~1.TXT");
  EXPECT_EQ(ns.ClaimNumbered("long_name.txt"), "LONG_N~1.TXT");
  // Without its blank this cuts to LONGNA, the base "Long name.txt" already holds with ~1, so it
  // gets ~2. "long_name.txt" kept its underscore, cut to LONG_N and so counted from 1.
  EXPECT_EQ(ns.ClaimNumbered("longname two.txt"), "LONGNA~2.TXT");
  // Uses up ~3 to ~9, so that the next claim needs two digits and its base shrinks from LONGNA to
  // LONGN.
  for (int i = 3; i <= 9; ++i) ns.ClaimNumbered("longname two.txt");
  EXPECT_EQ(ns.ClaimNumbered("longname two.txt"), "LONGN~10.TXT");
}

// SelfName is the name the file must have under DOS 2 to find itself, so it
// follows the same rules as every other short name, only cut instead of
// numbered.
TEST(ShortName, SelfNameIsTheCutShortName) {
  const struct {
    const char* path;
    const char* selfName;
  } cases[] = {
      {"out.exe", "OUT.EXE"},
      {"build/my-long-name.exe", "MY-LONG-.EXE"},
      {"dir\\inner.exe", "INNER.EXE"},      // a DOS separator ends the directory, too
      {"v1.2 beta.exe", "V12BETA.EXE"},     // blanks and inner dots dropped
      {"setup.exe.bak", "SETUPEXE.BAK"},
      {".hidden", "HIDDEN"},
      {"a+b=c.exe", "A_B_C.EXE"},           // what DOS forbids becomes '_'
      {"caf\xC3\xA9-installer.exe", "CAF_-INS.EXE"},  // one '_' per UTF-8 character
      {" .exe", "_.EXE"},                   // never an empty base
      {"...", "_"},
      {"name.", "NAME"},
  };
  for (const auto& c : cases) EXPECT_EQ(sfxbuild::SelfNameFor(c.path), c.selfName) << c.path;
  EXPECT_EQ(sfxbuild::CutName("readme.txt"), "README.TXT");
}

// The date packs year minus 1980, month and day; the time packs hour, minute and half the seconds,
// so 58 and 59 both give 29. Moments outside 1980 to 2107 become the first or last one that fits,
// date and time together. A leap second, 60, is held at 29 as well.
TEST(DosDate, LocalTimeEvenSecondsAndClamps) {
  const struct {
    int y, mo, d, h, mi, s;
    std::uint16_t date, time;
  } cases[] = {
      {2024, 2, 29, 23, 59, 59, (44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29},
      {2024, 2, 29, 23, 59, 58, (44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29},
      {1980, 1, 1, 0, 0, 1, (0 << 9) | (1 << 5) | 1, 0},
      {1979, 12, 31, 23, 59, 59, (0 << 9) | (1 << 5) | 1, 0},
      {1970, 1, 1, 0, 0, 0, (0 << 9) | (1 << 5) | 1, 0},
      {2107, 12, 31, 23, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {2108, 1, 1, 0, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {2016, 12, 31, 23, 59, 60, (36 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& c : cases) {
    const auto got = sfxbuild::ToDosDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(got.date, c.date) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(got.time, c.time) << c.h << ":" << c.mi << ":" << c.s;
  }
  // From a time_t, in local time.
  struct tm t {};
  t.tm_year = 2001 - 1900;
  // Months count from 0 here, so 8 is September, the 9 in the expected date.
  t.tm_mon = 8;
  t.tm_mday = 9;
  t.tm_hour = 1;
  t.tm_min = 46;
  t.tm_sec = 41;
  // Lets mktime work out whether daylight saving time applies; a fixed value could shift the hour
  // in some time zones.
  t.tm_isdst = -1;
  const auto got = sfxbuild::ToDosDateTime(std::mktime(&t));
  EXPECT_EQ(got.date, (21 << 9) | (9 << 5) | 9);
  EXPECT_EQ(got.time, (1 << 11) | (46 << 5) | 20);
  // A year before the epoch is before 1980 in every time zone, so the result does not depend on
  // the local one.
  EXPECT_EQ(sfxbuild::ToDosDateTime(std::time_t{-86400 * 365}).date, (1 << 5) | 1);
}

// Gives the converted bytes, or "<error>" with the message in ERROR. Success clears ERROR, so no
// message from an earlier call stays behind.
std::string Cp437(const std::string& utf8, std::string* error = nullptr) {
  const auto got = sfxbuild::Utf8ToCp437(utf8);
  if (error != nullptr) *error = got ? std::string() : got.error();
  return got ? std::string(got->begin(), got->end()) : "<error>";
}

// LF, CR LF and a lone CR each become one CR LF. Line ends at the very end are dropped, those at
// the start kept.
TEST(CommentText, Utf8BecomesCodePage437) {
  const struct {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\x9F \xE2\x96\x91\xE2\x96\x88 \xC2\xA0", "\xE1 \xB0\xDB \xFF"},  // ß ░█ NBSP
      {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB"},              // ╔═╗
      {"caf\xC3\xA9 \xC3\x89t\xC3\xA9", "caf\x82 \x90t\x82"},
      {"one\ntwo\r\nthree\rfour", "one\r\ntwo\r\nthree\r\nfour"},
      {"ends with line ends\n\n", "ends with line ends"},
      {"\xEF\xBB\xBFwith a byte-order mark", "with a byte-order mark"},
      {"\n\nleading lines stay", "\r\n\r\nleading lines stay"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437(c.utf8), c.cp437) << c.utf8;
}

TEST(CommentText, CharactersWithoutAFormAreNamed) {
  std::string error;
  // Columns count from 1 and in characters: nine stand before the euro sign, so it is at column
  // 10.
  EXPECT_EQ(Cp437("price: 5 \xE2\x82\xAC", &error), "<error>");
  EXPECT_EQ(error, "the character '\xE2\x82\xAC' (U+20AC) at line 1, column 10 has no form in code page 437");
  EXPECT_EQ(Cp437("a\nb\xF0\x9F\x98\x80", &error), "<error>");
  EXPECT_NE(error.find("(U+1F600) at line 2, column 2"), std::string::npos) << error;
  // The length is given because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(Cp437(std::string("a\0b", 3), &error), "<error>");
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  // In turn: a lead byte with nothing after it, an overlong form, a surrogate, and a continuation
  // byte without a lead.
  for (const char* bad : {"\xE1", "\xC0\xAF", "\xED\xA0\x80", "ab\x80"}) {
    EXPECT_EQ(Cp437(bad, &error), "<error>") << bad;
    EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
  }
}

TEST(CommentText, CodePage437ShownAsUtf8) {
  // The CR LF pair comes back as one LF, while the CR at the end, with no LF behind it, stays.
  const std::vector<std::uint8_t> bytes = {'a', 0xB0, 0xDB, '\r', '\n', 0xE1, '\r'};
  EXPECT_EQ(sfxbuild::Cp437ToUtf8(bytes), "a\xE2\x96\x91\xE2\x96\x88\n\xC3\x9F\r");
}

// Shown on a terminal: no control byte raw; in several lines only CR LF and
// a tab keep their layout.
TEST(CommentText, ControlBytesShownEscaped) {
  const struct {
    std::string bytes;
    bool lines;
    std::string shown;
  } cases[] = {
      {"\x1b[2J\x07\xDB", false, "\\x1b[2J\\x07\xE2\x96\x88"},
      {"a\r\nb\tc\rd\ne\x7f", false, "a\\x0d\\x0ab\\x09c\\x0dd\\x0ae\\x7f"},
      {"a\r\nb\tc\rd\ne\x7f", true, "a\nb\tc\\x0dd\\x0ae\\x7f"},
      {std::string("\0\x1f", 2), true, "\\x00\\x1f"},
  };
  for (const auto& c : cases) EXPECT_EQ(sfxbuild::ShownText(c.bytes, c.lines), c.shown) << c.bytes;
  // A host's UTF-8 name in a message of the builder's own keeps its letters.
  EXPECT_EQ(sfxbuild::ShownMessage("t/caf\xC3\xA9\x1b[1m\n.txt"), "t/caf\xC3\xA9\\x1b[1m\\x0a.txt");
}

}  // namespace
