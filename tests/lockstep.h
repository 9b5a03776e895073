// The lockstep harness: a decoder's fast step and its twin (the resumable
// step as the real-mode build runs it) on copies of the same input and space,
// each in a work area of its own, held to each other after every call: the
// same result, the same counts, the same bytes written and the same state.
// The unit tests drive it with schedules of input and output pieces of their
// own (seeded, so that every run is the same), the fuzz targets with
// schedules taken from the fuzz data; both run it through the stub's own pump
// loop, where every step is also held to the decoder call contract.
//
// A decoder comes as its traits: `init`, `step`, `twin`, `workSize`,
// `spaceLeftAllowed` (the most space a step may leave unused when it returns
// 0 with input in hand) and `Kept(area, ended)`, the parts of the work area
// that hold state and must agree (an array, as it is asked after every
// step).  It has no test framework in it, so that
// the fuzz targets use it as the tests do: a failure is a text naming the
// call, the stream offsets and the first byte that differs.
#ifndef SFX_TESTS_LOCKSTEP_H
#define SFX_TESTS_LOCKSTEP_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive/decoder_contract.h"
#include "dos/farptr.h"
#include "extract/pump_loop.h"
#include "method10/decoder.h"
#include "method10/state.h"
#include "method11/decoder.h"
#include "method11/format.h"
#include "method11/state.h"

namespace lockstep {

using Bytes = std::vector<std::uint8_t>;

// A stretch of the work area that holds state, [begin, end).
struct Part {
  const char* name;
  unsigned begin, end;
};

// What a step was offered and what it gave back, against the contract: the
// counts never grow, and a step that returns 0 has made progress and has
// either used up its input while more is to come, or its space as far as it
// may.  Empty when the step held to it.
inline std::string ContractBreach(const PumpStep& s, unsigned spaceLeftAllowed) {
  const auto counts = [&] {
    return std::to_string(s.consumed) + " of " + std::to_string(s.inputOffered) + " in (last " +
           std::to_string(s.lastInput) + "), " + std::to_string(s.produced) + " of " +
           std::to_string(s.spaceOffered) + " out";
  };
  if (s.consumed > s.inputOffered || s.produced > s.spaceOffered) return "counts grew: " + counts();
  if (s.ended) return {};
  if (s.consumed == 0 && s.produced == 0) return "returned 0 without progress";
  const bool inputUsedUp = s.consumed == s.inputOffered;
  const bool spaceUsedUp = static_cast<unsigned>(s.spaceOffered - s.produced) <= spaceLeftAllowed;
  if (!spaceUsedUp && !(inputUsedUp && s.lastInput == 0)) {
    return "returned 0 without reason: " + counts();
  }
  return {};
}

// One step of a decoder on blocks of exactly the sizes offered, so that the
// sanitizers see a step that reads or writes past either: `in` is the input
// block, and the output lands in `out`, cut to what the step produced.
inline std::uint8_t StepOnBlocks(DecoderStepFunction* step, Bytes& in, std::uint16_t* inputCount,
                                 Bytes& out, std::uint16_t* outputCount, std::uint8_t* work,
                                 std::uint16_t last) {
  const std::uint16_t space = *outputCount;
  out.assign(space, 0);
  const std::uint8_t r = step(dos::FarPtr(in.data(), 0), inputCount, dos::FarPtr(out.data(), 0),
                              outputCount, dos::FarPtr(work, 0), last);
  out.resize(std::min(*outputCount, space));
  return r;
}

// The same on a copy of `input`.
inline std::uint8_t StepOnExactBlocks(DecoderStepFunction* step,
                                      std::span<const std::uint8_t> input,
                                      std::uint16_t* inputCount, Bytes& out,
                                      std::uint16_t* outputCount, std::uint8_t* work,
                                      std::uint16_t last) {
  Bytes in(input.begin(), input.end());
  return StepOnBlocks(step, in, inputCount, out, outputCount, work, last);
}

// The fast step and the twin, each with its work area, filled with the same
// junk before DecoderInit so that nothing leans on memory it leaves alone.
template <class D>
class Twins {
 public:
  struct Stepped {
    std::uint8_t result;
    std::uint16_t consumed;
    Bytes bytes;
    std::string difference;  // empty: the two agree
  };

  explicit Twins(std::uint8_t junk = 0xA5) : fast(D::workSize, junk), twin(D::workSize, junk) {}

  void Init() {
    D::init(dos::FarPtr(fast.data(), 0));
    D::init(dos::FarPtr(twin.data(), 0));
    calls_ = consumed_ = produced_ = 0;
  }

  // Both steps on `input` and `space` bytes; the fast step's outcome, and
  // how the twin's differs from it.
  Stepped Step(std::span<const std::uint8_t> input, unsigned space, std::uint16_t last) {
    Stepped s{};
    std::uint16_t inFast = static_cast<std::uint16_t>(input.size());
    std::uint16_t outFast = static_cast<std::uint16_t>(space);
    std::uint16_t inTwin = inFast, outTwin = outFast;
    Bytes in(input.begin(), input.end()), twinBytes;
    s.result = StepOnBlocks(D::step, in, &inFast, s.bytes, &outFast, fast.data(), last);
    const std::uint8_t twinResult =
        StepOnBlocks(D::twin, in, &inTwin, twinBytes, &outTwin, twin.data(), last);
    s.consumed = inFast;
    ++calls_;
    if (s.result != twinResult) {
      s.difference = "results " + std::to_string(s.result) + " and " + std::to_string(twinResult);
    } else if (inFast != inTwin || outFast != outTwin) {
      s.difference = "counts " + std::to_string(inFast) + "/" + std::to_string(outFast) + " and " +
                     std::to_string(inTwin) + "/" + std::to_string(outTwin);
    } else if (s.bytes != twinBytes) {
      const auto at = std::mismatch(s.bytes.begin(), s.bytes.end(), twinBytes.begin()).first;
      s.difference = "output byte " + std::to_string(produced_ + (at - s.bytes.begin()));
    } else {
      s.difference = StateDifference(s.result == 1);
    }
    if (!s.difference.empty()) {
      s.difference += " after call " + std::to_string(calls_) + " (offered input from byte " +
                      std::to_string(consumed_) + ", output from byte " +
                      std::to_string(produced_) + ")";
    }
    consumed_ += inFast;
    produced_ += outFast;
    return s;
  }

  // The first byte of state where the two work areas differ, or nothing.
  std::string StateDifference(bool ended) const {
    for (const Part& part : D::Kept(twin.data(), ended)) {
      if (std::memcmp(fast.data() + part.begin, twin.data() + part.begin,
                      part.end - part.begin) == 0) {
        continue;
      }
      unsigned i = part.begin;
      while (fast[i] == twin[i]) ++i;
      return std::string(part.name) + " byte " + std::to_string(i - part.begin) +
             " (work area byte " + std::to_string(i) + "): " + std::to_string(fast[i]) + " and " +
             std::to_string(twin[i]);
    }
    return {};
  }

  Bytes fast, twin;

 private:
  std::size_t calls_ = 0, consumed_ = 0, produced_ = 0;
};

// How the input comes and the output space is offered: the most bytes the
// next read brings (at least 1; empty: all the pump asks for) and the next
// offer, cut to the space free (empty: the pump's own offer).
struct Schedule {
  std::function<std::size_t()> chunk;
  std::function<unsigned()> space;
  std::size_t maxCalls = 50'000'000;
};

// The pump's Io over a stream in memory, reading and offering as a schedule
// says, gathering what is written in `sink`.
struct ScheduledIo : PumpIoDefaults, PumpBlocks {
  std::span<const std::uint8_t> stream;
  std::size_t readAt = 0;
  const Schedule* schedule;
  Bytes* sink;

  bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
    std::size_t n = std::min<std::size_t>(ask, stream.size() - readAt);
    if (schedule->chunk) n = std::min(n, std::max<std::size_t>(schedule->chunk(), 1));
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(readAt), n, buffer.HostAddress());
    readAt += n;
    *got = static_cast<std::uint16_t>(n);
    return true;
  }
  bool Write(dos::FarPtr area, std::uint16_t count) {
    sink->insert(sink->end(), area.HostAddress(), area.HostAddress() + count);
    return true;
  }
  std::uint16_t Offer(std::uint16_t space) {
    if (!schedule->space) return PumpOffer(space);
    return static_cast<std::uint16_t>(std::min<unsigned>(schedule->space(), space));
  }
};

struct Outcome {
  Bytes bytes;
  bool ended = false;
  std::size_t calls = 0;
  std::string failure;  // the first difference or breach of the contract
};

// The twins Run drives, and how they differed on the step just made.
template <class D>
inline Twins<D>* g_running = nullptr;
template <class D>
inline std::string g_difference;

// The two entries the pump calls while Run runs: both twins at once.
template <class D>
void InitBoth(dos::FarPtr) {
  g_running<D>->Init();
}

template <class D>
std::uint8_t StepBoth(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                      std::uint16_t* outputCount, dos::FarPtr, std::uint16_t last) {
  auto s = g_running<D>->Step(std::span(input.HostAddress(), *inputCount), *outputCount, last);
  *inputCount = s.consumed;
  *outputCount = static_cast<std::uint16_t>(s.bytes.size());
  std::copy(s.bytes.begin(), s.bytes.end(), output.HostAddress());
  g_difference<D> = std::move(s.difference);
  return s.result;
}

template <class D>
inline constexpr DecoderEntries kBoth = {InitBoth<D>, StepBoth<D>};

// Expands `stream` as a member's data through the pump's loop, in lockstep,
// until the end, the first failure or schedule.maxCalls calls.
template <class D>
Outcome Run(std::span<const std::uint8_t> stream, const Schedule& schedule) {
  Twins<D> twins;
  Bytes input(65024), output(65535);
  Outcome o;

  struct Io : ScheduledIo {
    bool Stepped(const PumpStep& step) {
      ++o->calls;
      o->failure = std::move(g_difference<D>);
      if (o->failure.empty()) {
        o->failure = ContractBreach(step, D::spaceLeftAllowed);
        if (!o->failure.empty()) o->failure = "call " + std::to_string(o->calls) + " " + o->failure;
      }
      if (o->failure.empty() && o->calls > schedule->maxCalls) {
        o->failure = "no end after " + std::to_string(o->calls) + " calls";
      }
      return o->failure.empty();
    }
    Outcome* o;
  } io;
  io.Place(input.data(), static_cast<std::uint16_t>(input.size()), output.data(),
           static_cast<std::uint16_t>(output.size()), twins.fast.data());
  io.stream = stream;
  io.schedule = &schedule;
  io.sink = &o.bytes;
  io.o = &o;

  g_running<D> = &twins;
  const PumpEnd end = RunPump(io, &kBoth<D>, static_cast<std::uint32_t>(stream.size()));
  g_running<D> = nullptr;
  if (end.ended) io.Write(PumpOutputArea(io, &kBoth<D>), end.pending);
  o.ended = end.ended;
  if (o.failure.empty() && !o.ended) o.failure = "no end";
  return o;
}

// Method 10: the host's word-wise step against the byte-wise one.  They keep
// the same header, tables and ring; on decodeStack only the bytes below
// stackDepth are kept (those above are left over from earlier strings, and
// the two steps leave different ones; after the end, when the header is not
// written back, none is).
struct Method10 {
  static constexpr DecoderInitFunction* init = method10::DecoderInit;
  static constexpr DecoderStepFunction* step = method10::DecoderStep;
  static constexpr DecoderStepFunction* twin = method10::DecoderStepReference;
  static constexpr std::size_t workSize = DecoderWorkSize();
  static constexpr unsigned spaceLeftAllowed = 0;

  static std::array<Part, 6> Kept(const std::uint8_t* area, bool ended) {
    using S = method10::Method10State;
    const unsigned depth =
        ended ? 0
              : std::min<unsigned>(area[S::kStackDepth] | area[S::kStackDepth + 1] << 8,
                                   S::kTableEntries);
    return {{{"header", 0, S::kHeaderSize},
             {"decodeStack", S::kDecodeStack, S::kDecodeStack + depth},
             {"prefixTable", S::kPrefixTable, S::kSuffixTable},
             {"suffixTable", S::kSuffixTable, S::kCounterTable},
             {"counterTable", S::kCounterTable, S::kHistoryRing},
             {"historyRing", S::kHistoryRing, S::kSize}}};
  }
};

// Method 11: the host's table-driven walk against the walk one bit at a
// time.  They keep the same state record; the host's table of codes behind
// it is its own, and after the end the record is dead until the next init.
struct Method11 {
  static constexpr DecoderInitFunction* init = method11::DecoderInit;
  static constexpr DecoderStepFunction* step = method11::DecoderStep;
  static constexpr DecoderStepFunction* twin = method11::DecoderStepReference;
  static constexpr std::size_t workSize = DecoderWorkSize();
  static constexpr unsigned spaceLeftAllowed = method11::kMaxMatch;

  static std::array<Part, 1> Kept(const std::uint8_t*, bool ended) {
    return {{{"state", 0, ended ? 0 : method11::kStateSize}}};
  }
};

}  // namespace lockstep

#endif
