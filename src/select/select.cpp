// Selection rules: which entries of a directory the walk takes, and the matching routines they
// are built from. The configured values are upper-case already; every candidate is upper-cased
// into a buffer of the matching routine's just before it is compared, byte for byte.
#include "select/select.h"

#include <cstring>

#include "msg/msg.h"
#include "msg/report.h"
#include "records/counters.h"
#include "records/state.h"

namespace {

// Room for the longest candidate: a directory path, a backslash and a 255-character name.
struct Upper {
  char s[kEntryPathSize];
};

constexpr const char* kSideSrc = "src";
constexpr const char* kSideDst = "dst";

// Copy text into out and upper-case it; answers its length, or -1 when the case mapping failed
// (rc in *rc).
long UpperCopy(const char* text, Upper& out, APIRET* rc) {
  std::size_t n = std::strlen(text);
  if (n >= sizeof out.s) n = sizeof out.s - 1;
  std::memcpy(out.s, text, n);
  out.s[n] = '\0';
  *rc = DosMapCase(static_cast<std::uint32_t>(n), &gRunState.CountryCode, out.s);
  return *rc == NO_ERROR ? static_cast<long>(n) : -1;
}

// Whether a whole value equals the first n bytes of the upper-cased candidate.
bool WholeEqual(const char* value, const Upper& upper, std::size_t n) {
  return std::strlen(value) == n && std::memcmp(value, upper.s, n) == 0;
}

const char* StyleLead(SkipStyle style) { return style == SkipStyle::Sync ? "  " : ""; }
const char* StyleWord(SkipStyle style) { return style == SkipStyle::Sync ? "sync " : ""; }

enum class Listed { No, Yes, MapFailed };

// Whether path is one of the list's whole paths; reports a failed case mapping.
Listed PathListed(const char* path, const PatternList& list, const char* side, bool dir) {
  APIRET rc = NO_ERROR;
  Upper upper;
  const long n = UpperCopy(path, upper, &rc);
  if (n < 0) {
    if (dir) {
      SysErrMsg(rc, [&] { return FormatMsg("%s path '%s' ignored. DosMapCase:", side, path); });
    } else {
      SysErrMsg(rc, [&] { return FormatMsg("%s file '%s' ignored. DosMapCase:", side, path); });
    }
    return Listed::MapFailed;
  }
  for (const char* value : list) {
    if (WholeEqual(value, upper, static_cast<std::size_t>(n))) return Listed::Yes;
  }
  return Listed::No;
}

// ChkSkipDir and ChkSkipFile.
int ChkSkip(const char* path, const PatternList& list, const char* side, SkipStyle style, bool dir) {
  const Listed listed = PathListed(path, list, side, dir);
  if (listed == Listed::No) return 1;
  if (listed == Listed::Yes) {
    DebugMsg(8, [&] {
      return FormatMsg("%s* %sskip %s %s '%s'", StyleLead(style), StyleWord(style), side,
                       dir ? "dir" : "file", path);
    });
  }
  return 0;
}

// The file rules of both sides: the skip list, then the copy list, then the path list.
bool TakeFile(const char* name, const PatternList& skipList, const PatternList& pathList, const DirPath& dir,
              bool src) {
  const PassSettings& p = gPassSettings;
  bool skip = false;
  if (!skipList.Empty() && MatchList(name, skipList, MatchKind::File, MatchUse::Skip) == 1) skip = true;
  if (!p.CopyFile.Empty() && MatchList(name, p.CopyFile, MatchKind::File, MatchUse::Copy) == 0) skip = true;
  if (!skip) {
    char full[kEntryPathSize];
    if (pathList.Empty() || ChkSkipFile(dir.Join(name, full, sizeof full), pathList,
                                        src ? kSideSrc : kSideDst, SkipStyle::Sync) != 0) {
      return true;
    }
    Count(Counter::FilesSkip);  // reported by ChkSkipFile
    return false;
  }
  Count(Counter::FilesSkip);
  if (src) {
    DebugMsg(8, [&] { return FormatMsg("  * skip src file '%s'", name); });
  } else {
    DebugMsg(8, [&] { return FormatMsg("  * sync skip dst file '%s'", name); });
  }
  return false;
}

}  // namespace

int MatchList(const char* name, const PatternList& list, MatchKind kind, MatchUse use) {
  APIRET rc = NO_ERROR;
  Upper upper;
  const long n = UpperCopy(name, upper, &rc);
  if (n < 0) {
    const char* label = use == MatchUse::Copy          ? "CopyFile"
                        : kind == MatchKind::Directory ? "SkipDir"
                                                       : "SkipFile";
    SysErrMsg(rc, [&] { return FormatMsg("%s '%s' error. DosMapCase:", label, name); });
    return 0;
  }
  for (const char* value : list) {
    if (kind == MatchKind::Directory) {
      if (WholeEqual(value, upper, static_cast<std::size_t>(n))) return 1;
    } else if (WildCmp(upper.s, value) == 0) {
      return 1;
    }
  }
  return 0;
}

int ChkSkipDir(const char* path, const PatternList& list, const char* side, SkipStyle style) {
  return ChkSkip(path, list, side, style, true);
}

int ChkSkipFile(const char* path, const PatternList& list, const char* side, SkipStyle style) {
  return ChkSkip(path, list, side, style, false);
}

bool TakeSrcSubdir(const char* name) {
  const PassSettings& p = gPassSettings;
  if (p.SkipSrcDir.Empty() || MatchList(name, p.SkipSrcDir, MatchKind::Directory, MatchUse::Skip) == 0) {
    return true;
  }
  Count(Counter::DirsSkip);
  DebugMsg(8, [&] { return FormatMsg("  * skip src dir '%s%s%s'", p.SrcDir.c_str(), p.SrcDir.Sep(), name); });
  return false;
}

bool TakeDstSubdir(const char* name) {
  const PassSettings& p = gPassSettings;
  char full[kEntryPathSize];
  if (!p.SkipDstPath.Empty() &&
      ChkSkipDir(p.DstDir.Join(name, full, sizeof full), p.SkipDstPath, kSideDst, SkipStyle::Sync) == 0) {
    Count(Counter::DirsSkip);
    return false;
  }
  if (!p.SkipDstDir.Empty() && MatchList(name, p.SkipDstDir, MatchKind::Directory, MatchUse::Skip) == 1) {
    Count(Counter::DirsSkip);
    DebugMsg(8, [&] {
      return FormatMsg("  * sync skip dst dir '%s%s%s'", p.DstDir.c_str(), p.DstDir.Sep(), name);
    });
    return false;
  }
  return true;
}

bool TakeSrcFile(const char* name) {
  const PassSettings& p = gPassSettings;
  return TakeFile(name, p.SkipSrcFile, p.SkipSrcPathFiles, p.SrcDir, true);
}

bool TakeDstFile(const char* name) {
  const PassSettings& p = gPassSettings;
  return TakeFile(name, p.SkipDstFile, p.SkipDstPathFiles, p.DstDir, false);
}
