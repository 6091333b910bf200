// Value parsing: the values of one keyword split, checked, normalised and stored in place.
#include <array>
#include <cstring>

#include "cfg/cfg.h"
#include "cfg/state.h"
#include "msg/msg.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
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

enum class Verdict { Accept, Drop, Stop };

struct Checked {
  Verdict verdict = Verdict::Drop;
  const char* value = nullptr;  // what is stored
  PatternList* into = nullptr;  // for paths: the list it goes to
};

Checked CheckPath(char* value, bool upper, PatternList* list, PatternList* files) {
  const std::size_t written = std::strlen(value);
  const std::size_t len = CutTrailingBackslashes(value, written);
  if (written >= kPathBufSize) {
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
    while (IsBlank(*p)) ++p;
    if (*p == '\0' || *p == ';') return count;

    char* value = p;
    bool last = false;
    if (*p == '"') {
      char* close = std::strchr(p + 1, '"');
      if (close == nullptr) {
        ValueError(FormatMsg("incorrect value '%s', ignored.", p));
        return count;
      }
      *close = '\0';
      value = p + 1;
      p = close + 1;
      char* end = close;
      while (end > value && IsBlank(end[-1])) --end;
      *end = '\0';
      if (type != 'n' && type != 'd') {
        while (IsBlank(*value)) ++value;
      }
      if (*value == '\0') continue;  // empty quotes, or only blanks: no value
    } else {
      char* end = p;
      while (*end != '\0' && !IsBlank(*end) && *end != ';') ++end;
      if (*end == ';') last = true;
      p = *end == '\0' ? end : end + 1;
      *end = '\0';
    }

    if (out != nullptr) ++out->taken;
    if (!several && count > 0) {
      FormatMsg("keyword '%s' has more than 1 value, ignored.", CfgKeyword != nullptr ? CfgKeyword : "");
      WriteMsg(2, 'e', CfgLine, MsgBuf, nullptr);
      if (list != nullptr) list->Rewind(listMark);
      if (files != nullptr) files->Rewind(filesMark);
      return -1;
    }

    Checked c;
    switch (type) {
      case 'p': c = CheckPath(value, upper, list, files); break;
      case 'n': c = CheckName(value, upper, 256); break;
      case 's': c = CheckName(value, false, kPathBufSize); break;
      case 'b':
        if (EqualNoCase(value, "y") || EqualNoCase(value, "yes")) {
          c.verdict = Verdict::Accept;
          if (out != nullptr) out->yes = true;
        } else if (EqualNoCase(value, "n") || EqualNoCase(value, "no")) {
          c.verdict = Verdict::Accept;
          if (out != nullptr) out->yes = false;
        } else {
          ArgumentError(value);
          c.verdict = Verdict::Stop;
        }
        break;
      case 'd':
        c.verdict = Verdict::Accept;
        if (out != nullptr) out->number = DecValue(value);
        break;
      case 'h': {
        const std::size_t len = std::strlen(value);
        if ((len == 1 || len == 2) && HexDigit(value[0]) >= 0) {
          c.verdict = Verdict::Accept;
          if (out != nullptr) out->number = static_cast<std::int32_t>(HexValue(value));
        } else {
          ArgumentError(value);
          return -1;
        }
        break;
      }
      default:
        FormatMsg("GetParam internal error: unexpected type '%c', aborted.", type);
        WriteMsg(0, 'f', CfgLine, MsgBuf, nullptr);
        AbortRun();
    }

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
    if (last || c.verdict == Verdict::Stop || *p == '\0') return count;
  }
}
