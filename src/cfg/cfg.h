// The configuration language and value parsing.
#pragma once

#include <cstdint>

#include "cfg/settings.h"

// The run-wide configuration line counter; every configuration message carries it.
extern std::uint32_t CfgLine;

// Read lines from the read position up to and including the next PathDst line, or to the end.
// 0: a complete pass (PathSrc not empty) or the end with no pass open (PathSrc empty);
// -1: the pass just read is ignored. Sets CfgDone when the text is used up.
int ParsCfgPass();

// The drive number (1 = A:) of a path; with root, also its root ("D:\", upper-case letter).
// Refusals are reported at level 2 with CfgLine and answer -1.
int DriveOfPath(const char* path, char* root);

// The value of the hex digits at the start of text.
std::uint32_t HexValue(const char* text);
