// The tree walk of one pass, the destination directories, the walk's records.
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
  std::uint16_t Year = 0;  // since 1980
  std::uint32_t Attr = 0;
  std::uint32_t EaSize = 0;
  FileRecord* Next = nullptr;
};

// Set by run control before the pass's ScanTree, so that the top directory is known as such.
extern bool RootMark;

// Create the head of the FileList (start-up).
void InitFileList();

// Walk the current source directory (name: the subdirectory entered, nullptr for the pass's top)
// beside its destination twin. 0: walked; -1: left early, paths extended; -2: not entered.
int ScanTree(const char* name, bool subdirs);

// Enter a directory: path limit, path skip lists, the destination twin. 0, -1 or -2 as ScanTree.
// *isDir (when given): on 0, whether the destination twin is there as a directory.
int EnterDir(const char* name, bool* isDir = nullptr);

// Set by EnterDir when it answers 0 for a destination twin that is not there (scan-only mode
// creates none), so that nothing is asked of it.
extern bool DstMissing;

// Make drive the default drive and path its current directory. 0 or -1 (reported).
int GoToDir(std::uint32_t drive, const char* path);

// The program's own staged copies (DosStagedName) in the destination directory being walked.
// Staged: whether a destination file name is one (never when the source directory has an entry
// of that name); *stale: a leftover of a killed run, to be removed (a live run's is left alone).
// RemoveStaged: remove a leftover (path as the layer takes it, shown as the messages show it),
// mentioned at level 7; a failure is a warning and answers false. SweepStaged: find and remove
// the leftovers, for a walk that does not list the destination directory otherwise.
// DstEntryPath: a name's full path in the destination directory.
bool Staged(const char* name, bool* stale);
bool RemoveStaged(const char* path, const char* shown);
void SweepStaged();
const char* DstEntryPath(const char* name);
