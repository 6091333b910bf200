/*
 * Stands in for the operating system in unit tests: files, directories, EAs and handles live in
 * memory, and the Dos* calls work on them. Paths go through Key, whose canonical string indexes
 * the entries map shared by lookups, opens, listings and deletes. Calls that go through Enter are
 * logged there, and Enter may answer with a planted fault before the call does its work. Handles
 * and listings come from counters and must be obtained by an open or a find before the calls that
 * take them. The fixtures at the end install the fake, reset the program's globals and put the
 * previous OS back on teardown.
 */
#include "fake_os.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "os/ea_list.h"
#include "records/settings.h"
#include "walk/walk.h"

namespace testos {
namespace {

// The extra byte is the zero that ends the name; the value has a length of its own and no
// terminator. Align4 makes the result include the padding before the next entry.
std::uint32_t FeaSize(const Ea& e) {
  return ealist::Align4(ealist::kFeaHead + static_cast<std::uint32_t>(e.name.size() + 1 + e.value.size()));
}

// The entries of an FEA2LIST.
EaList ReadFeaList(const FEA2LIST* list) {
  EaList out;
  // A null list reads as no EAs, so callers can hand over the pointer from an EAOP2 without a
  // check.
  if (list == nullptr) return out;
  ealist::FeaReader entries(list, ealist::kListHead, ealist::ListSize(list));
  // A step other than Entry ends the loop, and what was read up to then is returned without an
  // error.
  for (ealist::Step s = entries.Next(); s == ealist::Step::Entry; s = entries.Next()) {
    const ealist::Fea e = entries.Current();
    out.push_back(Ea{e.Flags(), std::string(e.Name()),
                     std::string(reinterpret_cast<const char*>(e.Value()), e.ValueLength())});
  }
  return out;
}

std::uint32_t EaSetSize(const EaList& eas) {
  // The count starts at 4, so an entry without EAs reports 4 and not 0.
  std::uint32_t n = 4;
  for (const Ea& e : eas) n += FeaSize(e);
  return n;
}

// Merges by exact name: an empty value deletes, a known name is replaced in place, a new one goes
// to the end. With A=1 B=2 as target, writing A= and C=3 leaves B=2 C=3. Deleting a name that is
// not there does nothing.
void ApplyEas(EaList& target, const EaList& written) {
  for (const Ea& w : written) {
    auto it = std::find_if(target.begin(), target.end(), [&](const Ea& e) { return e.name == w.name; });
    if (w.value.empty()) {
      if (it != target.end()) target.erase(it);
    } else if (it != target.end()) {
      *it = w;
    } else {
      target.push_back(w);
    }
  }
}

// Matches the whole name and respects case. A dot is an ordinary character, so "*.*" does not
// match a name without one, and "?" must consume a character, so "A?" does not match "A".
bool Wild(const char* p, const char* n) {
  if (*p == '\0') return *n == '\0';
  // The star either stands for nothing, or takes one character and stays in force. The check for
  // the end of the name stops the second branch from running past it.
  if (*p == '*') return Wild(p + 1, n) || (*n != '\0' && Wild(p, n + 1));
  if (*n == '\0') return false;
  return (*p == '?' || *p == *n) && Wild(p + 1, n + 1);
}

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
// A root such as "C:\" gives an empty name.
std::string BaseName(const std::string& key) { return key.substr(key.rfind('\\') + 1); }

// Serves both status structures and sets the fields they share. It clears the whole structure
// first, so a caller must fill cbList and cLinks afterwards.
template <typename Status>
void FillStatus(const MemOs::Entry& e, Status* st) {
  *st = Status{};
  st->fdateLastWrite = e.date;
  st->ftimeLastWrite = e.time;
  // The date and time go into the stamp next to the seconds so that TakeStandard can later tell
  // whether the caller changed them.
  if (e.hostSec) st->hostLastWrite = HostStamp{*e.hostSec, 0, e.date, e.time, true};
  st->cbFile = e.dir ? 0 : static_cast<std::int64_t>(e.data.size());
  st->cbFileAlloc = st->cbFile;
  // The directory bit is derived from e.dir here and stripped again in TakeStandard, so a query
  // followed by a set does not store it.
  st->attrFile = e.attr | (e.dir ? FILE_DIRECTORY : 0);
}

// Attributes are taken in every case; the time is taken only when the date and time fields are not
// all zero.
void TakeStandard(const FILESTATUS3L& st, MemOs::Entry& e) {
  e.attr = st.attrFile & ~FILE_DIRECTORY;
  const FDATE d = st.fdateLastWrite;
  const FTIME t = st.ftimeLastWrite;
  // All six fields must be zero to mean "leave the time alone". Midnight on a real date still
  // counts as a new time.
  const bool zero =
      d.day == 0 && d.month == 0 && d.year == 0 && t.twosecs == 0 && t.minutes == 0 && t.hours == 0;
  if (zero) return;
  // Fields left as queried keep the host's stamp (the one the record holds); new fields replace it.
  const HostStamp& h = st.hostLastWrite;
  // A record queried with host seconds 100 and sent back unchanged keeps 100. If its minutes were
  // edited, the seconds no longer fit the fields, so hostSec is dropped.
  const bool asQueried = h.valid && h.date.day == d.day && h.date.month == d.month && h.date.year == d.year &&
                         h.time.twosecs == t.twosecs && h.time.minutes == t.minutes &&
                         h.time.hours == t.hours;
  if (asQueried)
    e.hostSec = h.sec;
  else
    e.hostSec.reset();
  e.date = st.fdateLastWrite;
  e.time = st.ftimeLastWrite;
}

}  // namespace

// Gives tests a one-line form to compare, such as [A=1 B!=2 C=<del>], where "!" marks nonzero
// flags and <del> an empty value.
std::string Show(const EaList& list) {
  std::string s = "[";
  for (const Ea& e : list) {
    // A size of 1 means that just the bracket is there, so the first entry gets no space before
    // it.
    if (s.size() > 1) s += " ";
    s += e.name + (e.flags != 0 ? "!" : "") + "=" + (e.value.empty() ? "<del>" : e.value);
  }
  return s + "]";
}

// The 26 roots exist from the start, which gives walks up through Parent a directory to stop at.
// Drives are numbered from 1 for A, and each starts with its root as current directory.
MemOs::MemOs() {
  for (std::uint32_t d = 1; d <= 26; ++d) {
    const std::string root = std::string(1, static_cast<char>('A' + d - 1)) + ":\\";
    cur_[d] = root;
    entries[root].dir = true;
  }
}

// Builds the form "C:\A\B": upper-case drive letter, single backslashes, none at the end except
// for a root. The case of the other parts is kept, so "a" and "A" are different entries. With
// C:\A\B current on the default drive, "..\x/y" becomes C:\A\x\y.
std::string MemOs::Key(std::string_view name) const {
  std::string path(name);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // After this prefix a name such as "a:b" must stay a plain name, so the drive test below is
  // skipped for it.
  const bool local = path.rfind(".\\", 0) == 0;  // a LocalName: relative, whatever follows
  if (local) path.erase(0, 2);
  std::string base;
  std::string rest;
  if (!local && LooksLikeDrive(path.c_str())) {
    // Setting bit 0x20 folds the letter to lower case, so both "C:" and "c:" give drive 3.
    const auto drive = static_cast<std::uint32_t>((path[0] | 0x20) - 'a' + 1);
    const bool absolute = path.size() > 2 && path[2] == '\\';
    // "D:\x" starts at the root of D, while "D:x" starts at the current directory of D, whatever
    // the default drive is.
    base = absolute ? std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" : cur_.at(drive);
    rest = path.substr(absolute ? 3 : 2);
  } else if (!path.empty() && path[0] == '\\') {
    base = std::string(1, static_cast<char>('A' + defaultDrive_ - 1)) + ":\\";
    rest = path.substr(1);
  } else {
    base = cur_.at(defaultDrive_);
    rest = path;
  }
  std::vector<std::string> parts;
  // Index 3 skips the "C:\" of the base. Its parts go in first so that a ".." in the rest can
  // remove them.
  for (std::size_t at = 3; at < base.size();) {
    const std::size_t end = std::min(base.find('\\', at), base.size());
    parts.push_back(base.substr(at, end - at));
    at = end + 1;
  }
  // Doubled or trailing backslashes yield empty parts, which are dropped below. With <= an empty
  // rest still takes one harmless turn, and end + 1 then ends the loop.
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find('\\', at), rest.size());
    const std::string part = rest.substr(at, end - at);
    if (part == "..") {
      // At the root there is nothing to remove, so ".." has no effect there.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string key = base.substr(0, 3);
  // The root already ends in a backslash, so the first part gets no separator.
  for (std::size_t i = 0; i < parts.size(); ++i) key += (i == 0 ? "" : "\\") + parts[i];
  return key;
}

// Creates missing parents by calling itself up to the root, whose key has size 3. A directory that
// exists already keeps its EAs and time.
MemOs::Entry& MemOs::AddDir(std::string_view name, std::uint32_t attr) {
  const std::string key = Key(name);
  if (key.size() > 3) AddDir(Parent(key));
  Entry& e = entries[key];
  e.dir = true;
  // FILE_NORMAL leaves the stored attributes as they are, so naming an existing directory again
  // need not reset them.
  if (attr != FILE_NORMAL) e.attr = attr;
  return e;
}

MemOs::Entry& MemOs::AddFile(std::string_view name, std::string_view data, std::uint32_t attr) {
  const std::string key = Key(name);
  AddDir(Parent(key));
  Entry& e = entries[key];
  // Starts over from an empty entry, so EAs and times of an earlier file with this name are gone.
  e = Entry{};
  e.data = data;
  e.attr = attr;
  return e;
}

MemOs::Entry* MemOs::Find(std::string_view name) {
  auto it = entries.find(Key(name));
  return it == entries.end() ? nullptr : &it->second;
}

// A missing file fails the test but lets it go on, with an empty string in place of the data.
std::string& MemOs::Data(std::string_view name) {
  Entry* e = Find(name);
  EXPECT_NE(e, nullptr) << "no file " << Key(name);
  // Static because a reference is returned. It is cleared on each call so that text written
  // through an earlier result does not show up again.
  static std::string none;
  none.clear();
  return e != nullptr ? e->data : none;
}

bool MemOs::AllClosed() const {
  // Closed handles stay in the map with open set to false, so the flag is checked and not the size
  // of the map.
  return std::none_of(handles_.begin(), handles_.end(), [](const auto& h) { return h.second.open; });
}

// The match must end at the end of the entry or at a space, so "DosCopy" does not count
// "DosCopyDirInfo". An op with its path, such as "DosDelete C:\A", works as well.
std::size_t MemOs::Calls(std::string_view op) const {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.compare(0, op.size(), op) == 0 && (c.size() == op.size() || c[op.size()] == ' ');
  }));
}

// The call is logged before the faults are tried, so a failed call is in the log too. A fault with
// an empty path fits any key. With skip 2 and times 1, the first two matching calls pass, the
// third gets rc and later ones pass again.
APIRET MemOs::Enter(std::string_view op, const std::string& key) {
  calls.push_back(std::string(op) + (key.empty() ? "" : " " + key));
  // Taken by reference because skip and times are used up in place. A fault that is still skipping
  // or already spent does not stop the search, so a later one in the list can apply.
  for (Fault& f : faults) {
    if (f.op != op || (!f.path.empty() && f.path != key)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times == 0) continue;
    --f.times;
    return f.rc;
  }
  return NO_ERROR;
}

// Fails the test and also returns an error, so the code under test does not go on as if the call
// had worked.
APIRET MemOs::Unmodelled(std::string_view what) {
  ADD_FAILURE() << "the in-memory platform does not model " << what;
  return ERROR_INVALID_FUNCTION;
}

// An unknown handle and one already closed both give null.
MemOs::Handle* MemOs::OpenHandle(HFILE hf) {
  auto it = handles_.find(hf);
  return it == handles_.end() || !it->second.open ? nullptr : &it->second;
}

// "C:\A\B" gives "C:\A", and "C:\A" gives "C:\" with its backslash kept. A root is its own parent,
// so a loop that climbs must test for size 3 to end.
std::string MemOs::Parent(const std::string& key) const {
  const std::size_t slash = key.rfind('\\');
  return slash <= 2 ? key.substr(0, 3) : key.substr(0, slash);
}

// A parent that is a file counts as missing. Several calls use this to choose between "file not
// found" and "path not found".
APIRET MemOs::ParentOk(const std::string& key) {
  auto it = entries.find(Parent(key));
  return it != entries.end() && it->second.dir ? NO_ERROR : ERROR_PATH_NOT_FOUND;
}

// Relies on the sorted keys: names that share the prefix lie next to each other, so the scan can
// stop at the first one that differs.
std::vector<std::string> MemOs::Children(const std::string& dir) const {
  const std::string prefix = dir.size() == 3 ? dir : dir + "\\";
  std::vector<std::string> out;
  for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    // The size test leaves out a root, which equals its own prefix; the search for a further
    // backslash leaves out deeper levels.
    if (it->first.size() > prefix.size() && it->first.find('\\', prefix.size()) == std::string::npos)
      out.push_back(it->first);
  }
  return out;
}

APIRET MemOs::DosError(std::uint32_t) { return Enter("DosError", ""); }

// The logical map gets its 26 low bits set, one for each root made by the constructor.
APIRET MemOs::DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) {
  if (APIRET rc = Enter("DosQueryCurrentDisk", ""); rc != NO_ERROR) return rc;
  *pdisknum = defaultDrive_;
  *plogical = (1u << 26) - 1;
  return NO_ERROR;
}

APIRET MemOs::DosSetDefaultDisk(std::uint32_t disknum) {
  if (APIRET rc = Enter("DosSetDefaultDisk", std::to_string(disknum)); rc != NO_ERROR) return rc;
  if (disknum < 1 || disknum > 26) return ERROR_INVALID_DRIVE;
  defaultDrive_ = disknum;
  return NO_ERROR;
}

APIRET MemOs::DosSetCurrentDir(const char* dir) {
  const std::string key = Key(dir);
  if (APIRET rc = Enter("DosSetCurrentDir", key); rc != NO_ERROR) return rc;
  auto it = entries.find(key);
  if (it == entries.end() || !it->second.dir) return ERROR_PATH_NOT_FOUND;
  // Sets the current directory of the drive named in the key. The default drive stays: after
  // "D:\X" from C, plain names still resolve on C.
  cur_[static_cast<std::uint32_t>(key[0] - 'A' + 1)] = key;
  return NO_ERROR;
}

// The result has neither drive nor leading backslash, and a root gives an empty string. Disk
// number 0 means the default drive.
APIRET MemOs::DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) {
  if (APIRET rc = Enter("DosQueryCurrentDir", ""); rc != NO_ERROR) return rc;
  const std::string below = cur_.at(disknum == 0 ? defaultDrive_ : disknum).substr(3);
  // The size includes the final zero: "A\B" needs 4 bytes. On overflow the needed size is handed
  // back through pcbBuf.
  if (below.size() + 1 > *pcbBuf) {
    *pcbBuf = static_cast<std::uint32_t>(below.size() + 1);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pBuf, below.c_str(), below.size() + 1);
  return NO_ERROR;
}

APIRET MemOs::DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) {
  const std::string key = Key(path);
  if (APIRET rc = Enter("DosQueryPathInfo", key); rc != NO_ERROR) return rc;
  auto it = entries.find(key);
  if (it == entries.end()) return ParentOk(key) == NO_ERROR ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  const Entry& e = it->second;
  switch (level) {
    case FIL_STANDARDL:
      if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
      FillStatus(e, static_cast<FILESTATUS3L*>(buf));
      return NO_ERROR;
    case FIL_QUERYEASIZEL: {
      if (cb < sizeof(FILESTATUS4L)) return ERROR_BUFFER_OVERFLOW;
      auto* st = static_cast<FILESTATUS4L*>(buf);
      FillStatus(e, st);
      st->cbList = EaSetSize(e.eas);
      st->cLinks = 1;
      return NO_ERROR;
    }
    // Answered after the switch, since this level reads one list of names and writes another
    // instead of filling a status structure.
    case FIL_QUERYEASFROMLIST: break;
    default: return Unmodelled("DosQueryPathInfo at level " + std::to_string(level));
  }
  EXPECT_EQ(cb, sizeof(EAOP2));
  auto* op = static_cast<EAOP2*>(buf);
  ealist::GeaReader names(op->fpGEA2List);
  // The room for the answer is read from the output list itself, so the caller must have set its
  // size before the call.
  ealist::FeaWriter out(op->fpFEA2List, ealist::ListSize(op->fpFEA2List));
  for (std::string_view name; names.Next(&name) == ealist::Step::Entry;) {
    EXPECT_EQ(name.data()[name.size()], '\0') << "name not zero-terminated";
    // A requested name that the entry does not have is returned with an empty value, so the answer
    // has an entry for each name read.
    Ea found{0, std::string(name), ""};
    for (const Ea& ea : e.eas) {
      if (ea.name == name) found = ea;
    }
    if (!out.Fits(static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(found.value.size())))
      return ERROR_BUFFER_OVERFLOW;
    out.Add(found.flags, name, static_cast<std::uint16_t>(found.value.size()), found.value.data());
  }
  out.Finish();
  return NO_ERROR;
}

APIRET MemOs::DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                             std::uint32_t options) {
  const std::string key = Key(path);
  if (level == FIL_QUERYEASIZE) {
    EXPECT_EQ(options, DSPI_WRTTHRU);
    EXPECT_EQ(cb, sizeof(EAOP2));
    // Recorded before the fault check, so a write that is made to fail can still be inspected.
    eaWrites.emplace_back(key, ReadFeaList(static_cast<EAOP2*>(buf)->fpFEA2List));
  }
  if (APIRET rc = Enter("DosSetPathInfo", key); rc != NO_ERROR) return rc;
  auto it = entries.find(key);
  if (it == entries.end()) return ParentOk(key) == NO_ERROR ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (level == FIL_QUERYEASIZE) {
    // The last element is the list that this same call stored above.
    ApplyEas(it->second.eas, eaWrites.back().second);
    return NO_ERROR;
  }
  if (level != FIL_STANDARDL) return Unmodelled("DosSetPathInfo at level " + std::to_string(level));
  if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  TakeStandard(*static_cast<FILESTATUS3L*>(buf), it->second);
  return NO_ERROR;
}

// On entry pcount is the most records wanted, on return the number written. The position is kept
// in the listing, so the next call goes on where this one stopped.
void MemOs::Fill(Listing& l, std::uint32_t attr, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  auto* out = static_cast<std::uint8_t*>(buf);
  std::uint32_t pos = 0;
  std::uint32_t n = 0;
  FILEFINDBUF4L* last = nullptr;
  for (; l.next < l.names.size() && n < *pcount; ++l.next) {
    const Entry& e = entries.at(l.names[l.next]);
    const std::uint32_t kind = e.attr | (e.dir ? FILE_DIRECTORY : 0);
    // The second byte of attr names attributes an entry must have: 0x1000 gives 0x10, and entries
    // without that bit are skipped.
    const std::uint32_t must = (attr >> 8) & 0x37;
    if ((kind & must) != must) continue;
    // Directories, hidden and system entries appear only if attr asks for them; other attributes,
    // such as read-only, do not hide an entry.
    if ((kind & (FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM) & ~attr) != 0) continue;
    const std::string name = BaseName(l.names[l.next]);
    // Rounds the record up so that the next one starts aligned: with an alignment of 8, 45 bytes
    // become 48.
    const std::size_t size =
        (offsetof(FILEFINDBUF4L, achName) + name.size() + 1 + alignof(FILEFINDBUF4L) - 1) &
        ~(alignof(FILEFINDBUF4L) - 1);
    // Leaves before next is advanced, so the entry that did not fit comes first in the following
    // call.
    if (pos + size > cb) break;
    auto* f = reinterpret_cast<FILEFINDBUF4L*>(out + pos);
    // Also zeroes oNextEntryOffset, which stays 0 in the last record and so ends the chain.
    std::memset(f, 0, size);
    f->fdateLastWrite = e.date;
    f->ftimeLastWrite = e.time;
    f->secLastWrite = e.hostSec.value_or(0);
    f->fHostLastWrite = e.hostSec ? 1 : 0;
    f->cbFile = e.dir ? 0 : static_cast<std::int64_t>(e.data.size());
    f->cbFileAlloc = f->cbFile;
    f->attrFile = kind;
    f->cbList = EaSetSize(e.eas);
    f->cLinks = 1;  // the fake keeps one name per file
    f->cchName = static_cast<std::uint8_t>(name.size());
    std::memcpy(f->achName, name.c_str(), name.size() + 1);
    // The offset of a record can be set once its successor is placed.
    if (last != nullptr)
      last->oNextEntryOffset = static_cast<std::uint32_t>(reinterpret_cast<std::uint8_t*>(f) -
                                                          reinterpret_cast<std::uint8_t*>(last));
    last = f;
    pos += static_cast<std::uint32_t>(size);
    ++n;
  }
  *pcount = n;
}

APIRET MemOs::DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                           std::uint32_t* pcount, std::uint32_t level) {
  const std::string key = Key(fileSpec);
  if (APIRET rc = Enter("DosFindFirst", key); rc != NO_ERROR) {
    *pcount = 0;
    return rc;
  }
  if (level != FIL_QUERYEASIZEL) return Unmodelled("DosFindFirst at level " + std::to_string(level));
  const std::string dir = Parent(key);
  auto d = entries.find(dir);
  if (d == entries.end() || !d->second.dir) return ERROR_PATH_NOT_FOUND;
  const std::string pattern = BaseName(key);
  Listing l;
  for (const std::string& child : Children(dir)) {
    // The pattern is applied once, here, so files created later do not join a running search.
    // Attributes are checked later, in Fill.
    if (Wild(pattern.c_str(), BaseName(child).c_str())) l.names.push_back(child);
  }
  // HDIR_CREATE draws a new handle; another value is reused, and its old listing is replaced or,
  // when nothing is found, erased.
  const HDIR h = *phdir == HDIR_CREATE ? nextDir_++ : *phdir;
  Fill(l, attr, buf, cb, pcount);
  if (*pcount == 0) {
    listings_.erase(h);
    return ERROR_NO_MORE_FILES;
  }
  *phdir = h;
  // Stored after Fill so that the copy holds the position reached.
  listings_[h] = l;
  listingAttr_[h] = attr;
  return NO_ERROR;
}

APIRET MemOs::DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  if (APIRET rc = Enter("DosFindNext", ""); rc != NO_ERROR) {
    *pcount = 0;
    return rc;
  }
  auto it = listings_.find(hdir);
  if (it == listings_.end()) return ERROR_INVALID_HANDLE;
  // Uses the attributes given to DosFindFirst, which this call has no parameter for.
  Fill(it->second, listingAttr_[hdir], buf, cb, pcount);
  return *pcount == 0 ? ERROR_NO_MORE_FILES : NO_ERROR;
}

APIRET MemOs::DosFindClose(HDIR hdir) {
  if (APIRET rc = Enter("DosFindClose", ""); rc != NO_ERROR) return rc;
  return listings_.erase(hdir) == 1 ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET MemOs::DosQueryFindPassed(HDIR hdir, std::uint32_t, FILEFINDBUF4L*) {
  if (APIRET rc = Enter("DosQueryFindPassed", ""); rc != NO_ERROR) return rc;
  // Every name of the fake can be carried by a path: none is passed over.
  return listings_.count(hdir) == 1 ? ERROR_NO_MORE_FILES : ERROR_INVALID_HANDLE;
}

APIRET MemOs::DosCopy(const char* src, const char* dst, std::uint32_t option) {
  const std::string from = Key(src);
  std::string to = Key(dst);
  if (APIRET rc = Enter("DosCopy", from + " " + to); rc != NO_ERROR) return rc;
  // The first Enter lets a fault name both paths, this one the source alone. When both pass, the
  // second log line is removed, so the copy is logged once.
  if (APIRET rc = Enter("DosCopy", from); rc != NO_ERROR) return rc;
  calls.pop_back();
  auto s = entries.find(from);
  if (s == entries.end()) return ParentOk(from) == NO_ERROR ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (s->second.dir) return ERROR_ACCESS_DENIED;
  if (auto d = entries.find(to); d != entries.end() && d->second.dir) to += "\\" + BaseName(from);
  if (APIRET rc = ParentOk(to); rc != NO_ERROR) return rc;
  if (auto d = entries.find(to); d != entries.end()) {
    // DCPY_EXISTING permits replacing a file, but a directory or a read-only target is refused
    // even then.
    if ((option & DCPY_EXISTING) == 0 || d->second.dir || (d->second.attr & FILE_READONLY) != 0)
      return ERROR_ACCESS_DENIED;
  }
  // Copies the whole entry, so attributes, time and EAs go along with the data.
  entries[to] = s->second;
  return NO_ERROR;
}

APIRET MemOs::DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t,
                       std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                       EAOP2* peaop2) {
  const std::string key = Key(name);
  if (APIRET rc = Enter("DosOpenL", key); rc != NO_ERROR) return rc;
  // An access mode other than read-only counts as writing, which matters here for read-only files
  // and later in DosWrite.
  const bool write = (fsOpenMode & 0x3) != OPEN_ACCESS_READONLY;
  auto it = entries.find(key);
  if (it != entries.end()) {
    Entry& e = it->second;
    // The low four bits say what to do with an existing file; whether a missing one may be created
    // is a separate flag, tested below.
    const std::uint32_t action = fsOpenFlags & 0x0F;
    if (action == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    if (e.dir) return ERROR_ACCESS_DENIED;
    if ((write || action == OPEN_ACTION_REPLACE_IF_EXISTS) && (e.attr & FILE_READONLY) != 0)
      return ERROR_ACCESS_DENIED;
    *pulAction = FILE_EXISTED;
    if (action == OPEN_ACTION_REPLACE_IF_EXISTS) {
      e.data.clear();
      e.attr = ulAttribute;
      *pulAction = FILE_TRUNCATED;
    }
  } else {
    if ((fsOpenFlags & OPEN_ACTION_CREATE_IF_NEW) == 0) return ERROR_OPEN_FAILED;
    if (APIRET rc = ParentOk(key); rc != NO_ERROR) return rc;
    Entry& e = entries[key];
    e.attr = ulAttribute;
    if (peaop2 != nullptr) ApplyEas(e.eas, ReadFeaList(peaop2->fpFEA2List));
    *pulAction = FILE_CREATED;
  }
  *phf = nextHandle_++;
  // The handle holds the key and not a pointer to the entry, so later calls work on whatever is
  // stored under that name at the time.
  handles_[*phf] = Handle{key, 0, write, true};
  return NO_ERROR;
}

APIRET MemOs::DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  Handle* h = OpenHandle(hf);
  if (APIRET rc = Enter("DosRead", h == nullptr ? "" : h->key); rc != NO_ERROR) {
    *pcbActual = 0;
    return rc;
  }
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  // The hook is emptied before it runs, so it fires once even if it reads a file itself. It runs
  // before the data is looked at, so it can change the file under the reader.
  if (beforeRead) std::exchange(beforeRead, nullptr)();
  const std::string& data = entries[h->key].data;
  // The inner min keeps the subtraction from wrapping when the position is past the end: size 10
  // and position 12 give 0 bytes. Position 7 with cb 8 gives 3.
  const std::size_t n = std::min<std::size_t>(cb, data.size() - std::min(data.size(), h->pos));
  std::memcpy(buf, data.data() + h->pos, n);
  h->pos += n;
  *pcbActual = static_cast<std::uint32_t>(n);
  return NO_ERROR;
}

APIRET MemOs::DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual) {
  // Screen output is collected without passing through Enter, so it is neither logged nor open to
  // faults.
  if (hf == HFILE_STDOUT) {
    screen.append(static_cast<const char*>(buf), cb);
    *pcbActual = cb;
    return NO_ERROR;
  }
  Handle* h = OpenHandle(hf);
  if (APIRET rc = Enter("DosWrite", h == nullptr ? "" : h->key); rc != NO_ERROR) {
    *pcbActual = 0;
    return rc;
  }
  if (h == nullptr || !h->write) return ERROR_INVALID_HANDLE;
  std::string& data = entries[h->key].data;
  // A maxWrite below cb causes a short write that still returns NO_ERROR; the caller has to look
  // at pcbActual.
  const std::uint32_t n = std::min(cb, maxWrite);
  // Writing beyond the end fills the gap with zeros: size 3, position 5 and 2 bytes give size 7,
  // with bytes 3 and 4 zero.
  if (data.size() < h->pos + n) data.resize(h->pos + n);
  data.replace(h->pos, n, static_cast<const char*>(buf), n);
  h->pos += n;
  *pcbActual = n;
  return NO_ERROR;
}

APIRET MemOs::DosClose(HFILE hf) {
  Handle* h = OpenHandle(hf);
  EXPECT_NE(h, nullptr) << "handle " << hf << " closed and not open";
  // The planted result is held back and not returned at once, so that the handle is marked closed
  // first.
  const APIRET rc = Enter("DosClose", h == nullptr ? "" : h->key);
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  h->open = false;  // gone even when the close reports a failure
  return rc;
}

APIRET MemOs::DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual) {
  Handle* h = OpenHandle(hf);
  if (APIRET rc = Enter("DosSetFilePtrL", h == nullptr ? "" : h->key); rc != NO_ERROR) return rc;
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  // A method other than FILE_BEGIN or FILE_CURRENT counts from the end: size 10 with ib -4 gives
  // position 6.
  const std::int64_t base = method == FILE_BEGIN     ? 0
                            : method == FILE_CURRENT ? static_cast<std::int64_t>(h->pos)
                                                     : static_cast<std::int64_t>(entries[h->key].data.size());
  // Positions before the start are refused, ones past the end are accepted. The file grows when
  // something is written there, not here.
  if (base + ib < 0) return ERROR_NEGATIVE_SEEK;
  h->pos = static_cast<std::size_t>(base + ib);
  if (pibActual != nullptr) *pibActual = base + ib;
  return NO_ERROR;
}

APIRET MemOs::DosQueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  Handle* h = OpenHandle(hf);
  if (APIRET rc = Enter("DosQueryFileInfo", h == nullptr ? "" : h->key); rc != NO_ERROR) return rc;
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  if (level != FIL_STANDARDL) return Unmodelled("DosQueryFileInfo at level " + std::to_string(level));
  if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  FillStatus(entries[h->key], static_cast<FILESTATUS3L*>(buf));
  return NO_ERROR;
}

APIRET MemOs::DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb) {
  Handle* h = OpenHandle(hf);
  if (APIRET rc = Enter("DosSetFileInfo", h == nullptr ? "" : h->key); rc != NO_ERROR) return rc;
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  if (level != FIL_STANDARDL) return Unmodelled("DosSetFileInfo at level " + std::to_string(level));
  if (cb < sizeof(FILESTATUS3L)) return ERROR_BUFFER_OVERFLOW;
  // Follows the same rules as DosSetPathInfo, so an all-zero stamp leaves the time unchanged here
  // too.
  TakeStandard(*static_cast<FILESTATUS3L*>(buf), entries[h->key]);
  return NO_ERROR;
}

APIRET MemOs::DosMove(const char* from, const char* to) {
  const std::string a = Key(from);
  const std::string b = Key(to);
  if (APIRET rc = Enter("DosMove", a + " " + b); rc != NO_ERROR) return rc;
  // As in DosCopy, a fault can name both paths or the source alone, and the extra log line is
  // taken out again.
  if (APIRET rc = Enter("DosMove", a); rc != NO_ERROR) return rc;
  calls.pop_back();
  // With ownRename off, the base class does the move, after the call has been logged and the
  // faults tried.
  if (!ownRename) return OsApi::DosMove(from, to);
  auto s = entries.find(a);
  if (s == entries.end()) return ERROR_FILE_NOT_FOUND;
  if (a[0] != b[0]) return ERROR_NOT_SAME_DEVICE;
  if (APIRET rc = ParentOk(b); rc != NO_ERROR) return rc;
  if (auto d = entries.find(b);
      d != entries.end() && (d->second.dir || (d->second.attr & FILE_READONLY) != 0))
    return ERROR_ACCESS_DENIED;
  // Copied before the erase, which invalidates s. Erasing first and storing second also keeps the
  // entry when both names are the same.
  Entry moved = s->second;
  entries.erase(s);
  entries[b] = moved;
  return NO_ERROR;
}

// The fake keeps one name per file: a program that asks for a second one is not modelled.
APIRET MemOs::DosLinkFile(const char* existing, const char* link) {
  if (APIRET rc = Enter("DosLinkFile", Key(link)); rc != NO_ERROR) return rc;
  return Unmodelled(std::string("DosLinkFile of ") + existing);
}

APIRET MemOs::DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds,
                              std::uint32_t* pcMissing) {
  std::string key = Key(path);
  if (APIRET rc = Enter("DosQueryPathIds", key); rc != NO_ERROR) return rc;
  std::uint32_t missing = 0;
  // Climbs to the nearest existing directory; a file counts as missing as well. With just C:\A
  // present, C:\A\B\C gives 2 missing levels, then the ids of C:\A and C:\.
  for (auto it = entries.find(key); it == entries.end() || !it->second.dir; it = entries.find(key)) {
    key = Parent(key);
    ++missing;
  }
  std::uint32_t n = 0;
  for (;; key = Parent(key)) {
    // Ids run from the deepest directory upwards, so a small array loses the levels nearest the
    // root.
    if (n == *pcIds) break;
    // The id is a hash of the canonical key, so two spellings of one directory get the same id.
    pIds[n++] = PATHID{static_cast<std::uint64_t>(key[0]), std::hash<std::string>{}(key)};
    if (key.size() == 3) break;
  }
  *pcIds = n;
  *pcMissing = missing;
  return NO_ERROR;
}

// The in-memory drives have no host folders of a user.
APIRET MemOs::DosOpenPrivateFile(const char*, const char*, const char*, std::uint32_t, HFILE*) {
  // Returns without Enter, so this call is not logged and cannot be given a planted fault.
  return ERROR_NOT_SUPPORTED;
}

APIRET MemOs::DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t) {
  const std::string key = Key(dir);
  if (APIRET rc = Enter("DosCreateDir", key); rc != NO_ERROR) return rc;
  // An existing name is refused whether it is a directory or a file. Unlike AddDir, this call does
  // not create missing parents.
  if (entries.count(key) == 1) return ERROR_ACCESS_DENIED;
  if (APIRET rc = ParentOk(key); rc != NO_ERROR) return rc;
  Entry& e = entries[key];
  e.dir = true;
  if (peaop2 != nullptr) ApplyEas(e.eas, ReadFeaList(peaop2->fpFEA2List));
  return NO_ERROR;
}

APIRET MemOs::DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options) {
  const std::string a = Key(src);
  const std::string b = Key(dst);
  if (APIRET rc = Enter("DosCopyDirInfo", b); rc != NO_ERROR) return rc;
  auto s = entries.find(a);
  auto d = entries.find(b);
  if (s == entries.end() || d == entries.end() || !s->second.dir || !d->second.dir)
    return ERROR_PATH_NOT_FOUND;
  if (b.size() == 3) return ERROR_ACCESS_DENIED;
  // Hidden and system are taken from the source, whether set or clear; the other attributes of the
  // destination stay.
  if ((options & DCDI_ATTRS) != 0)
    d->second.attr =
        (d->second.attr & ~(FILE_HIDDEN | FILE_SYSTEM)) | (s->second.attr & (FILE_HIDDEN | FILE_SYSTEM));
  if ((options & DCDI_TIMES) != 0) {
    d->second.date = s->second.date;
    d->second.time = s->second.time;
  }
  return NO_ERROR;
}

// The fake keeps no metadata beyond attributes and EAs, so there is never anything to bring over.
APIRET MemOs::DosSyncMeta(const char* src, const char* dst, std::uint32_t, std::uint32_t* pfChanged) {
  const std::string a = Key(src);
  const std::string b = Key(dst);
  if (APIRET rc = Enter("DosSyncMeta", b); rc != NO_ERROR) return rc;
  *pfChanged = 0;
  if (entries.count(a) == 0 || entries.count(b) == 0) return ERROR_FILE_NOT_FOUND;
  return NO_ERROR;
}

APIRET MemOs::DosDelete(const char* file) {
  const std::string key = Key(file);
  if (APIRET rc = Enter("DosDelete", key); rc != NO_ERROR) return rc;
  auto it = entries.find(key);
  if (it == entries.end()) return ParentOk(key) == NO_ERROR ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (it->second.dir || (it->second.attr & FILE_READONLY) != 0) return ERROR_ACCESS_DENIED;
  entries.erase(it);
  return NO_ERROR;
}

APIRET MemOs::DosDeleteDir(const char* dir) {
  const std::string key = Key(dir);
  if (APIRET rc = Enter("DosDeleteDir", key); rc != NO_ERROR) return rc;
  auto it = entries.find(key);
  if (it == entries.end() || !it->second.dir) return ERROR_PATH_NOT_FOUND;
  if (key.size() == 3 || !Children(key).empty() || (it->second.attr & FILE_READONLY) != 0)
    return ERROR_ACCESS_DENIED;
  // The current directory of any drive blocks the delete; otherwise cur_ would name a directory
  // that no longer exists, and relative paths would resolve below it.
  for (const auto& [drive, cur] : cur_) {
    if (cur == key) return ERROR_CURRENT_DIRECTORY;
  }
  entries.erase(it);
  return NO_ERROR;
}

APIRET MemOs::DosQueryFSAttach(const char* device, std::uint32_t, std::uint32_t level, FSQBUFFER2* buf,
                               std::uint32_t* pcb) {
  if (APIRET rc = Enter("DosQueryFSAttach", device); rc != NO_ERROR) return rc;
  if (level != FSAIL_QUERYNAME) return Unmodelled("DosQueryFSAttach at level " + std::to_string(level));
  if (*pcb < sizeof(FSQBUFFER2)) return ERROR_BUFFER_OVERFLOW;
  *buf = FSQBUFFER2{};
  // The two strings lie back to back, each with its zero: the drive in bytes 0 to 2, the file
  // system name from byte 3. The cleared buffer supplies the zero at byte 2, and the two lengths
  // leave the zeros out.
  std::memcpy(buf->rgFSAData, device, 2);
  buf->cbName = 2;
  std::memcpy(buf->rgFSAData + 3, "JFS", 4);
  buf->cbFSDName = 3;
  return NO_ERROR;
}

APIRET MemOs::DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry,
                               void* pvBuf, std::uint32_t cbBuf, std::uint32_t* pulCount,
                               std::uint32_t ulInfoLevel) {
  std::string key;
  if (ulRefType == ENUMEA_REFTYPE_PATH) {
    key = Key(static_cast<const char*>(pvFile));
  } else {
    HFILE hf;
    // pvFile points to a handle here; copying its bytes makes no demand on the pointer's
    // alignment.
    std::memcpy(&hf, pvFile, sizeof hf);
    Handle* h = OpenHandle(hf);
    if (h == nullptr) return ERROR_INVALID_HANDLE;
    key = h->key;
  }
  if (APIRET rc = Enter("DosEnumAttribute", key); rc != NO_ERROR) return rc;
  if (ulInfoLevel != ENUMEA_LEVEL_NO_VALUE) return Unmodelled("DosEnumAttribute at its level");
  auto it = entries.find(key);
  if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
  const EaList& list = it->second.eas;
  ealist::FeaWriter out(pvBuf, cbBuf, 0);
  // ulEntry counts from 1, so 3 starts at index 2; 0 is treated like 1.
  for (std::size_t i = ulEntry == 0 ? 0 : ulEntry - 1; i < list.size() && out.Count() < *pulCount; ++i) {
    const Ea& e = list[i];
    if (!out.Fits(static_cast<std::uint32_t>(e.name.size()), 0)) return ERROR_BUFFER_OVERFLOW;
    // Passes the size of the value without its bytes, as this level lists names and lengths.
    out.AddName(e.flags, e.name, static_cast<std::uint16_t>(e.value.size()));
  }
  *pulCount = out.Count();
  return NO_ERROR;
}

// Maps just the letters a to z and leaves other bytes alone. The length comes from cb, so a zero
// byte does not end the work.
APIRET MemOs::DosMapCase(std::uint32_t cb, const COUNTRYCODE*, char* buf) {
  if (APIRET rc = Enter("DosMapCase", ""); rc != NO_ERROR) return rc;
  for (std::uint32_t i = 0; i < cb; ++i) {
    if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
  }
  return NO_ERROR;
}

APIRET MemOs::DosGetMessage(const char* const*, std::uint32_t, char* buf, std::uint32_t cbBuf,
                            std::uint32_t msgnum, const char* file, std::uint32_t* pcbMsg) {
  if (APIRET rc = Enter("DosGetMessage", ""); rc != NO_ERROR) return rc;
  // Noted before the lookup, so a test can check what was passed even if the message number is
  // unknown.
  lastMsgCb = cbBuf;
  lastMsgFile = file;
  auto it = texts.find(msgnum);
  if (it == texts.end()) return ERROR_MR_MID_NOT_FOUND;
  // A long text is cut to the buffer without an error, and no final zero is added; the caller must
  // use pcbMsg.
  const std::size_t n = std::min<std::size_t>(it->second.size(), cbBuf);
  std::memcpy(buf, it->second.data(), n);
  *pcbMsg = static_cast<std::uint32_t>(n);
  return NO_ERROR;
}

// Reports 256 plus the request, so 20 gives 276. Nothing is stored, and repeated requests do not
// add up.
APIRET MemOs::DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH) {
  if (APIRET rc = Enter("DosSetRelMaxFH", ""); rc != NO_ERROR) return rc;
  *pcbCurMaxFH = static_cast<std::uint32_t>(256 + *pcbReqCount);
  return NO_ERROR;
}

APIRET MemOs::DosSetMaxFH(std::uint32_t) { return Enter("DosSetMaxFH", ""); }

APIRET MemOs::DosGetDateTime(DATETIME* pdt) {
  if (APIRET rc = Enter("DosGetDateTime", ""); rc != NO_ERROR) return rc;
  // A fixed instant keeps tests repeatable: 14 November 2023, 22:13:20, a Tuesday.
  return DosTimeToDateTime(1700000000, pdt);
}

// Calendar time as UTC: the fake's clock has no zone.
APIRET MemOs::DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt) {
  // Rounds down for times before 1970 as well: -1 gives day -1 and second 86399, where plain
  // division would give day 0 and a negative second.
  const std::int64_t days = epochSeconds >= 0 ? epochSeconds / 86400 : (epochSeconds - 86399) / 86400;
  const std::int64_t secs = epochSeconds - days * 86400;
  // Moves day 0 to 1 March of year 0. With years starting in March, the leap day falls at the end
  // of a year and does not disturb the month arithmetic.
  const std::int64_t z = days + 719468;
  // A cycle of 400 years has 146097 days. Day 19675 gives z 739143, era 5 and doe 8658, then yoe
  // 23 and doy 258.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0: doy 258 gives mp 8, month 11 and, below, day 14.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  *pdt = DATETIME{};
  // January and February belong to the March-based year before, hence the added 1.
  pdt->year = static_cast<std::uint16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  pdt->month = static_cast<std::uint8_t>(month);
  pdt->day = static_cast<std::uint8_t>(doy - (153 * mp + 2) / 5 + 1);
  pdt->hours = static_cast<std::uint8_t>(secs / 3600);
  pdt->minutes = static_cast<std::uint8_t>(secs / 60 % 60);
  pdt->seconds = static_cast<std::uint8_t>(secs % 60);
  // The remainder can be as low as -6, and adding 11 keeps it positive. Day 0 gives 4, a Thursday
  // when Sunday is 0.
  pdt->weekday = static_cast<std::uint8_t>((days % 7 + 11) % 7);
  pdt->epochSeconds = epochSeconds;
  return NO_ERROR;
}

APIRET MemOs::DosQueryProgramPath(char* buf, std::uint32_t cb) {
  if (APIRET rc = Enter("DosQueryProgramPath", ""); rc != NO_ERROR) return rc;
  constexpr char kPath[] = "C:\\ZMR\\ZMR.EXE";
  // sizeof includes the final zero, so the 14 characters need 15 bytes.
  if (cb < sizeof kPath) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buf, kPath, sizeof kPath);
  return NO_ERROR;
}

void MemOs::DosExit(int status) {
  ADD_FAILURE() << "DosExit(" << status << ") in a unit test";
  // Returning would let the caller run on past an exit, so the whole test process is stopped.
  std::abort();
}

// The globals outlive a single test, so they are reset here to keep one test from affecting the
// next. The fake goes in first, so that the setup steps after it already run with it in place.
void UnitTest::SetUp() {
  previous_ = SetOs(&os_);
  gRunSettings = RunSettings{};
  gPassSettings = PassSettings{};
  gRunState = RunState{};
  gPassCounters = RunCounters{};
  gRunCounters = RunCounters{};
  std::memset(MsgBuf, 0, sizeof MsgBuf);
  std::memset(ErrText, 0, sizeof ErrText);
  LogFile = 0;
  LogOpen = false;
  ErrExitHit = false;
  gRunHooks = RunHooks{};
  CfgLine = 0;
  CfgKeyword = nullptr;
  InitFileList();
}

void UnitTest::TearDown() { SetOs(previous_); }

void FakeOsTest::SetUp() {
  // Must come first: it resets both values set below.
  UnitTest::SetUp();
  gRunSettings.ScrLvl = 9;
  CfgLine = 5;
}

}  // namespace testos
