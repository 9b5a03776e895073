#include "builder/pack.h"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "extract/crc16.h"
#include "builder/expand.h"

namespace sfxbuild {

namespace {

// Members are started ahead of the one being written up to this many per
// thread (small ones go many to a task), as long as the bytes held stay
// within the budget.  The window is wide so that the threads go on while the
// one being written is a large member still compressing.
constexpr std::size_t kAheadPerJob = 256;
// The bytes held: a base and a share per thread, less what the verdicts
// remembered and the rest of the process take.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kBaseBytes = 256 * kMiB;
constexpr std::uint64_t kBytesPerJob = 32 * kMiB;
constexpr std::uint64_t kProcessBytes = 16 * kMiB;
// A member is started before its turn (within the budget too) when, started
// in its turn, it could finish last: when it is this many times a thread's
// share of the bytes still waiting.  Bytes are a rough measure of the work
// (text compresses faster than code), hence the margin.
constexpr std::uint64_t kEarlyMargin = 4;
// Verdicts kept for files of the same contents met later, by the bytes that
// show a file to be the same: the stream, or the data of a stored member.
constexpr std::uint64_t kRememberedBytes = std::uint64_t{32} << 20;
// Members this small go to a task together, up to so many and so many bytes.
constexpr std::uint64_t kSmallMember = 64 * 1024;
constexpr std::size_t kBatchMembers = 64;
constexpr std::uint64_t kBatchBytes = 1 * kMiB;
// What an encoder holds while it runs, measured on text and binaries: per
// byte of data (its copies of it, the parse, the stream) and over all.
constexpr std::uint64_t kWorkPerByte10 = 2, kWorkFixed10 = 8 * kMiB;
constexpr std::uint64_t kWorkPerByte11 = 2, kWorkFixed11 = 20 * kMiB;

// Thrown out of a read's or an encoder's progress call to end a task when
// the build stops early (a member failed), so that the failure is reported
// without waiting for compressions nobody needs; caught where the task
// began.  The encoders hold everything in objects of their own, which the
// unwinding frees.  The checks are left to end by themselves: they run the
// stub's code, which is built without exceptions, and take little time.
struct Stopped {};

std::size_t HashOf(std::span<const std::uint8_t> data) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace

struct MemberPacker::Slot {
  enum class State : std::uint8_t {
    kWaiting,    // not started
    kWorking,    // its tasks are queued or running
    kFollowing,  // waits for the verdict on the same contents in another member
    kDone,       // file holds the outcome
  };
  State state = State::kWaiting;
  unsigned tasksLeft = 0;
  std::vector<std::uint8_t> methods;              // MethodsToCompress for its data
  std::vector<std::vector<std::uint8_t>> streams;  // by method, as the tasks make them
  // Whether each stream expands back, where a task checked it already.
  std::vector<std::optional<bool>> expandsBack;
  std::optional<Key> leads;             // the contents it compresses for others too
  std::vector<std::size_t> followers;   // members of the same contents
  std::exception_ptr thrown;
  std::vector<PackStep> steps;
  std::size_t stepsShown = 0;
  std::uint64_t charged = 0;  // its share of bytesHeld_
  bool batched = false;       // its tasks run in the batch that read it
  bool inlined = false;       // its compressions wait for that batch
  PackedFile file;
};

std::size_t MemberPacker::BatchLength(const Plan& plan, std::size_t first) {
  std::uint64_t bytes = 0;
  std::size_t n = 0;
  while (first + n < plan.members.size() && n < kBatchMembers) {
    const std::uint64_t size = plan.members[first + n].input.size;
    if (size >= kSmallMember || (n > 0 && bytes + size > kBatchBytes)) break;
    bytes += size;
    ++n;
  }
  return std::max<std::size_t>(n, 1);
}

std::uint64_t MemberPacker::Budget(unsigned jobs) {
  return kBaseBytes + kBytesPerJob * jobs - kRememberedBytes - kProcessBytes;
}

namespace {

std::uint64_t EncoderBytes(std::uint8_t method, std::uint64_t size) {
  return method == archive::kMethod10 ? kWorkPerByte10 * size + kWorkFixed10 : kWorkPerByte11 * size + kWorkFixed11;
}

}  // namespace

std::uint64_t MemberPacker::WorkBytes(std::size_t member, int attempt) const {
  const std::uint64_t size = plan_.members[member].input.size;
  if (attempt >= 0) return EncoderBytes(slots_[member]->methods[static_cast<std::size_t>(attempt)], size);
  // A member is read only when its compressions would fit behind it too, so
  // that the data read ahead does not keep the compressing from starting.
  std::uint64_t bytes = size;
  for (const std::uint8_t m : MethodsToCompress(choice_, size)) bytes += EncoderBytes(m, size);
  return bytes;
}

bool MemberPacker::Fits(std::uint64_t bytes) const {
  // With nothing running, whatever is picked goes on: the members the
  // writing waits for may wait for it (the same contents).
  if (running_ == 0) return true;
  return bytesHeld_ + bytes <= budget_;
}

void MemberPacker::Charge(Slot& slot, std::int64_t bytes) {
  slot.charged += static_cast<std::uint64_t>(bytes);
  bytesHeld_ += static_cast<std::uint64_t>(bytes);
}

unsigned MemberPacker::DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

MemberPacker::MemberPacker(const Plan& plan, MethodChoice choice, unsigned jobs, bool showSteps)
    : plan_(plan), choice_(choice), showSteps_(showSteps), slots_(plan.members.size()),
      started_(plan.members.size(), false) {
  const std::size_t count = plan.members.size();
  bySize_.resize(count);
  std::iota(bySize_.begin(), bySize_.end(), std::uint32_t{0});
  std::stable_sort(bySize_.begin(), bySize_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return plan.members[a].input.size > plan.members[b].input.size;
  });
  for (const PlannedMember& m : plan.members) bytesWaiting_ += m.input.size;
  // No more threads than there are tasks to give them.
  const std::size_t tasks = count * std::max<std::size_t>(1, MethodsToTry(choice).size());
  jobs_ = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(tasks, 1)));
  if (count == 0) return;
#ifdef __GLIBC__
  // The encoders' arrays come and go in sizes up to tens of MiB, on many
  // threads: left to itself, the allocator raises its threshold for
  // mapping them to the largest freed and then keeps them on its heaps,
  // where the freed pages stay with the process.  Mapped, they go back
  // when freed, and the bound on the bytes held holds for the process.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  std::lock_guard lock(mutex_);
  for (unsigned t = 0; t < jobs_; ++t) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still make the same file.
      if (threads_.empty()) throw;
      break;
    }
  }
  jobs_ = static_cast<unsigned>(threads_.size());
  budget_ = Budget(jobs_);
}

MemberPacker::~MemberPacker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  for (std::thread& t : threads_) t.join();
}

const PackedFile& MemberPacker::Next(const std::function<void(const PackStep&)>& step) {
  std::unique_lock lock(mutex_);
  if (handedOut_ > 0) {
    // The member handed out before is written: what it held goes, and room
    // opens for another.
    std::unique_ptr<Slot> written = std::move(slots_[handedOut_ - 1]);
    bytesHeld_ -= written->charged;
    releasedSinceWake_ += written->charged;
    lock.unlock();
    written.reset();
    lock.lock();
    // A thread waits for a place in the window or for bytes: woken once a
    // batch's worth of either is free, not for every member written.
    if (idle_ > 0 && (++writtenSinceWake_ >= kBatchMembers || releasedSinceWake_ >= kBatchBytes)) {
      writtenSinceWake_ = 0;
      releasedSinceWake_ = 0;
      workToDo_.notify_one();
    }
  }
  const std::size_t member = handedOut_++;
  if (!slots_[member] && idle_ > 0) workToDo_.notify_one();  // not started: it goes first
  while (!slots_[member]) memberDone_.wait(lock);
  Slot& slot = *slots_[member];
  for (;;) {
    while (slot.stepsShown < slot.steps.size()) {
      const PackStep s = slot.steps[slot.stepsShown++];
      lock.unlock();
      step(s);
      lock.lock();
    }
    if (slot.state == Slot::State::kDone) break;
    memberDone_.wait(lock);
  }
  if (slot.thrown) std::rethrow_exception(slot.thrown);
  return slot.file;
}

void MemberPacker::Work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Task task;
    if (!PickTask(task)) {
      ++idle_;
      workToDo_.wait(lock);
      --idle_;
      continue;
    }
    // Threads are woken one at a time, each waking the next while there
    // may be work for it, rather than all at once for every member.
    if (idle_ > 0 && (!ready_.empty() || nextInOrder_ < slots_.size())) workToDo_.notify_one();
    ++running_;
    lock.unlock();
    Run(task);
    lock.lock();
    --running_;
    // What it held may let another task start.
    if (idle_ > 0) workToDo_.notify_one();
  }
}

bool MemberPacker::PickTask(Task& task) {
  const auto sizeOf = [&](std::size_t member) { return plan_.members[member].input.size; };
  if (!ready_.empty()) {
    // Members already read go first, the largest first, so that no long
    // task is left to run alone at the end; of one member the later method
    // (11, the slower) first; of those, the first that fits.
    // The member being waited for comes before them all.
    const std::size_t waitedFor = std::max<std::size_t>(handedOut_, 1) - 1;
    std::sort(ready_.begin(), ready_.end(), [&](const Task& a, const Task& b) {
      return std::tuple(a.member == waitedFor, sizeOf(a.member), a.attempt) >
             std::tuple(b.member == waitedFor, sizeOf(b.member), b.attempt);
    });
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      const std::uint64_t work = WorkBytes(it->member, it->attempt);
      if (!Fits(work)) continue;
      task = *it;
      ready_.erase(it);
      Charge(*slots_[task.member], static_cast<std::int64_t>(work));
      return true;
    }
    // Members read and waiting for memory go before reading more.
    if (handedOut_ + 1 < nextInOrder_) return false;
  }
  const std::size_t count = slots_.size();
  const auto waiting = [&](std::size_t member) { return !started_[member]; };
  while (largestLeft_ < count && !waiting(bySize_[largestLeft_])) ++largestLeft_;
  while (nextInOrder_ < count && !waiting(nextInOrder_)) ++nextInOrder_;
  // An archive's members are read straight through it, so in order.
  if (largestLeft_ < count && !plan_.members[bySize_[largestLeft_]].input.archive) {
    const std::size_t big = bySize_[largestLeft_];
    if (sizeOf(big) * jobs_ * kEarlyMargin >= bytesWaiting_ && sizeOf(big) >= kSmallMember &&
        Fits(WorkBytes(big, kRead))) {
      Start(big, 1, task);
      return true;
    }
  }
  if (nextInOrder_ < count) {
    const std::size_t next = nextInOrder_;
    const std::size_t ahead = next + 1 - std::max<std::size_t>(handedOut_, 1);
    const std::size_t n = BatchLength(plan_, next);
    std::uint64_t bytes = 0;
    for (std::size_t m = next; m < next + n; ++m) bytes += n > 1 ? sizeOf(m) : WorkBytes(m, kRead);
    if (ahead < kAheadPerJob * jobs_ && Fits(bytes)) {
      Start(next, n, task);
      return true;
    }
  }
  return false;
}

void MemberPacker::Start(std::size_t first, std::size_t n, Task& task) {
  for (std::size_t member = first; member < first + n; ++member) {
    slots_[member] = std::make_unique<Slot>();
    started_[member] = true;
    Slot& slot = *slots_[member];
    slot.state = Slot::State::kWorking;
    slot.tasksLeft = 1;
    slot.batched = n > 1;
    const std::uint64_t size = plan_.members[member].input.size;
    bytesWaiting_ -= size;
    Charge(slot, static_cast<std::int64_t>(size));
    if (member + 1 == handedOut_) memberDone_.notify_one();
  }
  task = n > 1 ? Task{first, kBatch, n} : Task{first, kRead, 1};
}

void MemberPacker::Run(const Task& task) {
  if (task.attempt != kBatch) {
    RunOne(task.member, task.attempt);
    return;
  }
  for (std::size_t member = task.member; member < task.member + task.count; ++member) {
    RunOne(member, kRead);
    bool inlined = false;
    std::size_t methods = 0;
    {
      std::lock_guard lock(mutex_);
      // Done with the read (stored, or a failure) and maybe written since.
      if (Slot* slot = slots_[member].get()) {
        inlined = std::exchange(slot->inlined, false);
        methods = slot->methods.size();
      }
    }
    if (!inlined) continue;
    for (std::size_t k = 0; k < methods; ++k) RunOne(member, static_cast<int>(k));
  }
}

void MemberPacker::RunOne(std::size_t member, int attempt) {
  std::exception_ptr thrown;
  try {
    if (attempt == kRead) {
      Read(member);
    } else {
      Compress(member, attempt);
    }
  } catch (const Stopped&) {
    return;  // nobody waits for the member any more
  } catch (...) {
    thrown = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  // A read that found the verdict on the same contents ready concluded the
  // member itself, which may be written and gone by now.
  if (!slots_[member]) return;
  Slot& slot = *slots_[member];
  if (thrown && !slot.thrown) slot.thrown = thrown;
  if (attempt >= 0) {
    // The working memory goes; the stream stays until the verdict.
    const auto k = static_cast<std::size_t>(attempt);
    const std::uint64_t work = slot.batched ? 0 : WorkBytes(member, attempt);
    Charge(slot, static_cast<std::int64_t>(slot.streams[k].size()) - static_cast<std::int64_t>(work));
  }
  if (--slot.tasksLeft == 0 && slot.state == Slot::State::kWorking) Finish(member, lock);
}

void MemberPacker::StopIfAsked() const {
  if (stopping_) throw Stopped{};
}

void MemberPacker::Record(std::size_t member, PackStep step) {
  std::lock_guard lock(mutex_);
  slots_[member]->steps.push_back(std::move(step));
  if (member + 1 == handedOut_) memberDone_.notify_one();
}

std::function<void(std::uint64_t, std::uint64_t)> MemberPacker::Progress(std::size_t member, const std::string& what) {
  return [this, member, what](std::uint64_t done, std::uint64_t size) {
    StopIfAsked();
    if (showSteps_) Record(member, PackStep{what, done, size, false});
  };
}

void MemberPacker::Read(std::size_t member) {
  Slot& slot = *slots_[member];
  StopIfAsked();
  const InputFile& input = plan_.members[member].input;
  auto in = ReadMember(input, Progress(member, kReadingStep));
  if (!in) {
    slot.file.status = std::move(in).TakeError();
    return;
  }
  if (!in->refused.empty()) {
    slot.file.status = Error{input.HostPath() + ": now " + in->refused + "; left out"};
    slot.file.leftOut = true;
    return;
  }
  auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(in->bytes));
  slot.file.mtime = in->mtime;
  slot.file.crc = UpdateCrc16(0, data->data(), static_cast<std::uint32_t>(data->size()));
  slot.file.data = data;
  slot.file.size = data->size();
  std::vector<std::uint8_t> methods = MethodsToCompress(choice_, data->size());
  if (methods.empty()) return;  // stored; Finish says so

  // Contents met before go by the verdict on them.  The same contents: the
  // same bytes as a member still at work, or bytes that the stream chosen
  // before expands back to.
  const Key key{data->size(), HashOf(*data)};
  std::optional<Seen> before;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = seen_.find(key); it != seen_.end()) {
      before = it->second;
    } else {
      seen_.emplace(key, Seen{member, data, nullptr});
      slot.leads = key;
    }
  }
  bool same = false;
  if (before && before->data) {
    same = *before->data == *data;
  } else if (before) {
    const PackedMember& packed = before->verdict->packed;
    same = ExpandsTo(packed.method, packed.stream, *data, [&](std::uint64_t done) {
      if (showSteps_) Record(member, PackStep{kCheckingStep, done, data->size(), false});
    });
  }
  std::unique_lock lock(mutex_);
  if (same) {
    // Still the same entry (not forgotten meanwhile)?
    const auto it = seen_.find(key);
    if (it != seen_.end() && it->second.member == before->member) {
      if (it->second.verdict) {
        Conclude(member, it->second.verdict, lock);
      } else {
        slots_[before->member]->followers.push_back(member);
        slot.state = Slot::State::kFollowing;
      }
      return;
    }
  }
  slot.methods = std::move(methods);
  Queue(member, slot.batched, lock);
}

void MemberPacker::Queue(std::size_t member, bool inlined, std::unique_lock<std::mutex>&) {
  Slot& slot = *slots_[member];
  if (slot.methods.empty()) slot.methods = MethodsToCompress(choice_, slot.file.data->size());
  slot.state = Slot::State::kWorking;
  slot.streams.assign(slot.methods.size(), {});
  slot.expandsBack.assign(slot.methods.size(), std::nullopt);
  slot.tasksLeft += static_cast<unsigned>(slot.methods.size());
  if (inlined) {
    slot.inlined = true;
    return;
  }
  slot.batched = false;
  for (std::size_t k = 0; k < slot.methods.size(); ++k) ready_.push_back(Task{member, static_cast<int>(k)});
  if (idle_ > 0) workToDo_.notify_one();
}

void MemberPacker::Compress(std::size_t member, int attempt) {
  Slot& slot = *slots_[member];
  const std::size_t k = static_cast<std::size_t>(attempt);
  const std::uint8_t method = slot.methods[k];
  const std::vector<std::uint8_t>& data = *slot.file.data;
  const std::string what = CompressingStep(method);
  StopIfAsked();
  if (showSteps_) Record(member, PackStep{what, 0, 0, data.size() >= kSlowToCompress});
  std::vector<std::uint8_t> stream = CompressWith(method, data, Progress(member, what));
  // Decide asks about the first stream whenever it is smaller than the data
  // or its method was asked for: checked here, it is not waited for.
  if (k == 0 && (choice_ != MethodChoice::kAuto || stream.size() < data.size())) {
    slot.expandsBack[k] = ExpandsTo(method, stream, data, [&](std::uint64_t done) {
      if (showSteps_) Record(member, PackStep{kCheckingStep, done, data.size(), false});
    });
  }
  slot.streams[k] = std::move(stream);
}

void MemberPacker::Finish(std::size_t member, std::unique_lock<std::mutex>& lock) {
  Slot& slot = *slots_[member];
  std::shared_ptr<const Verdict> verdict;
  if (!slot.thrown && slot.file.status) {
    // Every task of the member is done: its streams are this thread's.
    lock.unlock();
    try {
      const std::vector<std::uint8_t>& data = *slot.file.data;
      verdict = std::make_shared<const Verdict>(
          Decide(choice_, data.size(), std::move(slot.streams), [&](std::size_t k, std::span<const std::uint8_t> s) {
            if (slot.expandsBack[k]) return *slot.expandsBack[k];
            return ExpandsTo(slot.methods[k], s, data, [&](std::uint64_t done) {
              if (showSteps_) Record(member, PackStep{kCheckingStep, done, data.size(), false});
            });
          }));
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    lock.lock();
  }
  slot.streams = {};
  // What stays until the member is written: the stream chosen, or its data.
  const bool streamed = verdict && !verdict->failed && verdict->packed.method != archive::kMethodStored;
  const std::uint64_t keep =
      (streamed ? 0 : plan_.members[member].input.size) + (verdict ? verdict->packed.stream.size() : 0);
  Charge(slot, static_cast<std::int64_t>(keep) - static_cast<std::int64_t>(slot.charged));
  if (verdict) {
    Conclude(member, verdict, lock);
    Remember(member, lock);
    return;
  }
  // Failed: a read error or what a task threw is this member's alone; the
  // members of the same contents go on by themselves.
  slot.state = Slot::State::kDone;
  if (member + 1 == handedOut_) memberDone_.notify_one();
  Remember(member, lock);
  for (const std::size_t f : std::exchange(slot.followers, {})) Queue(f, false, lock);
}

void MemberPacker::Conclude(std::size_t member, std::shared_ptr<const Verdict> verdict,
                            std::unique_lock<std::mutex>& lock) {
  Slot& slot = *slots_[member];
  // The path is made only for the words that name it.
  const InputFile& input = plan_.members[member].input;
  if (verdict->failed) {
    slot.file.status = FailedMethodError(input.HostPath(), *verdict->failed);
  } else {
    for (const std::uint8_t m : verdict->passedOver) {
      slot.file.warnings.push_back(PassedOverWarning(input.HostPath(), m));
    }
  }
  slot.file.verdict = verdict;
  if (!verdict->failed && verdict->packed.method != archive::kMethodStored) slot.file.data.reset();
  slot.state = Slot::State::kDone;
  if (member + 1 == handedOut_) memberDone_.notify_one();
  for (const std::size_t f : std::exchange(slot.followers, {})) Conclude(f, verdict, lock);
}

void MemberPacker::Remember(std::size_t member, std::unique_lock<std::mutex>&) {
  Slot& slot = *slots_[member];
  if (!slot.leads) return;
  const Key key = *std::exchange(slot.leads, std::nullopt);
  const auto it = seen_.find(key);
  if (it == seen_.end() || it->second.member != member) return;
  const Verdict* verdict = slot.file.verdict.get();
  // A failure proves nothing about other data: forgotten.
  if (verdict == nullptr || verdict->failed) {
    seen_.erase(it);
    return;
  }
  // A small file is compressed again sooner than its verdict is kept for
  // it: remembered, a build of many of them would hold one for each.
  if (slot.file.size < kSmallMember) {
    seen_.erase(it);
    return;
  }
  Seen& seen = it->second;
  seen.verdict = slot.file.verdict;
  if (verdict->packed.method != archive::kMethodStored) seen.data.reset();
  rememberedBytes_ += seen.data ? seen.data->size() : verdict->packed.stream.size();
  remembered_.push_back(key);
  while (rememberedBytes_ > kRememberedBytes && !remembered_.empty()) {
    const auto oldest = seen_.find(remembered_.front());
    remembered_.pop_front();
    const Seen& gone = oldest->second;
    rememberedBytes_ -= gone.data ? gone.data->size() : gone.verdict->packed.stream.size();
    seen_.erase(oldest);
  }
}

}  // namespace sfxbuild
