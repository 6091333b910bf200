// Destination clean-up: entries without a source twin. Names are relative to the current
// directory, the destination directory on the destination drive.
#pragma once

// 0 deleted, -1 not.
int SyncKillFile(const char* name);
// 0 removed, 1 kept (something inside was kept), -1 failed.
int SyncKillTree(const char* name);
