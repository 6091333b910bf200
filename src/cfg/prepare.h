// Pass preparation: drives, file systems, EA support, the source root made current, and the
// destination root.
#pragma once

#include <cstdint>

#include "os/os.h"

// true: accepted, the walk may follow; false: refused (reported).
bool PreparePass();

// DosQueryFSAttach of the drive; on success name holds the file-system name.
APIRET QueryFSName(std::uint32_t drive, char* name, std::uint32_t cbName);

// EaOn for the pass, from earlier probes or a new one.
void DetectEA(std::uint32_t drive);

// true: walk the pass; false: not (reported and counted): the root listed in SkipDstPath, too long,
// a file, not made, the same directory as the source or holding it.
bool MakeDstRoot();
