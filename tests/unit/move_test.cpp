// DosMove of a layer without a rename of its own (the atomic copy, then the old name removed): what
// the stream copy relies on to put a finished file in place.
#include <gtest/gtest.h>

#include <string>

#include "fake_os.h"

namespace {

// The in-memory platform with its own rename taken away, so that the move is the copy and removal.
class MoveTest : public testos::UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    os_.ownRename = false;
    os_.AddDir("D:\\dir");
  }
};

TEST_F(MoveTest, ReplacesTheTargetWithEverythingTheFileCarries) {
  testos::MemOs::Entry& made = os_.AddFile("D:\\dir\\new", "the new data", FILE_READONLY | FILE_ARCHIVED);
  made.eas = {{0, "COMMENT", "kept"}};
  made.date = FDATE{24, 12, 45};
  made.time = FTIME{7, 33, 21};
  os_.AddFile("D:\\dir\\old", "the old data, longer");
  EXPECT_EQ(DosMove("D:\\dir\\new", "D:\\dir\\old"), NO_ERROR);
  EXPECT_FALSE(os_.Exists("D:\\dir\\new"));
  ASSERT_TRUE(os_.Exists("D:\\dir\\old"));
  const testos::MemOs::Entry& moved = *os_.Find("D:\\dir\\old");
  EXPECT_EQ(moved.data, "the new data");
  EXPECT_EQ(moved.date.day, 24);
  EXPECT_EQ(moved.time.minutes, 33);
  EXPECT_EQ(testos::Show(moved.eas), "[COMMENT=kept]");
  EXPECT_EQ(moved.attr, FILE_READONLY | FILE_ARCHIVED);
  EXPECT_EQ(os_.Calls("DosCopy"), 1u) << "the move is the layer's copy";
}

TEST_F(MoveTest, RefusesAReadOnlyTargetAndADirectory) {
  os_.AddFile("D:\\dir\\new", "n");
  os_.AddFile("D:\\dir\\ro", "read-only", FILE_READONLY);
  os_.AddDir("D:\\dir\\sub");
  EXPECT_EQ(DosMove("D:\\dir\\new", "D:\\dir\\ro"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(os_.Data("D:\\dir\\ro"), "read-only");
  EXPECT_EQ(DosMove("D:\\dir\\new", "D:\\dir\\sub"), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(os_.Exists("D:\\dir\\sub\\new"));
  EXPECT_EQ(os_.Data("D:\\dir\\new"), "n");
}

TEST_F(MoveTest, AFailedRemovalOfTheSourceIsAnsweredWithTheCopyInPlace) {
  os_.AddFile("D:\\dir\\new", "n", FILE_READONLY);
  os_.Fail("DosDelete", "D:\\dir\\new", ERROR_SHARING_VIOLATION);
  EXPECT_EQ(DosMove("D:\\dir\\new", "D:\\dir\\copy"), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(os_.Data("D:\\dir\\copy"), "n") << "the copy is complete before the old name goes";
  EXPECT_TRUE(os_.Exists("D:\\dir\\new"));
}

}  // namespace
