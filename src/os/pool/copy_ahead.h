// Copies made ahead of the walk. Every file the program copies into a directory it made itself
// in this run is a new one. Once its first copy has shown where the walk copies to, each listing
// of a source directory whose destination the run made (and each directory where such a copy
// happens first) starts a batch: helper threads copy the regular files of the listing, in its
// order, a window of them at a time, into files under no name (O_TMPFILE) in the destination
// directory, with their xattrs, permissions and stamps. DosCopy of such a file checks that its source is
// still the listed one, unchanged, and gives the ready copy its name. Nothing of it is visible before DosCopy
// names it: a copy the program never asks for is closed unnamed, and the kernel frees it, even when the run
// dies.
//
// What the helpers do is work the program's thread would otherwise do itself, later: they never
// give a name to anything and never write where the program did not make the directory, and
// DosCopy takes a ready copy only for the very file it was made from, as the listing told it,
// still the same at that point. Everything else (a fault injected, a copy that went wrong, a
// source changed since) is left to DosCopy's own way, at its own point, as without them. The
// copies run on the pool's copy lane, which never takes the helpers kept for the listing.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "os/pool/pool.h"

namespace zos {

// A file to copy ahead, as its directory's listing told it.
struct AheadFile {
  char name[256] = {};
  struct statx listed {};
  bool noXattrs = false;  // the listing knows it carries no xattr
};

// Where a batch copies from and into, and what a copy there needs to know.
struct AheadPair {
  int src = -1;        // the source directory (readable)
  int dst = -1;        // the destination directory the copies are made in
  unsigned gid = 0;    // the group a new file gets there
  bool clone = false;  // try a reflink first
};

// Each helper's buffers: for the xattrs it copies, and for data that no file system call copies.
struct CopyBuffers {
  std::vector<char> names;
  std::vector<char> values;
  std::vector<char> data;
};

// Makes the copy of one file under no name in pair.dst, complete with its metadata; answers its
// descriptor, or -1 where anything differed from the listing or failed (*stop where no more
// copies should be made ahead: the disk is full, or no file can be made under no name there).
// Runs on a helper.
using AheadMake = int (*)(const AheadPair& pair, const AheadFile& file, CopyBuffers& buffers, bool* stop);

class CopyAhead {
 public:
  static constexpr std::size_t kWindow = 64;  // copies posted or ready at most

  explicit CopyAhead(Pool& pool) : pool_(pool) {
    for (std::atomic<int>& fd : spent_) fd.store(-1);
  }
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;
  ~CopyAhead() {
    Stop();
    pool_.Detach(Lane::kCopy);
  }

  // The helpers to use at once (0: none; the first batch starts the pool) and how they copy.
  void Configure(unsigned helpers, AheadMake make);
  bool Enabled() const { return want_ > 0; }
  // Whether a batch is open.
  bool Open() const { return open_; }
  // A new batch from src into dst (the descriptors are the batch's until it ends): whatever the
  // last one left is dropped first.
  void Begin(int src, int dst, unsigned gid, bool clone);
  // Slots free for Post.
  std::size_t Room() const { return kWindow - static_cast<std::size_t>(tail_.load() - head_); }
  // The next file to copy ahead; the helpers see it after Wake.
  void Post(std::string_view name, const struct statx& listed, bool noXattrs);
  // Rouses helpers for what was posted: one, which rouses the next while more is left; or, at a
  // batch's start, where the walk is about to want the first copies, up to files of them at once.
  void Wake(std::size_t files = 1);
  // The ready copy of name, made from the file as listed (nullptr: anything listed): the posted
  // files before it are dropped, as the walk has passed them. Waits while a helper is at it;
  // -1 where there is none or it could not be made (the caller copies it itself).
  int Take(std::string_view name, const struct statx& listed);
  // A copy taken and named, whose descriptor the program is done with: with two helpers and more,
  // one closes it while it makes a later copy (the program's thread, where a window of them is
  // still waiting); with one, the program's thread closes it at once.
  void Spent(int fd);
  // Closes every descriptor of a named copy still waiting for a helper (their files may be gone
  // by now, and their room wanted).
  void CloseSpent();
  // End the batch: every copy not taken is dropped. True when there was any.
  bool End();
  // A helper found that no more copies should be made ahead.
  bool Stopped() const { return stopped_.load(); }
  // End the batch; no helper is at a copy of it any more, and every named copy is closed.
  void Stop();

 private:
  enum State : std::uint32_t { kFree = 0, kPosted = 1, kTaken = 2, kReady = 3, kFailed = 4 };
  static constexpr std::uint32_t kStates = 8;
  // A slot's state word: its sequence number and State, in the 32 bits a futex takes (the
  // number wraps only after 2^29 slots, far beyond the window any stale value could be from).
  static std::uint32_t Code(std::uint64_t seq, State st) {
    return static_cast<std::uint32_t>(seq) * kStates + st;
  }
  struct Slot {
    std::atomic<std::uint32_t> state{kFree};  // Code(seq, State)
    AheadFile file;
    int made = -1;  // written by the helper before kReady
  };
  static bool Serve(void* self, unsigned helper);
  bool Claim(unsigned helper);
  void Make(std::uint64_t seq, CopyBuffers& buffers);
  void Drop(std::uint64_t seq);
  static void Settled(Slot& s, std::uint64_t seq);
  void CloseSome();

  bool configured_ = false;
  unsigned asked_ = 0;  // as configured
  unsigned want_ = 0;   // as started (0: none could be)
  AheadMake make_ = nullptr;
  Pool& pool_;
  std::vector<CopyBuffers> buffers_;  // by helper
  std::array<Slot, kWindow> slots_;
  AheadPair pair_;  // written only while no helper is at a copy of the batch
  bool open_ = false;
  std::uint64_t head_ = 0;               // the oldest slot still the program's to take or drop
  std::atomic<std::uint64_t> tail_{0};   // the next slot to post
  std::atomic<std::uint64_t> claim_{0};  // the next posted slot a helper takes
  std::atomic<bool> stopped_{false};
  // Named copies to close, taken by whoever exchanges one out first.
  std::array<std::atomic<int>, kWindow> spent_;
  std::size_t spentNext_ = 0;  // where the program puts the next one
};

// Whether two stat times are the same, to the nanosecond.
inline bool SameTime(const struct statx_timestamp& a, const struct statx_timestamp& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a file as stat'ed now is the one listed, unchanged: the same regular file, size,
// modification and change time (which moves with any write, xattr or permission change).
bool SameAsListed(const struct statx& now, const struct statx& listed);

}  // namespace zos
