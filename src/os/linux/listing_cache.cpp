// What the last listings told: a few directories as they were last read, so that a query right
// after a listing, and a directory listed again, cost no further system call. Every change the
// layer makes marks what it touches; a move and a new or removed directory drop everything, a
// write through a handle only the records of the file written.
#include "os/linux/listing_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>

#include "os/linux/entry_at.h"

namespace zos {
namespace {

std::string_view NameAt(const DirCache& c, std::size_t i) {
  return std::string_view(c.names.data() + c.entries[i].off, c.entries[i].len);
}

bool WasAdded(const DirCache& c, std::string_view name) {
  for (std::size_t pos = 0; pos < c.added.size();) {
    const std::size_t len = static_cast<unsigned char>(c.added[pos]);
    if (len == name.size() && std::memcmp(c.added.data() + pos + 1, name.data(), len) == 0) return true;
    pos += len + 1;
  }
  return false;
}

}  // namespace

std::size_t FindName(const DirCache& c, std::string_view name) {
  auto it = std::lower_bound(c.entries.begin(), c.entries.end(), name,
                             [&c](const DirCache::Name& e, std::string_view n) {
                               return std::string_view(c.names.data() + e.off, e.len) < n;
                             });
  std::size_t i = static_cast<std::size_t>(it - c.entries.begin());
  if (i < c.entries.size() && NameAt(c, i) == name) return i;
  return c.entries.size();
}

const std::string& ListingCache::DirKey(std::uint32_t drive, std::string_view below) {
  keyBuf_.assign(paths_.Drives()[drive].root);
  if (!below.empty()) {
    keyBuf_.push_back('/');
    keyBuf_.append(below);
  }
  return keyBuf_;
}

DirCache* ListingCache::Find(std::string_view key) {
  for (DirCache& c : caches_)
    if (c.valid && c.key == key) {
      c.used = ++clock_;
      return &c;
    }
  return nullptr;
}

DirCache& ListingCache::Take(std::string_view key) {
  DirCache* pick = Find(key);
  if (pick == nullptr) {
    pick = &caches_[0];
    for (DirCache& c : caches_) {
      if (!c.valid) {
        pick = &c;
        break;
      }
      if (c.used < pick->used) pick = &c;
    }
  }
  pick->valid = false;
  pick->complete = false;
  pick->gen = ++clock_;
  pick->used = clock_;
  pick->key.assign(key);
  pick->names.clear();
  pick->entries.clear();
  pick->known.clear();
  pick->added.clear();
  pick->addedCount = 0;
  return *pick;
}

DirCache* ListingCache::Live(int slot, std::uint64_t gen) {
  if (slot < 0) return nullptr;
  DirCache& c = caches_[static_cast<std::size_t>(slot)];
  return c.valid && c.gen == gen ? &c : nullptr;
}

void ListingCache::Remember(DirCache& c, std::uint32_t idx, const EntryInfo& info, bool noXattrs) {
  KnownEntry& k = c.known[idx];
  const struct statx& s = info.stx;
  k.ino = s.stx_ino;
  k.devMajor = s.stx_dev_major;
  k.devMinor = s.stx_dev_minor;
  k.size = s.stx_size;
  k.blocks = s.stx_blocks;
  k.atime = s.stx_atime;
  k.mtime = s.stx_mtime;
  k.ctime = s.stx_ctime;
  k.btime = s.stx_btime;
  k.hasBtime = (s.stx_mask & STATX_BTIME) != 0;
  k.mode = s.stx_mode;
  k.uid = s.stx_uid;
  k.gid = s.stx_gid;
  k.attr = info.attr;
  k.cbList = info.cbList;
  k.nlink = s.stx_nlink;
  k.noXattrs = noXattrs;
  k.known = true;
}

// Answer a query of a drive's entry from the listing of its directory: true with *rc (and *info
// when found) when the listing knows, false when the file system must be asked. The name is
// paths_.Name(slot) as Resolve left it.
bool ListingCache::Cached(const Where& w, int slot, EntryInfo* info, APIRET* rc, bool* noXattrs) {
  if (w.drive == 0 || w.atRoot || w.follow) return false;
  const std::string& full = paths_.Name(static_cast<std::size_t>(slot));
  std::size_t slash = full.rfind('/');
  std::string_view parent =
      slash == std::string::npos ? std::string_view{} : std::string_view(full).substr(0, slash);
  std::string_view name =
      slash == std::string::npos ? std::string_view(full) : std::string_view(full).substr(slash + 1);
  DirCache* c = Find(DirKey(w.drive, parent));
  if (c == nullptr) return false;
  std::size_t i = FindName(*c, name);
  if (i == c->entries.size()) {
    if (!c->complete || WasAdded(*c, name)) return false;
    *rc = ERROR_FILE_NOT_FOUND;
    return true;
  }
  const KnownEntry& k = c->known[i];
  if (!k.known) return false;
  FromKnown(k, info);
  if (noXattrs != nullptr) *noXattrs = k.noXattrs;
  *rc = NO_ERROR;
  return true;
}

// The kind the last listing of its directory found for a resolved drive name (or a stat since),
// unless the layer has changed the entry since; false when no listing tells.
bool ListingCache::ListedKind(const Where& w, int slot, EntryKind* kind) {
  if (w.drive == 0 || w.atRoot || w.follow) return false;
  const std::string& full = paths_.Name(static_cast<std::size_t>(slot));
  const std::size_t slash = full.rfind('/');
  const std::string_view parent =
      slash == std::string::npos ? std::string_view{} : std::string_view(full).substr(0, slash);
  const std::string_view name =
      slash == std::string::npos ? std::string_view(full) : std::string_view(full).substr(slash + 1);
  const DirCache* c = Find(DirKey(w.drive, parent));
  if (c == nullptr) return false;
  const std::size_t i = FindName(*c, name);
  if (i == c->entries.size()) return false;
  const KnownEntry& k = c->known[i];
  if (k.known) {
    *kind = KindOf(k.mode);
    return true;
  }
  if (k.touched) return false;
  switch (c->entries[i].type) {
    case DT_DIR: *kind = EntryKind::Dir; return true;
    case DT_REG: *kind = EntryKind::File; return true;
    case DT_LNK: *kind = EntryKind::Link; return true;
    default: return false;
  }
}

void FromKnown(const KnownEntry& k, EntryInfo* info) {
  std::memset(&info->stx, 0, sizeof info->stx);
  info->stx.stx_mask = STATX_BASIC_STATS | (k.hasBtime ? STATX_BTIME : 0u);
  info->stx.stx_ino = k.ino;
  info->stx.stx_dev_major = k.devMajor;
  info->stx.stx_dev_minor = k.devMinor;
  info->stx.stx_mode = static_cast<std::uint16_t>(k.mode);
  info->stx.stx_nlink = k.nlink;
  info->stx.stx_uid = k.uid;
  info->stx.stx_gid = k.gid;
  info->stx.stx_size = k.size;
  info->stx.stx_blocks = k.blocks;
  info->stx.stx_atime = k.atime;
  info->stx.stx_mtime = k.mtime;
  info->stx.stx_ctime = k.ctime;
  info->stx.stx_btime = k.btime;
  info->attr = k.attr;
  info->cbList = k.cbList;
}

// Marked by name in every cached directory, so that one directory reached by two paths is
// covered too.
void ListingCache::NoteName(std::string_view name) {
  ++changes_;
  ++writes_;
  for (DirCache& c : caches_) {
    if (!c.valid) continue;
    std::size_t i = FindName(c, name);
    if (i < c.entries.size()) {
      c.known[i].known = false;
      c.known[i].touched = true;
    } else if (c.complete && !WasAdded(c, name)) {
      if (c.addedCount >= kAddedMax || name.size() > 255) {
        c.complete = false;
      } else {
        c.added.push_back(static_cast<char>(name.size()));
        c.added.append(name);
        ++c.addedCount;
      }
    }
  }
}

// Written through a handle: the file's records, by the name it was opened with and by its
// identity (its other names too), are asked again. The directories and every other entry are as
// they were, so nothing else is dropped.
void ListingCache::NoteWritten(std::string_view name, std::uint64_t dev, std::uint64_t ino) {
  ++writes_;
  for (DirCache& c : caches_) {
    if (!c.valid) continue;
    if (!name.empty()) {
      if (const std::size_t i = FindName(c, name); i < c.entries.size()) c.known[i].known = false;
    }
    for (KnownEntry& k : c.known)
      if (k.known && k.ino == ino && makedev(k.devMajor, k.devMinor) == dev) k.known = false;
  }
}

// A file loses one of its several names (removed, or replaced by another file): what the listings
// know of its other names (their number of names, their change time) is asked again.
void ListingCache::NoteNameGone(const struct statx& gone) {
  if (!S_ISREG(gone.stx_mode) || gone.stx_nlink < 2) return;
  NoteWritten({}, makedev(gone.stx_dev_major, gone.stx_dev_minor), gone.stx_ino);
}

void ListingCache::Drop() {
  ++changes_;
  ++writes_;
  for (DirCache& c : caches_) {
    c.valid = false;
    c.gen = ++clock_;
  }
}

}  // namespace zos
