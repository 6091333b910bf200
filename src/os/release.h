// Closes descriptors on helper threads of the layer. The last close of a file that a replacement
// put out of its name frees the file's blocks, and on a medium mounted with discard it waits
// for the device to trim them: a millisecond and more per file that the walk need not wait for.
// Only closes run there; every answer the program sees is given on its own thread.
#pragma once

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zos {

class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  // Closes whatever is still handed over and ends the helpers.
  ~Releaser() { Stop(); }

  // Takes fd over and closes it soon on a helper; closes it at once while the ring is full or
  // where no helper can be started.
  void Hand(int fd);
  // Returns when every descriptor handed over so far is closed (closing queued ones itself);
  // true when there was any.
  bool Drain();
  // Drain, then end the helpers (started again by the next Hand).
  void Stop();
  // Tests: helpers take nothing from the ring while on (Drain and Stop still close everything).
  void Hold(bool on);

 private:
  static constexpr std::size_t kHelpers = 4;
  static constexpr std::size_t kRing = 256;
  static void* Main(void* self);
  void Work();
  bool PopLocked(int* fd);
  void StartLocked();

  std::mutex mu_;
  std::condition_variable work_;  // something queued, or stop
  std::condition_variable idle_;  // the ring emptied and no close is under way
  std::array<int, kRing> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t busy_ = 0;  // closes under way on helpers
  bool stop_ = false;
  bool hold_ = false;
  std::array<pthread_t, kHelpers> threads_{};
  std::size_t started_ = 0;
  bool cannotStart_ = false;  // pthread_create failed: no more attempts until Stop
};

}  // namespace zos
