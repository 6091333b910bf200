// The tree walk of one pass: every directory of the source tree, depth first, beside its
// destination twin. The walk works through the current drive and directory: listings are of "*"
// in the current directory, a source subdirectory is entered by its name and left by "..", and
// the destination side is visited by full path.
#include "walk/walk.h"

#include <cstddef>
#include <cstring>
#include <deque>

#include "cfg/ascii.h"
#include "copy/copy.h"
#include "msg/msg.h"
#include "msg/progress.h"
#include "msg/report.h"
#include "records/counters.h"
#include "records/settings.h"
#include "select/select.h"
#include "sync/listing.h"
#include "sync/sync.h"

namespace {

// The batched listings: up to 206 entries a call, as many as fit in the buffer at the largest
// size of the design's record (297 bytes); the layer's entries carry the host's stamp too, so
// that a batch of the longest names holds a few fewer.
constexpr std::uint32_t kFindBufSize = 61440;
constexpr std::uint32_t kFindCount = 206;
alignas(8) char FindBuf[kFindBufSize];

constexpr std::uint32_t kDirMask =
    MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr std::uint32_t kFileMask = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

// The FileList: its records are made once and reused by every later listing; a deque keeps the
// address of every record while the chain grows at its end.
std::deque<FileRecord> FileStore;
FileRecord* FillPos = nullptr;  // the record the next stored entry fills

// How a move of the walk between its two sides ended. Lost: the walk could not get back into the
// source directory it must be in, and the rest of the pass is not walked, since every relative
// move would act on a wrong directory.
enum class Step : std::uint8_t { Done, Failed, Lost };

// How the walk of one directory ended: ScanTree's 0, -1 and -2, and a lost walk (Step::Lost).
enum class Walked : std::uint8_t { Done, LeftEarly, NotEntered, Lost };

FileRecord& Head() {
  if (FileStore.empty()) FileStore.emplace_back();
  return FileStore.front();
}

void EmptyFileList() {
  FillPos = &Head();
  FillPos->Name[0] = '\0';
  FillPos->NameLen = 0;
}

// The record for the next entry; the one behind it becomes the end of the chain.
FileRecord& NextRecord() {
  FileRecord& r = *FillPos;
  if (r.Next == nullptr) {
    FileStore.emplace_back();
    r.Next = &FileStore.back();
  }
  FillPos = r.Next;
  FillPos->Name[0] = '\0';
  FillPos->NameLen = 0;
  return r;
}

void StoreName(FileRecord& r, const FILEFINDBUF4L& e) {
  r.NameLen = e.cchName;
  std::memcpy(r.Name, e.achName, e.cchName);
  r.Name[e.cchName] = '\0';
}

bool InFileList(const FILEFINDBUF4L& e) {
  for (const FileRecord* r = &Head(); r != nullptr && r->Name[0] != '\0'; r = r->Next) {
    if (r->NameLen == e.cchName && std::memcmp(r->Name, e.achName, e.cchName) == 0) return true;
  }
  return false;
}

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The side of the walk a listing reads: the current directory is then SrcDir or DstDir.
enum class ListSide : std::uint8_t { Source, Destination };

const char* ListedDir(ListSide side) {
  const PassSettings& p = gPassSettings;
  return side == ListSide::Source ? p.SrcDir.c_str() : p.DstDir.c_str();
}

// The listing failures met in the directory being walked, one code for each side. A listing that
// fails as one of the same side did before has met the same fault again: the directory is
// reported once, not once for each of its listings.
struct ListFaults {
  APIRET src = NO_ERROR;
  APIRET dst = NO_ERROR;
};

void ListingFailed(APIRET rc, ListSide side, ListFaults& faults) {
  APIRET& seen = side == ListSide::Source ? faults.src : faults.dst;
  if (seen == rc) return;
  seen = rc;
  SysErrMsgIn(rc, ListedDir(side), [] { return FormatMsg("DosFindFirst/Next:"); });
}

// Hand every entry that the ended search passed over (a name no path can carry) to passed.
// False when asking failed (reported).
template <typename Passed>
bool ListPassed(HDIR hdir, ListSide side, Passed passed) {
  FILEFINDBUF4L e;
  for (std::uint32_t i = 0;; ++i) {
    const APIRET rc = DosQueryFindPassed(hdir, i, &e);
    if (rc == ERROR_NO_MORE_FILES) return true;
    if (rc != NO_ERROR) {
      SysErrMsgIn(rc, ListedDir(side), [] { return FormatMsg("DosQueryFindPassed:"); });
      return false;
    }
    passed(e);
  }
}

void NoPassed(const FILEFINDBUF4L&) {}

// List "*" in the current directory (of side) with the attribute mask and hand every entry to
// take, then every entry passed over to passed. Answers true when the listing came to its normal
// end; a failure is reported (once for the directory, faults).
template <typename Take, typename Passed>
bool ListDir(ListSide side, ListFaults& faults, std::uint32_t attr, Take take, Passed passed) {
  bool complete = true;
  const APIRET rc = ListEntries(
      attr, FindBuf, kFindBufSize, kFindCount,
      [&take](const FILEFINDBUF4L& e) {
        if (!IsDots(e.achName)) take(e);
      },
      [&](HDIR hdir) { complete = ListPassed(hdir, side, passed); });
  if (ListingEnded(rc)) return complete;
  ListingFailed(rc, side, faults);
  return false;
}

// A destination entry whose name no path can carry, or a special file: it is never deleted, and
// the user is told (a special file that the source has a file for fails in its copy instead).
void KeptDst(const FILEFINDBUF4L& e, const char* kind) {
  const PassSettings& p = gPassSettings;
  if (const char* special = SpecialKind(e.attrFile); special != nullptr) {
    if (InFileList(e)) return;
    PlainMsg('w', [&] {
      return FormatMsg("destination entry '%s%s%s' is %s, kept.", p.DstDir.c_str(), p.DstDir.Sep(), e.achName,
                       special);
    });
    return;
  }
  PlainMsg('w', [&] {
    return FormatMsg("destination %s '%s%s%s' with '\\' in name, kept.", kind, p.DstDir.c_str(),
                     p.DstDir.Sep(), e.achName);
  });
}

// A source entry whose name no path can carry: counted as seen, and failed unless a rule skips it.
// A special file (FIFO, socket, device) is no file to back up: never opened, it gets a warning
// unless a rule leaves it out anyway.
void FailedSrc(const FILEFINDBUF4L& e, bool dir) {
  const PassSettings& p = gPassSettings;
  if (const char* special = SpecialKind(e.attrFile); special != nullptr) {
    if (!TakeSrcFile(e.achName)) return;
    PlainMsg('w', [&] {
      return FormatMsg("source entry '%s%s%s' is %s, not copied.", p.SrcDir.c_str(), p.SrcDir.Sep(),
                       e.achName, special);
    });
    return;
  }
  Count(dir ? Counter::DirsSrc : Counter::FilesSrc);
  if (!(dir ? TakeSrcSubdir(e.achName) : TakeSrcFile(e.achName))) return;
  Count(dir ? Counter::FailDirs : Counter::FailFiles);
  PlainMsg('e', [&] {
    return FormatMsg("source %s '%s%s%s' with '\\' in name, ignored.", dir ? "dir" : "file", p.SrcDir.c_str(),
                     p.SrcDir.Sep(), e.achName);
  });
}

enum class Moved { Done, DiskFailed, DirFailed };

// DosSetDefaultDisk, then DosSetCurrentDir by full path; quiet: a failed directory change is
// not reported (the missing destination twins of scan-only mode).
Moved MoveTo(std::uint32_t drive, const char* path, bool quiet) {
  const APIRET rcDisk = DosSetDefaultDisk(drive);
  if (rcDisk != NO_ERROR) {
    SysErrMsg(rcDisk, [&] {
      return FormatMsg("drive '%c' error, '%s' ignored. DosSetDefaultDisk:", DriveLetter(drive), path);
    });
    return Moved::DiskFailed;
  }
  const APIRET rcDir = DosSetCurrentDir(path);
  if (rcDir == NO_ERROR) return Moved::Done;
  if (!quiet) SysErrMsgOn(rcDir, path, [&] { return FormatMsg("'%s' ignored. DosSetCurrentDir:", path); });
  return Moved::DirFailed;
}

// To the destination twin. After a failure the source side is current again (its drive's current
// directory never changed); when even that fails the walk is lost.
Step ToDestination() {
  const PassSettings& p = gPassSettings;
  const Moved m = MoveTo(p.DstDrive, p.DstDir.c_str(), gRunSettings.ScanOnly);
  if (m == Moved::Done) return Step::Done;
  if (m == Moved::DirFailed && p.DstDrive != p.SrcDrive) {
    const APIRET rc = DosSetDefaultDisk(p.SrcDrive);
    if (rc != NO_ERROR) {
      SysErrMsg(rc, [&] {
        return FormatMsg("drive '%c' error, '%s' ignored. DosSetDefaultDisk:", DriveLetter(p.SrcDrive),
                         p.SrcDir.c_str());
      });
      return Step::Lost;
    }
  }
  return Step::Failed;
}

// Back to the source directory by full path; a failure is always reported and loses the walk.
Step ToSource() {
  const PassSettings& p = gPassSettings;
  return MoveTo(p.SrcDrive, p.SrcDir.c_str(), false) == Moved::Done ? Step::Done : Step::Lost;
}

// After a failed move to "..": the parent by its full path (a first-level directory's parent is
// held as the bare drive, which names its root here).
Step RegainParent() {
  const PassSettings& p = gPassSettings;
  char root[4] = {DriveLetter(p.SrcDrive), ':', '\\', '\0'};
  const char* path = p.SrcDir.len == 2 ? root : p.SrcDir.c_str();
  return MoveTo(p.SrcDrive, path, false) == Moved::Done ? Step::Done : Step::Lost;
}

void TakeRecord(FileRecord& r, const FILEFINDBUF4L& e) {
  StoreName(r, e);
  r.Size = static_cast<std::uint64_t>(e.cbFile);
  r.TwoSecs = e.ftimeLastWrite.twosecs;
  r.Minutes = e.ftimeLastWrite.minutes;
  r.Hours = e.ftimeLastWrite.hours;
  r.Day = e.fdateLastWrite.day;
  r.Month = e.fdateLastWrite.month;
  r.Year = e.fdateLastWrite.year;
  r.HasHostSec = e.fHostLastWrite != 0;
  r.HostSec = e.secLastWrite;
  r.Attr = e.attrFile;
  r.EaSize = e.cbList;
  r.Links = e.cLinks;
}

// The directory's own EAs, for every directory below the pass's top.
void DirectoryEAs(Twin twin) {
  const PassSettings& p = gPassSettings;
  if (!p.EaOn || !p.CmpDirEA) return;
  if (gRunSettings.ScanOnly) {
    // A missing twin is the normal case here: the comparison reports and counts nothing for it.
    if (twin == Twin::Missing || !MsgWanted(8)) return;
    if (SetEA(p.DstDir.c_str(), p.SrcDir.c_str(), EaKind::Directory, EaMode::Compare) == 1) {
      WriteMsg(8, 'd', 0, FormatMsg("  ! diff EA dst dir '%s'", p.DstDir.c_str()), nullptr);
    }
    return;
  }
  if (SetEA(p.DstDir.c_str(), p.SrcDir.c_str(), EaKind::Directory, EaMode::Set) == 1) {
    Count(Counter::DirsEA);
    DebugMsg(7, [&] { return FormatMsg("  + set EA dst dir '%s'", p.DstDir.c_str()); });
  }
}

// The destination directory's ACLs and the other xattrs outside the EAs (all of them for one made
// just now), at its visit before its EAs, whose writing would make it look newer than a change of
// its source. A failure is reported and counted; the walk goes on.
void DirMeta(Twin twin) {
  const PassSettings& p = gPassSettings;
  std::uint32_t changed = 0;
  const APIRET rc =
      DosSyncMeta(p.SrcDir.c_str(), p.DstDir.c_str(), twin == Twin::Made ? DSM_NEW : 0, &changed);
  if (changed != 0 && twin != Twin::Made) {
    Count(Counter::DirsMeta);
    DebugMsg(7, [&] { return FormatMsg("  + set meta dst dir '%s'", p.DstDir.c_str()); });
  }
  if (rc == NO_ERROR) return;
  Count(Counter::FailDirs);
  SysErrMsg(rc,
            [&] { return FormatMsg("destination directory '%s' error. DosSyncMeta:", p.DstDir.c_str()); });
}

// The destination directory's own attributes (DCDI_ATTRS, at its visit) or time (DCDI_TIMES,
// after its content). false: failed, reported and counted.
bool DirAttrs(std::uint32_t what) {
  const PassSettings& p = gPassSettings;
  const APIRET rc = DosCopyDirInfo(p.SrcDir.c_str(), p.DstDir.c_str(), what);
  if (rc == NO_ERROR) return true;
  Count(Counter::FailDirs);
  SysErrMsg(rc,
            [&] { return FormatMsg("destination directory '%s' error. DosCopyDirInfo:", p.DstDir.c_str()); });
  return false;
}

// Destination subdirectories without a source twin. Not Done: the walk must leave the directory.
Step SyncDirs(ListFaults& faults) {
  EmptyFileList();
  // The subdirectories passed over are reported where they are walked.
  const bool complete = ListDir(
      ListSide::Source, faults, kDirMask, [](const FILEFINDBUF4L& e) { StoreName(NextRecord(), e); },
      NoPassed);
  if (const Step s = ToDestination(); s != Step::Done) return s;
  // An incomplete source list may lack the twin of a destination entry: then nothing is deleted.
  bool kill = complete && !gRunSettings.ScanOnly;
  ListDir(
      ListSide::Destination, faults, kDirMask,
      [&kill](const FILEFINDBUF4L& e) {
        if (!TakeDstSubdir(e.achName) || InFileList(e)) return;
        if (kill) CheckInterrupt();
        // A removal that lost its place ends this directory's removals (the listing runs on).
        if (kill && SyncKillTree(e.achName) == kSyncLost) kill = false;
      },
      [](const FILEFINDBUF4L& e) {
        if (TakeDstSubdir(e.achName)) KeptDst(e, "dir");
      });
  return ToSource();
}

// Destination files without a source twin among the collected files.
Step SyncFiles(bool complete, ListFaults& faults) {
  if (const Step s = ToDestination(); s != Step::Done) return s;
  const bool kill = complete && !gRunSettings.ScanOnly;
  ListDir(
      ListSide::Destination, faults, kFileMask,
      [kill](const FILEFINDBUF4L& e) {
        // The program's own staged copies are no entries of the user's: a killed run's leftover
        // goes whatever the rules and the source listing say, a live run's is left alone.
        if (bool stale = false; Staged(e.achName, &stale)) {
          if (stale && !gRunSettings.ScanOnly) {
            char path[kEntryPathSize];
            RemoveStaged(gPassSettings.DstDir.Join(e.achName, path, sizeof path), path);
          }
          return;
        }
        if (!TakeDstFile(e.achName) || InFileList(e)) return;
        if (kill) {
          CheckInterrupt();
          ProgressTick();
          SyncKillFile(e.achName);
        }
      },
      [](const FILEFINDBUF4L& e) {
        if (TakeDstFile(e.achName)) KeptDst(e, "file");
      });
  return ToSource();
}

// The subdirectories, one entry per listing call, so that the listing keeps its place while the
// deeper levels use FindBuf and the FileList.
Walked ScanDir(const char* name, bool subdirs);

Walked WalkSubdirs(ListFaults& faults) {
  PassSettings& p = gPassSettings;
  FILEFINDBUF4L entry{};
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = 1;
  bool lost = false;
  APIRET rc = DosFindFirst("*", &hdir, kDirMask, &entry, sizeof entry, &count, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    if (count != 0 && !IsDots(entry.achName)) {
      Count(Counter::DirsSrc);
      CheckInterrupt();
      ProgressTick();
      if (TakeSrcSubdir(entry.achName)) {
        const APIRET rcIn = DosSetCurrentDir(LocalName(entry.achName).c_str());
        if (rcIn != NO_ERROR) {
          char path[kEntryPathSize];
          SysErrMsgAt(rcIn, p.SrcDir.c_str(), p.SrcDir.Join(entry.achName, path, sizeof path),
                      [&] { return FormatMsg("tree '%s' ignored. DosSetCurrentDir:", entry.achName); });
        } else {
          const Walked r = ScanDir(entry.achName, true);
          if (r == Walked::Lost) {
            lost = true;
            break;
          }
          const APIRET rcUp = DosSetCurrentDir("..");
          if (r == Walked::Done || r == Walked::LeftEarly) {
            p.SrcDir.CutBack();
            p.DstDir.CutBack();
          }
          if (rcUp != NO_ERROR && RegainParent() == Step::Lost) {
            lost = true;
            break;
          }
        }
      }
    }
    count = 1;
    rc = DosFindNext(hdir, &entry, sizeof entry, &count);
  }
  bool passed = true;
  if (hdir != HDIR_CREATE && !lost && rc == ERROR_NO_MORE_FILES)
    passed = ListPassed(hdir, ListSide::Source, [](const FILEFINDBUF4L& e) { FailedSrc(e, true); });
  if (hdir != HDIR_CREATE) DosFindClose(hdir);
  if (lost) return Walked::Lost;
  if (rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
    return passed ? Walked::Done : Walked::LeftEarly;
  ListingFailed(rc, ListSide::Source, faults);
  return Walked::LeftEarly;
}

}  // namespace

void InitFileList() {
  FileStore.clear();
  FileStore.emplace_back();
}

namespace {

Walked Left(Step s) { return s == Step::Lost ? Walked::Lost : Walked::LeftEarly; }

// Steps 2 to 6 of a directory.
Walked WalkDir(bool subdirs) {
  const PassSettings& p = gPassSettings;
  ListFaults faults;
  if (p.Sync && subdirs) {
    if (const Step s = SyncDirs(faults); s != Step::Done) return Left(s);
  }

  EmptyFileList();
  const bool complete = ListDir(
      ListSide::Source, faults, kFileMask,
      [](const FILEFINDBUF4L& e) {
        Count(Counter::FilesSrc);
        if (TakeSrcFile(e.achName)) TakeRecord(NextRecord(), e);
      },
      [](const FILEFINDBUF4L& e) { FailedSrc(e, false); });

  if (p.Sync) {
    if (const Step s = SyncFiles(complete, faults); s != Step::Done) return Left(s);
  }
  if (!p.Sync && !gRunSettings.ScanOnly) SweepStaged();

  for (const FileRecord* r = &Head(); r != nullptr && r->Name[0] != '\0'; r = r->Next) {
    CheckInterrupt();
    ProgressTick();
    ProcessFile(*r);
  }

  if (!subdirs) return Walked::Done;
  return WalkSubdirs(faults);
}

// ScanTree's work; name nullptr: the pass's top directory.
Walked ScanDir(const char* name, bool subdirs) {
  const PassSettings& p = gPassSettings;
  Twin twin = Twin::NotDir;
  const int entered = EnterDir(name, &twin);
  if (entered != 0) return entered == -2 ? Walked::NotEntered : Walked::LeftEarly;

  // The destination directory follows its source (a drive's root keeps what it has); its time is
  // set last, since the walk of its content changes it.
  const bool kept = (twin == Twin::Dir || twin == Twin::Made) && !gRunSettings.ScanOnly && p.DstDir.len > 3;
  if (name != nullptr) {
    DebugMsg(8, [&] { return FormatMsg("src path '%s'", p.SrcDir.c_str()); });
    DebugMsg(8, [&] { return FormatMsg("dst path '%s'", p.DstDir.c_str()); });
  }
  if (kept) DirMeta(twin);
  if (name != nullptr) DirectoryEAs(twin);
  const bool follow = kept && DirAttrs(DCDI_ATTRS);
  const Walked walked = WalkDir(subdirs);
  if (follow) DirAttrs(DCDI_TIMES);
  return walked;
}

}  // namespace

int ScanTree(const char* name, bool subdirs) {
  // The pass's top: the names of several-named files are linked within the pass only.
  if (name == nullptr) ForgetLinks();
  const Walked walked = ScanDir(name, subdirs);
  if (name == nullptr) ForgetLinks();
  switch (walked) {
    case Walked::Done: return 0;
    case Walked::NotEntered: return -2;
    case Walked::LeftEarly:
    case Walked::Lost: break;
  }
  return -1;
}
