// The run sequence: start-up, the pass loop, the end through FinishRun.
#include "run/run.h"

#include <cstdio>
#include <cstring>

#include "cfg/cfg.h"
#include "cfg/prepare.h"
#include "cfg/settings.h"
#include "msg/msg.h"
#include "run/stats.h"
#include "walk/walk.h"

RunState gRunState;

namespace {

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The program path in drive form, with room for paths longer than the file buffers so that a
// default name too long for them is refused by name, not cut.
char gProgramPath[1024];
char gCfgPath[kPathBufSize];
char gLogPath[kPathBufSize];
// From the destination-root step of a pass to its statistics.
bool gPassUnderWay = false;
// The start time is taken and the start line shown (a run interrupted before that shows both
// before it ends); the interruption is reported (once).
bool gStarted = false;
bool gInterruptTold = false;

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

void PassHeader() {
  const PassSettings& p = gPassSettings;
  if (!MsgWanted(3)) return;
  FormatMsg("\t\tPass #%lu", static_cast<unsigned long>(gRunState.PassCount));
  WriteMsg(3, 'i', 0, MsgBuf, nullptr);
  if (p.SubDir || p.Sync || p.UseArchive || p.CmpFileEA || p.CmpDirEA || p.CmpAttrMask != 0 || p.HardLinks) {
    FormatMsg("%s%s%s%s%s%s%s", p.SubDir ? "SubDir " : "", p.Sync ? "Sync " : "",
              p.UseArchive ? "UseArchive " : "", p.CmpAttrMask != 0 ? "CmpAttr " : "",
              p.HardLinks ? "HardLinks " : "", p.CmpFileEA ? "CmpFileEA " : "", p.CmpDirEA ? "CmpDirEA" : "");
    WriteMsg(3, 'i', 0, MsgBuf, nullptr);
    if (MsgWanted(7)) {
      const std::uint32_t m = p.CmpAttrMask;
      auto yn = [m](std::uint32_t bit) { return (m & bit) != 0 ? 'Y' : 'N'; };
      FormatMsg("CmpAttrMask:%2.1x Readonly:%c Hidden:%c System:%c Archive:%c", static_cast<unsigned>(m),
                yn(FILE_READONLY), yn(FILE_HIDDEN), yn(FILE_SYSTEM), yn(FILE_ARCHIVED));
      WriteMsg(7, 'd', 0, MsgBuf, nullptr);
    }
  }
  FormatMsg("PathSrc '%s'", p.PathSrc.First());
  WriteMsg(3, 'i', 0, MsgBuf, nullptr);
  FormatMsg("PathDst '%s'", p.PathDst.First());
  WriteMsg(3, 'i', 0, MsgBuf, nullptr);
}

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

void InstallRunHooks() {
  gRunHooks.Abort = [] {
    gRunState.RunAborted = true;
    FinishRun(-1);
  };
  gRunHooks.OpenLog = OpenLog;
  gRunHooks.Interrupted = EndInterrupted;
}

void OpenLog() {
  OpenRunFile(gRunState.ProgramPath, gRunSettings.LogName, gLogPath, 'w', &LogFile);
  LogOpen = true;
  StartLine('l');
}

int RunMain(int argc, char** argv) {
  // First of all, before a file is opened, a thread started or a line written: from here on a
  // signal ends the run with its last line, whatever the run is doing.
  DosCatchInterrupts();
  RunState& rs = gRunState;
  InstallRunHooks();
  DosError(FERR_DISABLEHARDERR);
  rs.CountryCode = COUNTRYCODE{0, 0};

  if (argc > 1) ParseCmdLine(argc, argv);

  if (DosQueryProgramPath(gProgramPath, sizeof gProgramPath) == NO_ERROR) {
    rs.ProgramPath = gProgramPath;
  } else {
    rs.ProgramPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  }

  if (gRunSettings.SyncFromCmd) gRunSettings.PassDefaults.Sync = true;
  gRunSettings.LogNew = gRunSettings.LogNewFromCmd;

  rs.CfgText = OpenRunFile(rs.ProgramPath, gRunSettings.CfgName, gCfgPath, 'r', nullptr);
  rs.CfgPos = rs.CfgText;

  std::int32_t request = 0;
  std::uint32_t current = 0;
  DosSetRelMaxFH(&request, &current);
  DosSetMaxFH(current + 300);

  TakeStart();

  InitFileList();

  std::uint32_t disk = 0;
  const APIRET rc = DosQueryCurrentDisk(&disk, &rs.DriveMap);
  if (rc != NO_ERROR) {
    SysErrText(rc);
    FormatMsg("DosQueryCurrentDisk:");
    WriteMsg(0, 'f', 0, MsgBuf, ErrText);
    rs.RunAborted = true;
    FinishRun(-1);
  }

  while (!rs.CfgDone) {
    CheckInterrupt();
    PassStart();
    if (ParsCfgPass() != 0 || gPassSettings.PathSrc.Empty()) continue;
    ++rs.PassCount;
    PassHeader();
    CheckInterrupt();
    if (!PreparePass()) continue;
    CheckInterrupt();  // before the destination root is made
    gPassCounters = RunCounters{};
    gPassUnderWay = true;
    if (MakeDstRoot()) ScanTree(nullptr, gPassSettings.SubDir);
    WritePassStats();
    gPassUnderWay = false;
  }
  FinishRun(0);
}
