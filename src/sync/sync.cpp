// Destination clean-up: files and whole trees of the destination that have no source twin. A
// tree is removed depth first; an entry that a destination skip list protects stays, and with it
// every directory above it.
#include "sync/sync.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cfg/settings.h"
#include "msg/msg.h"
#include "run/run.h"
#include "run/stats.h"
#include "walk/report.h"
#include "walk/select.h"
#include "walk/walk.h"

namespace {

constexpr std::uint32_t kFindBufSize = 61440;
constexpr std::uint32_t kFindCount = 206;
constexpr std::uint32_t kFileMask = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr std::uint32_t kDirMask = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | kFileMask;
// The current directory as DosQueryCurrentDir gives it: the path limit less "d:\".
constexpr std::uint32_t kCurDirSize = kPathBufSize - 3;

// The file searches of every level of a tree removal share this buffer (each level's file search
// is over before it goes deeper). It is not the walk's: the walk is still reading its own
// destination listing while a tree is removed.
alignas(8) std::byte gFindBuf[kFindBufSize];
char gEntryPath[3 + kCurDirSize + 1 + 256 + 1];
char gParentPath[3 + kCurDirSize + 1];

// The full path by which messages show an entry of the current destination directory.
const char* EntryPath(const char* name) {
  const std::uint32_t drive = gPassSettings.DstDrive;
  gEntryPath[0] = static_cast<char>('a' + (drive >= 1 && drive <= 26 ? drive - 1 : 0));
  gEntryPath[1] = ':';
  gEntryPath[2] = '\\';
  std::uint32_t cb = kCurDirSize;
  if (DosQueryCurrentDir(drive, gEntryPath + 3, &cb) != NO_ERROR) gEntryPath[3] = '\0';
  std::size_t len = std::strlen(gEntryPath);
  if (len > 3) gEntryPath[len++] = '\\';
  const std::size_t n = std::min(std::strlen(name), sizeof gEntryPath - 1 - len);
  std::memcpy(gEntryPath + len, name, n);
  gEntryPath[len + n] = '\0';
  return gEntryPath;
}

// The pass whose MaxDelete warning has been written.
std::uint32_t gBoundPass = 0;

// Whether the pass may delete one more entry: with MaxDelete, the entries it has deleted (files
// and directories, as its statistics count them) stay below the bound. The first refusal of a
// pass says so, once.
bool MayDelete() {
  const std::uint32_t bound = gPassSettings.MaxDelete;
  if (bound == kNoMaxDelete) return true;
  const std::uint64_t done =
      std::uint64_t{gPassCounters[Counter::FilesDel]} + gPassCounters[Counter::DirsDel];
  if (done < bound) return true;
  if (gBoundPass != gRunState.PassCount) {
    gBoundPass = gRunState.PassCount;
    WriteMsg(2, 'w', 0,
             MsgWanted(2) ? FormatMsg("MaxDelete %u reached, nothing more is deleted in this pass.", bound)
                          : nullptr,
             nullptr);
  }
  return false;
}

void Fail(Counter counter, APIRET rc, const char* text) {
  Count(counter);
  SysErrText(rc);
  WriteMsg(2, 'e', 0, text, ErrText);
}

// The normal ends of a search; others are reported and make the result -1.
bool SearchEnded(APIRET rc) {
  if (rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return true;
  SysErrText(rc);
  WriteMsg(2, 'e', 0, "DosFindFirst/Next:", ErrText);
  return false;
}

// The entries of an ended search that no path can carry, and the special files: each is kept and
// reported (a name as a skip when a skip list protects it, else with a warning), so the directory
// that holds it stays. The result: 1 when one was met, -1 when asking failed (reported), else 0.
int KeepPassed(HDIR hdir, MatchKind kind) {
  const PatternList& skip = kind == MatchKind::File ? gPassSettings.SkipDstFile : gPassSettings.SkipDstDir;
  FILEFINDBUF4L entry;
  int result = 0;
  for (std::uint32_t i = 0;; ++i) {
    const APIRET rc = DosQueryFindPassed(hdir, i, &entry);
    if (rc == ERROR_NO_MORE_FILES) return result;
    if (rc != NO_ERROR) {
      SysErrText(rc);
      WriteMsg(2, 'e', 0, "DosQueryFindPassed:", ErrText);
      return -1;
    }
    result = 1;
    const char* what = kind == MatchKind::File ? "file" : "dir";
    if (const char* special = SpecialKind(entry.attrFile); special != nullptr) {
      // Never deleted (nor opened): the directory that holds it stays.
      WriteMsg(2, 'w', 0, FormatMsg("destination entry '%s' is %s, kept.", EntryPath(entry.achName), special),
               nullptr);
    } else if (!skip.Empty() && MatchList(entry.achName, skip, kind, MatchUse::Skip) == 1) {
      Count(kind == MatchKind::File ? Counter::FilesSkip : Counter::DirsSkip);
      if (MsgWanted(8))
        WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst %s '%s'", what, EntryPath(entry.achName)), nullptr);
    } else {
      WriteMsg(2, 'w', 0,
               FormatMsg("destination %s '%s' with '\\' in name, kept.", what, EntryPath(entry.achName)),
               nullptr);
    }
  }
}

// Every file of the current directory: deleted unless SkipDstFile keeps it. 0 when all went.
int KillFiles() {
  const PatternList& skip = gPassSettings.SkipDstFile;
  int result = 0;
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = kFindCount;
  APIRET rc = DosFindFirst("*", &hdir, kFileMask, gFindBuf, kFindBufSize, &count, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto* entry = reinterpret_cast<const FILEFINDBUF4L*>(gFindBuf + offset);
      CheckInterrupt();
      if (bool stale = false; DosStagedName(entry->achName, &stale)) {
        // The program's own staged copy: a killed run's goes uncounted whatever the skip list
        // says; a live run's stays, and the directory with it.
        if (!stale || !RemoveStaged(entry->achName, EntryPath(entry->achName))) result = 1;
      } else if (!skip.Empty() && MatchList(entry->achName, skip, MatchKind::File, MatchUse::Skip) == 1) {
        result = 1;
        Count(Counter::FilesSkip);
        if (MsgWanted(8))
          WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst file '%s'", EntryPath(entry->achName)), nullptr);
      } else if (SyncKillFile(entry->achName) != 0) {
        result = 1;
      }
      if (entry->oNextEntryOffset == 0) break;
      offset += entry->oNextEntryOffset;
    }
    count = kFindCount;
    rc = DosFindNext(hdir, gFindBuf, kFindBufSize, &count);
  }
  if (hdir != HDIR_CREATE && rc == ERROR_NO_MORE_FILES) {
    if (const int kept = KeepPassed(hdir, MatchKind::File); kept != 0 && result != -1) result = kept;
  }
  if (hdir != HDIR_CREATE) (void)DosFindClose(hdir);
  if (!SearchEnded(rc)) result = -1;
  return result;
}

// Every subdirectory of the current directory, one entry at a time in this level's own record
// (the deeper levels search too): removed unless SkipDstDir keeps it.
int KillDirs(int result) {
  const PatternList& skip = gPassSettings.SkipDstDir;
  FILEFINDBUF4L entry{};
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = 1;
  APIRET rc = DosFindFirst("*", &hdir, kDirMask, &entry, sizeof entry, &count, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    CheckInterrupt();
    const char* name = entry.achName;
    const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
    if (count == 0 || dots) {
      // nothing to do
    } else if (!skip.Empty() && MatchList(name, skip, MatchKind::Directory, MatchUse::Skip) == 1) {
      result = 1;
      Count(Counter::DirsSkip);
      if (MsgWanted(8))
        WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst dir '%s'", EntryPath(name)), nullptr);
    } else if (const int r = SyncKillTree(name); r == kSyncLost) {
      result = kSyncLost;
      break;
    } else if (r != 0) {
      result = 1;
    }
    count = 1;
    rc = DosFindNext(hdir, &entry, sizeof entry, &count);
  }
  if (hdir != HDIR_CREATE && result != kSyncLost && rc == ERROR_NO_MORE_FILES) {
    if (const int kept = KeepPassed(hdir, MatchKind::Directory); kept != 0 && result != -1) result = kept;
  }
  if (hdir != HDIR_CREATE) (void)DosFindClose(hdir);
  if (result != kSyncLost && !SearchEnded(rc)) result = -1;
  return result;
}

// Back to the parent after a tree was emptied. Should ".." fail, the parent is regained by its
// full path (the current directory less its last level); when even that fails nothing more may
// be removed on the word of names relative to the current directory.
bool BackToParent() {
  if (DosSetCurrentDir("..") == NO_ERROR) return true;
  const std::uint32_t drive = gPassSettings.DstDrive;
  gParentPath[0] = static_cast<char>('a' + (drive >= 1 && drive <= 26 ? drive - 1 : 0));
  gParentPath[1] = ':';
  gParentPath[2] = '\\';
  std::uint32_t cb = kCurDirSize;
  APIRET rc = DosQueryCurrentDir(drive, gParentPath + 3, &cb);
  if (rc != NO_ERROR) {
    gParentPath[3] = '\0';  // the message names the drive only
  } else {
    char* cut = std::strrchr(gParentPath + 3, '\\');
    *(cut != nullptr ? cut : gParentPath + 3) = '\0';
    rc = DosSetCurrentDir(gParentPath);
    if (rc == NO_ERROR) return true;
  }
  Fail(Counter::FailDirs, rc, FormatMsg("'%s' tree synchronization skipped. DosSetCurrentDir:", gParentPath));
  return false;
}

// A read-only directory (a copy of a read-only source directory) loses that attribute before it
// is emptied, so that its entries and then itself can go.
bool Writable(const char* name) {
  const LocalName local(name);
  FILESTATUS3L st{};
  APIRET rc = DosQueryPathInfo(local.c_str(), FIL_STANDARDL, &st, sizeof st);
  if (rc == NO_ERROR && (st.attrFile & FILE_READONLY) == 0) return true;
  if (rc == NO_ERROR) {
    st.attrFile &= ~FILE_READONLY;
    rc = DosSetPathInfo(local.c_str(), FIL_STANDARDL, &st, sizeof st, 0);
    if (rc == NO_ERROR) return true;
    Fail(Counter::FailDirs, rc,
         FormatMsg("'%s' tree synchronization skipped. DosSetPathInfo:", EntryPath(name)));
    return false;
  }
  Fail(Counter::FailDirs, rc,
       FormatMsg("'%s' tree synchronization skipped. DosQueryPathInfo:", EntryPath(name)));
  return false;
}

}  // namespace

int SyncKillFile(const char* name) {
  if (!MayDelete()) return -1;
  const LocalName local(name);  // the layer's form of the name; messages show the name itself
  const char* path = local.c_str();
  APIRET rc = DosDelete(path);
  if (rc == ERROR_ACCESS_DENIED) {
    // Read-only (or hidden or system): every attribute reset, then once more.
    FILESTATUS3L st{};
    rc = DosQueryPathInfo(path, FIL_STANDARDL, &st, sizeof st);
    if (rc != NO_ERROR) {
      Fail(Counter::FailFiles, rc,
           FormatMsg("destination file '%s' ckipped. DosQueryPathInfo:", EntryPath(name)));
      return -1;
    }
    st.attrFile = FILE_NORMAL;
    rc = DosSetPathInfo(path, FIL_STANDARDL, &st, sizeof st, 0);
    if (rc != NO_ERROR) {
      Fail(Counter::FailFiles, rc,
           FormatMsg("destination file '%s' ckipped. DosSetPathInfo:", EntryPath(name)));
      return -1;
    }
    rc = DosDelete(path);
  }
  if (rc != NO_ERROR) {
    Fail(Counter::FailFiles, rc,
         FormatMsg("can't delete destination file '%s'. DosDelete:", EntryPath(name)));
    return -1;
  }
  Count(Counter::FilesDel);
  if (MsgWanted(7)) WriteMsg(7, 'd', 0, FormatMsg("  - sync kill dst file '%s'", EntryPath(name)), nullptr);
  return 0;
}

int SyncKillTree(const char* name) {
  if (!MayDelete()) return 1;
  const LocalName local(name);  // the layer's form of the name; messages show the name itself
  const char* path = local.c_str();
  // An empty directory goes without being entered.
  APIRET rc = DosDeleteDir(path);
  if (rc == NO_ERROR) {
    Count(Counter::DirsDel);
    if (MsgWanted(7)) WriteMsg(7, 'd', 0, FormatMsg("  - sync kill dst dir '%s'", EntryPath(name)), nullptr);
    return 0;
  }
  if (rc != ERROR_ACCESS_DENIED && rc != ERROR_CURRENT_DIRECTORY) {
    Fail(Counter::FailDirs, rc,
         FormatMsg("'%s' tree synchronization skipped. DosDeleteDir:", EntryPath(name)));
    return -1;
  }
  if (!Writable(name)) return -1;
  rc = DosSetCurrentDir(path);
  if (rc != NO_ERROR) {
    Fail(Counter::FailDirs, rc, FormatMsg("'%s' tree synchronization skipped. DosSetCurrentDir:", name));
    return -1;
  }
  int result = KillFiles();
  result = KillDirs(result);
  if (result == kSyncLost) return kSyncLost;
  if (!BackToParent()) return kSyncLost;

  if (result == 0 && !MayDelete()) result = 1;  // emptied, but the bound keeps the directory
  if (result != 0) {
    if (MsgWanted(8)) WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst dir '%s'", EntryPath(name)), nullptr);
    return result;
  }
  // Emptied: a refusal now (5 included) means the directory is still there.
  rc = DosDeleteDir(path);
  if (rc != NO_ERROR) {
    Fail(Counter::FailDirs, rc,
         FormatMsg("can't delete destination directory '%s'. DosDeleteDir:", EntryPath(name)));
    return -1;
  }
  Count(Counter::DirsDel);
  if (MsgWanted(7)) WriteMsg(7, 'd', 0, FormatMsg("  - sync kill dst dir '%s'", EntryPath(name)), nullptr);
  return 0;
}
