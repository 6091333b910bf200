// Destination clean-up: files and whole trees of the destination that have no source twin. A
// tree is removed depth first; an entry that a destination skip list protects stays, and with it
// every directory above it.
#include "sync/sync.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "copy/copy.h"
#include "msg/msg.h"
#include "msg/report.h"
#include "records/counters.h"
#include "records/settings.h"
#include "records/state.h"
#include "select/select.h"
#include "sync/listing.h"

namespace {

constexpr std::uint32_t kFindBufSize = 61440;
constexpr std::uint32_t kFindCount = 206;
constexpr std::uint32_t kFileMask = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr std::uint32_t kDirMask = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | kFileMask;
// The current directory as DosQueryCurrentDir gives it: the longest path limit less "d:\".
constexpr std::uint32_t kCurDirSize = kLongPathBufSize - 3;

// The file searches of every level of a tree removal share this buffer (each level's file search
// is over before it goes deeper). It is not the walk's: the walk is still reading its own
// destination listing while a tree is removed.
alignas(8) std::byte gFindBuf[kFindBufSize];
// A full path of the destination drive as messages show it: "d:\", the current directory, a name.
struct ShownPath {
  char s[3 + kCurDirSize + 1 + 256 + 1];
  const char* c_str() const { return s; }
};

// The current directory of the destination drive into out, as "d:\dir"; on a failure (its
// return code is the answer) out holds the drive's "d:\" only.
APIRET CurrentDstDir(ShownPath& out) {
  const std::uint32_t drive = gPassSettings.DstDrive;
  out.s[0] = static_cast<char>('a' + (drive >= 1 && drive <= 26 ? drive - 1 : 0));
  out.s[1] = ':';
  out.s[2] = '\\';
  // Asked with the room of the run's path limit: a deeper directory is shown by its drive alone.
  std::uint32_t cb = PathBufSize() - 3;
  const APIRET rc = DosQueryCurrentDir(drive, out.s + 3, &cb);
  if (rc != NO_ERROR) out.s[3] = '\0';
  return rc;
}

// The full path by which messages show an entry of the current destination directory.
ShownPath EntryPath(const char* name) {
  ShownPath path;
  CurrentDstDir(path);
  std::size_t len = std::strlen(path.s);
  if (len > 3) path.s[len++] = '\\';
  const std::size_t n = std::min(std::strlen(name), sizeof path.s - 1 - len);
  std::memcpy(path.s + len, name, n);
  path.s[len + n] = '\0';
  return path;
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

// A failure in the current directory, reported with the line that names it.
void FailHere(APIRET rc, const char* text) {
  if (!MsgWanted(2)) {
    WriteMsg(2, 'e', 0, nullptr, nullptr);
    return;
  }
  ShownPath here;
  CurrentDstDir(here);  // on a failure the line names the drive only
  SysErrText(rc);
  WriteMsgAbout(2, 'e', text, ErrText, PathNote::In, here.c_str());
}

// The normal ends of a search; others are reported and make the result -1. seen: the failure
// the other search of the same directory met; the same one met again is not reported twice.
bool SearchEnded(APIRET rc, APIRET& seen) {
  if (ListingEnded(rc)) return true;
  if (rc != seen) FailHere(rc, "DosFindFirst/Next:");
  seen = rc;
  return false;
}

// The entries of an ended search that no path can carry, and the special files: each is kept and
// reported (a name as a skip when a skip list protects it, else with a warning), so the directory
// that holds it stays. The result: Kept when one was met, Failed when asking failed (reported).
enum class Passed : std::uint8_t { None, Kept, Failed };

Passed KeepPassed(HDIR hdir, MatchKind kind) {
  const PatternList& skip = kind == MatchKind::File ? gPassSettings.SkipDstFile : gPassSettings.SkipDstDir;
  FILEFINDBUF4L entry;
  Passed result = Passed::None;
  for (std::uint32_t i = 0;; ++i) {
    const APIRET rc = DosQueryFindPassed(hdir, i, &entry);
    if (rc == ERROR_NO_MORE_FILES) return result;
    if (rc != NO_ERROR) {
      FailHere(rc, "DosQueryFindPassed:");
      return Passed::Failed;
    }
    result = Passed::Kept;
    const char* what = kind == MatchKind::File ? "file" : "dir";
    if (const char* special = SpecialKind(entry.attrFile); special != nullptr) {
      // Never deleted (nor opened): the directory that holds it stays.
      WriteMsg(2, 'w', 0,
               FormatMsg("destination entry '%s' is %s, kept.", EntryPath(entry.achName).c_str(), special),
               nullptr);
    } else if (!skip.Empty() && MatchList(entry.achName, skip, kind, MatchUse::Skip) == 1) {
      Count(kind == MatchKind::File ? Counter::FilesSkip : Counter::DirsSkip);
      if (MsgWanted(8))
        WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst %s '%s'", what, EntryPath(entry.achName).c_str()),
                 nullptr);
    } else {
      WriteMsg(
          2, 'w', 0,
          FormatMsg("destination %s '%s' with '\\' in name, kept.", what, EntryPath(entry.achName).c_str()),
          nullptr);
    }
  }
}

// A level's result (0, 1 or -1) after the entries its search passed over: a kept one keeps the
// directory, a failed question fails it, unless the level has failed already.
int AfterPassed(int result, Passed passed) {
  if (passed == Passed::None || result == -1) return result;
  return passed == Passed::Kept ? 1 : -1;
}

// Every file of the current directory: deleted unless SkipDstFile keeps it. 0 when all went.
int KillFiles(APIRET& seen) {
  const PatternList& skip = gPassSettings.SkipDstFile;
  int result = 0;
  const APIRET rc = ListEntries(
      kFileMask, gFindBuf, kFindBufSize, kFindCount,
      [&](const FILEFINDBUF4L& e) {
        CheckInterrupt();
        if (bool stale = false; DosStagedName(e.achName, &stale)) {
          // The program's own staged copy: a killed run's goes uncounted whatever the skip list
          // says; a live run's stays, and the directory with it.
          if (!stale || !RemoveStaged(e.achName, EntryPath(e.achName).c_str())) result = 1;
        } else if (!skip.Empty() && MatchList(e.achName, skip, MatchKind::File, MatchUse::Skip) == 1) {
          result = 1;
          Count(Counter::FilesSkip);
          if (MsgWanted(8))
            WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst file '%s'", EntryPath(e.achName).c_str()),
                     nullptr);
        } else if (SyncKillFile(e.achName) != 0) {
          result = 1;
        }
      },
      [&](HDIR hdir) { result = AfterPassed(result, KeepPassed(hdir, MatchKind::File)); });
  if (!SearchEnded(rc, seen)) result = -1;
  return result;
}

// Every subdirectory of the current directory, one entry at a time in this level's own record
// (the deeper levels search too): removed unless SkipDstDir keeps it.
int KillDirs(int result, APIRET& seen) {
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
        WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst dir '%s'", EntryPath(name).c_str()), nullptr);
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
    result = AfterPassed(result, KeepPassed(hdir, MatchKind::Directory));
  }
  if (hdir != HDIR_CREATE) (void)DosFindClose(hdir);
  if (result != kSyncLost && !SearchEnded(rc, seen)) result = -1;
  return result;
}

// Back to the parent after a tree was emptied. Should ".." fail, the parent is regained by its
// full path (the current directory less its last level); when even that fails nothing more may
// be removed on the word of names relative to the current directory.
bool BackToParent() {
  if (DosSetCurrentDir("..") == NO_ERROR) return true;
  ShownPath parent;
  APIRET rc = CurrentDstDir(parent);  // on a failure the message names the drive only
  if (rc == NO_ERROR) {
    char* cut = std::strrchr(parent.s + 3, '\\');
    *(cut != nullptr ? cut : parent.s + 3) = '\0';
    rc = DosSetCurrentDir(parent.s);
    if (rc == NO_ERROR) return true;
  }
  Fail(Counter::FailDirs, rc, FormatMsg("'%s' tree synchronization skipped. DosSetCurrentDir:", parent.s));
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
         FormatMsg("'%s' tree synchronization skipped. DosSetPathInfo:", EntryPath(name).c_str()));
    return false;
  }
  Fail(Counter::FailDirs, rc,
       FormatMsg("'%s' tree synchronization skipped. DosQueryPathInfo:", EntryPath(name).c_str()));
  return false;
}

}  // namespace

int SyncKillFile(const char* name) {
  if (!MayDelete()) return -1;
  const LocalName local(name);  // the layer's form of the name; messages show the name itself
  // Read-only (or hidden or system): every attribute reset, then once more.
  DeleteStep failed{};
  const APIRET rc = ResetAndDelete(local.c_str(), &failed);
  if (rc != NO_ERROR) {
    switch (failed) {
      case DeleteStep::Query:
        Fail(Counter::FailFiles, rc,
             FormatMsg("destination file '%s' ckipped. DosQueryPathInfo:", EntryPath(name).c_str()));
        break;
      case DeleteStep::Reset:
        Fail(Counter::FailFiles, rc,
             FormatMsg("destination file '%s' ckipped. DosSetPathInfo:", EntryPath(name).c_str()));
        break;
      case DeleteStep::Delete:
        Fail(Counter::FailFiles, rc,
             FormatMsg("can't delete destination file '%s'. DosDelete:", EntryPath(name).c_str()));
        break;
    }
    return -1;
  }
  Count(Counter::FilesDel);
  if (MsgWanted(7))
    WriteMsg(7, 'd', 0, FormatMsg("  - sync kill dst file '%s'", EntryPath(name).c_str()), nullptr);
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
    if (MsgWanted(7))
      WriteMsg(7, 'd', 0, FormatMsg("  - sync kill dst dir '%s'", EntryPath(name).c_str()), nullptr);
    return 0;
  }
  if (rc != ERROR_ACCESS_DENIED && rc != ERROR_CURRENT_DIRECTORY) {
    Fail(Counter::FailDirs, rc,
         FormatMsg("'%s' tree synchronization skipped. DosDeleteDir:", EntryPath(name).c_str()));
    return -1;
  }
  if (!Writable(name)) return -1;
  rc = DosSetCurrentDir(path);
  if (rc != NO_ERROR) {
    Count(Counter::FailDirs);
    FailHere(rc, FormatMsg("'%s' tree synchronization skipped. DosSetCurrentDir:", name));
    return -1;
  }
  APIRET seen = NO_ERROR;  // the listing failure of this directory, reported once
  int result = KillFiles(seen);
  result = KillDirs(result, seen);
  if (result == kSyncLost) return kSyncLost;
  if (!BackToParent()) return kSyncLost;

  if (result == 0 && !MayDelete()) result = 1;  // emptied, but the bound keeps the directory
  if (result != 0) {
    if (MsgWanted(8))
      WriteMsg(8, 'd', 0, FormatMsg("  * sync skip dst dir '%s'", EntryPath(name).c_str()), nullptr);
    return result;
  }
  // Emptied: a refusal now (5 included) means the directory is still there.
  rc = DosDeleteDir(path);
  if (rc != NO_ERROR) {
    Fail(Counter::FailDirs, rc,
         FormatMsg("can't delete destination directory '%s'. DosDeleteDir:", EntryPath(name).c_str()));
    return -1;
  }
  Count(Counter::DirsDel);
  if (MsgWanted(7))
    WriteMsg(7, 'd', 0, FormatMsg("  - sync kill dst dir '%s'", EntryPath(name).c_str()), nullptr);
  return 0;
}
