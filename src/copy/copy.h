// File comparison and copy, extended attributes.
#pragma once

#include "walk/walk.h"

// Bring the destination twin of one source file (in the current directory) up to date.
void ProcessFile(FileRecord rec);

enum class EaKind { Directory, File };
enum class EaMode { Compare, Set };
enum class EaSide { Source, Destination };

// -1 on failure (reported); 0 without EAs; else the number of EAs, held in the side's FEA2LIST.
int GetEA(const char* path, EaKind kind, EaSide side);

// 1: the sets differ (set mode: the destination now holds the source's), 0: equal, -1: failed.
int SetEA(const char* dstPath, const char* srcPath, EaKind kind, EaMode mode);
