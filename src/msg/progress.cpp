// The status line on a terminal: where it goes, when it is redrawn, how it is composed and how it
// makes room for the message lines.
#include "msg/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "os/os.h"
#include "records/counters.h"
#include "records/settings.h"
#include "records/state.h"

bool gProgressOn = false;

namespace {

// Below: the line lives on the row below the last message (standard output is a terminal).
// InPlace: on a terminal of standard error's own, redrawn where it is. Lines: standard error is
// no terminal, so every redraw is a line of its own.
enum class Mode : std::uint8_t { Off, Below, InPlace, Lines };

constexpr std::uint64_t kFirstMs = 500;      // a run that ends sooner shows no line at all
constexpr std::uint64_t kRedrawMs = 250;     // on a terminal
constexpr std::uint64_t kLinesMs = 1000;     // as lines of their own
constexpr std::uint64_t kLongFileMs = 1000;  // a file under way this long is named
constexpr std::uint32_t kFallbackCols = 80;
constexpr std::uint32_t kMaxCols = 400;  // and so wide as lines of their own
constexpr char kErase[] = "\r\033[K";

struct Progress {
  Mode mode = Mode::Off;
  HFILE out = HFILE_STDOUT;
  bool needScreenLevel = false;  // shown only while ScrLvl is above 0
  bool up = false;               // the line shows
  bool ownNewline = false;       // its row was opened by a line feed of its own
  bool atLineStart = true;       // the screen's last byte was a line feed
  std::uint64_t startMs = 0;
  std::uint64_t nextMs = 0;
  std::uint32_t pass = 0;         // the pass passBytes belong to
  std::uint64_t passBytes = 0;    // of the files copied in that pass
  const char* file = nullptr;     // the file under way
  std::uint64_t fileSize = 0;     // its listed size
  std::uint64_t fileDone = 0;     // its bytes copied so far
  std::uint64_t fileStartMs = 0;  // when its copy began
  std::uint64_t rateMs = 0;       // the last rate sample: when, and the bytes then
  std::uint64_t rateBytes = 0;
  std::uint64_t rate = 0;
};
Progress gP;

// The line with room for what moves the cursor around it.
char gDraw[kMaxCols + 16];

bool IsTerminal(HFILE hf) {
  std::uint32_t type = 0;
  std::uint32_t attr = 0;
  return DosQueryHType(hf, &type, &attr) == NO_ERROR && type == HANDTYPE_DEVICE &&
         (attr & DEVATTR_TERMINAL) != 0;
}

void Put(const char* text, std::size_t len) {
  std::uint32_t done = 0;
  DosWrite(gP.out, text, static_cast<std::uint32_t>(len), &done);  // screen errors are of no consequence
}

// The watcher of DosCopy's transfer.
void Copying(std::uint64_t done, std::uint64_t size) {
  if (gP.fileSize == 0) gP.fileSize = size;
  ProgressCopying(done);
}

// A smoothed rate from the bytes now and the last sample at least a second before (the first
// one sooner, so that the first lines show one).
void SampleRate(std::uint64_t now, std::uint64_t bytes) {
  if (now < gP.rateMs + (gP.rate == 0 ? kRedrawMs : 1000)) return;
  const std::uint64_t moved = bytes > gP.rateBytes ? bytes - gP.rateBytes : 0;
  const std::uint64_t recent = moved * 1000 / (now - gP.rateMs);
  gP.rate = gP.rate == 0 ? recent : (gP.rate * 2 + recent) / 3;
  gP.rateMs = now;
  gP.rateBytes = bytes;
}

// The bytes count from the start of each pass.
void FollowPass() {
  if (gP.pass == gRunState.PassCount) return;
  gP.pass = gRunState.PassCount;
  gP.passBytes = 0;
  gP.rateBytes = 0;
}

ProgressFigures Figures(std::uint64_t now) {
  FollowPass();
  ProgressFigures f;
  f.pass = gP.pass;
  f.dirs = gPassCounters[Counter::DirsSrc];
  f.dirsNew = gPassCounters[Counter::DirsCreat];
  f.files = gPassCounters[Counter::FilesSrc];
  f.filesCopied = gPassCounters[Counter::FilesCopy];
  f.bytes = gP.passBytes + (gP.file != nullptr ? gP.fileDone : 0);
  SampleRate(now, f.bytes);
  f.rate = gP.rate;
  f.elapsedMs = now - gP.startMs;
  if (gP.file != nullptr && now >= gP.fileStartMs + kLongFileMs) {
    f.file = gP.file;
    if (gP.fileSize > 0)
      f.percent = static_cast<int>(std::min<std::uint64_t>(gP.fileDone, gP.fileSize) * 100 / gP.fileSize);
  }
  return f;
}

std::uint32_t Columns() {
  if (gP.mode == Mode::Lines) return kMaxCols;
  std::uint32_t cols = 0;
  if (DosQueryTermCols(gP.out, &cols) != NO_ERROR || cols == 0) cols = kFallbackCols;
  return cols < kMaxCols ? cols : kMaxCols;
}

void Draw(std::uint64_t now) {
  gP.nextMs = now + (gP.mode == Mode::Lines ? kLinesMs : kRedrawMs);
  if (gP.needScreenLevel && gRunSettings.ScrLvl <= 0) return;
  std::size_t at = 0;
  if (gP.mode == Mode::InPlace || (gP.mode == Mode::Below && gP.up)) {
    gDraw[at++] = '\r';
  } else if (gP.mode == Mode::Below && !gP.atLineStart) {
    gDraw[at++] = '\n';
    gP.ownNewline = true;
  }
  at += ComposeProgress(Figures(now), Columns(), gDraw + at, sizeof gDraw - at);
  if (gP.mode == Mode::Lines) {
    gDraw[at++] = '\n';
  } else {
    std::memcpy(gDraw + at, "\033[K", 3);
    at += 3;
  }
  Put(gDraw, at);
  if (gP.mode != Mode::Lines && !gP.up) DosSetSignalEndText(gP.out, kErase, sizeof kErase - 1);
  gP.up = gP.mode != Mode::Lines;
}

void Erase() {
  Put(kErase, sizeof kErase - 1);
  gP.up = false;
  DosSetSignalEndText(gP.out, nullptr, 0);
}

// Sizes in binary units with one decimal, from KiB on.
void SizeText(std::uint64_t n, char* out, std::size_t size) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (n < 1024) {
    std::snprintf(out, size, "%llu B", static_cast<unsigned long long>(n));
    return;
  }
  double v = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  for (; v >= 1024 && unit + 1 < std::size(kUnits); ++unit) v /= 1024;
  std::snprintf(out, size, "%.1f %s", v, kUnits[unit]);
}

// The name after the figures, cut to room bytes between characters; control bytes as '?'.
std::size_t PutName(const char* name, std::size_t room, char* out) {
  std::size_t n = std::strlen(name);
  if (n > room) {
    n = room;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // not inside a character
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    out[i] = c < 0x20 || c == 0x7F ? '?' : name[i];
  }
  return n;
}

}  // namespace

std::size_t ComposeProgress(const ProgressFigures& f, std::uint32_t cols, char* out, std::size_t size) {
  if (size == 0) return 0;
  std::size_t limit = cols > 1 ? cols - 1 : 0;
  if (limit > size - 1) limit = size - 1;
  char bytes[32];
  char rate[32];
  SizeText(f.bytes, bytes, sizeof bytes);
  SizeText(f.rate, rate, sizeof rate);
  const std::uint64_t s = f.elapsedMs / 1000;
  char line[kMaxCols + 256];
  int n = std::snprintf(line, sizeof line, "pass %lu  dirs %lu +%lu  files %lu +%lu  %s %s/s  ",
                        static_cast<unsigned long>(f.pass), static_cast<unsigned long>(f.dirs),
                        static_cast<unsigned long>(f.dirsNew), static_cast<unsigned long>(f.files),
                        static_cast<unsigned long>(f.filesCopied), bytes, rate);
  std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line - 1);
  // The time spent as m:ss, from an hour on as h:mm:ss.
  const auto h = static_cast<unsigned long long>(s / 3600);
  const auto m = static_cast<unsigned long long>(s / 60 % 60);
  const auto sec = static_cast<unsigned long long>(s % 60);
  n = h != 0 ? std::snprintf(line + len, sizeof line - len, "%llu:%02llu:%02llu", h, m, sec)
             : std::snprintf(line + len, sizeof line - len, "%llu:%02llu", m, sec);
  len += n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line - 1 - len);
  if (f.file != nullptr && len + 8 < limit) {
    n = f.percent >= 0 ? std::snprintf(line + len, sizeof line - len, "  %d%% ", f.percent)
                       : std::snprintf(line + len, sizeof line - len, "  ");
    len += n < 0 ? 0 : static_cast<std::size_t>(n);
    len += PutName(f.file, limit - len, line + len);
  }
  if (len > limit) len = limit;
  std::memcpy(out, line, len);
  out[len] = '\0';
  return len;
}

void ProgressStart() {
  const char* value = nullptr;
  const std::string_view want = DosScanEnv("ZMR_PROGRESS", &value) == NO_ERROR ? value : "";
  if (want == "off" || want == "0" || want == "no") return;
  const bool outTerminal = IsTerminal(HFILE_STDOUT);
  if (want == "stderr") {
    gP.out = HFILE_STDERR;
    gP.mode = !IsTerminal(HFILE_STDERR) ? Mode::Lines : outTerminal ? Mode::Below : Mode::InPlace;
  } else if (outTerminal) {
    gP.mode = Mode::Below;
    gP.needScreenLevel = true;
  } else {
    return;
  }
  gP.startMs = DosQueryMsCount();
  gP.nextMs = gP.startMs + kFirstMs;
  gP.rateMs = gP.startMs;
  gProgressOn = true;
  DosWatchCopyBytes(Copying);
}

void ProgressEnd() {
  if (!gProgressOn) return;
  if (gP.up) Erase();
  gProgressOn = false;
  DosWatchCopyBytes(nullptr);
}

void ProgressRedraw() {
  const std::uint64_t now = DosQueryMsCount();
  if (now >= gP.nextMs) Draw(now);
}

void ProgressFile(const char* name, std::uint64_t size) {
  if (!gProgressOn) return;
  gP.file = name;
  gP.fileSize = size;
  gP.fileDone = 0;
  gP.fileStartMs = DosQueryMsCount();
}

void ProgressCopied(std::uint64_t bytes) {
  if (!gProgressOn) return;
  gP.file = nullptr;
  FollowPass();
  gP.passBytes += bytes;
}

void ProgressNoCopy() { gP.file = nullptr; }

void ProgressCopying(std::uint64_t done) {
  if (!gProgressOn || gP.file == nullptr) return;
  gP.fileDone = done;
  ProgressRedraw();
}

void ProgressScreen(const char** text, std::uint32_t* len) {
  if (gP.mode != Mode::Below) return;
  if (gP.up) {
    Erase();
    // The row the line opened is the row of the text's first line.
    if (gP.ownNewline && *len > 0 && (*text)[0] == '\n') {
      ++*text;
      --*len;
    }
    gP.ownNewline = false;
  }
  if (*len > 0) gP.atLineStart = (*text)[*len - 1] == '\n';
}
