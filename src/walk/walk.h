// Room walk: the tree walk of one pass (walk.cpp) and entering directories and creating their
// destination twins (enter.cpp). The walk builds on copy, sync, the selection rules (select/),
// msg and the records; run control calls it.
//
// This header: ScanTree and EnterDir.
#pragma once

#include <cstdint>

#include "os/os.h"

// Create the head of the FileList (start-up).
void InitFileList();

// Walk the current source directory (name: the subdirectory entered, nullptr for the pass's top)
// beside its destination twin. 0: walked; -1: left early, paths extended; -2: not entered.
int ScanTree(const char* name, bool subdirs);

// What EnterDir found of the destination twin when it answers 0: a directory, one it made just
// now, something else, or nothing (scan-only mode creates none, and then nothing is asked of it).
enum class Twin : std::uint8_t { NotDir, Dir, Made, Missing };

// Enter a directory: path limit, path skip lists, the destination twin. 0, -1 or -2 as ScanTree.
// *twin (when given): on 0, what the destination twin is.
int EnterDir(const char* name, Twin* twin = nullptr);
