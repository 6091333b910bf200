// Placeholder until copying lands.
#include "copy/copy.h"

void ProcessFile(FileRecord) {}
int GetEA(const char*, EaKind, EaSide) { return 0; }
int SetEA(const char*, const char*, EaKind, EaMode) { return 0; }
