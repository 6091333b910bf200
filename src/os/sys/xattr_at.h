// xattr calls on an open descriptor, on an entry held by an O_PATH descriptor (through
// /proc/self/fd, which reaches that inode itself), or, for reading only, on a name relative to a
// directory descriptor (through the *xattrat calls where the kernel has them, else through
// /proc/self/fd). Links are never followed. Writes and removals take a descriptor (EBADF without
// one), so that what is written is the entry that was opened. Internal to src/os.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zos {

struct XRef {
  int fd = -1;     // an open file: used when not -1
  int dirfd = -1;  // else a name relative to this directory (AT_FDCWD for host paths)
  const char* rel = ".";
  bool held = false;  // fd is an O_PATH descriptor of the entry (HoldEntry)
};

// The path through /proc of an entry held by an O_PATH descriptor, for a call that changes it
// and takes only a path: the kernel resolves "/proc/self/fd/N" by jumping to the inode the
// descriptor holds, looking up no name on the way, so no link a user made can take part; the one
// left to refuse is a held link itself, which such a call would follow on from: nullptr with
// errno ELOOP then (asked of the descriptor, whatever the caller believes it holds).
const char* HeldPathForChange(int fd, char (&buf)[32]);

ssize_t XList(const XRef& r, char* buf, std::size_t size);
ssize_t XGet(const XRef& r, const char* name, void* buf, std::size_t size);
int XSet(const XRef& r, const char* name, const void* value, std::size_t size);
int XRemove(const XRef& r, const char* name);

}  // namespace zos
