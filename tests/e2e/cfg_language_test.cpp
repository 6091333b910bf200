// The configuration language and its values, end to end: every message with its line number and
// kind, the global part, passes, and what reaches the pass header.
#include "run_fixture.h"

namespace e2e {
namespace {

// Adds nothing to RunTest. It only gives the single tests and the table tests below a common
// fixture, so a helper put here reaches both.
class CfgLanguage : public RunTest {};

// The shortest complete pass, two lines long. Put before other lines it moves their numbers by
// two, which the expected messages must follow. It has to stay above the tables, because their
// rows are built from it when the program starts, in the order of definition.
const std::string kPass = "PathSrc S:\\\nPathDst D:\\\n";
// The first and the second pass over empty trees, by the switch line, source and destination.
std::string P1(const std::string& sw = kSwitches, const std::string& src = "S:\\",
               const std::string& dst = "D:\\") {
  // The number is the one the pass header shows. Passes that are refused take no number, so a good
  // pass after a refused one is still expected as P1.
  return EmptyPass(1, src, dst, sw);
}
std::string P2(const std::string& sw = kSwitches, const std::string& src = "S:\\",
               const std::string& dst = "D:\\") {
  // Rows that expect a second pass also add Totals. With a single pass no totals are expected,
  // even when the configuration had errors.
  return EmptyPass(2, src, dst, sw);
}

struct CfgCase {
  const char* name;
  std::string cfg;
  // Compared as a whole, so it must hold the messages and the pass output in the order they
  // appear. Empty means that nothing at all may be said between the two lines.
  std::string shown;  // between the start line and the last line
  // Comes before logOption, so a row that switches the log option off has to write {} here first.
  std::vector<std::string> args = {};
  // With -log given, LogName lines are passed over in silence, as a row of kGlobal checks. The
  // rows that expect a warning or an error for LogName therefore need false.
  bool logOption = true;  // false: run without -log (configurations that never open the log)
};

// GoogleTest finds this overload by the parameter's type and prints the row's name when a test
// fails. The suites are instantiated without a name generator, so the tests themselves are known
// only by their index, which shifts when a row is put in the middle.
void PrintTo(const CfgCase& c, std::ostream* os) { *os << c.name; }

class CfgCases : public CfgLanguage, public ::testing::WithParamInterface<CfgCase> {};

TEST_P(CfgCases, Run) {
  const CfgCase& c = GetParam();
  const RunResult r = c.logOption ? Cfg(c.cfg, c.args) : RunCfg(c.cfg, c.args);
  // An exact match, so a message too many fails the row just as a missing one does.
  EXPECT_EQ(r.screen, kStartLine + c.shown + LastLine());
  // Holds for the rows with errors too: a bad line or an ignored pass doesn't change the exit
  // status.
  EXPECT_EQ(r.status, 0);
}

// What follows a keyword decides whether a missing value is reported. 'SubDir;x' ends at the
// semicolon with nothing after it and gives a warning, while 'SubDir' and a blank is silent and
// leaves the default. In 'SubDir;x no' only ';x' is dropped: the value 'no' still counts, so
// SubDir is gone from the switch line and 'CmpAttr ' remains.
const CfgCase kLines[] = {
    {"comments and blank lines only", "; a comment\n\n  \t \n\t; another\n", ""},
    {"CR LF line ends", "PathSrc S:\\\r\nPathDst D:\\\r\n", P1()},
    {"lone carriage return opening a line", "\rPathSrc S:\\\r\n\rPathDst D:\\\n", P1()},
    {"keywords in any case", "pathsrc S:\\\nPATHDST D:\\\n", P1()},
    {"keyword cut at a semicolon", "SubDir;x no\n" + kPass, P1("CmpAttr ")},
    {"keyword with a semicolon and no value", "SubDir;x\n" + kPass,
     Wrn(1, "keyword 'SubDir' without value, ignored.") + P1()},
    // The keyword counts as given even without a value.
    {"value only a comment", "ScrLvl ;\nScrLvl 1\n", Wrn(2, "ScrLvl already specified, ignored.")},
    {"unknown keyword", "Bogus 1\nBogus\n",
     Wrn(1, "unknown keyword 'Bogus', ignored.") + Wrn(2, "unknown keyword 'Bogus', ignored.")},
    {"blank after keyword without value", "SubDir \nSubDir\t\n" + kPass, P1()},
    {"tab separates", "PathSrc\tS:\\\nPathDst\tD:\\\n", P1()},
};
INSTANTIATE_TEST_SUITE_P(Lines, CfgCases, ::testing::ValuesIn(kLines));

const CfgCase kGlobal[] = {
    {"levels out of range", "ScrLvl 12\nLogLvl 10\nScrLvl -3\n",
     Wrn(1, "ScrLvl value must be between 0 and 9, ignored.") +
         Wrn(2, "LogLvl value must be between 0 and 9, ignored.") +
         Wrn(3, "ScrLvl already specified, ignored.")},
    {"negative level ignored in silence", "ScrLvl -3\n", ""},
    {"levels once",
     "LogLvl 4\nLogLvl 5\nLogName a.log\nLogName b.log\n",
     Wrn(2, "LogLvl already specified, ignored.") + Wrn(4, "LogName already specified, ignored."),
     {},
     false},
    {"level with two values", "ScrLvl 0 6\nScrLvl 1\n",
     Err(1, "keyword 'ScrLvl' has more than 1 value, ignored.") +
         Wrn(2, "ScrLvl already specified, ignored.")},
    {"global switches reach every pass",
     "SubDir no\nUseArchive yes\nCmpFileEA y\nCmpDirEA Yes\n" + kPass + kPass,
     P1("UseArchive CmpAttr CmpFileEA CmpDirEA") + P2("UseArchive CmpAttr CmpFileEA CmpDirEA") + Totals({})},
    {"HardLinks: the default of every pass, a pass of its own, a bad value",
     "HardLinks yes\nHardLinks perhaps\n" + kPass + "PathSrc S:\\\nhardlinks no\nPathDst D:\\\n",
     Err(2, "incorrect argument 'HardLinks perhaps', ignored.") + P1("SubDir CmpAttr HardLinks ") + P2() +
         Totals({.errors = 1})},
    {"HardLinks alone makes a switch line", "SubDir no\nCmpAttrMask 0\nHardLinks y\n" + kPass,
     P1("HardLinks ")},
    {"KeepNewer: the default of every pass, a pass of its own, a bad value",
     "KeepNewer yes\nKeepNewer later\n" + kPass + "PathSrc S:\\\nkeepnewer no\nPathDst D:\\\n",
     Err(2, "incorrect argument 'KeepNewer later', ignored.") + P1("SubDir CmpAttr KeepNewer ") + P2() +
         Totals({.errors = 1})},
    {"KeepNewer alone makes a switch line, after HardLinks",
     "SubDir no\nCmpAttrMask 0\nKeepNewer y\nHardLinks y\nSync y\n" + kPass, P1("Sync HardLinks KeepNewer ")},
    {"no switch line", "SubDir no\nCmpAttrMask 0\n" + kPass, P1("")},
    {"mask bits", "SubDir no\nCmpAttrMask 0\nCmpAttrHidden yes\n" + kPass, P1("CmpAttr ")},
    {"mask masked", "SubDir n\nCmpAttrMask 18\n" + kPass, P1("")},
    {"bad switch values", "SubDir maybe\nCmpAttrMask 121\nCmpAttrMask g1\nSync yes no\n" + kPass,
     Err(1, "incorrect argument 'SubDir maybe', ignored.") +
         Err(2, "incorrect argument 'CmpAttrMask 121', ignored.") +
         Err(3, "incorrect argument 'CmpAttrMask g1', ignored.") +
         Err(4, "keyword 'Sync' has more than 1 value, ignored.") + P1()},
    {"unknown keyword and keyword without value keep the global part", "bogus\nPathSrc\nScrLvl 3\n" + kPass,
     Wrn(1, "unknown keyword 'bogus', ignored.") + Wrn(2, "keyword 'PathSrc' without value, ignored.") +
         Header(1, "S:\\", "D:\\")},
    {"too long log name",
     "LogName " + std::string(260, 'l') + "\nLogName " + std::string(259, 'l') + "\n",
     Err(1, "too long name '" + std::string(260, 'l') + "', ignored.") +
         Wrn(2, "LogName already specified, ignored."),
     {},
     false},
    {"LogName ignored after -log", "LogName a.log\nLogName b.log\n", ""},
    {"ErrExit 0 and negative ignored", "ErrExit 0\nErrExit -2\nPathDst D:\\\nPathDst D:\\\n",
     Err(3, "PathDst without PathSrc, pass ignored.") + Err(4, "PathDst without PathSrc, pass ignored.")},
};
INSTANTIATE_TEST_SUITE_P(Global, CfgCases, ::testing::ValuesIn(kGlobal));

const CfgCase kPlaces[] = {
    {"global keyword in a pass",
     "PathSrc S:\\\nScrLvl 3\nLogName x\nErrExit 1\nLogNew yes\nLogLvl 1\nPathDst D:\\\n",
     Wrn(2, "keyword 'ScrLvl' can't be specified there, ignored.") +
         Wrn(3, "keyword 'LogName' can't be specified there, ignored.") +
         Wrn(4, "keyword 'ErrExit' can't be specified there, ignored.") +
         Wrn(5, "keyword 'LogNew' can't be specified there, ignored.") +
         Wrn(6, "keyword 'LogLvl' can't be specified there, ignored.") + P1()},
    {"switch between passes", kPass + "SubDir no\nscrlvl 1\n" + kPass,
     P1() + Wrn(3, "keyword 'SubDir' can't be specified there, ignored.") +
         Wrn(4, "keyword 'scrlvl' can't be specified there, ignored.") + P2() + Totals({.warns = 2})},
    {"list keyword first ends the global part", "SkipSrcDir x\nScrLvl 1\n" + kPass,
     Wrn(1, "keyword 'SkipSrcDir' can't be specified there, ignored.") +
         Wrn(2, "keyword 'ScrLvl' can't be specified there, ignored.") + P1()},
    {"PathSrc twice", "PathSrc S:\\\nPathSrc S:\\x\nPathDst D:\\\n",
     Wrn(2, "PathSrc already specified, ignored.") + P1()},
    {"PathDst without PathSrc", "PathDst D:\\\n" + kPass,
     Err(1, "PathDst without PathSrc, pass ignored.") + P1()},
    {"PathDst missing at the end", kPass + "PathSrc S:\\\nSkipSrcDir a\n\n",
     P1() + Err(6, "PathDst isn't specified, pass ignored.")},
    {"PathDst missing, no line end", "PathSrc S:\\\nSubDir no",
     Err(2, "PathDst isn't specified, pass ignored.")},
    {"PathDst alone keeps the pass open", "PathSrc S:\\\nPathDst\nPathDst D:\\\n",
     Wrn(2, "keyword 'PathDst' without value, ignored.") + P1()},
    {"PathDst without any value", "PathSrc S:\\\nPathDst ; none\n" + kPass,
     Err(2, "PathDst isn't specified, pass ignored.") + P1()},
    {"pass switches reset for the next pass",
     "PathSrc S:\\\nCmpAttrMask 0\nSubDir no\nPathDst D:\\\n" + kPass, P1("") + P2() + Totals({})},
    {"Sync in a pass", "PathSrc S:\\\nSync yes\nPathDst D:\\\n", P1("SubDir Sync CmpAttr ")},
    {"last PathDst with line end", kPass, P1()},
};
INSTANTIATE_TEST_SUITE_P(Places, CfgCases, ::testing::ValuesIn(kPlaces));

// 3 + 257 = 260 characters, a length that is refused. The row using it appends one more backslash,
// which the message doesn't show. Must be defined before kValues, which copies it.
const std::string kLongPath = "S:\\" + std::string(257, 'x');
// Refused values don't count towards the limit of one source: '1:\x Q:\y' reports the first and
// goes on with Q:\y. Two good sources refuse the whole line, so no pass is open and the lines
// after it fail as well, down to 'PathDst without PathSrc'. For destinations the header shows the
// first accepted one. Quotes keep a semicolon in the path, but blanks at its ends are still cut.
const CfgCase kValues[] = {
    {"quoted paths", "PathSrc \"  Q:\\My Dir\\  \"\nPathDst \"E:\\a;b\"\n",
     P1(kSwitches, "Q:\\My Dir", "E:\\a;b")},
    {"comment cut at semicolon", "PathSrc Q:\\a;comment\nPathDst E:\\b ;c\n",
     P1(kSwitches, "Q:\\a", "E:\\b")},
    {"trailing backslashes and bare drive", "PathSrc Q:\\data\\\\\\\nPathDst d:\n",
     P1(kSwitches, "Q:\\data", "d:\\")},
    {"several destinations", "PathSrc S:\\\nPathDst E:\\a E:\\b\n", P1(kSwitches, "S:\\", "E:\\a")},
    {"refused destination then accepted one", "PathSrc S:\\\nPathDst 1:\\x E:\\y\n",
     Err(2, "incorrect drive '1' in '1:\\x'.") + P1(kSwitches, "S:\\", "E:\\y")},
    {"refused source value, then the next", "PathSrc 1:\\x Q:\\y\nPathDst D:\\\n",
     Err(1, "incorrect drive '1' in '1:\\x'.") + P1(kSwitches, "Q:\\y")},
    {"two source values", "PathSrc S:\\a S:\\b\nSkipSrcDir x\nPathDst D:\\\n" + kPass,
     Err(1, "keyword 'PathSrc' has more than 1 value, ignored.") +
         Wrn(2, "keyword 'SkipSrcDir' can't be specified there, ignored.") +
         Err(3, "PathDst without PathSrc, pass ignored.") + P1()},
    {"refused destination ignores the pass", "PathSrc S:\\\nPathDst x\n" + kPass,
     Err(2, "undefined drive in path 'x'.") + P1()},
    {"substitution without -drv", "PathSrc ?:\\data\nPathDst D:\\\n",
     Err(1, "drive substitution letter not specified, '?:\\data' ignored.") +
         Err(2, "PathDst without PathSrc, pass ignored.")},
    {"substitution with -drv", "PathSrc ?:\\data\nPathDst D:\\\n", P1(kSwitches, "q:\\data"), {"-drv", "q"}},
    {"unclosed quote", "PathSrc \"S:\\x\nPathDst D:\\\n",
     Err(1, "incorrect value '\"S:\\x', ignored.") + Err(2, "PathDst without PathSrc, pass ignored.")},
    {"too long path", "PathSrc " + kLongPath + "\\\nPathDst D:\\\n",
     Err(1, "too long path '" + kLongPath + "', ignored.") +
         Err(2, "PathDst without PathSrc, pass ignored.")},
    {"too long name", "PathSrc S:\\\nSkipSrcDir " + std::string(256, 'n') + "\nPathDst D:\\\n",
     Err(2, "too long name '" + std::string(256, 'n') + "', ignored.") + P1()},
    {"skip paths naming a directory, a file, nothing",
     "PathSrc S:\\\nSkipSrcPath S:\\dir S:\\f.txt S:\\none\n"
     "SkipDstPath D:\\dir D:\\none\nPathDst D:\\\n",
     P1()},
};
INSTANTIATE_TEST_SUITE_P(Values, CfgCases, ::testing::ValuesIn(kValues));

// The mask is hexadecimal. Pass 1 takes Hidden (2) from the default 27 and shows 25. Pass 2 sets 1
// and adds Archive (20), giving 21, and Hidden is N there because of its own mask, not because of
// pass 1. Pass 3 gives 3f and must look like the default, as the bits outside 27 are dropped.
TEST_F(CfgLanguage, AttributeLineAtLevelSeven) {
  const RunResult r =
      Cfg("PathSrc S:\\\nCmpAttrHidden no\nPathDst D:\\\n"
          "PathSrc S:\\\nCmpAttrMask 1\nCmpAttrArchive yes\nPathDst D:\\\n"
          "PathSrc S:\\\nCmpAttrMask 3f\nPathDst D:\\\n",
          {"-ScrLvl", "7"});
  EXPECT_EQ(
      r.screen,
      kStartLine +
          DebugHeader(1, "S:\\", "D:\\", kSwitches, "CmpAttrMask:25 Readonly:Y Hidden:N System:Y Archive:Y") +
          Stats({}) +
          DebugHeader(2, "S:\\", "D:\\", kSwitches, "CmpAttrMask:21 Readonly:Y Hidden:N System:N Archive:Y") +
          Stats({}) + DebugHeader(3, "S:\\", "D:\\") + Stats({}) + Totals({}) + LastLine());
}

// The mask is shown two characters wide, so 1 becomes ' 1'. One bit is enough to keep CmpAttr in
// the switch line.
TEST_F(CfgLanguage, MaskOfOneBitIsPadded) {
  const RunResult r = Cfg("SubDir no\nCmpAttrMask 1\n" + kPass, {"-ScrLvl", "7"});
  EXPECT_EQ(r.screen, kStartLine +
                          DebugHeader(1, "S:\\", "D:\\", "CmpAttr ",
                                      "CmpAttrMask: 1 Readonly:Y Hidden:N System:N Archive:N") +
                          Stats({}) + LastLine());
}

// At level 2 a good pass leaves no trace, neither header nor statistics; a row of kGlobal shows
// the header appearing at level 3.
TEST_F(CfgLanguage, HeaderOnlyAboveLevelTwo) {
  const RunResult r = Cfg("bogus\n" + kPass, {"-ScrLvl", "2", "-LogLvl", "2"});
  EXPECT_EQ(r.screen, kStartLine + Wrn(1, "unknown keyword 'bogus', ignored.") + LastLine());
  EXPECT_EQ(r.log, kStartLine + LastLine());
}

}  // namespace
}  // namespace e2e
