// The program's own staged copies that a killed run left in a destination directory: removed by
// the next run that walks the directory, and never taken for entries of the user's (neither
// counted, nor deleted by the mirror as a deletion, nor kept by a skip list).
#include <cstring>

#include "cfg/settings.h"
#include "msg/msg.h"
#include "walk/report.h"
#include "walk/walk.h"

namespace {

// A directory path, a backslash and a name of up to 255 characters.
constexpr std::size_t kEntryPathSize = kDirBufSize + 258;
char gDstEntry[kEntryPathSize];
char gSrcEntry[kEntryPathSize];

const char* Join(char* out, const DirPath& dir, const char* name) {
  std::size_t n = dir.len;
  std::memcpy(out, dir.s, n);
  if (n == 0 || out[n - 1] != '\\') out[n++] = '\\';
  std::size_t m = std::strlen(name);
  if (m > kEntryPathSize - 1 - n) m = kEntryPathSize - 1 - n;
  std::memcpy(out + n, name, m);
  out[n + m] = '\0';
  return out;
}

// Whether the source directory has an entry of that name: the destination's is then its copy (or
// its twin), whatever its name looks like. A source that cannot be asked keeps the file.
bool InSource(const char* name) {
  FILESTATUS3L st{};
  const APIRET rc =
      DosQueryPathInfo(Join(gSrcEntry, gPassSettings.SrcDir, name), FIL_STANDARDL, &st, sizeof st);
  return rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND;
}

constexpr std::uint32_t kFileMask = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

}  // namespace

const char* DstEntryPath(const char* name) { return Join(gDstEntry, gPassSettings.DstDir, name); }

bool Staged(const char* name, bool* stale) {
  if (!DosStagedName(name, stale)) return false;
  if (!InSource(name)) return true;
  *stale = false;
  return false;
}

bool RemoveStaged(const char* path, const char* shown) {
  const char* call = "DosDelete:";
  APIRET rc = DosDelete(path);
  if (rc == ERROR_ACCESS_DENIED) {
    // It may carry its source's read-only attribute already.
    FILESTATUS3L st{};
    call = "DosQueryPathInfo:";
    rc = DosQueryPathInfo(path, FIL_STANDARDL, &st, sizeof st);
    if (rc == NO_ERROR) {
      st.attrFile = FILE_NORMAL;
      call = "DosSetPathInfo:";
      rc = DosSetPathInfo(path, FIL_STANDARDL, &st, sizeof st, 0);
    }
    if (rc == NO_ERROR) {
      call = "DosDelete:";
      rc = DosDelete(path);
    }
  }
  if (rc != NO_ERROR) {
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
  APIRET rc = DosFindFirst(DstEntryPath(".zmr-*.tmp"), &hdir, kFileMask, &entry, sizeof entry, &count,
                           FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    bool stale = false;
    if (count != 0 && Staged(entry.achName, &stale) && stale) {
      const char* path = DstEntryPath(entry.achName);
      RemoveStaged(path, path);
    }
    count = 1;
    rc = DosFindNext(hdir, &entry, sizeof entry, &count);
  }
  if (hdir != HDIR_CREATE) DosFindClose(hdir);
  if (rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return;
  SysErrMsg(rc, [] { return FormatMsg("DosFindFirst/Next:"); });
}
