#include "os/pool/pool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zos {
namespace {

// Threads asleep in Await, on any word: Wake rings the futex only where there is one.
std::atomic<unsigned> gAsleep{0};

void FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t old) {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void FutexWake(const std::atomic<std::uint32_t>& word, int n) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

}  // namespace

// The sleeper is counted before it looks at the word once more, and the waker looks at the count
// after it changed the word (both read-modify-writes of the count): either the sleeper sees the
// change, or Wake sees the sleeper and rings. The kernel compares the word
// again before it lets the sleeper sleep.
void Pool::Await(const std::atomic<std::uint32_t>& word, std::uint32_t old, unsigned look) {
  for (unsigned k = 0; k < look; ++k) {
    if (word.load(std::memory_order_acquire) != old) return;
    Relax();
  }
  gAsleep.fetch_add(1);
  while (word.load() == old) FutexWait(word, old);
  gAsleep.fetch_sub(1);
}

void Pool::Wake(std::atomic<std::uint32_t>& word) {
  // A read-modify-write: ordered with every sleeper's count, and it carries the change of the
  // word to a sleeper that counts itself after it.
  if (gAsleep.fetch_add(0) != 0) FutexWake(word, INT_MAX);
}

unsigned UsableCores() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0 && (cores == 0 || static_cast<unsigned>(n) < cores)) cores = static_cast<unsigned>(n);
  }
  return cores == 0 ? 1 : cores;
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  held_ = pthread_sigmask(SIG_SETMASK, &all, &old_) == 0;
}

SignalsHeld::~SignalsHeld() {
  if (held_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

AheadChoice ChooseAhead(const char* setting, unsigned cores) {
  const std::string_view s = setting == nullptr ? std::string_view{} : std::string_view(setting);
  AheadChoice c;
  const unsigned others = cores > 1 ? cores - 1 : 0;
  if (s == "off") return c;
  if (s == "on") {
    // Forced on (tests): at least one helper, even on a single core.
    c.helpers = std::clamp(others, 1u, AheadChoice::kMaxHelpers);
    c.forced = true;
    return c;
  }
  if (cores < AheadChoice::kMinCores) return c;
  c.helpers = std::min(others, AheadChoice::kMaxHelpers);
  return c;
}

Pool::Pool(unsigned threads) : chosen_(true), fixed_(true), forced_(true), want_(threads) {}

void Pool::Choose() {
  if (!chosen_) {
    chosen_ = true;
    const AheadChoice c = ChooseAhead(std::getenv("ZMR_READAHEAD"), UsableCores());
    want_ = c.helpers;
    forced_ = c.forced;
  }
}

unsigned Pool::Threads() {
  Choose();
  return want_;
}

bool Pool::Forced() {
  Choose();
  return forced_;
}

// The helpers, started at the first work. A helper the system refuses is done without: the
// owners do on the program's thread what no helper takes.
bool Pool::Start() {
  Choose();
  if (!threads_.empty()) return true;
  if (want_ == 0) return false;
  threads_.reserve(want_);
  others_.store(Others(want_));
  const SignalsHeld held;
  for (unsigned i = 1; i <= want_; ++i) {
    try {
      threads_.emplace_back(&Pool::Main, this, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  want_ = static_cast<unsigned>(threads_.size());
  others_.store(Others(want_));
  return want_ > 0;
}

// A quarter of the threads (at least one, with two and more) are kept for the listing.
unsigned Pool::Others(unsigned threads) { return threads - (threads < 2 ? 0 : std::max(1u, threads / 4)); }

void Pool::Stop() {
  stop_.store(true);
  bell_.fetch_add(1);
  FutexWake(bell_, INT_MAX);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  stop_.store(false);
  if (!fixed_) chosen_ = false;
}

void Pool::Attach(Lane lane, LaneWork work, void* owner) {
  LaneState& s = lanes_[static_cast<unsigned>(lane)];
  s.owner.store(owner);
  s.work.store(work);
}

void Pool::Detach(Lane lane) {
  LaneState& s = lanes_[static_cast<unsigned>(lane)];
  s.work.store(nullptr);
  for (std::uint32_t n = s.in.load(); n != 0; n = s.in.load()) Await(s.in, n);
  s.ready.store(0);
}

void Pool::Cap(Lane lane, unsigned n) { lanes_[static_cast<unsigned>(lane)].cap.store(std::max(n, 1u)); }

// The lane's ready count is raised before the sleepers are counted, and a helper counts itself
// asleep before it looks at the counts once more (both sequentially consistent): either the
// helper sees the work, or Signal sees the helper and rings for it. The count is how many helpers
// the work is for: each one woken takes one look at it, so that the second of two woken at once
// does not find the first has taken the only look.
// A lane at its cap rings for nobody: its helpers look again before they leave it.
void Pool::Signal(Lane lane, unsigned n) {
  LaneState& s = lanes_[static_cast<unsigned>(lane)];
  Raise(s.ready, std::max(n, 1u));
  const unsigned sleeping = sleeping_.load();
  const std::uint32_t in = s.in.load();
  const std::uint32_t cap = s.cap.load();
  if (sleeping == 0 || in >= cap) return;
  bell_.fetch_add(1);
  FutexWake(bell_, static_cast<int>(std::min({n, sleeping, cap - in})));
}

// Whether a helper could take work of the lane now.
bool Pool::Open(unsigned lane) const {
  const LaneState& s = lanes_[lane];
  if (s.ready.load() == 0 || s.work.load() == nullptr || s.in.load() >= s.cap.load()) return false;
  return lane == kListing || away_.load() < others_;
}

bool Pool::Ready() const {
  for (unsigned l = 0; l < kLanes; ++l)
    if (Open(l)) return true;
  return false;
}

// A place in the lane, within its cap and the helpers that may be away from the listing; the
// count is raised before the routine is read (see Detach).
bool Pool::Enter(unsigned lane) {
  LaneState& s = lanes_[lane];
  if (lane != kListing && away_.fetch_add(1) >= others_) {
    away_.fetch_sub(1);
    return false;
  }
  const bool room = s.in.fetch_add(1) < s.cap.load();
  if (room && s.work.load() != nullptr) return true;
  Leave(lane);
  return false;
}

void Pool::Leave(unsigned lane) {
  LaneState& s = lanes_[lane];
  if (s.in.fetch_sub(1) == 1) Wake(s.in);
  if (lane != kListing) away_.fetch_sub(1);
}

// One piece of work of the first lane that has any: true when it was done.
bool Pool::Serve(unsigned helper) {
  for (unsigned l = 0; l < kLanes; ++l) {
    LaneState& s = lanes_[l];
    if (s.ready.load() == 0 || !Enter(l)) continue;
    bool did = false;
    if (TakeTicket(s.ready)) {
      const LaneWork work = s.work.load();
      if (work != nullptr) did = work(s.owner.load(), helper);
      // More may be left: this helper looks again before it sleeps.
      if (did) Raise(s.ready, 1);
    }
    Leave(l);
    if (did) return true;
  }
  return false;
}

// The lane's ready count, to at least n.
void Pool::Raise(std::atomic<std::uint32_t>& ready, std::uint32_t n) {
  std::uint32_t r = ready.load();
  while (r < n && !ready.compare_exchange_weak(r, n)) {
  }
}

// One look at the lane's work, where the count has one left.
bool Pool::TakeTicket(std::atomic<std::uint32_t>& ready) {
  std::uint32_t r = ready.load();
  while (r != 0 && !ready.compare_exchange_weak(r, r - 1)) {
  }
  return r != 0;
}

// Until there may be work: the helper sleeps until rung for.
void Pool::Sleep() {
  const std::uint32_t rung = bell_.load();
  sleeping_.fetch_add(1);
  if (!Ready() && !stop_.load()) FutexWait(bell_, rung);
  sleeping_.fetch_sub(1);
}

void Pool::Main(unsigned helper) {
  while (!stop_.load()) {
    if (!Serve(helper)) Sleep();
  }
}

}  // namespace zos
