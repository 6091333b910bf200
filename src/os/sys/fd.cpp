/*
 * Closes the descriptor an Fd owns before it takes another.
 */
#include "os/sys/fd.h"

#include <unistd.h>

namespace zos {

// fd must not be the descriptor already held, which would be closed and then kept.
void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

}  // namespace zos
