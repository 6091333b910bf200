// The searches: a directory is read once at DosFindFirst, sorted by byte order of names, and its
// entries are stat'ed one by one as they are handed out, or all at once on helper threads.
//
// The helpers' contract. A drive's directory that DosFindFirst reads anew (not served from the
// listing cache) may have its entries stat'ed, each with its xattr list and attributes, by the
// helper threads and the program's thread together, into the cache's records of that listing:
// - after the directory was read for this request and before the request answers, so that the
//   data of a directory is never older than the walk's request for its listing, and the program,
//   waiting for the answer, changes nothing meanwhile;
// - by the same code as a stat on the program's thread (StatCore), so that a record prepared
//   there equals what FillEntries would have read at that point; an entry whose stat or xattr
//   list fails is left unknown and read again when it is handed out, failures and all;
// - into the listing cache only, where every change the program makes marks what it touches
//   (NoteChange, NoteName, DropCaches) before the next answer, as for the records of today.
// Fault injection sits above the layer and strikes the calls the program makes, never these.
#include "os/linux/searches.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "os/linux/meta.h"
#include "os/pool/copy_ahead.h"
#include "os/sys/dirent64.h"
#include "os/sys/errno_map.h"

namespace zos {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// A name that no path can carry: the walk is told of it (DosQueryFindPassed), never handed it.
bool Unpathable(const char* name, std::size_t len) { return std::memchr(name, '\\', len) != nullptr; }

// Entries a search hands out (files, links, directories, and those whose type the file system
// does not give), and the special files it passes over.
bool Listable(unsigned char type) {
  return type == DT_REG || type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}
bool Special(unsigned char type) {
  return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

unsigned char TypeOfMode(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return DT_REG;
    case S_IFDIR: return DT_DIR;
    case S_IFLNK: return DT_LNK;
    case S_IFIFO: return DT_FIFO;
    case S_IFSOCK: return DT_SOCK;
    case S_IFCHR: return DT_CHR;
    case S_IFBLK: return DT_BLK;
    default: return 0;
  }
}

// The kind of a passed-over entry: its directory entry's type, or (where the file system gives
// none) what the entry is; 0 for what is neither listed nor special (or gone).
unsigned char PassedType(int dirfd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return Listable(type) || Special(type) ? type : 0;
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return TypeOfMode(st.st_mode);
}

// What DosQueryFindPassed tells of a passed-over entry's kind.
std::uint32_t PassedAttr(unsigned char type) {
  switch (type) {
    case DT_DIR: return FILE_DIRECTORY;
    case DT_LNK: return FILE_LINK;
    case DT_FIFO: return FILE_FIFO;
    case DT_SOCK: return FILE_SOCKET;
    case DT_CHR: return FILE_CHARDEV;
    case DT_BLK: return FILE_BLOCKDEV;
    default: return 0;
  }
}

constexpr std::uint32_t kNameOffset = offsetof(FILEFINDBUF4L, achName);

// Fewer entries than this are stat'ed as they are handed out: waking the helpers costs more.
constexpr std::size_t kPrepareMin = 4;

// Whether a search can hand the cached entry out, so that it is worth a stat beforehand.
bool HandedOut(const DirCache& c, const DirCache::Name& e) {
  if (!Listable(e.type)) return false;
  return e.len <= 255 && !Unpathable(c.names.data() + e.off, e.len);
}

struct PrepareJob {
  Searches* self;
  DirCache* cache;
  int dirfd;
};

// Sort listed names (records with the offset and length of a name in base) in byte order.
template <typename Item>
void SortByName(std::vector<Item>& items, const char* base) {
  std::sort(items.begin(), items.end(), [base](const Item& a, const Item& b) {
    return std::string_view(base + a.off, a.len) < std::string_view(base + b.off, b.len);
  });
}

}  // namespace

// Stat every entry of a listing just read that a search can hand out, on the helpers (see the
// contract above).
void Searches::PrepareEntries(const Search& s, DirCache& c) {
  if (ahead_.Helpers() == 0) return;
  items_.clear();
  for (std::size_t i = 0; i < c.entries.size(); ++i)
    if (HandedOut(c, c.entries[i])) items_.push_back(static_cast<std::uint32_t>(i));
  PrepareJob job{this, &c, s.fd};
  if (twins_.Posted()) {
    // The twin goes on on the helpers after these entries (twin_listing.cpp).
    ahead_.RunThen(items_.size(), &Searches::PrepareSome, &job, twins_.Tail());
    return;
  }
  if (items_.empty() || (items_.size() < kPrepareMin && !ahead_.Forced())) return;
  ahead_.Run(items_.size(), &Searches::PrepareSome, &job);
}

// On a helper (or the program's thread, helper 0): the items [first, end) of the job. Writes
// only the records of those entries and the helper's own buffers.
void Searches::PrepareSome(void* ctx, std::size_t first, std::size_t end, unsigned helper) {
  const PrepareJob& job = *static_cast<const PrepareJob*>(ctx);
  Searches& self = *job.self;
  DirCache& c = *job.cache;
  AheadBuffers& own = self.buffers_[helper];
  const StatBuffers b{own.names, own.namesLen, own.eas, own.listFailed};
  for (std::size_t k = first; k < end; ++k) {
    const std::uint32_t idx = self.items_[k];
    Where w{job.dirfd, c.names.data() + c.entries[idx].off, 0, false};
    EntryInfo info;
    int err = 0;
    if (StatCore(w, true, true, b, &info, &err) == NO_ERROR && !own.listFailed)
      ListingCache::Remember(c, idx, info, own.namesLen == 0);
  }
}

// Every name of the directory at fd into c (links and the like too, so that a name missing from
// it is absent), sorted, through buf: 0 or the errno.
int ReadDirNames(int fd, std::vector<char>& buf, DirCache& c) {
  c.names.clear();
  c.entries.clear();
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) return errno;
    if (n == 0) break;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buf.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      const std::size_t len = std::strlen(name);
      if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) continue;
      if (len > 0xFFFF) continue;
      c.entries.push_back(DirCache::Name{static_cast<std::uint32_t>(c.names.size()),
                                         static_cast<std::uint16_t>(len), d->d_type});
      c.names.append(name, len + 1);
    }
  }
  SortByName(c.entries, c.names.data());
  c.known.assign(c.entries.size(), KnownEntry{});
  return 0;
}

// Read every entry of the search's directory and sort the names. With a cache slot, every name
// goes there (links and the like too, so that a name missing from it is absent) and the search
// takes the ones it can hand out.
APIRET Searches::ReadDirectory(Search& s, DirCache* c, bool* read) {
  if (dirBuf_.size() < 65536) dirBuf_.resize(65536);
  s.names.clear();
  s.items.clear();
  s.passed.clear();
  s.next = 0;
  std::string& names = c != nullptr ? c->names : s.names;
  // A held descriptor that a listing has read before is read again from its start.
  if (read != nullptr) {
    if (*read && lseek(s.fd, 0, SEEK_SET) != 0) return MapErrno(errno);
    *read = true;
  }
  if (c != nullptr) {
    const int err = ReadDirNames(s.fd, dirBuf_, *c);
    return err == 0 ? NO_ERROR : MapErrno(err);
  }
  for (;;) {
    long n = syscall(SYS_getdents64, s.fd, dirBuf_.data(), dirBuf_.size());
    if (n < 0) return MapErrno(errno);
    if (n == 0) break;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(dirBuf_.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      std::size_t len = std::strlen(name);
      if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) continue;
      if (!Listable(d->d_type) && !Special(d->d_type)) continue;
      if (len > 255) continue;
      if (!s.pattern.empty() && WildCmp(name, s.pattern.c_str()) != 0) continue;
      if (Special(d->d_type) || Unpathable(name, len)) {
        if (unsigned char type = PassedType(s.fd, name, d->d_type); type != 0) {
          s.passed.push_back(Search::Item{static_cast<std::uint32_t>(names.size()),
                                          static_cast<std::uint16_t>(len), type, 0});
          names.append(name, len + 1);
        }
        continue;
      }
      s.items.push_back(Search::Item{static_cast<std::uint32_t>(names.size()),
                                     static_cast<std::uint16_t>(len), d->d_type, 0});
      names.append(name, len + 1);
    }
  }
  SortByName(s.items, s.names.data());
  SortByName(s.passed, s.names.data());
  return NO_ERROR;
}

namespace {

// The names of a cached directory that a search hands out (those its pattern takes), in their
// order: what a reading of the directory would give.
void TakeFromCache(Search& s, const DirCache& c) {
  s.names.assign(c.names);
  s.items.clear();
  s.passed.clear();
  s.next = 0;
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const DirCache::Name& e = c.entries[i];
    if (!Listable(e.type) && !Special(e.type)) continue;
    if (e.len > 255) continue;
    const char* name = c.names.data() + e.off;
    if (!s.pattern.empty() && WildCmp(name, s.pattern.c_str()) != 0) continue;
    if (Special(e.type) || Unpathable(name, e.len)) {
      if (unsigned char type = PassedType(s.fd, name, e.type); type != 0)
        s.passed.push_back(Search::Item{e.off, e.len, type, static_cast<std::uint32_t>(i)});
      continue;
    }
    s.items.push_back(Search::Item{e.off, e.len, e.type, static_cast<std::uint32_t>(i)});
  }
}

// Whether the search's attribute mask takes an entry of attributes a: directories, hidden and
// system entries only when asked for, and every attribute it must have.
bool MaskTakes(std::uint32_t mask, std::uint32_t a) {
  const std::uint32_t mustHave =
      (mask >> 8) & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED);
  if ((a & FILE_DIRECTORY) != 0 && (mask & FILE_DIRECTORY) == 0) return false;
  if ((a & FILE_HIDDEN) != 0 && (mask & FILE_HIDDEN) == 0) return false;
  if ((a & FILE_SYSTEM) != 0 && (mask & FILE_SYSTEM) == 0) return false;
  return (a & mustHave) == mustHave;
}

// One entry at FIL_QUERYEASIZEL (its next-entry offset 0) at at.
void PackEntry(const EntryInfo& info, const char* name, std::uint32_t len, unsigned char* at) {
  FILESTATUS3L fs;
  FillStatus(info, &fs);
  FILEFINDBUF4L e;
  e.oNextEntryOffset = 0;
  e.fdateCreation = fs.fdateCreation;
  e.ftimeCreation = fs.ftimeCreation;
  e.fdateLastAccess = fs.fdateLastAccess;
  e.ftimeLastAccess = fs.ftimeLastAccess;
  e.fdateLastWrite = fs.fdateLastWrite;
  e.ftimeLastWrite = fs.ftimeLastWrite;
  e.cbFile = fs.cbFile;
  e.cbFileAlloc = fs.cbFileAlloc;
  e.attrFile = info.attr;
  e.cbList = info.cbList;
  e.cLinks = static_cast<std::uint32_t>(info.stx.stx_nlink);
  e.secLastWrite = fs.hostLastWrite.sec;
  e.fHostLastWrite = 1;
  e.cchName = static_cast<std::uint8_t>(len);
  std::memcpy(at, &e, kNameOffset);
  std::memcpy(at + kNameOffset, name, len + 1u);
}

}  // namespace

// What a listed entry is: from the cached listing where it knows, else asked (and kept there).
APIRET Searches::KnowEntry(Search& s, DirCache* cache, const Search::Item& item, EntryInfo* info) {
  if (cache != nullptr && cache->known[item.idx].known) {
    FromKnown(cache->known[item.idx], info);
    return NO_ERROR;
  }
  const char* name = s.names.data() + item.off;
  Where w{s.fd, name, 0, false};
  const APIRET rc = meta_.StatEntry(w, true, info, true);
  if (rc == NO_ERROR && cache != nullptr && !meta_.ListFailed())
    listings_.Remember(*cache, item.idx, *info, meta_.NoNames());
  else if (rc == NO_ERROR && cache == nullptr && item.type == DT_DIR)
    RememberListed(s, name, *info);
  return rc;
}

// Hand out the next entries that pass the attribute mask, packed into buf.
APIRET Searches::FillEntries(Search& s, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  std::uint32_t want = *pcount;
  *pcount = 0;
  auto* out = static_cast<unsigned char*>(buf);
  std::uint32_t used = 0;
  std::uint32_t prev = 0;
  std::uint32_t written = 0;
  const bool dirsOnly = (s.attr & MUST_HAVE_DIRECTORY) != 0;
  DirCache* cache = listings_.Live(s.cacheSlot, s.cacheGen);
  while (s.next < s.items.size() && written < want) {
    const Search::Item& item = s.items[s.next];
    std::uint32_t need = kNameOffset + item.len + 1;
    if (used + need > cb) {
      if (written == 0) return ERROR_BUFFER_OVERFLOW;
      break;
    }
    ++s.next;
    // The directory entry's type spares a stat for what the mask leaves out anyway.
    if (item.type == DT_DIR && (s.attr & FILE_DIRECTORY) == 0) continue;
    if ((item.type == DT_REG || item.type == DT_LNK) && dirsOnly) continue;
    EntryInfo info;
    info.stx.stx_mode = 0;
    const APIRET rc = KnowEntry(s, cache, item, &info);
    if (rc == ERROR_FILE_NOT_FOUND && item.type == DT_UNKNOWN && Special(TypeOfMode(info.stx.stx_mode))) {
      // A special file that only the stat could tell: passed over as the others are.
      const Search::Item passed{item.off, item.len, TypeOfMode(info.stx.stx_mode), item.idx};
      const char* base = s.names.data();
      const std::string_view key(base + item.off, item.len);
      s.passed.insert(std::lower_bound(s.passed.begin(), s.passed.end(), key,
                                       [base](const Search::Item& a, std::string_view k) {
                                         return std::string_view(base + a.off, a.len) < k;
                                       }),
                      passed);
      continue;
    }
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) continue;  // gone, or special by now
    if (rc != NO_ERROR) {
      // An entry that cannot be examined ends the listing with its code (after the entries
      // already in this batch), rather than missing from it unseen.
      if (written > 0) {
        --s.next;
        break;
      }
      return rc;
    }
    if (!MaskTakes(s.attr, info.attr)) continue;
    PackEntry(info, s.names.data() + item.off, item.len, out + used);
    if (written > 0) {
      std::uint32_t off = used - prev;
      std::memcpy(out + prev, &off, 4);
    }
    prev = used;
    used += (need + 7) & ~7u;
    ++written;
  }
  *pcount = written;
  return written == 0 ? ERROR_NO_MORE_FILES : NO_ERROR;
}

Searches::Searches(const Parts& parts)
    : paths_(parts.paths),
      listings_(parts.listings),
      twins_(parts.twins),
      meta_(parts.meta),
      ahead_(parts.ahead),
      warmer_(parts.warmer),
      buffers_(parts.buffers),
      listed_(parts.listed) {
  dirSpec_.reserve(PATH_MAX);
}

APIRET Searches::Begin(const char* fileSpec, HDIR* phdir, std::uint32_t attr, const void* buf,
                       const std::uint32_t* pcount, std::uint32_t level, Search** taken) {
  *taken = nullptr;
  if (fileSpec == nullptr || phdir == nullptr || buf == nullptr || pcount == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (level != FIL_QUERYEASIZEL && level != FIL_QUERYEASIZE) return ERROR_INVALID_LEVEL;
  const std::string_view pattern = SplitFileSpec(fileSpec);
  if (pattern.empty()) return ERROR_FILE_NOT_FOUND;
  endedSearch_ = 0;
  Where w;
  if (APIRET rc = paths_.Resolve(dirSpec_.c_str(), 0, &w, false); rc != NO_ERROR) return rc;
  // The directory as the layer holds it already (the current one, mostly), else opened now.
  bool* read = nullptr;
  Fd dir;
  int fd = paths_.HeldDir(w, &read);
  if (fd < 0) {
    dir.Reset(paths_.OpenDirOf(w, 0, O_RDONLY));
    if (!dir.Valid()) return MapErrno(errno, ErrnoContext::OnTheWay);
  }
  Search* found = nullptr;
  if (APIRET rc = SearchFor(phdir, &found); rc != NO_ERROR) return rc;
  Search& s = *found;
  if (s.inUse) EndSearch(s);  // the handle given starts over
  if (fd < 0) fd = paths_.HoldListed(w, &dir, &read);
  s.inUse = true;
  s.dir = std::move(dir);
  s.fd = fd;
  s.attr = attr;
  if (pattern == "*" || pattern == "*.*")
    s.pattern.clear();
  else
    s.pattern.assign(pattern);
  *taken = &s;
  return ListSearch(s, w, read);
}

APIRET Searches::First(Search& s, HDIR hdir, APIRET begun, void* buf, std::uint32_t cb,
                       std::uint32_t* pcount) {
  APIRET rc = begun;
  if (rc == NO_ERROR) rc = FillEntries(s, buf, cb, pcount);
  if (rc != NO_ERROR) {
    *pcount = 0;
    EndSearch(s);
    if (rc == ERROR_NO_MORE_FILES) endedSearch_ = hdir;
  }
  return rc;
}

// A search over: its descriptor goes to another search still reading through it, or is closed.
void Searches::EndSearch(Search& s) {
  s.inUse = false;
  s.fd = -1;
  LetGo(std::move(s.dir));
}

// The fileSpec split into the directory (dirSpec_, "." for the current one) and the name pattern,
// which is answered.
std::string_view Searches::SplitFileSpec(const char* fileSpec) {
  const char* last = fileSpec;
  for (const char* p = fileSpec; *p != '\0'; ++p)
    if (IsSep(*p)) last = p + 1;
  bool driveOnly = last == fileSpec && fileSpec[0] != '\0' && fileSpec[1] == ':' &&
                   ((fileSpec[0] | 0x20) >= 'a' && (fileSpec[0] | 0x20) <= 'z');
  if (driveOnly) last = fileSpec + 2;
  dirSpec_.assign(fileSpec, static_cast<std::size_t>(last - fileSpec));
  if (dirSpec_.empty()) dirSpec_.push_back('.');
  return std::string_view(last);
}

// The search of a handle: a new one for HDIR_CREATE, or the one given (then it starts over);
// *phdir gets its number.
APIRET Searches::SearchFor(HDIR* phdir, Search** s) {
  std::size_t slot;
  if (*phdir == HDIR_CREATE) {
    if (searches_.empty()) searches_.emplace_back();  // slot 0 is HDIR_SYSTEM's
    for (slot = 1; slot < searches_.size(); ++slot)
      if (searches_[slot] == nullptr || !searches_[slot]->inUse) break;
    if (slot == searches_.size()) searches_.emplace_back();
  } else {
    if (*phdir < 1) return ERROR_INVALID_HANDLE;
    slot = *phdir - 1;
    if (slot >= searches_.size()) searches_.resize(slot + 1);
  }
  if (searches_[slot] == nullptr) searches_[slot] = std::make_unique<Search>();
  *s = searches_[slot].get();
  *phdir = static_cast<HDIR>(slot + 1);
  return NO_ERROR;
}

// The names of the search's directory (w). A listing of every name of a drive's directory goes
// through the cache: served from there while the directory is unchanged since, else read and kept.
APIRET Searches::ListSearch(Search& s, const Where& w, bool* read) {
  twins_.Settle();
  s.cacheSlot = -1;
  if (w.drive != 0)
    s.key.assign(listings_.DirKey(w.drive, paths_.Name(0)));
  else
    s.key.clear();
  struct statx dst;
  if (w.drive == 0 ||
      statx(s.fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME, &dst) != 0) {
    twins_.Drop();
    return ReadDirectory(s, nullptr, read);
  }
  APIRET rc = NO_ERROR;
  const std::string& key = listings_.DirKey(w.drive, paths_.Name(0));
  DirCache* c = listings_.Find(key);
  if (c != nullptr && c->complete && c->addedCount == 0 &&
      c->dev == makedev(dst.stx_dev_major, dst.stx_dev_minor) && c->ino == dst.stx_ino &&
      SameTime(c->mtime, dst.stx_mtime) && SameTime(c->ctime, dst.stx_ctime)) {
    twins_.Learn(c->key, s.fd, false);
    TakeFromCache(s, *c);
  } else if ((c = twins_.Take(key, dst)) != nullptr) {
    warmer_.Listed(c->key, s.fd);
    twins_.Learn(c->key, s.fd, false);
    TakeFromCache(s, *c);
  } else {
    c = &listings_.Take(key);
    c->dev = makedev(dst.stx_dev_major, dst.stx_dev_minor);
    c->ino = dst.stx_ino;
    c->mtime = dst.stx_mtime;
    c->ctime = dst.stx_ctime;
    rc = ReadDirectory(s, c, read);
    if (rc == NO_ERROR) {
      warmer_.Listed(c->key, s.fd);
      twins_.Learn(c->key, s.fd, true);
      PrepareEntries(s, *c);
      c->valid = true;
      c->complete = true;
      TakeFromCache(s, *c);
    }
  }
  if (rc == NO_ERROR) {
    s.cacheSlot = listings_.SlotOf(*c);
    s.cacheGen = c->gen;
  }
  return rc;
}

APIRET Searches::Next(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  if (buf == nullptr || pcount == nullptr) return ERROR_INVALID_PARAMETER;
  if (hdir < 1 || hdir > searches_.size() || searches_[hdir - 1] == nullptr || !searches_[hdir - 1]->inUse)
    return ERROR_INVALID_HANDLE;
  return FillEntries(*searches_[hdir - 1], buf, cb, pcount);
}

APIRET Searches::Close(HDIR hdir) {
  if (hdir == endedSearch_) endedSearch_ = 0;
  if (hdir < 1 || hdir > searches_.size() || searches_[hdir - 1] == nullptr || !searches_[hdir - 1]->inUse)
    return ERROR_INVALID_HANDLE;
  EndSearch(*searches_[hdir - 1]);
  return NO_ERROR;
}

APIRET Searches::Passed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry) {
  if (pEntry == nullptr) return ERROR_INVALID_PARAMETER;
  if (hdir < 1 || hdir > searches_.size() || searches_[hdir - 1] == nullptr) return ERROR_INVALID_HANDLE;
  const Search& s = *searches_[hdir - 1];
  if (!s.inUse && hdir != endedSearch_) return ERROR_INVALID_HANDLE;
  const bool dirs = (s.attr & FILE_DIRECTORY) != 0;
  const bool onlyDirs = (s.attr & MUST_HAVE_DIRECTORY) != 0;
  for (const Search::Item& item : s.passed) {
    if (item.type == DT_DIR ? !dirs : onlyDirs) continue;
    if (ulEntry-- != 0) continue;
    *pEntry = FILEFINDBUF4L{};
    pEntry->attrFile = PassedAttr(item.type);
    pEntry->cchName = static_cast<std::uint8_t>(item.len);
    std::memcpy(pEntry->achName, s.names.data() + item.off, item.len + 1u);
    return NO_ERROR;
  }
  return ERROR_NO_MORE_FILES;
}

void Searches::LetGo(Fd fd) {
  if (!fd.Valid()) return;
  for (auto& s : searches_) {
    if (s == nullptr || !s->inUse || s->dir.Valid() || s->fd != fd.Get()) continue;
    s->dir = std::move(fd);
    return;
  }
}

void Searches::Reset() {
  for (auto& s : searches_) s.reset();
  searches_.clear();
  endedSearch_ = 0;
}

// A directory that a listing stat'ed after its cached directory had gone (the long-held one-entry
// listings of the walk), for the DosCopyDirInfo that follows when the walk enters it.
void Searches::RememberListed(const Search& s, const char* name, const EntryInfo& info) {
  if (s.key.empty() || !S_ISDIR(info.stx.stx_mode)) return;
  StatedDir& m = listed_;
  m.key.assign(s.key);
  m.key.push_back('/');
  m.key.append(name);
  m.info = info;
  m.at = listings_.Changes();
}

}  // namespace zos
