// Helper threads of the layer that read the file system beside the program's own thread: they
// stat the entries of a directory the walk asks to list, each with its xattr list, while the
// program's thread waits for the listing anyway. The program's logic never runs on them: they
// only read the file system into records the layer hands out afterwards on the program's thread.
//
// When they run (the contract of the listing cache, linux_find.cpp): the entries of a directory
// are read after the walk's request for its listing (DosFindFirst) and before that request
// answers, so that whatever the walk has done and seen before the request is in them, and
// whatever the program changes afterwards marks them as the cache's own records are marked.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace zos {

// The helpers the layer may use: ZMR_READAHEAD=on|off, else automatic (none with fewer than
// kMinCores usable cores, as taskset leaves them), at most kMaxHelpers.
struct AheadChoice {
  static constexpr unsigned kMaxHelpers = 8;
  static constexpr unsigned kMinCores = 2;
  unsigned helpers = 0;
  bool forced = false;  // on by the setting: every listing goes through the helpers, however small
};
AheadChoice ChooseAhead(const char* setting, unsigned cores);
// The cores this process may run on.
unsigned UsableCores();

// A pause for a thread that spins on a value another thread is about to change.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Every signal blocked on the calling thread while it lives, so that the threads it starts take
// none: a signal meant for the program (an interruption) reaches the program's thread, as
// without helpers.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  sigset_t old_;  // the mask before
  bool held_ = false;
};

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

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // The helpers there will be (read from the environment once; after Stop, again).
  unsigned Helpers();
  // Whether the setting forces them on, for listings of any size.
  bool Forced() {
    Helpers();
    return forced_;
  }
  // Run work over the items [0, n) in chunks, on the helpers and the calling thread alike;
  // returns when every item is done. Without helpers, the calling thread does it all.
  void Run(std::size_t n, Work work, void* ctx);
  // As Run, and the helpers go on to the tail: returns when the items [0, n) are done, the tail
  // may still run (until Finish). Every other call of the calling thread finishes it first.
  void RunThen(std::size_t n, Work work, void* ctx, const Tail& tail);
  // Until the tail posted last is done (the calling thread takes part); at once without one.
  void Finish();
  // End the helpers; the next Run reads the setting again and starts them anew.
  void Stop();

 private:
  static constexpr std::size_t kChunk = 2;
  void Start();
  void Main(unsigned helper);
  void Take(unsigned helper);
  void TakeTail(unsigned helper);
  bool TakeLead();
  void Post(std::size_t n, Work work, void* ctx, std::size_t wake);
  void Close();
  bool WaitForJob(unsigned helper, std::uint64_t* seen);
  bool Idle(unsigned helper, std::uint64_t seen) const;
  void Rouse(bool all);
  void Adapt(std::chrono::steady_clock::duration tail);
  void NoteGap();
  static constexpr std::chrono::microseconds kStall{1000};
  static constexpr unsigned kCalmJobs = 512;
  // The helpers that look for the next job a while before they sleep (the others sleep as soon as
  // they find nothing to take, and are woken only for a job that has work for them too), and the
  // items per taker beyond which a job wakes every helper.
  static constexpr unsigned kLookers = 4;
  static constexpr std::size_t kWakeAllItems = 8 * kChunk;

  bool chosen_ = false;
  bool forced_ = false;
  unsigned want_ = 0;
  std::vector<std::thread> threads_;
  // Raised to wake the sleeping helpers: [0] the lookers, [1] the others (they wait on it).
  std::atomic<std::uint32_t> rouse_[2] = {0, 0};
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<bool> open_{false};  // the posted job takes helpers
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> busy_{0};               // helpers in a job
  std::atomic<unsigned> sleeping_[2] = {0, 0};  // helpers waiting on rouse_
  std::atomic<unsigned> active_{0};             // helpers 1..active_ take part
  unsigned calm_ = 0;                           // jobs since the last stall or change of active_
  // How often of late the next job came within a looker's look (an average scaled to
  // kSoonScale, on the calling thread), and whether the lookers look therefore.
  static constexpr int kSoonScale = 1024;
  std::chrono::steady_clock::time_point lastEnd_{};
  int soon_ = kSoonScale;
  std::atomic<bool> look_{true};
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
  std::atomic<std::size_t> done_{0};  // items of the first part done, when tailing_
  std::atomic<bool> led_{false};      // the tail's lead is taken
  std::atomic<std::size_t> tailCount_{kUnknown};
  std::atomic<std::size_t> tailNext_{0};
};

}  // namespace zos
