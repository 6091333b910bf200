// The copies of the layer: DosCopy and DosLinkFile. Internal to src/os.
//
// Contract. Every copy of a regular file, a new one as well as a replacement, is written under no
// name (O_TMPFILE) or a hidden temporary name in the destination directory, given all of its
// metadata there, and put in place only when complete: a failure at any point, and a run killed
// at any point, leave the old destination as it was (or no file) and never a file under the
// destination's name that only looks complete. Every write goes through a descriptor opened
// without following links, in a directory resolved below the drive's root. The source is checked
// against its listing before anything but a reflink or copy_file_range reads it, and again after
// its data: a source that is another file by then fails the copy, one that changed gets a stamp
// that the next comparison cannot find equal. A link is copied as a link, never followed.
// Copies made ahead of the walk (CopyAhead) are taken only for the very file they were made from,
// unchanged. Every change is noted before it is made.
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
#include "os/os_api.h"
#include "os/pool/copy_ahead.h"
#include "os/pool/readahead.h"
#include "os/pool/release.h"
#include "os/sys/fd.h"

namespace zos {

// One DosCopy under way, as its steps (Copies::CopyOnce) learn it.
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
// Owner, group, xattrs, permission bits and the exact stamps of stx, from in to out.
APIRET CopyFileMeta(int in, int out, const struct statx& stx, const MetaCopy& m, APIRET* refused);
// Makes the copy of one file ahead of the walk (CopyAhead's helpers).
int MakeAheadCopy(const AheadPair& pair, const AheadFile& file, CopyBuffers& buffers, bool* stop);

// The largest file copied ahead, and the chunk DosCopy reads and writes at a time.
constexpr std::size_t kCopyChunk = 1u << 20;
// What tells a source that changed during its copy.
constexpr unsigned kChangeMask = STATX_SIZE | STATX_MTIME | STATX_CTIME;
// The process's file mode creation mask, read once.
mode_t Umask();
// Whether a file made with the permission bits want keeps them (and its owner may still write).
inline bool KeepsMode(mode_t want) { return (want & S_IWUSR) != 0 && (want & Umask()) == 0; }
// The group a new file gets in the directory dir.
unsigned NewFileGroup(const struct stat& dir);
// Whether a directory hands a default ACL down to the files made in it.
bool HandsDownAcl(int dir);

// Whether an interruption has been noted (DosCatchInterrupts); safe to ask anywhere.
bool InterruptNoted();
// The watcher of DosCopy's transfer (DosWatchCopyBytes); nullptr when none.
extern CopyWatch gCopyWatch;
inline void TellCopied(std::uint64_t done, std::uint64_t size) {
  if (gCopyWatch != nullptr) gCopyWatch(done, size);
}

// The parts of the layer a copy works with, lent to it.
struct CopyParts {
  Paths& paths;
  ListingCache& listings;
  Metadata& meta;
  Releaser& releaser;
  Pool& pool;
  ReadAhead& ahead;  // how many helpers there are
  ChangeNotes& changes;
};

class Copies {
 public:
  explicit Copies(const CopyParts& parts);
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;

  APIRET Copy(const char* src, const char* dst, std::uint32_t option);  // DosCopy
  APIRET Link(const char* existing, const char* link);                  // DosLinkFile
  // DosCreateDir made the directory key (host path): every file copied there is new.
  void NoteCreatedDir(std::string_view key);
  // A listing of every name of a source directory was just read: it may start copies ahead.
  void StartAheadAt(const Search& s);
  // Forget the directories held or known (anything may have been moved or removed).
  void DropParents();
  // Drop every copy made ahead and not taken, and everything learnt in this run.
  void Reset();
  // Drop every copy made ahead and not taken; no helper is at one any more.
  void Stop() { copyAhead_.Stop(); }

  // Write to a hidden temporary name as on file systems without O_TMPFILE (tests).
  void UseNamedTemporaries(bool on) { namedTemporaries_ = on; }
  // Put a watcher on the copies' steps (nullptr: none, the copies' own way with reflinks).
  void WatchSteps(CopySteps* steps) { copySteps_ = steps; }
  bool StepsWatched() const { return copySteps_ != nullptr; }

 private:
  class Watch;
  friend class Watch;

  // Staged copies (copies.cpp).
  APIRET CopyOnce(const char* src, const char* dst, std::uint32_t option);
  APIRET CopySource(const char* src, CopyJob* job);
  APIRET CopyTarget(const char* src, const char* dst, std::uint32_t option, CopyJob* job);
  APIRET CopyParent(CopyJob* job);
  APIRET CopyFileOf(const char* src, std::uint32_t option, CopyJob* job);
  APIRET OpenSource(CopyJob* job);
  APIRET CheckSource(CopyJob* job);
  APIRET ListedSource(CopyJob* job, const struct statx& now);
  APIRET StageCopy(CopyJob* job);
  APIRET CopyData(CopyJob* job, bool clone, const char* srcPath);
  APIRET FillCopy(const char* src, std::uint32_t option, CopyJob* job, APIRET* done);
  APIRET SourceChanged(CopyJob* job, struct statx* stamps, bool* changed);
  APIRET DiscardCopy(const CopyJob& job, APIRET rc);
  APIRET PublishCopy(CopyJob* job);
  // Links (copy_links.cpp).
  APIRET CopyLink(const Where& ws, const struct statx& stx, int parent, const char* name,
                  const EntryInfo* old);
  APIRET LinkTarget(const Where& wl, const EntryInfo& file, bool* same, EntryInfo* dst);
  int LinkNew(int fd, int dir, const char* name);
  // Copies made ahead (copy_ahead_feed.cpp).
  bool TakeAhead(CopyJob* job, APIRET* rc);
  void FeedAhead(const CopyJob& job);
  bool AheadAllowed();
  void LearnAheadMap(std::string_view src, std::string_view dst, std::uint32_t srcDrive,
                     std::uint32_t dstDrive);
  bool BeginAhead(const DirCache& c, int srcFd, Fd dst, unsigned gid, std::uint64_t dev, std::uint64_t ino,
                  std::string_view dstKey);
  void FillAhead(const DirCache& c, bool begun);
  bool EndAhead();
  bool WasCreatedDir(std::string_view key) const;
  // What the watcher of the copy's steps answers (0 without one).
  APIRET StepRead(const char* src) { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Read(src); }
  APIRET StepWrote(const char* dst) { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Wrote(dst); }
  APIRET StepMeta() { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Meta(copyTarget_.c_str()); }
  APIRET StepPlace() { return copySteps_ == nullptr ? NO_ERROR : copySteps_->Place(copyTarget_.c_str()); }

  Paths& paths_;
  ListingCache& listings_;
  Metadata& meta_;
  Releaser& releaser_;
  ReadAhead& ahead_;
  ChangeNotes& changes_;
  std::vector<char> copyBuf_;
  std::vector<char> valueBuf_;
  std::vector<char> linkBuf_;  // a link's target text
  std::string copyTarget_;
  std::string parentBuf_;  // the directory part of DosCopy's target
  bool namedTemporaries_ = false;
  std::array<std::uint32_t, kDrives + 1>
      noClone_{};  // by source drive: destination drives that refused a reflink
  CopySteps* copySteps_ = nullptr;
  bool easRefused_ = false;  // the copy DosCopy put in place lacks an xattr its destination refused
  Fd lastParent_;            // the directory DosCopy wrote into last, while nothing was moved or removed
  std::string lastParentKey_;
  std::string
      lastDstDir_;  // the destination directory DosCopy was given last, while nothing was moved or removed
  unsigned parentGid_ = 0;       // the group of a new file in DosCopy's destination directory
  bool parentAcl_ = false;       // that directory hands a default ACL down to new files
  std::string gidKey_;           // the directory parentGid_ was read for, while nothing was moved or removed
  std::uint64_t parentDev_ = 0;  // the identity of the directory parentGid_ was read for
  std::uint64_t parentIno_ = 0;
  bool linkByPathOnly_ = false;  // linking a descriptor needs /proc here
  CopyAhead copyAhead_;          // copies the files the walk will copy next, ahead of it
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
};

}  // namespace zos
