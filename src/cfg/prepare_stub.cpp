// Placeholder until pass preparation lands.
#include "cfg/prepare.h"

bool PreparePass() { return false; }
bool MakeDstRoot() { return false; }
