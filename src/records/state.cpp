/*
 * Defines the single RunState object, which starts out null, zero or false.
 */
#include "records/state.h"

RunState gRunState;
