// The paths only DOS has: the own file found by SelfName before DOS 3, the
// buffer sizing at the edge of memory, a full disk, another drive and keys
// typed at the console.
#include "method10/decoder.h"
#include "tests/dosbox/cases.h"

using testarc::Archive;
using testarc::Stored;

namespace stubcase {

namespace {

// What HOG.COM must leave so that the stub's largest free block is
// `paragraphs` once it has shrunk itself to its 1,024 paragraphs and taken
// its work area: DOS loads the stub into the block HOG.COM leaves, and each
// of the two blocks behind the stub costs a paragraph for its header.
std::string KeepFreeFor(unsigned paragraphs) {
  const unsigned work = (method10::DecoderWorkSize() + 15u) / 16u;
  return "\\HOG.COM " + std::to_string(paragraphs + 1024 + 1 + work + 1);
}

std::vector<Case> MakeDosOnlyCases() {
  std::vector<Case> cases;
  Archive one;
  one.members = {Stored("A.TXT", "a")};
  {
    // Before DOS 3 the stub opens the name `sfxbuild attach` recorded, in the
    // current directory: right where the file was copied under that name,
    // and not found from anywhere else.
    Case c;
    c.name = "SelfNameFindsTheFileInItsOwnDirectory";
    c.archive = one.Build();
    c.exe = "selfextract.exe";
    c.runAs = "SELFEXTR.EXE";
    c.dosBefore = {"ver set 2 11"};
    c.dosAfter = {"ver set 5 0"};
    c.out = Expanded("A.TXT");
    c.files = {{"A.TXT", "a", std::nullopt}};
    c.dosOnly = true;
    cases.push_back(c);
    c.name = "SelfNameIsNotFoundFromElsewhere";
    c.dirs = {"SUB"};
    c.runDir = "SUB";
    c.out = "Could not open SELFEXTR.EXE\r\n";
    c.files = {};
    c.absent = {"A.TXT", "SUB/A.TXT"};
    cases.push_back(c);
    // From DOS 3 on, the full path behind the environment finds it anywhere.
    c.name = "FullPathFindsTheFileFromElsewhere";
    c.dosBefore = {};
    c.dosAfter = {};
    c.out = Expanded("A.TXT");
    c.files = {{"SUB/A.TXT", "a", std::nullopt}};
    c.absent = {"A.TXT"};
    cases.push_back(c);
  }
  {
    // Half of the largest free block, less 6,000 bytes, in whole 512-byte
    // units, is the input buffer; below 62 paragraphs the run cannot start.
    // 877 paragraphs give 32, before the own file is even opened.
    Case c;
    c.name = "OneParagraphTooFewIsInsufficientMemory";
    c.archive = one.Build();
    c.dosBefore = {KeepFreeFor(877)};
    c.dosAfter = {"\\HOG.COM"};
    c.out = "Insufficient Memory\r\n";
    c.exitCode = 2;
    c.absent = {"A.TXT"};
    c.dosOnly = true;
    cases.push_back(c);
  }
  {
    // 878 paragraphs give the smallest input buffer, 1,024 bytes: stored and
    // compressed members many times its size still come out whole.
    Case c;
    c.name = "SmallestBuffersStillExtract";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of many\r\n";
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<char>((i * 7919) >> 3 ^ i));
    c.inputs = {{"noise.bin", noise, std::nullopt}, {"text.txt", text, std::nullopt}};
    c.method = "auto";
    c.dosBefore = {KeepFreeFor(878)};
    c.dosAfter = {"\\HOG.COM"};
    c.out = Expanded("NOISE.BIN") + Expanded("TEXT.TXT");
    c.files = {{"NOISE.BIN", noise, std::nullopt}, {"TEXT.TXT", text, std::nullopt}};
    c.dosOnly = true;
    cases.push_back(c);
  }
  {
    // The first write of 65,024 bytes does not fit the 32 KiB drive.
    Case c;
    c.name = "FullDiskIsReportedAndTheFileRemoved";
    Archive a;
    a.members = {Stored("FULL.TXT", std::string(100000, 'f')), Stored("B.TXT", "b")};
    c.archive = a.Build();
    c.args = {"D:\\"};
    c.out = "Expanding D:\\FULL.TXT" + Bar(0) + "Disk full or write error\r\n";
    c.exitCode = 7;
    c.absent = {"D:/FULL.TXT", "D:/B.TXT"};
    c.drive = Drive{'D', 32};
    c.dosOnly = true;
    cases.push_back(c);
    // Expanded data goes out from the output buffer when it is full: after
    // 65,024 of 100,000 bytes, six cells of the bar.
    c.name = "FullDiskWhileExpandingIsReportedAndTheFileRemoved";
    c.archive.clear();
    c.inputs = {{"full.txt", std::string(100000, 'f'), std::nullopt}, {"b.txt", "b", std::nullopt}};
    c.method = "10";
    c.out = "Expanding D:\\FULL.TXT" + Bar(0) + std::string(6, '\xDB') + "Disk full or write error\r\n";
    cases.push_back(c);
  }
  {
    // A member named after a device (with any extension) would open the
    // device: its data would go to the screen or the printer, or hang on a
    // serial port.  Even with /W none is opened as a file.
    Case c;
    c.name = "DeviceNamesAreNoFiles";
    Archive a;
    a.members = {Stored("CON", "to the screen"), Stored("PRN", "to the printer"),
                 Stored("AUX.TXT", "to the serial port"), Stored("NUL", "nowhere"),
                 Stored("B.TXT", "b")};
    c.archive = a.Build();
    c.dirs = {"out"};
    c.args = {"out", "/W"};
    c.out = "Could not open out\\CON\r\nCould not open out\\PRN\r\nCould not open out\\AUX.TXT\r\n"
            "Could not open out\\NUL\r\n" + Expanded("out\\B.TXT");
    c.files = {{"out/B.TXT", "b", std::nullopt}};
    c.dosOnly = true;
    cases.push_back(c);
  }
  for (const char* method : {"10", "11"}) {
    // The deepest calls: a decoder step under the pump, the run and the
    // member's creation.
    Case c = RoundTrip(method);
    c.name = "StackOfMethod" + std::string(method) + "StaysWellInsideItsRoom";
    c.stackProbe = true;
    c.dosOnly = true;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "DestinationOnAnotherDrive";
    c.archive = one.Build();
    c.args = {"E:\\OUT"};
    c.out = Expanded("E:\\OUT\\A.TXT");
    c.files = {{"E:/OUT/A.TXT", "a", std::nullopt}};
    c.absent = {"A.TXT"};
    c.drive = Drive{'E', 0};
    c.dosOnly = true;
    cases.push_back(c);
  }
  {
    // A drive that does not exist: DOS answers the create with "path not
    // found", so each member cannot be opened (the host layer calls every
    // drive letter an invalid drive).
    Case c;
    c.name = "MissingDriveCannotBeOpened";
    Archive a;
    a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
    c.archive = a.Build();
    c.args = {"Q:\\OUT"};
    c.out = "Could not open Q:\\OUT\\A.TXT\r\nCould not open Q:\\OUT\\B.TXT\r\n";
    c.dosOnly = true;
    cases.push_back(c);
  }
  {
    // Typed keys, not redirected input: x is no answer, y continues, n keeps
    // the existing file.
    Case c;
    c.name = "KeysTypedAtTheConsole";
    Archive a;
    a.members = {Stored("A.TXT", "new"), Stored("B.TXT", "b")};
    a.records = {testarc::Comment(0, "c")};
    c.archive = a.Build();
    c.before = {{"A.TXT", "old", std::nullopt}};
    c.keys = "xyn";
    c.console = true;
    c.out = "c\r\nContinue? [Y/N]:xy\r\nA.TXT exists.  Overwrite it? [Y/N]:n\r\n" + Expanded("B.TXT");
    c.files = {{"A.TXT", "old", std::nullopt}, {"B.TXT", "b", std::nullopt}};
    c.quirks = kNoEcho;
    c.dosOnly = true;
    cases.push_back(c);
  }
  return cases;
}

}  // namespace

const std::vector<Case>& DosOnlyCases() {
  static const std::vector<Case> cases = MakeDosOnlyCases();
  return cases;
}

}  // namespace stubcase
