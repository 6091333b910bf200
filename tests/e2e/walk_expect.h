// What a run of the walk writes, built line by line for exact comparison: the start and last
// lines, the pass header, message lines of each kind, the statistics.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e::walk {

// Built by appending: GCC 12 sees a false overlap in chains of + that begin with a literal.
inline std::string Msg(const char* prefix, const std::string& text, const std::string& detail = "") {
  std::string s = "\n";
  s.append(prefix).append(text).append(" ").append(detail);
  return s;
}
inline std::string Dbg(const std::string& text) { return Msg("Debug: ", text); }
inline std::string Inf(const std::string& text) { return Msg("Info : ", text); }
inline std::string Wrn(const std::string& text) { return Msg("Warn : ", text); }
inline std::string Err(const std::string& text, const std::string& detail = "") { return Msg("Error: ", text, detail); }

inline std::string Start() { return "\n****** <time> * Kestrova v 0.0.1 started. "; }
inline std::string Finish() { return "\n****** <time> * Finished * Time spent N sec.\n "; }

// The pass header at a level of 7 or more, for the default switches unless told otherwise.
inline std::string Header(unsigned n, const std::string& src, const std::string& dst,
                          const std::string& switches = "SubDir CmpAttr ",
                          const std::string& mask = "CmpAttrMask:27 Readonly:Y Hidden:Y System:Y Archive:Y") {
  std::string s = Inf("\t\tPass #" + std::to_string(n));
  if (!switches.empty()) s += Inf(switches) + Dbg(mask);
  return s + Inf("PathSrc '" + src + "'") + Inf("PathDst '" + dst + "'");
}

struct Counts {
  unsigned dirsSrc = 0, dirsSkip = 0, dirsDel = 0, dirsCreat = 0, dirsEA = 0;
  unsigned filesSrc = 0, filesSkip = 0, filesDel = 0, filesCopy = 0;
  unsigned warns = 0, errors = 0, failDirs = 0, failFiles = 0, failEA = 0, failArchive = 0;
};

inline std::string Stats(const Counts& c, const char* prefix = "Stat : ") {
  auto u = [](unsigned v) { return std::to_string(v); };
  return Msg(prefix, "DIRS:  src:" + u(c.dirsSrc) + " skip:" + u(c.dirsSkip) + " del:" + u(c.dirsDel) +
                         " creat:" + u(c.dirsCreat) + " EA:" + u(c.dirsEA)) +
         Msg(prefix, "FILES: src:" + u(c.filesSrc) + " skip:" + u(c.filesSkip) + " del:" + u(c.filesDel) +
                         " copy:" + u(c.filesCopy)) +
         Msg(prefix, "Warns:" + u(c.warns) + " Errors:" + u(c.errors) + "  FAIL: dirs:" + u(c.failDirs) +
                         " files:" + u(c.failFiles) + " EA:" + u(c.failEA) + " archive:" + u(c.failArchive));
}

inline std::string Totals(const Counts& c) { return Inf("\t\tTotal") + Stats(c); }

// A whole one-pass screen: start, header, what the walk wrote, statistics, last line.
inline std::string OnePass(const std::string& src, const std::string& dst, const std::string& body,
                           const Counts& c, const std::string& switches = "SubDir CmpAttr ") {
  return Start() + Header(1, src, dst, switches) + body + Stats(c) + Finish();
}

}  // namespace e2e::walk

namespace e2e::walk {

// Drives S: (source) and D: (destination) in the test's folder; runs with the screen at level 8
// and no log unless a test asks for one.
class WalkRun : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    S = MapDrive('S', "s");
    D = MapDrive('D', "d");
  }
  RunResult Go(const std::string& cfg, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-ScrLvl", "8", "-LogLvl", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCfg(cfg, args);
  }
  // The same file on both sides with the same stamp: the copy finds nothing to do.
  void Twin(const std::string& rel, const std::string& content = "same") {
    Write(S / rel, content);
    Write(D / rel, content);
    SetMtime(S / rel, 1000000000);
    SetMtime(D / rel, 1000000000);
  }
  void Dir(const fs::path& p) { fs::create_directories(p); }

  fs::path S;
  fs::path D;
};

}  // namespace e2e::walk

namespace e2e::walk {

// The platform's system texts of the codes the tests inject.
inline std::string SysText(unsigned rc) {
  switch (rc) {
    case 5: return "SYS0005: Access is denied.";
    case 15: return "SYS0015: The system cannot find the drive specified.";
    case 21: return "SYS0021: The drive is not ready.";
    case 87: return "SYS0087: The parameter is incorrect.";
    default: return "rc=" + std::to_string(rc);
  }
}

}  // namespace e2e::walk
