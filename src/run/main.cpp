/*
 * Process entry point; a run ends inside FinishRun, not by returning here.
 */
#include "run/run.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
