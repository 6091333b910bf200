// The texts that runs of the program show, built the way the program builds them, for the tests
// of run control, messages and the configuration.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

inline const std::string kStartLine = "\n****** <time> * Kestrova v 0.0.1 started. ";
inline std::string LastLine(bool aborted = false) {
  return std::string("\n****** <time> * ") + (aborted ? "Aborted" : "Finished") + " * Time spent N sec.\n ";
}
inline const std::string kUseHelp = "\n Use -h or -? for help/usage.\n";
inline const std::string kUsage =
    "\n Kestrova   v 0.0.1\n"
    "\n Usage: zmr.exe [ -cfg <filename> -log <filename> -LogLvl <level>"
    "\n                  -LogNew -ScrLvl <level> -drv <letter> -scan -sync -all ]\n"
    "\n -cfg filename\tConfig-file name, default is 'zmr.cfg'."
    "\n -log filename\tLog-file name, default is 'zmr.log'."
    "\n -LogLvl level\tLog level, 0 - 9, default is 4."
    "\n -LogNew\tReplace log-file, default is append."
    "\n -ScrLvl level\tScreen level, 0 - 9, default is 4."
    "\n -drv letter\tSubstitution drive letter."
    "\n -scan\t\tScanning only, no changes."
    "\n -sync\t\tSynchronize destination and source contents."
    "\n -all\t\tDoesn't check file differences, copy all.\n";

// A configuration message: warning or error with its line.
inline std::string W(int line, const std::string& text) {
  return "\nWarn : line " + std::to_string(line) + ": " + text + " ";
}
inline std::string E(int line, const std::string& text) {
  return "\nError: line " + std::to_string(line) + ": " + text + " ";
}
// An error with a detail (the system's text), which takes the place of the final blank.
inline std::string E(int line, const std::string& text, const std::string& detail) {
  return "\nError: line " + std::to_string(line) + ": " + text + " " + detail;
}
inline std::string Info(const std::string& text) { return "\nInfo : " + text + " "; }
inline std::string Stat(const std::string& text) { return "\nStat : " + text + " "; }

// The pass header: number, switch line (empty: none), source and destination.
inline std::string Header(int n, const std::string& switches, const std::string& src, const std::string& dst) {
  std::string s = Info("\t\tPass #" + std::to_string(n));
  if (!switches.empty()) s += Info(switches);
  return s + Info("PathSrc '" + src + "'") + Info("PathDst '" + dst + "'");
}
// The attribute line that follows the switch line at level 7.
inline std::string AttrLine(const std::string& text) { return "\nDebug: " + text + " "; }

inline std::string Counters(const std::string& dirs, const std::string& files, const std::string& warns) {
  return Stat("DIRS:  " + dirs) + Stat("FILES: " + files) + Stat(warns);
}

// What a complete pass over empty trees shows after its header at level 4: its statistics, with
// nothing counted (the configuration's messages are not the pass's).
inline std::string AfterHeader() {
  return Counters("src:0 skip:0 del:0 creat:0 EA:0", "src:0 skip:0 del:0 copy:0",
                  "Warns:0 Errors:0  FAIL: dirs:0 files:0 EA:0 archive:0");
}
// The run totals with the warnings and errors counted (no other events).
inline std::string Totals(int warns, int errors) {
  return Info("\t\tTotal") + Counters("src:0 skip:0 del:0 creat:0 EA:0", "src:0 skip:0 del:0 copy:0",
                                      "Warns:" + std::to_string(warns) + " Errors:" + std::to_string(errors) +
                                          "  FAIL: dirs:0 files:0 EA:0 archive:0");
}

// A run with drives S: and D: mapped and the log in the test folder.
class RunTest : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    // S: and D: are empty; Q: and E: hold empty directories that passes name as their roots.
    MapDrive('S', "s");
    MapDrive('D', "d");
    MapDrive('Q', "q");
    MapDrive('E', "e");
    for (const char* dir : {"q/My Dir", "q/data", "q/a", "q/y", "e/a;b", "e/a", "e/b", "e/y"}) {
      fs::create_directories(P(dir));
    }
    LogAt(P("zmr.log"));
  }
  // The configuration text, run with the log in the test folder and the further arguments.
  RunResult Cfg(const std::string& cfg, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"-log", P("zmr.log").string()});
    return RunCfg(cfg, args);
  }
};

}  // namespace e2e
