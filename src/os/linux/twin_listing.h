// The twin listing: the same directory below the top of the tree the walk lists after the one
// it lists now, read ahead of it. Internal to src/os.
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
#include "os/pool/readahead.h"
#include "os/sys/fd.h"

namespace zos {

// The listing the walk is expected to ask for next: after a directory of one tree, the same
// directory below the top of the tree it was last seen to list beside it. The helpers read and
// prepare it while the program goes on; the program's thread touches what they write only once
// the read-ahead has finished it.
struct TwinListing {
  static constexpr std::size_t kTops = 4;
  struct Top {
    std::string path;  // host path ("" : the slot is free)
    Fd fd;             // readable descriptor of the top
    int pair = -1;     // the top whose directory the walk lists after this one's
    std::uint64_t used = 0;
  };
  std::array<Top, kTops> tops;
  std::uint64_t clock = 0;
  int lastTop = -1;  // the walk's last listing: its tree, its path below the top
  std::string lastRel;
  // The speculation: posted (the helpers may write what follows) until finished.
  bool posted = false;
  bool ready = false;  // finished, and still to be taken or dropped
  std::string key;     // host path of the directory
  int topFd = -1;
  std::string rel;
  std::uint64_t at = 0;  // the layer's writes when it began
  // Written by the helpers.
  Fd fd;
  bool ok = false;
  struct statx_timestamp mtime {};
  struct statx_timestamp ctime {};
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  DirCache cache;
  std::vector<std::uint32_t> items;
  std::vector<char> buf;
};

// The buffers a stat lists xattrs into, one set per thread that prepares listings.
struct AheadBuffers {
  std::vector<char> names;
  std::size_t namesLen = 0;
  std::vector<EaName> eas;
  bool listFailed = false;
};
using HelperBuffers = std::array<AheadBuffers, AheadChoice::kMaxHelpers + 1>;  // [0]: the program's thread

// The twin listings (twin_listing.cpp): which tree each listing belongs to, and the twin of a
// directory being read anew, read and prepared on the helpers after its own entries.
class TwinListings {
 public:
  TwinListings(ReadAhead& ahead, ListingCache& listings, HelperBuffers& buffers)
      : ahead_(ahead), listings_(listings), buffers_(buffers) {}

  // The twin posted last, finished: the helpers are out of it (the program's thread only).
  void Settle();
  // A listing of the directory at host path key (read through fd): true when its twin is to be
  // prepared with it (fresh: it is being read anew).
  bool Learn(std::string_view key, int fd, bool fresh);
  // The prepared twin for a listing of key whose directory stats as dst, moved into a cache slot;
  // nullptr when there is none to take (then it is dropped).
  DirCache* Take(std::string_view key, const struct statx& dst);
  bool Posted() const { return twin_.posted; }
  // A listing that no twin can be taken for: the one prepared is dropped.
  void Drop() { twin_.ready = false; }
  // The read-ahead's work that reads and prepares the posted twin after a listing's own entries.
  ReadAhead::Tail Tail() { return ReadAhead::Tail{&Lead, &Some, this}; }
  void Reset() { twin_ = TwinListing{}; }

 private:
  static std::size_t Lead(void* ctx);
  static void Some(void* ctx, std::size_t first, std::size_t end, unsigned helper);

  ReadAhead& ahead_;
  ListingCache& listings_;
  HelperBuffers& buffers_;
  TwinListing twin_;
};

}  // namespace zos
