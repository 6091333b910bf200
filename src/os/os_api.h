// The switch point of the platform layer: every operation of os.h is a method of OsApi, and the
// free functions forward to the implementation installed here. The Linux implementation is the
// default; tests put a pass-through wrapper or a fake in front of it, and fault injection is
// such a wrapper.
#pragma once

#include <cstdlib>

#include "os/os.h"

class OsApi {
 public:
  virtual ~OsApi() = default;
  virtual APIRET DosError(std::uint32_t flags) = 0;
  virtual APIRET DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) = 0;
  virtual APIRET DosSetDefaultDisk(std::uint32_t disknum) = 0;
  virtual APIRET DosSetCurrentDir(const char* dir) = 0;
  virtual APIRET DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) = 0;
  virtual APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) = 0;
  virtual APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                                std::uint32_t options) = 0;
  virtual APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf,
                              std::uint32_t cb, std::uint32_t* pcount, std::uint32_t level) = 0;
  virtual APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) = 0;
  virtual APIRET DosFindClose(HDIR hdir) = 0;
  // Not pure: a layer that passes no name over answers 18.
  virtual APIRET DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry);
  virtual APIRET DosCopy(const char* src, const char* dst, std::uint32_t option) = 0;
  virtual APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                          std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                          EAOP2* peaop2) = 0;
  virtual APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) = 0;
  virtual APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) = 0;
  virtual APIRET DosClose(HFILE hf) = 0;
  virtual APIRET DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) = 0;
  virtual APIRET DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) = 0;
  // Not pure: a layer without a rename of its own gets the atomic DosCopy followed by the
  // removal of the old name (api.cpp).
  virtual APIRET DosMove(const char* from, const char* to);
  virtual APIRET DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds,
                                 std::uint32_t* pcMissing) = 0;
  virtual APIRET DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options) = 0;
  virtual APIRET DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) = 0;
  virtual APIRET DosDelete(const char* file) = 0;
  virtual APIRET DosDeleteDir(const char* dir) = 0;
  virtual APIRET DosQueryFSAttach(const char* device, std::uint32_t ordinal, std::uint32_t level,
                                  FSQBUFFER2* buf, std::uint32_t* pcb) = 0;
  virtual APIRET DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry,
                                  void* pvBuf, std::uint32_t cbBuf, std::uint32_t* pulCount,
                                  std::uint32_t ulInfoLevel) = 0;
  virtual APIRET DosMapCase(std::uint32_t cb, const COUNTRYCODE* pcc, char* buf) = 0;
  virtual APIRET DosGetMessage(const char* const* pTable, std::uint32_t cTable, char* buf,
                               std::uint32_t cbBuf, std::uint32_t msgnum, const char* file,
                               std::uint32_t* pcbMsg) = 0;
  virtual APIRET DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH) = 0;
  virtual APIRET DosSetMaxFH(std::uint32_t cFH) = 0;
  virtual APIRET DosGetDateTime(DATETIME* pdt) = 0;
  virtual APIRET DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt) = 0;
  virtual APIRET DosQueryProgramPath(char* buf, std::uint32_t cb) = 0;
  [[noreturn]] virtual void DosExit(int status) = 0;
};

// The implementation the free functions use now.
OsApi& CurrentOs();
// Install another implementation (nullptr: the default again); answers the one it replaces.
OsApi* SetOs(OsApi* api);
// The Linux implementation, for wrappers that pass calls on.
OsApi& LinuxOs();

// Forget the drives, searches and open files of the Linux implementation and read the
// environment (ZMR_DRIVES, ZMR_FAULTS) again at the next call; for tests of the layer.
void ResetOsForTests();

// A wrapper that passes every call on to another implementation; derive from it and override
// the operations a test wants to change.
class PassThroughOs : public OsApi {
 public:
  explicit PassThroughOs(OsApi& next) : next_(next) {}
  APIRET DosError(std::uint32_t flags) override { return next_.DosError(flags); }
  APIRET DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) override {
    return next_.DosQueryCurrentDisk(pdisknum, plogical);
  }
  APIRET DosSetDefaultDisk(std::uint32_t disknum) override { return next_.DosSetDefaultDisk(disknum); }
  APIRET DosSetCurrentDir(const char* dir) override { return next_.DosSetCurrentDir(dir); }
  APIRET DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) override {
    return next_.DosQueryCurrentDir(disknum, pBuf, pcbBuf);
  }
  APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) override {
    return next_.DosQueryPathInfo(path, level, buf, cb);
  }
  APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                        std::uint32_t options) override {
    return next_.DosSetPathInfo(path, level, buf, cb, options);
  }
  APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                      std::uint32_t* pcount, std::uint32_t level) override {
    return next_.DosFindFirst(fileSpec, phdir, attr, buf, cb, pcount, level);
  }
  APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) override {
    return next_.DosFindNext(hdir, buf, cb, pcount);
  }
  APIRET DosFindClose(HDIR hdir) override { return next_.DosFindClose(hdir); }
  APIRET DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry) override {
    return next_.DosQueryFindPassed(hdir, ulEntry, pEntry);
  }
  APIRET DosCopy(const char* src, const char* dst, std::uint32_t option) override {
    return next_.DosCopy(src, dst, option);
  }
  APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                  std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                  EAOP2* peaop2) override {
    return next_.DosOpenL(name, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, peaop2);
  }
  APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    return next_.DosRead(hf, buf, cb, pcbActual);
  }
  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    return next_.DosWrite(hf, buf, cb, pcbActual);
  }
  APIRET DosClose(HFILE hf) override { return next_.DosClose(hf); }
  APIRET DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) override {
    return next_.DosSetFilePtrL(hf, ib, method, pibActual);
  }
  APIRET DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) override {
    return next_.DosSetFileInfo(hf, level, buf, cb);
  }
  APIRET DosMove(const char* from, const char* to) override { return next_.DosMove(from, to); }
  APIRET DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds,
                         std::uint32_t* pcMissing) override {
    return next_.DosQueryPathIds(path, pIds, pcIds, pcMissing);
  }
  APIRET DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options) override {
    return next_.DosCreateDir(dir, peaop2, options);
  }
  APIRET DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) override {
    return next_.DosCopyDirInfo(src, dst, options);
  }
  APIRET DosDelete(const char* file) override { return next_.DosDelete(file); }
  APIRET DosDeleteDir(const char* dir) override { return next_.DosDeleteDir(dir); }
  APIRET DosQueryFSAttach(const char* device, std::uint32_t ordinal, std::uint32_t level, FSQBUFFER2* buf,
                          std::uint32_t* pcb) override {
    return next_.DosQueryFSAttach(device, ordinal, level, buf, pcb);
  }
  APIRET DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry, void* pvBuf,
                          std::uint32_t cbBuf, std::uint32_t* pulCount, std::uint32_t ulInfoLevel) override {
    return next_.DosEnumAttribute(ulRefType, pvFile, ulEntry, pvBuf, cbBuf, pulCount, ulInfoLevel);
  }
  APIRET DosMapCase(std::uint32_t cb, const COUNTRYCODE* pcc, char* buf) override {
    return next_.DosMapCase(cb, pcc, buf);
  }
  APIRET DosGetMessage(const char* const* pTable, std::uint32_t cTable, char* buf, std::uint32_t cbBuf,
                       std::uint32_t msgnum, const char* file, std::uint32_t* pcbMsg) override {
    return next_.DosGetMessage(pTable, cTable, buf, cbBuf, msgnum, file, pcbMsg);
  }
  APIRET DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH) override {
    return next_.DosSetRelMaxFH(pcbReqCount, pcbCurMaxFH);
  }
  APIRET DosSetMaxFH(std::uint32_t cFH) override { return next_.DosSetMaxFH(cFH); }
  APIRET DosGetDateTime(DATETIME* pdt) override { return next_.DosGetDateTime(pdt); }
  APIRET DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt) override {
    return next_.DosTimeToDateTime(epochSeconds, pdt);
  }
  APIRET DosQueryProgramPath(char* buf, std::uint32_t cb) override {
    return next_.DosQueryProgramPath(buf, cb);
  }
  [[noreturn]] void DosExit(int status) override {
    next_.DosExit(status);
    std::abort();  // an implementation whose exit returns is broken
  }

 protected:
  OsApi& next_;
};
