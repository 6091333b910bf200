// DosSyncMeta: the metadata of an entry whose data is alike brought up to its source's (owner,
// group, permissions and the xattrs that are not the program's EAs). Internal to src/os.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "os/linux/dir_attrs.h"
#include "os/linux/listing_cache.h"
#include "os/linux/metadata.h"
#include "os/linux/paths/paths.h"
#include "os/os.h"

namespace zos {

// The xattr names and values of a source and its copy, compared by DosSyncMeta.
struct KeepBuffers {
  std::array<std::vector<char>, 2> names;
  std::array<std::vector<char>, 2> values;
};

// DosSyncMeta, with the stats of the listings and of the directory info where they hold; every
// change is noted before it is made.
class MetaSync {
 public:
  MetaSync(Paths& paths, ListingCache& listings, const DirAttrs& dirs, ChangeNotes& changes)
      : paths_(paths), listings_(listings), dirs_(dirs), changes_(changes) {}

  APIRET SyncMeta(const char* src, const char* dst, std::uint32_t options, std::uint32_t* pfChanged);

 private:
  APIRET MetaStat(const Where& w, int slot, EntryInfo* info);
  APIRET KeepMeta(const Where& ws, const Where& wd, const EntryInfo& si, const EntryInfo& di, bool xattrs,
                  bool compare, bool* wrote);

  Paths& paths_;
  ListingCache& listings_;
  const DirAttrs& dirs_;
  ChangeNotes& changes_;
  KeepBuffers buffers_;
};

}  // namespace zos
