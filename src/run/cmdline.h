// The command line; ends the process after the usage text or option errors.
#pragma once

void ParseCmdLine(int argc, char** argv);
[[noreturn]] void ShowUsage();
