// Both decoders against the call contract of archive/decoder_contract.h,
// driven through the pump's own loop: on every call the counts stay within
// what was offered and a return of 0 comes with progress and for a reason;
// intact streams give their data back whatever the offers and splits; and
// damaged, cut or made-up streams still end.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "extract/crc16.h"
#include "archive/decoder_contract.h"
#include "method10/decoder.h"
#include "method10/encoder.h"
#include "method11/decoder.h"
#include "method11/format.h"
#include "method11/encoder.h"
#include "tests/unit/pump_harness.h"

namespace {

using pump_harness::Bytes;
using pump_harness::Decoded;
using pump_harness::Drive;

struct DecoderCase {
  const char* name;
  DecoderEntries entries;
  Bytes (*encode)(std::span<const std::uint8_t>);
  // The output space a call may leave unused when it stops for want of it:
  // method 11 places a match whole or waits for the next offer.
  unsigned spaceLeftAllowed;
};

const DecoderCase kDecoders[] = {
    {"method10", pump_harness::kExactBlocks<method10::DecoderInit, method10::DecoderStep>,
     [](std::span<const std::uint8_t> d) { return method10::Compress(d); }, 0},
    {"method11", pump_harness::kExactBlocks<method11::DecoderInit, method11::DecoderStep>,
     [](std::span<const std::uint8_t> d) { return method11::Compress(d); }, method11::kMaxMatch},
};

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  std::mt19937 rng(5);
  Bytes text, noise, runs;
  const std::string words[] = {"offer ", "chunk ", "step\r\n", "\x90\x90 ", "        "};
  while (text.size() < 30'000) {
    const std::string& w = words[rng() % 5];
    text.insert(text.end(), w.begin(), w.end());
  }
  for (int i = 0; i < 20'000; ++i) noise.push_back(static_cast<std::uint8_t>(rng()));
  // Past 65,535 bytes, with long runs that expand far beyond one offer.
  while (runs.size() < 70'000) runs.insert(runs.end(), 1 + rng() % 3000, static_cast<std::uint8_t>(rng() % 4));
  return {{"empty", {}}, {"one byte", {0x90}}, {"text", text}, {"noise", noise}, {"runs", runs}};
}

// The ways the tests split input and offer space: the pump's own offers over
// several buffer sizes, the offers at the bounds, and random ones.
struct Split {
  const char* name;
  std::function<Drive(std::mt19937&)> make;
};

Drive Buffers(std::uint16_t input, std::uint16_t output) {
  Drive d;
  d.inputSize = input;
  d.outputSize = output;
  return d;
}

const Split kSplits[] = {
    {"largest buffers", [](std::mt19937&) { return Buffers(65024, 65024); }},
    {"smallest buffers", [](std::mt19937&) { return Buffers(1024, 1024); }},
    {"odd buffers", [](std::mt19937&) { return Buffers(3333, 1500); }},
    {"a byte per read", [](std::mt19937&) {
       Drive d = Buffers(65024, 4597);
       d.chunk = [] { return std::size_t{1}; };
       return d;
     }},
    {"smallest offers", [](std::mt19937&) {
       Drive d = Buffers(2048, 65024);
       d.space = [] { return unsigned{kSmallestOffer}; };
       return d;
     }},
    {"offers at both bounds", [](std::mt19937&) {
       Drive d = Buffers(65024, 65024);
       d.space = [n = 0]() mutable { return unsigned{++n % 2 ? kSmallestOffer : kLargestOffer}; };
       return d;
     }},
    {"random offers and reads", [](std::mt19937& rng) {
       Drive d = Buffers(65024, 65024);
       d.chunk = [&rng] { return static_cast<std::size_t>(1 + rng() % 2000); };
       d.space = [&rng] { return static_cast<unsigned>(kSmallestOffer + rng() % (kLargestOffer - kSmallestOffer + 1)); };
       return d;
     }},
};

class DecoderContract : public ::testing::TestWithParam<DecoderCase> {
 protected:
  // Drives `stream` and holds each call to the offer bounds on top of the
  // harness's checks of the counts and of every return of 0.
  Decoded Run(std::span<const std::uint8_t> stream, Drive drive,
              std::uint32_t compressedSize = 0xFFFFFFFF) {
    drive.spaceLeftAllowed = GetParam().spaceLeftAllowed;
    drive.stepped = [](const PumpStep& step) {
      ASSERT_GE(step.spaceOffered, kSmallestOffer);
      ASSERT_LE(step.spaceOffered, kLargestOffer);
    };
    return pump_harness::DriveDecoder(GetParam().entries, stream, drive, compressedSize);
  }
};

TEST_P(DecoderContract, IntactStreamsGiveTheirDataUnderEveryOfferAndSplit) {
  std::mt19937 rng(17);
  for (const Sample& sample : Samples()) {
    const Bytes stream = GetParam().encode(sample.data);
    const std::uint16_t crc = UpdateCrc16(0, sample.data.data(), static_cast<std::uint32_t>(sample.data.size()));
    std::vector<Split> splits(std::begin(kSplits), std::end(kSplits));
    // One chunk that is full and the last at once.
    if (stream.size() <= 65024) {
      splits.push_back({"one full last chunk", [&](std::mt19937&) {
                          return Buffers(static_cast<std::uint16_t>(stream.size()), 65024);
                        }});
    }
    for (const Split& split : splits) {
      const Decoded d = Run(stream, split.make(rng));
      EXPECT_TRUE(d.ended) << sample.name << ", " << split.name;
      EXPECT_TRUE(d.bytes == sample.data) << sample.name << ", " << split.name << ": "
                                          << d.bytes.size() << " bytes of " << sample.data.size();
      EXPECT_EQ(d.crc, crc) << sample.name << ", " << split.name;
    }
  }
}

TEST_P(DecoderContract, DamagedCutAndMadeUpStreamsEnd) {
  std::mt19937 rng(23);
  std::vector<std::pair<std::string, Bytes>> streams = {{"no data at all", {}}};
  for (const Sample& sample : Samples()) {
    const Bytes stream = GetParam().encode(sample.data);
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, stream.size() / 3, stream.size() - 1}) {
      if (cut < stream.size()) {
        streams.push_back({std::string(sample.name) + " cut to " + std::to_string(cut),
                           Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut))});
      }
    }
    for (int flips = 0; flips < 4; ++flips) {
      Bytes bent = stream;
      bent[rng() % bent.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      streams.push_back({std::string(sample.name) + " bent", bent});
    }
  }
  for (std::size_t size : {1u, 3u, 40u, 5000u, 70000u}) {
    Bytes made(size);
    for (auto& b : made) b = static_cast<std::uint8_t>(rng());
    streams.push_back({"made up, " + std::to_string(size) + " bytes", made});
  }

  for (const auto& [name, stream] : streams) {
    for (const Split& split : kSplits) {
      EXPECT_TRUE(Run(stream, split.make(rng)).ended) << name << ", " << split.name;
    }
    // The member claims more data than the file holds: the read that finds
    // no more brings the last-input flag with nothing to go with it.
    const Decoded claimed =
        Run(stream, Buffers(4096, 4096), static_cast<std::uint32_t>(stream.size()) + 1000);
    EXPECT_TRUE(claimed.ended) << name << ", cut short by the end of the file";
  }
}

INSTANTIATE_TEST_SUITE_P(BothDecoders, DecoderContract, ::testing::ValuesIn(kDecoders),
                         [](const ::testing::TestParamInfo<DecoderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
