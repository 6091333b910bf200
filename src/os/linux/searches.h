// The searches: the handles DosFindFirst gives out, the listing of each (read once and sorted,
// or served from the listing cache while its directory is unchanged), the name and attribute
// filters, and the entries handed out, stat'ed as they go or beforehand on the helpers.
// Internal to src/os.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/linux/listing_cache.h"
#include "os/linux/metadata.h"
#include "os/linux/paths/paths.h"
#include "os/linux/twin_listing.h"
#include "os/os.h"
#include "os/pool/readahead.h"
#include "os/pool/warm.h"
#include "os/sys/fd.h"

namespace zos {

// A directory that a query or a listing stat'ed, while the layer has changed nothing since.
struct StatedDir {
  std::string key;  // host path
  EntryInfo info{};
  std::uint64_t at = 0;  // the count of the layer's changes then
};

// One open search.
struct Search {
  bool inUse = false;
  Fd dir;       // the directory's descriptor when the search holds it itself
  int fd = -1;  // the descriptor the search reads and stats through: dir's, or one the layer holds
  std::uint32_t attr = 0;
  std::string pattern;  // empty: every name
  std::string names;    // every listed name, each followed by its zero
  struct Item {
    std::uint32_t off;
    std::uint16_t len;
    std::uint8_t type;  // DT_* of the directory entry
    std::uint32_t idx;  // in the cached directory's entries
  };
  std::vector<Item> items;
  std::vector<Item> passed;  // names no path can carry, and special files (their DT_*), in order
  std::size_t next = 0;
  int cacheSlot = -1;  // the cached directory the items came with
  std::uint64_t cacheGen = 0;
  std::string key;  // the directory's host path, for a drive's directory ("" otherwise)
};

// The open searches and what serves them. The names, the listings, the stats and the helpers are
// the layer's own parts, lent to it; the directory a listing stat'ed without its cached listing
// goes to listed, for the directory info that follows.
class Searches {
 public:
  struct Parts {
    Paths& paths;
    ListingCache& listings;
    TwinListings& twins;
    Metadata& meta;
    ReadAhead& ahead;
    Warmer& warmer;
    HelperBuffers& buffers;  // [0]: the program's thread
    StatedDir& listed;
  };
  explicit Searches(const Parts& parts);

  // DosFindFirst in two steps, so that the layer may start work on the listing in between:
  // Begin takes the search (*s, nullptr when the call failed before) and lists its directory;
  // First hands out the first entries, or ends the search with begun's code.
  APIRET Begin(const char* fileSpec, HDIR* phdir, std::uint32_t attr, const void* buf,
               const std::uint32_t* pcount, std::uint32_t level, Search** s);
  APIRET First(Search& s, HDIR hdir, APIRET begun, void* buf, std::uint32_t cb, std::uint32_t* pcount);
  APIRET Next(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount);
  APIRET Close(HDIR hdir);
  APIRET Passed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry);
  // A held directory descriptor let go: a search still reading through it takes it over, else it
  // is closed.
  void LetGo(Fd fd);
  // Every search dropped.
  void Reset();

 private:
  std::string_view SplitFileSpec(const char* fileSpec);
  APIRET SearchFor(HDIR* phdir, Search** s);
  APIRET ListSearch(Search& s, const Where& w, bool* read);
  APIRET ReadDirectory(Search& s, DirCache* c, bool* read);
  void PrepareEntries(const Search& s, DirCache& c);
  static void PrepareSome(void* ctx, std::size_t first, std::size_t end, unsigned helper);
  APIRET FillEntries(Search& s, void* buf, std::uint32_t cb, std::uint32_t* pcount);
  APIRET KnowEntry(Search& s, DirCache* cache, const Search::Item& item, EntryInfo* info);
  void RememberListed(const Search& s, const char* name, const EntryInfo& info);
  void EndSearch(Search& s);

  Paths& paths_;
  ListingCache& listings_;
  TwinListings& twins_;
  Metadata& meta_;
  ReadAhead& ahead_;
  Warmer& warmer_;
  HelperBuffers& buffers_;
  StatedDir& listed_;
  std::vector<std::unique_ptr<Search>> searches_;
  HDIR endedSearch_ = 0;  // the handle whose DosFindFirst last answered 18, still queryable
  std::vector<char> dirBuf_;
  std::string dirSpec_;               // the directory part of a search fileSpec
  std::vector<std::uint32_t> items_;  // the entries of the listing being prepared
};

}  // namespace zos
