#include "extract/output.h"

#include "archive/format.h"
#include "archive/header_reader.h"
#include "archive/run_hooks.h"
#include "archive/run_state.h"
#include "console/console.h"
#include "extract/decoders.h"
#include "extract/pump.h"

namespace {

constexpr std::uint16_t kFindAnyFile = 7;  // normal, read-only, hidden, system
constexpr unsigned kDtaSize = 43;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends text up to its NUL, or up to limit bytes when it has none; false
// when the path's buffer is full first.
bool Append(char* path, unsigned* length, const char* text, unsigned limit) {
  for (unsigned i = 0; i < limit && text[i] != '\0'; ++i) {
    if (*length == kOutputPathSize - 1) return false;
    path[(*length)++] = text[i];
  }
  return true;
}

// DOS drops the blanks in a path component before it reads it, and takes a
// component of dots alone as a climb: ".." one level up, and "..." (as
// DOSBox does) two.  So ". ." and ".. " climb as ".." does, and a component of
// blanks alone vanishes and leaves two separators in a row.  The number of
// dots in a component made of dots and blanks alone, or kNotDotsAlone.
constexpr unsigned kNotDotsAlone = 0xFFFF;

unsigned DotsIn(const char* component, unsigned length) {
  unsigned dots = 0;
  for (unsigned i = 0; i < length; ++i) {
    if (component[i] == '.') {
      ++dots;
    } else if (component[i] != ' ') {
      return kNotDotsAlone;
    }
  }
  return dots;
}

void ReportCouldNotOpen(const char* path) {
  PrintString(kTextCouldNotOpen);
  PrintLine(path);
}

}  // namespace

bool IsSafeMemberPath(const char* storedPath, bool useStoredPath, const std::uint8_t* name) {
  const char* const text = reinterpret_cast<const char*>(name);
  unsigned nameLength = 0;
  while (nameLength < archive::kNameSize && text[nameLength] != '\0') {
    if (IsSeparator(text[nameLength]) || text[nameLength] == ':') return false;
    ++nameLength;
  }
  if (nameLength == archive::kNameSize) return false;  // no NUL: no 8.3 name
  // Empty, "." or "..", however padded: the path would name a directory.
  if (DotsIn(text, nameLength) != kNotDotsAlone) return false;

  if (!useStoredPath) return true;
  if (IsSeparator(storedPath[0])) return false;
  unsigned componentStart = 0;
  for (unsigned i = 0;; ++i) {
    const char c = storedPath[i];
    if (c == ':') return false;
    if (c == '\0' || IsSeparator(c)) {
      const unsigned length = i - componentStart;
      const unsigned dots = DotsIn(storedPath + componentStart, length);
      if (length != 0 && dots != kNotDotsAlone && dots != 1) return false;
      if (c == '\0') return true;
      componentStart = i + 1;
    }
  }
}

namespace {

// A name such as CON or PRN (with any extension, in any directory) opens a
// device, not a file: a member of that name would go to the screen, the
// printer or a serial port.  It is refused as a file that cannot be opened.
std::uint16_t RefuseDevice(std::uint16_t handle, const char* path) {
  if (handle != kNoHandle && dos::IsDevice(handle)) {
    dos::CloseFile(handle);
    ReportCouldNotOpen(path);
    return kNoHandle;
  }
  return handle;
}

}  // namespace

std::uint16_t CreateOutputFile(const char* path) {
  const dos::FarPtr name = dos::FarPtr::FromNear(path);
  dos::Result r = dos::CreateFile(name);
  if (!r.ok && r.value == dos::kErrorPathNotFound) {
    // A directory on the way is missing: create each one, outermost first,
    // in a copy of the path that the stored-path buffer lends (its contents
    // are in the path already).  The part behind the last separator is the
    // file name.
    char* copy = StoredPath;
    unsigned length = 0;
    while (path[length] != '\0') ++length;
    if (length >= kStoredPathSize) {
      ReportCouldNotOpen(path);
      return kNoHandle;
    }
    for (unsigned i = 0; i <= length; ++i) {
      copy[i] = path[i];
      if (IsSeparator(copy[i])) {
        const char separator = copy[i];
        copy[i] = '\0';
        dos::CreateDirectory(dos::FarPtr::FromNear(copy));
        copy[i] = separator;
      }
    }
    r = dos::CreateFile(name);
  }
  return RefuseDevice(CheckOpenResult(r, name), path);
}

std::uint16_t AskOverwrite(const char* path) {
  PrintString(path);
  PrintString(kTextExists);
  return AskYesNo();
}

bool ExtractMember(const char* destination) {
  const std::uint8_t method = HeaderMethod();
  if (!IsSupportedMethod(method)) {
    PrintString(kTextCompressionType);
    PrintDecimal(method);
    PrintLine(kTextNotSupported);
    return false;
  }

  char outputPath[kOutputPathSize];
  unsigned length = 0;
  const char* name = reinterpret_cast<const char*>(EntryHeader + archive::kNameAt);
  const bool fits = Append(outputPath, &length, destination, kOutputPathSize) &&
                    (!UseStoredPaths || Append(outputPath, &length, StoredPath, kStoredPathSize)) &&
                    Append(outputPath, &length, name, archive::kNameSize);
  outputPath[length] = '\0';
  if (!fits || !IsSafeMemberPath(StoredPath, UseStoredPaths != 0, EntryHeader + archive::kNameAt)) {
    ReportCouldNotOpen(outputPath);
    return false;
  }

  std::uint8_t transferArea[kDtaSize];
  const dos::FarPtr savedDta = dos::GetDta();
  dos::SetDta(dos::FarPtr::FromNear(transferArea));
  const bool exists = dos::FindFirst(dos::FarPtr::FromNear(outputPath), kFindAnyFile);
  dos::SetDta(savedDta);
  if (exists && !AlwaysOverwrite && !hooks::AnswerOverwrite(outputPath)) return false;

  const std::uint16_t handle = CreateOutputFile(outputPath);
  if (handle == kNoHandle) return false;
  OutputHandle = handle;
  PrintString(kTextExpanding);
  PrintString(outputPath);
  const std::uint8_t expanded = ExpandMember();
  dos::SetFileDateTime(OutputHandle, HeaderFileTime(), HeaderFileDate());
  dos::CloseFile(OutputHandle);
  if (!expanded) dos::DeleteFile(dos::FarPtr::FromNear(outputPath));
  return expanded != 0;
}
