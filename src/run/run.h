// Room run, on top: start-up and the pass loop (run.cpp), the command line (cmdline.h), the run
// files (files.h), statistics and the end of the run (stats.h), the status file (status.h). It
// installs the hooks through which the rooms below end the run (msg/msg.h). Start reading at
// RunMain.
#pragma once

// The whole program; main only hands it the arguments.
int RunMain(int argc, char** argv);
