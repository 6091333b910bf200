// The run sequence: start-up, the pass loop, the end through FinishRun.
#include "run/run.h"

#include "cfg/cfg.h"
#include "cfg/prepare.h"
#include "msg/msg.h"
#include "msg/progress.h"
#include "os/os_api.h"
#include "records/settings.h"
#include "records/state.h"
#include "run/cmdline.h"
#include "run/files.h"
#include "run/stats.h"
#include "walk/walk.h"

namespace {

// The program path in drive form, with room for paths longer than the file buffers so that a
// default name too long for them is refused by name, not cut.
char gProgramPath[1024];
char gCfgPath[kPathBufSize];
char gLogPath[kPathBufSize];

void PassHeader() {
  const PassSettings& p = gPassSettings;
  if (!MsgWanted(3)) return;
  FormatMsg("\t\tPass #%lu", static_cast<unsigned long>(gRunState.PassCount));
  WriteMsg(3, 'i', 0, MsgBuf, nullptr);
  if (p.SubDir || p.Sync || p.UseArchive || p.CmpFileEA || p.CmpDirEA || p.CmpAttrMask != 0 || p.HardLinks ||
      p.KeepNewer) {
    FormatMsg("%s%s%s%s%s%s%s%s", p.SubDir ? "SubDir " : "", p.Sync ? "Sync " : "",
              p.UseArchive ? "UseArchive " : "", p.CmpAttrMask != 0 ? "CmpAttr " : "",
              p.HardLinks ? "HardLinks " : "", p.KeepNewer ? "KeepNewer " : "",
              p.CmpFileEA ? "CmpFileEA " : "", p.CmpDirEA ? "CmpDirEA" : "");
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

// Open the log and write the start line to it (the end of the global part, LogLvl not 0).
void StartLog() {
  OpenRunFile(gRunState.ProgramPath, gRunSettings.LogName, gLogPath, 'w', &LogFile);
  LogOpen = true;
  StartLine('l');
}

// Install the run's ends for the rooms below run control (msg/msg.h, RunHooks).
void InstallRunHooks() {
  gRunHooks.Abort = [] {
    gRunState.RunAborted = true;
    FinishRun(-1);
  };
  gRunHooks.OpenLog = StartLog;
  gRunHooks.Interrupted = EndInterrupted;
}

// The program's own path (where the default files are), and what the options set for every pass.
void TakeProgramAndOptions(int argc, char** argv) {
  RunState& rs = gRunState;
  if (DosQueryProgramPath(gProgramPath, sizeof gProgramPath) == NO_ERROR) {
    rs.ProgramPath = gProgramPath;
  } else {
    rs.ProgramPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  }

  if (gRunSettings.SyncFromCmd) gRunSettings.PassDefaults.Sync = true;
  gRunSettings.LogNew = gRunSettings.LogNewFromCmd;
}

// The pass loop: every pass of the configuration, parsed on demand, until it is used up.
void RunPasses() {
  RunState& rs = gRunState;
  while (!rs.CfgDone) {
    CheckInterrupt();
    PassStart();
    if (ParsCfgPass() != 0 || gPassSettings.PathSrc.Empty()) continue;
    ++rs.PassCount;
    PassHeader();
    CheckInterrupt();
    // From the first pass on (the log is open by then) nothing of the trees is changed.
    if (gRunSettings.DryRun) StartDryRun();
    if (!PreparePass()) continue;
    CheckInterrupt();  // before the destination root is made
    gPassCounters = RunCounters{};
    SetPassUnderWay(true);
    if (MakeDstRoot()) ScanTree(nullptr, gPassSettings.SubDir);
    WritePassStats();
    SetPassUnderWay(false);
  }
}

}  // namespace

int RunMain(int argc, char** argv) {
  // First of all, before a file is opened, a thread started or a line written: from here on a
  // signal ends the run with its last line, whatever the run is doing.
  DosCatchInterrupts();
  RunState& rs = gRunState;
  InstallRunHooks();
  DosError(FERR_DISABLEHARDERR);
  rs.CountryCode = COUNTRYCODE{0, 0};

  if (argc > 1) ParseCmdLine(argc, argv);

  TakeProgramAndOptions(argc, argv);

  rs.CfgText = OpenRunFile(rs.ProgramPath, gRunSettings.CfgName, gCfgPath, 'r', nullptr);
  rs.CfgPos = rs.CfgText;

  std::int32_t request = 0;
  std::uint32_t current = 0;
  DosSetRelMaxFH(&request, &current);
  DosSetMaxFH(current + 300);

  ProgressStart();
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

  RunPasses();
  FinishRun(0);
}
