// Helper threads of the layer that read the file system beside the program's own thread: they
// stat the entries of a directory the walk asks to list, each with its xattr list, while the
// program's thread waits for the listing anyway. The program's logic never runs on them: they
// only read the file system into records the layer hands out afterwards on the program's thread.
//
// When they run (the contract of the listing cache, searches.cpp): the entries of a directory
// are read after the walk's request for its listing (DosFindFirst) and before that request
// answers, so that whatever the walk has done and seen before the request is in them, and
// whatever the program changes afterwards marks them as the cache's own records are marked.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "os/pool/pool.h"

namespace zos {

// Runs on the pool's listing lane, which the helpers serve before any other.
class ReadAhead {
 public:
  // Work on the items [first, end); helper is 0 on the calling thread, 1.. on the helpers, so
  // that each uses buffers of its own.
  using Work = void (*)(void* ctx, std::size_t first, std::size_t end, unsigned helper);
  // A job's second part, done by the helpers after its first while the calling thread goes on:
  // lead (run once, by whoever takes it first) prepares it and answers the number of its items,
  // which work then takes as a first part's are taken.
  using Lead = std::size_t (*)(void* ctx);
  struct Tail {
    Lead lead = nullptr;
    Work work = nullptr;
    void* ctx = nullptr;
  };

  explicit ReadAhead(Pool& pool);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The helpers there will be (the pool's).
  unsigned Helpers() { return pool_.Threads(); }
  // Whether the setting forces them on, for listings of any size.
  bool Forced() { return pool_.Forced(); }
  // Run work over the items [0, n) in chunks, on the helpers and the calling thread alike;
  // returns when every item is done. Without helpers, the calling thread does it all.
  void Run(std::size_t n, Work work, void* ctx);
  // As Run, and the helpers go on to the tail: returns when the items [0, n) are done, the tail
  // may still run (until Finish). Every other call of the calling thread finishes it first.
  void RunThen(std::size_t n, Work work, void* ctx, const Tail& tail);
  // Until the tail posted last is done (the calling thread takes part); at once without one.
  void Finish();
  // Finish, and forget what the last jobs taught (the pool's threads are the pool's to stop).
  void Stop();

 private:
  static constexpr std::size_t kChunk = 2;
  // Items left beyond which a helper that joins a job wakes one more.
  static constexpr std::size_t kWakeItems = 4 * kChunk;
  static bool Serve(void* self, unsigned helper);
  bool Join(unsigned helper);
  void Take(unsigned helper);
  void TakeTail(unsigned helper);
  bool TakeLead();
  bool TailLeft() const;
  void Post(std::size_t n, Work work, void* ctx);
  void Close();
  void Adapt(std::chrono::steady_clock::duration tail);
  static constexpr std::chrono::microseconds kStall{1000};
  static constexpr unsigned kCalmJobs = 512;

  Pool& pool_;
  bool started_ = false;
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<bool> open_{false};       // the posted job takes helpers
  std::atomic<std::uint32_t> busy_{0};  // helpers in a job
  std::atomic<unsigned> active_{0};     // helpers 1..active_ take part
  unsigned calm_ = 0;                   // jobs since the last stall or change of active_
  std::array<std::uint64_t, AheadChoice::kMaxHelpers + 1> seen_{};  // the job each helper joined last
  // The posted job, written before posted_ is raised and left alone while it runs.
  Work work_fn_ = nullptr;
  void* ctx_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  // The posted job's tail: taken by the helpers after the first part, and by the calling thread
  // in Finish. Its fields are written before posted_ is raised, its items' count by its lead.
  static constexpr std::size_t kUnknown = ~std::size_t{0};
  bool tailing_ = false;  // the posted job has a tail (the calling thread's)
  bool pending_ = false;  // a tail still to finish (the calling thread's)
  Tail tail_;
  std::atomic<std::size_t> done_{0};         // items of the first part done, when tailing_
  std::atomic<std::uint32_t> firstDone_{0};  // 1 once they all are
  std::atomic<std::uint32_t> tailKnown_{0};  // 1 once tailCount_ is
  std::atomic<bool> led_{false};             // the tail's lead is taken
  std::atomic<std::size_t> tailCount_{kUnknown};
  std::atomic<std::size_t> tailNext_{0};
};

}  // namespace zos
