// The free functions of the platform layer forward to the installed implementation.
#include <cstdlib>

#include "os/os_api.h"

namespace {
OsApi* gInstalled = nullptr;
}  // namespace

#ifdef ZMR_FAULT_INJECTION
// The default is the fault-injecting wrapper (faults.cpp), which passes every call on while
// ZMR_FAULTS names none.
OsApi& FaultInjectingOs();
OsApi& DefaultOs() { return FaultInjectingOs(); }
#else
OsApi& DefaultOs() { return LinuxOs(); }
#endif

OsApi& CurrentOs() { return gInstalled != nullptr ? *gInstalled : DefaultOs(); }

OsApi* SetOs(OsApi* api) {
  OsApi* previous = gInstalled;
  gInstalled = api;
  return previous;
}

APIRET DosError(std::uint32_t flags) { return CurrentOs().DosError(flags); }
APIRET DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) {
  return CurrentOs().DosQueryCurrentDisk(pdisknum, plogical);
}
APIRET DosSetDefaultDisk(std::uint32_t disknum) { return CurrentOs().DosSetDefaultDisk(disknum); }
APIRET DosSetCurrentDir(const char* dir) { return CurrentOs().DosSetCurrentDir(dir); }
APIRET DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) {
  return CurrentOs().DosQueryCurrentDir(disknum, pBuf, pcbBuf);
}
APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) {
  return CurrentOs().DosQueryPathInfo(path, level, buf, cb);
}
APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                      std::uint32_t options) {
  return CurrentOs().DosSetPathInfo(path, level, buf, cb, options);
}
APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                    std::uint32_t* pcount, std::uint32_t level) {
  return CurrentOs().DosFindFirst(fileSpec, phdir, attr, buf, cb, pcount, level);
}
APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  return CurrentOs().DosFindNext(hdir, buf, cb, pcount);
}
APIRET DosFindClose(HDIR hdir) { return CurrentOs().DosFindClose(hdir); }
APIRET DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry) {
  return CurrentOs().DosQueryFindPassed(hdir, ulEntry, pEntry);
}
APIRET DosCopy(const char* src, const char* dst, std::uint32_t option) {
  return CurrentOs().DosCopy(src, dst, option);
}
APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                EAOP2* peaop2) {
  return CurrentOs().DosOpenL(name, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, peaop2);
}
APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  return CurrentOs().DosRead(hf, buf, cb, pcbActual);
}
APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  return CurrentOs().DosWrite(hf, buf, cb, pcbActual);
}
APIRET DosClose(HFILE hf) { return CurrentOs().DosClose(hf); }
APIRET DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) {
  return CurrentOs().DosSetFilePtrL(hf, ib, method, pibActual);
}
APIRET DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  return CurrentOs().DosSetFileInfo(hf, level, buf, cb);
}
APIRET DosMove(const char* from, const char* to) { return CurrentOs().DosMove(from, to); }
APIRET DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds, std::uint32_t* pcMissing) {
  return CurrentOs().DosQueryPathIds(path, pIds, pcIds, pcMissing);
}
APIRET DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options) {
  return CurrentOs().DosCreateDir(dir, peaop2, options);
}
APIRET DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) {
  return CurrentOs().DosCopyDirInfo(src, dst, options);
}
APIRET DosDelete(const char* file) { return CurrentOs().DosDelete(file); }
APIRET DosDeleteDir(const char* dir) { return CurrentOs().DosDeleteDir(dir); }
APIRET DosQueryFSAttach(const char* device, std::uint32_t ordinal, std::uint32_t level, FSQBUFFER2* buf,
                        std::uint32_t* pcb) {
  return CurrentOs().DosQueryFSAttach(device, ordinal, level, buf, pcb);
}
APIRET DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry, void* pvBuf,
                        std::uint32_t cbBuf, std::uint32_t* pulCount, std::uint32_t ulInfoLevel) {
  return CurrentOs().DosEnumAttribute(ulRefType, pvFile, ulEntry, pvBuf, cbBuf, pulCount, ulInfoLevel);
}
APIRET DosMapCase(std::uint32_t cb, const COUNTRYCODE* pcc, char* buf) {
  return CurrentOs().DosMapCase(cb, pcc, buf);
}
APIRET DosGetMessage(const char* const* pTable, std::uint32_t cTable, char* buf, std::uint32_t cbBuf,
                     std::uint32_t msgnum, const char* file, std::uint32_t* pcbMsg) {
  return CurrentOs().DosGetMessage(pTable, cTable, buf, cbBuf, msgnum, file, pcbMsg);
}
APIRET DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH) {
  return CurrentOs().DosSetRelMaxFH(pcbReqCount, pcbCurMaxFH);
}
APIRET DosSetMaxFH(std::uint32_t cFH) { return CurrentOs().DosSetMaxFH(cFH); }
APIRET DosGetDateTime(DATETIME* pdt) { return CurrentOs().DosGetDateTime(pdt); }
APIRET DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt) {
  return CurrentOs().DosTimeToDateTime(epochSeconds, pdt);
}
APIRET DosQueryProgramPath(char* buf, std::uint32_t cb) { return CurrentOs().DosQueryProgramPath(buf, cb); }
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
