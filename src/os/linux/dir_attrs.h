// The directory info of a destination directory brought up to its source's (DosCopyDirInfo):
// permissions, owner, group, hidden and system attributes at once, the modification time after
// the directory's content, and what the last query and listing stat'ed of directories, so that a
// directory already like its source costs no system call. Internal to src/os.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/linux/listing_cache.h"
#include "os/linux/metadata.h"
#include "os/linux/paths/paths.h"
#include "os/linux/searches.h"
#include "os/os.h"

namespace zos {

struct HeldEntry;  // entry_at.h

// The exact permissions of a directory still to set: none.
inline constexpr std::uint32_t kNoMode = 0xFFFFFFFFu;

// The directories DosCopyDirInfo gave attributes to and whose times are still to come, the latest
// last: what their times were then, and the count of the layer's changes after it.
class DirVisits {
 public:
  struct Visit {
    std::string key;  // dst's host path
    std::uint64_t at = 0;
    struct statx_timestamp srcMtime {};
    struct statx_timestamp dstMtime {};
    std::uint32_t mode = 0;  // the exact permissions still to set, or kNoMode
  };
  // Take the visit of key off, with every deeper visit that was never finished: nullptr when
  // there is none. The visit answered stays valid until the next Push.
  const Visit* Take(std::string_view key) {
    std::size_t i = count_;
    while (i > 0 && visits_[i - 1].key != key) --i;
    if (i == 0) return nullptr;
    count_ = i - 1;
    return &visits_[i - 1];
  }
  void Push(std::string_view key, std::uint64_t at, const struct statx_timestamp& srcMtime,
            const struct statx_timestamp& dstMtime, std::uint32_t mode) {
    if (count_ == visits_.size()) visits_.emplace_back();
    Visit& v = visits_[count_++];
    v.key.assign(key);
    v.at = at;
    v.srcMtime = srcMtime;
    v.dstMtime = dstMtime;
    v.mode = mode;
  }
  void Clear() { count_ = 0; }

 private:
  std::vector<Visit> visits_;
  std::size_t count_ = 0;
};

// DosCopyDirInfo and the directories stat'ed for it.
class DirAttrs {
 public:
  DirAttrs(Paths& paths, ListingCache& listings, Metadata& meta, ChangeNotes& changes)
      : paths_(paths), listings_(listings), meta_(meta), changes_(changes) {}

  APIRET CopyDirInfo(const char* src, const char* dst, std::uint32_t options);
  // What DosQueryPathInfo stat'ed last (w resolved into slot), for the DosCopyDirInfo that
  // follows it.
  void RememberQuery(const Where& w, int slot, const EntryInfo& info);
  // The stat of the directory at host path key that the last query or listing made, while the
  // layer has changed nothing since.
  bool Stated(std::string_view key, EntryInfo* info) const;
  // Where the searches keep the directory a listing stat'ed without its cached listing.
  StatedDir& Listed() { return stated_[1]; }
  // The directories whose times are still to come forgotten.
  void Reset() { visits_.Clear(); }

 private:
  APIRET KnownDir(const Where& w, int slot, bool fresh, EntryInfo* info);
  APIRET HoldDir(const Where& where, HeldEntry* e);
  APIRET CopyDirAttrs(const Where& wd, const EntryInfo& src, EntryInfo* dst, bool* held);
  APIRET CopyDirTimes(const Where& wd, const struct statx_timestamp& srcMtime,
                      const struct statx_timestamp& dstMtime, std::uint32_t mode);

  Paths& paths_;
  ListingCache& listings_;
  Metadata& meta_;
  ChangeNotes& changes_;
  // The directories that the last DosQueryPathInfo ([0]) and the last listing without its cache
  // ([1]) stat'ed, while the layer has changed nothing since.
  std::array<StatedDir, 2> stated_{};
  DirVisits visits_;  // the directories whose times are still to come
};

}  // namespace zos
