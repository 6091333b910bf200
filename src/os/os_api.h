// The switch point of the platform layer: every operation of os.h is a method of OsApi, and the
// free functions forward to the implementation installed here. The Linux implementation is the
// default; tests put a pass-through wrapper or a fake in front of it, and fault injection is
// such a wrapper.
#pragma once

#include <cstdlib>

#include "os/os.h"
#include "os/os_ops.h"

class OsApi {
 public:
  virtual ~OsApi() = default;
#define ZMR_OS_PURE(name, params, args, subject) virtual APIRET name params = 0;
  ZMR_OS_OPERATIONS(ZMR_OS_PURE)
#undef ZMR_OS_PURE
  [[noreturn]] virtual void DosExit(int status) = 0;
};
// Defined all the same (api.cpp), for an implementation to call: OsApi::DosQueryFindPassed answers
// 18, for a layer that passes no name over; OsApi::DosMove is the move of a layer without a rename
// of its own, the atomic DosCopy followed by the removal of the old name.

// The implementation the free functions use now.
OsApi& CurrentOs();
// Install another implementation (nullptr: the default again); answers the one it replaces.
OsApi* SetOs(OsApi* api);
// The Linux implementation, for wrappers that pass calls on.
OsApi& LinuxOs();

// Forget the drives, searches and open files of the Linux implementation and read the
// environment (ZMR_DRIVES, ZMR_FAULTS) again at the next call; for tests of the layer.
void ResetOsForTests();
// The Linux implementation's part of it: its drives, searches and open files.
void ResetLinuxOs();

// Watches the Linux implementation's DosCopy (fault injection): Read is asked with the source path after
// each step that read data, Wrote with the destination path after each step that wrote it; a
// return code other than 0 fails the copy there. Unnamed is asked with the destination before a
// file under no name is made: a code other than 0 stages the copy under a hidden temporary name
// instead. Meta is asked with the destination before the staged copy gets its owner, xattrs,
// mode and stamps, Place before each step that names it (a link or rename: for a replacement
// first its temporary name, then the rename over the old file); a code other than 0 fails the
// copy there. A watched copy makes no reflink, which has no steps.
class CopySteps {
 public:
  virtual ~CopySteps() = default;
  virtual APIRET Read(const char* src) = 0;
  virtual APIRET Wrote(const char* dst) = 0;
  virtual APIRET Unnamed(const char* dst) = 0;
  virtual APIRET Meta(const char* dst) = 0;
  virtual APIRET Place(const char* dst) = 0;
};
// Install the watch over the Linux implementation's copies (nullptr: none).
void WatchCopySteps(CopySteps* steps);

// Built with fault injection: the wrapper in front of the Linux implementation that makes chosen
// operations fail (ZMR_FAULTS), and the forgetting of its rules and handles.
OsApi& FaultInjectingOs();
void ResetFaults();

// The dry run (dryrun/): from here on, in front of the implementation installed now, every
// operation that would change an entry of a drive answers as it would have, without doing it, and
// the queries and listings that follow answer as after those changes; handles opened for writing
// from here on take every byte and keep none. Only the first call installs it.
void StartDryRun();

// A wrapper that passes every call on to another implementation; derive from it and override
// the operations a test wants to change.
class PassThroughOs : public OsApi {
 public:
  explicit PassThroughOs(OsApi& next) : next_(next) {}
#define ZMR_OS_PASS(name, params, args, subject) \
  APIRET name params override { return next_.name args; }
  ZMR_OS_OPERATIONS(ZMR_OS_PASS)
#undef ZMR_OS_PASS
  [[noreturn]] void DosExit(int status) override {
    next_.DosExit(status);
    std::abort();  // an implementation whose exit returns is broken
  }

 protected:
  OsApi& next_;
};
