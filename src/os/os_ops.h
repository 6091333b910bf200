// The operations of the platform layer, listed once: name, parameters, the arguments as they are
// passed on, and the name a fault rule is matched against (faults/). os.h holds each
// operation's contract; the interface and the wrappers (os_api.h), the forwarding free functions
// (api.cpp), the Linux implementation's declarations (linux/linux_os.h) and the fault wrapper
// (faults/) are made from this list. DosExit, which answers nothing, is written out where it
// is needed.
#pragma once

// X(name, (parameters), (arguments), subject)
#define ZMR_OS_OPERATIONS(X)                                                                                 \
  X(DosError, (std::uint32_t flags), (flags), Nothing())                                                     \
  X(DosQueryCurrentDisk, (std::uint32_t * pdisknum, std::uint32_t * plogical), (pdisknum, plogical),         \
    Nothing())                                                                                               \
  X(DosSetDefaultDisk, (std::uint32_t disknum), (disknum), DriveName(disknum))                               \
  X(DosSetCurrentDir, (const char* dir), (dir), dir)                                                         \
  X(DosQueryCurrentDir, (std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf), (disknum, pBuf, pcbBuf), \
    DriveName(disknum))                                                                                      \
  X(DosQueryPathInfo, (const char* path, std::uint32_t level, void* buf, std::uint32_t cb),                  \
    (path, level, buf, cb), path)                                                                            \
  X(DosSetPathInfo,                                                                                          \
    (const char* path, std::uint32_t level, void* buf, std::uint32_t cb, std::uint32_t options),             \
    (path, level, buf, cb, options), path)                                                                   \
  X(DosFindFirst,                                                                                            \
    (const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,                     \
     std::uint32_t* pcount, std::uint32_t level),                                                            \
    (fileSpec, phdir, attr, buf, cb, pcount, level), fileSpec)                                               \
  X(DosFindNext, (HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount), (hdir, buf, cb, pcount),   \
    SearchSpec(hdir))                                                                                        \
  X(DosFindClose, (HDIR hdir), (hdir), SearchSpec(hdir))                                                     \
  X(DosQueryFindPassed, (HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L * pEntry), (hdir, ulEntry, pEntry), \
    SearchSpec(hdir))                                                                                        \
  X(DosCopy, (const char* src, const char* dst, std::uint32_t option), (src, dst, option), src)              \
  X(DosOpenL,                                                                                                \
    (const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile, std::uint32_t ulAttribute, \
     std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode, EAOP2* peaop2),                                    \
    (name, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, peaop2), name)                      \
  X(DosRead, (HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual), (hf, buf, cb, pcbActual),    \
    HandlePath(hf))                                                                                          \
  X(DosWrite, (HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual),                       \
    (hf, buf, cb, pcbActual), HandlePath(hf))                                                                \
  X(DosClose, (HFILE hf), (hf), HandlePath(hf))                                                              \
  X(DosSetFilePtrL, (HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t * pibActual),             \
    (hf, ib, method, pibActual), HandlePath(hf))                                                             \
  X(DosQueryFileInfo, (HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb), (hf, level, buf, cb),    \
    HandlePath(hf))                                                                                          \
  X(DosSetFileInfo, (HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb), (hf, level, buf, cb),      \
    HandlePath(hf))                                                                                          \
  X(DosMove, (const char* from, const char* to), (from, to), from)                                           \
  X(DosLinkFile, (const char* existing, const char* link), (existing, link), link)                           \
  X(DosQueryPathIds, (const char* path, PATHID* pIds, std::uint32_t* pcIds, std::uint32_t* pcMissing),       \
    (path, pIds, pcIds, pcMissing), path)                                                                    \
  X(DosCreateDir, (const char* dir, EAOP2* peaop2, std::uint32_t options), (dir, peaop2, options), dir)      \
  X(DosOpenPrivateFile,                                                                                      \
    (const char* dir, const char* below, const char* name, std::uint32_t fsOpenFlags, HFILE* phf),           \
    (dir, below, name, fsOpenFlags, phf), dir)                                                               \
  X(DosCopyDirInfo, (const char* src, const char* dst, std::uint32_t options), (src, dst, options), dst)     \
  X(DosSyncMeta, (const char* src, const char* dst, std::uint32_t options, std::uint32_t* pfChanged),        \
    (src, dst, options, pfChanged), dst)                                                                     \
  X(DosDelete, (const char* file), (file), file)                                                             \
  X(DosDeleteDir, (const char* dir), (dir), dir)                                                             \
  X(DosQueryFSAttach,                                                                                        \
    (const char* device, std::uint32_t ordinal, std::uint32_t level, FSQBUFFER2* buf, std::uint32_t* pcb),   \
    (device, ordinal, level, buf, pcb), device)                                                              \
  X(DosEnumAttribute,                                                                                        \
    (std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry, void* pvBuf, std::uint32_t cbBuf,   \
     std::uint32_t* pulCount, std::uint32_t ulInfoLevel),                                                    \
    (ulRefType, pvFile, ulEntry, pvBuf, cbBuf, pulCount, ulInfoLevel), EaTarget(ulRefType, pvFile))          \
  X(DosMapCase, (std::uint32_t cb, const COUNTRYCODE* pcc, char* buf), (cb, pcc, buf), CaseText(buf, cb))    \
  X(DosGetMessage,                                                                                           \
    (const char* const* pTable, std::uint32_t cTable, char* buf, std::uint32_t cbBuf, std::uint32_t msgnum,  \
     const char* file, std::uint32_t* pcbMsg),                                                               \
    (pTable, cTable, buf, cbBuf, msgnum, file, pcbMsg), file)                                                \
  X(DosSetRelMaxFH, (std::int32_t * pcbReqCount, std::uint32_t * pcbCurMaxFH), (pcbReqCount, pcbCurMaxFH),   \
    Nothing())                                                                                               \
  X(DosSetMaxFH, (std::uint32_t cFH), (cFH), Nothing())                                                      \
  X(DosGetDateTime, (DATETIME * pdt), (pdt), Nothing())                                                      \
  X(DosTimeToDateTime, (std::int64_t epochSeconds, DATETIME * pdt), (epochSeconds, pdt), Nothing())          \
  X(DosQueryProgramPath, (char* buf, std::uint32_t cb), (buf, cb), Nothing())
