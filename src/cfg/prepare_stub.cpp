// Placeholder until pass preparation lands.
#include "cfg/prepare.h"

bool PreparePass() { return false; }
bool MakeDstRoot() { return false; }
APIRET QueryFSName(std::uint32_t, char*, std::uint32_t) { return ERROR_NOT_SUPPORTED; }
void DetectEA(std::uint32_t) {}
