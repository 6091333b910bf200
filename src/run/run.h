// Room run, on top: start-up, the command line (cmdline.cpp), the run files (files.cpp), the pass
// loop (run.cpp), statistics, the end of the run and the status file (stats.h). It installs the
// hooks through which the rooms below end the run (msg/msg.h). Start reading at RunMain.
#pragma once

#include <cstdint>

#include "cfg/state.h"
#include "os/os.h"

inline constexpr char kVersion[] = "v 0.0.1";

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
// A run interrupted before its start line shows the start line first.
[[noreturn]] void EndInterrupted();
// The interruption's report alone (once; the run is aborted from here): for FinishRun, when a
// signal came after the last safe point of a run that was about to finish.
void TellInterrupt();
// The run's end is decided (the usage text, a refusal): signals wait from here on, so that the
// run ends as decided; one that came before ends the run as interrupted instead.
void EndDecided();

// Install the run's ends for the rooms below run control (msg/msg.h, RunHooks).
void InstallRunHooks();
