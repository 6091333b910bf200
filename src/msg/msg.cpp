// Message output: compose one line, show it on the screen and in the log by their levels, count
// errors and warnings, and end the run at the error limit.
#include "msg/msg.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "msg/progress.h"
#include "records/counters.h"
#include "records/settings.h"

RunHooks gRunHooks;

char MsgBuf[kLongMsgBufSize];
char ErrText[kMsgBufSize];
HFILE LogFile = 0;
bool LogOpen = false;
bool ErrExitHit = false;

namespace {

constexpr std::size_t kLineSize = 4096;
// A whole message of LongPaths, a whole system text and the line's head.
constexpr std::size_t kLongLineSize = kLongMsgBufSize + kMsgBufSize + 64;
char gLine[kLongLineSize];

// The bounds in force: the design's, or with LongPaths room for every message whole.
std::size_t MsgBound() { return gRunSettings.LongPaths ? kLongMsgBufSize : kMsgBufSize; }
std::size_t LineBound() { return gRunSettings.LongPaths ? kLongLineSize : kLineSize; }

const char* KindPrefix(char kind) {
  switch (kind) {
    case 'f': return "Fatal: ";
    case 'e': return "Error: ";
    case 'w': return "Warn : ";
    case 'i': return "Info : ";
    case 's': return "Stat : ";
    case 'd': return "Debug: ";
    case 'b':
    case 'l': return "****** ";
    case 0: return "";
    default: return "? : ";
  }
}

// The length of what a bounded format call wrote, whether or not it had to cut.
std::uint32_t Written(int n, std::size_t size) {
  if (n < 0) return 0;
  const auto len = static_cast<std::size_t>(n);
  return static_cast<std::uint32_t>(len < size ? len : size - 1);
}

// The status line makes room first (msg/progress.h).
void Screen(const char* text, std::uint32_t len) {
  if (gProgressOn) ProgressScreen(&text, &len);
  std::uint32_t done = 0;
  DosWrite(HFILE_STDOUT, text, len, &done);  // screen errors are of no consequence
}

// A text that a format call fills in a bounded buffer. A piece that does not fit is cut at the
// buffer's end, an escape is written whole or not at all, and nothing follows a cut.
class BoundedText {
 public:
  BoundedText(char* buf, std::size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;
  ~BoundedText() { buf_[len_] = '\0'; }

  // The bytes written; a zero byte of a %c conversion counts as one of them.
  std::size_t Len() const { return len_; }

  void Put(const char* p, std::size_t n) {
    if (full_) return;
    const std::size_t room = size_ - 1 - len_;
    if (n > room) {
      n = room;
      full_ = true;
    }
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void PutWhole(const char* p, std::size_t n) {
    if (!full_ && n > size_ - 1 - len_) full_ = true;
    Put(p, n);
  }
  void PutBlanks(std::size_t n) {
    for (; n > 0 && !full_; --n) Put(" ", 1);
  }

  // One conversion other than %s, by the C library (format is one conversion with its flags).
  template <typename T>
  void Convert(const char* format, T value) {
    if (full_) return;
    const std::size_t room = size_ - len_;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buf_ + len_, room, format, value);
#pragma GCC diagnostic pop
    if (n < 0) return;
    if (static_cast<std::size_t>(n) >= room) {
      len_ = size_ - 1;
      full_ = true;
    } else {
      len_ += static_cast<std::size_t>(n);
    }
  }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t len_ = 0;
  bool full_ = false;
};

// Control characters of an inserted text (bytes below 0x20, and 0x7F) are written as "\xNN"
// with upper-case hex digits, so that a name can neither break a line nor drive the terminal;
// every other byte goes through as it is.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::size_t EscapedSize(const char* s, std::size_t n) {
  std::size_t size = n;
  for (std::size_t i = 0; i < n; ++i) size += IsControl(static_cast<unsigned char>(s[i])) ? 3 : 0;
  return size;
}

void PutEscaped(BoundedText& out, const char* s, std::size_t n) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!IsControl(c)) continue;
    out.Put(s + from, i - from);
    const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    out.PutWhole(esc, sizeof esc);
    from = i + 1;
  }
  out.Put(s + from, n - from);
}

// The parts of one conversion: the conversion text rebuilt with any '*' resolved, the width and precision
// as numbers (-1: none), the length modifier and the conversion letter.
struct Conversion {
  char format[48] = {};
  std::size_t len = 0;
  int width = -1;
  int precision = -1;
  bool left = false;
  char length[3] = {};
  char letter = '\0';

  void Add(char c) {
    if (len + 1 < sizeof format) format[len++] = c;
  }
  void AddNumber(int v) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", v);
    for (int i = 0; i < n; ++i) Add(digits[i]);
  }
};

// Reads one conversion after its '%'; answers the byte after it.
const char* ParseConversion(const char* p, Conversion& c, va_list* ap) {
  c.Add('%');
  for (; *p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0'; ++p) {
    c.left = c.left || *p == '-';
    c.Add(*p);
  }
  if (*p == '*') {
    c.width = va_arg(*ap, int);
    ++p;
    if (c.width < 0) {
      c.left = true;
      c.Add('-');
      c.width = -c.width;
    }
    c.AddNumber(c.width);
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) {
      c.width = (c.width < 0 ? 0 : c.width) * 10 + (*p - '0');
      c.Add(*p);
    }
  }
  if (*p == '.') {
    ++p;
    c.precision = 0;
    if (*p == '*') {
      c.precision = va_arg(*ap, int);
      ++p;
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) c.precision = c.precision * 10 + (*p - '0');
    }
    if (c.precision >= 0) {
      c.Add('.');
      c.AddNumber(c.precision);
    }
  }
  std::size_t l = 0;
  for (; (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') && l < 2; ++p) {
    c.length[l++] = *p;
    c.Add(*p);
  }
  c.letter = *p;
  if (*p != '\0') {
    c.Add(*p);
    ++p;
  }
  return p;
}

// Takes the argument of an integer conversion by its length modifier.
template <typename Int, typename Long, typename LongLong, typename Size, typename Max, typename Diff>
void ConvertInteger(BoundedText& out, const Conversion& c, va_list* ap) {
  const std::string_view l(c.length);
  if (l == "l") {
    out.Convert(c.format, va_arg(*ap, Long));
  } else if (l == "ll") {
    out.Convert(c.format, va_arg(*ap, LongLong));
  } else if (l == "z") {
    out.Convert(c.format, va_arg(*ap, Size));
  } else if (l == "j") {
    out.Convert(c.format, va_arg(*ap, Max));
  } else if (l == "t") {
    out.Convert(c.format, va_arg(*ap, Diff));
  } else {
    out.Convert(c.format, va_arg(*ap, Int));  // hh and h arrive promoted
  }
}

// A %s argument, escaped: the precision limits the bytes taken from it, the width pads what is
// shown.
void PutText(BoundedText& out, const Conversion& c, const char* s) {
  if (s == nullptr) s = "(null)";
  std::size_t n = 0;
  while (s[n] != '\0' && (c.precision < 0 || n < static_cast<std::size_t>(c.precision))) ++n;
  const std::size_t shown = EscapedSize(s, n);
  const std::size_t pad = c.width > 0 && static_cast<std::size_t>(c.width) > shown
                              ? static_cast<std::size_t>(c.width) - shown
                              : 0;
  if (!c.left) out.PutBlanks(pad);
  PutEscaped(out, s, n);
  if (c.left) out.PutBlanks(pad);
}

// A printf-style format into out: the format's own text goes through as it is, every %s
// argument (the names, paths and configured texts a message inserts) with its control
// characters escaped. A conversion the messages never use (%n, wide texts) ends the text.
void FormatWith(BoundedText& out, const char* format, va_list* ap) {
  const char* p = format;
  while (*p != '\0') {
    const char* pct = std::strchr(p, '%');
    if (pct == nullptr) {
      out.Put(p, std::strlen(p));
      return;
    }
    out.Put(p, static_cast<std::size_t>(pct - p));
    Conversion c;
    p = ParseConversion(pct + 1, c, ap);
    const bool wide = c.length[0] == 'l' && c.length[1] == '\0';
    switch (c.letter) {
      case '%': out.Put("%", 1); break;
      case 's':
        if (wide) return;
        PutText(out, c, va_arg(*ap, const char*));
        break;
      case 'c':
        if (wide) return;
        out.Convert(c.format, va_arg(*ap, int));
        break;
      case 'd':
      case 'i':
        ConvertInteger<int, long, long long, std::make_signed_t<std::size_t>, std::intmax_t, std::ptrdiff_t>(
            out, c, ap);
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        ConvertInteger<unsigned, unsigned long, unsigned long long, std::size_t, std::uintmax_t,
                       std::make_unsigned_t<std::ptrdiff_t>>(out, c, ap);
        break;
      case 'p': out.Convert(c.format, va_arg(*ap, void*)); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (c.length[0] == 'L') {
          out.Convert(c.format, va_arg(*ap, long double));
        } else {
          out.Convert(c.format, va_arg(*ap, double));
        }
        break;
      default: return;
    }
  }
}

void FormatInto(BoundedText& out, const char* format, va_list ap) {
  va_list args;
  va_copy(args, ap);
  FormatWith(out, format, &args);
  va_end(args);
}

// The return codes that have a system text worth looking up, ascending; 275 among them, which a
// copy whose destination could not keep its EAs reports.
constexpr std::array<std::uint16_t, 111> kTextCodes{
    1,   2,   3,   5,   6,   8,   10,  11,  12,  13,  15,  16,  17,  18,  19,  21,  24,  26,  29,
    31,  32,  33,  36,  82,  87,  89,  99,  100, 103, 105, 108, 109, 110, 112, 114, 117, 118, 121,
    122, 123, 124, 125, 127, 154, 156, 157, 164, 170, 180, 187, 199, 201, 203, 205, 206, 208, 209,
    212, 224, 230, 231, 232, 233, 234, 250, 251, 252, 253, 254, 255, 259, 267, 275, 282, 285, 286,
    287, 288, 289, 290, 291, 292, 298, 299, 300, 301, 303, 316, 317, 318, 319, 320, 321, 330, 332,
    333, 334, 369, 397, 398, 399, 418, 455, 456, 457, 458, 459, 460, 461, 463, 487};

constexpr bool Ascending() {
  for (std::size_t i = 1; i < kTextCodes.size(); ++i) {
    if (kTextCodes[i - 1] >= kTextCodes[i]) return false;
  }
  return true;
}
static_assert(Ascending(), "the search stops at the first greater code");

bool HasSystemText(APIRET rc) {
  if (rc > kTextCodes.back()) return false;
  for (std::uint16_t code : kTextCodes) {
    if (code == rc) return true;
    if (code > rc) return false;
  }
  return false;
}

// A message formatted into buf, bounded as MsgBuf is.
void FormatMsgInto(char* buf, const char* format, va_list ap) {
  BoundedText out(buf, MsgBound());
  FormatInto(out, format, ap);
}

}  // namespace

bool MsgWanted(std::int32_t level) { return level <= gRunSettings.ScrLvl || level <= gRunSettings.LogLvl; }

const char* FormatMsg(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  FormatMsgInto(MsgBuf, format, ap);
  va_end(ap);
  return MsgBuf;
}

void PrintDirect(const char* format, ...) {
  static char out[kLineSize];
  va_list ap;
  va_start(ap, format);
  std::size_t len = 0;
  {
    BoundedText text(out, sizeof out);
    FormatInto(text, format, ap);
    len = text.Len();
  }
  va_end(ap);
  // The length from the format call: a %c of a zero byte is written as it is.
  Screen(out, static_cast<std::uint32_t>(len));
}

namespace {

void CountKind(char kind) {
  switch (kind) {
    case 'f': ++gRunCounters[Counter::Errors]; break;
    case 'e': Count(Counter::Errors); break;
    case 'w': Count(Counter::Warns); break;
    default: break;
  }
}

// Whether a message of this level and kind reaches the screen or the log.
bool Shown(std::int32_t level, char kind) {
  const RunSettings& rs = gRunSettings;
  return (level <= rs.ScrLvl && kind != 'l') || (LogOpen && rs.LogLvl > 0 && level <= rs.LogLvl);
}

// Compose the line and write it where its level and kind say.
void Emit(std::int32_t level, char kind, std::uint32_t line, const char* text, const char* detail) {
  RunSettings& rs = gRunSettings;
  const bool toScreen = level <= rs.ScrLvl && kind != 'l';
  const bool toLog = LogOpen && rs.LogLvl > 0 && level <= rs.LogLvl;
  if (!toScreen && !toLog) return;
  const char* prefix = KindPrefix(kind);
  const char* t = text != nullptr ? text : "";
  const char* d = detail != nullptr ? detail : "";
  const std::size_t bound = LineBound();
  const int n = line != 0 ? std::snprintf(gLine, bound, "\n%sline %lu: %s %s", prefix,
                                          static_cast<unsigned long>(line), t, d)
                          : std::snprintf(gLine, bound, "\n%s%s %s", prefix, t, d);
  const std::uint32_t len = Written(n, bound);
  if (toScreen) Screen(gLine, len);
  if (!toLog) return;
  std::uint32_t done = 0;
  const APIRET rc = DosWrite(LogFile, gLine, len, &done);
  if (rc == NO_ERROR) return;
  if (rs.ScrLvl >= 2) {
    SysErrText(rc);
    PrintDirect("\nError: log write error, log closed. DosWrite: %s", ErrText);
  }
  rs.LogLvl = -1;
  LogOpen = false;
  DosClose(LogFile);
}

void TestErrorLimit(char kind) {
  const RunSettings& rs = gRunSettings;
  if (!ErrExitHit && rs.ErrExit != 0 && kind == 'e' && gRunCounters[Counter::Errors] >= rs.ErrExit) {
    ErrExitHit = true;
    AbortRun();
  }
}

// The note's own line, apart from MsgBuf, which holds the message it follows.
char gNote[kLongMsgBufSize];

const char* NoteText(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* NoteText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  FormatMsgInto(gNote, format, ap);
  va_end(ap);
  return gNote;
}

}  // namespace

void WriteMsg(std::int32_t level, char kind, std::uint32_t line, const char* text, const char* detail) {
  CountKind(kind);
  Emit(level, kind, line, text, detail);
  TestErrorLimit(kind);
}

void WriteMsgAbout(std::int32_t level, char kind, const char* text, const char* detail, PathNote note,
                   const char* path) {
  CountKind(kind);
  Emit(level, kind, 0, text, detail);
  if (path != nullptr && Shown(level, kind)) {
    const char* line =
        note == PathNote::In ? NoteText("  in '%s'", path) : NoteText("  '%s' is a symbolic link", path);
    Emit(level, kind == 'l' ? 'l' : 0, 0, line, nullptr);
  }
  TestErrorLimit(kind);
}

const char* LinkOnPath(const char* path, char* buf, std::size_t size) {
  if (path == nullptr || !LooksLikeDrive(path) || (path[2] != '\\' && path[2] != '/')) return nullptr;
  const std::size_t len = std::strlen(path);
  if (len >= size) return nullptr;
  std::memcpy(buf, path, len + 1);
  // From the top down: the first level that is a link is the one; a level that is missing ends the
  // search. Asked as a link's target, which the host answers afresh (not from a listing), with no
  // room for the text: a link answers that it has one.
  for (std::size_t i = 3; i <= len; ++i) {
    const char sep = buf[i];
    if (i < len && sep != '\\' && sep != '/') continue;
    if (i == 3 || buf[i - 1] == '\\' || buf[i - 1] == '/') continue;
    buf[i] = '\0';
    char target[1];
    const APIRET rc = DosQueryPathInfo(buf, FIL_QUERYLINKTARGET, target, sizeof target);
    if (rc == NO_ERROR || rc == ERROR_BUFFER_OVERFLOW) return buf;
    if (rc != ERROR_INVALID_PARAMETER) return nullptr;  // missing: no link on the way
    buf[i] = sep;
  }
  return nullptr;
}

void AbortRun() {
  if (gRunHooks.Abort != nullptr) gRunHooks.Abort();
  ProgressEnd();
  DosExit(-1);
}

void SysErrText(APIRET rc) {
  if (HasSystemText(rc)) {
    char work[kMsgBufSize];
    std::uint32_t len = 0;
    if (DosGetMessage(nullptr, 0, work, kMsgBufSize - 1, rc, "OSO001.MSG", &len) == NO_ERROR) {
      if (len > kMsgBufSize - 1) len = kMsgBufSize - 1;
      while (len > 0 && (work[len - 1] == '\r' || work[len - 1] == '\n')) --len;
      std::size_t out = 0;
      for (std::uint32_t i = 0; i < len; ++i) {
        const char c = work[i];
        if (c == '\n' || c == '%') continue;
        ErrText[out++] = c == '\r' ? ' ' : c;
      }
      ErrText[out] = '\0';
      return;
    }
  }
  std::snprintf(ErrText, kMsgBufSize, "rc=%lu", static_cast<unsigned long>(rc));
}
