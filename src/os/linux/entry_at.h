// Changes to one entry of a tree made through a descriptor of that entry: the entry is opened
// in its directory without following a link and its kind is checked on the descriptor, so that a
// name swapped for a link, or for an entry of another kind, after it was listed is never written
// through. Internal to src/os.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "os/sys/fd.h"
#include "os/sys/xattr_at.h"

namespace zos {

// What an entry must be to be held: a directory, a regular file, a directory or a regular file,
// or a symbolic link itself.
enum class EntryKind : std::uint8_t { Dir, File, FileOrDir, Link };

// The kind of a stat'ed mode (a link, else a directory, else a file).
EntryKind KindOf(std::uint32_t mode);

// An entry held open for changes: an O_PATH descriptor of the entry itself, never of what a
// link names, and its stat as the descriptor tells it.
struct HeldEntry {
  Fd fd;
  struct statx stx {};
  XRef Xattrs() const { return XRef{fd.Get(), -1, ".", true}; }
};

// Open name rel in directory dirfd (one component, or "." for dirfd itself) without following a
// link, and check that it is of kind `kind`. 0, or an errno: ENOENT when nothing is there,
// ELOOP when a link stands where no link is meant, ENOTDIR or EISDIR for another kind.
int HoldEntry(int dirfd, const char* rel, EntryKind kind, HeldEntry* e);

// The changes, on a held entry (fd: its descriptor). Each answers 0 or -1 with errno set, as the
// calls do. A link has no permissions of its own: a mode change of one is refused.
int ChmodHeld(int fd, mode_t mode);
int ChownHeld(int fd, uid_t uid, gid_t gid);
int TimesHeld(int fd, const struct timespec ts[2]);

}  // namespace zos
