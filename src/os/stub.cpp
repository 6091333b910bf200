// Placeholder until the Linux layer lands: every operation fails.
#include <cstdlib>

#include "os/os_api.h"

namespace {
// Implements the OsApi interface with fixed return codes and hands the program one shared instance
// of it through LinuxOs. The methods ignore their arguments, keep no state and make no system
// calls, so the order of calls doesn't matter. No output parameter is written: a caller has to
// check the return code before it reads a buffer, count or handle it passed in. Process exit
// stands apart from the class and really does end the process.
class StubOs : public OsApi {
 public:
  // The one method here that returns 0 instead of an error code, whatever number it is given.
  APIRET DosError(std::uint32_t) override { return 0; }
  APIRET DosQueryCurrentDisk(std::uint32_t*, std::uint32_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosSetDefaultDisk(std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosSetCurrentDir(const char*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosQueryCurrentDir(std::uint32_t, char*, std::uint32_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosQueryPathInfo(const char*, std::uint32_t, void*, std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosSetPathInfo(const char*, std::uint32_t, void*, std::uint32_t, std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
  // The HDIR and the count keep whatever the caller put there, so there is no search to continue
  // or close after this.
  APIRET DosFindFirst(const char*, HDIR*, std::uint32_t, void*, std::uint32_t, std::uint32_t*, std::uint32_t) override {
  return ERROR_NOT_SUPPORTED;
}
  APIRET DosFindNext(HDIR, void*, std::uint32_t, std::uint32_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosFindClose(HDIR) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosCopy(const char*, const char*, std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosOpenL(const char*, HFILE*, std::uint32_t*, std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                EAOP2*) override {
  return ERROR_NOT_SUPPORTED;
}
  APIRET DosRead(HFILE, void*, std::uint32_t, std::uint32_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosWrite(HFILE, const void*, std::uint32_t, std::uint32_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosClose(HFILE) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosSetFilePtrL(HFILE, std::int64_t, std::uint32_t, std::int64_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosSetFileInfo(HFILE, std::uint32_t, void*, std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosCreateDir(const char*, EAOP2*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosDelete(const char*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosDeleteDir(const char*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosQueryFSAttach(const char*, std::uint32_t, std::uint32_t, FSQBUFFER2*, std::uint32_t*) override {
  return ERROR_NOT_SUPPORTED;
}
  APIRET DosEnumAttribute(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*,
                        std::uint32_t) override {
  return ERROR_NOT_SUPPORTED;
}
  APIRET DosMapCase(std::uint32_t, const COUNTRYCODE*, char*) override { return ERROR_NOT_SUPPORTED; }
  // Answers with a message-specific code, unlike its neighbours, so a caller can tell a text that
  // was not found from an unsupported call. The buffer and the length stay unwritten.
  APIRET DosGetMessage(const char* const*, std::uint32_t, char*, std::uint32_t, std::uint32_t, const char*,
                     std::uint32_t*) override {
  return ERROR_MR_MID_NOT_FOUND;
}
  APIRET DosSetRelMaxFH(std::int32_t*, std::uint32_t*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosSetMaxFH(std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosGetDateTime(DATETIME*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosTimeToDateTime(std::int64_t, DATETIME*) override { return ERROR_NOT_SUPPORTED; }
  APIRET DosQueryProgramPath(char*, std::uint32_t) override { return ERROR_NOT_SUPPORTED; }
};
}  // namespace

// Built on the first call, which C++ makes safe between threads; later calls return the same
// object. The caller gets a reference and must not delete it.
OsApi& LinuxOs() {
  static StubOs os;
  return os;
}

// _Exit skips atexit handlers and static destructors, and on Linux leaves stdio buffers unflushed,
// so output must be written out before this call. The parent sees only the low 8 bits of status:
// -1 arrives as 255.
void DosExit(int status) { std::_Exit(status); }
