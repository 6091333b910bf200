// Value parsing: the values of one keyword split, checked, normalised and stored in place.
#include <array>
#include <cstring>

#include "cfg/ascii.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "records/state.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The roots that bare drives are completed to, for either case of the letter: "A:\" .. "Z:\",
// "a:\" .. "z:\". A completed value is one character longer than what was written, so it
// cannot stay in the configuration text.
using Root = std::array<char, 4>;
constexpr std::array<Root, 52> MakeRoots() {
  std::array<Root, 52> r{};
  for (int i = 0; i < 26; ++i) {
    r[static_cast<std::size_t>(i)] = Root{static_cast<char>('A' + i), ':', '\\', '\0'};
    r[static_cast<std::size_t>(26 + i)] = Root{static_cast<char>('a' + i), ':', '\\', '\0'};
  }
  return r;
}
constexpr std::array<Root, 52> kRoots = MakeRoots();

const char* RootOf(char letter) {
  const int i = letter >= 'a' ? 26 + (letter - 'a') : letter - 'A';
  return kRoots[static_cast<std::size_t>(i)].data();
}

void ValueError(const char* text) { WriteMsg(2, 'e', CfgLine, text, nullptr); }

// Cut trailing backslashes, but none among the first three characters; answers the new length.
std::size_t CutTrailingBackslashes(char* value, std::size_t len) {
  while (len > 3 && value[len - 1] == '\\') --len;
  value[len] = '\0';
  return len;
}

// Upper-case in place; on failure the system text is in ErrText.
bool MapCase(char* value, std::size_t len) {
  const APIRET rc = DosMapCase(static_cast<std::uint32_t>(len), &gRunState.CountryCode, value);
  if (rc == NO_ERROR) return true;
  SysErrText(rc);
  return false;
}

// What a checker makes of one value: taken; dropped (the next value is read); the rest of the
// text left; the keyword refused as a whole.
enum class Verdict { Accept, Drop, Stop, Refuse };

struct Checked {
  Verdict verdict = Verdict::Drop;
  const char* value = nullptr;  // what is stored
  PatternList* into = nullptr;  // for paths: the list it goes to
};

Checked CheckPath(char* value, bool upper, PatternList* list, PatternList* files) {
  const std::size_t written = std::strlen(value);
  const std::size_t len = CutTrailingBackslashes(value, written);
  if (written >= PathBufSize()) {
    ValueError(FormatMsg("too long path '%s', ignored.", value));
    return {};
  }
  if (value[0] == '?') {
    if (gRunSettings.SubstDrive == 0) {
      ValueError(FormatMsg("drive substitution letter not specified, '%s' ignored.", value));
      return {};
    }
    value[0] = gRunSettings.SubstDrive;
  }
  if (DriveOfPath(value, nullptr) < 0) return {};
  const bool bare = len == 2;
  PatternList* into = list;
  if (files != nullptr) {
    FILESTATUS3L info{};
    const APIRET rc = DosQueryPathInfo(bare ? RootOf(value[0]) : value, FIL_STANDARDL, &info, sizeof info);
    if (rc == NO_ERROR) {
      into = (info.attrFile & FILE_DIRECTORY) != 0 ? list : files;
    } else if (rc == ERROR_SHARING_VIOLATION) {
      into = files;
    } else {
      return {};
    }
  }
  if (upper && !MapCase(value, len)) {
    FormatMsg("path '%s' ignored. DosMapCase:", value);
    WriteMsg(2, 'e', CfgLine, MsgBuf, ErrText);
    return {};
  }
  return {Verdict::Accept, bare ? RootOf(value[0]) : value, into};
}

Checked CheckName(char* value, bool upper, std::size_t limit) {
  std::size_t len = CutTrailingBackslashes(value, std::strlen(value));
  while (*value == '\\') {
    ++value;
    --len;
  }
  if (len == 0) return {Verdict::Stop};
  if (len >= limit) {
    ValueError(FormatMsg("too long name '%s', ignored.", value));
    return {Verdict::Stop};
  }
  if (upper && !MapCase(value, len)) {
    FormatMsg("'%s' ckipped. DosMapCase:", value);
    WriteMsg(2, 'e', CfgLine, MsgBuf, ErrText);
    return {Verdict::Stop};
  }
  return {Verdict::Accept, value};
}

void ArgumentError(const char* value) {
  FormatMsg("incorrect argument '%s %s', ignored.", CfgKeyword != nullptr ? CfgKeyword : "", value);
  WriteMsg(2, 'e', CfgLine, MsgBuf, nullptr);
}

Checked CheckYesNo(const char* value, ParamValue* out) {
  if (EqualNoCase(value, "y") || EqualNoCase(value, "yes")) {
    if (out != nullptr) out->yes = true;
    return {Verdict::Accept};
  }
  if (EqualNoCase(value, "n") || EqualNoCase(value, "no")) {
    if (out != nullptr) out->yes = false;
    return {Verdict::Accept};
  }
  ArgumentError(value);
  return {Verdict::Stop};
}

Checked CheckDecimal(const char* value, ParamValue* out) {
  if (out != nullptr) out->number = DecValue(value);
  return {Verdict::Accept};
}

// One or two hex digits; anything else refuses the keyword.
Checked CheckHex(const char* value, ParamValue* out) {
  const std::size_t len = std::strlen(value);
  if ((len == 1 || len == 2) && HexDigit(value[0]) >= 0) {
    if (out != nullptr) out->number = static_cast<std::int32_t>(HexValue(value));
    return {Verdict::Accept};
  }
  ArgumentError(value);
  return {Verdict::Refuse};
}

// How the value splitter ended: a value; an empty one (empty quotes, or only blanks); the end
// of the values (the text's end, a comment, or an unclosed quote, reported).
enum class Piece { Value, Empty, End };

struct Split {
  char* value = nullptr;
  bool last = false;  // a ';' ended the value: nothing behind it is read
};

// Cut the next value out of the text at *pos (in place) and move *pos behind it. A quoted value
// loses the blanks at its end, and, unless it is a name or a number, those at its start.
Piece SplitValue(char*& pos, char type, Split* split) {
  char* p = pos;
  while (IsBlank(*p)) ++p;
  pos = p;
  if (*p == '\0' || *p == ';') return Piece::End;
  if (*p == '"') {
    char* close = std::strchr(p + 1, '"');
    if (close == nullptr) {
      ValueError(FormatMsg("incorrect value '%s', ignored.", p));
      return Piece::End;
    }
    *close = '\0';
    char* value = p + 1;
    pos = close + 1;
    char* end = close;
    while (end > value && IsBlank(end[-1])) --end;
    *end = '\0';
    if (type != 'n' && type != 'd') {
      while (IsBlank(*value)) ++value;
    }
    split->value = value;
    return *value == '\0' ? Piece::Empty : Piece::Value;
  }
  char* end = p;
  while (*end != '\0' && !IsBlank(*end) && *end != ';') ++end;
  if (*end == ';') split->last = true;
  pos = *end == '\0' ? end : end + 1;
  *end = '\0';
  split->value = p;
  return Piece::Value;
}

}  // namespace

std::uint32_t HexValue(const char* text) {
  std::uint32_t v = 0;
  for (int d; (d = HexDigit(*text)) >= 0; ++text) v = v * 16 + static_cast<std::uint32_t>(d);
  return v;
}

std::int32_t DecValue(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // beyond: saturated
  std::int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > kLimit) v = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-v);
  return static_cast<std::int32_t>(v >= kLimit ? kLimit - 1 : v);
}

int DriveOfPath(const char* path, char* root) {
  if (path[0] == '\0' || path[1] != ':') {
    FormatMsg("undefined drive in path '%s'.", path[0] == '\0' ? "?" : path);
    WriteMsg(2, 'e', CfgLine, MsgBuf, nullptr);
    return -1;
  }
  if (!IsLetter(path[0])) {
    FormatMsg("incorrect drive '%c' in '%s'.", path[0], path);
    WriteMsg(2, 'e', CfgLine, MsgBuf, nullptr);
    return -1;
  }
  const char letter = UpperAscii(path[0]);
  if (root != nullptr) {
    root[0] = letter;
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
  }
  return letter - 'A' + 1;
}

int GetParam(PatternList* list, char* text, char type, bool several, ParamValue* out, bool upper,
             PatternList* files) {
  PatternNode* const listMark = list != nullptr ? list->Mark() : nullptr;
  PatternNode* const filesMark = files != nullptr ? files->Mark() : nullptr;
  int count = 0;
  char* p = text;
  for (;;) {
    Split split;
    const Piece piece = SplitValue(p, type, &split);
    if (piece == Piece::End) return count;
    if (piece == Piece::Empty) continue;

    if (out != nullptr) ++out->taken;
    if (!several && count > 0) {
      FormatMsg("keyword '%s' has more than 1 value, ignored.", CfgKeyword != nullptr ? CfgKeyword : "");
      WriteMsg(2, 'e', CfgLine, MsgBuf, nullptr);
      if (list != nullptr) list->Rewind(listMark);
      if (files != nullptr) files->Rewind(filesMark);
      return -1;
    }

    char* value = split.value;
    Checked c;
    switch (type) {
      case 'p': c = CheckPath(value, upper, list, files); break;
      case 'n': c = CheckName(value, upper, 256); break;
      case 's': c = CheckName(value, false, kPathBufSize); break;
      case 'b': c = CheckYesNo(value, out); break;
      case 'd': c = CheckDecimal(value, out); break;
      case 'h': c = CheckHex(value, out); break;
      default:
        FormatMsg("GetParam internal error: unexpected type '%c', aborted.", type);
        WriteMsg(0, 'f', CfgLine, MsgBuf, nullptr);
        AbortRun();
    }
    if (c.verdict == Verdict::Refuse) return -1;

    if (c.verdict == Verdict::Accept) {
      ++count;
      if (type == 'p') {
        if (c.into != nullptr) c.into->Append(c.value);
      } else if (type == 'n') {
        if (list != nullptr) list->Append(c.value);
      } else if (type == 's' && out != nullptr) {
        out->text = c.value;
      }
    }
    if (split.last || c.verdict == Verdict::Stop || *p == '\0') return count;
  }
}
