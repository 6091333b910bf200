// The queries and changes of an entry's information by its name.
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

// What a query finds of an entry: from the listings where they know, else asked (and kept).
APIRET LinuxOsImpl::QueryEntry(Where* w, bool wantEaSize, EntryInfo* info) {
  // When the listings know the name, their answer is final, and rc may then carry a failure as
  // well as a found entry. In that case neither Settle nor StatEntry runs.
  if (APIRET rc = NO_ERROR; listings_.Cached(*w, 0, info, &rc)) return rc;
  // DosQueryPathInfo resolves the path without settling it, so this has to come before StatEntry
  // works on the place.
  if (APIRET rc = paths_.Settle(w, 0); rc != NO_ERROR) return rc;
  if (APIRET rc = meta_.StatEntry(*w, wantEaSize, info); rc != NO_ERROR) return rc;
  // Reached only after a successful stat, so a failed query leaves nothing remembered here.
  dirAttrs_.RememberQuery(*w, 0, *info);
  return NO_ERROR;
}

namespace {

// The status with the EA size and the number of names.
FILESTATUS4L Status4(const EntryInfo& info) {
  FILESTATUS3L fs;
  FillStatus(info, &fs);
  return FILESTATUS4L{fs.fdateCreation,   fs.ftimeCreation,
                      fs.fdateLastAccess, fs.ftimeLastAccess,
                      fs.fdateLastWrite,  fs.ftimeLastWrite,
                      fs.cbFile,          fs.cbFileAlloc,
                      fs.attrFile,        info.cbList,
                      fs.hostCreation,    fs.hostLastAccess,
                      fs.hostLastWrite,   static_cast<std::uint32_t>(info.stx.stx_nlink)};
}

}  // namespace

// Each level checks its own buffer size, so an unknown level gives ERROR_INVALID_LEVEL whatever cb
// is. The fixed-size answers are built in a local and copied out whole, so buf needs no alignment
// and stays untouched on failure.
APIRET LinuxOsImpl::DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) {
  if (buf == nullptr) return ERROR_INVALID_PARAMETER;
  Where w;
  // The last argument leaves the place unsettled. QueryEntry may then answer from the listings
  // alone, and the levels that use w.dirfd and w.rel themselves call Settle first.
  if (APIRET rc = paths_.Resolve(path, 0, &w, false); rc != NO_ERROR) return rc;
  EntryInfo info;
  switch (level) {
    case FIL_STANDARD:
    case FIL_STANDARDL: {
      if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
      if (APIRET rc = QueryEntry(&w, false, &info); rc != NO_ERROR) return rc;
      FILESTATUS3L fs;
      FillStatus(info, &fs);
      std::memcpy(buf, &fs, sizeof fs);
      return NO_ERROR;
    }
    case FIL_QUERYEASIZE:
    case FIL_QUERYEASIZEL: {
      if (cb < sizeof(FILESTATUS4L)) return ERROR_BUFFER_OVERFLOW;
      if (APIRET rc = QueryEntry(&w, true, &info); rc != NO_ERROR) return rc;
      const FILESTATUS4L f4 = Status4(info);
      std::memcpy(buf, &f4, sizeof f4);
      return NO_ERROR;
    }
    case FIL_QUERYEASFROMLIST:
    case FIL_QUERYEASFROMLISTL: {
      if (APIRET rc = paths_.Settle(&w, 0); rc != NO_ERROR) return rc;
      // The stat gives a missing entry its own code before any EA is read, and tells ReadEaList
      // whether the name is a link.
      if (APIRET rc = meta_.StatEntry(w, false, &info); rc != NO_ERROR) return rc;
      return meta_.ReadEaList(w.dirfd, w.rel, static_cast<EAOP2*>(buf), S_ISLNK(info.stx.stx_mode));
    }
    case FIL_QUERYFILEID: {
      if (cb < sizeof(FILEID)) return ERROR_BUFFER_OVERFLOW;
      w.follow = false;  // a link's own identity
      if (APIRET rc = QueryEntry(&w, false, &info); rc != NO_ERROR) return rc;
      // Device and inode together identify the entry, so two hard links to one file give the same
      // id, with a link count of at least 2.
      const FILEID id{{makedev(info.stx.stx_dev_major, info.stx.stx_dev_minor), info.stx.stx_ino},
                      static_cast<std::uint32_t>(info.stx.stx_nlink)};
      std::memcpy(buf, &id, sizeof id);
      return NO_ERROR;
    }
    case FIL_QUERYLINKTARGET: {
      if (APIRET rc = paths_.Settle(&w, 0); rc != NO_ERROR) return rc;
      // Needed before readlinkat, which fails with EINVAL for a size of zero; that would be taken
      // below for an entry that is not a link.
      if (cb == 0) return ERROR_BUFFER_OVERFLOW;
      const ssize_t n = readlinkat(w.dirfd, w.rel, static_cast<char*>(buf), cb);
      if (n < 0) {
        const int err = errno;
        // EINVAL here means the entry exists but is not a symbolic link.
        return err == EINVAL ? ERROR_INVALID_PARAMETER : err == ENOENT ? paths_.AbsentCode(w) : MapErrno(err);
      }
      // readlinkat cuts a long target silently and adds no terminator, so a full buffer counts as
      // too small. A 10-byte target with cb 10 returns n = 10 and fails; with cb 11 it fits, and
      // the zero goes to buf[10].
      if (static_cast<std::uint32_t>(n) >= cb) return ERROR_BUFFER_OVERFLOW;
      static_cast<char*>(buf)[n] = '\0';
      return NO_ERROR;
    }
    default: return ERROR_INVALID_LEVEL;
  }
}

// Works in two steps: the entry is looked up by name and its kind compared with the one the caller
// means, then it is opened as that kind and changed only through the held entry. The write is
// counted before any check, so a refused call counts too.
APIRET LinuxOsImpl::DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                                   std::uint32_t) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  if (buf == nullptr) return ERROR_INVALID_PARAMETER;
  Where w;
  if (APIRET rc = paths_.Resolve(path, 0, &w); rc != NO_ERROR) return rc;
  w.follow = false;
  EntryKind listed = EntryKind::File;
  // When this is false, listed keeps its initial File and is not used; the kind found by the stat
  // takes its place.
  const bool wasListed = listings_.ListedKind(w, 0, &listed);
  EntryInfo info;
  if (APIRET rc = meta_.StatEntry(w, false, &info); rc != NO_ERROR) return rc;
  NoteChange(w);
  const bool standard = level == FIL_STANDARD || level == FIL_STANDARDL;
  if (!standard && level != FIL_QUERYEASIZE) return ERROR_INVALID_LEVEL;
  if (standard && cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  FILESTATUS3L fs{};
  if (standard) std::memcpy(&fs, buf, sizeof fs);
  // The attributes given say what the caller found there: a directory, a link, or a file (of
  // which a link found in its place takes only its own stamps); for EAs, the last listing says it.
  // The changes go only through a descriptor of an entry of that kind, so that one swapped since
  // for a link or another kind of entry is left alone (3 for a directory meant, else 2).
  const EntryKind found = KindOf(info.stx.stx_mode);
  // For example, attrFile with FILE_DIRECTORY set on what is now a plain file gives Dir against
  // File, hence 3. An attrFile with neither bit set on what is now a directory gives File against
  // Dir, hence 2.
  const EntryKind meant = !standard                             ? (wasListed ? listed : found)
                          : (fs.attrFile & FILE_LINK) != 0      ? EntryKind::Link
                          : (fs.attrFile & FILE_DIRECTORY) != 0 ? EntryKind::Dir
                          : found == EntryKind::Link            ? EntryKind::Link
                                                                : EntryKind::File;
  const APIRET swapped = meant == EntryKind::Dir ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (found != meant) return swapped;
  HeldEntry e;
  // The kind can still change between the stat above and this open. ELOOP, ENOTDIR and EISDIR are
  // the signs of that, and get the same code as a mismatch seen earlier.
  if (int err = HoldEntry(w.dirfd, w.rel, meant, &e); err != 0)
    return err == ENOENT                                     ? paths_.AbsentCode(w)
           : err == ELOOP || err == ENOTDIR || err == EISDIR ? swapped
                                                             : MapErrno(err);
  switch (level) {
    case FIL_STANDARD:
    // The status passed on is the held entry's own, not the one found earlier by name.
    case FIL_STANDARDL: return meta_.ApplyStandard(e.Xattrs(), e.stx, fs);
    case FIL_QUERYEASIZE: {
      const EAOP2* eaop = static_cast<const EAOP2*>(buf);
      if (eaop->fpFEA2List == nullptr) return ERROR_INVALID_PARAMETER;
      return meta_.WriteEaList(e.Xattrs(), eaop->fpFEA2List, S_ISLNK(e.stx.stx_mode));
    }
    // Not reached, since other levels were turned away before the entry was opened.
    default: return ERROR_INVALID_LEVEL;
  }
}

APIRET LinuxOsImpl::DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry,
                                     void* pvBuf, std::uint32_t cbBuf, std::uint32_t* pulCount,
                                     std::uint32_t ulInfoLevel) {
  // Entries are counted from 1, so 0 is refused.
  if (pulCount == nullptr || pvBuf == nullptr || ulEntry == 0) return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel != ENUMEA_LEVEL_NO_VALUE) return ERROR_INVALID_LEVEL;
  int dirfd = -1;
  const char* rel = nullptr;
  int fd = -1;
  if (ulRefType == ENUMEA_REFTYPE_PATH) {
    Where w;
    if (APIRET rc = paths_.Resolve(static_cast<const char*>(pvFile), 0, &w); rc != NO_ERROR) return rc;
    EntryInfo info;
    if (APIRET rc = meta_.StatEntry(w, false, &info); rc != NO_ERROR) return rc;
    if (S_ISLNK(info.stx.stx_mode)) {
      *pulCount = 0;  // a link has no EAs
      return NO_ERROR;
    }
    dirfd = w.dirfd;
    rel = w.rel;
  } else if (ulRefType == ENUMEA_REFTYPE_FHANDLE) {
    HFILE hf;
    // For this reference type pvFile points to the handle, not to a name; the copy works at any
    // alignment.
    std::memcpy(&hf, pvFile, sizeof hf);
    // The handle's number is used as the descriptor itself, so it must be one that handles_ knows;
    // another descriptor open in the process is refused.
    if (!handles_.Has(hf)) return ERROR_INVALID_HANDLE;
    fd = static_cast<int>(hf);
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  // Just one way to the entry is set: dirfd with rel for a path, leaving fd at -1, or fd for a
  // handle, leaving dirfd at -1 and rel null.
  return meta_.EnumEas(dirfd, rel, fd, ulEntry, pvBuf, cbBuf, pulCount);
}

APIRET LinuxOsImpl::DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) {
  return dirAttrs_.CopyDirInfo(src, dst, options);
}

APIRET LinuxOsImpl::DosSyncMeta(const char* src, const char* dst, std::uint32_t options,
                                std::uint32_t* pfChanged) {
  return metaSync_.SyncMeta(src, dst, options, pfChanged);
}

}  // namespace zos
