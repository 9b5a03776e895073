// Turns the member just read into a file: output path, overwrite question,
// file and directory creation, expansion, date and time, and deletion of a
// failed file.
#ifndef SFX_EXTRACT_OUTPUT_H
#define SFX_EXTRACT_OUTPUT_H

#include <cstdint>

#include "dos/dos.h"

constexpr unsigned kOutputPathSize = 160;

// Extracts the member whose header was read last into destination (empty,
// or ending in a backslash or colon).  True when its file was written whole;
// false when it was skipped, declined, refused or failed, each already said.
bool ExtractMember(const char* destination);

// The stub's overwrite question: prints the path and " exists.  Overwrite
// it?", then asks.  1 for yes.
std::uint16_t AskOverwrite(const char* path);

// Creates the file at path, and the directories on its way when they are
// missing.  The handle, or kNoHandle after the failure has been reported.
std::uint16_t CreateOutputFile(const char* path);

// False when a member would be written outside the destination directory: a
// name that is no plain file name (dots and blanks alone, or holding a
// separator, a colon or no NUL), or (with stored paths in use) a stored path
// that is absolute, names a drive, or has a component that climbs or vanishes
// once DOS has dropped its blanks ("..", ". .", "...", " ").
bool IsSafeMemberPath(const char* storedPath, bool useStoredPath, const std::uint8_t* name);

#endif
