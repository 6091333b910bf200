// A file of the process's user in a folder of its own (a per-user log): the folders on the way
// are reached and made through descriptors, never through a link, so that no one else's link
// redirects the writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/linux/linux_os.h"
#include "os/sys/fd.h"

namespace zos {
namespace {

// The folder name in parent, made open to the user only when it is missing: a descriptor, or -1
// with errno set.
int PrivateFolder(int parent, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name, flags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parent, name, S_IRWXU) != 0 && errno != EEXIST) return -1;
    fd = openat(parent, name, flags);
  }
  return fd;
}

// The folders of below beneath top, one component at a time; the last must be the user's own
// and writable by no one else.
APIRET WalkPrivate(Fd top, const char* below, Fd* last) {
  Fd at = std::move(top);
  std::string part;
  for (const char* p = below; *p != '\0';) {
    const char* end = std::strchr(p, '/');
    part.assign(p, end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p));
    p += part.size() + (end != nullptr ? 1 : 0);
    if (part.empty() || part == "." || part == "..") return ERROR_PATH_NOT_FOUND;
    Fd next(PrivateFolder(at.Get(), part.c_str()));
    if (!next.Valid()) return MapErrno(errno == ELOOP ? ENOTDIR : errno, ErrnoContext::NewEntry);
    at = std::move(next);
  }
  struct stat st {};
  if (fstat(at.Get(), &st) != 0) return MapErrno(errno);
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ERROR_ACCESS_DENIED;
  *last = std::move(at);
  return NO_ERROR;
}

}  // namespace

APIRET LinuxOsImpl::DosOpenPrivateFile(const char* dir, const char* below, const char* name,
                                       std::uint32_t fsOpenFlags, HFILE* phf) {
  if (dir == nullptr || dir[0] != '/' || below == nullptr || name == nullptr || phf == nullptr ||
      name[0] == '\0' || std::strchr(name, '/') != nullptr)
    return ERROR_INVALID_PARAMETER;
  const std::uint32_t onExists = fsOpenFlags & 0x0F;
  if ((fsOpenFlags & 0xF0) != OPEN_ACTION_CREATE_IF_NEW ||
      (onExists != OPEN_ACTION_OPEN_IF_EXISTS && onExists != OPEN_ACTION_REPLACE_IF_EXISTS))
    return ERROR_INVALID_PARAMETER;
  listings_.CountWrite();  // a listing prepared ahead is not taken after this
  Fd top(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.Valid()) return MapErrno(errno == ENOENT ? ENOTDIR : errno);
  Fd folder;
  if (APIRET rc = WalkPrivate(std::move(top), below, &folder); rc != NO_ERROR) return rc;
  // Emptied only once it is known to be a regular file: a FIFO or device is never written.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd file(openat(folder.Get(), name, flags, S_IRUSR | S_IWUSR));
  // A link (ELOOP) or a FIFO without a reader (ENXIO) is refused as any other non-file is.
  if (!file.Valid())
    return MapErrno(errno == ELOOP || errno == ENXIO ? EACCES : errno, ErrnoContext::NewEntry);
  struct stat st {};
  if (fstat(file.Get(), &st) != 0) return MapErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (onExists == OPEN_ACTION_REPLACE_IF_EXISTS && ftruncate(file.Get(), 0) != 0) return MapErrno(errno);
  if (lseek(file.Get(), 0, SEEK_END) < 0) return MapErrno(errno, ErrnoContext::Seek);
  handles_.Adopt(file.Get(), name, &st);
  *phf = static_cast<HFILE>(file.Release());
  return NO_ERROR;
}

}  // namespace zos
