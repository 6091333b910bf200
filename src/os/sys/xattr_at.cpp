// xattr calls relative to a directory descriptor.
#include "os/sys/xattr_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace zos {
namespace {

// The *xattrat calls (Linux 6.13) share their numbers across the architectures we build on.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetXattrAt = 464;
constexpr long kListXattrAt = 465;
constexpr bool kHaveAtCalls = true;
#else
constexpr long kGetXattrAt = -1;
constexpr long kListXattrAt = -1;
constexpr bool kHaveAtCalls = false;
#endif

struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

// Whether the kernel answers the *xattrat calls (asked once: an old kernel or a filter that
// refuses unknown calls makes the layer go through /proc instead).
bool AtCallsWork() {
  static const bool works = [] {
    if (!kHaveAtCalls) return false;
    return syscall(kListXattrAt, AT_FDCWD, "/", AT_SYMLINK_NOFOLLOW, nullptr, 0) >= 0;
  }();
  return works;
}

// The path through /proc for the xattr calls that take paths.
const char* ProcPath(const XRef& r, char (&buf)[4200]) {
  if (r.dirfd == AT_FDCWD || r.rel[0] == '/')
    std::snprintf(buf, sizeof buf, "%s", r.rel);
  else
    std::snprintf(buf, sizeof buf, "/proc/self/fd/%d/%s", r.dirfd, r.rel);
  return buf;
}

// The path through /proc of an entry held by an O_PATH descriptor, which the f*xattr calls do not
// take: the calls that follow it reach the held inode and go no further, since a link held is
// never followed on from there.
const char* HeldPath(const XRef& r, char (&buf)[32]) {
  std::snprintf(buf, sizeof buf, "/proc/self/fd/%d", r.fd);
  return buf;
}

}  // namespace

const char* HeldPathForChange(int fd, char (&buf)[32]) {
  struct stat st;
  if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return nullptr;
  }
  std::snprintf(buf, sizeof buf, "/proc/self/fd/%d", fd);
  return buf;
}

ssize_t XList(const XRef& r, char* buf, std::size_t size) {
  if (r.fd >= 0 && r.held) {
    char held[32];
    return listxattr(HeldPath(r, held), buf, size);
  }
  if (r.fd >= 0) return flistxattr(r.fd, buf, size);
  if (AtCallsWork()) return syscall(kListXattrAt, r.dirfd, r.rel, AT_SYMLINK_NOFOLLOW, buf, size);
  char path[4200];
  return llistxattr(ProcPath(r, path), buf, size);
}

ssize_t XGet(const XRef& r, const char* name, void* buf, std::size_t size) {
  if (r.fd >= 0 && r.held) {
    char held[32];
    return getxattr(HeldPath(r, held), name, buf, size);
  }
  if (r.fd >= 0) return fgetxattr(r.fd, name, buf, size);
  if (AtCallsWork()) {
    XattrArgs args{reinterpret_cast<std::uintptr_t>(buf), static_cast<std::uint32_t>(size), 0};
    return syscall(kGetXattrAt, r.dirfd, r.rel, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args);
  }
  char path[4200];
  return lgetxattr(ProcPath(r, path), name, buf, size);
}

int XSet(const XRef& r, const char* name, const void* value, std::size_t size) {
  if (r.fd >= 0 && r.held) {
    char held[32];
    const char* path = HeldPathForChange(r.fd, held);
    // Followed on purpose: the last component is the held descriptor's magic link, which the
    // kernel resolves to the held inode itself, never through a name (and a held link is refused).
    return path == nullptr ? -1 : setxattr(path, name, value, size, 0);
  }
  if (r.fd >= 0) return fsetxattr(r.fd, name, value, size, 0);
  errno = EBADF;  // never written by name
  return -1;
}

int XRemove(const XRef& r, const char* name) {
  if (r.fd >= 0 && r.held) {
    char held[32];
    const char* path = HeldPathForChange(r.fd, held);
    // Followed on purpose, as in XSet: the magic link reaches the held inode and no other.
    return path == nullptr ? -1 : removexattr(path, name);
  }
  if (r.fd >= 0) return fremovexattr(r.fd, name);
  errno = EBADF;  // never removed by name
  return -1;
}

}  // namespace zos
