// Opening a directory beneath a directory descriptor, following no link: through openat2 where
// the kernel has it, else one component at a time. Internal to src/os.
#pragma once

namespace zos {

// Whether the kernel has openat2 (Linux 5.6; a filter that refuses unknown calls counts as not).
bool HaveOpenat2();

// Open the directory at below ('/'-joined names without "." or "..", or "." for top itself)
// beneath the directory top (O_PATH or O_RDONLY in flags, and more such as O_NOATIME), following
// no link on the way nor at its end and never leaving top; walk: one component at a time even
// where openat2 exists. -1 with errno set.
int OpenBeneath(int top, const char* below, int flags, bool walk);

}  // namespace zos
