// What runs of the program write to the screen and the log, built piece by piece for exact
// comparison: message lines of each kind, the start and last lines, the pass header, the
// statistics of a pass and of the run, a whole one-pass screen, the usage texts.
//
// Strings are built by appending: GCC 12 sees a false overlap in chains of + that begin with a
// literal.
#pragma once

#include <array>
#include <string>

namespace e2e {

// The switch line of a pass with the default switches, and the attribute line of the default mask.
inline const std::string kSwitches = "SubDir CmpAttr ";
inline const std::string kAllAttrs = "CmpAttrMask:27 Readonly:Y Hidden:Y System:Y Archive:Y";

// One message line: its kind, the text and the closing blank, then the detail (a failed call's
// system text), which follows the blank.
inline std::string Msg(const char* kind, const std::string& text, const std::string& detail = "") {
  std::string s = "\n";
  s.append(kind).append(text).append(" ").append(detail);
  return s;
}
inline std::string Dbg(const std::string& text) { return Msg("Debug: ", text); }
inline std::string Inf(const std::string& text) { return Msg("Info : ", text); }
inline std::string Wrn(const std::string& text) { return Msg("Warn : ", text); }
inline std::string Err(const std::string& text, const std::string& detail = "") {
  return Msg("Error: ", text, detail);
}
inline std::string Fatal(const std::string& text, const std::string& detail = "") {
  return Msg("Fatal: ", text, detail);
}

// The line after a message that names the path it concerns, with no kind and the closing blank:
// the directory the failure happened in, or the symbolic link that refused a path.
inline std::string In(const std::string& path) {
  std::string s = "  in '";
  return Msg("", s.append(path).append("'"));
}
inline std::string LinkAt(const std::string& path) {
  std::string s = "  '";
  return Msg("", s.append(path).append("' is a symbolic link"));
}

// The configuration's messages, which name their line.
inline std::string AtLine(int line, const std::string& text) {
  std::string s = "line ";
  s.append(std::to_string(line)).append(": ").append(text);
  return s;
}
inline std::string Wrn(int line, const std::string& text) { return Wrn(AtLine(line, text)); }
inline std::string Err(int line, const std::string& text, const std::string& detail = "") {
  return Err(AtLine(line, text), detail);
}
inline std::string Fatal(int line, const std::string& text) { return Fatal(AtLine(line, text)); }

// The platform's system texts of the codes the tests inject; a code without a text shows as its
// number.
inline std::string SysText(unsigned rc) {
  switch (rc) {
    case 1: return "SYS0001: Incorrect function.";
    case 3: return "SYS0003: The system cannot find the path specified.";
    case 5: return "SYS0005: Access is denied.";
    case 15: return "SYS0015: The system cannot find the drive specified.";
    case 21: return "SYS0021: The drive is not ready.";
    case 87: return "SYS0087: The parameter is incorrect.";
    default: return std::string("rc=").append(std::to_string(rc));
  }
}

// The run's first and last lines, with the time texts masked.
inline const std::string kStartLine = "\n****** <time> * Kestrova v 0.0.1 started. ";
inline std::string LastLine(bool aborted = false) {
  std::string s = "\n****** <time> * ";
  s.append(aborted ? "Aborted" : "Finished").append(" * Time spent N sec.\n ");
  return s;
}

// The pass header: its number, the switch lines, source and destination.
inline std::string PassHeader(unsigned n, const std::string& switchLines, const std::string& src,
                              const std::string& dst) {
  const auto quoted = [](const char* name, const std::string& path) {
    std::string s = name;
    s.append(" '").append(path).append("'");
    return s;
  };
  std::string s = Inf(std::string("\t\tPass #").append(std::to_string(n)));
  return s.append(switchLines).append(Inf(quoted("PathSrc", src))).append(Inf(quoted("PathDst", dst)));
}
// The pass header below level 7: the switch line, none when no switch is on.
inline std::string Header(unsigned n, const std::string& src, const std::string& dst,
                          const std::string& switches = kSwitches) {
  return PassHeader(n, switches.empty() ? "" : Inf(switches), src, dst);
}
// The pass header at a level of 7 or more: the attribute line follows the switch line, and is
// left out with it.
inline std::string DebugHeader(unsigned n, const std::string& src, const std::string& dst,
                               const std::string& switches = kSwitches,
                               const std::string& attrs = kAllAttrs) {
  return PassHeader(n, switches.empty() ? "" : Inf(switches) + Dbg(attrs), src, dst);
}

// What a pass or the run counted.
struct Counts {
  unsigned dirsSrc = 0, dirsSkip = 0, dirsDel = 0, dirsCreat = 0, dirsEA = 0;
  unsigned filesSrc = 0, filesSkip = 0, filesDel = 0, filesCopy = 0;
  unsigned warns = 0, errors = 0, failDirs = 0, failFiles = 0, failEA = 0, failArchive = 0;
  unsigned dirsMeta = 0, filesMeta = 0;  // shown only where not 0
};

// The texts of the three statistics lines, without their kind and closing blank.
inline std::array<std::string, 3> StatTexts(const Counts& c) {
  const auto add = [](std::string& s, const char* name, unsigned v) {
    s.append(name).append(std::to_string(v));
  };
  std::array<std::string, 3> t;
  add(t[0], "DIRS:  src:", c.dirsSrc);
  add(t[0], " skip:", c.dirsSkip);
  add(t[0], " del:", c.dirsDel);
  add(t[0], " creat:", c.dirsCreat);
  add(t[0], " EA:", c.dirsEA);
  if (c.dirsMeta != 0) add(t[0], " meta:", c.dirsMeta);
  add(t[1], "FILES: src:", c.filesSrc);
  add(t[1], " skip:", c.filesSkip);
  add(t[1], " del:", c.filesDel);
  add(t[1], " copy:", c.filesCopy);
  if (c.filesMeta != 0) add(t[1], " meta:", c.filesMeta);
  add(t[2], "Warns:", c.warns);
  add(t[2], " Errors:", c.errors);
  add(t[2], "  FAIL: dirs:", c.failDirs);
  add(t[2], " files:", c.failFiles);
  add(t[2], " EA:", c.failEA);
  add(t[2], " archive:", c.failArchive);
  return t;
}
// The statistics lines of a pass.
inline std::string Stats(const Counts& c) {
  std::string s;
  for (const std::string& text : StatTexts(c)) s += Msg("Stat : ", text);
  return s;
}
// The run's totals, which a run of two passes or more writes at its end.
inline std::string Totals(const Counts& c) { return Inf("\t\tTotal") + Stats(c); }

// A pass over empty trees below level 7: its header and its statistics, with nothing counted.
inline std::string EmptyPass(unsigned n, const std::string& src, const std::string& dst,
                             const std::string& switches = kSwitches) {
  return Header(n, src, dst, switches) + Stats({});
}
// A whole one-pass screen at a level of 7 or more: start line, header, what the pass wrote, its
// statistics, last line.
inline std::string OnePass(const std::string& src, const std::string& dst, const std::string& body,
                           const Counts& c, const std::string& switches = kSwitches) {
  return kStartLine + DebugHeader(1, src, dst, switches) + body + Stats(c) + LastLine();
}

// The command line's help: the hint after an option error, and the usage text.
inline const std::string kUseHelp = "\n Use -h or -? for help/usage.\n";
inline const std::string kUsage =
    "\n Kestrova   v 0.0.1\n"
    "\n Usage: zmr.exe [ -cfg <filename> -log <filename> -LogLvl <level>"
    "\n                  -LogNew -ScrLvl <level> -drv <letter> -scan -DryRun -sync -all ]\n"
    "\n -cfg filename\tConfig-file name, default is 'zmr.cfg'."
    "\n -log filename\tLog-file name, default is 'zmr.log'."
    "\n -LogLvl level\tLog level, 0 - 9, default is 4."
    "\n -LogNew\tReplace log-file, default is append."
    "\n -ScrLvl level\tScreen level, 0 - 9, default is 4."
    "\n -drv letter\tSubstitution drive letter."
    "\n -scan\t\tScanning only, no changes."
    "\n -DryRun\tReports every change a run would make, makes none."
    "\n -sync\t\tSynchronize destination and source contents."
    "\n -all\t\tDoesn't check file differences, copy all.\n";

}  // namespace e2e
