// Directory attributes: a destination directory takes the permissions, owner, group, hidden and
// system attributes and modification time of its source. Both stats usually come from the
// listings the walk has just made, so that a directory that is already like its source costs no
// system call.
#include "os/linux/dir_attrs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/linux/entry_at.h"
#include "os/pool/copy_ahead.h"
#include "os/sys/errno_map.h"

namespace zos {
namespace {

constexpr std::uint32_t kHiddenSystem = FILE_HIDDEN | FILE_SYSTEM;

bool IsRoot() {
  static const bool root = geteuid() == 0;
  return root;
}

// A file system without owners (or one that refuses to give directories away) keeps its own.
bool OwnersNotKept(int err) { return err == EPERM || err == EINVAL || err == ENOTSUP; }

}  // namespace

// What DosQueryPathInfo stat'ed last, for the DosCopyDirInfo that follows it.
void DirAttrs::RememberQuery(const Where& w, int slot, const EntryInfo& info) {
  if (w.drive == 0 || w.follow || !S_ISDIR(info.stx.stx_mode)) return;
  StatedDir& m = stated_[0];
  m.key.assign(listings_.DirKey(w.drive, paths_.Name(static_cast<std::size_t>(slot))));
  m.info = info;
  m.at = listings_.Changes();
}

bool DirAttrs::Stated(std::string_view key, EntryInfo* info) const {
  for (const StatedDir& m : stated_) {
    if (m.at != listings_.Changes() || m.key.empty() || m.key != key) continue;
    *info = m.info;
    return true;
  }
  return false;
}

// The stat and attributes of a directory: from the listings or the last query while they hold,
// else (or with fresh) from the file system. 3 when it is not a directory.
APIRET DirAttrs::KnownDir(const Where& w, int slot, bool fresh, EntryInfo* info) {
  APIRET rc = NO_ERROR;
  bool known = false;
  if (!fresh) {
    known = listings_.Cached(w, slot, info, &rc);
    if (!known && w.drive != 0)
      known = Stated(listings_.DirKey(w.drive, paths_.Name(static_cast<std::size_t>(slot))), info);
  }
  if (!known) {
    Where at = w;  // its directory opened only now that the file system is asked
    rc = paths_.Settle(&at, slot);
    if (rc == NO_ERROR) rc = meta_.StatEntry(at, false, info);
  }
  if (rc != NO_ERROR) return rc;
  return S_ISDIR(info->stx.stx_mode) ? NO_ERROR : ERROR_PATH_NOT_FOUND;
}

// The destination directory held for its changes (its directory opened first): every change
// goes through a descriptor of the directory itself, so that a link or a file put in its place
// since it was stat'ed is never written through (3).
APIRET DirAttrs::HoldDir(const Where& where, HeldEntry* e) {
  Where wd = where;
  changes_.NoteChange(wd);
  if (APIRET rc = paths_.Settle(&wd, 0); rc != NO_ERROR) return rc;
  const int err = HoldEntry(wd.dirfd, wd.rel, EntryKind::Dir, e);
  return err == 0 ? NO_ERROR : MapErrno(err, ErrnoContext::OnTheWay);
}

// Owner and group (as root), hidden and system, then the permissions, each only where it differs.
// *held: the permissions set are wider than the source's for the process's own user (not root),
// who must be able to fill the directory.
APIRET DirAttrs::CopyDirAttrs(const Where& where, const EntryInfo& src, EntryInfo* dst, bool* held) {
  HeldEntry e;  // opened before the first change
  auto hold = [&] { return e.fd.Valid() ? NO_ERROR : HoldDir(where, &e); };
  bool restat = false;
  if (IsRoot() && (src.stx.stx_uid != dst->stx.stx_uid || src.stx.stx_gid != dst->stx.stx_gid)) {
    if (APIRET rc = hold(); rc != NO_ERROR) return rc;
    if (ChownHeld(e.fd.Get(), src.stx.stx_uid, src.stx.stx_gid) == 0) {
      restat = true;
    } else if (!OwnersNotKept(errno)) {
      return MapErrno(errno);
    }
  }
  if (((src.attr ^ dst->attr) & kHiddenSystem) != 0) {
    if (APIRET rc = hold(); rc != NO_ERROR) return rc;
    const std::uint32_t attr = (dst->attr & ~kHiddenSystem) | (src.attr & kHiddenSystem);
    if (APIRET rc = meta_.WriteAttr(e.Xattrs(), e.stx, attr); rc != NO_ERROR) return rc;
    restat = true;
  }
  // A change of owner may clear the set-id bits, and the attributes may take write bits away.
  if (restat && statx(e.fd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &dst->stx) != 0)
    return MapErrno(errno);
  const std::uint32_t exact = src.stx.stx_mode & 07777;
  const std::uint32_t want = IsRoot() ? exact : exact | S_IRWXU;
  *held = want != exact;
  if ((dst->stx.stx_mode & 07777u) != want) {
    if (APIRET rc = hold(); rc != NO_ERROR) return rc;
    if (ChmodHeld(e.fd.Get(), static_cast<mode_t>(want)) != 0) return MapErrno(errno);
  }
  return NO_ERROR;
}

// The permissions held back (mode, unless kNoMode), then the modification time where it differs.
APIRET DirAttrs::CopyDirTimes(const Where& where, const struct statx_timestamp& srcMtime,
                              const struct statx_timestamp& dstMtime, std::uint32_t mode) {
  const bool times = !SameTime(srcMtime, dstMtime);
  if (mode == kNoMode && !times) return NO_ERROR;
  HeldEntry e;
  if (APIRET rc = HoldDir(where, &e); rc != NO_ERROR) return rc;
  if (mode != kNoMode && ChmodHeld(e.fd.Get(), static_cast<mode_t>(mode)) != 0) return MapErrno(errno);
  if (!times) return NO_ERROR;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(srcMtime.tv_sec);
  ts[1].tv_nsec = srcMtime.tv_nsec;
  return TimesHeld(e.fd.Get(), ts) == 0 ? NO_ERROR : MapErrno(errno);
}

APIRET DirAttrs::CopyDirInfo(const char* src, const char* dst, std::uint32_t options) {
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  if (src == nullptr || dst == nullptr || (options & (DCDI_ATTRS | DCDI_TIMES)) == 0)
    return ERROR_INVALID_PARAMETER;
  Where wd;
  Where ws;
  if (APIRET rc = paths_.ResolveTwins(src, dst, &ws, &wd); rc != NO_ERROR) return rc;

  if ((options & DCDI_ATTRS) == 0) {
    // The times after the directory's content: what the visit saw still holds while the layer
    // has changed nothing since.
    const std::string& key = wd.drive != 0 ? listings_.DirKey(wd.drive, paths_.Name(0)) : paths_.Name(0);
    const DirVisits::Visit* v = visits_.Take(key);
    EntryInfo si;
    EntryInfo di;
    std::uint32_t mode = kNoMode;
    if (v != nullptr) {
      const bool unchanged = v->at == listings_.Changes();
      if (unchanged && v->mode == kNoMode && SameTime(v->srcMtime, v->dstMtime)) return NO_ERROR;
      si.stx.stx_mtime = v->srcMtime;
      di.stx.stx_mtime = v->dstMtime;
      mode = v->mode;
      if (!unchanged) {
        if (APIRET rc = KnownDir(wd, 0, true, &di); rc != NO_ERROR) return rc;
        if (mode == (di.stx.stx_mode & 07777u)) mode = kNoMode;
      }
    } else {
      if (APIRET rc = KnownDir(ws, 1, false, &si); rc != NO_ERROR) return rc;
      if (APIRET rc = KnownDir(wd, 0, true, &di); rc != NO_ERROR) return rc;
    }
    return CopyDirTimes(wd, si.stx.stx_mtime, di.stx.stx_mtime, mode);
  }

  EntryInfo si;
  EntryInfo di;
  if (APIRET rc = KnownDir(ws, 1, false, &si); rc != NO_ERROR) return rc;
  if (APIRET rc = KnownDir(wd, 0, false, &di); rc != NO_ERROR) return rc;
  bool held = false;
  if (APIRET rc = CopyDirAttrs(wd, si, &di, &held); rc != NO_ERROR) return rc;
  const std::uint32_t exact = held ? si.stx.stx_mode & 07777u : kNoMode;
  if ((options & DCDI_TIMES) != 0) return CopyDirTimes(wd, si.stx.stx_mtime, di.stx.stx_mtime, exact);
  visits_.Push(wd.drive != 0 ? listings_.DirKey(wd.drive, paths_.Name(0)) : paths_.Name(0),
               listings_.Changes(), si.stx.stx_mtime, di.stx.stx_mtime, exact);
  return NO_ERROR;
}

}  // namespace zos
