// Opening a directory beneath a directory descriptor, following no link: through openat2 where
// the kernel has it, else one component at a time. Internal to src/os.
#pragma once

#include <string>

namespace zos {

// Open the directory rel in dirfd (its last component not followed) for use as a base of later
// *at calls: an O_PATH descriptor, or -1 with errno set.
int OpenDirPath(int dirfd, const char* rel);

// The canonical form of an absolute host directory, "" when it does not exist.
std::string Canonical(const std::string& dir);

// Whether the kernel has openat2 (Linux 5.6; a filter that refuses unknown calls counts as not).
bool HaveOpenat2();

// Open the directory at below ('/'-joined names without "." or "..", or "." for top itself)
// beneath the directory top (O_PATH or O_RDONLY in flags, and more such as O_NOATIME), following
// no link on the way nor at its end and never leaving top; walk: one component at a time even
// where openat2 exists. -1 with errno set.
int OpenBeneath(int top, const char* below, int flags, bool walk);

}  // namespace zos
