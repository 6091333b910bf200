#include "os/release.h"

#include <unistd.h>

#include "os/readahead.h"

namespace zos {

void Releaser::Hand(int fd) {
  if (fd < 0) return;
  std::unique_lock lock(mu_);
  if (started_ < kHelpers && !cannotStart_) StartLocked();
  if (started_ == 0 || count_ == kRing) {
    // The caller does the work itself, which also keeps it from running far ahead.
    lock.unlock();
    close(fd);
    return;
  }
  ring_[(head_ + count_) % kRing] = fd;
  ++count_;
  work_.notify_one();
}

// The helpers take no signal, as no helper of the layer does: a signal meant for the program
// reaches the program's own thread, in whatever it waits for.
void Releaser::StartLocked() {
  const SignalsHeld held;
  while (started_ < kHelpers) {
    if (pthread_create(&threads_[started_], nullptr, &Releaser::Main, this) != 0) {
      cannotStart_ = true;
      return;
    }
    ++started_;
  }
}

bool Releaser::PopLocked(int* fd) {
  if (count_ == 0) return false;
  *fd = ring_[head_];
  head_ = (head_ + 1) % kRing;
  --count_;
  return true;
}

bool Releaser::Drain() {
  std::unique_lock lock(mu_);
  const bool any = count_ > 0 || busy_ > 0;
  int fd = -1;
  while (PopLocked(&fd)) {
    lock.unlock();
    close(fd);
    lock.lock();
  }
  idle_.wait(lock, [this] { return count_ == 0 && busy_ == 0; });
  return any;
}

void Releaser::Stop() {
  Drain();
  std::size_t n = 0;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    n = started_;
  }
  work_.notify_all();
  // Joined without holding mu_, which a helper must retake in Work before it can return.
  for (std::size_t i = 0; i < n; ++i) pthread_join(threads_[i], nullptr);
  std::lock_guard lock(mu_);
  started_ = 0;
  stop_ = false;
  cannotStart_ = false;
}

void Releaser::Hold(bool on) {
  {
    std::lock_guard lock(mu_);
    hold_ = on;
  }
  work_.notify_all();
}

void* Releaser::Main(void* self) {
  static_cast<Releaser*>(self)->Work();
  return nullptr;
}

void Releaser::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || (!hold_ && count_ > 0); });
    int fd = -1;
    if (hold_ || !PopLocked(&fd)) {
      if (stop_) return;
      continue;
    }
    // Counted under the same lock as the pop, so that Drain cannot find the ring empty and miss
    // this close.
    ++busy_;
    lock.unlock();
    close(fd);
    lock.lock();
    --busy_;
    if (count_ == 0 && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace zos
