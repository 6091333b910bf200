#include "os/readahead.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zos {
namespace {

// How long a helper that finished its part looks for the next job before it sleeps: the walk
// asks for the next directory within that on a run that finds nothing to do, and a sleeping
// helper takes longer to wake than a directory of small files takes to stat.
constexpr std::chrono::microseconds kSpin{200};

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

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

AheadChoice ChooseAhead(const char* setting, unsigned cores) {
  const std::string_view s = setting == nullptr ? std::string_view{} : std::string_view(setting);
  AheadChoice c;
  const unsigned others = cores > 1 ? cores - 1 : 0;
  if (s == "off") return c;
  if (s == "on") {
    // Forced on (tests): at least one helper, even on a single core.
    c.helpers = std::clamp(others, 1u, AheadChoice::kMaxHelpers);
    return c;
  }
  if (cores < AheadChoice::kMinCores) return c;
  c.helpers = std::min(others, AheadChoice::kMaxHelpers);
  return c;
}

unsigned ReadAhead::Helpers() {
  if (!chosen_) {
    chosen_ = true;
    want_ = ChooseAhead(std::getenv("ZMR_READAHEAD"), UsableCores()).helpers;
  }
  return want_;
}

// The helpers, started at the first job. A helper the system refuses is done without: the
// calling thread does what the others leave.
void ReadAhead::Start() {
  if (!threads_.empty() || want_ == 0) return;
  threads_.reserve(want_);
  for (unsigned i = 1; i <= want_; ++i) {
    try {
      threads_.emplace_back(&ReadAhead::Main, this, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads_.empty()) want_ = 0;
}

void ReadAhead::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mu_);
  stop_ = false;
  chosen_ = false;
}

void ReadAhead::Run(std::size_t n, Work work, void* ctx) {
  if (n == 0) return;
  if (Helpers() == 0 || n <= kChunk) {
    work(ctx, 0, n, 0);
    return;
  }
  Start();
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    work_fn_ = work;
    ctx_ = ctx;
    count_ = n;
    next_.store(0, std::memory_order_relaxed);
    open_ = true;
    posted_.fetch_add(1, std::memory_order_release);
    wake = sleeping_ > 0;
  }
  if (wake) work_.notify_all();
  Take(0);
  // Every item is taken; those on helpers are done once no helper is in the job any more.
  std::unique_lock lock(mu_);
  open_ = false;
  idle_.wait(lock, [this] { return busy_ == 0; });
}

void ReadAhead::Take(unsigned helper) {
  for (;;) {
    const std::size_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= count_) return;
    work_fn_(ctx_, first, std::min(first + kChunk, count_), helper);
  }
}

// Until a job newer than *seen is posted or the helpers stop: 1 when this helper joined the
// job (counted in busy_), 0 when the job was over already, -1 on stop.
int ReadAhead::WaitForJob(std::uint64_t* seen) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned k = 1; posted_.load(std::memory_order_acquire) == *seen; ++k) {
    Relax();
    if (k % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  std::unique_lock lock(mu_);
  if (!stop_ && posted_.load(std::memory_order_relaxed) == *seen) {
    ++sleeping_;
    work_.wait(lock, [&] { return stop_ || posted_.load(std::memory_order_relaxed) != *seen; });
    --sleeping_;
  }
  if (stop_) return -1;
  *seen = posted_.load(std::memory_order_relaxed);
  if (!open_) return 0;
  ++busy_;
  return 1;
}

void ReadAhead::Main(unsigned helper) {
  std::uint64_t seen = 0;
  for (;;) {
    const int joined = WaitForJob(&seen);
    if (joined < 0) return;
    if (joined == 0) continue;
    Take(helper);
    std::lock_guard lock(mu_);
    if (--busy_ == 0) idle_.notify_all();
  }
}

}  // namespace zos
