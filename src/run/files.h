// The run's files.
#pragma once

#include "os/os.h"

// Configuration ('r': answers the text) and log ('w': opens *handle at the end) files. Every
// failure ends the process.
char* OpenRunFile(const char* programPath, const char* name, char* pathBuffer, char mode, HFILE* handle);
