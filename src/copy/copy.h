// Room copy: file comparison and copy, the archive attribute, extended attributes (ea.cpp), and
// the program's own staged copies in a destination directory (staged.cpp). Builds on cfg's
// records, msg and the layer; the walk and the clean-up call it.
//
// This header: FileRecord, ProcessFile, the EA routines and the staged-copy helpers.
#pragma once

#include <cstdint>

#include "os/os.h"

// One listed source file.
struct FileRecord {
  std::uint8_t NameLen = 0;
  char Name[256] = {};  // empty: the end of the FileList
  std::uint64_t Size = 0;
  std::uint16_t TwoSecs = 0;
  std::uint16_t Minutes = 0;
  std::uint16_t Hours = 0;
  std::uint16_t Day = 0;
  std::uint16_t Month = 0;
  std::uint16_t Year = 0;    // since 1980
  bool HasHostSec = false;   // HostSec holds the host's last-write stamp
  std::int64_t HostSec = 0;  // seconds since the epoch, UTC
  std::uint32_t Attr = 0;
  std::uint32_t EaSize = 0;
  std::uint32_t Links = 1;  // the names the file has on the host
  FileRecord* Next = nullptr;
};

// Which call of ResetAndDelete failed.
enum class DeleteStep { Delete, Query, Reset };

// Delete a file; one that refuses (read-only, hidden or system) gets every attribute reset and is
// deleted once more. NO_ERROR, or the return code of the call that failed (*failed says which).
APIRET ResetAndDelete(const char* path, DeleteStep* failed);

// Bring the destination twin of one source file (in the current directory) up to date.
void ProcessFile(FileRecord rec);

// With HardLinks: forget the source files of several names met so far (at a pass's start and
// end), so that every pass links only names within itself.
void ForgetLinks();

enum class EaKind { Directory, File };
enum class EaMode { Compare, Set };
enum class EaSide { Source, Destination };

// -1 on failure (reported); 0 without EAs; else the number of EAs, held in the side's FEA2LIST.
int GetEA(const char* path, EaKind kind, EaSide side);

// 1: the sets differ (set mode: the destination now holds the source's), 0: equal, -1: failed.
int SetEA(const char* dstPath, const char* srcPath, EaKind kind, EaMode mode);

// The program's own staged copies (DosStagedName) in the destination directory being walked.
// Staged: whether a destination file name is one (never when the source directory has an entry
// of that name); *stale: a leftover of a killed run, to be removed (a live run's is left alone).
// RemoveStaged: remove a leftover (path as the layer takes it, shown as the messages show it),
// mentioned at level 7; a failure is a warning and answers false. SweepStaged: find and remove
// the leftovers, for a walk that does not list the destination directory otherwise.
bool Staged(const char* name, bool* stale);
bool RemoveStaged(const char* path, const char* shown);
void SweepStaged();
