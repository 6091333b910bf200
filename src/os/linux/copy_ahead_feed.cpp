// Copies made ahead of the walk: which files a batch takes (the regular files without holes, up
// to a chunk, of a listing whose destination directory the run made), how a helper makes each
// one, and how DosCopy takes a ready copy for the very file it was made from.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "os/linux/copies.h"
#include "os/linux/meta.h"
#include "os/linux/transfer.h"
#include "os/sys/errno_map.h"

namespace zos {
namespace {

// Free slots of the window copied ahead before it is filled up again.
constexpr std::size_t kAheadRefill = 16;
// Helpers that copy ahead at most: the program's thread names a ready copy in a fraction of the
// time one takes to make, so that a few keep ahead of it.
constexpr unsigned kAheadHelpers = 4;
// A helper's buffer for data it reads and writes itself.
constexpr std::size_t kAheadBuffer = 64 * 1024;

// The data of a file copied ahead, by the one transfer routine with nothing watching it: the
// source was checked to be the listed file before, and nothing of the program's thread is touched.
// Anything but the listed size copied in full fails it (DosCopy's own way copies what there is);
// *stop where the disk is full.
bool CopyAheadData(int in, int out, const struct statx& listed, bool clone, std::vector<char>& buf,
                   bool* stop) {
  TransferWatch none;
  TransferPlan plan;
  plan.size = listed.stx_size;
  plan.clone = clone;
  plan.buf = &buf;
  plan.bufSize = kAheadBuffer;
  TransferDone done;
  const APIRET rc = Transfer(in, out, listed.stx_blocks, plan, none, &done);
  *stop = rc == ERROR_DISK_FULL;
  return rc == NO_ERROR && done.copied == listed.stx_size;
}

}  // namespace

// The copy of a new file made ahead, when one was made from the file as listed and the source is
// still that file, unchanged, now: it gets its name as a copy made here would (*rc). False: the
// copy is made here.
bool Copies::TakeAhead(CopyJob* job, APIRET* rc) {
  if (!copyAhead_.Open() || job->dstRc != ERROR_FILE_NOT_FOUND || job->wd.drive == 0) return false;
  if (gidKey_ != aheadBatch_.dst || parentDev_ != aheadBatch_.dev || parentIno_ != aheadBatch_.ino)
    return false;
  Fd made(copyAhead_.Take(job->ws.rel, job->sinfo.stx));
  if (!made.Valid()) return false;
  if (InterruptNoted()) {
    changes_.NoteChange(job->wd);
    *rc = ERROR_INTERRUPT;
    return true;
  }
  struct statx now;
  if (statx(job->ws.dirfd, job->ws.rel, AT_SYMLINK_NOFOLLOW, kChangeMask | STATX_TYPE | STATX_INO, &now) !=
          0 ||
      !SameAsListed(now, job->sinfo.stx))
    return false;
  changes_.NoteChange(job->wd);
  job->out = std::move(made);
  *rc = PublishCopy(job);
  if (*rc == NO_ERROR) copyAhead_.Spent(job->out.Release());
  return true;
}

// Whether copies may be made ahead at all (helpers there are, and nothing watches the copies).
bool Copies::AheadAllowed() {
  if (aheadOff_ || copySteps_ != nullptr || namedTemporaries_) return false;
  copyAhead_.Configure(std::min(ahead_.Helpers(), kAheadHelpers), &MakeAheadCopy);
  if (!copyAhead_.Enabled()) return false;
  if (copyAhead_.Stopped()) {
    aheadOff_ = true;
    EndAhead();
    return false;
  }
  return true;
}

// After a new file's copy into a directory made in this run: the regular files that follow it
// in its directory's listing are copied ahead, a window at a time, as the walk takes them. The
// first such copy also tells where the walk copies to: the destination tree's directory for
// each of the source tree's (AheadMap), so that the next ones begin when their listing is read.
void Copies::FeedAhead(const CopyJob& job) {
  if (job.dstRc != ERROR_FILE_NOT_FOUND || job.ws.drive == 0 || job.wd.drive == 0 || gidKey_.empty() ||
      !AheadAllowed())
    return;
  const std::string& full = paths_.Name(1);
  const std::size_t slash = full.rfind('/');
  const DirCache* c = listings_.Find(
      listings_.DirKey(job.ws.drive, slash == std::string::npos ? std::string_view{}
                                                                : std::string_view(full).substr(0, slash)));
  if (c == nullptr) return;
  const AheadBatch& b = aheadBatch_;
  if (copyAhead_.Open() && b.gen == c->gen && b.src == c->key && b.dst == gidKey_) {
    FillAhead(*c, false);
    return;
  }
  if (!WasCreatedDir(gidKey_)) return;
  const std::size_t at = FindName(*c, job.ws.rel);
  if (at == c->entries.size()) return;
  LearnAheadMap(c->key, gidKey_, job.ws.drive, job.wd.drive);
  if (!BeginAhead(*c, job.ws.dirfd, Fd(fcntl(job.parent, F_DUPFD_CLOEXEC, 0)), parentGid_, parentDev_,
                  parentIno_, gidKey_))
    return;
  aheadBatch_.next = at + 1;
  FillAhead(*c, true);
}

// A listing just read of a source directory whose destination directory the run made: its
// regular files are copied ahead from the first on, while the walk gets to them.
void Copies::StartAheadAt(const Search& s) {
  AheadMap& m = aheadMap_;
  if (m.src.empty() || s.key.size() < m.src.size() || s.key.compare(0, m.src.size(), m.src) != 0 ||
      (s.key.size() > m.src.size() && s.key[m.src.size()] != '/'))
    return;
  const DirCache* c = listings_.Live(s.cacheSlot, s.cacheGen);
  if (c == nullptr || !AheadAllowed()) return;
  const AheadBatch& b = aheadBatch_;
  if (copyAhead_.Open() && b.gen == c->gen && b.src == c->key) return;
  m.dstKey.assign(m.dst);
  m.dstKey.append(std::string_view(s.key).substr(m.src.size()));
  const std::string& root = paths_.Drives()[m.dstDrive].root;
  if (!WasCreatedDir(m.dstKey) || m.dstKey.size() <= root.size() ||
      m.dstKey.compare(0, root.size(), root) != 0)
    return;
  Fd dst(paths_.OpenBeneath(m.dstDrive, m.dstKey.c_str() + root.size() + 1, O_PATH));
  struct stat pst;
  if (!dst.Valid() || fstat(dst.Get(), &pst) != 0) return;
  if (!BeginAhead(*c, s.fd, std::move(dst), NewFileGroup(pst), pst.st_dev, pst.st_ino, m.dstKey)) return;
  aheadBatch_.next = 0;
  FillAhead(*c, true);
}

// From two directories the walk copies between, the tops of the two trees: their paths without
// the trailing names they have in common.
void Copies::LearnAheadMap(std::string_view src, std::string_view dst, std::uint32_t srcDrive,
                           std::uint32_t dstDrive) {
  while (!src.empty() && !dst.empty()) {
    const std::size_t a = src.rfind('/');
    const std::size_t b = dst.rfind('/');
    if (a == std::string_view::npos || b == std::string_view::npos || src.substr(a) != dst.substr(b)) break;
    src = src.substr(0, a);
    dst = dst.substr(0, b);
  }
  aheadMap_.src.assign(src);
  aheadMap_.dst.assign(dst);
  aheadMap_.srcDrive = srcDrive;
  aheadMap_.dstDrive = dstDrive;
}

// A new batch from the listing c, read through srcFd, into the directory dst (its group for new
// files, its identity and host path).
bool Copies::BeginAhead(const DirCache& c, int srcFd, Fd dst, unsigned gid, std::uint64_t dev,
                        std::uint64_t ino, std::string_view dstKey) {
  // A directory that hands an ACL down gets its copies from DosCopy, which mends them.
  if (dst.Valid() && HandsDownAcl(dst.Get())) return false;
  Fd src(dst.Valid() ? fcntl(srcFd, F_DUPFD_CLOEXEC, 0) : -1);
  if (!src.Valid()) return false;
  Umask();  // read on this thread before any helper makes a file
  const std::uint32_t refused = noClone_[aheadMap_.srcDrive];
  copyAhead_.Begin(src.Release(), dst.Release(), gid, (refused & (1u << aheadMap_.dstDrive)) == 0);
  AheadBatch& b = aheadBatch_;
  b.src.assign(c.key);
  b.gen = c.gen;
  b.dst.assign(dstKey);
  b.dev = dev;
  b.ino = ino;
  return true;
}

// Posts the batch's next regular files while the window has room (once it has room for a
// number of them, unless begun).
void Copies::FillAhead(const DirCache& c, bool begun) {
  if (!begun && copyAhead_.Room() < kAheadRefill) return;
  AheadBatch& b = aheadBatch_;
  std::size_t posted = 0;
  EntryInfo info;
  for (; b.next < c.entries.size() && copyAhead_.Room() > 0; ++b.next) {
    const DirCache::Name& e = c.entries[b.next];
    const KnownEntry& k = c.known[b.next];
    if (!k.known || !S_ISREG(k.mode) || k.size > kCopyChunk || (k.size > 0 && k.blocks * 512 < k.size) ||
        (e.type != DT_REG && e.type != DT_UNKNOWN))
      continue;
    const std::string_view name(c.names.data() + e.off, e.len);
    if (name.find('\\') != std::string_view::npos) continue;  // never copied
    FromKnown(k, &info);
    copyAhead_.Post(name, info.stx, k.noXattrs);
    ++posted;
  }
  if (posted > 0) copyAhead_.Wake(begun ? posted : 1);
}

// Drops whatever was copied ahead and not taken; true when there was any.
bool Copies::EndAhead() {
  aheadBatch_ = AheadBatch{};
  copyAhead_.CloseSpent();
  return copyAhead_.End();
}

void Copies::NoteCreatedDir(std::string_view key) {
  createdDirs_[createdNext_].assign(key);
  createdNext_ = (createdNext_ + 1) % createdDirs_.size();
}

bool Copies::WasCreatedDir(std::string_view key) const {
  for (const std::string& k : createdDirs_)
    if (!k.empty() && k == key) return true;
  return false;
}

// A file of the batch copied ahead, as the walk will copy it: opened as OpenSource opens it and
// checked to be the listed file before it is read, copied into a file under no name made as
// StageCopy makes it, checked again after the data as SourceChanged checks it, and given its
// metadata. Anything else than a complete copy of the unchanged file is dropped: DosCopy then
// makes the copy itself, with every answer of its own.
int MakeAheadCopy(const AheadPair& pair, const AheadFile& file, CopyBuffers& buffers, bool* stop) {
  *stop = false;
  const struct statx& listed = file.listed;
  if (InterruptNoted()) return -1;
  Fd in(openat(pair.src, file.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!in.Valid()) return -1;
  struct statx now;
  constexpr unsigned kMask = kChangeMask | STATX_TYPE | STATX_INO;
  if (statx(in.Get(), "", AT_EMPTY_PATH, kMask, &now) != 0 || !SameAsListed(now, listed)) return -1;
  const mode_t want = listed.stx_mode & 0777;
  const bool modeSet = KeepsMode(want);
  Fd out(openat(pair.dst, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modeSet ? want : 0600));
  if (!out.Valid()) {
    // Out of room, or a file system that makes no file under no name: no use going on.
    *stop = errno == ENOSPC || errno == EDQUOT || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  if (!CopyAheadData(in.Get(), out.Get(), listed, pair.clone, buffers.data, stop)) return -1;
  if (statx(in.Get(), "", AT_EMPTY_PATH, kMask, &now) != 0 || !SameAsListed(now, listed)) return -1;
  APIRET refused = NO_ERROR;
  const MetaCopy meta{file.noXattrs, modeSet, pair.gid, &buffers.names, &buffers.values, nullptr};
  const APIRET rc = CopyFileMeta(in.Get(), out.Get(), listed, meta, &refused);
  if (rc != NO_ERROR || refused != NO_ERROR) {
    *stop = rc == ERROR_DISK_FULL || refused == ERROR_DISK_FULL;
    return -1;
  }
  return out.Release();
}

}  // namespace zos
