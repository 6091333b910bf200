// Room cfg: the configuration language (parse.cpp), value parsing (values.cpp) and the preparation
// of each pass (prepare.h), which fill the settings records (records/). Builds on msg and the
// selection rules; ends the run or opens the log only through the hooks run control installs
// (msg/msg.h).
//
// This header: the configuration language and value parsing.
#pragma once

#include <cstdint>

#include "records/settings.h"

// The run-wide configuration line counter; every configuration message carries it.
extern std::uint32_t CfgLine;
// The keyword of the line being read, as written; the messages about its values name it.
extern const char* CfgKeyword;

// Read lines from the read position up to and including the next PathDst line, or to the end.
// 0: a complete pass (PathSrc not empty) or the end with no pass open (PathSrc empty);
// -1: the pass just read is ignored. Sets CfgDone when the text is used up.
int ParsCfgPass();

// The drive number (1 = A:) of a path; with root, also its root ("D:\", upper-case letter).
// Refusals are reported at level 2 with CfgLine and answer -1.
int DriveOfPath(const char* path, char* root);

// The value of the hex digits at the start of text.
std::uint32_t HexValue(const char* text);

// Decimal conversion: leading white space, an optional sign, digits up to the first other
// character; no digits give 0, digits beyond the 32-bit range saturate.
std::int32_t DecValue(const char* text);

// What a value of type b, d, h or s came to (the last accepted one).
struct ParamValue {
  bool yes = false;            // b
  std::int32_t number = 0;     // d, h
  const char* text = nullptr;  // s
  int taken = 0;               // values found in the text, accepted or refused
};

// Split the value text of the current keyword (changed in place) into values of one type:
// 'p' path, 'n' name or pattern, 's' file name, 'b' yes or no, 'd' decimal, 'h' hex of one or
// two digits. Accepted values are appended to list (p, n); for a path list that has a file list
// beside it, each value goes to list when it names a directory and to files when it names a
// file, and is dropped silently otherwise. several: more than one value allowed; upper: accepted
// values are upper-cased. Answers the number of values accepted, or -1: the keyword is ignored
// as a whole (the lists are as they were before it). Every refusal is reported with CfgLine.
int GetParam(PatternList* list, char* text, char type, bool several, ParamValue* out, bool upper,
             PatternList* files = nullptr);
