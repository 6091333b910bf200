// Links: a link copied as a link, and a new name for a file (DosLinkFile), both made under a
// hidden temporary name and renamed into place.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/linux/copies.h"
#include "os/linux/entry_at.h"
#include "os/sys/errno_map.h"

namespace zos {

// A link is copied as a link: its target text as it is now, into a new link under a staged name
// beside the target that gets the listed stamps (and owner, as root) and is renamed over name, so
// that a file or link there is replaced and nothing behind a link is ever touched. A target read
// later than the listing may not go with the stamps copied: the next comparison of the two links'
// targets finds that. old: what stands at name now (nullptr: nothing).
APIRET Copies::CopyLink(const Where& ws, const struct statx& stx, int parent, const char* name,
                        const EntryInfo* old) {
  if (linkBuf_.size() < PATH_MAX + 1) linkBuf_.resize(PATH_MAX + 1);
  const ssize_t n = readlinkat(ws.dirfd, ws.rel, linkBuf_.data(), linkBuf_.size());
  if (n < 0) return errno == EINVAL || errno == ENOENT ? ERROR_FILE_NOT_FOUND : MapErrno(errno);
  if (static_cast<std::size_t>(n) >= linkBuf_.size()) return ERROR_FILENAME_EXCED_RANGE;
  linkBuf_[static_cast<std::size_t>(n)] = '\0';
  char tmpName[64];
  for (int attempt = 0;; ++attempt) {
    DosNewStagedName(tmpName, sizeof tmpName);
    if (symlinkat(linkBuf_.data(), parent, tmpName) == 0) break;
    const int err = errno;
    if (meta_.RoomFreed(err)) continue;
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

// Gives the file made with O_TMPFILE the name dir/name: by its descriptor where the kernel lets
// the process (before Linux 6.10 that needs CAP_DAC_READ_SEARCH), else through /proc. Answers 0
// or -1 with errno set.
int Copies::LinkNew(int fd, int dir, const char* name) {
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

// The target of DosLinkFile: what stands at its name (5 for what a new name may not replace);
// *same: it is a name of the file already.
APIRET Copies::LinkTarget(const Where& wl, const EntryInfo& file, bool* same, EntryInfo* dst) {
  APIRET rc = meta_.StatEntry(wl, false, dst);
  if (rc == ERROR_FILE_NOT_FOUND) {
    struct stat lst;
    if (fstatat(wl.dirfd, wl.rel, &lst, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_ACCESS_DENIED;  // special
    return rc;
  }
  if (rc != NO_ERROR) return rc;
  if ((dst->attr & (FILE_DIRECTORY | FILE_READONLY)) != 0) return ERROR_ACCESS_DENIED;
  *same = dst->stx.stx_ino == file.stx.stx_ino && dst->stx.stx_dev_major == file.stx.stx_dev_major &&
          dst->stx.stx_dev_minor == file.stx.stx_dev_minor;
  return NO_ERROR;
}

// DosLinkFile: a new name for a regular file, linked under a staged name and renamed into place.
APIRET Copies::Link(const char* existing, const char* link) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  if (existing == nullptr || link == nullptr) return ERROR_INVALID_PARAMETER;
  Where we, wl;
  if (APIRET rc = paths_.Resolve(existing, 1, &we); rc != NO_ERROR) return rc;
  if (APIRET rc = paths_.Resolve(link, 2, &wl); rc != NO_ERROR) return rc;
  we.follow = wl.follow = false;
  if (we.atRoot || wl.atRoot || std::strchr(wl.rel, '/') != nullptr) return ERROR_ACCESS_DENIED;
  EntryInfo file;
  if (APIRET rc = meta_.StatEntry(we, false, &file); rc != NO_ERROR) return rc;
  if (!S_ISREG(file.stx.stx_mode)) return ERROR_ACCESS_DENIED;
  bool same = false;
  EntryInfo dst;
  const APIRET dstRc = LinkTarget(wl, file, &same, &dst);
  if (dstRc != NO_ERROR && dstRc != ERROR_FILE_NOT_FOUND) return dstRc;
  if (same) return NO_ERROR;
  // The file by a descriptor, so that what is linked is the regular file that was stat'ed.
  Fd in(openat(we.dirfd, we.rel, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!in.Valid() || fstat(in.Get(), &now) != 0) return MapErrno(errno);
  if (!S_ISREG(now.st_mode) || now.st_ino != file.stx.stx_ino) return ERROR_FILE_NOT_FOUND;
  changes_.NoteChange(wl);
  listings_.NoteWritten({}, now.st_dev, now.st_ino);  // its other names have one name more
  char tmpName[64];
  for (int attempt = 0;; ++attempt) {
    DosNewStagedName(tmpName, sizeof tmpName);
    if (LinkNew(in.Get(), wl.dirfd, tmpName) == 0) break;
    const int err = errno;
    if (meta_.RoomFreed(err)) continue;
    if (err != EEXIST || attempt > 100) return MapErrno(err);
  }
  // An old copy's release is left to a helper, as a replaced file's is.
  Fd gone;
  if (dstRc == NO_ERROR && S_ISREG(dst.stx.stx_mode) && dst.stx.stx_size > 0)
    gone.Reset(openat(wl.dirfd, wl.rel, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (renameat(wl.dirfd, tmpName, wl.dirfd, wl.rel) != 0) {
    const int err = errno;
    unlinkat(wl.dirfd, tmpName, 0);
    return MapErrno(err, ErrnoContext::NewEntry);
  }
  if (dstRc == NO_ERROR) listings_.NoteNameGone(dst.stx);
  releaser_.Hand(gone.Release());
  return NO_ERROR;
}

}  // namespace zos
