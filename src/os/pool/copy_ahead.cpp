#include "os/pool/copy_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zos {
namespace {

// Everything of a listing that a copy takes from it.
bool SameListing(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor &&
         a.stx_mode == b.stx_mode && a.stx_uid == b.stx_uid && a.stx_gid == b.stx_gid &&
         a.stx_size == b.stx_size && SameTime(a.stx_atime, b.stx_atime) &&
         SameTime(a.stx_mtime, b.stx_mtime) && SameTime(a.stx_ctime, b.stx_ctime);
}

}  // namespace

bool SameAsListed(const struct statx& now, const struct statx& listed) {
  return S_ISREG(now.stx_mode) && now.stx_ino == listed.stx_ino &&
         now.stx_dev_major == listed.stx_dev_major && now.stx_dev_minor == listed.stx_dev_minor &&
         now.stx_size == listed.stx_size && SameTime(now.stx_mtime, listed.stx_mtime) &&
         SameTime(now.stx_ctime, listed.stx_ctime);
}

void CopyAhead::Configure(unsigned helpers, AheadMake make) {
  if (configured_ && helpers == asked_ && make == make_) return;
  Stop();
  pool_.Detach(Lane::kCopy);  // the helpers read make_ and their buffers
  configured_ = true;
  asked_ = helpers;
  want_ = helpers;
  make_ = make;
  if (want_ == 0) return;
  buffers_.resize(pool_.Threads() + 1);
  pool_.Cap(Lane::kCopy, want_);
  pool_.Attach(Lane::kCopy, &CopyAhead::Serve, this);
}

// The pool started with the first batch; without helpers, nothing is copied ahead.
void CopyAhead::Begin(int src, int dst, unsigned gid, bool clone) {
  End();
  if (!pool_.Start()) want_ = 0;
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
  s.state.store(Code(seq, kPosted), std::memory_order_release);
  tail_.store(seq + 1);
}

// A helper roused wakes the next while more is posted than taken, so that one wake-up of the
// program's thread keeps a batch going; at a batch's start the chain would leave the first files
// to the program's thread, whose walk gets to them before the second helper is up.
void CopyAhead::Wake(std::size_t files) {
  pool_.Signal(Lane::kCopy, static_cast<unsigned>(std::min<std::size_t>(files, want_)));
}

bool CopyAhead::Serve(void* self, unsigned helper) { return static_cast<CopyAhead*>(self)->Claim(helper); }

// The next posted copy, made by this helper: false where none is left.
bool CopyAhead::Claim(unsigned helper) {
  if (helper >= buffers_.size()) return false;
  std::uint64_t k = claim_.load();
  do {
    if (k >= tail_.load()) return false;
  } while (!claim_.compare_exchange_weak(k, k + 1));
  if (claim_.load() < tail_.load()) Wake();
  Make(k, buffers_[helper]);
  return true;
}

// The copy of slot seq, unless the program dropped it first.
void CopyAhead::Make(std::uint64_t seq, CopyBuffers& buffers) {
  Slot& s = slots_[seq % kWindow];
  std::uint32_t expect = Code(seq, kPosted);
  if (!s.state.compare_exchange_strong(expect, Code(seq, kTaken))) return;
  bool stop = false;
  const int fd = make_(pair_, s.file, buffers, &stop);
  if (stop) stopped_.store(true);
  s.made = fd;
  s.state.store(Code(seq, fd >= 0 ? kReady : kFailed), std::memory_order_release);
  Pool::Wake(s.state);
  CloseSome();
}

// The named copies waiting, closed by this helper once the program may have its copy: the
// program's thread, the walk's one path, closes none of them itself.
void CopyAhead::CloseSome() {
  for (std::atomic<int>& slot : spent_) {
    if (slot.load(std::memory_order_relaxed) < 0) continue;
    const int fd = slot.exchange(-1);
    if (fd >= 0) close(fd);
  }
}

// With a single helper (two cores) the helper is the slower side already: the program closes.
void CopyAhead::Spent(int fd) {
  if (fd < 0) return;
  if (want_ < 2) {
    close(fd);
    return;
  }
  const int old = spent_[spentNext_].exchange(fd);
  spentNext_ = (spentNext_ + 1) % kWindow;
  if (old >= 0) close(old);  // the helpers are behind, or have nothing more to make
}

void CopyAhead::CloseSpent() {
  for (std::atomic<int>& slot : spent_) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) close(fd);
  }
}

// Returns once no helper is at slot seq's copy any more (it is ready, failed or never taken).
// The helper is in the middle of the copy, which takes longer than a wake: the program's thread
// sleeps at once instead of looking (on two cores the look was a fifth of the run's CPU).
void CopyAhead::Settled(Slot& s, std::uint64_t seq) { Pool::Await(s.state, Code(seq, kTaken), 0); }

// Slot seq's copy, closed or never made; the slot is free again.
void CopyAhead::Drop(std::uint64_t seq) {
  Slot& s = slots_[seq % kWindow];
  std::uint32_t expect = Code(seq, kPosted);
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
  std::uint32_t expect = Code(at, kPosted);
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
  CloseSpent();
  stopped_.store(false);
  configured_ = false;
}

}  // namespace zos
