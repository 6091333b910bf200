#include "os/pool/readahead.h"

#include <algorithm>
#include <chrono>

namespace zos {

ReadAhead::ReadAhead(Pool& pool) : pool_(pool) { pool_.Attach(Lane::kListing, &ReadAhead::Serve, this); }

ReadAhead::~ReadAhead() {
  Stop();
  pool_.Detach(Lane::kListing);
}

void ReadAhead::Stop() {
  Finish();
  started_ = false;
}

// A job is posted by publishing its fields with posted_; a helper joins by counting itself in
// busy_ and then finding the job still open and current, and the caller closes it and waits until
// busy_ is 0 (sequentially consistent on both sides, so that either the helper sees it closed or
// the caller sees the helper in). No lock is taken on the way of a job.
void ReadAhead::Run(std::size_t n, Work work, void* ctx) {
  Finish();
  if (n == 0) return;
  if (Helpers() == 0 || (n <= kChunk && !Forced())) {
    work(ctx, 0, n, 0);
    return;
  }
  tailing_ = false;
  Post(n, work, ctx);
  Take(0);
  Close();
}

// Publish the job and wake a helper for it and, where it has a tail (the twin's listing), one
// more for that at once, not one after the other: a small directory is done before a helper
// woken by another would come. They wake more while items are left.
void ReadAhead::Post(std::size_t n, Work work, void* ctx) {
  if (!started_) {
    started_ = true;
    pool_.Start();
    active_.store(Helpers());
    calm_ = 0;
  }
  work_fn_ = work;
  ctx_ = ctx;
  count_ = n;
  next_.store(0, std::memory_order_relaxed);
  open_.store(true);
  posted_.fetch_add(1);
  const unsigned active = active_.load(std::memory_order_relaxed);
  pool_.Signal(Lane::kListing, std::min(tailing_ ? 2u : 1u, active));
}

// The job closed, and until no helper is in it.
void ReadAhead::Close() {
  open_.store(false);
  const auto since = std::chrono::steady_clock::now();
  for (std::uint32_t n = busy_.load(); n != 0; n = busy_.load()) Pool::Await(busy_, n);
  Adapt(std::chrono::steady_clock::now() - since);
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
  firstDone_.store(n == 0 ? 1 : 0, std::memory_order_relaxed);
  tailKnown_.store(0, std::memory_order_relaxed);
  led_.store(false, std::memory_order_relaxed);
  tailCount_.store(kUnknown, std::memory_order_relaxed);
  tailNext_.store(0, std::memory_order_relaxed);
  Post(n, work, ctx);
  Take(0);
  Pool::Await(firstDone_, 0u);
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
  if (unsigned n = active_.load(std::memory_order_relaxed); n < Helpers()) active_.store(n + 1);
}

void ReadAhead::Take(unsigned helper) {
  for (;;) {
    const std::size_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= count_) return;
    const std::size_t end = std::min(first + kChunk, count_);
    work_fn_(ctx_, first, end, helper);
    if (!tailing_) continue;
    if (done_.fetch_add(end - first, std::memory_order_acq_rel) + (end - first) == count_) {
      firstDone_.store(1, std::memory_order_release);
      Pool::Wake(firstDone_);
    }
  }
}

// The tail's lead, when no other thread has taken it: true when this one did it. Its count
// lets the helpers that found none at first join again.
bool ReadAhead::TakeLead() {
  if (led_.load(std::memory_order_relaxed) || led_.exchange(true)) return false;
  const std::size_t n = tail_.lead(tail_.ctx);
  tailCount_.store(n, std::memory_order_release);
  tailKnown_.store(1, std::memory_order_release);
  Pool::Wake(tailKnown_);
  if (n > kWakeItems) pool_.Signal(Lane::kListing);
  return true;
}

bool ReadAhead::TailLeft() const {
  const std::size_t n = tailCount_.load(std::memory_order_acquire);
  return n != kUnknown && tailNext_.load(std::memory_order_relaxed) < n;
}

// The tail's items, its lead first: whoever takes the lead does it; a helper that finds it
// taken and its count unknown leaves (the lead wakes helpers for the items), the calling
// thread, which finishes the tail, waits for the count.
void ReadAhead::TakeTail(unsigned helper) {
  std::size_t n = kUnknown;
  if (TakeLead()) {
    n = tailCount_.load(std::memory_order_relaxed);
  } else if ((n = tailCount_.load(std::memory_order_acquire)) == kUnknown) {
    if (helper != 0) return;
    Pool::Await(tailKnown_, 0u);
    n = tailCount_.load(std::memory_order_acquire);
  }
  for (;;) {
    const std::size_t first = tailNext_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= n) return;
    tail_.work(tail_.ctx, first, std::min(first + kChunk, n), helper);
  }
}

bool ReadAhead::Serve(void* self, unsigned helper) { return static_cast<ReadAhead*>(self)->Join(helper); }

// A helper's part of the posted job, once per job (and once more for the tail's items, where it
// came before the tail's count): true when it had one.
bool ReadAhead::Join(unsigned helper) {
  if (helper >= seen_.size() || helper > active_.load()) return false;
  busy_.fetch_add(1);
  const std::uint64_t job = posted_.load(std::memory_order_acquire);
  bool did = false;
  if (open_.load() && posted_.load() == job) {
    if (seen_[helper] != job) {
      seen_[helper] = job;
      did = true;
      if (count_ - std::min(next_.load(std::memory_order_relaxed), count_) > kWakeItems)
        pool_.Signal(Lane::kListing);
      // The tail's lead first: the items it finds are ready for the helpers as the first part's
      // run out.
      if (tailing_) TakeLead();
      Take(helper);
      if (tailing_) TakeTail(helper);
    } else if (tailing_ && TailLeft()) {
      did = true;
      TakeTail(helper);
    }
  }
  if (busy_.fetch_sub(1) == 1) Pool::Wake(busy_);
  return did;
}

}  // namespace zos
