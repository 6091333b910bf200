// Room sync: the destination clean-up, entries without a source twin, and the batched listing
// that it shares with the walk (listing.h). Builds on copy (the staged copies, the delete), the
// selection rules, msg and the records; the walk calls it.
//
// This header: names are relative to the current directory, the destination directory on the
// destination drive.
#pragma once

// 0 deleted, -1 not.
int SyncKillFile(const char* name);
// SyncKillTree's answer when it could not get back to the directory it was called in: the
// caller must remove nothing more by names relative to the current directory.
inline constexpr int kSyncLost = -2;

// 0 removed, 1 kept (something inside was kept), -1 failed, kSyncLost.
int SyncKillTree(const char* name);
