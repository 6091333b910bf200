#include "os/pool/warm.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/sys/beneath.h"
#include "os/sys/xattr_at.h"

namespace zos {
namespace {

// The subdirectory names one directory may give the window; beyond, its others stay unknown
// until the walk lists them.
constexpr std::size_t kFoundMax = 64 * 1024;

}  // namespace

namespace {

// How often this thread has given its core away while it waited (for the disk, in the warmers'
// reads); -1 when that cannot be told.
long Waits() {
  struct rusage r;
  return getrusage(RUSAGE_THREAD, &r) == 0 ? r.ru_nvcsw : -1;
}

}  // namespace

bool TreeOrder::operator()(std::string_view a, std::string_view b) const {
  // '/' ends a name: it comes before every byte a name may hold.
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&rank](char x, char y) { return rank(x) < rank(y); });
}

void WarmTrack::Clear() {
  walk_.clear();
  walked_ = false;
  known_.clear();
  taken_.clear();
}

bool WarmTrack::WalkAt(std::string_view rel) {
  const bool forward = !walked_ || TreeOrder()(walk_, rel);
  walk_.assign(rel);
  walked_ = true;
  const bool read = taken_.find(rel) != taken_.end();
  if (forward) {
    // Whatever lies before the walk now is passed.
    known_.erase(known_.begin(), known_.upper_bound(rel));
    taken_.erase(taken_.begin(), taken_.upper_bound(rel));
  } else if (const auto it = known_.find(rel); it != known_.end()) {
    known_.erase(it);
  }
  return !read;
}

bool WarmTrack::Take(std::string* rel, bool* full) {
  const auto next = walked_ ? known_.upper_bound(walk_) : known_.begin();
  *full = false;
  if (next == known_.end()) return false;
  if (taken_.size() >= kAhead) {
    *full = true;
    return false;
  }
  rel->assign(*next);
  taken_.insert(known_.extract(next));
  return true;
}

void WarmTrack::Found(std::string_view rel, std::string_view name) {
  child_.assign(rel);
  if (!child_.empty()) child_.push_back('/');
  child_.append(name);
  const TreeOrder before;
  if (walked_ && !before(walk_, child_)) return;
  if (taken_.find(child_) != taken_.end()) return;
  if (known_.size() >= kKnownMax) {
    // Full: the directory furthest from the walk makes room, unless this one is further still.
    const auto last = std::prev(known_.end());
    if (!before(child_, *last)) return;
    known_.erase(last);
  }
  known_.insert(child_);
}

// A tree's top, held open while a warmer may still open below it.
struct Warmer::Root {
  explicit Root(int f) : fd(f) {}
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root() { close(fd); }
  int fd;
};

// A warmer's own buffers.
struct Warmer::Own {
  std::vector<char> dirBuf = std::vector<char>(32768);
  std::string found;    // subdirectory names, each followed by its zero
  bool waited = false;  // the last directory's reading had to wait
  bool judged = false;  // the last directory tells whether the disk was waited for
  Job job;              // the directory being read
};

unsigned Warmer::ThreadsFor(unsigned helpers, unsigned cores) {
  // On a single core they would only take it from the walk. With a single helper (two cores)
  // they gain nothing either: that helper is the one the listing has beside the program's thread,
  // so the disk is asked for no more at once than without them, and every entry they read is read
  // twice (on a cold cache, the same wall time for a third more CPU).
  if (helpers < 2 || cores < 2) return 0;
  return std::clamp(helpers, 2u, kMaxThreads);
}

Warmer::Warmer(Pool& pool) : pool_(pool) { pool_.Attach(Lane::kWarm, &Warmer::Serve, this); }

Warmer::~Warmer() {
  Stop();
  pool_.Detach(Lane::kWarm);
}

void Warmer::Start() {
  started_ = true;
  count_ = ThreadsFor(pool_.Threads(), UsableCores());
  if (count_ == 0 || !pool_.Start()) {
    count_ = 0;
    return;
  }
  active_ = 1;
  pool_.Cap(Lane::kWarm, active_);
  wakeAt_ = 0;  // the first listing wants a warmer
}

void Warmer::Stop() {
  stop_.store(true);
  pool_.Detach(Lane::kWarm);
  std::lock_guard lock(postMu_);
  for (Tree& t : trees_) t = Tree{};
  stop_.store(false);
  started_ = false;
  count_ = 0;
  events_ = 0;
  wakeAt_ = kNever;
  active_ = 1;
  calm_ = 0;
  pool_.Attach(Lane::kWarm, &Warmer::Serve, this);
}

void Warmer::Listed(std::string_view path, int dirfd) {
  std::unique_lock lock(postMu_);
  if (!started_) Start();
  if (count_ == 0) return;
  Tree* tree = nullptr;
  std::string_view rel;
  for (Tree& t : trees_) {
    const std::string_view top = t.top;
    if (top.empty() || path.size() < top.size() || path.compare(0, top.size(), top) != 0) continue;
    if (path.size() == top.size()) {
      tree = &t;
      break;
    }
    if (path[top.size()] == '/') {
      tree = &t;
      rel = path.substr(top.size() + 1);
      break;
    }
  }
  if (tree == nullptr) {
    // A tree not followed yet: it takes the place of the one the walk left longest ago.
    tree = &trees_[0];
    for (Tree& t : trees_)
      if (t.used < tree->used) tree = &t;
    const int fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    tree->root = std::make_shared<Root>(fd);
    tree->top.assign(path);
  }
  tree->walkAt.assign(rel);
  ++tree->posts;
  tree->used = ++clock_;
  Event(lock);
}

bool Warmer::Serve(void* self, unsigned helper) { return static_cast<Warmer*>(self)->WarmOne(helper); }

// One directory read ahead by this helper: false where none is to be read now.
bool Warmer::WarmOne(unsigned helper) {
  if (helper >= own_.size() || stop_.load()) return false;
  if (own_[helper] == nullptr) own_[helper] = std::make_unique<Own>();  // this helper's alone
  Own& own = *own_[helper];
  if (!Next(&own.job)) return false;
  pool_.Signal(Lane::kWarm);  // another helper may take the next, within the lane's cap
  Warm(own.job, own);
  Found(own.job, own);
  return true;
}

// What the walk read since, into the tracks (under mu_); answers the events taken in.
std::uint64_t Warmer::TakePosts() {
  std::lock_guard lock(postMu_);
  for (Tree& t : trees_) {
    if (t.posts == t.postsSeen) continue;
    t.postsSeen = t.posts;
    if (t.rootSeen != t.root) {
      t.rootSeen = t.root;
      t.track.Clear();
      t.reread = false;
      t.probedAt = t.posts;
      ++t.gen;
    } else if (Calm()) {
      // Calm: the tree is followed anew from the walk's place at each probe only.
      if (t.posts - t.probedAt < kProbeEvery) continue;
      t.probedAt = t.posts;
      t.probe = true;
      t.track.Clear();
      ++t.gen;
    }
    if (t.track.WalkAt(t.walkAt)) {
      t.reread = true;
      t.rereadAt.assign(t.walkAt);
    } else if (t.reread && t.rereadAt == t.walkAt) {
      t.reread = false;
    }
  }
  return events_;
}

// The next directory to read: one the walk read that the warmers did not, else the next one
// after the walk on the tree with the fewest read ahead (under mu_).
bool Warmer::Pick(Job* job, bool* full) {
  *full = false;
  for (unsigned i = 0; i < kTrees; ++i) {
    Tree& t = trees_[i];
    if (!t.reread) continue;
    t.reread = false;
    job->tree = i;
    job->gen = t.gen;
    job->root = t.rootSeen;
    job->rel.assign(t.rereadAt);
    job->namesOnly = true;
    job->judged = false;  // the walk has just read it
    return true;
  }
  unsigned order[kTrees];
  for (unsigned i = 0; i < kTrees; ++i) order[i] = i;
  std::sort(order, order + kTrees,
            [this](unsigned a, unsigned b) { return trees_[a].track.Ahead() < trees_[b].track.Ahead(); });
  for (const unsigned i : order) {
    Tree& t = trees_[i];
    if (t.rootSeen == nullptr || (Calm() && !t.probe)) continue;
    bool treeFull = false;
    if (t.track.Take(&job->rel, &treeFull)) {
      t.probe = false;
      job->tree = i;
      job->gen = t.gen;
      job->root = t.rootSeen;
      job->namesOnly = false;
      job->judged = true;
      return true;
    }
    *full = *full || treeFull;
  }
  return false;
}

// The warm lane signalled again once `after` events more than the ones seen came (the walk's
// listings, directories found by another warmer).
void Warmer::Arm(std::uint64_t after, std::uint64_t seen) {
  std::unique_lock lock(postMu_);
  const std::uint64_t want = seen + after;
  if (events_ < want) {
    wakeAt_ = std::min(wakeAt_, want);
    return;
  }
  lock.unlock();
  pool_.Signal(Lane::kWarm);
}

// The next directory to read; false: none now (the lane is signalled when there may be one).
bool Warmer::Next(Job* job) {
  bool full = false;
  std::uint64_t seen = 0;
  std::uint64_t after = 1;
  {
    std::lock_guard lock(mu_);
    if (stop_.load()) return false;
    seen = TakePosts();
    if (Pick(job, &full)) return true;
    // With a full window, until the walk has moved on a little; when calm, until a probe is due.
    if (full) after = kWakeBatch;
    if (Calm()) after = kProbeEvery;
  }
  Arm(after, seen);
  return false;
}

// Read the directory of the job as the walk will; note its subdirectories in own.found.
void Warmer::Warm(const Job& job, Own& own) {
  own.found.clear();
  own.judged = false;
  const long before = job.judged ? Waits() : 0;
  // A warmer's reading leaves the directory's access time as it was, where the system lets it
  // (the owner's or root's), so that the walk finds the times it would have found without it.
  const char* below = job.rel.empty() ? "." : job.rel.c_str();
  int fd = OpenBeneath(job.root->fd, below, O_RDONLY | O_NOATIME, false);
  if (fd < 0 && errno == EPERM) fd = OpenBeneath(job.root->fd, below, O_RDONLY, false);
  if (fd < 0) return;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, own.dirBuf.data(), own.dirBuf.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n && !stop_.load(std::memory_order_relaxed);) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(own.dirBuf.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool dir = d->d_type == DT_DIR;
      if (!job.namesOnly || d->d_type == DT_UNKNOWN) {
        struct statx stx;
        const bool stated = statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0;
        if (stated && d->d_type == DT_UNKNOWN) dir = S_ISDIR(stx.stx_mode);
        if (stated && !job.namesOnly) XList(XRef{-1, fd, name}, nullptr, 0);
      }
      if (dir && own.found.size() < kFoundMax) own.found.append(name, std::strlen(name) + 1);
    }
  }
  close(fd);
  if (!job.judged || stop_.load(std::memory_order_relaxed)) return;
  const long after = Waits();
  own.judged = before >= 0 && after >= 0;
  own.waited = after > before;
}

// Whether the last directory waited for the disk: then every warmer reads, else after a while
// one alone (under mu_).
void Warmer::Judge(const Own& own) {
  if (!own.judged) return;
  if (own.waited) {
    calm_ = 0;
    if (active_ == count_) return;
    active_ = count_;
    pool_.Cap(Lane::kWarm, active_);
    pool_.Signal(Lane::kWarm);
    return;
  }
  if (++calm_ >= kCalmReads && active_ != 1) {
    active_ = 1;
    pool_.Cap(Lane::kWarm, active_);
  }
}

// The subdirectories a warmer found, into the window of their tree while it is still followed.
void Warmer::Found(const Job& job, const Own& own) {
  {
    std::lock_guard lock(mu_);
    Judge(own);
    if (own.found.empty()) return;
    Tree& t = trees_[job.tree];
    if (t.gen != job.gen) return;
    for (std::size_t pos = 0; pos < own.found.size();) {
      const std::string_view name(own.found.data() + pos);
      t.track.Found(job.rel, name);
      pos += name.size() + 1;
    }
  }
  std::unique_lock lock(postMu_);
  Event(lock);
}

// One more event for the warmers (postMu_ held by lock): the lane is signalled once enough came.
void Warmer::Event(std::unique_lock<std::mutex>& lock) {
  ++events_;
  if (events_ < wakeAt_) return;
  wakeAt_ = kNever;
  lock.unlock();
  pool_.Signal(Lane::kWarm);
}

}  // namespace zos
