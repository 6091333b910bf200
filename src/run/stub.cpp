// Placeholder until run control lands.
#include "msg/msg.h"
#include "run/run.h"
#include "run/stats.h"

// Defines the shared run state, counters and message buffers with functions that do almost
// nothing: RunMain answers 0 at once, messages are dropped, and only FinishRun and ShowUsage end
// the process.
RunState gRunState;
RunCounters gPassCounters;
RunCounters gRunCounters;
char MsgBuf[kMsgBufSize];
char ErrText[kMsgBufSize];
HFILE LogFile = 0;
bool LogOpen = false;
bool ErrExitHit = false;

int RunMain(int, char**) { return 0; }
void WritePassStats() {}
void FinishRun(int status) { DosExit(status); }
void WriteMsg(std::int32_t, char, std::uint32_t, const char*, const char*) {}
void SysErrText(APIRET) { ErrText[0] = '\0'; }
bool MsgWanted(std::int32_t) { return false; }
// Nothing is formatted: callers get MsgBuf, which stays an empty string here.
const char* FormatMsg(const char*, ...) { return MsgBuf; }
void PrintDirect(const char*, ...) {}
void TimeText(std::int64_t, char out[25]) { out[0] = '\0'; }
void ParseCmdLine(int, char**) {}
void ShowUsage() { DosExit(0); }
char* OpenRunFile(const char*, const char*, char*, char, HFILE*) { return nullptr; }
void OpenLog() {}
