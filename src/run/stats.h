// Run statistics and the end of the run (the counters themselves are msg/counters.h).
#pragma once

#include "msg/counters.h"

// The three per-pass statistics lines (when a level is above 3).
void WritePassStats();
// Totals and the last line, then the end of the process with the status (0 or -1).
[[noreturn]] void FinishRun(int status);
