// Run statistics, the start and last lines, and the end of the run.
#include "run/stats.h"

#include <cstdio>
#include <cstring>

#include "msg/msg.h"
#include "msg/progress.h"
#include "records/settings.h"
#include "records/state.h"
#include "run/status.h"
#include "run/version.h"

namespace {

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// From the destination-root step of a pass to its statistics.
bool gPassUnderWay = false;
// The start time is taken and the start line shown (a run interrupted before that shows both
// before it ends); the interruption is reported (once).
bool gStarted = false;
bool gInterruptTold = false;

unsigned long U(std::uint32_t v) { return v; }

// The entries whose metadata alone was brought up to date close their line, where there were any.
const char* MetaField(std::uint32_t meta, char (&buf)[24]) {
  buf[0] = '\0';
  if (meta != 0) std::snprintf(buf, sizeof buf, " meta:%lu", U(meta));
  return buf;
}

void WriteCounters(const RunCounters& c, std::int32_t level) {
  using enum Counter;
  char meta[24];
  FormatMsg("DIRS:  src:%lu skip:%lu del:%lu creat:%lu EA:%lu%s", U(c[DirsSrc]), U(c[DirsSkip]),
            U(c[DirsDel]), U(c[DirsCreat]), U(c[DirsEA]), MetaField(c[DirsMeta], meta));
  WriteMsg(level, 's', 0, MsgBuf, nullptr);
  FormatMsg("FILES: src:%lu skip:%lu del:%lu copy:%lu%s", U(c[FilesSrc]), U(c[FilesSkip]), U(c[FilesDel]),
            U(c[FilesCopy]), MetaField(c[FilesMeta], meta));
  WriteMsg(level, 's', 0, MsgBuf, nullptr);
  FormatMsg("Warns:%lu Errors:%lu  FAIL: dirs:%lu files:%lu EA:%lu archive:%lu", U(c[Warns]), U(c[Errors]),
            U(c[FailDirs]), U(c[FailFiles]), U(c[FailEA]), U(c[FailArchive]));
  WriteMsg(level, 's', 0, MsgBuf, nullptr);
}

// Statistics are built only when one side shows level 4.
bool StatsWanted() { return gRunSettings.ScrLvl > 3 || gRunSettings.LogLvl > 3; }

}  // namespace

void TimeText(std::int64_t t, char out[25]) {
  DATETIME dt{};
  if (DosTimeToDateTime(t, &dt) != NO_ERROR) dt = DATETIME{};
  const unsigned wd = dt.weekday < 7 ? dt.weekday : 0;
  const unsigned mon = dt.month >= 1 && dt.month <= 12 ? dt.month - 1u : 0;
  // Fields out of their ranges would make the text longer: it is cut to its 24 characters.
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %2u %02u:%02u:%02u %04u", kWeekdays[wd], kMonths[mon],
                static_cast<unsigned>(dt.day), static_cast<unsigned>(dt.hours),
                static_cast<unsigned>(dt.minutes), static_cast<unsigned>(dt.seconds),
                static_cast<unsigned>(dt.year));
  const std::size_t n = std::strlen(text) < 24 ? std::strlen(text) : 24;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void StartLine(char kind) {
  FormatMsg("%s * Kestrova %s started.", gRunState.StartText, kVersion);
  WriteMsg(1, kind, 0, MsgBuf, nullptr);
}

void TakeStart() {
  RunState& rs = gRunState;
  DATETIME now{};
  if (DosGetDateTime(&now) == NO_ERROR) rs.StartTime = now.epochSeconds;
  TimeText(rs.StartTime, rs.StartText);
  gStarted = true;
  StartLine('b');
}

void SetPassUnderWay(bool underWay) { gPassUnderWay = underWay; }

void TellInterrupt() {
  if (gInterruptTold) return;
  gInterruptTold = true;
  if (!gStarted) TakeStart();
  gRunState.RunAborted = true;
  ErrExitHit = true;  // the run ends here: the error limit has nothing left to end
  FormatMsg("interrupted by %s, run aborted.", DosInterrupted());
  WriteMsg(2, 'e', 0, MsgBuf, nullptr);
  if (gPassUnderWay) WritePassStats();
  gPassUnderWay = false;
}

void EndInterrupted() {
  TellInterrupt();
  FinishRun(-1);
}

void EndDecided() {
  DosHoldInterrupts();
  if (DosInterrupted() != nullptr) EndInterrupted();
}

void WritePassStats() {
  if (StatsWanted()) WriteCounters(gPassCounters, 4);
}

void FinishRun(int status) {
  // The end is decided: a signal from here on waits and never ends the process. One that came
  // after the last safe point of a run that was to finish still makes it an interrupted run.
  DosHoldInterrupts();
  if (status == 0 && DosInterrupted() != nullptr) {
    TellInterrupt();
    status = -1;
  }
  DATETIME now{};
  std::int64_t end = gRunState.StartTime;
  if (DosGetDateTime(&now) == NO_ERROR) end = now.epochSeconds;
  char endText[25];
  TimeText(end, endText);

  if (gRunState.PassCount > 1 && StatsWanted()) {
    WriteMsg(3, 'i', 0, "\t\tTotal", nullptr);
    WriteCounters(gRunCounters, 1);
  }
  status = EndStatus(status, gRunState.RunAborted);
  // Before the last line, so that a warning about the status file is not written behind it.
  WriteStatusFile(status, gRunState.RunAborted, end);
  // A clock set back during the run gives 0 seconds, not a wrapped count.
  const std::int64_t spent = end > gRunState.StartTime ? end - gRunState.StartTime : 0;
  FormatMsg("%s * %s * Time spent %lu sec.%s\n", endText, gRunState.RunAborted ? "Aborted" : "Finished",
            static_cast<unsigned long>(spent), gRunSettings.DryRun ? " * Dry run, nothing changed." : "");
  WriteMsg(1, 'b', 0, MsgBuf, nullptr);
  if (LogOpen) {
    LogOpen = false;
    DosClose(LogFile);
  }
  ProgressEnd();
  DosExit(status);
}
