// Message output: compose one line, show it on the screen and in the log by their levels, count
// errors and warnings, and end the run at the error limit.
#include "msg/msg.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cfg/settings.h"
#include "run/run.h"
#include "run/stats.h"

char MsgBuf[kMsgBufSize];
char ErrText[kMsgBufSize];
HFILE LogFile = 0;
bool LogOpen = false;
bool ErrExitHit = false;

namespace {

constexpr std::size_t kLineSize = 4096;
char gLine[kLineSize];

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

void Screen(const char* text, std::uint32_t len) {
  std::uint32_t done = 0;
  DosWrite(HFILE_STDOUT, text, len, &done);  // screen errors are of no consequence
}

// The return codes that have a system text worth looking up, ascending.
constexpr std::array<std::uint16_t, 110> kTextCodes{
    1,   2,   3,   5,   6,   8,   10,  11,  12,  13,  15,  16,  17,  18,  19,  21,  24,  26,  29,
    31,  32,  33,  36,  82,  87,  89,  99,  100, 103, 105, 108, 109, 110, 112, 114, 117, 118, 121,
    122, 123, 124, 125, 127, 154, 156, 157, 164, 170, 180, 187, 199, 201, 203, 205, 206, 208, 209,
    212, 224, 230, 231, 232, 233, 234, 250, 251, 252, 253, 254, 255, 259, 267, 282, 285, 286, 287,
    288, 289, 290, 291, 292, 298, 299, 300, 301, 303, 316, 317, 318, 319, 320, 321, 330, 332, 333,
    334, 369, 397, 398, 399, 418, 455, 456, 457, 458, 459, 460, 461, 463, 487};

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

}  // namespace

bool MsgWanted(std::int32_t level) { return level <= gRunSettings.ScrLvl || level <= gRunSettings.LogLvl; }

const char* FormatMsg(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(MsgBuf, kMsgBufSize, format, ap);
  va_end(ap);
  return MsgBuf;
}

void PrintDirect(const char* format, ...) {
  static char out[kLineSize];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(out, sizeof out, format, ap);
  va_end(ap);
  // The length from the format call: a %c of a zero byte is written as it is.
  Screen(out, Written(n, sizeof out));
}

void WriteMsg(std::int32_t level, char kind, std::uint32_t line, const char* text, const char* detail) {
  switch (kind) {
    case 'f': ++gRunCounters[Counter::Errors]; break;
    case 'e': Count(Counter::Errors); break;
    case 'w': Count(Counter::Warns); break;
    default: break;
  }

  RunSettings& rs = gRunSettings;
  const bool toScreen = level <= rs.ScrLvl && kind != 'l';
  const bool toLog = LogOpen && rs.LogLvl > 0 && level <= rs.LogLvl;
  if (toScreen || toLog) {
    const char* prefix = KindPrefix(kind);
    const char* t = text != nullptr ? text : "";
    const char* d = detail != nullptr ? detail : "";
    const int n = line != 0 ? std::snprintf(gLine, kLineSize, "\n%sline %lu: %s %s", prefix,
                                            static_cast<unsigned long>(line), t, d)
                            : std::snprintf(gLine, kLineSize, "\n%s%s %s", prefix, t, d);
    const std::uint32_t len = Written(n, kLineSize);
    if (toScreen) Screen(gLine, len);
    if (toLog) {
      std::uint32_t done = 0;
      const APIRET rc = DosWrite(LogFile, gLine, len, &done);
      if (rc != NO_ERROR) {
        if (rs.ScrLvl >= 2) {
          SysErrText(rc);
          PrintDirect("\nError: log write error, log closed. DosWrite: %s", ErrText);
        }
        rs.LogLvl = -1;
        LogOpen = false;
        DosClose(LogFile);
      }
    }
  }

  if (!ErrExitHit && rs.ErrExit != 0 && kind == 'e' && gRunCounters[Counter::Errors] >= rs.ErrExit) {
    gRunState.RunAborted = true;
    ErrExitHit = true;
    FinishRun(-1);
  }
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
