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

#include "os/linux/dir_attrs.h"
#include "os/linux/file_handles.h"
#include "os/linux/listing_cache.h"
#include "os/linux/meta_sync.h"
#include "os/linux/metadata.h"
#include "os/linux/paths/paths.h"
#include "os/linux/searches.h"
#include "os/linux/twin_listing.h"
#include "os/os_api.h"
#include "os/pool/copy_ahead.h"
#include "os/pool/readahead.h"
#include "os/pool/release.h"
#include "os/pool/warm.h"
#include "os/sys/errno_map.h"
#include "os/sys/fd.h"
#include "os/sys/xattr_at.h"

namespace zos {

struct HeldEntry;  // entry_at.h
enum class EntryKind : std::uint8_t;

// One DosCopy under way, as its steps (CopyOnce) learn it.
struct CopyJob {
  Where ws;  // the source
  EntryInfo sinfo;
  bool srcNoXattrs = false;  // the listing knows the source carries no xattr
  Fd in;                     // the source, open
  bool srcChecked = false;   // the open source is known to be the listed regular file
  Where wd;                  // the target
  EntryInfo dinfo;
  APIRET dstRc = NO_ERROR;     // 0: a file to replace; ERROR_FILE_NOT_FOUND: a new name
  int parent = -1;             // the target's directory
  const char* name = nullptr;  // the target's name in it
  Fd out;                      // the new file
  bool named = false;          // made or linked under tmpName
  bool namedMode = false;      // made with the source's permission bits already
  char tmpName[64] = {};
};

// What a copy's metadata step needs beside the two files (CopyFileMeta).
struct MetaCopy {
  bool noXattrs = false;   // the source carries no xattr: none is asked
  bool modeSet = false;    // the new file was made with the source's permission bits
  unsigned parentGid = 0;  // the group a new file gets in its directory
  std::vector<char>* names = nullptr;
  std::vector<char>* values = nullptr;
  Releaser* releaser = nullptr;  // may free room for a refused xattr (the program's thread only)
  bool inherited = false;        // made where a default ACL is handed down (see HandsDownAcl)
};
APIRET CopyFileMeta(int in, int out, const struct statx& stx, const MetaCopy& m, APIRET* refused);
// Makes the copy of one file ahead of the walk (CopyAhead's helpers).
int MakeAheadCopy(const AheadPair& pair, const AheadFile& file, CopyBuffers& buffers, bool* stop);

// Whether an interruption has been noted (DosCatchInterrupts); safe to ask anywhere.
bool InterruptNoted();
// The watcher of DosCopy's transfer (DosWatchCopyBytes); nullptr when none.
extern CopyWatch gCopyWatch;
inline void TellCopied(std::uint64_t done, std::uint64_t size) {
  if (gCopyWatch != nullptr) gCopyWatch(done, size);
}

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
  void UseNamedTemporaries(bool on) { namedTemporaries_ = on; }
  // Put a watcher on DosCopy's steps (nullptr: none, the copies' own way with reflinks).
  void WatchCopySteps(CopySteps* steps) { copySteps_ = steps; }
  bool CopyStepsWatched() const { return copySteps_ != nullptr; }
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

  // Files (linux_files.cpp).
  APIRET CopyData(CopyJob* job, bool clone, const char* srcPath, const char* dstPath);
  APIRET CloneData(CopyJob* job, bool* cloned);
  APIRET CopyExtents(int in, int out, std::uint64_t size, const char* srcPath, const char* dstPath,
                     bool* unsupported);
  APIRET CopyRange(int in, int out, std::uint64_t* at, std::uint64_t end, bool* useRange, const char* srcPath,
                   const char* dstPath);
  APIRET CopyOnce(const char* src, const char* dst, std::uint32_t option);
  APIRET CopyLink(const Where& ws, const struct statx& stx, int parent, const char* name,
                  const EntryInfo* old);
  APIRET CopySource(const char* src, CopyJob* job);
  APIRET CopyTarget(const char* src, const char* dst, std::uint32_t option, CopyJob* job);
  APIRET CopyParent(CopyJob* job);
  APIRET StageCopy(CopyJob* job);
  APIRET FillCopy(const char* src, std::uint32_t option, CopyJob* job, APIRET* done);
  APIRET DiscardCopy(const CopyJob& job, APIRET rc);
  APIRET PublishCopy(CopyJob* job);
  APIRET CopyFileOf(const char* src, std::uint32_t option, CopyJob* job);
  bool TakeAhead(CopyJob* job, APIRET* rc);
  void FeedAhead(const CopyJob& job);
  bool AheadAllowed();
  void StartAheadAt(const Search& s);
  void LearnAheadMap(std::string_view src, std::string_view dst, std::uint32_t srcDrive,
                     std::uint32_t dstDrive);
  bool BeginAhead(const DirCache& c, int srcFd, Fd dst, unsigned gid, std::uint64_t dev, std::uint64_t ino,
                  std::string_view dstKey);
  void FillAhead(const DirCache& c, bool begun);
  bool EndAhead();
  void NoteCreatedDir(std::string_view key);
  bool WasCreatedDir(std::string_view key) const;
  APIRET OpenSource(CopyJob* job);
  APIRET CheckSource(CopyJob* job);
  APIRET ListedSource(CopyJob* job, const struct statx& now);
  APIRET SourceChanged(CopyJob* job, struct statx* stamps, bool* changed);
  // A call that failed with err for want of room may be tried again (Metadata::RoomFreed).
  bool RoomFreed(int err) { return meta_.RoomFreed(err); }
  int LinkNew(int fd, int dir, const char* name);
  APIRET LinkTarget(const Where& wl, const EntryInfo& file, bool* same, EntryInfo* dst);
  // What the watcher of the copy's steps answers (0 without one).
  APIRET StepRead(const char* src) { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Read(src); }
  APIRET StepWrote(const char* dst) { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Wrote(dst); }
  APIRET StepMeta() { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Meta(copyTarget_.c_str()); }
  APIRET StepPlace() { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Place(copyTarget_.c_str()); }
  APIRET StepMoved(const char* src, const char* dst) {
    const APIRET rc = StepRead(src);
    return rc != NO_ERROR ? rc : StepWrote(dst);
  }
  void TempName(char* buf, std::size_t size);

  Paths paths_{*this};
  std::vector<char> copyBuf_;
  std::vector<char> valueBuf_;
  std::vector<char> linkBuf_;  // a link's target text
  std::string copyTarget_;
  // The listed size of the file CopyData moves.
  std::uint64_t copySize_ = 0;
  std::string parentBuf_;  // the directory part of DosCopy's target
  bool namedTemporaries_ = false;
  ListingCache listings_{paths_};  // what the last listings told
  std::array<std::uint32_t, kDrives + 1>
      noClone_{};  // by source drive: destination drives that refused a reflink
  CopySteps* copySteps_ = nullptr;
  bool cloneRefused_ = false;  // the last CopyData's reflink was refused by the file system
  bool easRefused_ = false;    // the copy DosCopy put in place lacks an xattr its destination refused
  Fd lastParent_;              // the directory DosCopy wrote into last, while nothing was moved or removed
  std::string lastParentKey_;
  std::string
      lastDstDir_;  // the destination directory DosCopy was given last, while nothing was moved or removed
  unsigned parentGid_ = 0;       // the group of a new file in DosCopy's destination directory
  bool parentAcl_ = false;       // that directory hands a default ACL down to new files
  std::string gidKey_;           // the directory parentGid_ was read for, while nothing was moved or removed
  bool linkByPathOnly_ = false;  // linking a descriptor needs /proc here
  Pool pool_;                    // the helper threads of the layer (before everything that posts to it)
  Releaser releaser_{pool_};     // closes the old copies that replacements put aside and removed files
  Metadata meta_{paths_, releaser_};
  DirAttrs dirAttrs_{paths_, listings_, meta_, *this};      // DosCopyDirInfo
  MetaSync metaSync_{paths_, listings_, dirAttrs_, *this};  // DosSyncMeta
  FileHandles handles_{paths_, listings_, meta_, *this};    // DosOpenL and the calls through its handles
  ReadAhead ahead_{pool_};      // stats the entries of a directory being listed on helper threads
  HelperBuffers aheadBuffers_;  // [0]: the program's thread
  TwinListings twins_{ahead_, listings_, aheadBuffers_};  // the next listing, prepared on the helpers
  Warmer warmer_{pool_};        // reads the directories the walk will list next, ahead of it
  CopyAhead copyAhead_{pool_};  // copies the files the walk will copy next, ahead of it
  Searches searches_{{paths_, listings_, twins_, meta_, ahead_, warmer_, aheadBuffers_, dirAttrs_.Listed()}};
  // The batch copied ahead: from the listing of source directory src (its cache's generation),
  // the entries from next on, into the destination directory dst (its identity).
  struct AheadBatch {
    std::string src;
    std::uint64_t gen = 0;
    std::size_t next = 0;
    std::string dst;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
  } aheadBatch_;
  // Where the walk copies to: the destination tree's top (host path) for the source tree's.
  struct AheadMap {
    std::string src;
    std::string dst;
    std::uint32_t srcDrive = 0;
    std::uint32_t dstDrive = 0;
    std::string dstKey;  // the destination directory of the listing at hand
  } aheadMap_;
  bool aheadOff_ = false;  // nothing more is copied ahead in this run (a full disk, no O_TMPFILE)
  // The directories DosCreateDir made of late (host paths): every file the walk copies there is new.
  std::array<std::string, 8> createdDirs_;
  std::size_t createdNext_ = 0;
  std::uint64_t parentDev_ = 0;  // the identity of the directory parentGid_ was read for
  std::uint64_t parentIno_ = 0;
  bool localeRead_ = false;
  locale_t utf8Locale_ = static_cast<locale_t>(nullptr);
};

LinuxOsImpl& Impl();

}  // namespace zos
