// Run statistics, the start and last lines, and every end of the run (the counters themselves
// are records/counters.h). The rest of run control calls these; they call nothing of it but
// the status file.
#pragma once

#include <cstdint>

#include "records/counters.h"

// The 24-character local date and time text of a calendar time.
void TimeText(std::int64_t t, char out[25]);
// Take the start time and show the start line on the screen ('b'); the start line of the log
// alone ('l') when the log is opened.
void TakeStart();
void StartLine(char kind);

// From the destination-root step of a pass to its statistics, the pass is under way: an
// interruption in between writes its statistics.
void SetPassUnderWay(bool underWay);
// The per-pass statistics lines: directories, files, warnings, errors and failures (when a
// level is above 3).
void WritePassStats();
// Totals and the last line, then the end of the process with the status (0 or -1).
[[noreturn]] void FinishRun(int status);

// Report the interruption, the statistics of the pass under way and end the run as aborted.
// A run interrupted before its start line shows the start line first.
[[noreturn]] void EndInterrupted();
// The interruption's report alone (once; the run is aborted from here): for FinishRun, when a
// signal came after the last safe point of a run that was about to finish.
void TellInterrupt();
// The run's end is decided (the usage text, a refusal): signals wait from here on, so that the
// run ends as decided; one that came before ends the run as interrupted instead.
void EndDecided();
