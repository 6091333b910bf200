// The configuration language: keyword lines read one pass at a time from the text in memory.
#include <cstring>

#include "cfg/ascii.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "records/state.h"

// Cuts the text in memory into lines and feeds them to KeywordLine one by one until a PathDst line
// or the end of the text closes the call. The read position in gRunState and CfgLine carry over,
// so the next call goes on behind the last line read. Values pass through GetParam and land in
// gRunSettings while the global part lasts, in gPassSettings afterwards. The first known keyword
// with a value text that is neither a switch nor global-only ends the global part, which takes
// over the pass defaults and may open the log.
std::uint32_t CfgLine = 0;
const char* CfgKeyword = nullptr;

namespace {

// The order matters: IsSwitch takes the range SubDir to KeepNewer and IsGlobalOnly everything from
// ScrLvl on, so a new keyword must be placed inside its own group.
enum class Kw : std::uint8_t {
  PathSrc,
  PathDst,
  SkipSrcPath,
  SkipDstPath,
  SkipSrcDir,
  SkipDstDir,
  SkipSrcFile,
  SkipDstFile,
  CopyFile,
  SubDir,
  Sync,
  SupEA,
  CmpAttrMask,
  UseArchive,
  CmpFileEA,
  CmpDirEA,
  CmpAttrReadonly,
  CmpAttrHidden,
  CmpAttrSystem,
  CmpAttrArchive,
  MaxDelete,
  HardLinks,
  KeepNewer,
  ScrLvl,
  LogLvl,
  LogName,
  LogNew,
  ErrExit,
  LongPaths,
};

// The type reaches GetParam from here for switches and lists, the flags several and upper for
// lists only. PathSrc, PathDst and the global-only keywords have theirs written out where they are
// handled, so a change to their rows alone has no effect.
struct Keyword {
  const char* name;
  Kw kw;
  char type;
  bool several;
  bool upper;
};

constexpr Keyword kKeywords[] = {
    {"PathSrc", Kw::PathSrc, 'p', false, false},
    {"PathDst", Kw::PathDst, 'p', true, false},
    {"SkipSrcPath", Kw::SkipSrcPath, 'p', true, true},
    {"SkipDstPath", Kw::SkipDstPath, 'p', true, true},
    {"SkipSrcDir", Kw::SkipSrcDir, 'n', true, true},
    {"SkipDstDir", Kw::SkipDstDir, 'n', true, true},
    {"SkipSrcFile", Kw::SkipSrcFile, 'n', true, true},
    {"SkipDstFile", Kw::SkipDstFile, 'n', true, true},
    {"CopyFile", Kw::CopyFile, 'n', true, true},
    {"SubDir", Kw::SubDir, 'b', false, false},
    {"Sync", Kw::Sync, 'b', false, false},
    {"SupEA", Kw::SupEA, 'b', false, false},
    {"CmpAttrMask", Kw::CmpAttrMask, 'h', false, false},
    {"UseArchive", Kw::UseArchive, 'b', false, false},
    {"CmpFileEA", Kw::CmpFileEA, 'b', false, false},
    {"CmpDirEA", Kw::CmpDirEA, 'b', false, false},
    {"CmpAttrReadonly", Kw::CmpAttrReadonly, 'b', false, false},
    {"CmpAttrHidden", Kw::CmpAttrHidden, 'b', false, false},
    {"CmpAttrSystem", Kw::CmpAttrSystem, 'b', false, false},
    {"CmpAttrArchive", Kw::CmpAttrArchive, 'b', false, false},
    {"MaxDelete", Kw::MaxDelete, 'd', false, false},
    {"HardLinks", Kw::HardLinks, 'b', false, false},
    {"KeepNewer", Kw::KeepNewer, 'b', false, false},
    {"ScrLvl", Kw::ScrLvl, 'd', false, false},
    {"LogLvl", Kw::LogLvl, 'd', false, false},
    {"LogName", Kw::LogName, 's', false, false},
    {"LogNew", Kw::LogNew, 'b', false, false},
    {"ErrExit", Kw::ErrExit, 'd', false, false},
    {"LongPaths", Kw::LongPaths, 'b', false, false},
};

constexpr std::uint32_t kAttrMaskBits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const Keyword* FindKeyword(const char* word) {
  for (const Keyword& k : kKeywords) {
    if (EqualNoCase(word, k.name)) return &k;
  }
  return nullptr;
}

bool IsSwitch(Kw kw) { return kw >= Kw::SubDir && kw <= Kw::KeepNewer; }
bool IsGlobalOnly(Kw kw) { return kw >= Kw::ScrLvl; }

void Warn(const char* text) { WriteMsg(2, 'w', CfgLine, text, nullptr); }

void Error(const char* text) { WriteMsg(2, 'e', CfgLine, text, nullptr); }

// A switch keyword into the pass defaults (global part) or the pass's own switches.
void SetSwitch(const Keyword& k, char* text, PassSwitches& to) {
  // The command line wins: the line is dropped before its value is even looked at.
  if (k.kw == Kw::Sync && gRunSettings.SyncFromCmd) return;
  ParamValue v;
  if (GetParam(nullptr, text, k.type, false, &v, false) <= 0) return;
  // The four CmpAttr switches each edit one bit of the mask that CmpAttrMask replaces as a whole,
  // so the order of lines counts: CmpAttrHidden yes followed by CmpAttrMask 0 leaves the bit
  // clear.
  auto bit = [&to, &v](std::uint32_t b) {
    to.CmpAttrMask = v.yes ? (to.CmpAttrMask | b) : (to.CmpAttrMask & ~b);
  };
  switch (k.kw) {
    case Kw::SubDir: to.SubDir = v.yes; break;
    case Kw::Sync: to.Sync = v.yes; break;
    case Kw::SupEA: to.SupEA = v.yes ? SupEa::Yes : SupEa::No; break;
    case Kw::CmpAttrMask: to.CmpAttrMask = static_cast<std::uint32_t>(v.number) & kAttrMaskBits; break;
    case Kw::UseArchive: to.UseArchive = v.yes; break;
    case Kw::CmpFileEA: to.CmpFileEA = v.yes; break;
    case Kw::CmpDirEA: to.CmpDirEA = v.yes; break;
    case Kw::HardLinks: to.HardLinks = v.yes; break;
    case Kw::KeepNewer: to.KeepNewer = v.yes; break;
    case Kw::CmpAttrReadonly: bit(FILE_READONLY); break;
    case Kw::CmpAttrHidden: bit(FILE_HIDDEN); break;
    case Kw::CmpAttrSystem: bit(FILE_SYSTEM); break;
    case Kw::CmpAttrArchive: bit(FILE_ARCHIVED); break;
    case Kw::MaxDelete:
      if (v.number < 0) {
        Warn("MaxDelete value must be 0 or more, ignored.");
      } else {
        to.MaxDelete = static_cast<std::uint32_t>(v.number);
      }
      break;
    default: break;
  }
}

// ScrLvl or LogLvl of the global part: once, 0 to 9, a negative number ignored.
void SetLevel(char* text, bool fromCmd, bool& inCfg, std::int32_t& level, const char* name) {
  if (fromCmd) return;
  if (inCfg) {
    FormatMsg("%s already specified, ignored.", name);
    Warn(MsgBuf);
    return;
  }
  // Set before the value is checked, so a line with a refused value still uses up the one chance
  // and a second line is reported as already specified.
  inCfg = true;
  ParamValue v;
  // A refused or negative value leaves the level as it was without a word from here; 10 gets the
  // warning below.
  if (GetParam(nullptr, text, 'd', false, &v, false) <= 0 || v.number < 0) return;
  if (v.number > 9) {
    FormatMsg("%s value must be between 0 and %d, ignored.", name, 9);
    Warn(MsgBuf);
    return;
  }
  level = v.number;
}

// The keywords that only the global part takes.
void GlobalKeyword(const Keyword& k, char* text) {
  RunSettings& rs = gRunSettings;
  ParamValue v;
  switch (k.kw) {
    case Kw::ScrLvl: SetLevel(text, rs.ScrLvlFromCmd, rs.ScrLvlInCfg, rs.ScrLvl, "ScrLvl"); break;
    case Kw::LogLvl: SetLevel(text, rs.LogLvlFromCmd, rs.LogLvlInCfg, rs.LogLvl, "LogLvl"); break;
    case Kw::LogName:
      if (rs.LogNameFromCmd) break;
      if (rs.LogNameInCfg) {
        Warn("LogName already specified, ignored.");
        break;
      }
      rs.LogNameInCfg = true;
      if (GetParam(nullptr, text, 's', false, &v, false) > 0) rs.LogName = v.text;
      break;
    case Kw::LogNew:
      if (rs.LogNewFromCmd) break;
      if (GetParam(nullptr, text, 'b', false, &v, false) > 0) rs.LogNew = v.yes;
      break;
    case Kw::ErrExit:
      // Zero and negative numbers are dropped silently and the earlier ErrExit stays.
      if (GetParam(nullptr, text, 'd', false, &v, false) > 0 && v.number > 0) {
        rs.ErrExit = static_cast<std::uint32_t>(v.number);
      }
      break;
    case Kw::LongPaths:
      // Global only: it must hold before the first path value of a pass is checked.
      if (GetParam(nullptr, text, 'b', false, &v, false) > 0) rs.LongPaths = v.yes;
      break;
    default: break;
  }
}

void EndGlobalPart() {
  gRunSettings.InGlobalPart = false;
  TakePassDefaults();
  // The log waits until here because LogLvl, LogName and LogNew are accepted in the global part
  // only and can no longer be changed by a later line.
  if (gRunSettings.LogLvl != 0) gRunHooks.OpenLog();
}

// The lists of a list keyword: the list, and for the path lists the list of named files.
PatternList* ListOf(Kw kw, PatternList** files) {
  PassSettings& p = gPassSettings;
  *files = nullptr;
  switch (kw) {
    case Kw::SkipSrcPath: *files = &p.SkipSrcPathFiles; return &p.SkipSrcPath;
    case Kw::SkipDstPath: *files = &p.SkipDstPathFiles; return &p.SkipDstPath;
    case Kw::SkipSrcDir: return &p.SkipSrcDir;
    case Kw::SkipDstDir: return &p.SkipDstDir;
    case Kw::SkipSrcFile: return &p.SkipSrcFile;
    case Kw::SkipDstFile: return &p.SkipDstFile;
    case Kw::CopyFile: return &p.CopyFile;
    default: return nullptr;
  }
}

// Where a line's keyword and value text begin, once the line is cut.
struct Line {
  char* keyword = nullptr;  // nullptr: a comment line
  char* value = nullptr;    // nullptr: no blank behind the keyword
};

// Works in place: zeros are written over the line end and the blank behind the keyword, and the
// answer points into the text itself. "MaxDelete 5 ; x" gives the keyword "MaxDelete" and the
// value "5 ; x"; a semicolon in the value is left to GetParam.
Line CutLine(char* start, char* lf) {
  char* end = lf;
  // The test against start keeps an empty line from looking at the byte before it.
  if (end > start && end[-1] == '\r') --end;
  *end = '\0';
  if (*start == '\r') ++start;
  while (IsBlank(*start)) ++start;
  Line line;
  if (*start == '\0' || *start == ';') return line;
  char* blank = start;
  while (*blank != '\0' && !IsBlank(*blank)) ++blank;
  // Must come before the blank is zeroed, which would hide that there was one. "Sync " with
  // nothing behind the blank gives an empty value, not nullptr.
  if (*blank != '\0') line.value = blank + 1;
  *blank = '\0';
  if (char* semi = std::strchr(start, ';')) *semi = '\0';
  line.keyword = start;
  return line;
}

[[noreturn]] void BadStructure() {
  WriteMsg(0, 'f', CfgLine, "incorrect configuration file structure, aborted.", nullptr);
  AbortRun();
}

// One keyword line of a pass (hasSrc: its PathSrc is read; result: ParsCfgPass's answer so far).
// Answers true at the PathDst line, which ends the pass.
bool KeywordLine(const Line& line, bool& hasSrc, int& result) {
  PassSettings& pass = gPassSettings;
  CfgKeyword = line.keyword;
  const Keyword* k = FindKeyword(line.keyword);
  // Neither an unknown keyword nor one without a value ends the global part, and a bare PathDst
  // does not end the pass.
  if (k == nullptr) {
    Warn(FormatMsg("unknown keyword '%s', ignored.", CfgKeyword));
    return false;
  }
  if (line.value == nullptr) {
    Warn(FormatMsg("keyword '%s' without value, ignored.", CfgKeyword));
    return false;
  }
  char* text = line.value;
  if (gRunSettings.InGlobalPart) {
    if (IsSwitch(k->kw)) {
      SetSwitch(*k, text, gRunSettings.PassDefaults);
      return false;
    }
    if (IsGlobalOnly(k->kw)) {
      GlobalKeyword(*k, text);
      return false;
    }
    // The line then goes on as a pass line. A SkipSrcDir ahead of any PathSrc therefore closes the
    // global part and is itself refused below, and a ScrLvl after it is refused too.
    EndGlobalPart();
  }
  if (k->kw == Kw::PathSrc) {
    if (hasSrc) {
      Warn("PathSrc already specified, ignored.");
    } else if (GetParam(&pass.PathSrc, text, 'p', false, nullptr, false) > 0) {
      // Only an accepted value counts, so after a refused PathSrc another one may follow; without
      // it the PathDst line ignores the pass.
      hasSrc = true;
    }
  } else if (k->kw == Kw::PathDst) {
    if (!hasSrc) {
      Error("PathDst without PathSrc, pass ignored.");
      result = -1;
    } else {
      ParamValue v;
      const int n = GetParam(&pass.PathDst, text, 'p', true, &v, false);
      // A value text without any value would leave the pass unrun without a word.
      if (v.taken == 0) Error("PathDst isn't specified, pass ignored.");
      if (n <= 0) result = -1;
    }
    // A refused PathDst ends the pass as well, so the lines behind it belong to the next one.
    return true;
  } else if (!hasSrc || IsGlobalOnly(k->kw)) {
    Warn(FormatMsg("keyword '%s' can't be specified there, ignored.", CfgKeyword));
  } else if (IsSwitch(k->kw)) {
    SetSwitch(*k, text, pass);
  } else if (PatternList* files = nullptr; PatternList* list = ListOf(k->kw, &files)) {
    // The answer is not needed: a refused keyword leaves the lists as they were and the pass goes
    // on.
    GetParam(list, text, k->type, k->several, nullptr, k->upper, files);
  } else {
    // Reached when a keyword in the table has no case in ListOf, so a new list keyword needs one
    // there.
    FormatMsg("ParsCfgPass internal error : unexpected keyword '%s'.", CfgKeyword);
    Error(MsgBuf);
  }
  return false;
}

}  // namespace

int ParsCfgPass() {
  RunState& run = gRunState;
  bool hasSrc = false;
  int result = 0;
  for (;;) {
    ++CfgLine;
    char* start = run.CfgPos;
    // A zero byte anywhere in the line (the text holds one) breaks the line structure.
    char* lf = static_cast<char*>(std::memchr(start, '\n', static_cast<std::size_t>(run.CfgEnd - start)));
    // The last line needs its line feed too. An empty rest also ends up here, so the caller must
    // not call again once CfgDone is set.
    if (lf == nullptr || std::memchr(start, '\0', static_cast<std::size_t>(lf - start)) != nullptr) {
      BadStructure();
    }
    // Moved on before the line is handled, so a return at PathDst leaves the next call at the
    // following line.
    run.CfgPos = lf + 1;
    const bool atEnd = run.CfgPos >= run.CfgEnd;
    const Line line = CutLine(start, lf);

    if (line.keyword != nullptr && KeywordLine(line, hasSrc, result)) {
      if (atEnd) run.CfgDone = true;
      return result;
    }

    if (atEnd) {
      run.CfgDone = true;
      if (hasSrc) {
        Error("PathDst isn't specified, pass ignored.");
        result = -1;
      }
      // Without an open pass this is still 0, since KeywordLine sets -1 only on a line that ends
      // the pass. Comment lines behind the last PathDst thus cost one more call, which answers 0
      // with no pass read.
      return result;
    }
  }
}
