// Changes made through a descriptor of the entry itself.
#include "os/linux/entry_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zos {
namespace {

// fchmodat2 (Linux 6.6), which takes AT_EMPTY_PATH on an O_PATH descriptor.
#if defined(SYS_fchmodat2)
constexpr long kFchmodat2 = SYS_fchmodat2;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long kFchmodat2 = 452;
#else
constexpr long kFchmodat2 = -1;
#endif

// The errno for an entry of kind `found` where `kind` was meant.
int KindError(EntryKind kind, EntryKind found) {
  if (found == kind) return 0;
  if (kind == EntryKind::FileOrDir && found != EntryKind::Link) return 0;
  if (found == EntryKind::Link) return ELOOP;
  return kind == EntryKind::Dir ? ENOTDIR : EISDIR;
}

}  // namespace

EntryKind KindOf(std::uint32_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  return S_ISDIR(mode) ? EntryKind::Dir : EntryKind::File;
}

int HoldEntry(int dirfd, const char* rel, EntryKind kind, HeldEntry* e) {
  e->fd.Reset(openat(dirfd, rel, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!e->fd.Valid()) return errno;
  if (statx(e->fd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &e->stx) != 0) {
    const int err = errno;
    e->fd.Reset();
    return err;
  }
  const std::uint32_t type = e->stx.stx_mode & S_IFMT;
  const EntryKind found = KindOf(e->stx.stx_mode);
  int err = KindError(kind, found);
  if (err == 0 && found == EntryKind::File && type != S_IFREG) err = EISDIR;  // a device, FIFO or socket
  if (err != 0) e->fd.Reset();
  return err;
}

// Through fchmodat2 on the descriptor itself where the kernel has it; else through the held
// entry's path in /proc, which reaches that inode and no other (a held link is refused there).
int ChmodHeld(int fd, mode_t mode) {
  if (kFchmodat2 >= 0) {
    if (syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL) return -1;
  }
  char held[32];
  const char* path = HeldPathForChange(fd, held);
  // Followed on purpose: the path's last component is the held descriptor's magic link, which the
  // kernel resolves to the held inode itself, never through a name a user could change.
  return path == nullptr ? -1 : fchmodat(AT_FDCWD, path, mode, 0);
}

int ChownHeld(int fd, uid_t uid, gid_t gid) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); }

int TimesHeld(int fd, const struct timespec ts[2]) { return utimensat(fd, "", ts, AT_EMPTY_PATH); }

}  // namespace zos
