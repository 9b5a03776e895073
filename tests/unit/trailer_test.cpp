// The trailer: the archive comment and "Continue?", member comments, stored
// paths, and records that are damaged, unknown or out of step.
#include <gtest/gtest.h>

#include "archive/trailer.h"
#include "tests/unit/stub_fixture.h"

namespace {

using testarc::Archive;
using testarc::Bytes;
using testarc::Comment;
using testarc::Path;
using testarc::Record;
using testarc::Stored;

class TrailerTest : public StubTest {
 protected:
  Archive OneMember() {
    Archive a;
    a.members = {Stored("A.TXT", "alpha")};
    return a;
  }
};

TEST_F(TrailerTest, ArchiveCommentThenContinue) {
  Archive a = OneMember();
  a.records = {Comment(0, "Hello there")};
  EXPECT_EQ(Run(a, "", "y"), 0);
  EXPECT_EQ(dos.output, "Hello there\r\nContinue? [Y/N]:y\r\n" + Expanded("A.TXT"));
}

TEST_F(TrailerTest, AnswerNoEndsAtOnceWithZeroWhateverTheExitCode) {
  Archive a = OneMember();
  a.records = {Comment(0, "c")};
  dos.faults = {{fake::Call::kRead, 1, 30}};  // a read error in the pre-scan: 7
  EXPECT_EQ(Run(a, "", "n"), 0);
  EXPECT_EQ(dos.files.count("A.TXT"), 0u);
}

TEST_F(TrailerTest, ClosedInputAnswersNo) {
  Archive a = OneMember();
  a.records = {Comment(0, "c")};
  EXPECT_EQ(Run(a, "", ""), 0);
  EXPECT_EQ(dos.output, "c\r\nContinue? [Y/N]:\r\n");
  EXPECT_EQ(dos.files.count("A.TXT"), 0u);
}

TEST_F(TrailerTest, NoSwitchShowsTheCommentWithoutTheQuestion) {
  Archive a = OneMember();
  a.records = {Comment(0, "c")};
  EXPECT_EQ(Run(a, "/N"), 0);
  EXPECT_EQ(dos.output, "c\r\n" + Expanded("A.TXT"));
  EXPECT_EQ(dos.keysRead, 0);
}

TEST_F(TrailerTest, TwoArchiveCommentsAskTwice) {
  Archive a = OneMember();
  a.records = {Comment(0, "one"), Comment(0, "two")};
  EXPECT_EQ(Run(a, "", "yy"), 0);
  EXPECT_EQ(dos.output, "one\r\nContinue? [Y/N]:y\r\ntwo\r\nContinue? [Y/N]:y\r\n" +
                            Expanded("A.TXT"));
}

TEST_F(TrailerTest, MemberCommentsComeBeforeTheirMembers) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  a.records = {Comment(2, "about b"), Record{7, 2, testarc::ToBytes("12345"), {}},
               Comment(2, "more")};
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT") + "about b\r\nmore\r\n" + Expanded("B.TXT"));
}

TEST_F(TrailerTest, LongCommentIsShownWholeInChunksAndANulHidesTheRestOfItsChunk) {
  // With the smallest input buffer (1,024 bytes) chunks are 1,023 bytes.
  dos.freeAfterShrink = 2514 + 1 + 878;
  std::string text(3000, 'x');
  text[10] = '\0';  // hides bytes 11..1022 of the first chunk
  Archive a = OneMember();
  a.records = {Comment(0, text)};
  EXPECT_EQ(Run(a, "/N"), 0);
  EXPECT_EQ(dos.output, std::string(10, 'x') + std::string(3000 - 1023, 'x') + "\r\n" +
                            Expanded("A.TXT"));
}

TEST_F(TrailerTest, CommentClaimingMoreThanTheFileHoldsEndsQuietly) {
  Archive a = OneMember();
  a.records = {Record{1, 0, testarc::ToBytes("short"), 100000}};
  a.trailerEnd = false;
  EXPECT_EQ(Run(a, "", "y"), 0);
  EXPECT_EQ(dos.output, "short\r\nContinue? [Y/N]:y\r\n" + Expanded("A.TXT"));
}

TEST_F(TrailerTest, StoredPathsUnderSlashP) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  a.records = {Path(0, "IGNORED\\"), Path(1, "FIRST\\"), Path(1, "DOCS\\SUB\\")};
  dos.directories = {"out"};
  EXPECT_EQ(Run(a, "out /P"), 0);
  EXPECT_EQ(dos.output, Expanded("out\\DOCS\\SUB\\A.TXT") + Expanded("out\\B.TXT"));
  EXPECT_EQ(dos.createdDirectories, (std::vector<std::string>{"out\\DOCS", "out\\DOCS\\SUB"}));
}

TEST_F(TrailerTest, StoredPathsIgnoredWithoutSlashP) {
  Archive a = OneMember();
  a.records = {Path(1, "DOCS\\")};
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(FileText("A.TXT"), "a" "lpha");
}

TEST_F(TrailerTest, HundredBytePathUsesSeventyNineAndResyncs) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  const std::string path = std::string(70, 'p') + "\\" + std::string(29, 'q');
  a.records = {Path(1, path), Comment(2, "for b")};
  EXPECT_EQ(Run(a, "/P"), 0);
  // The record reader starts inside the path: the scan passes the rest of it.
  // A's path is then too long for its directories to be made.
  EXPECT_EQ(dos.output, "Warning!  Encountered bad archive header!\r\nSkipped 21 bytes.\r\n" +
                            ("Could not open " + path.substr(0, 79) + "A.TXT\r\n") +
                            "for b\r\n" + Expanded("B.TXT"));
}

TEST_F(TrailerTest, UnknownTypesAreSteppedOverAndHugeLengthsEndTheTrailer) {
  Archive a = OneMember();
  a.records = {Record{9, 0, testarc::ToBytes("xyz"), {}}, Comment(0, "after")};
  EXPECT_EQ(Run(a, "/N"), 0);
  EXPECT_EQ(dos.output, "after\r\n" + Expanded("A.TXT"));

  // A length of 2^31 or more steps forwards, past the end of the file; it
  // must not move back and read the same record again and again.
  dos.Reset();
  a.records = {Record{9, 0, {}, 0x80000000u}, Comment(0, "never")};
  EXPECT_EQ(Run(a, "/N"), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT"));
  dos.Reset();
  a.records = {Record{9, 0, {}, 0xFFFFFFFFu}, Comment(0, "never")};
  EXPECT_EQ(Run(a, "/N"), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT"));
}

TEST_F(TrailerTest, RecordsOutOfStepAreNeverTaken) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  a.records = {Comment(2, "for b"), Comment(1, "late for a"), Comment(2, "hidden"),
               Comment(9, "no such member")};
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(dos.output, Expanded("A.TXT") + "for b\r\n" + Expanded("B.TXT"));
}

TEST_F(TrailerTest, DamagedRecordHeaderResyncsToTheNextMarker) {
  Archive a = OneMember();
  Bytes arc = a.Build();
  arc.pop_back();
  arc.pop_back();  // FE 00
  const Bytes junk{0x11, 0x22, 0x33};
  arc.insert(arc.end(), junk.begin(), junk.end());
  const Bytes comment = testarc::RecordBytes(Comment(1, "c1"));
  arc.insert(arc.end(), comment.begin(), comment.end());
  arc.push_back(0xFE);
  arc.push_back(0x00);
  Install(arc);
  EXPECT_EQ(RunInstalled(), 0);
  EXPECT_EQ(dos.output,
            "Warning!  Encountered bad archive header!\r\nSkipped 3 bytes.\r\nc1\r\n" +
                Expanded("A.TXT"));
}

TEST_F(TrailerTest, ReadErrorInACommentStopsTheTrailer) {
  Archive a;
  a.members = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  a.records = {Comment(1, "c1"), Comment(2, "c2")};
  // Reads: three headers and a record header in the pre-scan; A's header,
  // its comment, the next record header and A's data; B's header; B's comment.
  dos.faults = {{fake::Call::kRead, 10, 31}};
  EXPECT_EQ(Run(a), 7);
  EXPECT_EQ(dos.output, "c1\r\n" + Expanded("A.TXT") + "Disk Error\r\n" + Expanded("B.TXT"));
}

TEST_F(TrailerTest, EntryCounterAtTheEndedNumberNeverMatches) {
  // After 65,535 members the counter reaches the number an ended trailer
  // holds; taking records must still stop.
  EntryCounter = 0xFFFF;
  TrailerRecord[archive::kRecordTypeAt] = archive::kRecordComment;
  TrailerRecord[archive::kRecordEntryNumberAt] = 0xFF;
  TrailerRecord[archive::kRecordEntryNumberAt + 1] = 0xFF;
  TakeTrailerRecords();
  EXPECT_EQ(EntryCounter, 0);
  EXPECT_EQ(dos.output, "");
}

}  // namespace
