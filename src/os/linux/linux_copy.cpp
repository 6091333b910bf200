// DosCopy: every copy of a regular file, a new one as well as a replacement, is written under no
// name (O_TMPFILE) or a hidden temporary name in the destination directory, given all of its
// metadata there, and put in place only when complete. A failure at any point, and a run killed
// at any point, leave the old destination as it was (or no file) and never a file under the
// destination's name that only looks complete.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "os/linux/entry_at.h"
#include "os/linux/linux_os.h"
#include "os/linux/meta.h"
#include "os/sys/xattr_at.h"

namespace zos {
namespace {

constexpr std::size_t kChunk = 1u << 20;
// What tells a source that changed during its copy.
constexpr unsigned kChangeMask = STATX_SIZE | STATX_MTIME | STATX_CTIME;
// Free slots of the window copied ahead before it is filled up again.
constexpr std::size_t kAheadRefill = 16;
// Helpers that copy ahead at most: the program's thread names a ready copy in a fraction of the
// time one takes to make, so that a few keep ahead of it.
constexpr unsigned kAheadHelpers = 4;
// A helper's buffer for data it reads and writes itself.
constexpr std::size_t kAheadBuffer = 64 * 1024;

// copy_file_range's failures after which read and write may still do (coreutils' list).
bool FallBackFromRange(int err) {
  return err == ENOSYS || err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == EBADF ||
         err == ETXTBSY || err == EPERM || err == EACCES;
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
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

constexpr char kAclAccess[] = "system.posix_acl_access";

// Whether a directory hands a default ACL down to the files made in it, which then carry an
// access ACL (and permissions it masked) that their source may lack.
bool HandsDownAcl(int dir) { return XGet(XRef{-1, dir, "."}, "system.posix_acl_default", nullptr, 0) > 0; }

// The data of a file copied ahead (one that the listing shows without holes): a reflink where
// asked to try one, else copy_file_range up to the listed size, else (between file systems that
// cannot do that) read and write through buf; an empty file must read as empty. A source that
// ends early fails it: DosCopy's own way copies what there is.
bool CopyAheadData(int in, int out, std::uint64_t size, bool clone, std::vector<char>& buf, bool* stop) {
  if (size == 0) {
    char c;
    return read(in, &c, 1) == 0;
  }
  if (clone && ioctl(out, FICLONE, in) == 0) return true;
  bool useRange = true;
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(size - done);
    ssize_t n = -1;
    if (useRange) {
      n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && done == 0 && FallBackFromRange(errno)) {
        useRange = false;
        continue;
      }
    } else {
      if (buf.size() < kAheadBuffer) buf.resize(kAheadBuffer);
      n = read(in, buf.data(), std::min(want, buf.size()));
      for (ssize_t put = 0; n > 0 && put < n;) {
        const ssize_t w = write(out, buf.data() + put, static_cast<std::size_t>(n - put));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          n = -1;
          break;
        }
        put += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *stop = n < 0 && (errno == ENOSPC || errno == EDQUOT);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Write all n bytes of data to out.
APIRET WriteAll(int out, const char* data, std::size_t n) {
  for (std::size_t put = 0; put < n;) {
    const ssize_t w = write(out, data + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return MapErrno(errno);
    put += static_cast<std::size_t>(w);
  }
  return NO_ERROR;
}

// Both files back at their start and the copy empty again, for a transfer that starts over.
bool StartOver(int in, int out) {
  return lseek(in, 0, SEEK_SET) >= 0 && lseek(out, 0, SEEK_SET) >= 0 && ftruncate(out, 0) == 0;
}

// The exact access and write stamps of stx.
APIRET SetStamps(int out, const struct statx& stx) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(stx.stx_atime.tv_sec);
  ts[0].tv_nsec = stx.stx_atime.tv_nsec;
  ts[1].tv_sec = static_cast<time_t>(stx.stx_mtime.tv_sec);
  ts[1].tv_nsec = stx.stx_mtime.tv_nsec;
  return futimens(out, ts) == 0 ? NO_ERROR : MapErrno(errno);
}

}  // namespace

// Move the data: a reflink where asked to try one, else copy_file_range in chunks, else read and
// write. The listed size is where the copy ends without a call to find the end, and ends earlier
// where the source turns out shorter. The watcher of the steps (fault injection) is asked after
// every step that moved data. A source with fewer blocks than its size needs has holes: only its
// data is copied and its holes stay holes. A reflink and copy_file_range take regular files only,
// so the source is checked to be the listed file (CheckSource) before anything else reads it:
// where one of them failed, for an empty source and for one with holes. cloneRefused_ tells
// whether the file system refused a reflink.
APIRET LinuxOsImpl::CopyData(CopyJob* job, bool clone, const char* srcPath, const char* dstPath) {
  const int in = job->in.Get();
  const int out = job->out.Get();
  const std::uint64_t size = job->sinfo.stx.stx_size;
  copySize_ = size;
  cloneRefused_ = false;
  if (clone && copySteps_ == nullptr && size > 0) {
    bool cloned = false;
    if (APIRET rc = CloneData(job, &cloned); rc != NO_ERROR || cloned) return rc;
  }
  if (job->sinfo.stx.stx_blocks * 512 < size) {
    if (APIRET rc = CheckSource(job); rc != NO_ERROR) return rc;
    bool unsupported = false;
    APIRET rc = CopyExtents(in, out, size, srcPath, dstPath, &unsupported);
    if (!unsupported) return rc;
  }
  // An empty file (or one that says so, as some special file systems do) is read until its end.
  bool useRange = size > 0;
  if (!useRange)
    if (APIRET rc = CheckSource(job); rc != NO_ERROR) return rc;
  bool first = true;
  std::uint64_t done = 0;
  for (;;) {
    if (InterruptNoted()) return ERROR_INTERRUPT;  // the caller drops what was written
    ssize_t n = -1;
    if (useRange) {
      if (done >= size) return NO_ERROR;
      std::uint64_t left = size - done;
      n = copy_file_range(in, nullptr, out, nullptr, left < kChunk ? static_cast<std::size_t>(left) : kChunk,
                          0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 && first) {
        const int err = errno;
        if (APIRET rc = CheckSource(job); rc != NO_ERROR) return rc;
        errno = err;
      }
      if ((n < 0 && FallBackFromRange(errno)) || (n == 0 && first)) {
        useRange = false;
        if (!StartOver(in, out)) return MapErrno(errno);
        done = 0;
        continue;
      }
      if (n < 0) return MapErrno(errno);
      if (n == 0) return NO_ERROR;
      done += static_cast<std::uint64_t>(n);
      if (APIRET rc = StepMoved(srcPath, dstPath); rc != NO_ERROR) return rc;
      TellCopied(done, size);
    } else {
      if (copyBuf_.size() < kChunk) copyBuf_.resize(kChunk);
      n = read(in, copyBuf_.data(), kChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return MapErrno(errno);
      if (n == 0) return NO_ERROR;
      if (APIRET rc = StepRead(srcPath); rc != NO_ERROR) return rc;
      if (APIRET rc = WriteAll(out, copyBuf_.data(), static_cast<std::size_t>(n)); rc != NO_ERROR) return rc;
      if (APIRET rc = StepWrote(dstPath); rc != NO_ERROR) return rc;
      done += static_cast<std::uint64_t>(n);
      TellCopied(done, size);
    }
    first = false;
  }
}

// A reflink of the whole file (*cloned). Where the file system refused it, cloneRefused_ says so,
// and the source is checked to be the listed file before the caller copies its data.
APIRET LinuxOsImpl::CloneData(CopyJob* job, bool* cloned) {
  if (ioctl(job->out.Get(), FICLONE, job->in.Get()) == 0) {
    *cloned = true;
    return NO_ERROR;
  }
  const int err = errno;
  if (APIRET rc = CheckSource(job); rc != NO_ERROR) return rc;
  cloneRefused_ = err == EOPNOTSUPP || err == EXDEV || err == EINVAL || err == ENOTTY || err == ENOSYS;
  return NO_ERROR;
}

// A sparse source: only its data extents are copied, each to the same offset, and its holes are
// never written, so they stay holes (whether copy_file_range would fill them or not). The length
// is set last, so that a hole at the end stays one too; the copy ends where the source turns out
// shorter than size. *unsupported: the source cannot tell its holes, and nothing was written.
APIRET LinuxOsImpl::CopyExtents(int in, int out, std::uint64_t size, const char* srcPath, const char* dstPath,
                                bool* unsupported) {
  *unsupported = false;
  const off_t eof = lseek(in, 0, SEEK_END);
  if (eof < 0) return MapErrno(errno);
  std::uint64_t end = std::min(size, static_cast<std::uint64_t>(eof));
  bool useRange = true;
  for (std::uint64_t at = 0; at < end;) {
    const off_t data = lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0 && at == 0 && (errno == EINVAL || errno == EOPNOTSUPP || errno == ESPIPE)) {
      *unsupported = true;
      return NO_ERROR;
    }
    if (data < 0) return MapErrno(errno);
    if (static_cast<std::uint64_t>(data) >= end) break;
    const off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) return MapErrno(errno);
    const std::uint64_t stop = std::min(static_cast<std::uint64_t>(hole), end);
    at = static_cast<std::uint64_t>(data);
    if (APIRET rc = CopyRange(in, out, &at, stop, &useRange, srcPath, dstPath); rc != NO_ERROR) return rc;
    if (at < stop) end = at;  // the source ended there
  }
  if (ftruncate(out, static_cast<off_t>(end)) != 0) return MapErrno(errno);
  return NO_ERROR;
}

// Copies the bytes from *at to end to the same offsets, in transfers of at most a chunk:
// copy_file_range while *useRange, else pread and pwrite. *at ends where the copy got to (short
// of end where the source ended). The hook is asked after every transfer as CopyData asks it.
APIRET LinuxOsImpl::CopyRange(int in, int out, std::uint64_t* at, std::uint64_t end, bool* useRange,
                              const char* srcPath, const char* dstPath) {
  while (*at < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - *at, kChunk));
    auto pos = static_cast<off_t>(*at);
    if (*useRange) {
      off_t outPos = pos;
      const ssize_t n = copy_file_range(in, &pos, out, &outPos, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if ((n < 0 && FallBackFromRange(errno)) || n == 0) {
        *useRange = false;  // nothing was moved: read and write take it up here
        continue;
      }
      if (n < 0) return MapErrno(errno);
      *at += static_cast<std::uint64_t>(n);
      if (APIRET rc = StepMoved(srcPath, dstPath); rc != NO_ERROR) return rc;
      TellCopied(*at, copySize_);
      continue;
    }
    if (copyBuf_.size() < kChunk) copyBuf_.resize(kChunk);
    const ssize_t n = pread(in, copyBuf_.data(), want, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MapErrno(errno);
    if (n == 0) return NO_ERROR;
    if (APIRET rc = StepRead(srcPath); rc != NO_ERROR) return rc;
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = pwrite(out, copyBuf_.data() + put, static_cast<std::size_t>(n - put), pos + put);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return MapErrno(errno);
      put += w;
    }
    *at += static_cast<std::uint64_t>(n);
    if (APIRET rc = StepWrote(dstPath); rc != NO_ERROR) return rc;
    TellCopied(*at, copySize_);
  }
  return NO_ERROR;
}

// Owner and group (when the host lets us), every xattr we can read, the permission bits (unless
// the file was made with them), and last the exact stamps. An xattr the destination refuses is
// noted in *refused (282 when the destination keeps no xattrs of its kind, else the refusal's
// code), unless it lies outside user.* (the program's EAs) and the destination keeps none of its
// kind. m.releaser, where given, may free room for a refused xattr, which is then tried again.
APIRET CopyFileMeta(int in, int out, const struct statx& stx, const MetaCopy& m, APIRET* refused) {
  *refused = NO_ERROR;
  static const uid_t euid = geteuid();
  const bool root = euid == 0;
  const bool sameOwner = stx.stx_uid == euid && stx.stx_gid == m.parentGid;
  if (root && !sameOwner && fchown(out, stx.stx_uid, stx.stx_gid) != 0) {
    // a file system without owners: the copy keeps the caller's
  }
  std::vector<char>& names = *m.names;
  std::vector<char>& values = *m.values;
  if (names.size() < 65536) names.resize(65536);
  ssize_t n = m.noXattrs ? 0 : flistxattr(in, names.data(), names.size());
  if (n < 0 && errno == ERANGE) {
    ssize_t need = flistxattr(in, nullptr, 0);
    if (need > 0) names.resize(static_cast<std::size_t>(need) + 4096);
    n = flistxattr(in, names.data(), names.size());
  }
  bool srcAcl = false;
  if (n > 0) {
    if (values.size() < 65536) values.resize(65536);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
      const char* name = names.data() + i;
      i += std::strlen(name) + 1;
      const bool user = std::strncmp(name, "user.", 5) == 0;
      if (std::strcmp(name, kAclAccess) == 0) srcAcl = true;
      if (!root && !user) continue;
      ssize_t v = fgetxattr(in, name, values.data(), values.size());
      if (v < 0 && errno == ERANGE) {
        ssize_t need = fgetxattr(in, name, nullptr, 0);
        if (need < 0) continue;
        values.resize(static_cast<std::size_t>(need));
        v = fgetxattr(in, name, values.data(), values.size());
      }
      if (v < 0) continue;
      const auto size = static_cast<std::size_t>(v);
      if (fsetxattr(out, name, values.data(), size, 0) == 0) continue;
      int err = errno;
      if ((err == ENOSPC || err == EDQUOT) && m.releaser != nullptr && m.releaser->Drain())
        err = fsetxattr(out, name, values.data(), size, 0) == 0 ? 0 : errno;
      const bool unsupported = err == ENOTSUP || err == EOPNOTSUPP;
      if (err == 0 || (!user && unsupported)) continue;
      // A refusal for want of room outweighs one for want of support.
      if (*refused == NO_ERROR || *refused == ERROR_EAS_NOT_SUPPORTED)
        *refused = unsupported ? ERROR_EAS_NOT_SUPPORTED : MapErrno(err, ErrnoContext::XattrWrite);
    }
  }
  // The ACL a default ACL handed down goes where the source has none.
  if (m.inherited && !srcAcl && fremovexattr(out, kAclAccess) != 0 && errno != ENODATA)
    return MapErrno(errno);
  // A change of owner clears set-id bits, so those are set again here in any case.
  if (!m.modeSet || m.inherited || (stx.stx_mode & 07000) != 0) {
    if (fchmod(out, stx.stx_mode & 07777) != 0) return MapErrno(errno);
  }
  return SetStamps(out, stx);
}

// A hidden name for a new file in its destination directory, unique in this process (the form
// DosStagedName knows).
void LinuxOsImpl::TempName(char* buf, std::size_t size) { DosNewStagedName(buf, size); }

// Gives the file made with O_TMPFILE the name dir/name: by its descriptor where the kernel lets
// the process (before Linux 6.10 that needs CAP_DAC_READ_SEARCH), else through /proc. Answers 0
// or -1 with errno set.
int LinuxOsImpl::LinkNew(int fd, int dir, const char* name) {
  if (!linkByPathOnly_) {
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    // Without the capability the kernel answers ENOENT, as it does for a directory that is gone;
    // the link through /proc tells the two apart.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
  }
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, procPath, dir, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  linkByPathOnly_ = true;
  return 0;
}

// Open the source of a copy without waiting (a FIFO put in its place would block for good) and
// without following a link. Where the owner of a lease keeps the file, 32. What the open file is
// is asked once its data is copied (SourceChanged), or sooner where a call that a special file
// would answer too is to read it (CheckSource).
APIRET LinuxOsImpl::OpenSource(CopyJob* job) {
  const Where& ws = job->ws;
  job->in.Reset(openat(ws.dirfd, ws.rel, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!job->in.Valid()) return MapErrno(errno, ErrnoContext::OpenSource);
  return NO_ERROR;  // a regular file's reads ignore O_NONBLOCK
}

// Whether the open source is the regular file that was listed or stat'ed (asked once): a special
// file or another file by now answers 2, as the entry that was meant is gone.
APIRET LinuxOsImpl::CheckSource(CopyJob* job) {
  if (job->srcChecked) return NO_ERROR;
  struct statx now;
  if (statx(job->in.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &now) != 0) return MapErrno(errno);
  return ListedSource(job, now);
}

APIRET LinuxOsImpl::ListedSource(CopyJob* job, const struct statx& now) {
  const struct statx& listed = job->sinfo.stx;
  if (S_ISREG(now.stx_mode) && now.stx_ino == listed.stx_ino && now.stx_dev_major == listed.stx_dev_major &&
      now.stx_dev_minor == listed.stx_dev_minor) {
    job->srcChecked = true;
    return NO_ERROR;
  }
  NoteChange(job->ws);  // what the listing told of it is no longer so
  return ERROR_FILE_NOT_FOUND;
}

APIRET LinuxOsImpl::DosCopy(const char* src, const char* dst, std::uint32_t option) {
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
APIRET LinuxOsImpl::CopyOnce(const char* src, const char* dst, std::uint32_t option) {
  if (src == nullptr || dst == nullptr) return ERROR_INVALID_PARAMETER;
  CopyJob job;
  if (APIRET rc = CopySource(src, &job); rc != NO_ERROR) return rc;
  if (APIRET rc = CopyTarget(src, dst, option, &job); rc != NO_ERROR) return rc;
  // Answers from the listings needed no directory opened so far.
  if (APIRET rc = paths_.Settle(&job.ws, 1); rc != NO_ERROR) return rc;
  if (APIRET rc = paths_.Settle(&job.wd, 2); rc != NO_ERROR) return rc;
  if (APIRET rc = CopyParent(&job); rc != NO_ERROR) return rc;
  if (S_ISLNK(job.sinfo.stx.stx_mode)) {
    NoteChange(job.wd);
    return CopyLink(job.ws, job.sinfo.stx, job.parent, job.name,
                    job.dstRc == NO_ERROR ? &job.dinfo : nullptr);
  }
  const APIRET rc = CopyFileOf(src, option, &job);
  if (rc == NO_ERROR) FeedAhead(job);
  return rc;
}

// A regular file's copy: the one made ahead of the walk where there is one, else made here.
APIRET LinuxOsImpl::CopyFileOf(const char* src, std::uint32_t option, CopyJob* job) {
  if (APIRET rc = NO_ERROR; TakeAhead(job, &rc)) return rc;
  if (APIRET rc = OpenSource(job); rc != NO_ERROR) return rc;
  NoteChange(job->wd);
  if (APIRET rc = StageCopy(job); rc != NO_ERROR) return rc;
  APIRET done = NO_ERROR;
  if (APIRET rc = FillCopy(src, option, job, &done); rc != NO_ERROR) return DiscardCopy(*job, rc);
  if (APIRET rc = PublishCopy(job); rc != NO_ERROR) return rc;
  return done;
}

// The copy of a new file made ahead, when one was made from the file as listed and the source is
// still that file, unchanged, now: it gets its name as a copy made here would (*rc). False: the
// copy is made here.
bool LinuxOsImpl::TakeAhead(CopyJob* job, APIRET* rc) {
  if (!copyAhead_.Open() || job->dstRc != ERROR_FILE_NOT_FOUND || job->wd.drive == 0) return false;
  if (gidKey_ != aheadBatch_.dst || parentDev_ != aheadBatch_.dev || parentIno_ != aheadBatch_.ino)
    return false;
  Fd made(copyAhead_.Take(job->ws.rel, job->sinfo.stx));
  if (!made.Valid()) return false;
  if (InterruptNoted()) {
    NoteChange(job->wd);
    *rc = ERROR_INTERRUPT;
    return true;
  }
  struct statx now;
  if (statx(job->ws.dirfd, job->ws.rel, AT_SYMLINK_NOFOLLOW, kChangeMask | STATX_TYPE | STATX_INO, &now) !=
          0 ||
      !SameAsListed(now, job->sinfo.stx))
    return false;
  NoteChange(job->wd);
  job->out = std::move(made);
  *rc = PublishCopy(job);
  return true;
}

// Whether copies may be made ahead at all (helpers there are, and nothing watches the copies).
bool LinuxOsImpl::AheadAllowed() {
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
void LinuxOsImpl::FeedAhead(const CopyJob& job) {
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
void LinuxOsImpl::StartAheadAt(const Search& s) {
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
void LinuxOsImpl::LearnAheadMap(std::string_view src, std::string_view dst, std::uint32_t srcDrive,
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
bool LinuxOsImpl::BeginAhead(const DirCache& c, int srcFd, Fd dst, unsigned gid, std::uint64_t dev,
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
void LinuxOsImpl::FillAhead(const DirCache& c, bool begun) {
  if (!begun && copyAhead_.Room() < kAheadRefill) return;
  AheadBatch& b = aheadBatch_;
  bool posted = false;
  EntryInfo info;
  for (; b.next < c.entries.size() && copyAhead_.Room() > 0; ++b.next) {
    const DirCache::Name& e = c.entries[b.next];
    const KnownEntry& k = c.known[b.next];
    if (!k.known || !S_ISREG(k.mode) || k.size > kChunk || (k.size > 0 && k.blocks * 512 < k.size) ||
        (e.type != DT_REG && e.type != DT_UNKNOWN))
      continue;
    const std::string_view name(c.names.data() + e.off, e.len);
    if (name.find('\\') != std::string_view::npos) continue;  // never copied
    FromKnown(k, &info);
    copyAhead_.Post(name, info.stx, k.noXattrs);
    posted = true;
  }
  if (posted) copyAhead_.Wake();
}

// Drops whatever was copied ahead and not taken; true when there was any.
bool LinuxOsImpl::EndAhead() {
  aheadBatch_ = AheadBatch{};
  return copyAhead_.End();
}

void LinuxOsImpl::NoteCreatedDir(std::string_view key) {
  createdDirs_[createdNext_].assign(key);
  createdNext_ = (createdNext_ + 1) % createdDirs_.size();
}

bool LinuxOsImpl::WasCreatedDir(std::string_view key) const {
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
  const bool modeSet = (want & S_IWUSR) != 0 && (want & Umask()) == 0;
  Fd out(openat(pair.dst, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modeSet ? want : 0600));
  if (!out.Valid()) {
    // Out of room, or a file system that makes no file under no name: no use going on.
    *stop = errno == ENOSPC || errno == EDQUOT || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  if (!CopyAheadData(in.Get(), out.Get(), listed.stx_size, pair.clone, buffers.data, stop)) return -1;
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

// The source: a file, resolved and known (from the listing where it can be).
APIRET LinuxOsImpl::CopySource(const char* src, CopyJob* job) {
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
APIRET LinuxOsImpl::CopyTarget(const char* src, const char* dst, std::uint32_t option, CopyJob* job) {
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
APIRET LinuxOsImpl::CopyParent(CopyJob* job) {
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

// The new file, under no name where the file system allows it, else under a hidden temporary
// name; made with the source's permission bits where the mask keeps them and the owner may still
// write (for the xattrs). A new file is staged as a replacement is: one made under its own name
// would show its whole data at its listed size before its owner, xattrs and stamps are set, and
// a run killed then would leave a copy that the next comparison finds equal.
APIRET LinuxOsImpl::StageCopy(CopyJob* job) {
  const int parent = job->parent;
  const mode_t want = job->sinfo.stx.stx_mode & 0777;
  const bool modeSet = (want & S_IWUSR) != 0 && (want & Umask()) == 0;
  Fd& out = job->out;
  if (namedTemporaries_ || (copySteps_ != nullptr && copySteps_->Unnamed(copyTarget_.c_str()) != NO_ERROR))
    errno = EOPNOTSUPP;
  else
    out.Reset(openat(parent, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modeSet ? want : 0600));
  if (!out.Valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return MapErrno(errno);
    for (int attempt = 0; !out.Valid(); ++attempt) {
      TempName(job->tmpName, sizeof job->tmpName);
      out.Reset(openat(parent, job->tmpName, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out.Valid() && (errno != EEXIST || attempt > 100)) return MapErrno(errno);
    }
    job->named = true;
  }
  job->namedMode = modeSet && !job->named;
  return NO_ERROR;
}

// The data, then the stamps the source had when it was listed (a change since is *done
// ERROR_SOURCE_CHANGED, with a stamp that the next comparison cannot find equal), attributes and
// EAs.
APIRET LinuxOsImpl::FillCopy(const char* src, std::uint32_t option, CopyJob* job, APIRET* done) {
  const int in = job->in.Get();
  const int out = job->out.Get();
  std::uint32_t& refused = noClone_[job->ws.drive];
  const std::uint32_t bit = 1u << job->wd.drive;
  APIRET rc = CopyData(job, (refused & bit) == 0, src, copyTarget_.c_str());
  if (cloneRefused_) refused |= bit;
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

// A staged file that is not to be published leaves no name behind.
APIRET LinuxOsImpl::DiscardCopy(const CopyJob& job, APIRET rc) {
  if (job.named) unlinkat(job.parent, job.tmpName, 0);
  return rc;
}

// The complete copy put in place. A new name is linked in place at once (which fails should the
// name have appeared since); a replacement gets a temporary name first and is renamed over the
// old file. The old copy is held open across the rename, so that its release (its blocks freed,
// and trimmed where the medium is mounted with discard) is left to a helper.
APIRET LinuxOsImpl::PublishCopy(CopyJob* job) {
  const int fd = job->out.Get();
  if (!job->named) {
    if (APIRET rc = StepPlace(); rc != NO_ERROR) return rc;
    if (job->dstRc == ERROR_FILE_NOT_FOUND && LinkNew(fd, job->parent, job->name) == 0) return NO_ERROR;
    for (int attempt = 0;; ++attempt) {
      TempName(job->tmpName, sizeof job->tmpName);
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

// A link is copied as a link: its target text as it is now, into a new link under a staged name
// beside the target that gets the listed stamps (and owner, as root) and is renamed over name, so
// that a file or link there is replaced and nothing behind a link is ever touched. A target read
// later than the listing may not go with the stamps copied: the next comparison of the two links'
// targets finds that. old: what stands at name now (nullptr: nothing).
APIRET LinuxOsImpl::CopyLink(const Where& ws, const struct statx& stx, int parent, const char* name,
                             const EntryInfo* old) {
  if (linkBuf_.size() < PATH_MAX + 1) linkBuf_.resize(PATH_MAX + 1);
  const ssize_t n = readlinkat(ws.dirfd, ws.rel, linkBuf_.data(), linkBuf_.size());
  if (n < 0) return errno == EINVAL || errno == ENOENT ? ERROR_FILE_NOT_FOUND : MapErrno(errno);
  if (static_cast<std::size_t>(n) >= linkBuf_.size()) return ERROR_FILENAME_EXCED_RANGE;
  linkBuf_[static_cast<std::size_t>(n)] = '\0';
  char tmpName[64];
  for (int attempt = 0;; ++attempt) {
    TempName(tmpName, sizeof tmpName);
    if (symlinkat(linkBuf_.data(), parent, tmpName) == 0) break;
    const int err = errno;
    if (RoomFreed(err)) continue;
    if (err != EEXIST || attempt > 100) return MapErrno(err);
  }
  auto discard = [&](APIRET rc) {
    unlinkat(parent, tmpName, 0);
    return rc;
  };
  if (APIRET rc = StepWrote(copyTarget_.c_str()); rc != NO_ERROR) return discard(rc);
  // The owner and stamps go to the new link itself, held: whatever is put under its name since
  // it was made is left alone.
  HeldEntry e;
  if (int err = HoldEntry(parent, tmpName, EntryKind::Link, &e); err != 0) return discard(MapErrno(err));
  static const uid_t euid = geteuid();
  if (euid == 0 && (stx.stx_uid != euid || stx.stx_gid != parentGid_) &&
      ChownHeld(e.fd.Get(), stx.stx_uid, stx.stx_gid) != 0) {
    // a file system without owners: the link keeps the caller's
  }
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(stx.stx_atime.tv_sec);
  ts[0].tv_nsec = stx.stx_atime.tv_nsec;
  ts[1].tv_sec = static_cast<time_t>(stx.stx_mtime.tv_sec);
  ts[1].tv_nsec = stx.stx_mtime.tv_nsec;
  if (TimesHeld(e.fd.Get(), ts) != 0) return discard(MapErrno(errno));
  // An old copy's release is left to a helper, as a replaced file's is.
  Fd gone;
  if (old != nullptr && S_ISREG(old->stx.stx_mode) && old->stx.stx_size > 0)
    gone.Reset(openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (APIRET rc = StepPlace(); rc != NO_ERROR) return discard(rc);
  if (renameat(parent, tmpName, parent, name) != 0) return discard(MapErrno(errno));
  if (old != nullptr) listings_.NoteNameGone(old->stx);
  releaser_.Hand(gone.Release());
  return NO_ERROR;
}

// After the data: whether the open source is still the listed file (else 2, and the copy is
// dropped) and whether it changed since the listing: its size, its modification time (which the
// copy is to get, from *stamps) or its change time, which also moves when an xattr or the
// permission bits change, so that a copy made without an xattr list, as the listing found none,
// never passes for complete when one was added since. When the copy, at its size and with that
// stamp, would still compare equal to the source as it is now (same size, same two-second unit
// in UTC), its modification time goes one unit back.
APIRET LinuxOsImpl::SourceChanged(CopyJob* job, struct statx* stamps, bool* changed) {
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

}  // namespace zos
