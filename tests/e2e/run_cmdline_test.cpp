// The command line: usage text, every option error alone and together, letter case, values.
#include "run_fixture.h"

namespace e2e {
namespace {

// Adds nothing to RunTest; the name of its own groups these tests in one suite.
class CommandLine : public RunTest {};

// Each case runs the program once and compares the whole screen and the exit status. A help
// request prints the full usage and ends with 0 even beside bad options, whose messages still come
// first; without one, bad options end with the short help line and 255. A configuration file that
// can't be found also gives the full usage and 0.
TEST_F(CommandLine, UsageAndOptionErrors) {
  // Nothing creates this file, so reaching the "not found" message shows that every option before
  // it was accepted.
  const std::string missing = P("missing.cfg").string();
  const std::string notFound = "\n! configuration file '" + missing + "' not found, aborted.\n";
  // One character over the limit; NameLengthLimitIs259 covers the longest name that is still
  // taken.
  const std::string longName(260, 'n');
  // An empty letter is shown as the zero byte that ends it.
  std::string emptyDrive = "\n! incorrect substitution drive letter '";
  // The zero byte has to be pushed by itself: inside a literal it would end the text being
  // appended. std::string keeps it and compares it like any other character.
  emptyDrive.push_back('\0');
  emptyDrive.append("'");
  emptyDrive.append(kUseHelp);
  // An option that needs a value takes the next argument even when that starts with a dash: in
  // "-cfg -log x" the name is "-log", which leaves x stray, and "-ScrLvl -1" fails on range.
  // Options with a value may not be repeated, while plain switches such as -scan may. Messages
  // spell a known option in its standard case and echo an unknown one as typed.
  struct Case {
    std::vector<std::string> args;
    std::string screen;
    int status;
  } cases[] = {
      {{"-h"}, kUsage, 0},
      {{"-?"}, kUsage, 0},
      {{"-H"}, kUsage, 0},
      {{"-x", "-h"}, "\n! unknown option '-x'." + kUsage, 0},
      {{"-LogLvl", "12", "-?", "-x"}, "\n! '-LogLvl' value must be between 0 and 9" + kUsage, 0},
      {{"-x"}, "\n! unknown option '-x'." + kUseHelp, 255},
      {{"--cfg"}, "\n! unknown option '--cfg'." + kUseHelp, 255},
      {{"-cfg:"}, "\n! unknown option '-cfg:'." + kUseHelp, 255},
      {{":"}, "\n! value ':' requires an option." + kUseHelp, 255},
      {{"foo"}, "\n! value 'foo' requires an option." + kUseHelp, 255},
      {{"-loglvl"}, "\n! option '-LogLvl' requires an value." + kUseHelp, 255},
      {{"-CFG"}, "\n! option '-cfg' requires an value." + kUseHelp, 255},
      {{"-cfg", "-log", "x"}, "\n! value 'x' requires an option." + kUseHelp, 255},
      {{"-cfg", "a", "-Cfg", "b"}, "\n! '-cfg' option specified more than once." + kUseHelp, 255},
      {{"-log", "a", "-LOG", "b"}, "\n! '-log' option specified more than once." + kUseHelp, 255},
      {{"-drv", "e", "-drv", "f"}, "\n! '-drv' option specified more than once." + kUseHelp, 255},
      {{"-LogLvl", "1", "-loglvl", "2"}, "\n! '-LogLvl' option specified more than once." + kUseHelp, 255},
      {{"-ScrLvl", "1", "-SCRLVL", "2"}, "\n! '-ScrLvl' option specified more than once." + kUseHelp, 255},
      {{"-cfg", longName}, "\n! too long name '" + longName + "'." + kUseHelp, 255},
      {{"-log", longName}, "\n! too long name '" + longName + "'." + kUseHelp, 255},
      {{"-drv", "ab"}, "\n! incorrect substitution drive letter 'ab'" + kUseHelp, 255},
      {{"-drv", "1"}, "\n! incorrect substitution drive letter '1'" + kUseHelp, 255},
      {{"-drv", ""}, emptyDrive, 255},
      {{"-LogLvl", "12"}, "\n! '-LogLvl' value must be between 0 and 9" + kUseHelp, 255},
      {{"-ScrLvl", "-1"}, "\n! '-ScrLvl' value must be between 0 and 9" + kUseHelp, 255},
      {{"-ScrLvl", "99999999999"}, "\n! '-ScrLvl' value must be between 0 and 9" + kUseHelp, 255},
      // A scan and a dry run ask for different runs, in either order and letter case.
      {{"-scan", "-DryRun"}, "\n! options '-scan' and '-DryRun' exclude each other." + kUseHelp, 255},
      {{"-dryrun", "-x", "-SCAN"},
       "\n! unknown option '-x'.\n! options '-scan' and '-DryRun' exclude each other." + kUseHelp,
       255},
      // Every error is reported, in the order of the arguments, and the help line once.
      {{"-x", "foo", "-", "-drv", "ab", "-LogLvl", "12", "-cfg", "a", "-cfg", "b", "-ScrLvl"},
       "\n! unknown option '-x'.\n! value 'foo' requires an option.\n! incorrect substitution drive letter "
       "'ab'"
       "\n! '-LogLvl' value must be between 0 and 9\n! '-cfg' option specified more than once."
       "\n! option '-ScrLvl' requires an value." +
           kUseHelp,
       255},
      // Accepted options: the run goes on to the configuration file.
      {{"-", "-cfg", missing}, notFound + kUsage, 0},
      {{"-scan", "-SYNC", "-all", "-lognew", "-drv", "q", "-cfg", missing, "-scan"}, notFound + kUsage, 0},
      {{"-ScrLvl", "0", "-LogLvl", "abc", "-cfg", missing}, notFound + kUsage, 0},
      {{"-DRYRUN", "-DryRun", "-cfg", missing}, notFound + kUsage, 0},
  };
  for (const Case& c : cases) {
    // Labels a failure with the arguments, each cut to 20 characters so that the 260-character
    // name doesn't flood the report; an empty argument shows as [].
    std::string shown;
    for (const auto& a : c.args) shown.append("[").append(a, 0, 20).append("]");
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.screen, c.screen) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
  }
}

TEST_F(CommandLine, NameLengthLimitIs259) {
  // A name of 259 characters is taken (and looked for), one of 260 is refused.
  std::string name = P("").string();
  while (name.size() < 259) name += "d/";
  // The loop adds two characters at a time and may overshoot by one. From a base of 30 it stops at
  // 260, and the cut leaves a final 'd'; from 31 it stops at exactly 259 on a slash, which the
  // next line turns into 'x' so that the name doesn't end as a directory. The base itself must be
  // shorter than 259, or the cut would shorten it.
  name.resize(259);
  if (name.back() == '/') name.back() = 'x';
  const RunResult r = Run({"-cfg", name});
  EXPECT_EQ(r.screen, "\n! configuration file '" + name + "' not found, aborted.\n" + kUsage);
  EXPECT_EQ(r.status, 0);
}

TEST_F(CommandLine, OptionsInAnyCaseTakeEffect) {
  // -LOGLVL 0: no log; -scrlvl 1: only the start and last lines.
  const RunResult r = RunCfg("PathSrc S:\\\nPathDst D:\\\nbogus\n",
                             {"-LOG", P("zmr.log").string(), "-LOGLVL", "0", "-scrlvl", "1"});
  EXPECT_EQ(r.screen, kStartLine + LastLine());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(P("zmr.log")));
}

// "abc" counts as 0, which passes the range check and turns the log off although -log names a
// file. The screen level is separate, so the pass is still shown.
TEST_F(CommandLine, LogLvlWithoutDigitsIsZero) {
  const RunResult r =
      RunCfg("PathSrc S:\\\nPathDst D:\\\n", {"-log", P("zmr.log").string(), "-LogLvl", "abc"});
  EXPECT_EQ(r.screen, kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine());
  EXPECT_FALSE(fs::exists(P("zmr.log")));
}

// The letter given by -drv replaces the '?' of both paths, and a lower-case q is not raised to Q.
TEST_F(CommandLine, SubstitutionLetterKeepsItsCase) {
  const RunResult r = Cfg("PathSrc ?:\\data\nPathDst ?:\\a\n", {"-drv", "q"});
  EXPECT_EQ(r.screen, kStartLine + EmptyPass(1, "q:\\data", "q:\\a") + LastLine());
}

// The command line wins over the global part, without a message; the configuration decides
// where the command line is silent.
TEST_F(CommandLine, PrecedenceOverConfiguration) {
  // One complete pass; appended after another pass, it becomes the second and starts again from
  // the global settings.
  const std::string pass = "PathSrc S:\\\nPathDst D:\\\n";
  struct Case {
    const char* name;
    std::string cfg;
    std::vector<std::string> args;
    std::string screen;
  } cases[] = {
      {"ScrLvl from cfg", "ScrLvl 1\nbogus 1\n" + pass, {}, kStartLine + LastLine()},
      {"ScrLvl from cmd",
       "ScrLvl 1\nbogus 1\n" + pass,
       {"-ScrLvl", "2"},
       kStartLine + Wrn(2, "unknown keyword 'bogus', ignored.") + LastLine()},
      {"ScrLvl twice in cfg",
       "ScrLvl 2\nScrLvl 4\n",
       {},
       kStartLine + Wrn(2, "ScrLvl already specified, ignored.") + LastLine()},
      {"ScrLvl cfg governs at once",
       "bogus 1\nScrLvl 1\nbogus 2\nScrLvl 4\n",
       {},
       kStartLine + Wrn(1, "unknown keyword 'bogus', ignored.") + LastLine()},
      {"Sync from cmd",
       "Sync no\nPathSrc S:\\\nSync no\nPathDst D:\\\n",
       {"-sync"},
       kStartLine + EmptyPass(1, "S:\\", "D:\\", "SubDir Sync CmpAttr ") + LastLine()},
      {"Sync from cfg",
       "Sync yes\nPathSrc S:\\\nSync no\nPathDst D:\\\n" + pass,
       {},
       kStartLine + EmptyPass(1, "S:\\", "D:\\") + EmptyPass(2, "S:\\", "D:\\", "SubDir Sync CmpAttr ") +
           Totals({}) + LastLine()},
  };
  for (const Case& c : cases) {
    const RunResult r = Cfg(c.cfg, c.args);
    EXPECT_EQ(r.screen, c.screen) << c.name;
    // Unknown and repeated keywords are only warnings, so the status stays 0.
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

TEST_F(CommandLine, LogSettingsPrecedence) {
  const std::string cfgLog = P("cfg.log").string();
  const std::string cmdLog = P("cmd.log").string();
  const std::string pass = "PathSrc S:\\\nPathDst D:\\\n";
  // At default levels the log receives the same text as the screen.
  const std::string logged = kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine();
  // A repeated LogNew in the global part takes the last value, unlike ScrLvl, where the first one
  // stands.
  struct Case {
    const char* name;
    std::string cfg;
    std::vector<std::string> args;
    std::string cfgLogAfter;  // "-": no file
    std::string cmdLogAfter;
  } cases[] = {
      {"LogName from cfg", "LogName " + cfgLog + "\n" + pass, {}, "old" + logged, "old"},
      {"-log wins", "LogName " + cfgLog + "\n" + pass, {"-log", cmdLog}, "old", "old" + logged},
      {"LogNew yes", "LogNew yes\nLogName " + cfgLog + "\n" + pass, {}, logged, "old"},
      {"LogNew no", "LogNew yes\nLogNew no\nLogName " + cfgLog + "\n" + pass, {}, "old" + logged, "old"},
      {"-LogNew wins", "LogNew no\n" + pass, {"-log", cmdLog, "-LogNew"}, "old", logged},
      {"LogLvl 0 from cfg", "LogLvl 0\n" + pass, {"-log", cmdLog}, "old", "old"},
      {"-LogLvl wins", "LogLvl 0\n" + pass, {"-log", cmdLog, "-LogLvl", "4"}, "old", "old" + logged},
      {"-LogLvl 0 wins", "LogLvl 4\n" + pass, {"-log", cmdLog, "-LogLvl", "0"}, "old", "old"},
  };
  for (const Case& c : cases) {
    // Both logs are seeded afresh for each case, so the result tells what happened: "old" alone
    // means untouched, "old" plus the run means appended, the run alone means replaced. Checking
    // both also catches a write to the log that should have lost.
    Write(P("cfg.log"), "old");
    Write(P("cmd.log"), "old");
    const RunResult r = RunCfg(c.cfg, c.args);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(Mask(Read(P("cfg.log"))), c.cfgLogAfter) << c.name;
    EXPECT_EQ(Mask(Read(P("cmd.log"))), c.cmdLogAfter) << c.name;
  }
}

}  // namespace
}  // namespace e2e
