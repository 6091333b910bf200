// The tree walk of one pass: every directory of the source tree, depth first, beside its
// destination twin. The walk works through the current drive and directory: listings are of "*"
// in the current directory, a source subdirectory is entered by its name and left by "..", and
// the destination side is visited by full path.
#include "walk/walk.h"

#include <cstddef>
#include <cstring>
#include <deque>

#include "cfg/settings.h"
#include "copy/copy.h"
#include "msg/msg.h"
#include "run/run.h"
#include "run/stats.h"
#include "sync/sync.h"
#include "walk/report.h"
#include "walk/select.h"

bool RootMark = false;

namespace {

// The batched listings: as many entries of the largest size (297 bytes) as fit in the buffer.
constexpr std::uint32_t kFindBufSize = 61440;
constexpr std::uint32_t kFindCount = 206;
alignas(8) char FindBuf[kFindBufSize];
// The bytes of an entry before its name.
constexpr std::size_t kEntryFixed = offsetof(FILEFINDBUF4L, achName);

constexpr std::uint32_t kDirMask =
    MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr std::uint32_t kFileMask = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

// The FileList: its records are made once and reused by every later listing; a deque keeps the
// address of every record while the chain grows at its end.
std::deque<FileRecord> FileStore;
FileRecord* FillPos = nullptr;  // the record the next stored entry fills

// Set when the walk could not get back into the source directory it must be in: the rest of the
// pass is not walked, since every relative move would act on a wrong directory.
bool WalkLost = false;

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

// Hand every entry that the ended search passed over (a name no path can carry) to passed.
// False when asking failed (reported).
template <typename Passed>
bool ListPassed(HDIR hdir, Passed passed) {
  FILEFINDBUF4L e;
  for (std::uint32_t i = 0;; ++i) {
    const APIRET rc = DosQueryFindPassed(hdir, i, &e);
    if (rc == ERROR_NO_MORE_FILES) return true;
    if (rc != NO_ERROR) {
      SysErrMsg(rc, [] { return FormatMsg("DosQueryFindPassed:"); });
      return false;
    }
    passed(e);
  }
}

void NoPassed(const FILEFINDBUF4L&) {}

// List "*" in the current directory with the attribute mask and hand every entry to take, then
// every entry passed over to passed. Answers true when the listing came to its normal end; a
// failure is reported.
template <typename Take, typename Passed>
bool ListDir(std::uint32_t attr, Take take, Passed passed) {
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = kFindCount;
  APIRET rc = DosFindFirst("*", &hdir, attr, FindBuf, kFindBufSize, &count, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    std::size_t off = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (off + kEntryFixed > kFindBufSize) break;  // never handed out: an entry past the buffer
      const auto& e = *reinterpret_cast<const FILEFINDBUF4L*>(FindBuf + off);
      if (off + kEntryFixed + e.cchName >= kFindBufSize) break;
      if (!IsDots(e.achName)) take(e);
      if (e.oNextEntryOffset == 0) break;
      off += e.oNextEntryOffset;
    }
    count = kFindCount;
    rc = DosFindNext(hdir, FindBuf, kFindBufSize, &count);
  }
  bool complete = true;
  if (hdir != HDIR_CREATE) {
    if (rc == ERROR_NO_MORE_FILES) complete = ListPassed(hdir, passed);
    DosFindClose(hdir);
  }
  if (rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return complete;
  SysErrMsg(rc, [] { return FormatMsg("DosFindFirst/Next:"); });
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

char DriveLetter(std::uint32_t drive) { return static_cast<char>('A' + drive - 1); }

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
  if (!quiet) SysErrMsg(rcDir, [&] { return FormatMsg("'%s' ignored. DosSetCurrentDir:", path); });
  return Moved::DirFailed;
}

// To the destination twin. After a failure the source side is current again (its drive's current
// directory never changed); when even that fails the walk is lost.
bool ToDestination() {
  const PassSettings& p = gPassSettings;
  const Moved m = MoveTo(p.DstDrive, p.DstDir.c_str(), gRunSettings.ScanOnly);
  if (m == Moved::Done) return true;
  if (m == Moved::DirFailed && p.DstDrive != p.SrcDrive) {
    const APIRET rc = DosSetDefaultDisk(p.SrcDrive);
    if (rc != NO_ERROR) {
      SysErrMsg(rc, [&] {
        return FormatMsg("drive '%c' error, '%s' ignored. DosSetDefaultDisk:", DriveLetter(p.SrcDrive),
                         p.SrcDir.c_str());
      });
      WalkLost = true;
    }
  }
  return false;
}

// Back to the source directory by full path; a failure is always reported and loses the walk.
bool ToSource() {
  const PassSettings& p = gPassSettings;
  if (MoveTo(p.SrcDrive, p.SrcDir.c_str(), false) == Moved::Done) return true;
  WalkLost = true;
  return false;
}

// After a failed move to "..": the parent by its full path (a first-level directory's parent is
// held as the bare drive, which names its root here).
bool RegainParent() {
  const PassSettings& p = gPassSettings;
  char root[4] = {DriveLetter(p.SrcDrive), ':', '\\', '\0'};
  const char* path = p.SrcDir.len == 2 ? root : p.SrcDir.c_str();
  if (MoveTo(p.SrcDrive, path, false) == Moved::Done) return true;
  WalkLost = true;
  return false;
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
  r.Attr = e.attrFile;
  r.EaSize = e.cbList;
}

// The directory's own EAs, for every directory below the pass's top.
void DirectoryEAs() {
  const PassSettings& p = gPassSettings;
  if (!p.EaOn || !p.CmpDirEA) return;
  if (gRunSettings.ScanOnly) {
    // A missing twin is the normal case here: the comparison reports and counts nothing for it.
    if (DstMissing || !MsgWanted(8)) return;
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

// Destination subdirectories without a source twin. -1 when the walk must leave the directory.
int SyncDirs() {
  EmptyFileList();
  // The subdirectories passed over are reported where they are walked.
  const bool complete = ListDir(
      kDirMask, [](const FILEFINDBUF4L& e) { StoreName(NextRecord(), e); }, NoPassed);
  if (!ToDestination()) return -1;
  // An incomplete source list may lack the twin of a destination entry: then nothing is deleted.
  bool kill = complete && !gRunSettings.ScanOnly;
  ListDir(
      kDirMask,
      [&kill](const FILEFINDBUF4L& e) {
        if (!TakeDstSubdir(e.achName) || InFileList(e)) return;
        if (kill) CheckInterrupt();
        // A removal that lost its place ends this directory's removals (the listing runs on).
        if (kill && SyncKillTree(e.achName) == kSyncLost) kill = false;
      },
      [](const FILEFINDBUF4L& e) {
        if (TakeDstSubdir(e.achName)) KeptDst(e, "dir");
      });
  return ToSource() ? 0 : -1;
}

// Destination files without a source twin among the collected files.
int SyncFiles(bool complete) {
  if (!ToDestination()) return -1;
  const bool kill = complete && !gRunSettings.ScanOnly;
  ListDir(
      kFileMask,
      [kill](const FILEFINDBUF4L& e) {
        // The program's own staged copies are no entries of the user's: a killed run's leftover
        // goes whatever the rules and the source listing say, a live run's is left alone.
        if (bool stale = false; Staged(e.achName, &stale)) {
          if (stale && !gRunSettings.ScanOnly) RemoveStaged(DstEntryPath(e.achName), DstEntryPath(e.achName));
          return;
        }
        if (!TakeDstFile(e.achName) || InFileList(e)) return;
        if (kill) {
          CheckInterrupt();
          SyncKillFile(e.achName);
        }
      },
      [](const FILEFINDBUF4L& e) {
        if (TakeDstFile(e.achName)) KeptDst(e, "file");
      });
  return ToSource() ? 0 : -1;
}

// The subdirectories, one entry per listing call, so that the listing keeps its place while the
// deeper levels use FindBuf and the FileList.
int WalkSubdirs() {
  PassSettings& p = gPassSettings;
  FILEFINDBUF4L entry{};
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = 1;
  APIRET rc = DosFindFirst("*", &hdir, kDirMask, &entry, sizeof entry, &count, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    if (count != 0 && !IsDots(entry.achName)) {
      Count(Counter::DirsSrc);
      CheckInterrupt();
      if (TakeSrcSubdir(entry.achName)) {
        const APIRET rcIn = DosSetCurrentDir(LocalName(entry.achName).c_str());
        if (rcIn != NO_ERROR) {
          SysErrMsg(rcIn, [&] { return FormatMsg("tree '%s' ignored. DosSetCurrentDir:", entry.achName); });
        } else {
          const int r = ScanTree(entry.achName, true);
          if (WalkLost) break;
          const APIRET rcUp = DosSetCurrentDir("..");
          if (r == 0 || r == -1) {
            p.SrcDir.CutBack();
            p.DstDir.CutBack();
          }
          if (rcUp != NO_ERROR && !RegainParent()) break;
        }
      }
    }
    count = 1;
    rc = DosFindNext(hdir, &entry, sizeof entry, &count);
  }
  bool passed = true;
  if (hdir != HDIR_CREATE && !WalkLost && rc == ERROR_NO_MORE_FILES)
    passed = ListPassed(hdir, [](const FILEFINDBUF4L& e) { FailedSrc(e, true); });
  if (hdir != HDIR_CREATE) DosFindClose(hdir);
  if (WalkLost) return -1;
  if (rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
    return passed ? 0 : -1;
  SysErrMsg(rc, [] { return FormatMsg("DosFindFirst/Next:"); });
  return -1;
}

}  // namespace

void InitFileList() {
  FileStore.clear();
  FileStore.emplace_back();
}

int GoToDir(std::uint32_t drive, const char* path) {
  return MoveTo(drive, path, gRunSettings.ScanOnly) == Moved::Done ? 0 : -1;
}

namespace {

// Steps 2 to 6 of a directory.
int WalkDir(bool subdirs) {
  const PassSettings& p = gPassSettings;
  if (p.Sync && subdirs && SyncDirs() != 0) return -1;

  EmptyFileList();
  const bool complete = ListDir(
      kFileMask,
      [](const FILEFINDBUF4L& e) {
        Count(Counter::FilesSrc);
        if (TakeSrcFile(e.achName)) TakeRecord(NextRecord(), e);
      },
      [](const FILEFINDBUF4L& e) { FailedSrc(e, false); });

  if (p.Sync && SyncFiles(complete) != 0) return -1;
  if (!p.Sync && !gRunSettings.ScanOnly) SweepStaged();

  for (const FileRecord* r = &Head(); r != nullptr && r->Name[0] != '\0'; r = r->Next) {
    CheckInterrupt();
    ProcessFile(*r);
  }

  if (!subdirs) return 0;
  return WalkSubdirs();
}

}  // namespace

int ScanTree(const char* name, bool subdirs) {
  const PassSettings& p = gPassSettings;
  const bool top = RootMark;
  if (top) WalkLost = false;

  bool dstIsDir = false;
  const int entered = EnterDir(name, &dstIsDir);
  if (entered != 0) return entered;

  if (top) {
    RootMark = false;
  } else {
    DebugMsg(8, [&] { return FormatMsg("src path '%s'", p.SrcDir.c_str()); });
    DebugMsg(8, [&] { return FormatMsg("dst path '%s'", p.DstDir.c_str()); });
    DirectoryEAs();
  }

  // The destination directory follows its source (a drive's root keeps what it has); its time is
  // set last, since the walk of its content changes it.
  const bool follow = dstIsDir && !gRunSettings.ScanOnly && p.DstDir.len > 3 && DirAttrs(DCDI_ATTRS);
  const int walked = WalkDir(subdirs);
  if (follow) DirAttrs(DCDI_TIMES);
  return walked;
}
