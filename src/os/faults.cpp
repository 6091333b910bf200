// Fault injection: a wrapper in front of the Linux implementation that makes chosen operations
// fail. ZMR_FAULTS holds "Operation,pattern,rc[,count]" entries separated by ';', read once. The
// pattern (* and ?, ASCII case ignored) is matched against the path or name an operation was
// given; for an operation on a handle, against the path the handle was opened with (the search
// the file pattern for searches, "" for the standard handles); operations without a path match against ""
// (so "*" takes them). A name that the program gives as ".\E:" (LocalName) is matched as the
// user sees it, "E:". count: only the first N matching calls fail. DosCopy's data transfer asks
// "DosCopyRead" with its source and "DosCopyWrite" with its destination file after each step, so
// a copy can fail half-way; "DosCopyUnnamed" is asked with the destination before a copy is
// written under no name, and a code makes it take a hidden temporary name instead, as on a file
// system without O_TMPFILE. The return code written "pause" fails nothing: when such a rule
// strikes, the process stops itself (SIGSTOP) just before the operation, so that a test can change
// the trees at that point and let the run go on with SIGCONT.
#ifdef ZMR_FAULT_INJECTION

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "os/linux_os.h"
#include "os/split.h"

namespace zos {
namespace {

struct FaultRule {
  std::string op;
  std::string pattern;
  APIRET rc = 0;
  std::uint32_t count = 0;  // 0: every matching call
  std::uint32_t hits = 0;
  bool pause = false;  // stop the process instead of failing the call
};

class FaultOs final : public PassThroughOs {
 public:
  FaultOs() : PassThroughOs(LinuxOs()) {}

  void Reset() {
    read_ = false;
    rules_.clear();
    handles_.clear();
    searches_.clear();
    Impl().WatchCopySteps(nullptr);
  }

  // The return code a call fails with, 0 to let it pass.
  APIRET Check(std::string_view op, const char* path) {
    if (!read_) Read();
    if (rules_.empty()) return NO_ERROR;
    const char* shown = path == nullptr ? "" : ShownName(path);
    for (FaultRule& r : rules_) {
      if (r.op != op || !WildMatch(r.pattern.c_str(), shown, true)) continue;
      if (r.count != 0) {
        if (r.hits >= r.count) continue;
        ++r.hits;
      }
      if (r.pause) {
        raise(SIGSTOP);
        continue;
      }
      return r.rc;
    }
    return NO_ERROR;
  }

  APIRET DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) override {
    if (APIRET rc = Check("DosQueryCurrentDisk", ""); rc != NO_ERROR) return rc;
    return next_.DosQueryCurrentDisk(pdisknum, plogical);
  }
  APIRET DosError(std::uint32_t flags) override {
    if (APIRET rc = Check("DosError", ""); rc != NO_ERROR) return rc;
    return next_.DosError(flags);
  }
  APIRET DosSetDefaultDisk(std::uint32_t disknum) override {
    if (APIRET rc = Check("DosSetDefaultDisk", DriveText(disknum)); rc != NO_ERROR) return rc;
    return next_.DosSetDefaultDisk(disknum);
  }
  APIRET DosSetCurrentDir(const char* dir) override {
    if (APIRET rc = Check("DosSetCurrentDir", dir); rc != NO_ERROR) return rc;
    return next_.DosSetCurrentDir(dir);
  }
  APIRET DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) override {
    if (APIRET rc = Check("DosQueryCurrentDir", DriveText(disknum)); rc != NO_ERROR) return rc;
    return next_.DosQueryCurrentDir(disknum, pBuf, pcbBuf);
  }
  APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) override {
    if (APIRET rc = Check("DosQueryPathInfo", path); rc != NO_ERROR) return rc;
    return next_.DosQueryPathInfo(path, level, buf, cb);
  }
  APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                        std::uint32_t options) override {
    if (APIRET rc = Check("DosSetPathInfo", path); rc != NO_ERROR) return rc;
    return next_.DosSetPathInfo(path, level, buf, cb, options);
  }
  APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                      std::uint32_t* pcount, std::uint32_t level) override {
    if (APIRET rc = Check("DosFindFirst", fileSpec); rc != NO_ERROR) {
      if (pcount != nullptr) *pcount = 0;
      return rc;
    }
    APIRET rc = next_.DosFindFirst(fileSpec, phdir, attr, buf, cb, pcount, level);
    if (phdir != nullptr && !rules_.empty()) searches_[*phdir] = fileSpec == nullptr ? "" : fileSpec;
    return rc;
  }
  APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) override {
    if (APIRET rc = Check("DosFindNext", SearchSpec(hdir)); rc != NO_ERROR) {
      if (pcount != nullptr) *pcount = 0;
      return rc;
    }
    return next_.DosFindNext(hdir, buf, cb, pcount);
  }
  APIRET DosFindClose(HDIR hdir) override {
    APIRET rc = Check("DosFindClose", SearchSpec(hdir));
    searches_.erase(hdir);
    if (rc != NO_ERROR) {
      next_.DosFindClose(hdir);  // the handle goes all the same
      return rc;
    }
    return next_.DosFindClose(hdir);
  }
  APIRET DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry) override {
    if (APIRET rc = Check("DosQueryFindPassed", SearchSpec(hdir)); rc != NO_ERROR) return rc;
    return next_.DosQueryFindPassed(hdir, ulEntry, pEntry);
  }
  APIRET DosCopy(const char* src, const char* dst, std::uint32_t option) override {
    if (APIRET rc = Check("DosCopy", src); rc != NO_ERROR) return rc;
    return next_.DosCopy(src, dst, option);
  }
  APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                  std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                  EAOP2* peaop2) override {
    if (APIRET rc = Check("DosOpenL", name); rc != NO_ERROR) return rc;
    APIRET rc = next_.DosOpenL(name, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, peaop2);
    if (rc == NO_ERROR && phf != nullptr && !rules_.empty()) handles_[*phf] = name;
    return rc;
  }
  APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    if (APIRET rc = Check("DosRead", HandlePath(hf)); rc != NO_ERROR) {
      if (pcbActual != nullptr) *pcbActual = 0;
      return rc;
    }
    return next_.DosRead(hf, buf, cb, pcbActual);
  }
  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    if (APIRET rc = Check("DosWrite", HandlePath(hf)); rc != NO_ERROR) {
      if (pcbActual != nullptr) *pcbActual = 0;
      return rc;
    }
    return next_.DosWrite(hf, buf, cb, pcbActual);
  }
  APIRET DosClose(HFILE hf) override {
    APIRET rc = Check("DosClose", HandlePath(hf));
    handles_.erase(hf);
    if (rc != NO_ERROR) {
      next_.DosClose(hf);  // no descriptor is left behind
      return rc;
    }
    return next_.DosClose(hf);
  }
  APIRET DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) override {
    if (APIRET rc = Check("DosSetFilePtrL", HandlePath(hf)); rc != NO_ERROR) return rc;
    return next_.DosSetFilePtrL(hf, ib, method, pibActual);
  }
  APIRET DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) override {
    if (APIRET rc = Check("DosSetFileInfo", HandlePath(hf)); rc != NO_ERROR) return rc;
    return next_.DosSetFileInfo(hf, level, buf, cb);
  }
  APIRET DosMove(const char* from, const char* to) override {
    if (APIRET rc = Check("DosMove", from); rc != NO_ERROR) return rc;
    return next_.DosMove(from, to);
  }
  APIRET DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds,
                         std::uint32_t* pcMissing) override {
    if (APIRET rc = Check("DosQueryPathIds", path); rc != NO_ERROR) return rc;
    return next_.DosQueryPathIds(path, pIds, pcIds, pcMissing);
  }
  APIRET DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options) override {
    if (APIRET rc = Check("DosCreateDir", dir); rc != NO_ERROR) return rc;
    return next_.DosCreateDir(dir, peaop2, options);
  }
  APIRET DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) override {
    if (APIRET rc = Check("DosCopyDirInfo", dst); rc != NO_ERROR) return rc;
    return next_.DosCopyDirInfo(src, dst, options);
  }
  APIRET DosDelete(const char* file) override {
    if (APIRET rc = Check("DosDelete", file); rc != NO_ERROR) return rc;
    return next_.DosDelete(file);
  }
  APIRET DosDeleteDir(const char* dir) override {
    if (APIRET rc = Check("DosDeleteDir", dir); rc != NO_ERROR) return rc;
    return next_.DosDeleteDir(dir);
  }
  APIRET DosQueryFSAttach(const char* device, std::uint32_t ordinal, std::uint32_t level, FSQBUFFER2* buf,
                          std::uint32_t* pcb) override {
    if (APIRET rc = Check("DosQueryFSAttach", device); rc != NO_ERROR) return rc;
    return next_.DosQueryFSAttach(device, ordinal, level, buf, pcb);
  }
  APIRET DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry, void* pvBuf,
                          std::uint32_t cbBuf, std::uint32_t* pulCount, std::uint32_t ulInfoLevel) override {
    const char* path = "";
    if (ulRefType == ENUMEA_REFTYPE_PATH) {
      path = static_cast<const char*>(pvFile);
    } else if (pvFile != nullptr) {
      HFILE hf;
      std::memcpy(&hf, pvFile, sizeof hf);
      path = HandlePath(hf);
    }
    if (APIRET rc = Check("DosEnumAttribute", path); rc != NO_ERROR) return rc;
    return next_.DosEnumAttribute(ulRefType, pvFile, ulEntry, pvBuf, cbBuf, pulCount, ulInfoLevel);
  }
  APIRET DosMapCase(std::uint32_t cb, const COUNTRYCODE* pcc, char* buf) override {
    if (!read_) Read();
    if (!rules_.empty()) {
      std::string text(buf == nullptr ? "" : std::string(buf, cb));
      if (APIRET rc = Check("DosMapCase", text.c_str()); rc != NO_ERROR) return rc;
    }
    return next_.DosMapCase(cb, pcc, buf);
  }
  APIRET DosGetMessage(const char* const* pTable, std::uint32_t cTable, char* buf, std::uint32_t cbBuf,
                       std::uint32_t msgnum, const char* file, std::uint32_t* pcbMsg) override {
    if (APIRET rc = Check("DosGetMessage", file); rc != NO_ERROR) return rc;
    return next_.DosGetMessage(pTable, cTable, buf, cbBuf, msgnum, file, pcbMsg);
  }
  APIRET DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH) override {
    if (APIRET rc = Check("DosSetRelMaxFH", ""); rc != NO_ERROR) return rc;
    return next_.DosSetRelMaxFH(pcbReqCount, pcbCurMaxFH);
  }
  APIRET DosSetMaxFH(std::uint32_t cFH) override {
    if (APIRET rc = Check("DosSetMaxFH", ""); rc != NO_ERROR) return rc;
    return next_.DosSetMaxFH(cFH);
  }
  APIRET DosGetDateTime(DATETIME* pdt) override {
    if (APIRET rc = Check("DosGetDateTime", ""); rc != NO_ERROR) return rc;
    return next_.DosGetDateTime(pdt);
  }
  APIRET DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt) override {
    if (APIRET rc = Check("DosTimeToDateTime", ""); rc != NO_ERROR) return rc;
    return next_.DosTimeToDateTime(epochSeconds, pdt);
  }
  APIRET DosQueryProgramPath(char* buf, std::uint32_t cb) override {
    if (APIRET rc = Check("DosQueryProgramPath", ""); rc != NO_ERROR) return rc;
    return next_.DosQueryProgramPath(buf, cb);
  }

 private:
  // The fault points inside DosCopy, watched only while a rule names one of them.
  class Steps final : public CopySteps {
   public:
    explicit Steps(FaultOs& os) : os_(os) {}
    APIRET Read(const char* src) override { return os_.Check("DosCopyRead", src); }
    APIRET Wrote(const char* dst) override { return os_.Check("DosCopyWrite", dst); }
    APIRET Unnamed(const char* dst) override { return os_.Check("DosCopyUnnamed", dst); }

   private:
    FaultOs& os_;
  };

  // Parse ZMR_FAULTS; malformed entries are passed over.
  void Read() {
    read_ = true;
    const char* env = std::getenv("ZMR_FAULTS");
    if (env == nullptr) return;
    Pieces entries(env, ';');
    for (std::string_view entry; entries.Next(&entry);) {
      if (entry.empty()) continue;
      std::vector<std::string> fields;
      Pieces parts(entry, ',');
      for (std::string_view field; parts.Next(&field);) fields.emplace_back(field);
      if (fields.size() < 3 || fields.size() > 4 || fields[0].empty()) continue;
      FaultRule r;
      r.op = fields[0];
      r.pattern = fields[1];
      char* end = nullptr;
      r.pause = fields[2] == "pause";
      r.rc = static_cast<APIRET>(std::strtoul(fields[2].c_str(), &end, 10));
      if (!r.pause && (end == fields[2].c_str() || *end != '\0')) continue;
      if (fields.size() == 4) {
        r.count = static_cast<std::uint32_t>(std::strtoul(fields[3].c_str(), &end, 10));
        if (end == fields[3].c_str() || *end != '\0') continue;
      }
      if (r.op == "DosCopyRead" || r.op == "DosCopyWrite" || r.op == "DosCopyUnnamed")
        Impl().WatchCopySteps(&steps_);
      rules_.push_back(std::move(r));
    }
  }

  const char* HandlePath(HFILE hf) const {
    auto it = handles_.find(hf);
    return it == handles_.end() ? "" : it->second.c_str();
  }
  const char* SearchSpec(HDIR h) const {
    auto it = searches_.find(h);
    return it == searches_.end() ? "" : it->second.c_str();
  }
  const char* DriveText(std::uint32_t disknum) {
    driveText_[0] = disknum >= 1 && disknum <= 26 ? static_cast<char>('A' + disknum - 1) : '\0';
    driveText_[1] = driveText_[0] == '\0' ? '\0' : ':';
    driveText_[2] = '\0';
    return driveText_;
  }

  bool read_ = false;
  std::vector<FaultRule> rules_;
  std::map<HFILE, std::string> handles_;
  std::map<HDIR, std::string> searches_;
  char driveText_[3] = {};
  Steps steps_{*this};
};

FaultOs& TheFaultOs() {
  static FaultOs os;
  return os;
}

}  // namespace

void ResetFaults() { TheFaultOs().Reset(); }

}  // namespace zos

OsApi& FaultInjectingOs() { return zos::TheFaultOs(); }

#endif  // ZMR_FAULT_INJECTION
