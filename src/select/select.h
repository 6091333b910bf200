// Room select: the selection rules and wildcard matching, which the walk, pass preparation and the
// clean-up use. Builds on msg and the records.
#pragma once

#include "records/settings.h"

enum class MatchKind { Directory, File };
enum class MatchUse { Skip, Copy };
enum class SkipStyle { Plain, Sync };

// 1 when the name matches an entry of the list, else 0 (a failed case mapping is reported).
int MatchList(const char* name, const PatternList& list, MatchKind kind, MatchUse use);

// WildCmp, the match of a name against one pattern (0 for a match), is the layer's (os/os.h).

// 1: the path is not in the list; 0: skip (reported).
int ChkSkipDir(const char* path, const PatternList& list, const char* side, SkipStyle style);
int ChkSkipFile(const char* path, const PatternList& list, const char* side, SkipStyle style);

// The rules for source and destination subdirectories and files: true take, false skip (counted
// and reported).
bool TakeSrcSubdir(const char* name);
bool TakeDstSubdir(const char* name);
bool TakeSrcFile(const char* name);
bool TakeDstFile(const char* name);
