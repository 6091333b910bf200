// Warmers: helper threads that go ahead of the walk over the directories it will list next and
// read them as the walk will (the listing, then a stat and the xattr list of every entry), so that
// the kernel holds their inodes, listings and xattr blocks when the walk gets there. On a cold
// cache the walk then finds in memory what it would otherwise wait for the disk to give, one
// entry after another.
//
// What they may do: open directories below a tree's top that the walk listed, one name at a time
// from a held descriptor, never following a link and never opening anything but a directory;
// list them, stat their entries without following links and ask the size of their xattr lists.
// They keep none of the answers and hand nothing to the program: every call of the program is
// answered as without them, by its own call at that point, only sooner. They never write.
//
// How they stay ahead: the layer tells them each directory the walk reads (Listed). The walk
// lists a tree depth first, the subdirectories of each in byte order of their names; the warmers
// read the directories after the walk's last one in that order, at most a window of them ahead of
// it, and learn the subdirectories of each as they read it. Where the walk lists a directory they
// have not read (they fell behind, or it went elsewhere), they carry on from there. They are the
// pool's warm lane, served last and never by the helpers kept for the listing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/pool/pool.h"
#include "os/sys/dirent64.h"

namespace zos {

// The order of the walk over the directories of a tree, by their paths below its top ('/'-joined,
// "" for the top itself): a directory before its subdirectories, those in byte order of their
// names, each with everything below it before the next.
struct TreeOrder {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// What the warmers know of one tree: the directories known but not read yet and the ones read
// ahead of the walk, both bounded; where the walk is. Plain logic, without system calls.
class WarmTrack {
 public:
  static constexpr std::size_t kAhead = 256;      // directories read ahead of the walk at most
  static constexpr std::size_t kKnownMax = 2048;  // directories known, not read yet, at most

  void Clear();
  // The walk read the directory at rel. true: the warmers did not read it, so its subdirectories
  // are not known to them yet (the caller lists it for them, Found).
  bool WalkAt(std::string_view rel);
  // The next directory to read (*rel), taken: false when none is known after the walk or the
  // window is full (*full then).
  bool Take(std::string* rel, bool* full);
  // A subdirectory name of the directory at rel, read for the walk's sake.
  void Found(std::string_view rel, std::string_view name);
  std::size_t Ahead() const { return taken_.size(); }
  std::size_t Known() const { return known_.size(); }

 private:
  std::string walk_;  // where the walk is
  bool walked_ = false;
  std::set<std::string, TreeOrder> known_;  // after the walk, not read yet
  std::set<std::string, TreeOrder> taken_;  // after the walk, read or being read
  std::string child_;
};

// The warmers of the layer; the program's thread only calls Listed and Stop.
class Warmer {
 public:
  static constexpr unsigned kMaxThreads = 8;
  static constexpr unsigned kTrees = 4;  // trees followed at once (the walk's source and destination)

  explicit Warmer(Pool& pool);
  Warmer(const Warmer&) = delete;
  Warmer& operator=(const Warmer&) = delete;
  ~Warmer();

  // How many helpers may warm at once, for the helpers of the pool (none with fewer than two).
  static unsigned ThreadsFor(unsigned helpers, unsigned cores);
  // The walk has just read the listing of the directory at host path (canonical, '/'-joined)
  // through dirfd, a directory it reached without following links. The first call starts the pool.
  void Listed(std::string_view path, int dirfd);
  // No helper warms any more, and what they knew is forgotten; the next Listed starts anew.
  void Stop();

 private:
  struct Root;  // a tree's top, held open
  struct Tree {
    // The program's side (under postMu_).
    std::string top;  // host path
    std::shared_ptr<Root> root;
    std::string walkAt;  // below top
    std::uint64_t posts = 0;
    std::uint64_t used = 0;
    // The warmers' side (under mu_).
    std::shared_ptr<Root> rootSeen;
    std::uint64_t postsSeen = 0;
    std::uint64_t gen = 0;
    WarmTrack track;
    bool reread = false;  // rereadAt is a directory the walk read that the warmers did not
    std::string rereadAt;
    bool probe = false;  // calm: one directory after the walk is to be read
    std::uint64_t probedAt = 0;
  };
  struct Job {
    unsigned tree = 0;
    std::uint64_t gen = 0;
    std::shared_ptr<Root> root;
    std::string rel;
    bool namesOnly = false;  // only its subdirectories are wanted
    bool judged = false;     // its time tells whether the disk was waited for
  };
  struct Own;  // a warmer's buffers

  // A warmer that had to wait while it read a directory (the disk gave what it read) finds the
  // caches cold. After kCalmReads directories read without a wait they are taken as warm: then
  // reading ahead costs the walk's cores and gains nothing, and one warmer alone only tries a
  // directory after the walk's place every kProbeEvery listings of the walk; at the next wait,
  // all of them read ahead again from there.
  static constexpr unsigned kCalmReads = 64;
  static constexpr std::uint64_t kProbeEvery = 64;
  bool Calm() const { return calm_ >= kCalmReads; }

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  static constexpr std::uint64_t kWakeBatch = 16;  // listings of the walk before a full window is topped up

  void Start();
  static bool Serve(void* self, unsigned helper);
  bool WarmOne(unsigned helper);
  void Event(std::unique_lock<std::mutex>& lock);
  bool Next(Job* job);
  void Judge(const Own& own);
  std::uint64_t TakePosts();
  bool Pick(Job* job, bool* full);
  void Arm(std::uint64_t after, std::uint64_t seen);
  void Warm(const Job& job, Own& own);
  void Found(const Job& job, const Own& own);

  Pool& pool_;
  unsigned count_ = 0;  // helpers that may warm at once (set before they do)
  bool started_ = false;
  std::array<std::unique_ptr<Own>, AheadChoice::kMaxHelpers + 1> own_;  // by helper, made by it
  // postMu_: what the walk read, and when the warmers are wanted again.
  std::mutex postMu_;
  std::uint64_t events_ = 0;       // listings posted and directories found
  std::uint64_t wakeAt_ = kNever;  // the value of events_ worth signalling the warm lane for
  std::atomic<bool> stop_{false};
  unsigned active_ = 1;  // helpers that warm at once (under mu_)
  unsigned calm_ = 0;    // directories read without waiting for the disk, in a row (under mu_)
  std::uint64_t clock_ = 0;
  Tree trees_[kTrees];
  // mu_: the tracks.
  std::mutex mu_;
};

}  // namespace zos
