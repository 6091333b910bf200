// Placeholder until value parsing and the configuration language land.
#include "cfg/cfg.h"
std::uint32_t CfgLine = 0;
int ParsCfgPass() { return 0; }
int DriveOfPath(const char*, char*) { return -1; }
std::uint32_t HexValue(const char*) { return 0; }
