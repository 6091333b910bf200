// Wildcard matching and the list and path matchers of the selection rules.
#include "select/select.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "fake_os.h"
#include "records/settings.h"

namespace {

struct WildCase {
  const char* name;
  const char* pattern;
  int answer;  // 0 match, 1 no match
};

// The names are upper-case already, as MatchList hands them over.
constexpr WildCase kWildCases[] = {
    // The plain rules.
    {"README", "*", 0},
    {"README", "*.*", 1},  // the dot is an ordinary character
    {"READ.ME", "*.*", 0},
    {"README.", "*.*", 0},
    {"", "?", 1},
    {"ABC", "A?C", 0},
    {"READ.ME.TXT", "*.TXT", 0},
    {"A", "A*", 0},
    {"ANY", "**", 0},
    {"README", "README", 0},
    {"README", "READM", 1},
    {"READM", "README", 1},
    // The empty name and the empty pattern.
    {"", "", 0},
    {"", "*", 0},
    {"", "***", 0},
    {"", "*?", 1},
    {"A", "", 1},
    // Runs of stars act as one; a "?" inside the run still takes one character.
    {"ABC", "A***C", 0},
    {"AC", "A**?C", 1},
    {"ABC", "A**?C", 0},
    {"ABC", "*?", 0},
    {"A", "?*", 0},
    {"AB", "AB**", 0},
    {"AB", "AB*?", 1},
    // A star before a literal that repeats: the first occurrence is not always the right one.
    {"AAB", "*AB", 0},
    {"ABAB", "*AB", 0},
    {"ABABC", "*ABC", 0},
    {"ABACAB", "*AB", 0},
    {"ABCBCD", "*BC*D", 0},
    {"MISSISSIPPI", "*ISSIP*", 0},
    {"MISSISSIPPI", "M*ISSIP?I", 0},
    {"AXAAB", "*A?B", 0},
    {"XAYAZ", "*A?Z", 1},
    {"XAYBZ", "*A?B*", 0},
    {"ABAB", "*ABA", 1},
    // "?" at the end wants exactly one more character.
    {"AB", "A?", 0},
    {"A", "A?", 1},
    {"ABC", "A?", 1},
    {"ABC", "*B?", 0},
    {"AB", "*B?", 1},
    // Bytes above 127 are bytes like any other.
    {"\xC4X", "?X", 0},
    {"\xC4X", "\xC4*", 0},
};

class WildCmpTest : public testos::UnitTest {};

TEST_F(WildCmpTest, Table) {
  for (const WildCase& c : kWildCases) {
    EXPECT_EQ(WildCmp(c.name, c.pattern), c.answer)
        << "name '" << c.name << "' pattern '" << c.pattern << "'";
  }
}

class Matchers : public testos::UnitTest {};

PatternList ListOf(std::initializer_list<const char*> values) {
  PatternList l;
  for (const char* v : values) l.Append(v);
  return l;
}

TEST_F(Matchers, MatchListByKind) {
  const PatternList dirs = ListOf({"TEMP", "TEMP*", "OBJ"});
  const PatternList files = ListOf({"*.BAK", "NOTE?.TXT"});
  struct Case {
    const char* name;
    const PatternList* list;
    MatchKind kind;
    int answer;
  };
  const Case cases[] = {
      {"temp", &dirs, MatchKind::Directory, 1},  // any letter case
      {"Obj", &dirs, MatchKind::Directory, 1},
      {"TEMPORARY", &dirs, MatchKind::Directory, 0},  // directory names are whole names: no wildcards
      {"TEM", &dirs, MatchKind::Directory, 0},
      {"old.bak", &files, MatchKind::File, 1},
      {"Note1.txt", &files, MatchKind::File, 1},
      {"note12.txt", &files, MatchKind::File, 0},
      {"bak", &files, MatchKind::File, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchList(c.name, *c.list, c.kind, MatchUse::Skip), c.answer) << c.name;
  }
  // The candidate is upper-cased in a copy: the caller's name keeps its case.
  char name[] = "temp";
  EXPECT_EQ(MatchList(name, dirs, MatchKind::Directory, MatchUse::Skip), 1);
  EXPECT_STREQ(name, "temp");
}

TEST_F(Matchers, FailedCaseMappingMatchesNothing) {
  os_.Fail("DosMapCase", "", ERROR_INVALID_PARAMETER);
  const PatternList all = ListOf({"*"});
  EXPECT_EQ(MatchList("a", all, MatchKind::File, MatchUse::Skip), 0);
  EXPECT_EQ(MatchList("a", all, MatchKind::File, MatchUse::Copy), 0);
  // The path matchers answer skip instead.
  const PatternList paths = ListOf({"D:\\OTHER"});
  EXPECT_EQ(ChkSkipDir("D:\\a", paths, "src", SkipStyle::Plain), 0);
  EXPECT_EQ(ChkSkipFile("D:\\a\\f", paths, "src", SkipStyle::Sync), 0);
}

TEST_F(Matchers, PathsAreWholePaths) {
  const PatternList paths = ListOf({"D:\\DATA\\TEMP", "D:\\F.TXT"});
  struct Case {
    const char* path;
    int answer;  // 1 go on, 0 skip
  };
  const Case cases[] = {
      {"d:\\data\\temp", 0},      {"D:\\Data\\Temp", 0},
      {"D:\\DATA\\TEMP2", 1},  // a sibling that only begins alike
      {"D:\\DATA\\TEM", 1},       {"D:\\DATA", 1},
      {"D:\\DATA\\TEMP\\SUB", 1},  // below a listed path: the walk never gets there
      {"d:\\f.txt", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChkSkipDir(c.path, paths, "src", SkipStyle::Plain), c.answer) << c.path;
    EXPECT_EQ(ChkSkipFile(c.path, paths, "dst", SkipStyle::Sync), c.answer) << c.path;
  }
}

TEST_F(Matchers, LongestCandidatesStayInBounds) {
  // A 259-character directory path with a 255-character name is still compared whole.
  std::string path = "D:\\" + std::string(256, 'A') + "\\" + std::string(255, 'b');
  std::string upper = path;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  PatternList paths;
  paths.Append(upper.c_str());
  EXPECT_EQ(ChkSkipFile(path.c_str(), paths, "src", SkipStyle::Sync), 0);
  std::string other = path;
  other.back() = 'c';
  EXPECT_EQ(ChkSkipFile(other.c_str(), paths, "src", SkipStyle::Sync), 1);
}

}  // namespace
