// The pattern lists reuse their nodes from pass to pass, and a keyword's values can be taken back.
#include "records/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_os.h"

namespace {

class PatternList_ : public testos::UnitTest {};
class DirPath_ : public testos::UnitTest {};

std::vector<std::string> Values(const PatternList& l) {
  std::vector<std::string> out;
  for (const char* v : l) out.emplace_back(v);
  return out;
}

TEST_F(PatternList_, ReusesNodesAfterClear) {
  PatternList l;
  EXPECT_TRUE(l.Empty());
  l.Append("A");
  l.Append("B");
  l.Append("C");
  EXPECT_EQ(Values(l), (std::vector<std::string>{"A", "B", "C"}));
  l.Clear();
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(Values(l), std::vector<std::string>{});
  l.Append("X");
  // The old third node is still behind, but the list ends at the first node without a value.
  EXPECT_EQ(Values(l), std::vector<std::string>{"X"});
  EXPECT_STREQ(l.First(), "X");
}

TEST_F(PatternList_, RewindTakesBackOneKeywordsValues) {
  PatternList l;
  l.Append("KEEP");
  PatternNode* mark = l.Mark();
  l.Append("DROP1");
  l.Append("DROP2");
  l.Rewind(mark);
  EXPECT_EQ(Values(l), std::vector<std::string>{"KEEP"});
  l.Append("NEXT");
  EXPECT_EQ(Values(l), (std::vector<std::string>{"KEEP", "NEXT"}));
}

TEST_F(DirPath_, ExtendAndCutBackAroundDriveRoot) {
  DirPath p;
  p.Set("D:\\");
  p.Extend("a");
  EXPECT_EQ(p.view(), "D:\\a");
  p.Extend("b");
  EXPECT_EQ(p.view(), "D:\\a\\b");
  p.CutBack();
  EXPECT_EQ(p.view(), "D:\\a");
  p.CutBack();
  EXPECT_EQ(p.view(), "D:");  // left a first-level directory: the root without its backslash
  EXPECT_STREQ(p.Sep(), "\\");
  p.Extend("c");
  EXPECT_EQ(p.view(), "D:\\c");
  p.Set("D:\\");
  p.CutBack();
  EXPECT_EQ(p.view(), "D:\\");  // a root as preparation wrote it is not cut
  EXPECT_STREQ(p.Sep(), "");
}

}  // namespace
