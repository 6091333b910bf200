// Room msg: message output, the one routine through which all run-time output goes, the log, the
// system texts of return codes, the counting of the run counters (records/counters.h), the level-aware
// message helpers (report.h) and the hooks by which the rooms below run control end the run.
// Builds on the records and the layer only.
//
// This header: WriteMsg and its buffers, the hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os.h"

inline constexpr std::size_t kMsgBufSize = 2048;
// With LongPaths a message may name two paths of up to 4,095 bytes each, every byte of them
// shown as a four-byte escape at worst: the message buffer then has room for all of it, so that
// no message is cut.
inline constexpr std::size_t kLongMsgBufSize = 2 * 4 * 4096 + 2048;

// The shared buffer in which callers format a message (kMsgBufSize bytes of it, all of it with
// LongPaths), and the last system text.
extern char MsgBuf[kLongMsgBufSize];
extern char ErrText[kMsgBufSize];

// The log file; open only between the end of the global part and a failed write.
extern HFILE LogFile;
extern bool LogOpen;
// Set when the error limit has ended the run.
extern bool ErrExitHit;

// Write one message: level 0..9, kind f e w i s d b l (or 0), the configuration line (0 for none),
// text and detail (either may be nullptr). Counts errors and warnings, filters screen and log by
// their levels and ends the run when the error limit is reached.
void WriteMsg(std::int32_t level, char kind, std::uint32_t line, const char* text, const char* detail);

// What the line after a message tells of the path it concerns: In, the directory or path where
// the failure happened, for a message whose text names none ("  in 'D:\src\private'"); Link, the
// symbolic link on a path that was refused because links are never followed ("  'D:\src\x' is a
// symbolic link").
enum class PathNote : std::uint8_t { In, Link };

// WriteMsg, then the note's line naming path (shown as message paths are): the same level, on the
// screen and in the log exactly where the message goes, counted as nothing (no kind). The error
// limit is tested after both lines, so that the error that ends the run names its path too.
void WriteMsgAbout(std::int32_t level, char kind, const char* text, const char* detail, PathNote note,
                   const char* path);

// The leading part of path (drive form) that is a symbolic link, into buf (size bytes); nullptr
// when no level of it is one (or path is not in drive form). Asks the layer level by level, so
// it is for the report of a refused path only.
const char* LinkOnPath(const char* path, char* buf, std::size_t size);

// Fill ErrText with the system's text for rc, or "rc=N".
void SysErrText(APIRET rc);

// Whether the screen or the log level reaches this level: messages above both are not built.
bool MsgWanted(std::int32_t level);

// Bounded formatting into MsgBuf; answers MsgBuf.
const char* FormatMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How the run ends, installed by run control at start-up, so that the rooms below it end the run
// without knowing run control: Abort ends the run as aborted (totals, last line, status -1);
// OpenLog opens the log and writes the start line to it; Interrupted reports an interruption,
// the statistics of the pass under way, and ends the run as aborted.
struct RunHooks {
  void (*Abort)() = nullptr;
  void (*OpenLog)() = nullptr;
  void (*Interrupted)() = nullptr;
};
extern RunHooks gRunHooks;

// End the run as aborted through the installed hook (the process ends here in any case).
[[noreturn]] void AbortRun();

// A safe point of the run (between passes, directories, files and deletions): an interruption
// that came (SIGINT, SIGTERM, SIGHUP) ends the run here as an aborted run.
inline void CheckInterrupt() {
  if (DosInterrupted() != nullptr && gRunHooks.Interrupted != nullptr) gRunHooks.Interrupted();
}

// Print straight to standard output (command line, file opening, log failure).
void PrintDirect(const char* format, ...) __attribute__((format(printf, 1, 2)));
