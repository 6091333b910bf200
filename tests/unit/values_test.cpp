// Value parsing: splitting, quoting, comments, normalisation and every refusal, by type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_os.h"

namespace {

using testos::FakeOsTest;

// Feeds the text after a keyword to GetParam and checks the result, the stored values and the
// exact screen text. List types append to a PatternList, scalar types fill a ParamValue and get no
// list. The result is the number of values taken, 0 when none was, or -1 when the keyword as a
// whole is refused. Each test sets CfgKeyword before the call, because messages quote it. Two
// tables hold the cases that depend on the text alone; the Values_ tests add platform entries,
// faults or values already in the list.
std::vector<std::string> Values(const PatternList& l) {
  std::vector<std::string> out;
  for (const char* v : l) out.emplace_back(v);
  return out;
}

// One expected error message without a system text. The closing space is part of the message;
// where a system text follows, as in the case mapping test, the line ends with that text instead.
std::string E(const std::string& text) { return "\nError: line 5: " + text + " "; }

struct ListCase {
  const char* keyword;
  char type;
  // False means that a second value refuses the whole keyword with -1.
  bool several;
  bool upper;
  std::string text;
  int result;
  std::vector<std::string> values;
  std::string screen;
};

// Refusals differ in reach. A wrong drive drops only its own value and does not count towards the
// limit of one, so "1:\x C:\y" still gives C:\y; a name of 256 characters ends the keyword, and
// the "b" after it is not stored. Names may have 255 characters, paths 259: "C:\" with 256 more
// passes, with 257 it does not. Length is taken before closing backslashes are cut, so 3 + 250 + 7
// = 260 is refused although 253 would remain. A drive root keeps or gets its one backslash.
const ListCase kListCases[] = {
    // Splitting, quotes and comments.
    {"SkipSrcDir", 'n', true, true, "\"Program Files\" Temp", 2, {"PROGRAM FILES", "TEMP"}, ""},
    {"SkipSrcDir", 'n', true, true, "\"  lead  \"", 1, {"  LEAD"}, ""},
    {"SkipSrcFile", 'n', true, true, "*.tmp;old", 1, {"*.TMP"}, ""},
    {"SkipSrcFile", 'n', true, true, "a ;b c", 1, {"A"}, ""},
    {"SkipSrcFile", 'n', true, true, "\"a;b\" c", 2, {"A;B", "C"}, ""},
    {"SkipSrcFile", 'n', true, true, "\"a\"\"b\"", 2, {"A", "B"}, ""},
    {"SkipSrcFile", 'n', true, true, "\"\" \"   \" x", 1, {"X"}, ""},
    {"SkipSrcFile", 'n', true, true, "  \t ", 0, {}, ""},
    {"SkipSrcFile", 'n', true, true, " ; only a comment", 0, {}, ""},
    {"SkipSrcFile", 'n', true, true, "a \"b c", 1, {"A"}, E("incorrect value '\"b c', ignored.")},
    // Names: backslashes, length, case.
    {"SkipSrcDir", 'n', true, true, "\\temp\\", 1, {"TEMP"}, ""},
    {"SkipSrcDir", 'n', true, true, "\\\\\\ x", 0, {}, ""},  // nothing left: no further value
    {"SkipSrcDir", 'n', true, false, "MixedCase", 1, {"MixedCase"}, ""},
    {"SkipSrcDir", 'n', true, true, std::string(255, 'a'), 1, {std::string(255, 'A')}, ""},
    {"SkipSrcDir",
     'n',
     true,
     true,
     std::string(256, 'a') + " b",
     0,
     {},
     E("too long name '" + std::string(256, 'a') + "', ignored.")},
    // Paths.
    {"PathSrc", 'p', false, false, "C:\\data\\\\\\", 1, {"C:\\data"}, ""},
    {"PathDst", 'p', true, false, "C:", 1, {"C:\\"}, ""},
    {"PathDst", 'p', true, false, "c:", 1, {"c:\\"}, ""},
    {"PathDst", 'p', true, false, "C:\\", 1, {"C:\\"}, ""},
    {"PathDst", 'p', true, false, "C:\\\\", 1, {"C:\\"}, ""},
    {"PathDst", 'p', true, false, "\"  D:\\x y  \"", 1, {"D:\\x y"}, ""},
    {"PathSrc", 'p', false, false, "1:\\x C:\\y", 1, {"C:\\y"}, E("incorrect drive '1' in '1:\\x'.")},
    {"PathSrc", 'p', false, false, "x C:\\y", 1, {"C:\\y"}, E("undefined drive in path 'x'.")},
    {"PathSrc",
     'p',
     false,
     false,
     "C:\\a C:\\b",
     -1,
     {},
     E("keyword 'PathSrc' has more than 1 value, ignored.")},
    {"PathDst", 'p', true, false, "C:\\a D:\\b", 2, {"C:\\a", "D:\\b"}, ""},
    {"PathSrc",
     'p',
     false,
     false,
     "?:\\data",
     0,
     {},
     E("drive substitution letter not specified, '?:\\data' ignored.")},
    {"PathSrc", 'p', false, false, "C:\\" + std::string(256, 'x'), 1, {"C:\\" + std::string(256, 'x')}, ""},
    {"PathSrc",
     'p',
     false,
     false,
     "C:\\" + std::string(257, 'x'),
     0,
     {},
     E("too long path 'C:\\" + std::string(257, 'x') + "', ignored.")},
    // The backslashes that are cut still count for the length.
    {"PathSrc",
     'p',
     false,
     false,
     "C:\\" + std::string(250, 'x') + std::string(7, '\\'),
     0,
     {},
     E("too long path 'C:\\" + std::string(250, 'x') + "', ignored.")},
};

// GoogleTest finds this by argument type and uses it to name the case in its output; the cut at 40
// keeps the texts of over 250 characters readable.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.keyword << " " << c.text.substr(0, 40); }

// The fixture is already a GoogleTest test class, so only the parameter interface is added.
class ListValues : public FakeOsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListValues, SplitCheckAndStore) {
  const ListCase& c = GetParam();
  CfgKeyword = c.keyword;
  std::string text = c.text;
  PatternList list;
  list.Clear();
  // The leading :: matters: inside the fixture, plain GetParam is GoogleTest's accessor for the
  // table row. The parser takes writable text, hence the copy of the const row.
  const int r = ::GetParam(&list, text.data(), c.type, c.several, nullptr, c.upper);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(Values(list), c.values);
  EXPECT_EQ(os_.screen, c.screen);
}

INSTANTIATE_TEST_SUITE_P(Table, ListValues, ::testing::ValuesIn(kListCases));

class Values_ : public FakeOsTest {};

TEST_F(Values_, SubstitutionDriveKeepsItsCase) {
  gRunSettings.SubstDrive = 'e';
  CfgKeyword = "PathSrc";
  char text[] = "?:\\data";
  PatternList list;
  EXPECT_EQ(::GetParam(&list, text, 'p', false, nullptr, false), 1);
  EXPECT_EQ(Values(list), std::vector<std::string>{"e:\\data"});
  char upper[] = "?:\\data";
  PatternList skip, files;
  // Given a second list, the parser looks up what each path names, and a missing path would be
  // dropped.
  os_.AddDir("e:\\data");
  EXPECT_EQ(::GetParam(&skip, upper, 'p', true, nullptr, true, &files), 1);
  EXPECT_EQ(Values(skip), std::vector<std::string>{"E:\\DATA"});
}

TEST_F(Values_, SkipPathsGoByWhatTheyName) {
  os_.AddDir("C:\\dir");
  os_.AddFile("C:\\file.txt", "", FILE_ARCHIVED);
  os_.AddDir("C:\\");
  // A busy path is kept and goes to the file list, while one with access denied is dropped.
  os_.Fail("DosQueryPathInfo", "C:\\busy", ERROR_SHARING_VIOLATION);
  os_.Fail("DosQueryPathInfo", "C:\\denied", ERROR_ACCESS_DENIED);
  CfgKeyword = "SkipSrcPath";
  char text[] = "C:\\dir\\ C:\\file.txt C:\\missing C:\\busy C:\\denied C:";
  PatternList dirs, files;
  // Six paths, two dropped: the directory, the file, the busy path, and "C:", which is stored as
  // the root "C:\".
  EXPECT_EQ(::GetParam(&dirs, text, 'p', true, nullptr, true, &files), 3 + 1);
  EXPECT_EQ(Values(dirs), (std::vector<std::string>{"C:\\DIR", "C:\\"}));
  EXPECT_EQ(Values(files), (std::vector<std::string>{"C:\\FILE.TXT", "C:\\BUSY"}));
  EXPECT_EQ(os_.screen, "");  // missing and unreadable paths are dropped without a word
}

TEST_F(Values_, SecondValueTakesBackWhatTheKeywordAppended) {
  CfgKeyword = "PathSrc";
  PatternList list;
  char first[] = "C:\\keep";
  ASSERT_EQ(::GetParam(&list, first, 'p', true, nullptr, false), 1);
  char second[] = "C:\\a C:\\b";
  // The refusal also takes back C:\a, which was accepted before the second value turned up, but
  // not C:\keep from the earlier call.
  EXPECT_EQ(::GetParam(&list, second, 'p', false, nullptr, false), -1);
  EXPECT_EQ(Values(list), std::vector<std::string>{"C:\\keep"});
  char third[] = "C:\\next";
  // Appending again shows that the end of the list moved back too: the new value directly follows
  // C:\keep.
  EXPECT_EQ(::GetParam(&list, third, 'p', true, nullptr, false), 1);
  EXPECT_EQ(Values(list), (std::vector<std::string>{"C:\\keep", "C:\\next"}));
}

TEST_F(Values_, CaseMappingFailureRefusesWithSystemText) {
  os_.Fail("DosMapCase", "", ERROR_INVALID_FUNCTION);
  os_.texts[ERROR_INVALID_FUNCTION] = "SYS0001: Incorrect function.\r\n";
  // The directory exists, so case mapping is the only reason left to refuse the paths.
  os_.AddDir("C:\\dir");
  CfgKeyword = "SkipSrcDir";
  char names[] = "tmp other";
  PatternList list;
  EXPECT_EQ(::GetParam(&list, names, 'n', true, nullptr, true), 0);  // the first failure stops the keyword
  char paths[] = "C:\\dir C:\\dir";
  PatternList dirs, files;
  EXPECT_EQ(::GetParam(&dirs, paths, 'p', true, nullptr, true, &files), 0);  // each path refused alone
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(dirs.Empty());
  // One message for the names, as "other" is never reached, but two for the paths.
  EXPECT_EQ(os_.screen,
            "\nError: line 5: 'tmp' ckipped. DosMapCase: SYS0001: Incorrect function."
            "\nError: line 5: path 'C:\\dir' ignored. DosMapCase: SYS0001: Incorrect function."
            "\nError: line 5: path 'C:\\dir' ignored. DosMapCase: SYS0001: Incorrect function.");
}

struct ScalarCase {
  const char* keyword;
  char type;
  std::string text;
  int result;
  // Both this and number are compared on success, so the one that the type does not fill is
  // expected at its default, false or 0.
  bool yes;
  std::int32_t number;
  std::string screen;
};

// A bad first word is refused before a second is noticed: "maybe yes" gives 0, "yes no" gives -1.
// Hex takes up to two digits and stops at the first other character, so "2x" is 2, but "121" and
// "g1" are refused. Decimal never refuses a single word: "7abc" is 7, "abc" is 0, and values
// beyond 32 bits stop at the nearest limit. The lowest is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
const ScalarCase kScalarCases[] = {
    {"SubDir", 'b', "YES", 1, true, 0, ""},
    {"SubDir", 'b', "y", 1, true, 0, ""},
    {"SubDir", 'b', "No", 1, false, 0, ""},
    {"SubDir", 'b', "\" n \"", 1, false, 0, ""},
    {"SubDir", 'b', "yes no", -1, false, 0, E("keyword 'SubDir' has more than 1 value, ignored.")},
    {"SubDir", 'b', "maybe yes", 0, false, 0, E("incorrect argument 'SubDir maybe', ignored.")},
    {"SubDir", 'b', "yes ; no", 1, true, 0, ""},
    {"CmpAttrMask", 'h', "21", 1, false, 0x21, ""},
    {"CmpAttrMask", 'h', "F", 1, false, 0xF, ""},
    {"CmpAttrMask", 'h', "2x", 1, false, 2, ""},
    {"CmpAttrMask", 'h', "121", -1, false, 0, E("incorrect argument 'CmpAttrMask 121', ignored.")},
    {"CmpAttrMask", 'h', "g1", -1, false, 0, E("incorrect argument 'CmpAttrMask g1', ignored.")},
    {"ScrLvl", 'd', "7abc", 1, false, 7, ""},
    {"ScrLvl", 'd', "abc", 1, false, 0, ""},
    {"ScrLvl", 'd', "+3", 1, false, 3, ""},
    {"ScrLvl", 'd', "-3", 1, false, -3, ""},
    {"ScrLvl", 'd', "\"  8\"", 1, false, 8, ""},
    {"ScrLvl", 'd', "0 6", -1, false, 0, E("keyword 'ScrLvl' has more than 1 value, ignored.")},
    {"ErrExit", 'd', "99999999999999999999", 1, false, 2147483647, ""},
    {"ErrExit", 'd', "2147483648", 1, false, 2147483647, ""},
    {"ErrExit", 'd', "-99999999999999999999", 1, false, -2147483647 - 1, ""},
};

void PrintTo(const ScalarCase& c, std::ostream* os) { *os << c.keyword << " " << c.text.substr(0, 40); }

class ScalarValues : public FakeOsTest, public ::testing::WithParamInterface<ScalarCase> {};

TEST_P(ScalarValues, CheckAndConvert) {
  const ScalarCase& c = GetParam();
  CfgKeyword = c.keyword;
  std::string text = c.text;
  ParamValue v;
  const int r = ::GetParam(nullptr, text.data(), c.type, false, &v, false);
  EXPECT_EQ(r, c.result);
  if (r > 0) {
    EXPECT_EQ(v.yes, c.yes);
    EXPECT_EQ(v.number, c.number);
  }
  EXPECT_EQ(os_.screen, c.screen);
}

INSTANTIATE_TEST_SUITE_P(Table, ScalarValues, ::testing::ValuesIn(kScalarCases));

TEST_F(Values_, FileNames) {
  CfgKeyword = "LogName";
  // File names lose their leading backslashes, and nothing is left of a name made only of them:
  // result 0 without a message. The limit is 259 characters, not the 255 of type 'n'.
  struct {
    std::string text;
    int result;
    std::string value;
    std::string screen;
  } cases[] = {
      {"\\logs\\run.log", 1, "logs\\run.log", ""},
      {"\"  my log.txt  \"", 1, "my log.txt", ""},
      {"\\\\", 0, "", ""},
      {std::string(259, 'l'), 1, std::string(259, 'l'), ""},
      {std::string(260, 'l'), 0, "", E("too long name '" + std::string(260, 'l') + "', ignored.")},
      {"a.log b.log", -1, "", E("keyword 'LogName' has more than 1 value, ignored.")},
  };
  for (auto& c : cases) {
    os_.screen.clear();
    ParamValue v;
    std::string text = c.text;
    EXPECT_EQ(::GetParam(nullptr, text.data(), 's', false, &v, false), c.result) << c.text;
    if (c.result > 0) {
      EXPECT_EQ(v.text, c.value);
    }
    EXPECT_EQ(os_.screen, c.screen) << c.text;
  }
}

TEST_F(Values_, DriveOfPath) {
  // Room for letter, colon, backslash and the closing zero.
  char root[4] = {};
  EXPECT_EQ(::DriveOfPath("d:\\x", root), 4);
  EXPECT_STREQ(root, "D:\\");
  // The root is optional; the answer is the drive's number, from A = 1 to Z = 26.
  EXPECT_EQ(::DriveOfPath("Z:", nullptr), 26);
  EXPECT_EQ(::DriveOfPath("A:", root), 1);
  EXPECT_STREQ(root, "A:\\");
  EXPECT_EQ(os_.screen, "");
  EXPECT_EQ(::DriveOfPath("", root), -1);
  EXPECT_EQ(::DriveOfPath("\\x", root), -1);
  // '@' comes directly before 'A' in ASCII, so this checks the lower edge of the letter range.
  EXPECT_EQ(::DriveOfPath("@:\\x", root), -1);
  // The screen is not cleared between the three calls, so their messages stand in call order; an
  // empty path is shown as '?'.
  EXPECT_EQ(os_.screen, E("undefined drive in path '?'.") + E("undefined drive in path '\\x'.") +
                            E("incorrect drive '@' in '@:\\x'."));
  EXPECT_EQ(gRunCounters[Counter::Errors], 3u);
}

}  // namespace
