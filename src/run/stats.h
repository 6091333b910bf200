// Run statistics and the end of the run (the counters themselves are msg/counters.h).
#pragma once

#include "msg/counters.h"

// The per-pass statistics lines: directories, files, warnings, errors and failures (when a
// level is above 3).
void WritePassStats();
// With ZMR_STATUS set, write the run's end into that file for monitoring (every metric as a
// gauge, in the text format of node_exporter's textfile collector), by a temporary name beside
// it and a rename, so that a reader never sees half a file. A file that cannot be written adds
// one warning and changes nothing else. status is the exit status (0 or -1).
void WriteStatusFile(int status, bool aborted, std::int64_t endTime);
// Totals and the last line, then the end of the process with the status (0 or -1).
[[noreturn]] void FinishRun(int status);
