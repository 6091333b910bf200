// The files DosOpenL opens and the calls made through their handles: reads, writes, the file
// pointer, the file's information. A write through a handle marks the records of its file only.
#include "os/linux/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/linux/meta.h"
#include "os/sys/errno_map.h"

namespace zos {

// A write through a handle changes the file it opened and nothing else: its own records (by the
// name it was opened with, and by its identity, which also finds its other names) are asked
// again; the directories and the other entries stay as they were (the standard handles are none).
void FileHandles::NoteHandle(HFILE hf) {
  if (hf <= 2) return;
  std::string_view name;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  if (!files_.Written(hf, &name, &dev, &ino)) {
    changes_.DropCaches();
    return;
  }
  listings_.NoteWritten(name, dev, ino);
}

APIRET FileHandles::Open(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t,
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
    changes_.NoteChange(w);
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
APIRET FileHandles::OpenExisting(const Where& w, int flags, int* fd, struct stat* now) {
  *fd = openat(w.dirfd, w.rel, flags | O_NONBLOCK | O_NOCTTY);
  if (*fd < 0) return MapErrno(errno, ErrnoContext::OpenNoWait);
  if (fstat(*fd, now) != 0 || !S_ISREG(now->st_mode)) {
    close(*fd);
    return ERROR_ACCESS_DENIED;  // a link or device, which is never opened
  }
  return NO_ERROR;
}

// A new file with its EAs and attributes; one that cannot get them is removed again.
APIRET FileHandles::CreateNew(const Where& w, int flags, std::uint32_t ulAttribute, const EAOP2* peaop2,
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

APIRET FileHandles::Read(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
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

APIRET FileHandles::Write(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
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
      if (!retried && meta_.RoomFreed(err)) {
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

APIRET FileHandles::Close(HFILE hf) {
  if (!files_.Forget(hf)) return ERROR_INVALID_HANDLE;
  if (close(static_cast<int>(hf)) != 0 && errno != EINTR) return MapErrno(errno);
  return NO_ERROR;
}

APIRET FileHandles::SetFilePtr(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) {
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

APIRET FileHandles::SetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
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
APIRET FileHandles::QueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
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

}  // namespace zos
