/*
 * Defines the two counter sets, zero at start, that Count raises together.
 */
#include "records/counters.h"

RunCounters gPassCounters;
RunCounters gRunCounters;
