// DosCopy: the new file is written under no name (O_TMPFILE) or a hidden temporary name in the
// destination directory and put in place by rename only when complete, so that a failure at any
// point leaves the old destination as it was and no stray file.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/linux_os.h"

namespace zos {
namespace {

constexpr std::size_t kChunk = 1u << 20;

// copy_file_range's failures after which read and write may still do (coreutils' list).
bool FallBackFromRange(int err) {
  return err == ENOSYS || err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == EBADF || err == ETXTBSY ||
         err == EPERM || err == EACCES;
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

CopyHook gCopyHook = nullptr;

// Move the data: a reflink where the file system can, else copy_file_range in chunks, else read
// and write. The hook (fault injection) is asked after every step that moved data.
APIRET LinuxOsImpl::CopyData(int in, int out, const char* srcPath, const char* dstPath) {
  if (gCopyHook == nullptr && ioctl(out, FICLONE, in) == 0) return NO_ERROR;
  bool useRange = true;
  bool first = true;
  for (;;) {
    ssize_t n = -1;
    if (useRange) {
      n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if ((n < 0 && FallBackFromRange(errno)) || (n == 0 && first)) {
        useRange = false;
        if (lseek(in, 0, SEEK_SET) < 0 || lseek(out, 0, SEEK_SET) < 0 || ftruncate(out, 0) != 0)
          return MapErrno(errno);
        continue;
      }
      if (n < 0) return MapErrno(errno);
      if (n == 0) return NO_ERROR;
      if (gCopyHook != nullptr) {
        if (APIRET rc = gCopyHook("DosCopyRead", srcPath); rc != NO_ERROR) return rc;
        if (APIRET rc = gCopyHook("DosCopyWrite", dstPath); rc != NO_ERROR) return rc;
      }
    } else {
      if (copyBuf_.size() < kChunk) copyBuf_.resize(kChunk);
      n = read(in, copyBuf_.data(), kChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return MapErrno(errno);
      if (n == 0) return NO_ERROR;
      if (gCopyHook != nullptr)
        if (APIRET rc = gCopyHook("DosCopyRead", srcPath); rc != NO_ERROR) return rc;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(out, copyBuf_.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return MapErrno(errno);
        done += w;
      }
      if (gCopyHook != nullptr)
        if (APIRET rc = gCopyHook("DosCopyWrite", dstPath); rc != NO_ERROR) return rc;
    }
    first = false;
  }
}

// Permission bits, owner and group (when the host lets us), every xattr we can read and the
// destination keeps, and last the exact stamps.
APIRET LinuxOsImpl::CopyMetadata(int in, int out, const struct statx& stx, int, const char*) {
  bool root = geteuid() == 0;
  if (root && fchown(out, stx.stx_uid, stx.stx_gid) != 0) {
    // a file system without owners: the copy keeps the caller's
  }
  if (xattrNames_.size() < 65536) xattrNames_.resize(65536);
  ssize_t n = flistxattr(in, xattrNames_.data(), xattrNames_.size());
  if (n < 0 && errno == ERANGE) {
    ssize_t need = flistxattr(in, nullptr, 0);
    if (need > 0) xattrNames_.resize(static_cast<std::size_t>(need) + 4096);
    n = flistxattr(in, xattrNames_.data(), xattrNames_.size());
  }
  if (n > 0) {
    if (valueBuf_.size() < 65536) valueBuf_.resize(65536);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
      const char* name = xattrNames_.data() + i;
      i += std::strlen(name) + 1;
      if (!root && std::strncmp(name, "user.", 5) != 0) continue;
      ssize_t v = fgetxattr(in, name, valueBuf_.data(), valueBuf_.size());
      if (v < 0 && errno == ERANGE) {
        ssize_t need = fgetxattr(in, name, nullptr, 0);
        if (need < 0) continue;
        valueBuf_.resize(static_cast<std::size_t>(need));
        v = fgetxattr(in, name, valueBuf_.data(), valueBuf_.size());
      }
      if (v < 0) continue;
      if (fsetxattr(out, name, valueBuf_.data(), static_cast<std::size_t>(v), 0) != 0) {
        // what the destination refuses to keep is dropped
      }
    }
  }
  if (fchmod(out, stx.stx_mode & 07777) != 0) return MapErrno(errno);
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(stx.stx_atime.tv_sec);
  ts[0].tv_nsec = stx.stx_atime.tv_nsec;
  ts[1].tv_sec = static_cast<time_t>(stx.stx_mtime.tv_sec);
  ts[1].tv_nsec = stx.stx_mtime.tv_nsec;
  if (futimens(out, ts) != 0) return MapErrno(errno);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosCopy(const char* src, const char* dst, std::uint32_t option) {
  if (src == nullptr || dst == nullptr) return ERROR_INVALID_PARAMETER;
  Where ws;
  if (APIRET rc = Resolve(src, 1, &ws); rc != NO_ERROR) return rc;
  ws.follow = false;
  EntryInfo sinfo;
  if (APIRET rc = StatEntry(ws, false, &sinfo); rc != NO_ERROR) return rc;
  if ((sinfo.attr & FILE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  // The target: dst itself, or src's name inside dst when dst is a directory.
  Where wd;
  if (APIRET rc = Resolve(dst, 2, &wd); rc != NO_ERROR) return rc;
  wd.follow = false;
  copyTarget_.assign(std::string_view(dst));
  EntryInfo dinfo;
  APIRET dst_rc = StatEntry(wd, false, &dinfo);
  if (dst_rc == NO_ERROR && (dinfo.attr & FILE_DIRECTORY) != 0) {
    char last = copyTarget_.empty() ? '\0' : copyTarget_.back();
    if (last != '\\' && last != '/' && last != ':') copyTarget_.push_back('\\');
    copyTarget_.append(BaseName(src));
    if (APIRET rc = Resolve(copyTarget_.c_str(), 2, &wd); rc != NO_ERROR) return rc;
    wd.follow = false;
    dst_rc = StatEntry(wd, false, &dinfo);
  } else if (dst_rc == ERROR_FILE_NOT_FOUND && !copyTarget_.empty() &&
             (copyTarget_.back() == '\\' || copyTarget_.back() == '/')) {
    return ERROR_PATH_NOT_FOUND;  // a directory that is not there
  }
  if (dst_rc == NO_ERROR) {
    if ((dinfo.attr & (FILE_DIRECTORY | FILE_READONLY)) != 0) return ERROR_ACCESS_DENIED;
    if ((option & DCPY_EXISTING) == 0) return ERROR_ACCESS_DENIED;
  } else if (dst_rc == ERROR_FILE_NOT_FOUND) {
    struct stat lst;
    if (fstatat(wd.dirfd, wd.rel, &lst, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_ACCESS_DENIED;  // a link
  } else {
    return dst_rc;
  }
  // The destination directory and the name in it.
  const char* slash = std::strrchr(wd.rel, '/');
  Fd parentOwned;
  int parent = wd.dirfd;
  const char* name = wd.rel;
  if (slash != nullptr) {
    parentBuf_.assign(wd.rel, static_cast<std::size_t>(slash - wd.rel));
    if (parentBuf_.empty()) parentBuf_.push_back('/');
    parentOwned.Reset(openat(wd.dirfd, parentBuf_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parentOwned.Valid()) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(errno);
    parent = parentOwned.Get();
    name = slash + 1;
  }
  Fd in(openat(ws.dirfd, ws.rel, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.Valid()) return MapErrno(errno);
  // The new file, under no name where the file system allows it.
  Fd out;
  if (namedTemporaries_)
    errno = EOPNOTSUPP;
  else
    out.Reset(openat(parent, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  char tmpName[64] = {};
  if (!out.Valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return MapErrno(errno);
    for (int attempt = 0; !out.Valid(); ++attempt) {
      std::snprintf(tmpName, sizeof tmpName, ".zmr-%d-%u.tmp", static_cast<int>(getpid()), ++tmpCounter_);
      out.Reset(openat(parent, tmpName, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out.Valid() && (errno != EEXIST || attempt > 100)) return MapErrno(errno);
    }
  }
  auto discard = [&](APIRET rc) {
    if (tmpName[0] != '\0') unlinkat(parent, tmpName, 0);
    return rc;
  };
  if (APIRET rc = CopyData(in.Get(), out.Get(), src, copyTarget_.c_str()); rc != NO_ERROR) return discard(rc);
  if (APIRET rc = CopyMetadata(in.Get(), out.Get(), sinfo.stx, ws.dirfd, ws.rel); rc != NO_ERROR) return discard(rc);
  if (tmpName[0] == '\0') {
    // Give the complete file a temporary name, then rename it over the old one.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", out.Get());
    for (int attempt = 0;; ++attempt) {
      std::snprintf(tmpName, sizeof tmpName, ".zmr-%d-%u.tmp", static_cast<int>(getpid()), ++tmpCounter_);
      if (linkat(AT_FDCWD, procPath, parent, tmpName, AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt > 100) {
        tmpName[0] = '\0';
        return MapErrno(errno);
      }
    }
  }
  if (renameat(parent, tmpName, parent, name) != 0) return discard(MapErrno(errno));
  return NO_ERROR;
}

}  // namespace zos
