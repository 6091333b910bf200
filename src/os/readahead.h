// Helper threads of the layer that read the file system beside the program's own thread: they
// stat the entries of a directory the walk asks to list, each with its xattr list, while the
// program's thread waits for the listing anyway. The program's logic never runs on them: they
// only read the file system into records the layer hands out afterwards on the program's thread.
//
// When they run (the contract of the listing cache, linux_find.cpp): the entries of a directory
// are read after the walk's request for its listing (DosFindFirst) and before that request
// answers, so that whatever the walk has done and seen before the request is in them, and
// whatever the program changes afterwards marks them as the cache's own records are marked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zos {

// The helpers the layer may use: ZMR_READAHEAD=on|off, else automatic (none with fewer than
// kMinCores usable cores, as taskset leaves them), at most kMaxHelpers.
struct AheadChoice {
  static constexpr unsigned kMaxHelpers = 8;
  static constexpr unsigned kMinCores = 2;
  unsigned helpers = 0;
};
AheadChoice ChooseAhead(const char* setting, unsigned cores);
// The cores this process may run on.
unsigned UsableCores();

class ReadAhead {
 public:
  // Work on the items [first, end); helper is 0 on the calling thread, 1.. on the helpers, so
  // that each uses buffers of its own.
  using Work = void (*)(void* ctx, std::size_t first, std::size_t end, unsigned helper);

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // The helpers there will be (read from the environment once; after Stop, again).
  unsigned Helpers();
  // Run work over the items [0, n) in chunks, on the helpers and the calling thread alike;
  // returns when every item is done. Without helpers, the calling thread does it all.
  void Run(std::size_t n, Work work, void* ctx);
  // End the helpers; the next Run reads the setting again and starts them anew.
  void Stop();

 private:
  static constexpr std::size_t kChunk = 2;
  void Start();
  void Main(unsigned helper);
  void Take(unsigned helper);
  int WaitForJob(std::uint64_t* seen);

  bool chosen_ = false;
  unsigned want_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable work_;  // a job posted, or stop
  std::condition_variable idle_;  // no helper works on the job any more
  std::atomic<std::uint64_t> posted_{0};
  bool open_ = false;  // the posted job takes helpers
  bool stop_ = false;
  unsigned busy_ = 0;      // helpers in the job
  unsigned sleeping_ = 0;  // helpers waiting on work_
  Work work_fn_ = nullptr;
  void* ctx_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
};

}  // namespace zos
