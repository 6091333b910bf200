// The dry run: a wrapper in front of the installed implementation that answers every operation
// that would change an entry as a real run's would be answered, without doing it, and keeps what
// the run "did" in a small overlay, so that the queries that follow answer as after a real run: a
// directory it made lists as empty and holds nothing, a file it copied answers with its source's
// information, an entry it deleted is absent and no longer listed, attributes it set are read
// back. Queries and listings go on to the trees, which are never written: nothing is created,
// opened for writing, renamed, linked, removed or given attributes, stamps, xattrs, owner or
// permissions. Handles opened before (the log) are written as ever; a write opened from here on
// gets a handle of the dry run's own, which takes every byte and keeps none.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/ea_list.h"
#include "os/os_api.h"

namespace zos {
namespace {

constexpr std::uint32_t kAttrBits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
constexpr std::uint32_t kEveryEntry = FILE_DIRECTORY | kAttrBits;
constexpr HFILE kFirstHandle = 0x7F000000u;  // the dry run's own handles, beyond the layer's
constexpr std::uint32_t kListBufSize = 16384;
constexpr std::uint32_t kListCount = 64;
constexpr std::size_t kFixed = offsetof(FILEFINDBUF4L, achName);

// What the run did to an entry.
enum class Did : std::uint8_t {
  Attrs,    // an entry of the trees given attributes (attr)
  Deleted,  // removed
  Copied,   // a file put in place: a copy of from ("" for a file made empty)
  Made,     // a directory made
};

struct Entry {
  Did did = Did::Attrs;
  bool hasAttr = false;
  std::uint32_t attr = 0;
  std::string from;
  std::uint32_t eaSize = 4;  // of a file made empty
  bool real = false;         // an entry of the trees stood there before
  bool metaKept = false;     // its metadata brought up to its source's
};

// Where a path stands after what the run did.
enum class At : std::uint8_t {
  Real,       // as the trees have it (entry: attributes set on it, or none)
  Gone,       // deleted
  GoneAbove,  // a directory on the way deleted or missing
  Copied,
  Made,
  Absent,  // in a directory made, with nothing put there
};
struct Found {
  At at = At::Real;
  Entry* entry = nullptr;
};

// A search of a drive's directory. Where the run had put entries under new names when it began,
// the trees' listing is read whole at once and the two are handed out merged in byte order of
// names, as the layer sorts a listing; entries put there later come after the trees' own.
struct Search {
  std::string dir;
  bool own = false;        // a handle of the dry run's own (in a directory it made): none below
  bool adds = false;       // "*" at FIL_QUERYEASIZEL, which the walk asks: the new entries are given
  bool treesDone = false;  // the trees' listing has ended
  std::uint32_t attr = 0;
  std::vector<std::string> added;  // the full paths, in byte order of names
  std::size_t next = 0;
  bool merged = false;              // the trees' entries are those of real, read at the start
  std::vector<FILEFINDBUF4L> real;  // the trees' listing as the layer gave it
  std::size_t realNext = 0;
  APIRET realEnd = ERROR_NO_MORE_FILES;  // what the trees' listing ended with
};
constexpr HDIR kFirstSearch = 0x7F000000u;  // the dry run's own searches, beyond the layer's

// Whether a search's attribute mask takes an entry of attributes a: directories, hidden and
// system entries only when asked for, and every attribute it must have.
bool MaskTakes(std::uint32_t mask, std::uint32_t a) {
  const std::uint32_t mustHave = (mask >> 8) & (kAttrBits | FILE_DIRECTORY);
  for (const std::uint32_t bit : {FILE_DIRECTORY, FILE_HIDDEN, FILE_SYSTEM})
    if ((a & bit) != 0 && (mask & bit) == 0) return false;
  return (a & mustHave) == mustHave;
}

APIRET AbsentCode(At at) { return at == At::GoneAbove ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND; }

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string_view LastName(std::string_view key) { return key.substr(key.rfind('\\') + 1); }

// The directory that holds the entry of key ("D:\" for one at a drive's root).
std::string_view Parent(std::string_view key) {
  const std::size_t cut = key.rfind('\\');
  return key.substr(0, cut <= 2 ? 3 : cut);
}

// The EA size a query gives for a file holding the EAs of an FEA2LIST (4: none).
std::uint32_t EaSetSize(const EAOP2* eaop) {
  if (eaop == nullptr || eaop->fpFEA2List == nullptr) return 4;
  const void* list = eaop->fpFEA2List;
  ealist::FeaReader chain(list, ealist::kListHead, ealist::ListSize(list));
  std::uint32_t sum = 0;
  while (chain.Next() == ealist::Step::Entry) {
    const ealist::Fea e = chain.Current();
    sum += 9u + e.NameLength() + e.ValueLength();
  }
  return sum == 0 ? 4 : 2 * sum;
}

// The attributes the run set, over those the trees have.
void PatchAttr(std::uint32_t level, void* buf, std::uint32_t cb, const Entry& e) {
  if (!e.hasAttr) return;
  if ((level == FIL_STANDARDL || level == FIL_STANDARD) && cb >= sizeof(FILESTATUS3L)) {
    auto* s = static_cast<FILESTATUS3L*>(buf);
    s->attrFile = (s->attrFile & ~kAttrBits) | e.attr;
  } else if ((level == FIL_QUERYEASIZEL || level == FIL_QUERYEASIZE) && cb >= sizeof(FILESTATUS4L)) {
    auto* s = static_cast<FILESTATUS4L*>(buf);
    s->attrFile = (s->attrFile & ~kAttrBits) | e.attr;
  }
}

// The information of an entry the run made: a new directory, or a file made empty.
APIRET MadeInfo(std::uint32_t level, void* buf, std::uint32_t cb, const Entry& e) {
  const bool dir = e.did == Did::Made;
  const std::uint32_t attr = dir ? FILE_DIRECTORY : (e.hasAttr ? e.attr : FILE_ARCHIVED);
  if (level == FIL_STANDARDL || level == FIL_STANDARD) {
    if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
    FILESTATUS3L s{};
    s.attrFile = attr;
    std::memcpy(buf, &s, sizeof s);
    return NO_ERROR;
  }
  if (level == FIL_QUERYEASIZEL || level == FIL_QUERYEASIZE) {
    if (cb < sizeof(FILESTATUS4L)) return ERROR_BUFFER_OVERFLOW;
    FILESTATUS4L s{};
    s.attrFile = attr;
    s.cbList = dir ? 4 : e.eaSize;
    s.cLinks = 1;
    std::memcpy(buf, &s, sizeof s);
    return NO_ERROR;
  }
  return ERROR_INVALID_LEVEL;
}

class DryRunOs final : public PassThroughOs {
 public:
  explicit DryRunOs(OsApi& next) : PassThroughOs(next) {}

  APIRET DosSetDefaultDisk(std::uint32_t disknum) override {
    const APIRET rc = next_.DosSetDefaultDisk(disknum);
    if (rc == NO_ERROR) disk_ = disknum;
    return rc;
  }
  APIRET DosSetCurrentDir(const char* dir) override;
  APIRET DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) override;
  APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) override;
  APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                        std::uint32_t options) override;
  APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                      std::uint32_t* pcount, std::uint32_t level) override;
  APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) override;
  APIRET DosFindClose(HDIR hdir) override {
    const auto it = searches_.find(hdir);
    const bool own = it != searches_.end() && it->second.own;
    if (it != searches_.end()) searches_.erase(it);
    return own ? NO_ERROR : next_.DosFindClose(hdir);
  }
  APIRET DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry) override {
    const auto it = searches_.find(hdir);
    if (it != searches_.end() && it->second.own) return ERROR_NO_MORE_FILES;
    return next_.DosQueryFindPassed(hdir, ulEntry, pEntry);
  }
  APIRET DosCopy(const char* src, const char* dst, std::uint32_t option) override;
  APIRET DosLinkFile(const char* existing, const char* link) override;
  APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                  std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                  EAOP2* peaop2) override;
  APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    if (!Own(hf)) return next_.DosRead(hf, buf, cb, pcbActual);
    *pcbActual = 0;
    return NO_ERROR;
  }
  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) override {
    if (!Own(hf)) return next_.DosWrite(hf, buf, cb, pcbActual);
    *pcbActual = cb;
    return NO_ERROR;
  }
  APIRET DosClose(HFILE hf) override {
    if (!Own(hf)) return next_.DosClose(hf);
    handles_.erase(hf);
    return NO_ERROR;
  }
  APIRET DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) override {
    if (!Own(hf)) return next_.DosSetFilePtrL(hf, ib, method, pibActual);
    if (pibActual != nullptr) *pibActual = 0;
    return NO_ERROR;
  }
  APIRET DosQueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) override {
    if (!Own(hf)) return next_.DosQueryFileInfo(hf, level, buf, cb);
    return MadeInfo(level, buf, cb, Entry{Did::Copied, false, 0, {}, 4, false, false});
  }
  // Stamps and attributes through a handle are never written.
  APIRET DosSetFileInfo(HFILE, std::uint32_t, void*, std::uint32_t) override { return NO_ERROR; }
  APIRET DosMove(const char* from, const char* to) override;
  APIRET DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options) override;
  APIRET DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) override;
  APIRET DosSyncMeta(const char* src, const char* dst, std::uint32_t options,
                     std::uint32_t* pfChanged) override;
  APIRET DosDelete(const char* file) override;
  APIRET DosDeleteDir(const char* dir) override;
  APIRET DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry, void* pvBuf,
                          std::uint32_t cbBuf, std::uint32_t* pulCount, std::uint32_t ulInfoLevel) override;

 private:
  bool Key(const char* path, std::string* out);
  void AppendComponents(std::string_view rest, std::string* out);
  std::uint32_t DefaultDisk();
  const std::string* Cwd(std::uint32_t drive);
  static std::uint32_t DriveOf(std::string_view key) { return static_cast<std::uint32_t>(key[0] - 'A' + 1); }
  // The path as the implementation is to be given it: as it is, unless its drive's current
  // directory is one the run made (the implementation's is then another), where the full path.
  const char* Pass(const char* path, const std::string& key) const {
    return virtual_[DriveOf(key)] ? key.c_str() : path;
  }
  Found Find(std::string_view key);
  APIRET Stat(const std::string& key, FILESTATUS3L* st) {
    return DosQueryPathInfo(key.c_str(), FIL_STANDARDL, st, sizeof *st);
  }
  std::string Source(const std::string& key) {
    const Found f = Find(key);
    return f.at == At::Copied ? f.entry->from : key;
  }
  void Put(const std::string& key, Entry e);
  void MarkDeleted(const std::string& key);
  bool TreesHave(const std::string& key, APIRET now) const;
  void Touched(const std::string& key);
  const Entry* Listed(std::string_view dir, const char* name);
  bool Deleted(std::string_view dir, const char* name) {
    const Entry* e = Listed(dir, name);
    return e != nullptr && e->did == Did::Deleted;
  }
  bool Empty(const std::string& key);
  bool IsCurrent(const std::string& key) const {
    for (std::uint32_t d = 1; d <= 26; ++d)
      if (cwd_[d] == key) return true;
    return false;
  }
  std::uint32_t Drop(std::string_view dir, void* buf, std::uint32_t cb, std::uint32_t count);
  APIRET Filter(HDIR hdir, std::string_view dir, void* buf, std::uint32_t cb, std::uint32_t want,
                std::uint32_t* pcount);
  void CollectAdded(Search& s);
  bool AddedEntry(const Search& s, const std::string& key, FILEFINDBUF4L* e);
  bool RealEntry(const Search& s, const FILEFINDBUF4L& listed, FILEFINDBUF4L* e);
  APIRET ReadWhole(Search& s, const char* pattern, HDIR* phdir, std::uint32_t* pcount);
  APIRET GiveMerged(Search& s, void* buf, std::uint32_t cb, std::uint32_t want, std::uint32_t* pcount);
  APIRET AfterTrees(Search& s, APIRET rc, void* buf, std::uint32_t cb, std::uint32_t want,
                    std::uint32_t* pcount);
  bool Own(HFILE hf) const { return handles_.count(hf) != 0; }
  HFILE NewHandle() {
    handles_.insert(nextHandle_);
    return nextHandle_++;
  }
  APIRET OpenToRead(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                    std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode);

  std::map<std::string, Entry, std::less<>> done_;  // what the run did, by full path
  std::set<std::string, std::less<>> touchedIn_;    // where an entry was deleted or given attributes
  std::map<HDIR, Search> searches_;                 // by handle
  HDIR nextSearch_ = kFirstSearch;
  std::set<HFILE> handles_;  // the dry run's own
  HFILE nextHandle_ = kFirstHandle;
  std::uint32_t disk_ = 0;             // the default drive; 0 until asked
  std::array<std::string, 27> cwd_{};  // each drive's current directory, as a full path ("" until asked)
  std::array<bool, 27> virtual_{};     // that directory is one the run made
  std::string key_;
  std::string entryKey_;
  std::vector<char> listBuf_;
};

std::uint32_t DryRunOs::DefaultDisk() {
  if (disk_ == 0) {
    std::uint32_t map = 0;
    if (next_.DosQueryCurrentDisk(&disk_, &map) != NO_ERROR) disk_ = 0;
  }
  return disk_;
}

const std::string* DryRunOs::Cwd(std::uint32_t drive) {
  if (drive < 1 || drive > 26) return nullptr;
  std::string& cwd = cwd_[drive];
  if (!cwd.empty()) return &cwd;
  char buf[4100];
  std::uint32_t cb = sizeof buf;
  if (next_.DosQueryCurrentDir(drive, buf, &cb) != NO_ERROR) return nullptr;
  cwd.assign(1, static_cast<char>('A' + drive - 1));
  cwd.append(":\\");
  AppendComponents(buf, &cwd);
  return &cwd;
}

// The components of rest after out ("D:\dir" or "D:\"), "." and ".." taken as a path takes them.
void DryRunOs::AppendComponents(std::string_view rest, std::string* out) {
  if (out->size() == 3) out->pop_back();
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
    const std::string_view part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const std::size_t cut = out->rfind('\\');
      if (cut != std::string::npos && cut >= 2) out->resize(cut);
      continue;
    }
    out->push_back('\\');
    out->append(part);
  }
  if (out->size() == 2) out->push_back('\\');
}

// The full path of a drive's path ("D:\dir\name", the drive letter in upper case); false for a
// host path, which the dry run does not follow.
bool DryRunOs::Key(const char* path, std::string* out) {
  if (path == nullptr || path[0] == '\0' || path[0] == '/') return false;
  std::string_view rest(path);
  std::uint32_t drive = 0;
  if (LooksLikeDrive(path)) {
    drive = static_cast<std::uint32_t>((path[0] & ~0x20) - 'A' + 1);
    rest.remove_prefix(2);
  } else {
    drive = DefaultDisk();
  }
  if (drive < 1 || drive > 26) return false;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    out->assign(1, static_cast<char>('A' + drive - 1));
    out->append(":\\");
  } else {
    const std::string* cwd = Cwd(drive);
    if (cwd == nullptr) return false;
    out->assign(*cwd);
  }
  AppendComponents(rest, out);
  return true;
}

// Where key stands: the directories above it from the top, then key itself.
Found DryRunOs::Find(std::string_view key) {
  if (done_.empty()) return {};
  bool inMade = false;
  for (std::size_t i = 3; i < key.size(); ++i) {
    if (key[i] != '\\') continue;
    const auto it = done_.find(key.substr(0, i));
    if (it == done_.end()) {
      if (inMade) return {At::GoneAbove, nullptr};
      continue;
    }
    if (it->second.did == Did::Deleted || it->second.did == Did::Copied) return {At::GoneAbove, nullptr};
    inMade = inMade || it->second.did == Did::Made;
  }
  const auto it = done_.find(key);
  if (it == done_.end()) return {inMade ? At::Absent : At::Real, nullptr};
  switch (it->second.did) {
    case Did::Deleted: return {At::Gone, &it->second};
    case Did::Copied: return {At::Copied, &it->second};
    case Did::Made: return {At::Made, &it->second};
    case Did::Attrs: break;
  }
  return {inMade ? At::Absent : At::Real, &it->second};
}

void DryRunOs::Put(const std::string& key, Entry e) {
  auto it = done_.find(key);
  if (it == done_.end()) {
    done_.emplace(key, std::move(e));
  } else {
    it->second = std::move(e);
  }
}

// Whether the trees have an entry at key, which the run may have deleted or put something in
// the place of; now: what a query of key answers after what the run did.
bool DryRunOs::TreesHave(const std::string& key, APIRET now) const {
  // Below a directory the run made, nothing of the trees counts.
  for (std::size_t i = 3; i < key.size(); ++i) {
    if (key[i] != '\\') continue;
    const auto above = done_.find(std::string_view(key).substr(0, i));
    if (above != done_.end() && above->second.did == Did::Made) return false;
  }
  const auto it = done_.find(key);
  if (it == done_.end()) return now == NO_ERROR;
  return it->second.real || it->second.did == Did::Deleted || it->second.did == Did::Attrs;
}

// An entry the run made and deleted again leaves nothing; one of the trees stays deleted.
void DryRunOs::MarkDeleted(const std::string& key) {
  const auto it = done_.find(key);
  if (it != done_.end() && (it->second.did == Did::Copied || it->second.did == Did::Made) &&
      !it->second.real) {
    done_.erase(it);
    return;
  }
  Entry e;
  e.did = Did::Deleted;
  Put(key, std::move(e));
  Touched(key);
}

void DryRunOs::Touched(const std::string& key) {
  const std::string_view dir = Parent(key);
  if (touchedIn_.find(dir) == touchedIn_.end()) touchedIn_.emplace(dir);
}

// What the run did to an entry that a listing of dir gave, nullptr for nothing.
const Entry* DryRunOs::Listed(std::string_view dir, const char* name) {
  entryKey_.assign(dir);
  if (entryKey_.size() > 3) entryKey_.push_back('\\');
  entryKey_.append(name);
  const auto it = done_.find(entryKey_);
  return it == done_.end() ? nullptr : &it->second;
}

APIRET DryRunOs::DosSetCurrentDir(const char* dir) {
  std::string key;
  if (!Key(dir, &key)) {
    for (std::string& cwd : cwd_) cwd.clear();
    virtual_.fill(false);
    return next_.DosSetCurrentDir(dir);
  }
  const std::uint32_t drive = DriveOf(key);
  const Found f = Find(key);
  if (f.at == At::Made) {
    cwd_[drive] = key;
    virtual_[drive] = true;
    return NO_ERROR;
  }
  if (f.at != At::Real) return ERROR_PATH_NOT_FOUND;
  const APIRET rc = next_.DosSetCurrentDir(Pass(dir, key));
  if (rc == NO_ERROR) {
    cwd_[drive] = key;
    virtual_[drive] = false;
  }
  return rc;
}

APIRET DryRunOs::DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) {
  const std::uint32_t drive = disknum == 0 ? DefaultDisk() : disknum;
  if (drive < 1 || drive > 26 || !virtual_[drive]) return next_.DosQueryCurrentDir(disknum, pBuf, pcbBuf);
  const std::string_view dir = std::string_view(cwd_[drive]).substr(3);
  const auto need = static_cast<std::uint32_t>(dir.size() + 1);
  if (*pcbBuf < need) {
    *pcbBuf = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pBuf, dir.data(), dir.size());
  pBuf[dir.size()] = '\0';
  return NO_ERROR;
}

APIRET DryRunOs::DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) {
  if (!Key(path, &key_)) return next_.DosQueryPathInfo(path, level, buf, cb);
  const Found f = Find(key_);
  switch (f.at) {
    case At::Real: {
      const APIRET rc = next_.DosQueryPathInfo(Pass(path, key_), level, buf, cb);
      if (rc == NO_ERROR && f.entry != nullptr) PatchAttr(level, buf, cb, *f.entry);
      return rc;
    }
    case At::Copied: {
      if (f.entry->from.empty()) return MadeInfo(level, buf, cb, *f.entry);
      const APIRET rc = next_.DosQueryPathInfo(f.entry->from.c_str(), level, buf, cb);
      if (rc == NO_ERROR) PatchAttr(level, buf, cb, *f.entry);
      return rc;
    }
    case At::Made: return MadeInfo(level, buf, cb, *f.entry);
    default: return AbsentCode(f.at);
  }
}

APIRET DryRunOs::DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry,
                                  void* pvBuf, std::uint32_t cbBuf, std::uint32_t* pulCount,
                                  std::uint32_t ulInfoLevel) {
  auto pass = [&](const void* file) {
    return next_.DosEnumAttribute(ulRefType, file, ulEntry, pvBuf, cbBuf, pulCount, ulInfoLevel);
  };
  if (ulRefType != ENUMEA_REFTYPE_PATH) {
    HFILE hf = 0;
    if (pvFile != nullptr) std::memcpy(&hf, pvFile, sizeof hf);
    if (!Own(hf)) return pass(pvFile);
    *pulCount = 0;
    return NO_ERROR;
  }
  const auto* path = static_cast<const char*>(pvFile);
  if (!Key(path, &key_)) return pass(pvFile);
  const Found f = Find(key_);
  if (f.at == At::Real) return pass(Pass(path, key_));
  if (f.at == At::Copied && !f.entry->from.empty()) return pass(f.entry->from.c_str());
  if (f.at == At::Copied || f.at == At::Made) {
    *pulCount = 0;
    return NO_ERROR;
  }
  return AbsentCode(f.at);
}

// The entries of the directory that the listing gave and the run deleted are taken out of the
// buffer, the others close up, their chain kept, with the attributes the run set.
std::uint32_t DryRunOs::Drop(std::string_view dir, void* buf, std::uint32_t cb, std::uint32_t count) {
  auto* const bytes = static_cast<std::byte*>(buf);
  std::size_t read = 0;
  std::size_t write = 0;
  std::size_t last = 0;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < count && read + kFixed <= cb; ++i) {
    auto* e = reinterpret_cast<FILEFINDBUF4L*>(bytes + read);
    const std::uint32_t next = e->oNextEntryOffset;
    const std::size_t size = next != 0 ? next : std::min<std::size_t>(cb - read, sizeof(FILEFINDBUF4L));
    const Entry* done = Listed(dir, e->achName);
    if (done == nullptr || done->did != Did::Deleted) {
      if (done != nullptr && done->hasAttr) e->attrFile = (e->attrFile & ~kAttrBits) | done->attr;
      if (write != read) std::memmove(bytes + write, bytes + read, size);
      reinterpret_cast<FILEFINDBUF4L*>(bytes + write)->oNextEntryOffset = static_cast<std::uint32_t>(size);
      last = write;
      write += size;
      ++kept;
    }
    if (next == 0) break;
    read += next;
  }
  if (kept != 0) reinterpret_cast<FILEFINDBUF4L*>(bytes + last)->oNextEntryOffset = 0;
  return kept;
}

// A batch of a listing in a directory where the run deleted entries or set attributes: the
// deleted taken out (further batches asked while none is left), the attributes set.
APIRET DryRunOs::Filter(HDIR hdir, std::string_view dir, void* buf, std::uint32_t cb, std::uint32_t want,
                        std::uint32_t* pcount) {
  if (touchedIn_.find(dir) == touchedIn_.end()) return NO_ERROR;
  for (;;) {
    *pcount = Drop(dir, buf, cb, *pcount);
    if (*pcount != 0) return NO_ERROR;
    *pcount = want;
    const APIRET rc = next_.DosFindNext(hdir, buf, cb, pcount);
    if (rc != NO_ERROR) return rc;
  }
}

// The entries the run put in the search's directory under names the trees lack there: its own
// copies, links and directories, in byte order of names.
void DryRunOs::CollectAdded(Search& s) {
  s.treesDone = true;
  if (!s.adds) return;
  const std::string prefix = s.dir.size() == 3 ? s.dir : s.dir + '\\';
  for (auto it = done_.lower_bound(prefix); it != done_.end() && it->first.starts_with(prefix); ++it) {
    const Entry& e = it->second;
    if (e.real || (e.did != Did::Copied && e.did != Did::Made)) continue;
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
    s.added.push_back(it->first);
  }
}

// An entry at the end of a batch (used bytes so far, last: the entry before): false when it does
// not fit.
bool Pack(const FILEFINDBUF4L& e, void* buf, std::uint32_t cb, std::size_t* used, FILEFINDBUF4L** last) {
  auto* const bytes = static_cast<std::byte*>(buf);
  const std::size_t size = kFixed + e.cchName + 1;
  if (*used + size > cb) return false;
  std::memcpy(bytes + *used, &e, size);
  auto* const at = reinterpret_cast<FILEFINDBUF4L*>(bytes + *used);
  at->oNextEntryOffset = 0;
  if (*last != nullptr)
    (*last)->oNextEntryOffset =
        static_cast<std::uint32_t>(bytes + *used - reinterpret_cast<std::byte*>(*last));
  *last = at;
  *used += (size + 7) & ~std::size_t{7};
  return true;
}

// What a listing would give for an entry the run put there (key), as it stands now; false for
// one that is gone again or that the mask leaves out.
bool DryRunOs::AddedEntry(const Search& s, const std::string& key, FILEFINDBUF4L* e) {
  const std::string_view name = LastName(key);
  FILESTATUS4L st{};
  if (DosQueryPathInfo(key.c_str(), FIL_QUERYEASIZEL, &st, sizeof st) != NO_ERROR) return false;
  if (!MaskTakes(s.attr, st.attrFile) || name.size() > 255) return false;
  *e = FILEFINDBUF4L{};
  e->fdateCreation = st.fdateCreation;
  e->ftimeCreation = st.ftimeCreation;
  e->fdateLastAccess = st.fdateLastAccess;
  e->ftimeLastAccess = st.ftimeLastAccess;
  e->fdateLastWrite = st.fdateLastWrite;
  e->ftimeLastWrite = st.ftimeLastWrite;
  e->cbFile = st.cbFile;
  e->cbFileAlloc = st.cbFileAlloc;
  e->attrFile = st.attrFile;
  e->cbList = st.cbList;
  e->cLinks = st.cLinks;
  e->secLastWrite = st.hostLastWrite.sec;
  e->fHostLastWrite = st.hostLastWrite.valid ? 1 : 0;
  e->cchName = static_cast<std::uint8_t>(name.size());
  std::memcpy(e->achName, name.data(), name.size());
  return true;
}

// An entry of the trees' listing as it stands now: false when the run deleted it since, else
// with the attributes the run set.
bool DryRunOs::RealEntry(const Search& s, const FILEFINDBUF4L& listed, FILEFINDBUF4L* e) {
  const Entry* done = Listed(s.dir, listed.achName);
  if (done != nullptr && done->did == Did::Deleted) return false;
  *e = listed;
  if (done != nullptr && done->hasAttr) e->attrFile = (e->attrFile & ~kAttrBits) | done->attr;
  return true;
}

// The trees' listing of the search's directory read to its end into s.real, batch by batch
// through the dry run's own buffer; answers the first call's code (the search's handle in
// *phdir as the layer gave it) and keeps the code the listing ended with.
APIRET DryRunOs::ReadWhole(Search& s, const char* pattern, HDIR* phdir, std::uint32_t* pcount) {
  if (listBuf_.empty()) listBuf_.resize(kListBufSize);
  std::uint32_t count = kListCount;
  const APIRET first =
      next_.DosFindFirst(pattern, phdir, s.attr, listBuf_.data(), kListBufSize, &count, FIL_QUERYEASIZEL);
  APIRET rc = first;
  while (rc == NO_ERROR) {
    std::size_t off = 0;
    for (std::uint32_t i = 0; i < count && off + kFixed <= kListBufSize; ++i) {
      const auto* e = reinterpret_cast<const FILEFINDBUF4L*>(listBuf_.data() + off);
      FILEFINDBUF4L& kept = s.real.emplace_back();
      std::memcpy(&kept, e, std::min<std::size_t>(kFixed + e->cchName + 1, kListBufSize - off));
      kept.achName[kept.cchName] = '\0';
      if (e->oNextEntryOffset == 0) break;
      off += e->oNextEntryOffset;
    }
    count = kListCount;
    rc = next_.DosFindNext(*phdir, listBuf_.data(), kListBufSize, &count);
  }
  s.realEnd = rc;
  *pcount = 0;
  return first;
}

// The next entries of a merged search, the trees' and the run's in byte order of names (an entry
// the run put in place of one of the trees' listed once, as it stands now), as many as fit and
// are wanted. The trees' listing ends with its own code; the run's entries after an error in it
// are not given, as a real listing ends there. A search whose trees' entries the layer handed
// out itself holds none of them here: it gives the run's entries alone, then 18.
APIRET DryRunOs::GiveMerged(Search& s, void* buf, std::uint32_t cb, std::uint32_t want,
                            std::uint32_t* pcount) {
  std::size_t used = 0;
  FILEFINDBUF4L* last = nullptr;
  std::uint32_t given = 0;
  FILEFINDBUF4L e;
  const bool endsWell = s.realEnd == ERROR_NO_MORE_FILES;
  while (given < want) {
    const bool realLeft = s.realNext < s.real.size();
    const bool addedLeft = s.next < s.added.size() && (realLeft || endsWell);
    if (!realLeft && !addedLeft) break;
    bool fromReal = realLeft;
    if (realLeft && addedLeft) {
      const std::string_view r(s.real[s.realNext].achName);
      const std::string_view a = LastName(s.added[s.next]);
      if (r == a) {
        ++s.realNext;
        continue;
      }
      fromReal = r < a;
    }
    std::size_t& at = fromReal ? s.realNext : s.next;
    if (fromReal ? !RealEntry(s, s.real[at], &e) : !AddedEntry(s, s.added[at], &e)) {
      ++at;
      continue;
    }
    if (!Pack(e, buf, cb, &used, &last)) break;
    ++at;
    ++given;
  }
  *pcount = given;
  if (given > 0) return NO_ERROR;
  if (s.realNext < s.real.size() || (endsWell && s.next < s.added.size())) return ERROR_BUFFER_OVERFLOW;
  return s.realEnd;
}

// What a search answers once the trees' listing of its directory answered rc: at its end the
// entries the run added follow.
APIRET DryRunOs::AfterTrees(Search& s, APIRET rc, void* buf, std::uint32_t cb, std::uint32_t want,
                            std::uint32_t* pcount) {
  if (rc != ERROR_NO_MORE_FILES || s.treesDone) return rc;
  CollectAdded(s);
  return GiveMerged(s, buf, cb, want, pcount);
}

APIRET DryRunOs::DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf,
                              std::uint32_t cb, std::uint32_t* pcount, std::uint32_t level) {
  std::string key;
  if (!Key(fileSpec, &key)) return next_.DosFindFirst(fileSpec, phdir, attr, buf, cb, pcount, level);
  const std::string dir(Parent(key));
  const Found f = Find(dir);
  const bool fresh = phdir != nullptr && *phdir == HDIR_CREATE;
  Search s;
  s.dir = dir;
  s.adds = fresh && LastName(key) == "*" && level == FIL_QUERYEASIZEL;
  s.attr = attr;
  const std::uint32_t want = *pcount;
  if (f.at == At::Made) {
    *pcount = 0;
    if (!s.adds) return ERROR_NO_MORE_FILES;
    s.own = true;
    *phdir = nextSearch_++;
    Search& own = searches_[*phdir] = std::move(s);
    return AfterTrees(own, ERROR_NO_MORE_FILES, buf, cb, want, pcount);
  }
  if (f.at != At::Real) {
    *pcount = 0;
    return ERROR_PATH_NOT_FOUND;
  }
  if (s.adds) {
    CollectAdded(s);
    s.merged = !s.added.empty();
    s.treesDone = s.merged;
  }
  APIRET rc = s.merged ? ReadWhole(s, Pass(fileSpec, key), phdir, pcount)
                       : next_.DosFindFirst(Pass(fileSpec, key), phdir, attr, buf, cb, pcount, level);
  if (s.merged && (rc == NO_ERROR || rc == ERROR_NO_MORE_FILES)) {
    if (*phdir == HDIR_CREATE) {
      s.own = true;
      *phdir = nextSearch_++;
    }
    return GiveMerged(searches_[*phdir] = std::move(s), buf, cb, want, pcount);
  }
  if (phdir == nullptr || *phdir == HDIR_CREATE) {
    if (rc != ERROR_NO_MORE_FILES || !s.adds) return rc;
    s.own = true;
    *phdir = nextSearch_++;
  }
  Search& found = searches_[*phdir] = std::move(s);
  if (rc == NO_ERROR) rc = Filter(*phdir, dir, buf, cb, want, pcount);
  return AfterTrees(found, rc, buf, cb, want, pcount);
}

APIRET DryRunOs::DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  const std::uint32_t want = *pcount;
  const auto it = searches_.find(hdir);
  if (it != searches_.end() && it->second.merged) return GiveMerged(it->second, buf, cb, want, pcount);
  if (it != searches_.end() && it->second.treesDone) return GiveMerged(it->second, buf, cb, want, pcount);
  APIRET rc = next_.DosFindNext(hdir, buf, cb, pcount);
  if (it == searches_.end()) return rc;
  if (rc == NO_ERROR) rc = Filter(hdir, it->second.dir, buf, cb, want, pcount);
  return AfterTrees(it->second, rc, buf, cb, want, pcount);
}

// Whether a directory would be empty now: nothing the run put there, every entry of the trees
// (those a listing passes over too) deleted.
bool DryRunOs::Empty(const std::string& key) {
  const std::string prefix = key.size() == 3 ? key : key + '\\';
  for (auto it = done_.lower_bound(prefix); it != done_.end() && it->first.starts_with(prefix); ++it)
    if (it->second.did == Did::Copied || it->second.did == Did::Made) return false;
  if (Find(key).at == At::Made) return true;
  if (listBuf_.empty()) listBuf_.resize(kListBufSize);
  const std::string pattern = prefix + '*';
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = kListCount;
  APIRET rc = next_.DosFindFirst(pattern.c_str(), &hdir, kEveryEntry, listBuf_.data(), kListBufSize, &count,
                                 FIL_QUERYEASIZEL);
  bool empty = true;
  while (rc == NO_ERROR && empty) {
    std::size_t off = 0;
    for (std::uint32_t i = 0; i < count && empty; ++i) {
      const auto* e = reinterpret_cast<const FILEFINDBUF4L*>(listBuf_.data() + off);
      if (!IsDots(e->achName) && !Deleted(key, e->achName)) empty = false;
      if (e->oNextEntryOffset == 0) break;
      off += e->oNextEntryOffset;
    }
    count = kListCount;
    if (empty) rc = next_.DosFindNext(hdir, listBuf_.data(), kListBufSize, &count);
  }
  FILEFINDBUF4L passed{};
  if (empty && rc == ERROR_NO_MORE_FILES && hdir != HDIR_CREATE &&
      next_.DosQueryFindPassed(hdir, 0, &passed) == NO_ERROR)
    empty = false;
  if (empty && rc != ERROR_NO_MORE_FILES && rc != ERROR_FILE_NOT_FOUND) empty = false;
  if (hdir != HDIR_CREATE) next_.DosFindClose(hdir);
  return empty;
}

APIRET DryRunOs::DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                                std::uint32_t) {
  std::string key;
  if (!Key(path, &key)) return NO_ERROR;
  FILESTATUS3L now{};
  if (const APIRET rc = Stat(key, &now); rc != NO_ERROR) return rc;
  if (level == FIL_QUERYEASIZE) return NO_ERROR;
  if (level != FIL_STANDARDL && level != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  const std::uint32_t meant = static_cast<const FILESTATUS3L*>(buf)->attrFile;
  // An entry of another kind than the caller found there is left alone.
  const std::uint32_t kind = FILE_DIRECTORY | FILE_LINK;
  if ((meant & kind) != (now.attrFile & kind))
    return (meant & FILE_DIRECTORY) != 0 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if ((now.attrFile & FILE_LINK) != 0) return NO_ERROR;
  const Found f = Find(key);
  Entry e = f.entry != nullptr ? *f.entry : Entry{Did::Attrs, false, 0, {}, 4, true, false};
  e.hasAttr = true;
  e.attr = meant & kAttrBits;
  Put(key, std::move(e));
  Touched(key);
  return NO_ERROR;
}

APIRET DryRunOs::DosCopy(const char* src, const char* dst, std::uint32_t option) {
  std::string from;
  std::string to;
  if (!Key(src, &from) || !Key(dst, &to)) return NO_ERROR;
  FILESTATUS3L s{};
  if (const APIRET rc = Stat(from, &s); rc != NO_ERROR) return rc;
  if ((s.attrFile & FILE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  FILESTATUS3L d{};
  APIRET rc = Stat(to, &d);
  const char last = dst[std::strlen(dst) - 1];
  if (last == '\\' || last == '/' || (rc == NO_ERROR && (d.attrFile & FILE_DIRECTORY) != 0)) {
    if (rc != NO_ERROR) return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    if (to.size() > 3) to.push_back('\\');
    to.append(LastName(from));
    rc = Stat(to, &d);
  }
  if (rc == NO_ERROR) {
    if ((option & DCPY_EXISTING) == 0 || (d.attrFile & FILE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
    if ((d.attrFile & (FILE_READONLY | FILE_LINK)) == FILE_READONLY) return ERROR_ACCESS_DENIED;
  } else if (rc != ERROR_FILE_NOT_FOUND) {
    return rc;
  }
  Put(to, Entry{Did::Copied, false, 0, Source(from), 4, TreesHave(to, rc), false});
  return NO_ERROR;
}

APIRET DryRunOs::DosLinkFile(const char* existing, const char* link) {
  std::string from;
  std::string to;
  if (!Key(existing, &from) || !Key(link, &to)) return ERROR_ACCESS_DENIED;
  FILESTATUS3L s{};
  if (const APIRET rc = Stat(from, &s); rc != NO_ERROR) return rc;
  if ((s.attrFile & (FILE_DIRECTORY | FILE_LINK)) != 0) return ERROR_ACCESS_DENIED;
  FILESTATUS3L d{};
  const APIRET rc = Stat(to, &d);
  if (rc == NO_ERROR && (d.attrFile & (FILE_DIRECTORY | FILE_READONLY)) != 0) return ERROR_ACCESS_DENIED;
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) return rc;
  Put(to, Entry{Did::Copied, false, 0, Source(from), 4, TreesHave(to, rc), false});
  return NO_ERROR;
}

// A file opened to be read only: from the trees, or from the source of a copy the run made.
APIRET DryRunOs::OpenToRead(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                            std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode) {
  auto pass = [&](const char* path) {
    return next_.DosOpenL(path, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, nullptr);
  };
  std::string key;
  if (!Key(name, &key)) return pass(name);
  const Found f = Find(key);
  if (f.at == At::Real) return pass(Pass(name, key));
  if (f.at == At::Copied && !f.entry->from.empty()) return pass(f.entry->from.c_str());
  if (f.at == At::Made) return ERROR_ACCESS_DENIED;
  if (f.at != At::Copied) return AbsentCode(f.at);
  *phf = NewHandle();
  *pulAction = FILE_EXISTED;
  return NO_ERROR;
}

APIRET DryRunOs::DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                          std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                          EAOP2* peaop2) {
  const std::uint32_t onExisting = fsOpenFlags & 0x0F;
  const std::uint32_t onNew = fsOpenFlags & 0xF0;
  if ((fsOpenMode & 0x3) == OPEN_ACCESS_READONLY && onExisting == OPEN_ACTION_OPEN_IF_EXISTS &&
      onNew == OPEN_ACTION_FAIL_IF_NEW)
    return OpenToRead(name, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode);
  std::string key;
  *pulAction = FILE_CREATED;
  if (Key(name, &key)) {
    FILESTATUS3L now{};
    const APIRET rc = Stat(key, &now);
    if (rc == NO_ERROR) {
      if (onExisting == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
      if ((now.attrFile & (FILE_READONLY | FILE_DIRECTORY | FILE_LINK)) != 0) return ERROR_ACCESS_DENIED;
      *pulAction = onExisting == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
      if (onExisting == OPEN_ACTION_REPLACE_IF_EXISTS)
        Put(key, Entry{Did::Copied, false, 0, {}, 4, TreesHave(key, rc), false});
    } else if (rc == ERROR_FILE_NOT_FOUND) {
      if (onNew != OPEN_ACTION_CREATE_IF_NEW) return ERROR_OPEN_FAILED;
      Put(key, Entry{Did::Copied,
                     true,
                     FILE_ARCHIVED | (ulAttribute & kAttrBits),
                     {},
                     EaSetSize(peaop2),
                     TreesHave(key, rc),
                     false});
    } else {
      return rc;
    }
  }
  *phf = NewHandle();
  return NO_ERROR;
}

APIRET DryRunOs::DosMove(const char* from, const char* to) {
  std::string fk;
  std::string tk;
  if (!Key(from, &fk) || !Key(to, &tk)) return NO_ERROR;
  FILESTATUS3L s{};
  if (const APIRET rc = Stat(fk, &s); rc != NO_ERROR) return rc;
  FILESTATUS3L d{};
  const APIRET rc = Stat(tk, &d);
  if (rc == NO_ERROR && (d.attrFile & (FILE_READONLY | FILE_DIRECTORY | FILE_LINK)) != 0)
    return ERROR_ACCESS_DENIED;
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) return rc;
  const Found f = Find(fk);
  Entry e = f.at == At::Copied ? *f.entry : Entry{Did::Copied, false, 0, fk, 4, false, false};
  e.hasAttr = true;
  e.attr = s.attrFile & kAttrBits;
  e.real = TreesHave(tk, rc);
  MarkDeleted(fk);
  Put(tk, std::move(e));
  return NO_ERROR;
}

APIRET DryRunOs::DosCreateDir(const char* dir, EAOP2*, std::uint32_t) {
  std::string key;
  if (!Key(dir, &key)) return NO_ERROR;
  FILESTATUS3L now{};
  const APIRET rc = Stat(key, &now);
  if (rc == NO_ERROR) return ERROR_ACCESS_DENIED;
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  Put(key, Entry{Did::Made, false, 0, {}, 4, TreesHave(key, rc), false});
  return NO_ERROR;
}

APIRET DryRunOs::DosCopyDirInfo(const char* src, const char* dst, std::uint32_t) {
  std::string from;
  std::string to;
  if (!Key(src, &from) || !Key(dst, &to)) return NO_ERROR;
  FILESTATUS3L s{};
  FILESTATUS3L d{};
  if (Stat(from, &s) != NO_ERROR || (s.attrFile & FILE_DIRECTORY) == 0) return ERROR_PATH_NOT_FOUND;
  if (Stat(to, &d) != NO_ERROR || (d.attrFile & FILE_DIRECTORY) == 0) return ERROR_PATH_NOT_FOUND;
  return to.size() == 3 ? ERROR_ACCESS_DENIED : NO_ERROR;
}

// The metadata compared only; an entry the run made from its source has its source's.
APIRET DryRunOs::DosSyncMeta(const char* src, const char* dst, std::uint32_t options,
                             std::uint32_t* pfChanged) {
  if (pfChanged == nullptr) return ERROR_INVALID_PARAMETER;
  *pfChanged = 0;
  std::string from;
  std::string to;
  if (!Key(src, &from) || !Key(dst, &to))
    return next_.DosSyncMeta(src, dst, options | DSM_COMPARE, pfChanged);
  const Found f = Find(to);
  if (f.at == At::Made || f.at == At::Copied) return NO_ERROR;
  if (f.at != At::Real) return AbsentCode(f.at);
  if (to.size() == 3) return ERROR_ACCESS_DENIED;
  if (f.entry != nullptr && f.entry->metaKept) return NO_ERROR;
  const APIRET rc = next_.DosSyncMeta(Pass(src, from), Pass(dst, to), options | DSM_COMPARE, pfChanged);
  if (rc != NO_ERROR || *pfChanged == 0) return rc;
  Entry e = f.entry != nullptr ? *f.entry : Entry{Did::Attrs, false, 0, {}, 4, true, false};
  e.metaKept = true;
  Put(to, std::move(e));
  return NO_ERROR;
}

APIRET DryRunOs::DosDelete(const char* file) {
  std::string key;
  if (!Key(file, &key)) return NO_ERROR;
  FILESTATUS3L now{};
  if (const APIRET rc = Stat(key, &now); rc != NO_ERROR) return rc;
  if ((now.attrFile & FILE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  if ((now.attrFile & (FILE_READONLY | FILE_LINK)) == FILE_READONLY) return ERROR_ACCESS_DENIED;
  MarkDeleted(key);
  return NO_ERROR;
}

APIRET DryRunOs::DosDeleteDir(const char* dir) {
  std::string key;
  if (!Key(dir, &key)) return NO_ERROR;
  FILESTATUS3L now{};
  if (const APIRET rc = Stat(key, &now); rc != NO_ERROR) return rc;
  if ((now.attrFile & FILE_DIRECTORY) == 0) return ERROR_PATH_NOT_FOUND;
  if (key.size() == 3 || (now.attrFile & FILE_READONLY) != 0) return ERROR_ACCESS_DENIED;
  if (IsCurrent(key)) return ERROR_CURRENT_DIRECTORY;
  if (!Empty(key)) return ERROR_ACCESS_DENIED;
  MarkDeleted(key);
  return NO_ERROR;
}

}  // namespace
}  // namespace zos

void StartDryRun() {
  static zos::DryRunOs* started = nullptr;
  if (started != nullptr) return;
  static zos::DryRunOs os(CurrentOs());
  started = &os;
  SetOs(&os);
}
