// The metadata of entries for the Linux layer: stats, attributes, stamps and EAs. Internal to
// src/os.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/linux/paths/paths.h"
#include "os/os.h"
#include "os/pool/release.h"
#include "os/sys/xattr_at.h"

namespace zos {

// What a stat and the xattrs tell about an entry, in OS/2 terms.
struct EntryInfo {
  struct statx stx;
  std::uint32_t attr = 0;
  std::uint32_t cbList = 4;
};

// A user EA among listed xattr names: its name (after "user.") in the names buffer, its size.
struct EaName {
  std::uint32_t off;
  std::uint16_t len;
  std::uint32_t size;
};

// The buffers a stat of an entry lists its xattrs into: the layer's own, or a helper thread's.
struct StatBuffers {
  std::vector<char>& names;  // the listed xattr names
  std::size_t& namesLen;
  std::vector<EaName>& eas;  // the user EAs among them, sorted
  bool& listFailed;          // the xattr list could not be read (a tolerant stat went on)
};

// What StatEntry does without the layer's state, so that a helper thread can do it with buffers
// of its own: stat a name (following no link unless w.follow), read its attributes and, with
// wantEaSize, the size of its EA set. *statErr gets errno when the stat itself failed.
APIRET StatCore(const Where& w, bool wantEaSize, bool tolerant, StatBuffers b, EntryInfo* info, int* statErr);
// The metadata of entries: the stat and attributes of a name, its stamps, its user.DOSATTRIB and
// its EAs (user xattrs), read and written through the listed names' buffers of the layer's own.
class Metadata {
 public:
  Metadata(Paths& paths, Releaser& releaser) : paths_(paths), releaser_(releaser) {}

  // Stat an entry and read its attributes, with wantEaSize the size of its EA set too (StatCore);
  // tolerant: an entry whose xattrs cannot be listed is still answered (ListFailed tells).
  APIRET StatEntry(const Where& w, bool wantEaSize, EntryInfo* info, bool tolerant = false);
  // What the last StatEntry with wantEaSize found: no xattr at all, or a list it could not read.
  bool NoNames() const { return namesLen_ == 0; }
  bool ListFailed() const { return lastEaListFailed_; }
  APIRET ReadAttr(int dirfd, const char* rel, int fd, const struct statx& stx, bool known, bool hasDosAttrib,
                  std::uint32_t* attr);
  APIRET WriteAttr(const XRef& ref, const struct statx& stx, std::uint32_t attr);
  APIRET ApplyStandard(const XRef& ref, const struct statx& stx, const FILESTATUS3L& fs);
  APIRET ReadEaList(int dirfd, const char* rel, EAOP2* eaop, bool link = false);
  APIRET WriteEaList(const XRef& ref, const FEA2LIST* list, bool link = false);
  // The names and value sizes of the user EAs from the first-th (1 for the first) on, as DENA2
  // entries into buf: *count asks for at most that many and gets how many came.
  APIRET EnumEas(int dirfd, const char* rel, int fd, std::uint32_t first, void* buf, std::uint32_t cb,
                 std::uint32_t* count);
  // The buffer xattr names are listed into, for a copy's metadata step to list into as well.
  std::vector<char>* NameBuffer() { return &xattrNames_; }
  // For a call that failed with err: whether it was for want of room (or of the user's quota,
  // which files not yet released still count against) and old copies or removed files were
  // still waiting to be released (now released: the call may be tried again).
  bool RoomFreed(int err) { return (err == ENOSPC || err == EDQUOT) && releaser_.Drain(); }

 private:
  APIRET ListEaNames(int dirfd, const char* rel, int fd);
  APIRET CollectEas(int dirfd, const char* rel, int fd, bool* hasDosAttrib);
  APIRET SetStamps(const XRef& ref, const FILESTATUS3L& fs);
  StatBuffers Buffers() { return StatBuffers{xattrNames_, namesLen_, eaNames_, lastEaListFailed_}; }

  Paths& paths_;
  Releaser& releaser_;
  std::vector<char> xattrNames_;
  std::size_t namesLen_ = 0;
  std::vector<EaName> eaNames_;
  bool lastEaListFailed_ = false;
};

}  // namespace zos
