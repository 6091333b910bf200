// Entering a directory of the walk: the path limit, the path skip lists and the destination twin.
#include <cstring>

#include "msg/msg.h"
#include "msg/report.h"
#include "records/counters.h"
#include "records/settings.h"
#include "select/select.h"
#include "walk/walk.h"

namespace {

// A destination root inside the source tree is never walked as a source directory: it is
// skipped as a listed source path is, with one warning. Known by its host identity. true: skip
// it (a failed query, reported, skips it too).
bool SkipDstRoot() {
  PassSettings& p = gPassSettings;
  PATHID id{};
  std::uint32_t n = 1;
  std::uint32_t missing = 0;
  const APIRET rc = DosQueryPathIds(p.SrcDir.c_str(), &id, &n, &missing);
  if (rc != NO_ERROR) {
    SysErrMsg(rc, [&] { return FormatMsg("tree '%s' ignored. DosQueryPathIds:", p.SrcDir.c_str()); });
    return true;
  }
  if (missing != 0 || n == 0 || !(id == p.DstRootId)) return false;
  Count(Counter::DirsSkip);
  DebugMsg(8, [&] { return FormatMsg("* skip src dir '%s'", p.SrcDir.c_str()); });
  if (!p.DstRootMet) {
    p.DstRootMet = true;
    PlainMsg('w', [&] {
      return FormatMsg("src dir '%s' is the destination root '%s', not walked.", p.SrcDir.c_str(),
                       p.PathDst.First());
    });
  }
  return true;
}

}  // namespace

namespace {

// The destination twin of the directory entered: there (*twin: a directory or not), or created
// (not in scan-only mode, which notes it as missing). 0 or -1 as EnterDir.
int DstTwin(Twin* twin) {
  const PassSettings& p = gPassSettings;
  FILESTATUS4L info{};
  const APIRET rc = DosQueryPathInfo(p.DstDir.c_str(), FIL_QUERYEASIZEL, &info, sizeof info);
  if (rc == NO_ERROR) {
    *twin = (info.attrFile & FILE_DIRECTORY) != 0 ? Twin::Dir : Twin::NotDir;
    return 0;
  }
  if (rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
    SysErrMsg(
        rc, [&] { return FormatMsg("destination path '%s' ignored. DosQueryPathInfo:", p.DstDir.c_str()); });
    return -1;
  }
  if (gRunSettings.ScanOnly) {
    *twin = Twin::Missing;
    return 0;
  }
  // Private until the walk gives it its source's permissions.
  const APIRET rcCreate = DosCreateDir(p.DstDir.c_str(), nullptr, DCD_PRIVATE);
  if (rcCreate != NO_ERROR) {
    SysErrMsg(rcCreate,
              [&] { return FormatMsg("can't create '%s', ignored. DosCreateDir:", p.DstDir.c_str()); });
    return -1;
  }
  Count(Counter::DirsCreat);
  DebugMsg(7, [&] { return FormatMsg("  + creat dir '%s'", p.DstDir.c_str()); });
  *twin = Twin::Made;
  return 0;
}

}  // namespace

int EnterDir(const char* name, Twin* twin) {
  PassSettings& p = gPassSettings;
  Twin unused = Twin::NotDir;
  if (twin == nullptr) twin = &unused;
  *twin = Twin::NotDir;
  const std::size_t nameLen = name != nullptr ? std::strlen(name) : 0;
  const char* shown = name != nullptr ? name : "";
  // The longest directory path plus name that still leaves room for the backslash between them
  // and the terminating zero in a path buffer of the run.
  const std::size_t limit = PathBufSize() - 2;

  if (p.DstDir.len + nameLen > limit) {
    PlainMsg('e', [&] {
      return FormatMsg("too long destination path '%s%s%s', ignored.", p.DstDir.c_str(), p.DstDir.Sep(),
                       shown);
    });
    return -2;
  }
  // The source tree may lie deeper than the destination: a source subdirectory beyond the same
  // limit is refused the same way, so that SrcDir never loses its tail.
  if (name != nullptr && p.SrcDir.len + nameLen > limit) {
    PlainMsg('e', [&] {
      return FormatMsg("too long source path '%s%s%s', ignored.", p.SrcDir.c_str(), p.SrcDir.Sep(), shown);
    });
    return -2;
  }

  if (name != nullptr) {
    p.SrcDir.Extend({name, nameLen});
    p.DstDir.Extend({name, nameLen});
  }

  if (!p.SkipSrcPath.Empty() && ChkSkipDir(p.SrcDir.c_str(), p.SkipSrcPath, "src", SkipStyle::Plain) == 0) {
    Count(Counter::DirsSkip);
    return -1;
  }
  if (p.DstInSrc && name != nullptr && SkipDstRoot()) return -1;
  if (!p.SkipDstPath.Empty() && ChkSkipDir(p.DstDir.c_str(), p.SkipDstPath, "dst", SkipStyle::Plain) == 0) {
    return -1;
  }

  return DstTwin(twin);
}
