// Message helpers of the walk and of pass preparation: a text is built only when the screen or
// the log shows its level, while errors and warnings still reach WriteMsg (which counts them).
#pragma once

#include <cstdint>

#include "msg/msg.h"

// A Debug line of level 7 to 9; build formats it into MsgBuf.
template <typename Build>
inline void DebugMsg(std::int32_t level, Build build) {
  if (MsgWanted(level)) WriteMsg(level, 'd', 0, build(), nullptr);
}

// A level-2 line of kind 'e' or 'w' without a detail.
template <typename Build>
inline void PlainMsg(char kind, Build build) {
  if (MsgWanted(2)) {
    WriteMsg(2, kind, 0, build(), nullptr);
  } else {
    WriteMsg(2, kind, 0, nullptr, nullptr);
  }
}

// A level-2 error after a failed call: the system text of rc is the detail.
template <typename Build>
inline void SysErrMsg(APIRET rc, Build build) {
  if (MsgWanted(2)) {
    SysErrText(rc);
    WriteMsg(2, 'e', 0, build(), ErrText);
  } else {
    WriteMsg(2, 'e', 0, nullptr, nullptr);
  }
}

// The kind of a special file as DosQueryFindPassed tells it (FILE_FIFO, ...), for messages; nullptr
// for any other entry.
inline const char* SpecialKind(std::uint32_t attr) {
  if ((attr & FILE_FIFO) != 0) return "a FIFO";
  if ((attr & FILE_SOCKET) != 0) return "a socket";
  if ((attr & FILE_CHARDEV) != 0) return "a character device";
  if ((attr & FILE_BLOCKDEV) != 0) return "a block device";
  return nullptr;
}
