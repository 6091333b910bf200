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
// system without O_TMPFILE; "DosCopyMeta" before the copy's metadata is set, "DosCopyPlace" before
// each step that gives the finished copy a name (a link, then for a replacement the rename). The return code
// written "pause" fails nothing: when such a rule strikes, the process stops itself (SIGSTOP) just before the
// operation, so that a test can change the trees at that point and let the run go on with SIGCONT.
#ifdef ZMR_FAULT_INJECTION

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "os/os_api.h"
#include "os/os_ops.h"
#include "os/split.h"

namespace zos {
namespace {

// The fault points inside DosCopy (Steps below).
constexpr std::string_view kCopySteps[] = {"DosCopyRead", "DosCopyWrite", "DosCopyUnnamed", "DosCopyMeta",
                                           "DosCopyPlace"};
bool IsCopyStep(std::string_view op) {
  for (std::string_view step : kCopySteps)
    if (op == step) return true;
  return false;
}

// Patterns and names are matched with ASCII letters in upper case.
std::string UpperText(std::string_view text) {
  std::string up(text);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return up;
}

struct FaultRule {
  std::string op;
  std::string pattern;
  APIRET rc = 0;
  std::uint32_t count = 0;  // 0: every matching call
  std::uint32_t hits = 0;
  bool pause = false;  // stop the process instead of failing the call
};

// The rules, and every operation checked against them before it is passed on; FaultOs adds what
// some operations do beyond that.
class FaultBase : public PassThroughOs {
 public:
  FaultBase() : PassThroughOs(LinuxOs()) {}

  void Reset() {
    read_ = false;
    rules_.clear();
    handles_.clear();
    searches_.clear();
    WatchCopySteps(nullptr);
  }

  // The return code a call fails with, 0 to let it pass.
  APIRET Check(std::string_view op, const char* path) {
    if (!read_) Read();
    if (rules_.empty()) return NO_ERROR;
    const std::string shown = UpperText(path == nullptr ? "" : ShownName(path));
    for (FaultRule& r : rules_) {
      if (r.op != op || WildCmp(shown.c_str(), r.pattern.c_str()) != 0) continue;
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

#define ZMR_FAULT_CHECK(name, params, args, subject)                  \
  APIRET name params override {                                       \
    if (APIRET rc = Check(#name, subject); rc != NO_ERROR) return rc; \
    return next_.name args;                                           \
  }
  ZMR_OS_OPERATIONS(ZMR_FAULT_CHECK)
#undef ZMR_FAULT_CHECK

 protected:
  // The fault points inside DosCopy, watched only while a rule names one of them.
  class Steps final : public CopySteps {
   public:
    explicit Steps(FaultBase& os) : os_(os) {}
    APIRET Read(const char* src) override { return os_.Check("DosCopyRead", src); }
    APIRET Wrote(const char* dst) override { return os_.Check("DosCopyWrite", dst); }
    APIRET Unnamed(const char* dst) override { return os_.Check("DosCopyUnnamed", dst); }
    APIRET Meta(const char* dst) override { return os_.Check("DosCopyMeta", dst); }
    APIRET Place(const char* dst) override { return os_.Check("DosCopyPlace", dst); }

   private:
    FaultBase& os_;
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
      r.pattern = UpperText(fields[1]);
      char* end = nullptr;
      r.pause = fields[2] == "pause";
      r.rc = static_cast<APIRET>(std::strtoul(fields[2].c_str(), &end, 10));
      if (!r.pause && (end == fields[2].c_str() || *end != '\0')) continue;
      if (fields.size() == 4) {
        r.count = static_cast<std::uint32_t>(std::strtoul(fields[3].c_str(), &end, 10));
        if (end == fields[3].c_str() || *end != '\0') continue;
      }
      if (IsCopyStep(r.op)) WatchCopySteps(&steps_);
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
  // What the rules of the other operations are matched against.
  static const char* Nothing() { return ""; }
  const char* DriveName(std::uint32_t disknum) {
    driveText_[0] = disknum >= 1 && disknum <= 26 ? static_cast<char>('A' + disknum - 1) : '\0';
    driveText_[1] = driveText_[0] == '\0' ? '\0' : ':';
    driveText_[2] = '\0';
    return driveText_;
  }
  const char* EaTarget(std::uint32_t refType, const void* file) const {
    if (refType == ENUMEA_REFTYPE_PATH) return static_cast<const char*>(file);
    if (file == nullptr) return "";
    HFILE hf;
    std::memcpy(&hf, file, sizeof hf);
    return HandlePath(hf);
  }
  // The text to be mapped, copied only while there are rules.
  const char* CaseText(const char* buf, std::uint32_t cb) {
    if (!read_) Read();
    if (rules_.empty()) return "";
    caseText_ = buf == nullptr ? std::string() : std::string(buf, cb);
    return caseText_.c_str();
  }

  bool read_ = false;
  std::vector<FaultRule> rules_;
  std::map<HFILE, std::string> handles_;
  std::map<HDIR, std::string> searches_;
  char driveText_[3] = {};
  std::string caseText_;
  Steps steps_{*this};
};

// Searches and handles are remembered by what they were opened with, and an injected failure
// gives back what a failure of the operation gives.
class FaultOs final : public FaultBase {
 public:
  APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                      std::uint32_t* pcount, std::uint32_t level) override {
    if (APIRET rc = CheckCounted("DosFindFirst", fileSpec, pcount); rc != NO_ERROR) return rc;
    APIRET rc = next_.DosFindFirst(fileSpec, phdir, attr, buf, cb, pcount, level);
    if (phdir != nullptr && !rules_.empty()) searches_[*phdir] = fileSpec == nullptr ? "" : fileSpec;
    return rc;
  }
  APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) override {
    if (APIRET rc = CheckCounted("DosFindNext", SearchSpec(hdir), pcount); rc != NO_ERROR) return rc;
    return next_.DosFindNext(hdir, buf, cb, pcount);
  }
  // The handle goes all the same.
  APIRET DosFindClose(HDIR hdir) override {
    const APIRET rc = Check("DosFindClose", SearchSpec(hdir));
    searches_.erase(hdir);
    const APIRET closed = next_.DosFindClose(hdir);
    return rc != NO_ERROR ? rc : closed;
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
    if (APIRET rc = CheckCounted("DosRead", HandlePath(hf), pcbActual); rc != NO_ERROR) return rc;
    return next_.DosRead(hf, buf, cb, pcbActual);
  }
  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    if (APIRET rc = CheckCounted("DosWrite", HandlePath(hf), pcbActual); rc != NO_ERROR) return rc;
    return next_.DosWrite(hf, buf, cb, pcbActual);
  }
  // No descriptor is left behind.
  APIRET DosClose(HFILE hf) override {
    const APIRET rc = Check("DosClose", HandlePath(hf));
    handles_.erase(hf);
    const APIRET closed = next_.DosClose(hf);
    return rc != NO_ERROR ? rc : closed;
  }

 private:
  // Check for an operation that counts what it did in *done: a failure counts nothing.
  APIRET CheckCounted(std::string_view op, const char* path, std::uint32_t* done) {
    const APIRET rc = Check(op, path);
    if (rc != NO_ERROR && done != nullptr) *done = 0;
    return rc;
  }
};

FaultOs& TheFaultOs() {
  static FaultOs os;
  return os;
}

}  // namespace

}  // namespace zos

void ResetFaults() { zos::TheFaultOs().Reset(); }

OsApi& FaultInjectingOs() { return zos::TheFaultOs(); }

#endif  // ZMR_FAULT_INJECTION
