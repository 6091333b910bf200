// The run state: what the run has read and learnt so far (the configuration text and the read
// position in it, the start time, the passes taken, the drive map, the country for case mapping).
// A leaf header: configuration, selection rules, clean-up and run control read it; defined in
// state.cpp.
#pragma once

#include <cstdint>

#include "os/os.h"

struct RunState {
  const char* ProgramPath = nullptr;
  char* CfgText = nullptr;  // the whole configuration, then a line feed and a zero byte
  char* CfgPos = nullptr;   // where the next ParsCfgPass goes on
  char* CfgEnd = nullptr;   // behind the appended line feed: where the text ends
  std::int64_t StartTime = 0;
  char StartText[25] = {};
  std::uint32_t PassCount = 0;
  bool CfgDone = false;
  bool RunAborted = false;
  std::uint32_t DriveMap = 0;  // bit n-1: drive n exists
  COUNTRYCODE CountryCode{0, 0};
  const char* CfgPath = nullptr;  // the configuration file's name as it was opened
};

extern RunState gRunState;
