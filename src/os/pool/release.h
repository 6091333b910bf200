// Closes descriptors on helper threads of the layer. The last close of a file that a replacement
// put out of its name frees the file's blocks, and on a medium mounted with discard it waits
// for the device to trim them: a millisecond and more per file that the walk need not wait for.
// Only closes run there; every answer the program sees is given on its own thread. Runs on the
// pool's close lane, which never takes the helpers kept for the listing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "os/pool/pool.h"

namespace zos {

class Releaser {
 public:
  explicit Releaser(Pool& pool);
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  // Closes whatever is still handed over.
  ~Releaser();

  // Takes fd over and closes it soon on a helper; closes it at once while the ring is full or
  // where the pool has no helper.
  void Hand(int fd);
  // Returns when every descriptor handed over so far is closed (closing queued ones itself);
  // true when there was any.
  bool Drain();
  // Drain (the helpers are the pool's).
  void Stop() { Drain(); }
  // Tests: helpers take nothing from the ring while on (Drain and Stop still close everything).
  void Hold(bool on);

 private:
  static constexpr unsigned kHelpers = 4;  // closes under way at once at most
  static constexpr std::size_t kRing = 256;
  static bool Serve(void* self, unsigned helper);
  bool CloseOne(bool helper);
  void Closed();

  Pool& pool_;
  std::mutex mu_;  // the ring
  std::array<int, kRing> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::atomic<std::uint32_t> out_{0};  // descriptors handed over and not closed yet
  std::atomic<bool> hold_{false};
};

}  // namespace zos
