// Message helpers of the walk and of pass preparation: a text is built only when the screen or
// the log shows its level, while errors and warnings still reach WriteMsg (which counts them).
#pragma once

#include <cstdint>

#include "msg/msg.h"
#include "records/settings.h"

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

// A level-2 error after a failed call, followed by the line that names the path it concerns:
// where, the directory the failure happened in, for a text that names no path (nullptr: the
// text names it); path, the path the call was given, for a "not found" (which is what a path
// through a symbolic link answers) that names the link on it instead.
template <typename Build>
inline void SysErrMsgAt(APIRET rc, const char* where, const char* path, Build build) {
  if (!MsgWanted(2)) {
    WriteMsg(2, 'e', 0, nullptr, nullptr);
    return;
  }
  char buf[kEntryPathSize];
  const bool notFound = rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND;
  const char* link = notFound ? LinkOnPath(path, buf, sizeof buf) : nullptr;
  SysErrText(rc);
  if (link != nullptr) {
    WriteMsgAbout(2, 'e', build(), ErrText, PathNote::Link, link);
  } else {
    WriteMsgAbout(2, 'e', build(), ErrText, PathNote::In, where);
  }
}

// A level-2 error after a failed call whose text names no path: where is the directory.
template <typename Build>
inline void SysErrMsgIn(APIRET rc, const char* where, Build build) {
  SysErrMsgAt(rc, where, nullptr, build);
}

// A level-2 error after a failed call on path, which the text names: a link on it is named.
template <typename Build>
inline void SysErrMsgOn(APIRET rc, const char* path, Build build) {
  SysErrMsgAt(rc, nullptr, path, build);
}

// A level-2 line of kind 'e' or 'w' without a detail, about the symbolic link at link.
template <typename Build>
inline void PlainMsgLink(char kind, const char* link, Build build) {
  if (MsgWanted(2)) {
    WriteMsgAbout(2, kind, build(), nullptr, PathNote::Link, link);
  } else {
    WriteMsg(2, kind, 0, nullptr, nullptr);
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
