// Placeholder until the clean-up lands.
#include "sync/sync.h"

int SyncKillFile(const char*) { return -1; }
int SyncKillTree(const char*) { return -1; }
