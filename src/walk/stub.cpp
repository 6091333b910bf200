// Placeholder until the walk lands.
#include "walk/select.h"
#include "walk/walk.h"

bool RootMark = false;
void InitFileList() {}
int ScanTree(const char*, bool) { return 0; }
int EnterDir(const char*) { return 0; }
int GoToDir(std::uint32_t, const char*) { return 0; }
