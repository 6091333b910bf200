#include "os/pool/release.h"

#include <unistd.h>

namespace zos {

Releaser::Releaser(Pool& pool) : pool_(pool) {
  pool_.Cap(Lane::kClose, kHelpers);
  pool_.Attach(Lane::kClose, &Releaser::Serve, this);
}

Releaser::~Releaser() {
  pool_.Detach(Lane::kClose);
  Drain();
}

void Releaser::Hand(int fd) {
  if (fd < 0) return;
  bool queued = false;
  if (pool_.Start()) {
    const std::lock_guard lock(mu_);
    if (count_ < kRing) {
      ring_[(head_ + count_) % kRing] = fd;
      ++count_;
      out_.fetch_add(1);
      queued = true;
    }
  }
  if (!queued) {
    // The caller does the work itself, which also keeps it from running far ahead.
    close(fd);
    return;
  }
  pool_.Signal(Lane::kClose);
}

// One descriptor of the ring closed: false where there was none (or the helpers hold off).
bool Releaser::CloseOne(bool helper) {
  int fd = -1;
  bool more = false;
  {
    const std::lock_guard lock(mu_);
    if (count_ == 0 || (helper && hold_.load())) return false;
    fd = ring_[head_];
    head_ = (head_ + 1) % kRing;
    --count_;
    more = count_ > 0;
  }
  if (helper && more) pool_.Signal(Lane::kClose);
  close(fd);
  Closed();
  return true;
}

void Releaser::Closed() {
  if (out_.fetch_sub(1) == 1) Pool::Wake(out_);
}

bool Releaser::Serve(void* self, unsigned) { return static_cast<Releaser*>(self)->CloseOne(true); }

bool Releaser::Drain() {
  const bool any = out_.load() > 0;
  while (CloseOne(false)) {
  }
  for (std::uint32_t n = out_.load(); n != 0; n = out_.load()) Pool::Await(out_, n);
  return any;
}

void Releaser::Hold(bool on) {
  hold_.store(on);
  if (!on) pool_.Signal(Lane::kClose);
}

}  // namespace zos
