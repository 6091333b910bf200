// Message lines, counting, and system texts of return codes.
#include <gtest/gtest.h>

#include <string>

#include "fake_os.h"

namespace {

class Msg : public testos::FakeOsTest {};

TEST_F(Msg, SystemTextsBecomeOneLine) {
  os_.texts[2] = "SYS0002: The system cannot\r\nfind the file\r\n specified.\r\n\r\n";
  os_.texts[5] = "SYS0005: Access 100% denied.\n";
  os_.texts[4] = "SYS0004: never looked up.";
  os_.texts[488] = "SYS0488: never looked up.";
  struct {
    APIRET rc;
    const char* text;
  } cases[] = {
      {2, "SYS0002: The system cannot find the file  specified."},
      {5, "SYS0005: Access 100 denied."},
      {4, "rc=4"},      // not among the codes with a text
      {488, "rc=488"},  // above the last listed code
      {3, "rc=3"},      // listed, but the message file has no text
      {123456, "rc=123456"},
  };
  for (const auto& c : cases) {
    SysErrText(c.rc);
    EXPECT_STREQ(ErrText, c.text) << c.rc;
  }
  SysErrText(2);
  EXPECT_EQ(os_.lastMsgFile, "OSO001.MSG");
  EXPECT_EQ(os_.lastMsgCb, 2047u);
}

TEST_F(Msg, SystemTextFillingTheBufferStaysBounded) {
  os_.texts[2] = std::string(5000, 'x');
  SysErrText(2);
  EXPECT_EQ(std::string(ErrText), std::string(2047, 'x'));
}

TEST_F(Msg, LinesKindsAndCounting) {
  struct {
    std::int32_t level;
    char kind;
    std::uint32_t line;
    const char* text;
    const char* detail;
    std::string shown;
  } cases[] = {
      {2, 'w', 12, "text", nullptr, "\nWarn : line 12: text "},
      {2, 'e', 0, "call:", "SYS0002: gone.", "\nError: call: SYS0002: gone."},
      {0, 'f', 0, "fatal", nullptr, "\nFatal: fatal "},
      {3, 'i', 0, "info", nullptr, "\nInfo : info "},
      {4, 's', 0, "stat", nullptr, "\nStat : stat "},
      {8, 'd', 0, "debug", nullptr, "\nDebug: debug "},
      {1, 'b', 0, "banner", nullptr, "\n****** banner "},
      {0, 'l', 0, "log only", nullptr, ""},
      {1, 0, 0, "plain", nullptr, "\nplain "},
      {1, 'x', 0, "odd", nullptr, "\n? : odd "},
      {1, 'i', 0, nullptr, nullptr, "\nInfo :  "},
  };
  for (const auto& c : cases) {
    os_.screen.clear();
    WriteMsg(c.level, c.kind, c.line, c.text, c.detail);
    EXPECT_EQ(os_.screen, c.shown) << c.kind;
  }
  EXPECT_EQ(gRunCounters[Counter::Errors], 2u);   // the error and the fatal message
  EXPECT_EQ(gPassCounters[Counter::Errors], 1u);  // fatal messages count for the run only
  EXPECT_EQ(gRunCounters[Counter::Warns], 1u);
  EXPECT_EQ(gPassCounters[Counter::Warns], 1u);
}

TEST_F(Msg, LevelFilterCountsHiddenMessages) {
  gRunSettings.ScrLvl = 0;
  gRunSettings.LogLvl = 0;
  WriteMsg(2, 'e', 0, "hidden", nullptr);
  WriteMsg(0, 'i', 0, "shown", nullptr);
  EXPECT_EQ(os_.screen, "\nInfo : shown ");
  EXPECT_EQ(gRunCounters[Counter::Errors], 1u);
  EXPECT_FALSE(MsgWanted(1));
  gRunSettings.LogLvl = 7;
  EXPECT_TRUE(MsgWanted(7));
  EXPECT_FALSE(MsgWanted(8));
}

TEST_F(Msg, OverlongLineIsCutAtItsBuffer) {
  const std::string text(2047, 't');
  const std::string detail(2047, 'd');
  WriteMsg(2, 'e', 4000000000u, text.c_str(), detail.c_str());
  const std::string head = "\nError: line 4000000000: ";
  ASSERT_EQ(os_.screen.size(), 4095u);
  EXPECT_EQ(os_.screen.substr(0, head.size()), head);
  EXPECT_EQ(os_.screen.substr(head.size(), 2047), text);
  EXPECT_EQ(os_.screen[head.size() + 2047], ' ');
}

TEST_F(Msg, LongPathsMessagesAreNeverCut) {
  // Two paths at the host's limit, every byte of them shown as an escape, and a system text at
  // its own limit: the message and its line come out whole.
  gRunSettings.LongPaths = true;
  const std::string path(4095, '\x01');
  std::string escaped;
  for (std::size_t i = 0; i < path.size(); ++i) escaped += "\\x01";
  FormatMsg("'%s' -> '%s' error. DosCopy:", path.c_str(), path.c_str());
  const std::string want = "'" + escaped + "' -> '" + escaped + "' error. DosCopy:";
  EXPECT_EQ(std::string(MsgBuf), want);
  const std::string detail(2047, 'd');
  WriteMsg(2, 'e', 4000000000u, MsgBuf, detail.c_str());
  EXPECT_EQ(os_.screen, "\nError: line 4000000000: " + want + " " + detail);
}

TEST_F(Msg, FormatMsgIsBounded) {
  const std::string big(3000, 'z');
  FormatMsg("'%s'", big.c_str());
  EXPECT_EQ(std::string(MsgBuf).size(), kMsgBufSize - 1);
}

TEST_F(Msg, FormatMsgEscapesWhatItInserts) {
  struct {
    std::string made;
    std::string want;
  } cases[] = {
      // The format's own text, tabs and line feeds included, goes through; inserted texts do not.
      {FormatMsg("\t'%s'\n", "a\nb\tc\x1b\x7f"), "\t'a\\x0Ab\\x09c\\x1B\\x7F'\n"},
      {FormatMsg("'%s'", "na\xc3\xafve \xe2\x82\xac \x80\xff"), "'na\xc3\xafve \xe2\x82\xac \x80\xff'"},
      // The other conversions as the C library writes them.
      {FormatMsg("%lu|%d|%c|%2.1x|%%|%5s|%-4s|%.2s|%*d", 4000000000ul, -7, 'Q', 0x27u, "ab", "c", "xyz", 3,
                 9),
       "4000000000|-7|Q|27|%|   ab|c   |xy|  9"},
      // Width and precision count what is shown, and bytes of the argument.
      {FormatMsg("[%6s][%.3s]", "\x01z", "ab\ncd"), "[ \\x01z][ab\\x0A]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made, c.want);
}

TEST_F(Msg, FormatMsgCutsBetweenEscapes) {
  // Every cut position near the end of the buffer: the text ends before an escape that would
  // not fit whole.
  for (std::size_t lead = kMsgBufSize - 8; lead < kMsgBufSize; ++lead) {
    const std::string text = std::string(lead, 'a') + "\x1b\x1b\x1b";
    const std::string made = FormatMsg("%s", text.c_str());
    const std::size_t room = kMsgBufSize - 1;
    std::string want(std::min(lead, room), 'a');
    for (int i = 0; i < 3 && want.size() + 4 <= room; ++i) want += "\\x1B";
    EXPECT_EQ(made, want) << lead;
  }
}

}  // namespace
