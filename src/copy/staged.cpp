// The program's own staged copies that a killed run left in a destination directory: removed by
// the next run that walks the directory, and never taken for entries of the user's (neither
// counted, nor deleted by the mirror as a deletion, nor kept by a skip list).
#include <cstring>

#include "copy/copy.h"
#include "msg/msg.h"
#include "msg/report.h"
#include "records/settings.h"

namespace {

// Whether the source directory has an entry of that name: the destination's is then its copy (or
// its twin), whatever its name looks like. A source that cannot be asked keeps the file.
bool InSource(const char* name) {
  FILESTATUS3L st{};
  char path[kEntryPathSize];
  const APIRET rc =
      DosQueryPathInfo(gPassSettings.SrcDir.Join(name, path, sizeof path), FIL_STANDARDL, &st, sizeof st);
  return rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND;
}

constexpr std::uint32_t kFileMask = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

}  // namespace

bool Staged(const char* name, bool* stale) {
  if (!DosStagedName(name, stale)) return false;
  if (!InSource(name)) return true;
  *stale = false;
  return false;
}

bool RemoveStaged(const char* path, const char* shown) {
  // It may carry its source's read-only attribute already.
  DeleteStep failed{};
  const APIRET rc = ResetAndDelete(path, &failed);
  if (rc != NO_ERROR) {
    const char* call = failed == DeleteStep::Query   ? "DosQueryPathInfo:"
                       : failed == DeleteStep::Reset ? "DosSetPathInfo:"
                                                     : "DosDelete:";
    SysErrText(rc);
    WriteMsg(2, 'w', 0, FormatMsg("staged file '%s' not removed. %s", shown, call), ErrText);
    return false;
  }
  DebugMsg(7, [&] { return FormatMsg("  - remove staged file '%s'", shown); });
  return true;
}

void SweepStaged() {
  // Only names of the staged form are listed (and examined); one entry at a time, since the
  // removals need no buffer of the walk's.
  FILEFINDBUF4L entry{};
  HDIR hdir = HDIR_CREATE;
  std::uint32_t count = 1;
  char path[kEntryPathSize];
  APIRET rc = DosFindFirst(gPassSettings.DstDir.Join(".zmr-*.tmp", path, sizeof path), &hdir, kFileMask,
                           &entry, sizeof entry, &count, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    bool stale = false;
    if (count != 0 && Staged(entry.achName, &stale) && stale) {
      gPassSettings.DstDir.Join(entry.achName, path, sizeof path);
      RemoveStaged(path, path);
    }
    count = 1;
    rc = DosFindNext(hdir, &entry, sizeof entry, &count);
  }
  if (hdir != HDIR_CREATE) DosFindClose(hdir);
  if (rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return;
  SysErrMsgIn(rc, gPassSettings.DstDir.c_str(), [] { return FormatMsg("DosFindFirst/Next:"); });
}
