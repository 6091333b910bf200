#include "os/readahead.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zos {
namespace {

// How long a looker that has nothing to take looks for a job before it sleeps: the walk asks for
// the next directory within that on a run that finds nothing to do, and a sleeping helper takes
// longer to wake than a directory of small files takes to stat.
constexpr std::chrono::microseconds kSpin{200};

}  // namespace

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

unsigned ReadAhead::Helpers() {
  if (!chosen_) {
    chosen_ = true;
    const AheadChoice c = ChooseAhead(std::getenv("ZMR_READAHEAD"), UsableCores());
    want_ = c.helpers;
    forced_ = c.forced;
  }
  return want_;
}

// The helpers, started at the first job. A helper the system refuses is done without: the
// calling thread does what the others leave.
void ReadAhead::Start() {
  if (!threads_.empty() || want_ == 0) return;
  threads_.reserve(want_);
  const SignalsHeld held;
  for (unsigned i = 1; i <= want_; ++i) {
    try {
      threads_.emplace_back(&ReadAhead::Main, this, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads_.empty()) want_ = 0;
  active_.store(static_cast<unsigned>(threads_.size()));
  calm_ = 0;
}

void ReadAhead::Stop() {
  Finish();
  stop_.store(true);
  Rouse(true);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  stop_.store(false);
  chosen_ = false;
  lastEnd_ = {};
  soon_ = kSoonScale;
  look_.store(true);
}

// Wake the sleeping lookers, and with all the other helpers too.
void ReadAhead::Rouse(bool all) {
  for (unsigned k = 0; k < (all ? 2u : 1u); ++k) {
    rouse_[k].fetch_add(1);
    rouse_[k].notify_all();
  }
}

// A job is posted by publishing its fields with posted_; a helper joins by counting itself in
// busy_ and then finding the job still open and current, and the caller closes it and waits until
// busy_ is 0 (sequentially consistent on both sides, so that either the helper sees it closed or
// the caller sees the helper in). No lock is taken on the way of a job, only to sleep and wake.
void ReadAhead::Run(std::size_t n, Work work, void* ctx) {
  Finish();
  if (n == 0) return;
  if (Helpers() == 0 || (n <= kChunk && !forced_)) {
    work(ctx, 0, n, 0);
    return;
  }
  tailing_ = false;
  Post(n, work, ctx, n);
  Take(0);
  Close();
  lastEnd_ = std::chrono::steady_clock::now();
}

// Publish the job (wake counts the items the helpers are woken for).
void ReadAhead::Post(std::size_t n, Work work, void* ctx, std::size_t wake) {
  Start();
  NoteGap();
  work_fn_ = work;
  ctx_ = ctx;
  count_ = n;
  next_.store(0, std::memory_order_relaxed);
  open_.store(true);
  posted_.fetch_add(1);
  const bool all = wake > kWakeAllItems * (kLookers + 1) && sleeping_[1].load() > 0;
  if (all || sleeping_[0].load() > 0) Rouse(all);
}

// The job closed, and until no helper is in it.
void ReadAhead::Close() {
  open_.store(false);
  const auto since = std::chrono::steady_clock::now();
  for (unsigned k = 1; busy_.load() != 0; ++k) {
    Relax();
    if (k % 1024 == 0) std::this_thread::yield();
  }
  Adapt(std::chrono::steady_clock::now() - since);
}

// Whether the walk tends to post its next job within a looker's look: on a run that finds
// nothing to do it does, and looking saves the wake; while it copies files between listings it
// does not, and the lookers then sleep at once instead of burning a core each.
void ReadAhead::NoteGap() {
  if (lastEnd_ == std::chrono::steady_clock::time_point{}) return;
  const bool soon = std::chrono::steady_clock::now() - lastEnd_ <= kSpin;
  soon_ += ((soon ? kSoonScale : 0) - soon_) / 8;
  look_.store(soon_ >= kSoonScale / 2, std::memory_order_relaxed);
}

void ReadAhead::RunThen(std::size_t n, Work work, void* ctx, const Tail& tail) {
  Finish();
  if (Helpers() == 0) {
    if (n > 0) work(ctx, 0, n, 0);
    tail.work(tail.ctx, 0, tail.lead(tail.ctx), 0);
    return;
  }
  tailing_ = true;
  pending_ = true;
  tail_ = tail;
  done_.store(0, std::memory_order_relaxed);
  led_.store(false, std::memory_order_relaxed);
  tailCount_.store(kUnknown, std::memory_order_relaxed);
  tailNext_.store(0, std::memory_order_relaxed);
  Post(n, work, ctx, 2 * n);
  Take(0);
  for (unsigned k = 1; done_.load(std::memory_order_acquire) != n; ++k) {
    Relax();
    if (k % 1024 == 0) std::this_thread::yield();
  }
  lastEnd_ = std::chrono::steady_clock::now();
}

void ReadAhead::Finish() {
  if (!pending_) return;
  pending_ = false;
  TakeTail(0);
  Close();
  tailing_ = false;
}

// A helper that the system let wait (more threads than free cores: other work on the machine)
// makes the program's thread wait for its part: then one helper fewer takes part, and after a
// long run of jobs without such a wait, one more again.
void ReadAhead::Adapt(std::chrono::steady_clock::duration tail) {
  if (tail > kStall) {
    calm_ = 0;
    if (unsigned n = active_.load(std::memory_order_relaxed); n > 1) active_.store(n - 1);
    return;
  }
  if (++calm_ < kCalmJobs) return;
  calm_ = 0;
  if (unsigned n = active_.load(std::memory_order_relaxed); n < threads_.size()) {
    active_.store(n + 1);
    Rouse(true);
  }
}

void ReadAhead::Take(unsigned helper) {
  for (;;) {
    const std::size_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= count_) return;
    const std::size_t end = std::min(first + kChunk, count_);
    work_fn_(ctx_, first, end, helper);
    if (tailing_) done_.fetch_add(end - first, std::memory_order_release);
  }
}

// The tail's lead, when no other thread has taken it: true when this one did it.
bool ReadAhead::TakeLead() {
  if (led_.load(std::memory_order_relaxed) || led_.exchange(true)) return false;
  tailCount_.store(tail_.lead(tail_.ctx), std::memory_order_release);
  return true;
}

// The tail's items, its lead first: whoever takes the lead does it, the others wait for its count
// (the calling thread, which finishes the tail, always gets it).
void ReadAhead::TakeTail(unsigned helper) {
  std::size_t n = kUnknown;
  if (TakeLead()) {
    n = tailCount_.load(std::memory_order_relaxed);
  } else {
    for (unsigned k = 1; (n = tailCount_.load(std::memory_order_acquire)) == kUnknown; ++k) {
      if (helper != 0 && !open_.load()) return;
      Relax();
      if (k % 1024 == 0) std::this_thread::yield();
    }
  }
  for (;;) {
    const std::size_t first = tailNext_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= n) return;
    tail_.work(tail_.ctx, first, std::min(first + kChunk, n), helper);
  }
}

bool ReadAhead::Idle(unsigned helper, std::uint64_t seen) const {
  return posted_.load() == seen || helper > active_.load();
}

// Until a job newer than *seen is posted (true, *seen is then that job) or the helpers stop
// (false): a looker looks a while, then sleeps until woken, then looks again; the others sleep
// as soon as there is nothing to take.
bool ReadAhead::WaitForJob(unsigned helper, std::uint64_t* seen) {
  const unsigned kind = helper <= kLookers ? 0 : 1;
  for (;;) {
    const bool look = kind == 0 && look_.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + (look ? kSpin : std::chrono::microseconds{0});
    for (unsigned k = 1; Idle(helper, *seen) && !stop_.load(); ++k) {
      Relax();
      if (k % 64 != 0) continue;
      if (std::chrono::steady_clock::now() > until) break;
      // Now and then a thread that waits for this core (the program's, on a busy machine) gets it.
      if (k % 8192 == 0) std::this_thread::yield();
    }
    if (stop_.load()) return false;
    if (!Idle(helper, *seen)) break;
    // The waker raises rouse_ after posting and then looks for sleepers: either this helper
    // sees the job below, or the waker sees it sleeping and wakes it.
    const std::uint32_t r = rouse_[kind].load();
    sleeping_[kind].fetch_add(1);
    if (Idle(helper, *seen) && !stop_.load()) rouse_[kind].wait(r);
    sleeping_[kind].fetch_sub(1);
  }
  *seen = posted_.load(std::memory_order_acquire);
  return true;
}

void ReadAhead::Main(unsigned helper) {
  std::uint64_t seen = 0;
  while (WaitForJob(helper, &seen)) {
    busy_.fetch_add(1);
    if (open_.load() && posted_.load() == seen) {
      // The tail's lead first: the items it finds are ready for the helpers as the first part's
      // run out.
      if (tailing_) TakeLead();
      Take(helper);
      if (tailing_) TakeTail(helper);
    }
    busy_.fetch_sub(1);
  }
}

}  // namespace zos
