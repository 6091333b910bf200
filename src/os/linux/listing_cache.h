// What the last listings told: a few directories as they were last read, each name in them and
// what is known of it. Internal to src/os.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/linux/metadata.h"
#include "os/linux/paths/paths.h"

namespace zos {

enum class EntryKind : std::uint8_t;  // entry_at.h

// What a listing learnt of one entry, kept so that the questions which follow the listing are
// answered without asking the file system again.
struct KnownEntry {
  std::uint64_t ino = 0;
  std::uint32_t devMajor = 0;
  std::uint32_t devMinor = 0;
  std::uint64_t size = 0;
  std::uint64_t blocks = 0;
  struct statx_timestamp atime {};
  struct statx_timestamp mtime {};
  struct statx_timestamp ctime {};  // a copy's source is checked against it after the data
  struct statx_timestamp btime {};
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t attr = 0;
  std::uint32_t cbList = 4;
  std::uint32_t nlink = 1;
  bool hasBtime = false;
  bool noXattrs = false;  // the entry carries no xattr at all
  bool known = false;     // false: ask the file system
  bool touched = false;   // the layer has changed the entry since the listing (its type may be another)
};

// A directory as it was last listed: every name in it, and what is known of each. The layer's own
// changes mark what they touch (a known entry becomes unknown, a new name is noted), so that an
// answer from here is never older than the program's own work.
struct DirCache {
  bool valid = false;
  bool complete = false;   // every name the directory holds is in names or in added
  std::uint64_t gen = 0;   // a new value whenever the slot is filled anew or dropped
  std::uint64_t used = 0;  // the last use, for eviction
  std::string key;         // the directory's host path
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  struct statx_timestamp mtime {};
  struct statx_timestamp ctime {};
  std::string names;  // every name, each followed by its zero
  struct Name {
    std::uint32_t off;
    std::uint16_t len;
    std::uint8_t type;  // DT_* of the directory entry
  };
  std::vector<Name> entries;  // sorted by name
  std::vector<KnownEntry> known;
  std::string added;  // names made by the layer since the listing, each after a byte of its length
  std::uint32_t addedCount = 0;
};

inline constexpr std::size_t kDirCaches = 4;

// The index of name among a cached directory's entries, or entries.size().
std::size_t FindName(const DirCache& c, std::string_view name);

// The stat record and attributes a cached entry stands for.
void FromKnown(const KnownEntry& k, EntryInfo* info);
inline constexpr std::uint32_t kAddedMax = 64;  // beyond: absent names are asked again

// Every name of the directory at fd into c, sorted, read through buf: 0 or the errno. Safe on a
// helper (the twin listing).
int ReadDirNames(int fd, std::vector<char>& buf, DirCache& c);

// Takes note of the layer's changes before they are made: the listings are marked, and what else
// the change makes stale is dropped.
class ChangeNotes {
 public:
  // The entry a resolved name denotes is about to change.
  virtual void NoteChange(const Where& w) = 0;
  // A change whose reach is not known: every listing and record of directories goes.
  virtual void DropCaches() = 0;

 protected:
  ~ChangeNotes() = default;
};

// A few directories as they were last listed, and the count of the layer's changes since the
// start: an answer from here is never older than the program's own work.
class ListingCache {
 public:
  explicit ListingCache(Paths& paths) : paths_(paths) {}

  // The host path of a directory of a drive (valid until the next call).
  const std::string& DirKey(std::uint32_t drive, std::string_view below);
  DirCache* Find(std::string_view key);
  // The slot for key: its own, else the one used longest ago; emptied and given a new generation.
  DirCache& Take(std::string_view key);
  // The cached directory in slot, while it still holds the listing of generation gen.
  DirCache* Live(int slot, std::uint64_t gen);
  int SlotOf(const DirCache& c) const { return static_cast<int>(&c - caches_.data()); }
  bool Cached(const Where& w, int slot, EntryInfo* info, APIRET* rc, bool* noXattrs = nullptr);
  bool ListedKind(const Where& w, int slot, EntryKind* kind);
  static void Remember(DirCache& c, std::uint32_t idx, const EntryInfo& info, bool noXattrs);
  void NoteName(std::string_view name);
  void NoteWritten(std::string_view name, std::uint64_t dev, std::uint64_t ino);
  void NoteNameGone(const struct statx& gone);
  // Forget every listing (the layer's other records of directories are the caller's to drop).
  void Drop();
  // A change through the layer that marks no listing (a listing prepared ahead is not taken).
  void CountWrite() { ++writes_; }
  std::uint64_t Changes() const { return changes_; }
  std::uint64_t Writes() const { return writes_; }

 private:
  Paths& paths_;
  std::array<DirCache, kDirCaches> caches_{};
  std::uint64_t clock_ = 0;
  std::string keyBuf_;
  std::uint64_t changes_ = 0;  // raised by every change the layer marks (NoteName, Drop)
  std::uint64_t writes_ = 0;   // raised by those and by every write through a handle
};

}  // namespace zos
