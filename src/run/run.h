// Run control: start-up, the command line, the run files and the pass loop.
#pragma once

#include <cstdint>

#include "os/os.h"

inline constexpr char kVersion[] = "v 0.0.1";
inline constexpr std::uint32_t kPathBufSize = 260;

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
};

extern RunState gRunState;

// The whole program; main only hands it the arguments.
int RunMain(int argc, char** argv);

// The 24-character local date and time text of a calendar time.
void TimeText(std::int64_t t, char out[25]);

// Command line; ends the process after the usage text or option errors.
void ParseCmdLine(int argc, char** argv);
[[noreturn]] void ShowUsage();

// Configuration ('r': answers the text) and log ('w': opens *handle at the end) files. Every
// failure ends the process.
char* OpenRunFile(const char* programPath, const char* name, char* pathBuffer, char mode, HFILE* handle);

// Open the log and write the start line to it (the end of the global part, LogLvl not 0).
void OpenLog();

// Report the interruption, the statistics of the pass under way and end the run as aborted.
[[noreturn]] void EndInterrupted();

// A safe point of the run (between passes, directories, files and deletions): an interruption
// that came (SIGINT, SIGTERM, SIGHUP) ends the run here as an aborted run.
inline void CheckInterrupt() {
  if (DosInterrupted() != nullptr) EndInterrupted();
}
