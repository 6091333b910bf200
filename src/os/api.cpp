// The free functions of the platform layer forward to the installed implementation.
#include <cstdlib>

#include "os/os_api.h"

namespace {
OsApi* gInstalled = nullptr;
}  // namespace

#ifdef ZMR_FAULT_INJECTION
// The default is the fault-injecting wrapper (faults/), which passes every call on while
// ZMR_FAULTS names none.
OsApi& DefaultOs() { return FaultInjectingOs(); }
#else
OsApi& DefaultOs() { return LinuxOs(); }
#endif

OsApi& CurrentOs() { return gInstalled != nullptr ? *gInstalled : DefaultOs(); }

void ResetOsForTests() {
  ResetLinuxOs();
#ifdef ZMR_FAULT_INJECTION
  ResetFaults();
#endif
}

OsApi* SetOs(OsApi* api) {
  OsApi* previous = gInstalled;
  gInstalled = api;
  return previous;
}

#define ZMR_OS_FORWARD(name, params, args, subject) \
  APIRET name params { return CurrentOs().name args; }
ZMR_OS_OPERATIONS(ZMR_OS_FORWARD)
#undef ZMR_OS_FORWARD
void DosExit(int status) {
  CurrentOs().DosExit(status);
  std::abort();  // an implementation whose exit returns is broken
}

APIRET OsApi::DosQueryFindPassed(HDIR, std::uint32_t, FILEFINDBUF4L*) { return ERROR_NO_MORE_FILES; }

// The move of a layer that has no rename of its own: DosCopy puts the new file in place only when
// it is complete, so the target is either the old file or the whole new one; then the old name
// goes, read-only or not.
APIRET OsApi::DosMove(const char* from, const char* to) {
  // DosCopy would put the file into a directory of that name: a move never does.
  FILESTATUS3L target{};
  if (DosQueryPathInfo(to, FIL_STANDARDL, &target, sizeof target) == NO_ERROR &&
      (target.attrFile & FILE_DIRECTORY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // A moved file keeps its EAs: a target that cannot keep them all is not made.
  APIRET rc = DosCopy(from, to, DCPY_EXISTING | DCPY_FAILEAS);
  if (rc != NO_ERROR) return rc;
  rc = DosDelete(from);
  if (rc == ERROR_ACCESS_DENIED) {
    FILESTATUS3L st{};
    rc = DosQueryPathInfo(from, FIL_STANDARDL, &st, sizeof st);
    if (rc == NO_ERROR) {
      st.attrFile = FILE_NORMAL;
      rc = DosSetPathInfo(from, FIL_STANDARDL, &st, sizeof st, 0);
    }
    if (rc == NO_ERROR) rc = DosDelete(from);
  }
  return rc;
}
