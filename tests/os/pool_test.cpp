// The layer's helper pool: work of another kind that blocks its helpers never takes the ones
// the listing is served by, every lane's work is done, and idle helpers sleep.
#include "os/pool/pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "os/pool/readahead.h"

namespace {

using Clock = std::chrono::steady_clock;

// A lane's routine that blocks in its first call until released (a long copy, a cold read, a
// close that waits for the device).
struct Blocker {
  std::atomic<int> entered{0};
  std::atomic<std::uint32_t> released{0};
  static bool Work(void* self, unsigned) {
    auto& b = *static_cast<Blocker*>(self);
    if (b.entered.fetch_add(1) > 0) return false;
    zos::Pool::Await(b.released, 0u);
    return true;
  }
  void Release() {
    released.store(1);
    zos::Pool::Wake(released);
  }
};

bool WaitFor(const std::atomic<int>& v, int at_least) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (v.load() < at_least && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return v.load() >= at_least;
}

// A listing whose items wait on the program's thread until a helper has done one of them: it
// ends only where a helper served it (or after a timeout, counted as not served).
struct Listing {
  std::array<std::atomic<unsigned>, 64> by{};
  std::atomic<bool> helped{false};
  static void Work(void* ctx, std::size_t first, std::size_t end, unsigned helper) {
    auto& l = *static_cast<Listing*>(ctx);
    if (helper != 0) l.helped.store(true);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (helper == 0 && !l.helped.load() && Clock::now() < until) std::this_thread::yield();
    for (std::size_t i = first; i < end; ++i) l.by[i].store(helper + 1);
  }
};

TEST(Pool, ABlockedJobOfAnyKindDoesNotHoldUpTheListing) {
  for (const zos::Lane lane : {zos::Lane::kCopy, zos::Lane::kClose, zos::Lane::kWarm}) {
    SCOPED_TRACE(static_cast<unsigned>(lane));
    zos::Pool pool(2);  // one helper may be away from the listing, one is kept for it
    zos::ReadAhead ahead(pool);
    std::array<Blocker, 2> blockers;
    ASSERT_TRUE(pool.Start());
    pool.Attach(lane, &Blocker::Work, &blockers[0]);
    pool.Signal(lane);
    ASSERT_TRUE(WaitFor(blockers[0].entered, 1));
    // Work of a second kind finds no helper either: the other one is the listing's.
    const zos::Lane other = lane == zos::Lane::kCopy ? zos::Lane::kClose : zos::Lane::kCopy;
    pool.Attach(other, &Blocker::Work, &blockers[1]);
    pool.Signal(other);
    Listing listing;
    ahead.Run(listing.by.size(), &Listing::Work, &listing);
    EXPECT_TRUE(listing.helped.load());
    for (const auto& b : listing.by) EXPECT_NE(b.load(), 0u);
    EXPECT_EQ(blockers[1].entered.load(), 0);
    // Once the first is done, the second kind gets its helper.
    blockers[0].Release();
    EXPECT_TRUE(WaitFor(blockers[1].entered, 1));
    blockers[1].Release();
    pool.Detach(lane);
    pool.Detach(other);
  }
}

// Work signalled for n helpers at once is taken by n of them, each in its own call, and by no
// more: the second of two woken together finds the work too (a listing and its twin's).
TEST(Pool, SignalWakesAsManyHelpersAsItAsks) {
  struct Holder {
    std::atomic<int> entered{0};
    std::atomic<std::uint32_t> released{0};
    static bool Work(void* self, unsigned) {
      auto& h = *static_cast<Holder*>(self);
      h.entered.fetch_add(1);
      zos::Pool::Await(h.released, 0u);
      return false;
    }
  };
  zos::Pool pool(4);
  ASSERT_TRUE(pool.Start());
  Holder h;
  pool.Attach(zos::Lane::kListing, &Holder::Work, &h);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all four asleep
  pool.Signal(zos::Lane::kListing, 2);
  ASSERT_TRUE(WaitFor(h.entered, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(h.entered.load(), 2);
  pool.Signal(zos::Lane::kListing);
  ASSERT_TRUE(WaitFor(h.entered, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(h.entered.load(), 3);
  h.released.store(1);
  zos::Pool::Wake(h.released);
  pool.Detach(zos::Lane::kListing);
}

// Work posted on every lane, many times over, is all done, each piece once.
TEST(Pool, EveryLanesWorkIsDone) {
  struct Counter {
    std::atomic<int> left{0};
    std::atomic<int> done{0};
    zos::Pool* pool = nullptr;
    zos::Lane lane{};
    static bool Work(void* self, unsigned) {
      auto& c = *static_cast<Counter*>(self);
      int n = c.left.load();
      do {
        if (n == 0) return false;
      } while (!c.left.compare_exchange_weak(n, n - 1));
      if (n > 1) c.pool->Signal(c.lane);
      c.done.fetch_add(1);
      return true;
    }
  };
  zos::Pool pool(3);
  ASSERT_TRUE(pool.Start());
  std::array<Counter, zos::kLanes> counters;
  for (unsigned l = 0; l < zos::kLanes; ++l) {
    counters[l].pool = &pool;
    counters[l].lane = static_cast<zos::Lane>(l);
    pool.Attach(counters[l].lane, &Counter::Work, &counters[l]);
  }
  for (int round = 0; round < 200; ++round) {
    for (Counter& c : counters) {
      c.left.fetch_add(5);
      pool.Signal(c.lane);
    }
  }
  for (Counter& c : counters) {
    EXPECT_TRUE(WaitFor(c.done, 1000));
    EXPECT_EQ(c.done.load(), 1000);
  }
  for (Counter& c : counters) pool.Detach(c.lane);
}

double CpuSeconds() {
  struct rusage r {};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Helpers with nothing to do sleep, right after a listing as long after.
TEST(Pool, IdleHelpersSleep) {
  zos::Pool pool(8);
  zos::ReadAhead ahead(pool);
  Listing listing;
  listing.helped.store(true);
  ahead.Run(listing.by.size(), &Listing::Work, &listing);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(CpuSeconds() - before, 0.05);
}

}  // namespace
