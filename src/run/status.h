// The status file for monitoring.
#pragma once

#include <cstdint>

// With ZMR_STATUS set, write the run's end into that file for monitoring (every metric as a
// gauge, in the text format of node_exporter's textfile collector), by a temporary name beside
// it and a rename, so that a reader never sees half a file. A file that cannot be written adds
// one warning and changes nothing else. status is the exit status (0 or -1).
void WriteStatusFile(int status, bool aborted, std::int64_t endTime);
