// The twin listing: a walk that keeps one tree up to date from another lists a directory of the
// one and then the same directory below the top of the other. The layer learns that from the
// walk's own listings, and when it reads a directory of the first tree anew, the helpers go on
// to read and prepare its twin in the same job, while the program's thread takes the first
// listing's answer and goes on.
//
// When the twin is taken: when the walk asks for exactly that directory next, the helpers are
// done with it, its directory still is the one they read, unchanged since (device, inode, change
// and modification times, as a cached listing is checked), and the program has changed nothing
// through the layer since the first listing's request. Else it is dropped and the directory read
// as any other: a wrong guess costs only the helpers' time. The data is then no older than the
// walk's request for the directory before it.
//
// The program's thread writes the record before the job is posted and reads it only once the
// read-ahead has finished the job (ReadAhead::Finish); the helpers write it in between.
#include "os/linux/twin_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "os/pool/copy_ahead.h"
#include "os/pool/warm.h"
#include "os/sys/beneath.h"

namespace zos {
namespace {

// Entries a search hands out, with a name a path can carry: those worth a stat beforehand.
bool Prepared(const DirCache& c, const DirCache::Name& e) {
  const bool listable = e.type == DT_REG || e.type == DT_DIR || e.type == DT_LNK || e.type == DT_UNKNOWN;
  return listable && e.len <= 255 && std::memchr(c.names.data() + e.off, '\\', e.len) == nullptr;
}

}  // namespace

void TwinListings::Settle() {
  if (!twin_.posted) return;
  ahead_.Finish();
  twin_.posted = false;
  twin_.ready = true;
}

// A listing of the directory at host path key (read through fd): which tree it belongs to, and
// whether the walk was seen to list the same directory of another tree after it. fresh: it is
// being read anew; then true when its twin is to be prepared with it (the record is set up).
bool TwinListings::Learn(std::string_view key, int fd, bool fresh) {
  TwinListing& t = twin_;
  t.ready = false;
  t.fd.Reset();
  int top = -1;
  std::string_view rel;
  for (std::size_t i = 0; i < TwinListing::kTops && top < 0; ++i) {
    const std::string_view p = t.tops[i].path;
    if (p.empty() || key.size() < p.size() || key.compare(0, p.size(), p) != 0) continue;
    if (key.size() == p.size()) {
      top = static_cast<int>(i);
    } else if (key[p.size()] == '/') {
      top = static_cast<int>(i);
      rel = key.substr(p.size() + 1);
    }
  }
  if (top < 0) {
    // A new tree: it takes the place of the one listed longest ago.
    std::size_t pick = 0;
    for (std::size_t i = 0; i < TwinListing::kTops; ++i)
      if (t.tops[i].used < t.tops[pick].used) pick = i;
    const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return false;
    for (TwinListing::Top& o : t.tops)
      if (o.pair == static_cast<int>(pick)) o.pair = -1;
    if (t.lastTop == static_cast<int>(pick)) t.lastTop = -1;
    t.tops[pick].path.assign(key);
    t.tops[pick].fd.Reset(held);
    t.tops[pick].pair = -1;
    top = static_cast<int>(pick);
  }
  t.tops[top].used = ++t.clock;
  if (t.lastTop >= 0 && t.lastTop != top && t.lastRel == rel) t.tops[t.lastTop].pair = top;
  t.lastTop = top;
  t.lastRel.assign(rel);
  const int pair = t.tops[top].pair;
  if (!fresh || pair < 0 || ahead_.Helpers() == 0) return false;
  const TwinListing::Top& other = t.tops[pair];
  t.key.assign(other.path);
  if (!rel.empty()) {
    t.key.push_back('/');
    t.key.append(rel);
  }
  t.rel.assign(rel);
  t.topFd = other.fd.Get();
  t.at = listings_.Writes();
  t.ok = false;
  t.posted = true;
  return true;
}

DirCache* TwinListings::Take(std::string_view key, const struct statx& dst) {
  TwinListing& t = twin_;
  const bool ready = t.ready;
  t.ready = false;
  if (!ready || t.key != key) return nullptr;
  t.fd.Reset();
  if (!t.ok || t.at != listings_.Writes() || t.dev != makedev(dst.stx_dev_major, dst.stx_dev_minor) ||
      t.ino != dst.stx_ino || !SameTime(t.mtime, dst.stx_mtime) || !SameTime(t.ctime, dst.stx_ctime))
    return nullptr;
  DirCache& c = listings_.Take(key);
  c.dev = t.dev;
  c.ino = t.ino;
  c.mtime = t.mtime;
  c.ctime = t.ctime;
  c.names.swap(t.cache.names);
  c.entries.swap(t.cache.entries);
  c.known.swap(t.cache.known);
  c.valid = true;
  c.complete = true;
  return &c;
}

// On a helper (or the program's thread): open the twin below its tree's top, stat it and read
// its names; answers the number of entries to stat.
std::size_t TwinListings::Lead(void* ctx) {
  TwinListings& self = *static_cast<TwinListings*>(ctx);
  TwinListing& t = self.twin_;
  t.items.clear();
  t.fd.Reset(zos::OpenBeneath(t.topFd, t.rel.empty() ? "." : t.rel.c_str(), O_RDONLY, false));
  if (!t.fd.Valid()) return 0;
  struct statx st;
  if (statx(t.fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME, &st) != 0)
    return 0;
  if (t.buf.size() < 65536) t.buf.resize(65536);
  if (ReadDirNames(t.fd.Get(), t.buf, t.cache) != 0) return 0;
  t.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  t.ino = st.stx_ino;
  t.mtime = st.stx_mtime;
  t.ctime = st.stx_ctime;
  for (std::size_t i = 0; i < t.cache.entries.size(); ++i)
    if (Prepared(t.cache, t.cache.entries[i])) t.items.push_back(static_cast<std::uint32_t>(i));
  t.ok = true;
  return t.items.size();
}

// On a helper (or the program's thread, helper 0): the twin's items [first, end), as a listing's
// own are prepared.
void TwinListings::Some(void* ctx, std::size_t first, std::size_t end, unsigned helper) {
  TwinListings& self = *static_cast<TwinListings*>(ctx);
  TwinListing& t = self.twin_;
  AheadBuffers& own = self.buffers_[helper];
  const StatBuffers b{own.names, own.namesLen, own.eas, own.listFailed};
  for (std::size_t k = first; k < end; ++k) {
    const std::uint32_t idx = t.items[k];
    Where w{t.fd.Get(), t.cache.names.data() + t.cache.entries[idx].off, 0, false};
    EntryInfo info;
    int err = 0;
    if (StatCore(w, true, true, b, &info, &err) == NO_ERROR && !own.listFailed)
      ListingCache::Remember(t.cache, idx, info, own.namesLen == 0);
  }
}

}  // namespace zos
