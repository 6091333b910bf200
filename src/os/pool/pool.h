// The layer's helper threads: one pool that serves every kind of work the layer does beside the
// program's own thread (stats for a listing being prepared, copies made ahead, closes that may
// wait for the device, directories warmed ahead of the walk).
//
// The contract:
// - The number of threads is chosen once, at the first start after a Stop: the cores this
//   process may run on (as taskset leaves them) and ZMR_READAHEAD=on|off (ChooseAhead).
// - Every signal is blocked on the threads, so that a signal meant for the program (an
//   interruption) reaches the program's own thread, as without helpers.
// - Each kind of work is a lane with its owner's routine (Attach), which does one piece of it on
//   the calling helper and answers whether it found any. A helper serves the lanes in the order
//   of Lane, the listing first; at most Cap of them are in a lane at once, and a quarter of the
//   threads (at least one, with two and more) are kept for the listing alone, so that a long copy, a cold
//   read or a close that waits on the device never takes the helpers the walk's listing waits for. The
//   listing does not depend on them anyway: the program's thread takes its part of it itself.
// - An owner that posts work calls Signal: one sleeping helper is woken (or as many as the owner
//   knows there is work for, never more than the lane's cap), and the owner's routine signals
//   again where more is left than they take (as many as there is work for; a listing does not
//   wake every helper).
// - Idle helpers sleep on a futex at once: a helper that looked for work before it slept, while
//   listings came in quick succession, saved a wake now and then and burnt a core the rest of the
//   time. The program's thread waits for helpers through Await: a bounded look, then the futex (the pool's
//   own, private: no yields, and Wake makes no system call where nobody sleeps); never an unbounded spin.
// - Start, Stop, Attach and Detach are the program thread's; Signal, Await and Wake anyone's. Stop
//   ends the threads only: the lanes stay attached, and the next Start serves them again.
#pragma once

#include <signal.h>

#include <atomic>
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

// A pause for a thread that looks at a value another thread is about to change.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Every signal blocked on the calling thread while it lives, so that the threads it starts take
// none.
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

// How long a waiter looks before it sleeps (pauses): about what it takes to wake a sleeping
// thread, where the thread it waits for is about to change the word.
inline constexpr unsigned kLookSpins = 2000;

// The kinds of work, in the order the helpers serve them.
enum class Lane : unsigned { kListing, kCopy, kClose, kWarm };
inline constexpr unsigned kLanes = 4;

// One piece of a lane's work on helper (1..Threads()); false: there was none.
using LaneWork = bool (*)(void* owner, unsigned helper);

class Pool {
 public:
  Pool() = default;
  // Tests: exactly threads helpers, whatever the setting and the cores.
  explicit Pool(unsigned threads);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { Stop(); }

  // The helpers there will be (chosen once; after Stop, anew) and whether the setting forces
  // them on.
  unsigned Threads();
  bool Forced();
  // Start the helpers, unless they run; false where there are none.
  bool Start();
  // End the helpers.
  void Stop();

  void Attach(Lane lane, LaneWork work, void* owner);
  // Until no helper is in the lane's routine, and none enters it again until Attach.
  void Detach(Lane lane);
  // At most n helpers in the lane at once (at least one).
  void Cap(Lane lane, unsigned n);
  // The lane has work: a sleeping helper is woken for it (up to n of them, within the lane's cap).
  void Signal(Lane lane, unsigned n = 1);

  // Returns once word holds a value other than old: a bounded look (look pauses), then the
  // futex. Whoever changes word for a waiter calls Wake after the change.
  static void Await(const std::atomic<std::uint32_t>& word, std::uint32_t old, unsigned look = kLookSpins);
  // Every waiter on word, after its change; no system call where nobody sleeps in Await.
  static void Wake(std::atomic<std::uint32_t>& word);

 private:
  static constexpr unsigned kListing = static_cast<unsigned>(Lane::kListing);
  void Choose();
  static unsigned Others(unsigned threads);
  void Main(unsigned helper);
  bool Serve(unsigned helper);
  bool Enter(unsigned lane);
  void Leave(unsigned lane);
  bool Ready() const;
  bool Open(unsigned lane) const;
  void Sleep();
  static void Raise(std::atomic<std::uint32_t>& ready, std::uint32_t n);
  static bool TakeTicket(std::atomic<std::uint32_t>& ready);

  bool chosen_ = false;
  bool fixed_ = false;  // the count given by the test
  bool forced_ = false;
  unsigned want_ = 0;
  std::atomic<unsigned> others_{0};  // helpers that may be away from the listing at once
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> bell_{0};  // raised to wake a sleeping helper
  std::atomic<unsigned> sleeping_{0};
  std::atomic<unsigned> away_{0};  // helpers in lanes other than the listing's
  struct LaneState {
    std::atomic<LaneWork> work{nullptr};
    std::atomic<void*> owner{nullptr};
    std::atomic<std::uint32_t> ready{0};  // helpers the lane's work is for, at least (a look each)
    std::atomic<std::uint32_t> in{0};     // helpers in the lane's routine
    std::atomic<unsigned> cap{~0u};
  };
  LaneState lanes_[kLanes];
};

}  // namespace zos
