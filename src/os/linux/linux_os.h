// The Linux implementation of the platform layer: drives are host directories, every name is
// resolved by the layer itself against a directory descriptor, attributes and EAs live in user
// xattrs. Internal to src/os.
#pragma once

#include <locale.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/linux/copies.h"
#include "os/linux/dir_attrs.h"
#include "os/linux/file_handles.h"
#include "os/linux/listing_cache.h"
#include "os/linux/meta_sync.h"
#include "os/linux/metadata.h"
#include "os/linux/paths/paths.h"
#include "os/linux/searches.h"
#include "os/linux/twin_listing.h"
#include "os/os_api.h"
#include "os/pool/readahead.h"
#include "os/pool/release.h"
#include "os/pool/warm.h"
#include "os/sys/errno_map.h"
#include "os/sys/fd.h"
#include "os/sys/xattr_at.h"

namespace zos {

class LinuxOsImpl final : public OsApi, private DirHandoff, private ChangeNotes {
 public:
  LinuxOsImpl();
  ~LinuxOsImpl() override;

#define ZMR_OS_DECLARE(name, params, args, subject) APIRET name params override;
  ZMR_OS_OPERATIONS(ZMR_OS_DECLARE)
#undef ZMR_OS_DECLARE
  [[noreturn]] void DosExit(int status) override;

  // Drop every drive, search and handle and read the environment again (tests).
  void Reset();
  // Let DosCopy write to a hidden temporary name as on file systems without O_TMPFILE (tests).
  void UseNamedTemporaries(bool on) { copies_.UseNamedTemporaries(on); }
  // Put a watcher on DosCopy's steps (nullptr: none, the copies' own way with reflinks).
  void WatchCopySteps(CopySteps* steps) { copies_.WatchSteps(steps); }
  bool CopyStepsWatched() const { return copies_.StepsWatched(); }
  // Resolve drive paths component by component as on kernels without openat2 (tests).
  void UseComponentWalk(bool on) { paths_.UseComponentWalk(on); }
  // Keep the old copies that replacements put aside, and removed files, open until
  // FinishReleases or a call that finds the disk full releases them (tests).
  void HoldReleases(bool on) { releaser_.Hold(on); }
  // Wait for every old copy put aside and every removed file to be released (before the
  // process ends).
  void FinishReleases() { releaser_.Stop(); }

 private:
  // Searches (linux_find.cpp): held directories that the names let go.
  void LetGo(Fd fd) override;

  // Changes marked in the listings, and what else they drop (linux_cache.cpp).
  void NoteChange(const Where& w) override;
  void DropCaches() override;

  // What a query finds of an entry (linux_meta.cpp).
  APIRET QueryEntry(Where* w, bool wantEaSize, EntryInfo* info);

  Paths paths_{*this};
  ListingCache listings_{paths_};  // what the last listings told
  Pool pool_;                      // the helper threads of the layer (before everything that posts to it)
  Releaser releaser_{pool_};       // closes the old copies that replacements put aside and removed files
  Metadata meta_{paths_, releaser_};
  DirAttrs dirAttrs_{paths_, listings_, meta_, *this};      // DosCopyDirInfo
  MetaSync metaSync_{paths_, listings_, dirAttrs_, *this};  // DosSyncMeta
  FileHandles handles_{paths_, listings_, meta_, *this};    // DosOpenL and the calls through its handles
  ReadAhead ahead_{pool_};      // stats the entries of a directory being listed on helper threads
  HelperBuffers aheadBuffers_;  // [0]: the program's thread
  TwinListings twins_{ahead_, listings_, aheadBuffers_};  // the next listing, prepared on the helpers
  Warmer warmer_{pool_};  // reads the directories the walk will list next, ahead of it
  Copies copies_{{paths_, listings_, meta_, releaser_, pool_, ahead_, *this}};  // DosCopy, DosLinkFile
  Searches searches_{{paths_, listings_, twins_, meta_, ahead_, warmer_, aheadBuffers_, dirAttrs_.Listed()}};
  std::string levelBuf_;  // the level of a path DosQueryPathIds opens
  bool localeRead_ = false;
  locale_t utf8Locale_ = static_cast<locale_t>(nullptr);
};

LinuxOsImpl& Impl();

}  // namespace zos
