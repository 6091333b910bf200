#include "os/copy_ahead.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "os/readahead.h"

namespace zos {
namespace {

// Everything of a listing that a copy takes from it.
bool SameListing(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor &&
         a.stx_mode == b.stx_mode && a.stx_uid == b.stx_uid && a.stx_gid == b.stx_gid &&
         a.stx_size == b.stx_size && SameTime(a.stx_atime, b.stx_atime) &&
         SameTime(a.stx_mtime, b.stx_mtime) && SameTime(a.stx_ctime, b.stx_ctime);
}

constexpr std::chrono::microseconds kLook{1000};

}  // namespace

bool SameAsListed(const struct statx& now, const struct statx& listed) {
  return S_ISREG(now.stx_mode) && now.stx_ino == listed.stx_ino &&
         now.stx_dev_major == listed.stx_dev_major && now.stx_dev_minor == listed.stx_dev_minor &&
         now.stx_size == listed.stx_size && SameTime(now.stx_mtime, listed.stx_mtime) &&
         SameTime(now.stx_ctime, listed.stx_ctime);
}

void CopyAhead::Configure(unsigned helpers, AheadMake make) {
  if (configured_ && helpers == asked_ && make == make_) return;
  Stop();  // the helpers read make_
  configured_ = true;
  asked_ = helpers;
  want_ = helpers;
  make_ = make;
}

// The helpers, started with the first batch; one the system refuses is done without (with none,
// nothing is copied ahead).
void CopyAhead::Start() {
  if (!threads_.empty() || want_ == 0) return;
  buffers_.resize(want_);
  threads_.reserve(want_);
  const SignalsHeld held;
  for (unsigned i = 0; i < want_; ++i) {
    try {
      threads_.emplace_back(&CopyAhead::Main, this, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads_.empty()) want_ = 0;
}

void CopyAhead::Begin(int src, int dst, unsigned gid, bool clone) {
  End();
  Start();
  pair_ = AheadPair{src, dst, gid, clone};
  open_ = true;
}

void CopyAhead::Post(std::string_view name, const struct statx& listed, bool noXattrs) {
  const std::uint64_t seq = tail_.load();
  Slot& s = slots_[seq % kWindow];
  const std::size_t n = std::min(name.size(), sizeof s.file.name - 1);
  std::memcpy(s.file.name, name.data(), n);
  s.file.name[n] = '\0';
  s.file.listed = listed;
  s.file.noXattrs = noXattrs;
  s.made = -1;
  s.state.store(seq * kStates + kPosted, std::memory_order_release);
  tail_.store(seq + 1);
}

// A helper that finds nothing posted counts itself asleep before it looks once more, and Wake
// raises wake_ after posting before it counts the sleepers (both sequentially consistent), so
// that either the helper sees the post or Wake sees the helper. Wake rouses one helper, which
// rouses the next while work is left (the program's thread pays for one wake-up at most).
void CopyAhead::Wake() {
  wake_.fetch_add(1);
  if (sleeping_.load() > 0) wake_.notify_one();
}

// A helper that runs out of work looks for more a while before it sleeps: in a first copy the
// next directory's files come sooner than a sleeping helper wakes.
void CopyAhead::Main(unsigned helper) {
  using Clock = std::chrono::steady_clock;
  CopyBuffers& buffers = buffers_[helper];
  Clock::time_point idleSince{};
  for (unsigned spins = 0;; ++spins) {
    if (stop_.load()) return;
    std::uint64_t k = claim_.load();
    if (k < tail_.load()) {
      if (claim_.compare_exchange_weak(k, k + 1)) Make(k, buffers);
      idleSince = {};
      spins = 0;
      continue;
    }
    if (spins % 64 == 0) {  // the clock is read now and then only
      const Clock::time_point now = Clock::now();
      if (idleSince == Clock::time_point{}) {
        idleSince = now;
      } else if (now - idleSince >= kLook) {
        idleSince = {};
        Sleep();
        continue;
      }
    }
    Relax();
  }
}

// Until Wake: counted asleep, and looking once more before it sleeps (see Wake).
void CopyAhead::Sleep() {
  const std::uint32_t seen = wake_.load();
  sleeping_.fetch_add(1);
  if (claim_.load() >= tail_.load() && !stop_.load()) wake_.wait(seen);
  sleeping_.fetch_sub(1);
  // Woken for work: the next sleeper is woken here while there is more, not by the program.
  if (tail_.load() - claim_.load() > 1) Wake();
}

// The copy of slot seq, unless the program dropped it first.
void CopyAhead::Make(std::uint64_t seq, CopyBuffers& buffers) {
  Slot& s = slots_[seq % kWindow];
  std::uint64_t expect = seq * kStates + kPosted;
  if (!s.state.compare_exchange_strong(expect, seq * kStates + kTaken)) return;
  bool stop = false;
  const int fd = make_(pair_, s.file, buffers, &stop);
  if (stop) stopped_.store(true);
  s.made = fd;
  s.state.store(seq * kStates + (fd >= 0 ? kReady : kFailed), std::memory_order_release);
  s.state.notify_all();
}

// Returns once no helper is at slot seq's copy any more (it is ready, failed or never taken):
// a copy takes a while, so the wait spins a little before it sleeps.
void CopyAhead::Settled(Slot& s, std::uint64_t seq) {
  const std::uint64_t taken = seq * kStates + kTaken;
  for (int spin = 0; s.state.load(std::memory_order_acquire) == taken; ++spin) {
    if (spin < 2000)
      Relax();
    else
      s.state.wait(taken, std::memory_order_acquire);
  }
}

// Slot seq's copy, closed or never made; the slot is free again.
void CopyAhead::Drop(std::uint64_t seq) {
  Slot& s = slots_[seq % kWindow];
  std::uint64_t expect = seq * kStates + kPosted;
  if (!s.state.compare_exchange_strong(expect, kFree)) {
    Settled(s, seq);
    if (s.made >= 0) close(s.made);
    s.made = -1;
    s.state.store(kFree);
  }
}

int CopyAhead::Take(std::string_view name, const struct statx& listed) {
  if (!open_) return -1;
  const std::uint64_t tail = tail_.load();
  std::uint64_t at = head_;
  for (; at < tail; ++at) {
    if (std::string_view(slots_[at % kWindow].file.name) == name) break;
  }
  if (at == tail) return -1;
  for (; head_ < at; ++head_) Drop(head_);
  head_ = at + 1;
  Slot& s = slots_[at % kWindow];
  std::uint64_t expect = at * kStates + kPosted;
  if (s.state.compare_exchange_strong(expect, kFree)) return -1;  // the helpers are behind
  Settled(s, at);
  int fd = s.made;
  s.made = -1;
  s.state.store(kFree);
  if (fd >= 0 && !SameListing(s.file.listed, listed)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool CopyAhead::End() {
  if (!open_) return false;
  const std::uint64_t tail = tail_.load();
  claim_.store(tail);  // the helpers take nothing more of this batch
  const bool any = head_ < tail;
  for (; head_ < tail; ++head_) Drop(head_);
  close(pair_.src);
  close(pair_.dst);
  pair_ = AheadPair{};
  open_ = false;
  return any;
}

void CopyAhead::Stop() {
  End();
  stop_.store(true);
  wake_.fetch_add(1);
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  stop_.store(false);
  stopped_.store(false);
}

}  // namespace zos
