// Packing the members of a build on several threads: each member's file
// read, its CRC taken and its method chosen by ChooseMethod's rules (Decide),
// each method's stream made as a task of its own, and the members handed out
// in archive order.  Every member comes out as a build on one thread makes
// it, whatever the number of threads and whatever order the work went in.
#ifndef SFX_BUILDER_PACK_H
#define SFX_BUILDER_PACK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "builder/create.h"
#include "builder/plan.h"
#include "builder/result.h"

namespace sfxbuild {

// A progress step taken for a member, as ProgressMeter::Step takes it.
struct PackStep {
  std::string what;
  std::uint64_t done = 0;
  std::uint64_t size = 0;
  bool now = false;
};

// One member, read and packed.
struct PackedFile {
  Status status;                      // a failure names the file; then nothing below is set
  bool leftOut = false;               // the failure is the file's type: a warning, the member left out
  std::vector<std::string> warnings;  // to show before the member is written
  // The bytes read, as long as they may be written: once a stream is chosen
  // for them, only their count stays, so that the members packed ahead of
  // the one being written hold no more than their streams.
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::uint64_t size = 0;  // of the bytes read
  std::time_t mtime = 0;
  std::uint16_t crc = 0;
  std::shared_ptr<const Verdict> verdict;

  std::span<const std::uint8_t> Bytes() const { return *data; }
  const PackedMember& Packed() const { return verdict->packed; }
  // What goes behind the header: the stream, or the data when stored.
  std::span<const std::uint8_t> Stored() const {
    return Packed().method == archive::kMethodStored ? Bytes() : std::span<const std::uint8_t>(Packed().stream);
  }
};

// The threads that pack.  Work on a member starts only when it is among the
// next few in archive order or, for a member that would otherwise be left
// to the end on its own, early; either way only within a bound on the bytes
// held (the data, the streams and the encoders' working memory), so memory
// grows neither with the number of members nor past a bound set by the
// number of threads.  Files of the same contents are compressed once (a
// small one: once at a time): what a member's data makes does not depend on
// which member it is.
class MemberPacker {
 public:
  // `jobs` threads (at least one); `showSteps` keeps each member's progress
  // steps for Next to pass on.
  MemberPacker(const Plan& plan, MethodChoice choice, unsigned jobs, bool showSteps);
  // Stops the work still going on and waits for the threads.
  ~MemberPacker();
  MemberPacker(const MemberPacker&) = delete;
  MemberPacker& operator=(const MemberPacker&) = delete;

  // The next member in archive order, once packed; it stays valid until the
  // next call.  `step` hears on this thread every step taken for it, those
  // taken before the call first.  What a task threw (lack of memory) is
  // thrown here.
  const PackedFile& Next(const std::function<void(const PackStep&)>& step);

  // The default number of threads: one per core.
  static unsigned DefaultJobs();

  // How many members from `first` on go as one task: the small ones in a
  // row, up to a count and a total of bytes; 1 when `first` is not small.
  static std::size_t BatchLength(const Plan& plan, std::size_t first);
  // The bound on the bytes held for `jobs` threads.
  static std::uint64_t Budget(unsigned jobs);

 private:
  struct Slot;
  struct Task {
    std::size_t member;
    int attempt;             // index into MethodsToCompress, kRead or kBatch
    std::size_t count = 1;   // of kBatch: the members from `member` on
  };
  static constexpr int kRead = -1;
  // Small members in a row, each read and compressed in turn on one thread:
  // one hand-off for them all rather than one for every task.
  static constexpr int kBatch = -2;
  struct Key {
    std::uint64_t size;
    std::size_t hash;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return k.hash ^ (k.size * 0x9E3779B97F4A7C15u); }
  };
  // A content seen: the member compressing it, or, once it is done, its
  // verdict (with the data itself where the verdict is to store it, since
  // then no stream can show that other data is the same).
  struct Seen {
    std::size_t member;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::shared_ptr<const Verdict> verdict;
  };

  void Work();
  bool PickTask(Task& task);
  void Start(std::size_t first, std::size_t n, Task& task);
  void Run(const Task& task);
  void RunOne(std::size_t member, int attempt);
  // The bytes a task of `member` is to hold while it runs (a read: with
  // its compressions); whether they fit within what is left of the bound,
  // or nothing runs (then it goes on whatever it holds, so that the build
  // does).
  std::uint64_t WorkBytes(std::size_t member, int attempt) const;
  bool Fits(std::uint64_t bytes) const;
  void Charge(Slot& slot, std::int64_t bytes);
  void Read(std::size_t member);
  void Compress(std::size_t member, int attempt);
  void Finish(std::size_t member, std::unique_lock<std::mutex>& lock);
  void Conclude(std::size_t member, std::shared_ptr<const Verdict> verdict, std::unique_lock<std::mutex>& lock);
  void Queue(std::size_t member, bool inlined, std::unique_lock<std::mutex>& lock);
  void Remember(std::size_t member, std::unique_lock<std::mutex>& lock);
  void Record(std::size_t member, PackStep step);
  std::function<void(std::uint64_t, std::uint64_t)> Progress(std::size_t member, const std::string& what);
  void StopIfAsked() const;

  const Plan& plan_;
  const MethodChoice choice_;
  const bool showSteps_;
  unsigned jobs_ = 1;

  std::mutex mutex_;
  std::condition_variable workToDo_;    // workers wait here
  std::condition_variable memberDone_;  // Next waits here
  // A member's slot is made when it starts and goes once it is written, so
  // that the members waiting or written cost no more than a pointer.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<bool> started_;
  std::vector<Task> ready_;                   // tasks of members whose data is read
  std::vector<std::uint32_t> bySize_;         // members, largest first (at most kMostMembers)
  std::size_t largestLeft_ = 0;               // into bySize_: no member before it waits
  std::size_t nextInOrder_ = 0;               // no member before it waits
  std::uint64_t bytesWaiting_ = 0;            // of the members not started
  // Bytes held by the members started and not yet written: their data,
  // their streams, and the working memory of their tasks running (an
  // estimate by method and size); at most budget_, but for a task that
  // starts when nothing else runs.
  std::uint64_t bytesHeld_ = 0;
  std::uint64_t budget_ = 0;
  std::size_t writtenSinceWake_ = 0;      // members written since a thread was woken for them
  std::uint64_t releasedSinceWake_ = 0;  // and the bytes they held
  std::size_t handedOut_ = 0;                 // members handed out by Next
  unsigned idle_ = 0;                         // threads waiting for work
  unsigned running_ = 0;                      // tasks running
  std::atomic<bool> stopping_ = false;  // read by the tasks' progress calls without the lock
  std::unordered_map<Key, Seen, KeyHash> seen_;
  std::deque<Key> remembered_;  // the done ones in seen_, oldest first
  std::uint64_t rememberedBytes_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace sfxbuild

#endif
