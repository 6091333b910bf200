// The one mapping of the layer from Linux error numbers to return codes. Internal to src/os.
#pragma once

#include "os/os.h"

namespace zos {

// What a failed call was doing, where that decides between codes (errno_map.cpp).
enum class ErrnoContext {
  Any,
  OnTheWay,    // resolving or opening the directories of a path, or a directory to list
  NewEntry,    // making, or renaming to, an entry whose directory must be there
  OpenNoWait,  // opening a file without waiting for a lease holder
  OpenSource,  // opening a copy's source without following a link
  Seek,        // moving a file pointer
  XattrWrite,  // writing an xattr
};
// The one errno-to-return-code mapping of the layer.
APIRET MapErrno(int err, ErrnoContext context = ErrnoContext::Any);

}  // namespace zos
