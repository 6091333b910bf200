// Message output end to end: screen and log each filtered by its level, the log-only start line,
// counting, the error limit, a failing log, system texts.
#include "run_fixture.h"

namespace e2e {
namespace {

class MsgOutput : public RunTest {};

const std::string kPass = "PathSrc S:\\\nPathDst D:\\\n";

TEST_F(MsgOutput, ScreenAndLogByTheirOwnLevels) {
  const std::string cfg = "bogus\n" + kPass + "PathSrc S:\\\nSkipSrcDir\nPathDst D:\\\n";
  const std::string stats = Stats({.warns = 2});
  struct Case {
    std::vector<std::string> args;
    std::string screen;
    std::string log;
  } cases[] = {
      // The global part's warning precedes the log; the start line reaches the log when it opens.
      {{"-ScrLvl", "2", "-LogLvl", "4"},
       kStartLine + Wrn(1, "unknown keyword 'bogus', ignored.") +
           Wrn(5, "keyword 'SkipSrcDir' without value, ignored.") + stats + LastLine(),
       kStartLine + EmptyPass(1, "S:\\", "D:\\") + Wrn(5, "keyword 'SkipSrcDir' without value, ignored.") +
           EmptyPass(2, "S:\\", "D:\\") + Totals({.warns = 2}) + LastLine()},
      // Statistics need level 4 on one side; the start and last lines need level 1.
      {{"-ScrLvl", "0", "-LogLvl", "1"}, "", kStartLine + LastLine()},
      {{"-ScrLvl", "3", "-LogLvl", "3"},
       kStartLine + Wrn(1, "unknown keyword 'bogus', ignored.") + Header(1, "S:\\", "D:\\") +
           Wrn(5, "keyword 'SkipSrcDir' without value, ignored.") + Header(2, "S:\\", "D:\\") + LastLine(),
       kStartLine + Header(1, "S:\\", "D:\\") + Wrn(5, "keyword 'SkipSrcDir' without value, ignored.") +
           Header(2, "S:\\", "D:\\") + LastLine()},
  };
  for (const Case& c : cases) {
    fs::remove(P("zmr.log"));
    const RunResult r = Cfg(cfg, c.args);
    EXPECT_EQ(r.screen, c.screen) << c.args[1] << c.args[3];
    EXPECT_EQ(r.log, c.log) << c.args[1] << c.args[3];
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(MsgOutput, ErrorsAndWarningsCountedForTheRun) {
  // Configuration messages count in the run set; two passes give the totals.
  const RunResult r = Cfg("bogus\nSubDir maybe\n" + kPass + "PathDst D:\\\nPathSrc 1:\\\n" + kPass);
  EXPECT_EQ(r.screen, kStartLine + Wrn(1, "unknown keyword 'bogus', ignored.") +
                          Err(2, "incorrect argument 'SubDir maybe', ignored.") +
                          EmptyPass(1, "S:\\", "D:\\") + Err(5, "PathDst without PathSrc, pass ignored.") +
                          Err(6, "incorrect drive '1' in '1:\\'.") + EmptyPass(2, "S:\\", "D:\\") +
                          Totals({.warns = 1, .errors = 3}) + LastLine());
}

TEST_F(MsgOutput, FatalConfigurationErrorCountsAndAborts) {
  // The fatal message counts in the run's errors, which the totals of two passes show.
  const RunResult r = Cfg(kPass + kPass + "bogus\n" + std::string("x\0y\n", 4) + kPass);
  EXPECT_EQ(r.screen, kStartLine + EmptyPass(1, "S:\\", "D:\\") + EmptyPass(2, "S:\\", "D:\\") +
                          Wrn(5, "unknown keyword 'bogus', ignored.") +
                          Fatal(6, "incorrect configuration file structure, aborted.") +
                          Totals({.warns = 1, .errors = 1}) + LastLine(true));
  EXPECT_EQ(r.status, 255);
}

TEST_F(MsgOutput, ErrorLimitEndsTheRun) {
  const std::string errs = "PathDst D:\\\nPathDst D:\\\n";
  struct Case {
    std::string cfg;
    std::string shown;
    int status;
  } cases[] = {
      {"ErrExit 2\n" + errs + kPass,
       Err(2, "PathDst without PathSrc, pass ignored.") + Err(3, "PathDst without PathSrc, pass ignored.") +
           LastLine(true),
       255},
      // Warnings and errors before the limit; the totals of a run that took two passes.
      {"ErrExit 3\nbogus\n" + kPass + kPass + errs + "PathDst D:\\\n" + kPass,
       Wrn(2, "unknown keyword 'bogus', ignored.") + EmptyPass(1, "S:\\", "D:\\") +
           EmptyPass(2, "S:\\", "D:\\") + Err(7, "PathDst without PathSrc, pass ignored.") +
           Err(8, "PathDst without PathSrc, pass ignored.") +
           Err(9, "PathDst without PathSrc, pass ignored.") + Totals({.warns = 1, .errors = 3}) +
           LastLine(true),
       255},
      {"ErrExit 99999999999999999999\n" + errs,
       Err(2, "PathDst without PathSrc, pass ignored.") + Err(3, "PathDst without PathSrc, pass ignored.") +
           LastLine(),
       0},
      {"ErrExit 1\nErrExit 5\n" + errs,
       Err(3, "PathDst without PathSrc, pass ignored.") + Err(4, "PathDst without PathSrc, pass ignored.") +
           LastLine(),
       0},
  };
  for (const Case& c : cases) {
    const RunResult r = Cfg(c.cfg);
    EXPECT_EQ(r.screen, kStartLine + c.shown) << c.cfg;
    EXPECT_EQ(r.status, c.status) << c.cfg;
  }
}

TEST_F(MsgOutput, FailedLogWriteClosesTheLog) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  SetEnv("ZMR_FAULTS", "DosWrite,*zmr.log,4");
  RunResult r = Cfg(kPass + kPass);
  EXPECT_EQ(r.screen, kStartLine + Err("log write error, log closed. DosWrite:", SysText(4)) +
                          EmptyPass(1, "S:\\", "D:\\") + EmptyPass(2, "S:\\", "D:\\") + Totals({}) +
                          LastLine());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, "");
  // Below level 2 the notice is not shown; the run goes on all the same.
  r = Cfg(kPass, {"-ScrLvl", "1"});
  EXPECT_EQ(r.screen, kStartLine + LastLine());
  EXPECT_EQ(r.status, 0);
}

TEST_F(MsgOutput, SystemTextOfAListedCode) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  SetEnv("ZMR_FAULTS", "DosOpenL,*zmr.log,5");
  const RunResult r = Cfg(kPass);
  const std::string log = P("zmr.log").string();
  const std::string head = kStartLine + "\n! file '" + log + "' error, aborted.\n  DosOpen: SYS0005: ";
  EXPECT_EQ(r.screen.substr(0, head.size()), head);
  EXPECT_EQ(r.screen.back(), '\n');
  EXPECT_EQ(r.screen.find('\n', head.size()), r.screen.size() - 1) << r.screen;  // one line
  EXPECT_EQ(r.status, 255);
}

TEST_F(MsgOutput, StartLineOnceOnEachSideWithTheSameTime) {
  const RunResult r = Cfg(kPass);
  ASSERT_EQ(r.status, 0);
  const std::string raw = Read(P("zmr.log"));
  // The raw texts: the log's start line is the screen's, time included.
  const std::string firstLog = raw.substr(0, raw.find(" started. ") + 10);
  EXPECT_EQ(Mask(firstLog), kStartLine);
  EXPECT_EQ(raw.find("started"), raw.rfind("started"));
  EXPECT_EQ(r.log, kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine());
}

TEST_F(MsgOutput, ControlCharactersInNamesAreEscapedOnTheScreenAndInTheLog) {
  // A line feed that would forge an error line, a tab in a directory, ESC and DEL that would drive
  // the terminal; UTF-8 and other bytes go through as they are.
  const std::vector<std::string> files = {"s/src/\x1b[31mred\x7f", "s/src/na\xc3\xafve \xe2\x82\xac.txt",
                                          "s/src/x\nError: forged line", "s/src/d\tir/f"};
  for (const std::string& f : files) Write(P(f), f);
  const RunResult r = Cfg("ScrLvl 8\nLogLvl 8\nSupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  const std::string body = Dbg(R"(  + creat dir 'D:\src')") + Dbg(R"(  + copy 'S:\src\\x1B[31mred\x7F')") +
                           Dbg("  + copy 'S:\\src\\na\xc3\xafve \xe2\x82\xac.txt'") +
                           Dbg(R"(  + copy 'S:\src\x\x0AError: forged line')") +
                           Dbg(R"(  + creat dir 'D:\src\d\x09ir')") + Dbg(R"(src path 'S:\src\d\x09ir')") +
                           Dbg(R"(dst path 'D:\src\d\x09ir')") + Dbg(R"(  + copy 'S:\src\d\x09ir\f')");
  const std::string shown =
      OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 1, .dirsCreat = 2, .filesSrc = 4, .filesCopy = 4});
  EXPECT_EQ(r.screen, shown);
  EXPECT_EQ(r.log, shown);
  EXPECT_EQ(r.status, 0);
  // The names themselves are copied exactly.
  EXPECT_EQ(DiffTrees(ReadTree(P("s/src")), ReadTree(P("d/src"))), "");
}

}  // namespace
}  // namespace e2e
