// DosSyncMeta: the metadata of an entry whose data is alike brought up to its source's. The
// stats come from the listings where they can, so that an entry like its source costs no system
// call; its xattrs are read only where the source changed after the copy was last written.
#include "os/linux/meta_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "os/linux/dosattrib.h"
#include "os/linux/entry_at.h"
#include "os/linux/meta.h"
#include "os/sys/errno_map.h"
#include "os/sys/xattr_at.h"

namespace zos {
namespace {

constexpr char kDosAttribName[] = "user.DOSATTRIB";
constexpr std::uint32_t kWordBits =
    FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED | FILE_DIRECTORY;

bool IsRoot() {
  static const bool root = geteuid() == 0;
  return root;
}

// Whether the xattr is this operation's: every one outside user.* (as root, who may read and
// write them), and Samba's own user.* values; the other user.* xattrs are the program's EAs.
bool Kept(const char* name) {
  if (std::strncmp(name, "user.", 5) != 0) return IsRoot();
  return IsSambaName(name + 5);
}

bool Older(const struct statx_timestamp& a, const struct statx_timestamp& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// An entry held for changes (HoldEntry) of the kind its stat had; 2 where it is gone, 5 where
// another kind stands there now.
APIRET Hold(int dirfd, const char* rel, std::uint32_t mode, HeldEntry* h) {
  const int err = HoldEntry(dirfd, rel, S_ISDIR(mode) ? EntryKind::Dir : EntryKind::File, h);
  if (err == 0) return NO_ERROR;
  return err == ELOOP || err == ENOTDIR || err == EISDIR ? ERROR_ACCESS_DENIED : MapErrno(err);
}

// The names of an entry's xattrs into buf (none where its file system keeps none); -1 on failure.
ssize_t ListNames(const XRef& h, std::vector<char>& buf) {
  if (buf.size() < 65536) buf.resize(65536);
  ssize_t n = XList(h, buf.data(), buf.size());
  if (n < 0 && errno == ERANGE) {
    const ssize_t need = XList(h, nullptr, 0);
    if (need < 0) return -1;
    buf.resize(static_cast<std::size_t>(need) + 4096);
    n = XList(h, buf.data(), buf.size());
  }
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return 0;
  return n;
}

// One value into buf; -1 with errno ENODATA where there is none.
ssize_t GetValue(const XRef& h, const char* name, std::vector<char>& buf) {
  if (buf.size() < 65536) buf.resize(65536);
  ssize_t n = XGet(h, name, buf.data(), buf.size());
  if (n < 0 && errno == ERANGE) {
    const ssize_t need = XGet(h, name, nullptr, 0);
    if (need < 0) return -1;
    buf.resize(static_cast<std::size_t>(need));
    n = XGet(h, name, buf.data(), buf.size());
  }
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) errno = ENODATA;
  return n;
}

bool Listed(const std::vector<char>& names, std::size_t len, const char* name) {
  for (std::size_t i = 0; i < len;) {
    const char* n = names.data() + i;
    if (std::strcmp(n, name) == 0) return true;
    i += std::strlen(n) + 1;
  }
  return false;
}

// Whether a user.DOSATTRIB value is the bare hex string, which holds nothing but the attribute
// word (the caller's attribute rules decide that one).
bool BareDosAttrib(const char* value, std::size_t len) {
  const std::size_t text = strnlen(value, len);
  return len >= 2 && value[0] == '0' && value[1] == 'x' && (text == len || text + 1 == len);
}

// What dst is to hold for src's user.DOSATTRIB: src's value with the attribute word of dst's
// own value, or of dst's attributes where it has none (word).
std::size_t WantedDosAttrib(const char* src, std::size_t srcLen, const char* dst, ssize_t dstLen,
                            std::uint32_t word, char* out) {
  std::uint32_t own = 0;
  if (dstLen > 0 && ParseDosAttrib(dst, static_cast<std::size_t>(dstLen), &own)) word = own;
  std::uint32_t srcWord = 0;
  if (ParseDosAttrib(src, srcLen, &srcWord)) word = (srcWord & ~kWordBits) | (word & kWordBits);
  return RewriteDosAttrib(src, srcLen, word, out);
}

// The xattrs of this operation's kind from s to d where they differ; dst's own that s lacks go,
// but for its user.DOSATTRIB, which carries its attributes. word: d's attributes where it has no
// user.DOSATTRIB. *wrote: something was written (compare: would have been, with nothing written).
APIRET KeepXattrs(const XRef& s, const XRef& d, std::uint32_t word, bool compare, KeepBuffers& b,
                  bool* wrote) {
  std::vector<char>& sNames = b.names[0];
  std::vector<char>& dNames = b.names[1];
  std::vector<char>& sValue = b.values[0];
  std::vector<char>& dValue = b.values[1];
  const ssize_t sLen = ListNames(s, sNames);
  const ssize_t dLen = sLen < 0 ? -1 : ListNames(d, dNames);
  if (sLen < 0 || dLen < 0) return MapErrno(errno);
  auto write = [&](const char* name, const char* value, std::size_t size) {
    *wrote = true;
    if (compare) return NO_ERROR;
    if (XSet(d, name, value, size) == 0) return NO_ERROR;
    // A file system that keeps none of its kind drops it, as a first copy does.
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return NO_ERROR;
    return MapErrno(errno, ErrnoContext::XattrWrite);
  };
  for (std::size_t i = 0; i < static_cast<std::size_t>(sLen);) {
    const char* name = sNames.data() + i;
    i += std::strlen(name) + 1;
    if (!Kept(name)) continue;
    const ssize_t sv = GetValue(s, name, sValue);
    if (sv < 0) {
      if (errno == ENODATA) continue;  // gone since the list
      return MapErrno(errno);
    }
    const ssize_t dv = GetValue(d, name, dValue);
    if (dv < 0 && errno != ENODATA) return MapErrno(errno);
    const char* want = sValue.data();
    auto size = static_cast<std::size_t>(sv);
    char dosAttrib[kDosAttribMax];
    if (std::strcmp(name, kDosAttribName) == 0) {
      if (size > kDosAttribMax || BareDosAttrib(sValue.data(), size)) continue;
      size = WantedDosAttrib(sValue.data(), size, dValue.data(), dv, word, dosAttrib);
      want = dosAttrib;
    }
    if (dv == static_cast<ssize_t>(size) && std::memcmp(dValue.data(), want, size) == 0) continue;
    if (APIRET rc = write(name, want, size); rc != NO_ERROR) return rc;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(dLen);) {
    const char* name = dNames.data() + i;
    i += std::strlen(name) + 1;
    if (!Kept(name) || std::strcmp(name, kDosAttribName) == 0 ||
        Listed(sNames, static_cast<std::size_t>(sLen), name))
      continue;
    *wrote = true;
    if (compare) return NO_ERROR;
    if (XRemove(d, name) != 0 && errno != ENODATA) return MapErrno(errno, ErrnoContext::XattrWrite);
  }
  return NO_ERROR;
}

}  // namespace

// The stat of an entry: from the listings or the last query while they hold, else asked.
APIRET MetaSync::MetaStat(const Where& w, int slot, EntryInfo* info) {
  APIRET rc = NO_ERROR;
  if (listings_.Cached(w, slot, info, &rc)) return rc;
  if (w.drive != 0 &&
      dirs_.Stated(listings_.DirKey(w.drive, paths_.Name(static_cast<std::size_t>(slot))), info))
    return NO_ERROR;
  Where at = w;
  if (rc = paths_.Settle(&at, slot); rc != NO_ERROR) return rc;
  if (statx(at.dirfd, at.rel, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info->stx) != 0) {
    const int err = errno;
    return err == ENOENT ? paths_.AbsentCode(at) : MapErrno(err);
  }
  return NO_ERROR;
}

// Owner and group (as root), the xattrs where asked, then the permission bits, which a change of
// owner or of the access ACL may have moved. compare: nothing is written, *wrote tells whether
// anything would have been.
APIRET MetaSync::KeepMeta(const Where& ws, const Where& wd, const EntryInfo& si, const EntryInfo& di,
                          bool xattrs, bool compare, bool* wrote) {
  const bool file = S_ISREG(si.stx.stx_mode);
  const bool owner =
      file && IsRoot() && (si.stx.stx_uid != di.stx.stx_uid || si.stx.stx_gid != di.stx.stx_gid);
  const std::uint32_t mode = si.stx.stx_mode & 07777u;
  const bool perms = file && (di.stx.stx_mode & 07777u) != mode;
  if (!owner && !perms && !xattrs) return NO_ERROR;
  Where s = ws;
  Where d = wd;
  HeldEntry hs;
  HeldEntry hd;
  if (APIRET rc = paths_.Settle(&d, 0); rc != NO_ERROR) return rc;
  if (APIRET rc = Hold(d.dirfd, d.rel, di.stx.stx_mode, &hd); rc != NO_ERROR) return rc;
  if (owner && compare) {
    *wrote = true;
    return NO_ERROR;
  }
  if (owner) {
    changes_.NoteChange(d);
    *wrote = true;
    if (ChownHeld(hd.fd.Get(), si.stx.stx_uid, si.stx.stx_gid) != 0 && errno != EPERM && errno != EINVAL &&
        errno != ENOTSUP)
      return MapErrno(errno);
  }
  if (xattrs) {
    if (APIRET rc = paths_.Settle(&s, 1); rc != NO_ERROR) return rc;
    if (APIRET rc = Hold(s.dirfd, s.rel, si.stx.stx_mode, &hs); rc != NO_ERROR) return rc;
    std::uint32_t word = S_ISDIR(di.stx.stx_mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
    if ((di.stx.stx_mode & S_IWUSR) == 0) word |= FILE_READONLY;
    bool changed = false;
    APIRET rc = KeepXattrs(hs.Xattrs(), hd.Xattrs(), word, compare, buffers_, &changed);
    if (changed && !compare) changes_.NoteChange(d);
    *wrote = *wrote || changed;
    if (rc != NO_ERROR) return rc;
  }
  if (!file) return NO_ERROR;
  std::uint32_t now = hd.stx.stx_mode & 07777u;
  if (compare) {
    if (now != mode) *wrote = true;
    return NO_ERROR;
  }
  if (*wrote) {
    struct statx st;
    if (statx(hd.fd.Get(), "", AT_EMPTY_PATH, STATX_MODE, &st) != 0) return MapErrno(errno);
    now = st.stx_mode & 07777u;
  }
  if (now == mode) return NO_ERROR;
  changes_.NoteChange(d);
  *wrote = true;
  return ChmodHeld(hd.fd.Get(), static_cast<mode_t>(mode)) == 0 ? NO_ERROR : MapErrno(errno);
}

APIRET MetaSync::SyncMeta(const char* src, const char* dst, std::uint32_t options, std::uint32_t* pfChanged) {
  if (src == nullptr || dst == nullptr || pfChanged == nullptr) return ERROR_INVALID_PARAMETER;
  *pfChanged = 0;
  Where wd;
  Where ws;
  if (APIRET rc = paths_.ResolveTwins(src, dst, &ws, &wd); rc != NO_ERROR) return rc;
  EntryInfo si;
  EntryInfo di;
  if (APIRET rc = MetaStat(ws, 1, &si); rc != NO_ERROR) return rc;
  if (APIRET rc = MetaStat(wd, 0, &di); rc != NO_ERROR) return rc;
  const std::uint32_t type = si.stx.stx_mode & S_IFMT;
  if (type != (di.stx.stx_mode & S_IFMT) || (type != S_IFREG && type != S_IFDIR)) return NO_ERROR;
  // A copy written after its source last changed has a later change time: nothing can differ
  // but what the stats show.
  const bool xattrs = (options & DSM_NEW) != 0 || !Older(si.stx.stx_ctime, di.stx.stx_ctime);
  bool wrote = false;
  const APIRET rc = KeepMeta(ws, wd, si, di, xattrs, (options & DSM_COMPARE) != 0, &wrote);
  if (wrote) *pfChanged = 1;
  return rc;
}

}  // namespace zos
