// Open files, directories and deletion, with the OS/2 rules for read-only entries, directories
// that are not empty and current directories, whoever runs the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/linux/entry_at.h"
#include "os/linux/linux_os.h"
#include "os/linux/meta.h"

namespace zos {

// A write through a handle changes the file it opened and nothing else: its own records (by the
// name it was opened with, and by its identity, which also finds its other names) are asked
// again; the directories and the other entries stay as they were (the standard handles are none).
void LinuxOsImpl::NoteHandle(HFILE hf) {
  if (hf <= 2) return;
  std::string_view name;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  if (!files_.Written(hf, &name, &dev, &ino)) {
    DropCaches();
    return;
  }
  listings_.NoteWritten(name, dev, ino);
}

APIRET LinuxOsImpl::DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t,
                             std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                             EAOP2* peaop2) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  if (phf == nullptr) return ERROR_INVALID_PARAMETER;
  Where w;
  if (APIRET rc = paths_.Resolve(name, 0, &w); rc != NO_ERROR) return rc;
  if (w.atRoot) return ERROR_ACCESS_DENIED;
  std::uint32_t access = fsOpenMode & 0x7;
  int flags = O_CLOEXEC | (w.follow ? 0 : O_NOFOLLOW);
  if (access == OPEN_ACCESS_READONLY)
    flags |= O_RDONLY;
  else if (access == OPEN_ACCESS_WRITEONLY)
    flags |= O_WRONLY;
  else if (access == OPEN_ACCESS_READWRITE)
    flags |= O_RDWR;
  else
    return ERROR_INVALID_ACCESS;
  std::uint32_t onExists = fsOpenFlags & 0x0F;
  bool createIfNew = (fsOpenFlags & 0xF0) == OPEN_ACTION_CREATE_IF_NEW;
  if (onExists > OPEN_ACTION_REPLACE_IF_EXISTS) return ERROR_INVALID_PARAMETER;
  EntryInfo info;
  APIRET st = meta_.StatEntry(w, false, &info);
  if (access != OPEN_ACCESS_READONLY || onExists == OPEN_ACTION_REPLACE_IF_EXISTS || createIfNew)
    NoteChange(w);
  std::uint32_t action = FILE_CREATED;
  int fd = -1;
  struct stat now;
  bool known = false;
  if (st == NO_ERROR) {
    if ((info.attr & (FILE_DIRECTORY | FILE_LINK)) != 0)
      return ERROR_ACCESS_DENIED;  // a link is never opened
    if (onExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    bool writing = access != OPEN_ACCESS_READONLY || onExists == OPEN_ACTION_REPLACE_IF_EXISTS;
    if (writing && (info.attr & FILE_READONLY) != 0) return ERROR_ACCESS_DENIED;
    if (onExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
      if (access == OPEN_ACCESS_READONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
      flags |= O_TRUNC;
      action = FILE_TRUNCATED;
    } else {
      action = FILE_EXISTED;
    }
    if (APIRET rc = OpenExisting(w, flags, &fd, &now); rc != NO_ERROR) return rc;
    known = true;
  } else if (st == ERROR_FILE_NOT_FOUND) {
    // Absent, or a link or device, which is never opened.
    struct stat lst;
    if (fstatat(w.dirfd, w.rel, &lst, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_ACCESS_DENIED;
    if (!createIfNew) return ERROR_OPEN_FAILED;
    if (APIRET rc = CreateNew(w, flags, ulAttribute, peaop2, &fd); rc != NO_ERROR) return rc;
  } else {
    return st;
  }
  files_.Note(fd, w.rel, known ? &now : nullptr);
  *phf = static_cast<HFILE>(fd);
  if (pulAction != nullptr) *pulAction = action;
  return NO_ERROR;
}

// Without waiting, and checked again: a FIFO put in its place since would block for good.
APIRET LinuxOsImpl::OpenExisting(const Where& w, int flags, int* fd, struct stat* now) {
  *fd = openat(w.dirfd, w.rel, flags | O_NONBLOCK | O_NOCTTY);
  if (*fd < 0) return MapErrno(errno, ErrnoContext::OpenNoWait);
  if (fstat(*fd, now) != 0 || !S_ISREG(now->st_mode)) {
    close(*fd);
    return ERROR_ACCESS_DENIED;  // a link or device, which is never opened
  }
  return NO_ERROR;
}

// A new file with its EAs and attributes; one that cannot get them is removed again.
APIRET LinuxOsImpl::CreateNew(const Where& w, int flags, std::uint32_t ulAttribute, const EAOP2* peaop2,
                              int* fd) {
  *fd = openat(w.dirfd, w.rel, flags | O_CREAT | O_EXCL, 0666);
  if (*fd < 0) return MapErrno(errno, ErrnoContext::NewEntry);
  APIRET rc = NO_ERROR;
  if (peaop2 != nullptr && peaop2->fpFEA2List != nullptr)
    rc = meta_.WriteEaList(XRef{*fd}, peaop2->fpFEA2List);
  std::uint32_t attr = (ulAttribute & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM)) | FILE_ARCHIVED;
  if (rc == NO_ERROR && attr != FILE_ARCHIVED) {
    struct statx stx;
    if (statx(*fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0)
      rc = MapErrno(errno);
    else
      rc = meta_.WriteAttr(XRef{*fd}, stx, attr);
  }
  if (rc != NO_ERROR) {
    close(*fd);
    unlinkat(w.dirfd, w.rel, 0);
  }
  return rc;
}

APIRET LinuxOsImpl::DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  if (pcbActual == nullptr) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  if (!files_.Has(hf)) return ERROR_INVALID_HANDLE;
  auto* p = static_cast<char*>(buf);
  std::uint32_t done = 0;
  while (done < cb) {
    ssize_t n = read(static_cast<int>(hf), p + done, cb - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *pcbActual = done;
      return MapErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
    if (hf == 0) break;  // a terminal or pipe gives what it has
  }
  *pcbActual = done;
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  if (hf > 2)
    listings_.CountWrite();  // a listing prepared ahead is not taken after this (the screen is none)
  if (pcbActual != nullptr) *pcbActual = 0;
  if (!files_.Has(hf)) return ERROR_INVALID_HANDLE;
  NoteHandle(hf);
  const auto* p = static_cast<const char*>(buf);
  std::uint32_t done = 0;
  bool retried = false;
  while (done < cb) {
    ssize_t n = write(static_cast<int>(hf), p + done, cb - done);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (!retried && RoomFreed(err)) {
        retried = true;
        continue;
      }
      if (pcbActual != nullptr) *pcbActual = done;
      return MapErrno(err);
    }
    done += static_cast<std::uint32_t>(n);
  }
  if (pcbActual != nullptr) *pcbActual = done;
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosClose(HFILE hf) {
  if (!files_.Forget(hf)) return ERROR_INVALID_HANDLE;
  if (close(static_cast<int>(hf)) != 0 && errno != EINTR) return MapErrno(errno);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) {
  if (!files_.Has(hf)) return ERROR_INVALID_HANDLE;
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) return ERROR_INVALID_FUNCTION;
  off_t pos = lseek(static_cast<int>(hf), static_cast<off_t>(ib), whence);
  if (pos < 0) return MapErrno(errno, ErrnoContext::Seek);
  if (pibActual != nullptr) *pibActual = static_cast<std::int64_t>(pos);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  if (!files_.Has(hf) || hf <= 2) return ERROR_INVALID_HANDLE;
  if (level != FIL_STANDARDL && level != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (buf == nullptr || cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  FILESTATUS3L fs;
  std::memcpy(&fs, buf, sizeof fs);
  NoteHandle(hf);
  struct statx stx;
  if (statx(static_cast<int>(hf), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0) return MapErrno(errno);
  return meta_.ApplyStandard(XRef{static_cast<int>(hf)}, stx, fs);
}

// Asked through the descriptor every time: the listings know the file by its name, and a query
// of a file being read is meant to see what others did to it meanwhile.
APIRET LinuxOsImpl::DosQueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  if (!files_.Has(hf) || hf <= 2) return ERROR_INVALID_HANDLE;
  if (level != FIL_STANDARDL && level != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (buf == nullptr || cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  const int fd = static_cast<int>(hf);
  EntryInfo info;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info.stx) != 0) return MapErrno(errno);
  info.cbList = 4;
  (void)meta_.ReadAttr(-1, ".", fd, info.stx, false, false, &info.attr);
  FILESTATUS3L fs;
  FillStatus(info, &fs);
  std::memcpy(buf, &fs, sizeof fs);
  return NO_ERROR;
}

// A rename: an existing target is replaced unless it is read-only, a directory, a link or the
// like; the entry keeps everything it carries. Across file systems: 17.
APIRET LinuxOsImpl::DosMove(const char* from, const char* to) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  Where wf, wt;
  if (APIRET rc = paths_.Resolve(from, 1, &wf); rc != NO_ERROR) return rc;
  if (APIRET rc = paths_.Resolve(to, 2, &wt); rc != NO_ERROR) return rc;
  wf.follow = wt.follow = false;
  if (wf.atRoot || wt.atRoot) return ERROR_ACCESS_DENIED;
  EntryInfo src;
  if (APIRET rc = meta_.StatEntry(wf, false, &src); rc != NO_ERROR) return rc;
  EntryInfo dst;
  APIRET rc = meta_.StatEntry(wt, false, &dst);
  if (rc == NO_ERROR) {
    if ((dst.attr & (FILE_DIRECTORY | FILE_READONLY | FILE_LINK)) != 0) return ERROR_ACCESS_DENIED;
    if ((src.attr & FILE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  } else if (rc == ERROR_FILE_NOT_FOUND) {
    struct stat lst;
    if (fstatat(wt.dirfd, wt.rel, &lst, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_ACCESS_DENIED;  // a link
  } else {
    return rc;
  }
  if ((src.attr & FILE_DIRECTORY) != 0 &&
      paths_.IsCurrentDir(makedev(src.stx.stx_dev_major, src.stx.stx_dev_minor), src.stx.stx_ino))
    return ERROR_CURRENT_DIRECTORY;
  // The directories held open are let go only after the rename, which uses them.
  const int moved = renameat(wf.dirfd, wf.rel, wt.dirfd, wt.rel);
  const int err = errno;
  DropCaches();
  if (moved != 0) return MapErrno(err, ErrnoContext::NewEntry);
  return NO_ERROR;
}

// The target of DosLinkFile: what stands at its name (5 for what a new name may not replace);
// *same: it is a name of the file already.
APIRET LinuxOsImpl::LinkTarget(const Where& wl, const EntryInfo& file, bool* same, EntryInfo* dst) {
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

APIRET LinuxOsImpl::DosLinkFile(const char* existing, const char* link) {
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
  NoteChange(wl);
  listings_.NoteWritten({}, now.st_dev, now.st_ino);  // its other names have one name more
  char tmpName[64];
  for (int attempt = 0;; ++attempt) {
    TempName(tmpName, sizeof tmpName);
    if (LinkNew(in.Get(), wl.dirfd, tmpName) == 0) break;
    const int err = errno;
    if (RoomFreed(err)) continue;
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

APIRET LinuxOsImpl::DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  Where w;
  if (APIRET rc = paths_.Resolve(dir, 0, &w); rc != NO_ERROR) return rc;
  if (w.atRoot) return ERROR_ACCESS_DENIED;
  NoteChange(w);
  const mode_t mode = (options & DCD_PRIVATE) != 0 ? S_IRWXU : 0777;
  if (mkdirat(w.dirfd, w.rel, mode) != 0) {
    int err = errno;
    if (RoomFreed(err)) err = mkdirat(w.dirfd, w.rel, mode) == 0 ? 0 : errno;
    if (err != 0) return MapErrno(err, ErrnoContext::NewEntry);
  }
  if (peaop2 != nullptr && peaop2->fpFEA2List != nullptr) {
    // Through the directory just made, held: a link put in its place is never written through.
    HeldEntry e;
    const int err = HoldEntry(w.dirfd, w.rel, EntryKind::Dir, &e);
    APIRET rc =
        err != 0 ? MapErrno(err, ErrnoContext::OnTheWay) : meta_.WriteEaList(e.Xattrs(), peaop2->fpFEA2List);
    if (rc != NO_ERROR) {
      if (err == 0) unlinkat(w.dirfd, w.rel, AT_REMOVEDIR);
      return rc;
    }
  }
  if (w.drive != 0) NoteCreatedDir(listings_.DirKey(w.drive, paths_.Name(0)));
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosDelete(const char* file) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  Where w;
  if (APIRET rc = paths_.Resolve(file, 0, &w); rc != NO_ERROR) return rc;
  w.follow = false;  // a link is deleted itself, never what it points to
  EntryInfo info;
  if (APIRET rc = meta_.StatEntry(w, false, &info); rc != NO_ERROR) return rc;
  if ((info.attr & (FILE_DIRECTORY | FILE_READONLY)) != 0) return ERROR_ACCESS_DENIED;
  // A host path's link is the file the user means, which is not deleted through it.
  if (w.drive == 0 && (info.attr & FILE_LINK) != 0) return ERROR_FILE_NOT_FOUND;
  NoteChange(w);
  // Held open across the removal, so that the release of its blocks is left to a helper.
  Fd gone;
  if (S_ISREG(info.stx.stx_mode) && info.stx.stx_size > 0)
    gone.Reset(openat(w.dirfd, w.rel, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (unlinkat(w.dirfd, w.rel, 0) != 0) return MapErrno(errno);
  listings_.NoteNameGone(info.stx);
  releaser_.Hand(gone.Release());
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosDeleteDir(const char* dir) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  Where w;
  if (APIRET rc = paths_.Resolve(dir, 0, &w); rc != NO_ERROR) return rc;
  w.follow = false;
  EntryInfo info;
  APIRET rc = meta_.StatEntry(w, false, &info);
  if (rc != NO_ERROR) return rc;
  if ((info.attr & FILE_DIRECTORY) == 0) return ERROR_PATH_NOT_FOUND;
  if (w.atRoot) return ERROR_ACCESS_DENIED;
  if (paths_.IsCurrentDir(makedev(info.stx.stx_dev_major, info.stx.stx_dev_minor), info.stx.stx_ino))
    return ERROR_CURRENT_DIRECTORY;
  if ((info.attr & FILE_READONLY) != 0) return ERROR_ACCESS_DENIED;
  Fd gone(openat(w.dirfd, w.rel, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int removed = unlinkat(w.dirfd, w.rel, AT_REMOVEDIR);
  const int err = errno;
  DropCaches();  // after the removal, which uses the directories held open
  if (removed != 0) return MapErrno(err);
  releaser_.Hand(gone.Release());
  return NO_ERROR;
}

}  // namespace zos
