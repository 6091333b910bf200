// The command line: options, their values, the usage text.
#include "run/cmdline.h"

#include <cstring>

#include "cfg/ascii.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "records/settings.h"
#include "run/stats.h"
#include "run/version.h"

namespace {

// Each option that takes a value is followed by the entry ":"; the table ends with "".
constexpr const char* kOptionTable[] = {"-?",      "-h",      "-cfg",  ":",     "-log",    ":",
                                        "-drv",    ":",       "-scan", "-sync", "-LogLvl", ":",
                                        "-LogNew", "-ScrLvl", ":",     "-all",  "-DryRun", ""};

enum class OptionResult { End, Unknown, MissingValue, Found };

struct OptionScan {
  int pos = 0;    // the argument last taken; 0 is the program name
  int index = 0;  // table index of the option, or argument index of an unknown argument
  int value = 0;  // argument index of the option's value
};

bool SameOption(const char* arg, const char* option) { return arg[0] != ':' && EqualNoCase(arg, option); }

OptionResult NextOption(int argc, char** argv, OptionScan& s) {
  if (++s.pos >= argc) return OptionResult::End;
  const char* arg = argv[s.pos];
  int i = 0;
  while (kOptionTable[i][0] != '\0' && !SameOption(arg, kOptionTable[i])) ++i;
  if (kOptionTable[i][0] == '\0') {
    s.index = s.pos;
    return OptionResult::Unknown;
  }
  s.index = i;
  if (std::strcmp(kOptionTable[i + 1], ":") == 0) {
    if (++s.pos >= argc) return OptionResult::MissingValue;
    s.value = s.pos;
  }
  return OptionResult::Found;
}

bool Is(int index, const char* option) { return std::strcmp(kOptionTable[index], option) == 0; }

// A level 0 to 9; out of range: the message, the default back, false.
bool TakeLevel(const char* value, const char* option, std::int32_t& level) {
  level = DecValue(value);
  if (level < 0 || level > 9) {
    PrintDirect("\n! '%s' value must be between 0 and %d", option, 9);
    level = 4;
    return false;
  }
  return true;
}

// The options that may be given once.
struct Seen {
  bool cfg = false;
  bool log = false;
  bool drv = false;
  bool logLvl = false;
  bool scrLvl = false;
};

// false (reported) when the option came before; it counts as given from now on.
bool FirstTime(bool& seen, const char* option) {
  const bool first = !seen;
  if (!first) PrintDirect("\n! '%s' option specified more than once.", option);
  seen = true;
  return first;
}

// -cfg and -log: a name that fits a path buffer. false: refused (reported).
bool FileOption(int opt, const char* value, Seen& seen) {
  RunSettings& rs = gRunSettings;
  const bool isCfg = Is(opt, "-cfg");
  if (!FirstTime(isCfg ? seen.cfg : seen.log, kOptionTable[opt])) return false;
  if (std::strlen(value) >= kPathBufSize) {
    PrintDirect("\n! too long name '%s'.", value);
    return false;
  }
  if (isCfg) {
    rs.CfgName = value;
  } else {
    rs.LogName = value;
    rs.LogNameFromCmd = true;
  }
  return true;
}

// -drv: one letter. false: refused (reported).
bool DriveOption(const char* value, Seen& seen) {
  RunSettings& rs = gRunSettings;
  if (!FirstTime(seen.drv, "-drv")) return false;
  if (std::strlen(value) > 1) {
    PrintDirect("\n! incorrect substitution drive letter '%s'", value);
    rs.SubstDrive = 0;
    return false;
  }
  if (IsLetter(value[0])) {
    rs.SubstDrive = value[0];
    return true;
  }
  PrintDirect("\n! incorrect substitution drive letter '%c'", value[0]);
  rs.SubstDrive = 0;
  return false;
}

// -LogLvl and -ScrLvl. false: refused (reported).
bool LevelOption(int opt, const char* value, Seen& seen) {
  RunSettings& rs = gRunSettings;
  const bool isLog = Is(opt, "-LogLvl");
  if (!FirstTime(isLog ? seen.logLvl : seen.scrLvl, kOptionTable[opt])) return false;
  if (!TakeLevel(value, kOptionTable[opt], isLog ? rs.LogLvl : rs.ScrLvl)) return false;
  (isLog ? rs.LogLvlFromCmd : rs.ScrLvlFromCmd) = true;
  return true;
}

// One option of the table (opt: its index) with its value (for an option without one, whatever
// argument came last). false: refused (reported).
bool TakeOption(int opt, const char* value, Seen& seen) {
  RunSettings& rs = gRunSettings;
  if (Is(opt, "-?") || Is(opt, "-h")) ShowUsage();
  if (Is(opt, "-cfg") || Is(opt, "-log")) return FileOption(opt, value, seen);
  if (Is(opt, "-drv")) return DriveOption(value, seen);
  if (Is(opt, "-LogLvl") || Is(opt, "-ScrLvl")) return LevelOption(opt, value, seen);
  if (Is(opt, "-scan")) {
    rs.ScanOnly = true;
  } else if (Is(opt, "-sync")) {
    rs.SyncFromCmd = true;
  } else if (Is(opt, "-LogNew")) {
    rs.LogNew = true;
    rs.LogNewFromCmd = true;
  } else if (Is(opt, "-all")) {
    rs.CopyAll = true;
  } else if (Is(opt, "-DryRun")) {
    rs.DryRun = true;
  }
  return true;
}

}  // namespace

void ShowUsage() {
  EndDecided();
  PrintDirect("\n Kestrova   %s\n", kVersion);
  PrintDirect("\n Usage: zmr.exe [ -cfg <filename> -log <filename> -LogLvl <level>");
  PrintDirect("\n                  -LogNew -ScrLvl <level> -drv <letter> -scan -DryRun -sync -all ]\n");
  PrintDirect("\n -cfg filename\tConfig-file name, default is 'zmr.cfg'.");
  PrintDirect("\n -log filename\tLog-file name, default is 'zmr.log'.");
  PrintDirect("\n -LogLvl level\tLog level, 0 - %d, default is %d.", 9, 4);
  PrintDirect("\n -LogNew\tReplace log-file, default is append.");
  PrintDirect("\n -ScrLvl level\tScreen level, 0 - %d, default is %d.", 9, 4);
  PrintDirect("\n -drv letter\tSubstitution drive letter.");
  PrintDirect("\n -scan\t\tScanning only, no changes.");
  PrintDirect("\n -DryRun\tReports every change a run would make, makes none.");
  PrintDirect("\n -sync\t\tSynchronize destination and source contents.");
  PrintDirect("\n -all\t\tDoesn't check file differences, copy all.\n");
  DosExit(0);
}

void ParseCmdLine(int argc, char** argv) {
  Seen seen;
  bool error = false;
  OptionScan scan;
  for (;;) {
    const OptionResult r = NextOption(argc, argv, scan);
    if (r == OptionResult::End) break;
    if (r == OptionResult::Unknown) {
      const char* arg = argv[scan.index];
      if (arg[0] == '-' && arg[1] != '\0') {
        PrintDirect("\n! unknown option '-%s'.", arg + 1);
        error = true;
      } else if (arg[0] != '-') {
        PrintDirect("\n! value '%s' requires an option.", arg);
        error = true;
      }
      continue;
    }
    const int opt = scan.index;
    if (r == OptionResult::MissingValue) {
      PrintDirect("\n! option '-%s' requires an value.", kOptionTable[opt] + 1);
      error = true;
      continue;
    }
    if (!TakeOption(opt, argv[scan.value], seen)) error = true;
  }
  // A scan reports no change at all, a dry run every one: the two ask for different runs.
  if (gRunSettings.ScanOnly && gRunSettings.DryRun) {
    PrintDirect("\n! options '-scan' and '-DryRun' exclude each other.");
    error = true;
  }
  if (error) {
    EndDecided();
    PrintDirect("\n Use -h or -? for help/usage.\n");
    DosExit(-1);
  }
}
