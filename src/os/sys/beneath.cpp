// Opening a directory beneath a directory descriptor, following no link.
#include "os/sys/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/sys/fd.h"

namespace zos {

// Whether the kernel has openat2 (Linux 5.6; a filter that refuses unknown calls counts as not).
bool HaveOpenat2() {
  static const bool have = [] {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd < 0) return false;
    close(static_cast<int>(fd));
    return true;
  }();
  return have;
}

int OpenDirPath(int dirfd, const char* rel) {
  return openat(dirfd, rel, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string Canonical(const std::string& dir) {
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return {};
  return buf;
}

int OpenBeneath(int top, const char* below, int flags, bool walk) {
  flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (!walk && HaveOpenat2()) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
      long fd = syscall(SYS_openat2, top, below, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != EAGAIN || attempt > 8) return -1;  // EAGAIN: a rename raced with the walk
    }
  }
  // One component at a time (the path holds no "." or "..").
  Fd held;
  int at = top;
  char name[NAME_MAX + 1];
  for (const char* p = below;;) {
    const char* end = std::strchr(p, '/');
    const std::size_t len = end == nullptr ? std::strlen(p) : static_cast<std::size_t>(end - p);
    if (len > NAME_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(name, p, len);
    name[len] = '\0';
    const int fd = openat(at, name, end == nullptr ? flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    held.Reset(fd);
    at = fd;
    if (end == nullptr) return held.Release();
    p = end + 1;
  }
}

}  // namespace zos
