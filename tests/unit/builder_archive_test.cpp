// The builder's archive side: the bytes `create` writes, the search for the
// archive in a file, and expanding members in memory.  (`list` and `test`
// walk with the stub's own code over the host's DOS layer: tests/walk/.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <sstream>

#include "archive/fields.h"
#include "archive/format.h"
#include "method11/encoder.h"
#include "tests/archive_writer.h"
#include "tests/unit/stub_fixture.h"
#include "builder/create.h"
#include "builder/expand.h"
#include "builder/files.h"
#include "builder/inspect.h"
#include "builder/stub_fields.h"

namespace fs = std::filesystem;
using testarc::Archive;
using testarc::Bytes;
using testarc::Stored;

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string t = (fs::temp_directory_path() / "sfxbuild-unit.XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& p, const Bytes& data) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                           static_cast<std::streamsize>(data.size()));
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

sfxbuild::PlannedMember Planned(const std::string& storedPath, const std::string& name) {
  sfxbuild::PlannedMember m;
  if (!storedPath.empty()) m.storedPath = std::make_shared<const std::string>(storedPath);
  m.name = name;
  return m;
}

TEST(Written, HeaderLayout) {
  const Bytes h = sfxbuild::HeaderBytes(11, "README.TXT", 0x01020304, 0x5A21, 0x6000, 0xBEEF, 0x01CAFFFF);
  const Bytes want = {0x1A, 11,   'R',  'E',  'A',  'D',  'M',  'E',  '.',  'T',  'X',  'T',  0,    0,    0,
                      0x04, 0x03, 0x02, 0x01, 0x21, 0x5A, 0x00, 0x60, 0xEF, 0xBE, 0xFF, 0xFF, 0xCA, 0x01};
  EXPECT_EQ(h, want);
}

TEST(Written, TrailerHasRecordsOnlyWhereThereIsSomethingToRecord) {
  sfxbuild::Plan plan;
  plan.members = {Planned("", "A.TXT"), Planned("DOCS\\", "B.TXT"), Planned("", "C.TXT")};
  sfxbuild::CreateOptions options;
  EXPECT_EQ(sfxbuild::TrailerBytes(plan, options),
            Concat(testarc::RecordBytes(testarc::Path(2, "DOCS\\")), Bytes{0xFE, 0x00}));

  options.archiveComment = testarc::ToBytes("Hello");
  options.memberComments[1] = {testarc::ToBytes("about B")};
  options.memberComments[2] = {testarc::ToBytes("about C")};
  Bytes want = testarc::RecordBytes(testarc::Comment(0, "Hello"));
  want = Concat(want, testarc::RecordBytes(testarc::Comment(2, "about B")));
  want = Concat(want, testarc::RecordBytes(testarc::Path(2, "DOCS\\")));
  want = Concat(want, testarc::RecordBytes(testarc::Comment(3, "about C")));
  EXPECT_EQ(sfxbuild::TrailerBytes(plan, options), Concat(want, Bytes{0xFE, 0x00}));
}

TEST(Written, EveryCommentOfAMemberInOrderAndNoEmptyOnes) {
  sfxbuild::Plan plan;
  plan.members = {Planned("", "A.TXT"), Planned("", "B.TXT")};
  sfxbuild::CreateOptions options;
  options.archiveComment.emplace();  // -c '': no record, so no empty line and no question
  options.memberComments[0] = {testarc::ToBytes("first"), Bytes{}, testarc::ToBytes("second")};
  options.memberComments[1] = {Bytes{}};
  Bytes want = testarc::RecordBytes(testarc::Comment(1, "first"));
  want = Concat(want, testarc::RecordBytes(testarc::Comment(1, "second")));
  EXPECT_EQ(sfxbuild::TrailerBytes(plan, options), Concat(want, Bytes{0xFE, 0x00}));
}

TEST(StubFields, OursAndTheDeliveredDosLayout) {
  Bytes ours(100, 0);
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, ours.begin() + 40);
  auto places = sfxbuild::FindStubFields(ours);
  ASSERT_TRUE(places);
  EXPECT_EQ(places->archiveOffsetAt, 40u + kArchiveOffsetAt);
  EXPECT_EQ(places->selfNameAt, 40u + kSelfNameAt);

  Bytes dos(0x1AD3, 0x90);
  dos[0] = 'M';
  dos[1] = 'Z';
  dos[0xA89] = 0xD3;
  dos[0xA8A] = 0x1A;
  dos[0xA8B] = dos[0xA8C] = 0;
  places = sfxbuild::FindStubFields(dos);
  ASSERT_TRUE(places);
  EXPECT_EQ(places->archiveOffsetAt, 0xA89u);
  EXPECT_EQ(places->selfNameAt, 0xA8Du);
  sfxbuild::WriteStubFields(dos, *places, 0x1AD3, "DEMO.EXE");
  EXPECT_EQ(std::string(dos.begin() + 0xA8D, dos.begin() + 0xA96), std::string("DEMO.EXE\0", 9));
  EXPECT_EQ(dos[0xA96], 0x90);  // behind the NUL the field keeps what stood there
  // Without a name (as stubpatch writes) only ArchiveOffset changes.
  const Bytes named = dos;
  sfxbuild::WriteStubFields(dos, *places, 0x12345678, std::nullopt);
  EXPECT_EQ(Bytes(dos.begin() + 0xA89, dos.begin() + 0xA8D), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_TRUE(std::equal(dos.begin() + 0xA8D, dos.end(), named.begin() + 0xA8D));
  sfxbuild::WriteStubFields(dos, *places, 0x1AD3, std::nullopt);

  dos.push_back(0);  // the offset no longer names the stub's own size
  EXPECT_FALSE(sfxbuild::FindStubFields(dos));
}

TEST(AtomicFileTest, NothingShowsUntilCommitAndNothingStaysWithout) {
  ScratchDir dir;
  const fs::path out = dir / "OUT.EXE";
  WriteFile(out, testarc::ToBytes("old"));
  {
    sfxbuild::AtomicFile f;
    const sfxbuild::Status opened = f.Open(out);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(f.Write(testarc::ToBytes("new")));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(testarc::ToBytes("old"), sfxbuild::ReadWholeFile(out).value().bytes);
  sfxbuild::AtomicFile f;
  ASSERT_TRUE(f.Open(out));
  ASSERT_TRUE(f.Write(testarc::ToBytes("new")));
  const sfxbuild::Status committed = f.Commit(true);
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(testarc::ToBytes("new"), sfxbuild::ReadWholeFile(out).value().bytes);
  EXPECT_TRUE((fs::status(out).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, EndedBySignalsItLeavesNothingAndPipesFailWrites) {
  ScratchDir dir;
  const fs::path out = dir / "OUT.EXE";
  WriteFile(out, testarc::ToBytes("old"));
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      sfxbuild::AtomicFile f;
      if (!f.Open(out) || !f.Write(testarc::ToBytes("half"))) _exit(2);
      raise(sig);
      _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << sig;
  }
  EXPECT_EQ(testarc::ToBytes("old"), sfxbuild::ReadWholeFile(out).value().bytes);

  // Once a file is open, a write into a closed pipe fails instead of ending
  // the process.
  sfxbuild::AtomicFile f;
  ASSERT_TRUE(f.Open(out));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  errno = 0;
  EXPECT_EQ(write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(p[1]);
}

// --- Expanding in memory -------------------------------------------------

Bytes Text(std::size_t n) {
  Bytes b;
  std::mt19937 rng(7);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "epsilon "};
  while (b.size() < n) {
    const char* w = words[rng() % 5];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

TEST(ExpandInMemory, Method11StreamsAndTheirDamage) {
  const Bytes data = Text(150000);
  const Bytes stream = method11::Compress(data);
  EXPECT_TRUE(sfxbuild::ExpandsTo(11, stream, data));
  Bytes other = data;
  other[77777] ^= 1;
  EXPECT_FALSE(sfxbuild::ExpandsTo(11, stream, other));
  EXPECT_FALSE(sfxbuild::ExpandsTo(11, stream, Bytes(data.begin(), data.end() - 1)));
  // Cut short: the stream ends when its input does, and the output falls short.
  EXPECT_FALSE(sfxbuild::ExpandsTo(11, Bytes(stream.begin(), stream.begin() + 1000), data));
  EXPECT_FALSE(sfxbuild::ExpandsTo(11, Bytes{}, data));
  // Stored data is its own expansion; text is no method-10 stream of itself.
  EXPECT_TRUE(sfxbuild::ExpandsTo(2, data, data));
  EXPECT_FALSE(sfxbuild::ExpandsTo(10, data, data));
}

// --- Writing a whole file ----------------------------------------------

// A stub of ours as WriteSelfExtracting takes it: a field block and nothing
// else.
sfxbuild::StubImage TinyStub() {
  sfxbuild::StubImage stub;
  stub.bytes.assign(64, 0);
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, stub.bytes.begin() + 8);
  stub.places = {8 + kArchiveOffsetAt, 8 + kSelfNameAt};
  return stub;
}

sfxbuild::Plan PlanOf(const fs::path& file, const std::string& name) {
  sfxbuild::Plan plan;
  sfxbuild::PlannedMember m = Planned("", name);
  m.input.SetHostPath(file.string());
  m.input.size = fs::file_size(file);
  plan.members.push_back(m);
  return plan;
}

TEST(WriteSelfExtracting, ProgressWithinAMemberAndClearedOnATerminal) {
  ScratchDir dir;
  WriteFile(dir / "big.txt", Text(1500000));
  WriteFile(dir / "text.txt", Text(60000));
  sfxbuild::CreateOptions options;
  options.method = sfxbuild::MethodChoice::kStore;
  options.progress = sfxbuild::Progress::kLines;
  options.progressInterval = std::chrono::milliseconds(0);
  std::ostringstream log, progress;
  auto plan = PlanOf(dir / "big.txt", "BIG.TXT");
  sfxbuild::Status written = sfxbuild::WriteSelfExtracting(dir / "OUT.EXE", TinyStub(), plan, options, log, progress);
  ASSERT_TRUE(written) << written.error();
  // Reads and writes go a megabyte at a time; a stored member's share counts
  // as it is written.
  EXPECT_EQ(progress.str(),
            "sfxbuild:   0%  1 of 1  BIG.TXT\n"
            "sfxbuild:   0%  1 of 1  BIG.TXT  reading 1.0 of 1.5 MB\n"
            "sfxbuild:   0%  1 of 1  BIG.TXT  reading 1.5 of 1.5 MB\n"
            "sfxbuild:  69%  1 of 1  BIG.TXT  writing 1.0 of 1.5 MB\n"
            "sfxbuild: 100%  1 of 1  BIG.TXT  writing 1.5 of 1.5 MB\n"
            "sfxbuild: 100%  1 of 1  done\n");

  options.method = sfxbuild::MethodChoice::kMethod11;
  progress.str("");
  written = sfxbuild::WriteSelfExtracting(dir / "OUT.EXE", TinyStub(), PlanOf(dir / "text.txt", "TEXT.TXT"), options,
                                          log, progress);
  ASSERT_TRUE(written) << written.error();
  const std::string lines = progress.str();
  for (const char* step : {"  0%  1 of 1  TEXT.TXT  compressing (method 11)\n",
                           "100%  1 of 1  TEXT.TXT  checking 0.0 of 0.1 MB\n",
                           "100%  1 of 1  TEXT.TXT  checking 0.1 of 0.1 MB\n"}) {
    EXPECT_NE(lines.find("sfxbuild: " + std::string(step)), std::string::npos) << lines;
  }

  // On a terminal the line is taken away before the member's own line and
  // at the end; drawn no faster than the interval, it shows each member as
  // it begins and the steps only when they are slow.
  options.progress = sfxbuild::Progress::kTerminal;
  options.progressInterval = std::chrono::hours(1);
  options.method = sfxbuild::MethodChoice::kStore;
  log.str("");
  progress.str("");
  ASSERT_TRUE(sfxbuild::WriteSelfExtracting(dir / "OUT.EXE", TinyStub(), plan, options, log, progress));
  EXPECT_EQ(progress.str(), "\rsfxbuild:   0%  1 of 1  BIG.TXT\033[K\r\033[K");
  EXPECT_EQ(log.str().rfind("  BIG.TXT  stored  1500000\n", 0), 0u) << log.str();
}

// Compressing shows how far within the member it is, for each encoder, not
// only the check behind it, and the share of the whole input grows with it:
// a member that is most of the input does not sit at 0 % until it is done.
TEST(WriteSelfExtracting, ProgressWhileCompressing) {
  ScratchDir dir;
  WriteFile(dir / "text.txt", Text(600000));
  const struct {
    sfxbuild::MethodChoice method;
    const char* step;
  } cases[] = {
      {sfxbuild::MethodChoice::kMethod10, "compressing (method 10) "},
      {sfxbuild::MethodChoice::kMethod11, "compressing (method 11) "},
  };
  for (const auto& c : cases) {
    sfxbuild::CreateOptions options;
    options.method = c.method;
    options.progress = sfxbuild::Progress::kLines;
    options.progressInterval = std::chrono::milliseconds(0);
    std::ostringstream log, progress;
    ASSERT_TRUE(sfxbuild::WriteSelfExtracting(dir / "OUT.EXE", TinyStub(), PlanOf(dir / "text.txt", "TEXT.TXT"),
                                              options, log, progress));
    const std::string lines = progress.str();
    const std::string head = "%  1 of 1  TEXT.TXT  " + std::string(c.step);
    // A count above none and below all: the encoder spoke up on its way; and
    // a share above none and below all shown while it did.
    bool between = false, shareBetween = false;
    for (std::size_t at = 0; (at = lines.find(head, at)) != std::string::npos; ++at) {
      const std::string count = lines.substr(at + head.size(), lines.find('\n', at) - at - head.size());
      between = between || (count != "0.0 of 0.6 MB" && count != "0.6 of 0.6 MB" && count.ends_with(" of 0.6 MB"));
      const int share = std::stoi(lines.substr(at - 3, 3));
      shareBetween = shareBetween || (share > 0 && share < 100);
    }
    EXPECT_TRUE(between) << lines;
    EXPECT_TRUE(shareBetween) << lines;
  }
}

TEST(WriteSelfExtracting, AFailedReportFailsTheBuild) {
  ScratchDir dir;
  WriteFile(dir / "a.txt", testarc::ToBytes("a"));
  WriteFile(dir / "OUT.EXE", testarc::ToBytes("old"));
  sfxbuild::CreateOptions options;
  std::ostringstream log, progress;
  log.setstate(std::ios::badbit);  // as std::cout after a write into a closed pipe
  const sfxbuild::Status written =
      sfxbuild::WriteSelfExtracting(dir / "OUT.EXE", TinyStub(), PlanOf(dir / "a.txt", "A.TXT"), options, log, progress);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "standard output: write error");
  EXPECT_EQ(sfxbuild::ReadWholeFile(dir / "OUT.EXE").value().bytes, testarc::ToBytes("old"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// --- The steps of writing a member ----------------------------------------

TEST(ReadWholeFile, ReadsNoMoreThanOneByteBeyondTheLargest) {
  ScratchDir dir;
  WriteFile(dir / "ten", testarc::ToBytes("0123456789"));
  auto file = sfxbuild::ReadWholeFile(dir / "ten", sfxbuild::ReadOptions{10, {}});
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->bytes, testarc::ToBytes("0123456789"));
  EXPECT_EQ(file->measured, 10u);
  // Measured beyond the largest: nothing is read at all.
  file = sfxbuild::ReadWholeFile(dir / "ten", sfxbuild::ReadOptions{9, {}});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->measured, 10u);
  EXPECT_TRUE(file->bytes.empty());
  // A file that measures nothing but goes on giving bytes (as one that grows
  // after it was measured) is read one byte beyond the largest and no more.
  file = sfxbuild::ReadWholeFile("/dev/zero", sfxbuild::ReadOptions{4, {}});
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->bytes, Bytes(5, 0));

  file = sfxbuild::ReadWholeFile(dir.path());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), dir.path().string() + ": is a directory");
  file = sfxbuild::ReadWholeFile(dir / "missing");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), (dir / "missing").string() + ": No such file or directory");
}

TEST(ChooseMethod, SmallestCheckedStreamOrStored) {
  std::ostringstream progress;
  sfxbuild::ProgressMeter meter(sfxbuild::Progress::kOff, progress, 0, 1, std::chrono::milliseconds(0));
  std::vector<std::string> warnings;
  const auto warn = [&](const std::string& text) { warnings.push_back(text); };
  const auto choose = [&](const Bytes& data, sfxbuild::MethodChoice choice) {
    auto packed = sfxbuild::ChooseMethod("in.txt", data, choice, meter, warn);
    EXPECT_TRUE(packed) << packed.error();
    return packed ? std::move(*packed) : sfxbuild::PackedMember{};
  };

  const Bytes text = Text(20000);
  auto packed = choose(text, sfxbuild::MethodChoice::kAuto);
  EXPECT_NE(packed.method, archive::kMethodStored);
  EXPECT_LT(packed.stream.size(), text.size());
  EXPECT_TRUE(sfxbuild::ExpandsTo(packed.method, packed.stream, text));
  // Each method alone is never smaller than the choice of the two.
  for (const auto choice : {sfxbuild::MethodChoice::kMethod10, sfxbuild::MethodChoice::kMethod11}) {
    EXPECT_GE(choose(text, choice).stream.size(), packed.stream.size());
  }

  // Nothing is smaller than random bytes or than nothing: stored.
  Bytes noise(4000);
  std::mt19937 rng(3);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  for (const Bytes& data : {noise, Bytes{}}) {
    packed = choose(data, sfxbuild::MethodChoice::kAuto);
    EXPECT_EQ(packed.method, archive::kMethodStored);
    EXPECT_TRUE(packed.stream.empty());
  }
  EXPECT_EQ(choose(text, sfxbuild::MethodChoice::kStore).method, archive::kMethodStored);
  // A method asked for is taken even where it does not pay, even for nothing.
  packed = choose(Bytes{}, sfxbuild::MethodChoice::kMethod11);
  EXPECT_EQ(packed.method, archive::kMethod11);
  EXPECT_TRUE(sfxbuild::ExpandsTo(11, packed.stream, Bytes{}));
  EXPECT_EQ(choose(noise, sfxbuild::MethodChoice::kMethod10).method, archive::kMethod10);
  EXPECT_TRUE(warnings.empty());
}

TEST(CheckRoom, DosFilePositionsEndAt4GiB) {
  EXPECT_TRUE(sfxbuild::CheckRoom(0xFFFFFFF0u, 0xF, "a.txt"));
  const sfxbuild::Status full = sfxbuild::CheckRoom(0xFFFFFFF0u, 0x10, "a.txt");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "a.txt: the self-extracting file would grow beyond 4 GiB, which DOS file positions cannot "
                          "reach");
}

TEST(ProgressMeterTest, StepsWaitForTheIntervalUnlessSlow) {
  std::ostringstream out;
  {
    sfxbuild::ProgressMeter meter(sfxbuild::Progress::kTerminal, out, 200, 2, std::chrono::hours(1));
    meter.Member(0, "A.TXT", 0, 100);
    meter.Step("reading", 50, 100);  // too soon: not drawn
    meter.Step("compressing (method 11)", 0, 0, true);
    meter.Clear();
    meter.Clear();             // nothing stands: nothing to take away
    meter.Member(1, "B\\C.TXT", 100, 100);  // too soon as well
  }
  EXPECT_EQ(out.str(),
            "\rsfxbuild:   0%  1 of 2  A.TXT\033[K\rsfxbuild:   0%  1 of 2  A.TXT  compressing (method 11)\033[K"
            "\r\033[K");
}

// --- Finding the archive -------------------------------------------------

TEST(Locate, RawArchivesOurStubsAndTheDosLayout) {
  ScratchDir dir;
  Archive a;
  a.members = {Stored("A.TXT", "aaa")};
  const Bytes archive = a.Build();
  // Why no archive was found, or "found".
  auto whyNot = [](sfxbuild::ArchiveFile& file) {
    const auto where = sfxbuild::LocateArchive(file);
    return where ? std::string("found") : where.error();
  };

  WriteFile(dir / "raw", archive);
  sfxbuild::ArchiveFile raw;
  ASSERT_TRUE(raw.Open(dir / "raw").ok());
  auto where = sfxbuild::LocateArchive(raw);
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(where->offset, 0u);
  EXPECT_EQ(where->kind, "raw archive");

  // Our stub: the field block's ArchiveOffset.  A copy of the signature in
  // front of it that points nowhere useful is passed over.
  Bytes stub(300, 0x55);
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, stub.begin() + 10);
  stub[10 + kArchiveOffsetAt] = 0xFF;  // points into the stub, at no header
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, stub.begin() + 100);
  stub[100 + kArchiveOffsetAt] = 0x2C;
  stub[100 + kArchiveOffsetAt + 1] = 0x01;  // 300
  stub[100 + kArchiveOffsetAt + 2] = stub[100 + kArchiveOffsetAt + 3] = 0;
  WriteFile(dir / "ours", Concat(stub, archive));
  sfxbuild::ArchiveFile ours;
  ASSERT_TRUE(ours.Open(dir / "ours").ok());
  where = sfxbuild::LocateArchive(ours);
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(where->offset, 300u);
  EXPECT_EQ(where->kind, "self-extracting file");

  Bytes dosStub(0x1AD3, 0);
  dosStub[0] = 'M';
  dosStub[1] = 'Z';
  dosStub[0xA89] = 0xD3;
  dosStub[0xA8A] = 0x1A;
  WriteFile(dir / "dos", Concat(dosStub, archive));
  sfxbuild::ArchiveFile dosFile;
  ASSERT_TRUE(dosFile.Open(dir / "dos").ok());
  where = sfxbuild::LocateArchive(dosFile);
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(where->offset, 0x1AD3u);
  EXPECT_EQ(where->kind, "self-extracting file (DOS stub layout)");

  dosStub[0xA8A] = 0x1B;  // no header there
  WriteFile(dir / "none", Concat(dosStub, archive));
  sfxbuild::ArchiveFile none;
  ASSERT_TRUE(none.Open(dir / "none").ok());
  EXPECT_EQ(whyNot(none), "no archive found: neither a raw archive nor a self-extracting file of a known stub");

  // Field blocks that point at no place an archive could be appended: one
  // pointing back into the stub (at 0, or before the block, as a copy of the
  // signature in another program may) and one naming the file's own size, a
  // stub with nothing behind it.  Neither is taken for a damaged archive.
  Bytes bare(300, 0x55);
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, bare.begin() + 100);
  bare[100 + kArchiveOffsetAt] = 0x20;  // 32: in front of the block
  bare[100 + kArchiveOffsetAt + 1] = bare[100 + kArchiveOffsetAt + 2] = bare[100 + kArchiveOffsetAt + 3] = 0;
  std::copy(kFieldSignature, kFieldSignature + kFieldSignatureSize, bare.begin() + 200);
  std::fill(bare.begin() + 200 + kArchiveOffsetAt, bare.begin() + 200 + kArchiveOffsetAt + 4, 0);
  WriteFile(dir / "program", bare);
  sfxbuild::ArchiveFile program;
  ASSERT_TRUE(program.Open(dir / "program").ok());
  EXPECT_EQ(whyNot(program), "no archive found: neither a raw archive nor a self-extracting file of a known stub");
  bare[200 + kArchiveOffsetAt] = 0x2C;
  bare[200 + kArchiveOffsetAt + 1] = 0x01;  // 300, the file's size
  WriteFile(dir / "bare", bare);
  sfxbuild::ArchiveFile bareFile;
  ASSERT_TRUE(bareFile.Open(dir / "bare").ok());
  EXPECT_EQ(whyNot(bareFile), "no archive found: a stub with no archive appended");
  // Something appended behind it, if only a damaged header, is an archive
  // to walk.
  WriteFile(dir / "damaged", Concat(bare, Bytes{0x1A, 0x02, 'X'}));
  sfxbuild::ArchiveFile damaged;
  ASSERT_TRUE(damaged.Open(dir / "damaged").ok());
  where = sfxbuild::LocateArchive(damaged);
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(where->offset, 300u);
}

}  // namespace
