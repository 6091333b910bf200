// DosCopy: every copy of a regular file, a new one as well as a replacement, is written under no
// name (O_TMPFILE) or a hidden temporary name in the destination directory, given all of its
// metadata there, and put in place only when complete. A failure at any point, and a run killed
// at any point, leave the old destination as it was (or no file) and never a file under the
// destination's name that only looks complete.
#include "os/linux/copies.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/linux/meta.h"
#include "os/linux/transfer.h"
#include "os/sys/errno_map.h"
#include "os/sys/xattr_at.h"

namespace zos {
namespace {

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

Copies::Copies(const CopyParts& parts)
    : paths_(parts.paths),
      listings_(parts.listings),
      meta_(parts.meta),
      releaser_(parts.releaser),
      ahead_(parts.ahead),
      changes_(parts.changes),
      copyAhead_(parts.pool) {
  parentBuf_.reserve(PATH_MAX);
}

void Copies::Reset() {
  copyAhead_.Stop();
  aheadBatch_ = AheadBatch{};
  aheadMap_ = AheadMap{};
  aheadOff_ = false;
  for (std::string& k : createdDirs_) k.clear();
  noClone_.fill(0);
  namedTemporaries_ = false;
  DropParents();
}

void Copies::DropParents() {
  lastParent_.Reset();
  lastParentKey_.clear();
  lastDstDir_.clear();
  gidKey_.clear();
}

// The process's file mode creation mask, read once.
mode_t Umask() {
  static const mode_t mask = [] {
    mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}

// The group a new file gets in the directory dir: the directory's where it is set-group-ID, else
// the process's.
unsigned NewFileGroup(const struct stat& dir) {
  static const gid_t egid = getegid();
  return (dir.st_mode & S_ISGID) != 0 ? dir.st_gid : egid;
}

// Whether a directory hands a default ACL down to the files made in it, which then carry an
// access ACL (and permissions it masked) that their source may lack.
bool HandsDownAcl(int dir) { return XGet(XRef{-1, dir, "."}, "system.posix_acl_default", nullptr, 0) > 0; }

APIRET Copies::Copy(const char* src, const char* dst, std::uint32_t option) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  easRefused_ = false;
  APIRET rc = CopyOnce(src, dst, option);
  // Old copies and removed files still waiting to be released, and copies made ahead, may hold
  // the room this copy lacks; nothing more is copied ahead in this run then.
  if (rc == ERROR_DISK_FULL) {
    aheadOff_ = true;
    const bool ahead = EndAhead();
    if (releaser_.Drain() || ahead) rc = CopyOnce(src, dst, option);
  }
  // The copy is in place, without all of its EAs.
  if (rc == NO_ERROR && easRefused_) rc = ERROR_EAS_DIDNT_FIT;
  return rc;
}

// One copy: the source, the target, its directory, the new file staged, filled and published.
APIRET Copies::CopyOnce(const char* src, const char* dst, std::uint32_t option) {
  if (src == nullptr || dst == nullptr) return ERROR_INVALID_PARAMETER;
  CopyJob job;
  if (APIRET rc = CopySource(src, &job); rc != NO_ERROR) return rc;
  if (APIRET rc = CopyTarget(src, dst, option, &job); rc != NO_ERROR) return rc;
  // Answers from the listings needed no directory opened so far.
  if (APIRET rc = paths_.Settle(&job.ws, 1); rc != NO_ERROR) return rc;
  if (APIRET rc = paths_.Settle(&job.wd, 2); rc != NO_ERROR) return rc;
  if (APIRET rc = CopyParent(&job); rc != NO_ERROR) return rc;
  if (S_ISLNK(job.sinfo.stx.stx_mode)) {
    changes_.NoteChange(job.wd);
    return CopyLink(job.ws, job.sinfo.stx, job.parent, job.name,
                    job.dstRc == NO_ERROR ? &job.dinfo : nullptr);
  }
  const APIRET rc = CopyFileOf(src, option, &job);
  if (rc == NO_ERROR) FeedAhead(job);
  return rc;
}

// A regular file's copy: the one made ahead of the walk where there is one, else made here.
APIRET Copies::CopyFileOf(const char* src, std::uint32_t option, CopyJob* job) {
  if (APIRET rc = NO_ERROR; TakeAhead(job, &rc)) return rc;
  if (APIRET rc = OpenSource(job); rc != NO_ERROR) return rc;
  changes_.NoteChange(job->wd);
  if (APIRET rc = StageCopy(job); rc != NO_ERROR) return rc;
  APIRET done = NO_ERROR;
  if (APIRET rc = FillCopy(src, option, job, &done); rc != NO_ERROR) return DiscardCopy(*job, rc);
  if (APIRET rc = PublishCopy(job); rc != NO_ERROR) return rc;
  return done;
}

// The source: a file, resolved and known (from the listing where it can be).
APIRET Copies::CopySource(const char* src, CopyJob* job) {
  Where& ws = job->ws;
  if (APIRET rc = paths_.Resolve(src, 1, &ws, false); rc != NO_ERROR) return rc;
  ws.follow = false;
  if (APIRET rc = NO_ERROR; listings_.Cached(ws, 1, &job->sinfo, &rc, &job->srcNoXattrs)) {
    if (rc != NO_ERROR) return rc;
  } else if (rc = paths_.Settle(&ws, 1); rc != NO_ERROR) {
    return rc;
  } else if (rc = meta_.StatEntry(ws, false, &job->sinfo); rc != NO_ERROR) {
    return rc;
  }
  return (job->sinfo.attr & FILE_DIRECTORY) != 0 ? ERROR_ACCESS_DENIED : NO_ERROR;
}

// The target: dst itself, or src's name inside dst when dst is a directory (copyTarget_). A dst that
// ends in a separator names a directory: anything else there answers 3, as a missing one does.
// job->dstRc: 0 for a file to replace (DCPY_EXISTING), 2 for a new name.
APIRET Copies::CopyTarget(const char* src, const char* dst, std::uint32_t option, CopyJob* job) {
  const std::size_t dstLen = std::strlen(dst);
  const bool dirMeant = dstLen > 0 && (dst[dstLen - 1] == '\\' || dst[dstLen - 1] == '/');
  Where& wd = job->wd;
  EntryInfo& dinfo = job->dinfo;
  APIRET& dst_rc = job->dstRc;
  if (APIRET rc = paths_.Resolve(dst, 2, &wd, false); rc != NO_ERROR) return rc;
  wd.follow = false;
  copyTarget_.assign(std::string_view(dst));
  // The directory the last copy went into is one still (nothing was moved or removed since).
  const bool sameDir =
      wd.drive != 0 && !lastDstDir_.empty() && listings_.DirKey(wd.drive, paths_.Name(2)) == lastDstDir_;
  if (sameDir) {
    dinfo.attr = FILE_DIRECTORY;
  } else if (!listings_.Cached(wd, 2, &dinfo, &dst_rc)) {
    dst_rc = paths_.Settle(&wd, 2);
    if (dst_rc == NO_ERROR) dst_rc = meta_.StatEntry(wd, false, &dinfo);
  }
  if (!sameDir && dst_rc == NO_ERROR && (dinfo.attr & FILE_DIRECTORY) != 0 && wd.drive != 0)
    lastDstDir_.assign(listings_.DirKey(wd.drive, paths_.Name(2)));
  bool knownAbsent = false;  // absent by the listing, which has links too
  if (dst_rc == NO_ERROR && (dinfo.attr & FILE_DIRECTORY) != 0) {
    // A bare drive ("D:") takes the name as it is; a directory whose name ends with a colon
    // ("D:\s\E:") is a directory like any other.
    char last = copyTarget_.empty() ? '\0' : copyTarget_.back();
    const bool bareDrive = copyTarget_.size() == 2 && LooksLikeDrive(copyTarget_.c_str());
    if (last != '\\' && last != '/' && !bareDrive) copyTarget_.push_back('\\');
    copyTarget_.append(BaseName(src));
    if (APIRET rc = paths_.Resolve(copyTarget_.c_str(), 2, &wd, false); rc != NO_ERROR) return rc;
    wd.follow = false;
    if (listings_.Cached(wd, 2, &dinfo, &dst_rc)) {
      knownAbsent = dst_rc == ERROR_FILE_NOT_FOUND;
    } else {
      dst_rc = paths_.Settle(&wd, 2);
      if (dst_rc == NO_ERROR) dst_rc = meta_.StatEntry(wd, false, &dinfo);
    }
  } else if (dirMeant && (dst_rc == NO_ERROR || dst_rc == ERROR_FILE_NOT_FOUND)) {
    return ERROR_PATH_NOT_FOUND;  // a directory that is not there, or a file in its place
  }
  if (dst_rc == NO_ERROR) {
    if ((dinfo.attr & (FILE_DIRECTORY | FILE_READONLY)) != 0) return ERROR_ACCESS_DENIED;
    if ((option & DCPY_EXISTING) == 0) return ERROR_ACCESS_DENIED;
  } else if (dst_rc == ERROR_FILE_NOT_FOUND) {
    if (APIRET rc = paths_.Settle(&wd, 2); rc != NO_ERROR) return rc;
    struct stat lst;
    if (!knownAbsent && fstatat(wd.dirfd, wd.rel, &lst, AT_SYMLINK_NOFOLLOW) == 0)
      return ERROR_ACCESS_DENIED;  // a FIFO, socket or device
  } else {
    return dst_rc;
  }
  return NO_ERROR;
}

// The destination directory and the name in it (a drive's name is in its directory already);
// the directory of the last copy is kept open (until anything is moved or removed), and the
// group a new file gets there is asked once per directory.
APIRET Copies::CopyParent(CopyJob* job) {
  const Where& wd = job->wd;
  const char* slash = std::strrchr(wd.rel, '/');
  job->parent = wd.dirfd;
  job->name = wd.rel;
  std::string_view fullDst = paths_.Name(2);
  const std::size_t cut = fullDst.rfind('/');
  const std::string& key =
      listings_.DirKey(wd.drive, cut == std::string_view::npos ? std::string_view() : fullDst.substr(0, cut));
  if (slash != nullptr) {
    if (!lastParent_.Valid() || wd.drive == 0 || lastParentKey_ != key) {
      parentBuf_.assign(wd.rel, static_cast<std::size_t>(slash - wd.rel));
      if (parentBuf_.empty()) parentBuf_.push_back('/');
      lastParent_.Reset(openat(wd.dirfd, parentBuf_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      lastParentKey_.clear();
      gidKey_.clear();
      if (!lastParent_.Valid()) return MapErrno(errno, ErrnoContext::NewEntry);
      if (wd.drive != 0) lastParentKey_.assign(key);
    }
    job->parent = lastParent_.Get();
    job->name = slash + 1;
  }
  if (wd.drive == 0 || gidKey_.empty() || gidKey_ != key) {
    struct stat pst;
    if (fstat(job->parent, &pst) != 0) return MapErrno(errno);
    parentGid_ = NewFileGroup(pst);
    parentAcl_ = HandsDownAcl(job->parent);
    parentDev_ = pst.st_dev;
    parentIno_ = pst.st_ino;
    if (wd.drive != 0)
      gidKey_.assign(key);
    else
      gidKey_.clear();
  }
  return NO_ERROR;
}

// Open the source of a copy without waiting (a FIFO put in its place would block for good) and
// without following a link. Where the owner of a lease keeps the file, 32. What the open file is
// is asked once its data is copied (SourceChanged), or sooner where a call that a special file
// would answer too is to read it (CheckSource).
APIRET Copies::OpenSource(CopyJob* job) {
  const Where& ws = job->ws;
  job->in.Reset(openat(ws.dirfd, ws.rel, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!job->in.Valid()) return MapErrno(errno, ErrnoContext::OpenSource);
  return NO_ERROR;  // a regular file's reads ignore O_NONBLOCK
}

// Whether the open source is the regular file that was listed or stat'ed (asked once): a special
// file or another file by now answers 2, as the entry that was meant is gone.
APIRET Copies::CheckSource(CopyJob* job) {
  if (job->srcChecked) return NO_ERROR;
  struct statx now;
  if (statx(job->in.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &now) != 0) return MapErrno(errno);
  return ListedSource(job, now);
}

APIRET Copies::ListedSource(CopyJob* job, const struct statx& now) {
  const struct statx& listed = job->sinfo.stx;
  if (S_ISREG(now.stx_mode) && now.stx_ino == listed.stx_ino && now.stx_dev_major == listed.stx_dev_major &&
      now.stx_dev_minor == listed.stx_dev_minor) {
    job->srcChecked = true;
    return NO_ERROR;
  }
  changes_.NoteChange(job->ws);  // what the listing told of it is no longer so
  return ERROR_FILE_NOT_FOUND;
}

// The new file, under no name where the file system allows it, else under a hidden temporary
// name; made with the source's permission bits where the mask keeps them and the owner may still
// write (for the xattrs). A new file is staged as a replacement is: one made under its own name
// would show its whole data at its listed size before its owner, xattrs and stamps are set, and
// a run killed then would leave a copy that the next comparison finds equal.
APIRET Copies::StageCopy(CopyJob* job) {
  const int parent = job->parent;
  const mode_t want = job->sinfo.stx.stx_mode & 0777;
  const bool modeSet = KeepsMode(want);
  Fd& out = job->out;
  if (namedTemporaries_ || (copySteps_ != nullptr && copySteps_->Unnamed(copyTarget_.c_str()) != NO_ERROR))
    errno = EOPNOTSUPP;
  else
    out.Reset(openat(parent, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modeSet ? want : 0600));
  if (!out.Valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return MapErrno(errno);
    for (int attempt = 0; !out.Valid(); ++attempt) {
      DosNewStagedName(job->tmpName, sizeof job->tmpName);
      out.Reset(openat(parent, job->tmpName, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out.Valid() && (errno != EEXIST || attempt > 100)) return MapErrno(errno);
    }
    job->named = true;
  }
  job->namedMode = modeSet && !job->named;
  return NO_ERROR;
}

// The copy's view of its transfer: the source checked against its listing (once), an
// interruption noted, the watcher of the steps asked after each step that moved data, and the
// progress told.
class Copies::Watch final : public TransferWatch {
 public:
  Watch(Copies& copies, CopyJob* job, const char* src) : copies_(copies), job_(job), src_(src) {}
  APIRET Listed() override { return copies_.CheckSource(job_); }
  bool Interrupted() override { return InterruptNoted(); }
  APIRET Read() override { return copies_.StepRead(src_); }
  APIRET Wrote(std::uint64_t done) override {
    if (APIRET rc = copies_.StepWrote(copies_.copyTarget_.c_str()); rc != NO_ERROR) return rc;
    TellCopied(done, job_->sinfo.stx.stx_size);
    return NO_ERROR;
  }

 private:
  Copies& copies_;
  CopyJob* job_;
  const char* src_;
};

// The data, read to the source's end (a source longer by now than listed is copied whole, and
// SourceChanged finds it changed). A watched copy makes no reflink, which has no steps. A reflink
// the file system refused is not tried again between the same two drives.
APIRET Copies::CopyData(CopyJob* job, bool clone, const char* srcPath) {
  Watch watch(*this, job, srcPath);
  TransferPlan plan;
  plan.size = job->sinfo.stx.stx_size;
  plan.clone = clone && copySteps_ == nullptr;
  plan.toEnd = true;
  plan.buf = &copyBuf_;
  plan.bufSize = kCopyChunk;
  TransferDone done;
  const APIRET rc = Transfer(job->in.Get(), job->out.Get(), job->sinfo.stx.stx_blocks, plan, watch, &done);
  if (done.cloneRefused) noClone_[job->ws.drive] |= 1u << job->wd.drive;
  return rc;
}

// The data, then the stamps the source had when it was listed (a change since is *done
// ERROR_SOURCE_CHANGED, with a stamp that the next comparison cannot find equal), attributes and
// EAs.
APIRET Copies::FillCopy(const char* src, std::uint32_t option, CopyJob* job, APIRET* done) {
  const int in = job->in.Get();
  const int out = job->out.Get();
  APIRET rc = CopyData(job, (noClone_[job->ws.drive] & (1u << job->wd.drive)) == 0, src);
  if (rc != NO_ERROR) return rc;
  struct statx stamps = job->sinfo.stx;
  bool changed = false;
  if (rc = SourceChanged(job, &stamps, &changed); rc != NO_ERROR) return rc;
  *done = changed ? ERROR_SOURCE_CHANGED : NO_ERROR;
  if (rc = StepMeta(); rc != NO_ERROR) return rc;
  APIRET eaRefusal = NO_ERROR;
  MetaCopy meta{job->srcNoXattrs, job->namedMode, parentGid_, meta_.NameBuffer(), &valueBuf_, &releaser_};
  meta.inherited = parentAcl_;
  if (rc = CopyFileMeta(in, out, stamps, meta, &eaRefusal); rc != NO_ERROR) return rc;
  if (eaRefusal != NO_ERROR && (option & DCPY_FAILEAS) != 0) return eaRefusal;
  // Without DCPY_FAILEAS, EAs that the destination keeps none of are dropped without a word.
  easRefused_ = eaRefusal != NO_ERROR && eaRefusal != ERROR_EAS_NOT_SUPPORTED;
  return NO_ERROR;
}

// After the data: whether the open source is still the listed file (else 2, and the copy is
// dropped) and whether it changed since the listing: its size, its modification time (which the
// copy is to get, from *stamps) or its change time, which also moves when an xattr or the
// permission bits change, so that a copy made without an xattr list, as the listing found none,
// never passes for complete when one was added since. When the copy, at its size and with that
// stamp, would still compare equal to the source as it is now (same size, same two-second unit
// in UTC), its modification time goes one unit back.
APIRET Copies::SourceChanged(CopyJob* job, struct statx* stamps, bool* changed) {
  struct statx after;
  if (statx(job->in.Get(), "", AT_EMPTY_PATH, kChangeMask | STATX_TYPE | STATX_INO, &after) != 0)
    return MapErrno(errno);
  if (APIRET rc = ListedSource(job, after); rc != NO_ERROR) return rc;
  // The listed regular file still (ListedSource): changed when its size or a time moved.
  *changed = !SameAsListed(after, job->sinfo.stx);
  if (!*changed) return NO_ERROR;
  struct statx copy;
  if (statx(job->out.Get(), "", AT_EMPTY_PATH, STATX_SIZE, &copy) != 0) return MapErrno(errno);
  if (copy.stx_size != after.stx_size) return NO_ERROR;
  if (TwoSecondUnit(stamps->stx_mtime.tv_sec) == TwoSecondUnit(after.stx_mtime.tv_sec))
    stamps->stx_mtime.tv_sec -= 2;
  return NO_ERROR;
}

// A staged file that is not to be published leaves no name behind.
APIRET Copies::DiscardCopy(const CopyJob& job, APIRET rc) {
  if (job.named) unlinkat(job.parent, job.tmpName, 0);
  return rc;
}

// The complete copy put in place. A new name is linked in place at once (which fails should the
// name have appeared since); a replacement gets a temporary name first and is renamed over the
// old file. The old copy is held open across the rename, so that its release (its blocks freed,
// and trimmed where the medium is mounted with discard) is left to a helper.
APIRET Copies::PublishCopy(CopyJob* job) {
  const int fd = job->out.Get();
  if (!job->named) {
    if (APIRET rc = StepPlace(); rc != NO_ERROR) return rc;
    if (job->dstRc == ERROR_FILE_NOT_FOUND && LinkNew(fd, job->parent, job->name) == 0) return NO_ERROR;
    for (int attempt = 0;; ++attempt) {
      DosNewStagedName(job->tmpName, sizeof job->tmpName);
      if (LinkNew(fd, job->parent, job->tmpName) == 0) break;
      if (errno != EEXIST || attempt > 100) return MapErrno(errno);
    }
    job->named = true;
  }
  Fd old;
  if (job->dstRc == NO_ERROR && S_ISREG(job->dinfo.stx.stx_mode) && job->dinfo.stx.stx_size > 0)
    old.Reset(openat(job->parent, job->name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (APIRET rc = StepPlace(); rc != NO_ERROR) return DiscardCopy(*job, rc);
  if (renameat(job->parent, job->tmpName, job->parent, job->name) != 0)
    return DiscardCopy(*job, MapErrno(errno));
  if (job->dstRc == NO_ERROR) listings_.NoteNameGone(job->dinfo.stx);
  releaser_.Hand(old.Release());
  return NO_ERROR;
}

}  // namespace zos
