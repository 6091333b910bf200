// Placeholder until copying lands.
#include "copy/copy.h"

void ProcessFile(FileRecord) {}
