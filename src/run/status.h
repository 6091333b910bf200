// The status file for monitoring.
#pragma once

#include <cstdint>

// With ZMR_STATUS set, write the run's end into that file for monitoring (every metric as a
// gauge, in the text format of node_exporter's textfile collector), by a temporary name beside
// it and a rename, so that a reader never sees half a file. A file that cannot be written adds
// one warning and changes nothing else. status is the exit status (0 or -1).
void WriteStatusFile(int status, bool aborted, std::int64_t endTime);

// Whether the run reported an error (fatal ones included) or counted a failure.
bool RunFailed();

// The status a run that ends through its last line exits with: with ZMR_FAILED_STATUS set (a
// service manager's setting), that status for a run that finished with errors or failures; else
// status itself. A value that is no status from 1 to 255 adds one warning and is not used.
int EndStatus(int status, bool aborted);
