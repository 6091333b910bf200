// Files by name, directories and deletion, with the OS/2 rules for read-only entries, directories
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

APIRET LinuxOsImpl::DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                             std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                             EAOP2* peaop2) {
  return handles_.Open(name, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, peaop2);
}

APIRET LinuxOsImpl::DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  return handles_.Read(hf, buf, cb, pcbActual);
}

APIRET LinuxOsImpl::DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  return handles_.Write(hf, buf, cb, pcbActual);
}

APIRET LinuxOsImpl::DosClose(HFILE hf) { return handles_.Close(hf); }

APIRET LinuxOsImpl::DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) {
  return handles_.SetFilePtr(hf, ib, method, pibActual);
}

APIRET LinuxOsImpl::DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  return handles_.SetFileInfo(hf, level, buf, cb);
}

APIRET LinuxOsImpl::DosQueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  return handles_.QueryFileInfo(hf, level, buf, cb);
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

APIRET LinuxOsImpl::DosCopy(const char* src, const char* dst, std::uint32_t option) {
  return copies_.Copy(src, dst, option);
}

APIRET LinuxOsImpl::DosLinkFile(const char* existing, const char* link) {
  return copies_.Link(existing, link);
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
    if (meta_.RoomFreed(err)) err = mkdirat(w.dirfd, w.rel, mode) == 0 ? 0 : errno;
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
  if (w.drive != 0) copies_.NoteCreatedDir(listings_.DirKey(w.drive, paths_.Name(0)));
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
