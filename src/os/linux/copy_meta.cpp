// The metadata a staged copy gets before it is named: owner and group, xattrs, permission bits
// and last the exact stamps.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/linux/copies.h"
#include "os/sys/errno_map.h"

namespace zos {
namespace {

constexpr char kAclAccess[] = "system.posix_acl_access";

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

}  // namespace zos
