// The expansion pump: chunks, writes, the CRC check, the progress bar, and
// its side of the decoder call contract, seen through a test decoder.
#include <gtest/gtest.h>

#include <vector>

#include "archive/header_reader.h"
#include "archive/run_state.h"
#include "console/console.h"
#include "extract/crc16.h"
#include "extract/decoders.h"
#include "extract/progress_bar.h"
#include "extract/pump.h"
#include "tests/unit/stub_fixture.h"

namespace {

using testarc::Archive;
using testarc::Bytes;
using testarc::Stored;

// A decoder whose stream is the input itself: it copies, a limited number of
// bytes per call, and ends after the last input.  It records what it was
// offered so the tests can hold the pump to the contract.
struct Offer {
  std::uint16_t input, space, last;
};
std::vector<Offer> g_offers;
unsigned g_copyLimit = 0xFFFF;
bool g_initCalled = false;

void CopyInit(dos::FarPtr) { g_initCalled = true; }

std::uint8_t CopyStep(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                      std::uint16_t* outputCount, dos::FarPtr, std::uint16_t last) {
  g_offers.push_back({*inputCount, *outputCount, last});
  unsigned n = *inputCount < *outputCount ? *inputCount : *outputCount;
  if (n > g_copyLimit) n = g_copyLimit;
  for (unsigned i = 0; i < n; ++i) output.Put(i, input.Get(i));
  const bool ended = last && n == *inputCount;
  *inputCount = static_cast<std::uint16_t>(n);
  *outputCount = static_cast<std::uint16_t>(n);
  return ended ? 1 : 0;
}

const DecoderEntries kCopy = {CopyInit, CopyStep};

class PumpTest : public StubTest {
 protected:
  void SetUp() override {
    StubTest::SetUp();
    g_offers.clear();
    g_copyLimit = 0xFFFF;
    g_initCalled = false;
    ExitCode = 0;
  }

  // Sets up the run's blocks and a member, and pumps it with `decoder`.
  std::uint8_t Pump(const testarc::Member& m, const DecoderEntries* decoder,
                    std::uint16_t bufferSize = 65024) {
    Archive a;
    a.members = {m};
    a.endMark = a.trailerEnd = false;  // nothing behind the member's data
    Install(a.Build());
    blocks_.assign(3, {});
    blocks_[0].resize(DecoderWorkSize());
    blocks_[1].resize(bufferSize);
    blocks_[2].resize(bufferSize);
    WorkAreaSegment = blocks_[0].data();
    InputBufferSegment = blocks_[1].data();
    OutputBufferSegment = blocks_[2].data();
    InputBufferSize = OutputBufferSize = bufferSize;
    ArchiveHandle = dos::OpenFile(dos::FarPtr::FromNear(dos.programPath.c_str())).value;
    dos::MoveFilePointer(ArchiveHandle, dos::kSeekFromStart, ArchiveOffset());
    EXPECT_TRUE(ReadEntryHeader());
    dos.files["OUT"];
    OutputHandle = dos::CreateFile(dos::FarPtr::FromNear("OUT")).value;
    dos.output.clear();
    dos.writeSizes.clear();
    return ExpandMemberWith(decoder);
  }

  std::vector<Bytes> blocks_;
};

testarc::Member Coded(const std::string& name, const Bytes& data) {
  testarc::Member m;
  m.name = name;
  m.method = 10;
  m.data = data;
  m.expanded = data;
  return m;
}

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

TEST_F(PumpTest, StoredMemberOfExactlyTheBufferSizeTakesOneReadAndOneWrite) {
  const Bytes data = Pattern(1024);
  testarc::Member m;
  m.name = "A";
  m.data = data;
  EXPECT_EQ(Pump(m, nullptr, 1024), 1);
  EXPECT_EQ(dos.writeSizes, (std::vector<std::uint32_t>{1024, 0}));
  EXPECT_EQ(dos.files["OUT"].data, data);
  EXPECT_EQ(dos.output, Bar(10) + "Finished. \r\n");
}

TEST_F(PumpTest, StoredMemberGoesChunkByChunk) {
  const Bytes data = Pattern(2500);
  testarc::Member m;
  m.name = "A";
  m.data = data;
  EXPECT_EQ(Pump(m, nullptr, 1024), 1);
  EXPECT_EQ(dos.writeSizes, (std::vector<std::uint32_t>{1024, 1024, 452, 0}));
  EXPECT_EQ(dos.files["OUT"].data, data);
  // 1024 of 2500 is 4 cells, 2048 is 8, the rest completes the bar.
  EXPECT_EQ(dos.output, " " + std::string(10, '\xB0') + std::string(10, '\x08') +
                            std::string(4, '\xDB') + std::string(4, '\xDB') +
                            std::string(2, '\xDB') + std::string(10, '\x08') + "Finished. \r\n");
}

TEST_F(PumpTest, EmptyStoredMember) {
  testarc::Member m;
  m.name = "A";
  EXPECT_EQ(Pump(m, nullptr), 1);
  EXPECT_EQ(dos.output, Bar(10) + "Finished. \r\n");  // a total of 0 fills the bar
}

TEST_F(PumpTest, BarScalesLargeSizesAlike) {
  testarc::Member m;
  m.name = "A";
  m.data = Pattern(50000);
  m.expandedSize = 100000;
  m.crc = 0;  // the check fails; only the bar matters here
  EXPECT_EQ(Pump(m, nullptr), 0);
  EXPECT_EQ(dos.output, Bar(5) + "CRC mismatch, file damaged.\r\n");
  EXPECT_EQ(ExitCode, 1);
}

TEST_F(PumpTest, MoreOutputThanExpandedSizeKeepsTheBarFull) {
  testarc::Member m;
  m.name = "A";
  m.data = Pattern(3000);
  m.expandedSize = 10;
  EXPECT_EQ(Pump(m, nullptr, 1024), 1);
  EXPECT_EQ(dos.output, Bar(10) + "Finished. \r\n");
}

TEST_F(PumpTest, ProgressBarCells) {
  const struct {
    std::uint32_t done, total;
    std::uint16_t before, after;
  } cases[] = {{0, 0, 0, 10},        {0, 100, 0, 0},     {50000, 100000, 0, 5},
               {99, 100, 0, 9},      {0xFFFFFFFF, 1, 3, 10}, {5, 10, 7, 5},
               {0x80000000, 0xFFFFFFFF, 0, 5}};
  for (const auto& c : cases) {
    dos.output.clear();
    std::uint16_t drawn = c.before;
    UpdateProgressBar(c.done, c.total, 10, &drawn);
    EXPECT_EQ(drawn, c.after) << c.done << "/" << c.total;
    const int shown = c.after > c.before ? c.after - c.before : 0;
    EXPECT_EQ(dos.output, std::string(shown, '\xDB'));
  }
}

TEST_F(PumpTest, DecoderOffersStayWithinTheContract) {
  const Bytes data = Pattern(200000);
  g_copyLimit = 777;  // odd step sizes bring every kind of fill level
  EXPECT_EQ(Pump(Coded("A", data), &kCopy, 65024), 1);
  EXPECT_TRUE(g_initCalled);
  EXPECT_EQ(dos.files["OUT"].data, data);
  for (const Offer& o : g_offers) {
    EXPECT_GT(o.space, 500);
    EXPECT_LE(o.space, 4096);
  }
  // Writes happen only when 500 bytes or fewer are free.
  for (std::size_t i = 0; i + 1 < dos.writeSizes.size(); ++i) {
    EXPECT_GE(dos.writeSizes[i], 65024u - 500u);
  }
}

TEST_F(PumpTest, SmallOutputBufferIsFlushedWhenFiveHundredOrLessAreFree) {
  const Bytes data = Pattern(1500);
  g_copyLimit = 600;
  EXPECT_EQ(Pump(Coded("A", data), &kCopy, 1024), 1);
  ASSERT_GE(g_offers.size(), 3u);
  EXPECT_EQ(g_offers[0].space, 1024);
  EXPECT_EQ(g_offers[1].space, 1024);  // 424 free is too little: 600 written first
  EXPECT_EQ(dos.writeSizes[0], 600u);
  EXPECT_EQ(dos.files["OUT"].data, data);
}

TEST_F(PumpTest, UnconsumedInputIsOfferedAgainAndTheLastFlagHoldsPerChunk) {
  const Bytes data = Pattern(3000);
  g_copyLimit = 1000;
  EXPECT_EQ(Pump(Coded("A", data), &kCopy, 2048), 1);
  // Chunk 1: 2048 bytes offered, then the 1048 left; chunk 2: 952, the last.
  ASSERT_EQ(g_offers.size(), 4u);
  EXPECT_EQ(g_offers[0].input, 2048);
  EXPECT_EQ(g_offers[1].input, 1048);
  EXPECT_EQ(g_offers[2].input, 48);
  EXPECT_EQ(g_offers[0].last, 0);
  EXPECT_EQ(g_offers[2].last, 0);
  EXPECT_EQ(g_offers[3].input, 952);
  EXPECT_EQ(g_offers[3].last, 1);
}

TEST_F(PumpTest, DecoderThatUsesAllInputGetsAnEmptyLastOffer) {
  // The member claims more data than the file holds.
  testarc::Member m = Coded("A", Pattern(100));
  m.compressedSize = 5000;
  EXPECT_EQ(Pump(m, &kCopy), 1);
  ASSERT_EQ(g_offers.size(), 2u);
  EXPECT_EQ(g_offers[0].last, 0);
  EXPECT_EQ(g_offers[1].input, 0);
  EXPECT_EQ(g_offers[1].last, 1);
}

TEST_F(PumpTest, ReadErrorIsReportedInsideTheBar) {
  testarc::Member m;
  m.name = "A";
  m.data = Pattern(3000);
  dos.faults = {{fake::Call::kRead, 3 /* header, then two reads */, 30}};
  // Reads so far: the header (1); the pump's first and second chunks.
  EXPECT_EQ(Pump(m, nullptr, 1024), 0);
  EXPECT_EQ(dos.output, " " + std::string(10, '\xB0') + std::string(10, '\x08') +
                            std::string(3, '\xDB') + "Disk Error\r\n");
  EXPECT_EQ(ExitCode, 7);
}

TEST_F(PumpTest, ShortWriteIsADiskFullError) {
  testarc::Member m;
  m.name = "A";
  m.data = Pattern(3000);
  dos.faults = {{fake::Call::kWrite, 1, 0, 10}};
  EXPECT_EQ(Pump(m, nullptr, 1024), 0);
  EXPECT_EQ(dos.output, " " + std::string(10, '\xB0') + std::string(10, '\x08') +
                            "Disk full or write error\r\n");
  EXPECT_EQ(ExitCode, 7);
}

TEST_F(PumpTest, CrcMismatchWritesNothingPendingAndKeepsSeven) {
  testarc::Member m = Coded("A", Pattern(100));
  m.crc = 0xBEEF;
  dos.files.clear();
  EXPECT_EQ(Pump(m, &kCopy), 0);
  EXPECT_TRUE(dos.writeSizes.empty());
  EXPECT_EQ(ExitCode, 1);
  ExitCode = 7;
  EXPECT_EQ(Pump(m, &kCopy), 0);
  EXPECT_EQ(ExitCode, 7);
}

TEST(Crc16, CheckValueAndBothTablesAgree) {
  const char* check = "123456789";
  std::uint8_t bytes[9];
  for (int i = 0; i < 9; ++i) bytes[i] = static_cast<std::uint8_t>(check[i]);
  EXPECT_EQ(UpdateCrc16(0, bytes, 9), 0xBB3D);  // CRC-16/ARC's check value
  EXPECT_EQ(UpdateCrc16(0, dos::FarPtr::FromNear(bytes), 9), 0xBB3D);
  // The real-mode build's nibble table against the host's byte table.
  for (unsigned crc = 0; crc < 0x10000; crc += 0x0101) {
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(Crc16NibbleStep(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(b)),
                Crc16ByteStep(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(b)))
          << crc << " " << b;
    }
  }
}

}  // namespace
