// The run's frame: the start line and the last line with their local time texts, and the early
// end when the drives cannot be read.
#include <algorithm>
#include <ctime>

#include "run_fixture.h"

namespace e2e {
namespace {

class RunSequence : public RunTest {};

// The 24-character text of a calendar time, with English names.
std::string LocalText(std::time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

TEST_F(RunSequence, StartAndLastLinesCarryTheLocalTime) {
  SetEnv("LC_ALL", "de_DE.UTF-8");  // the names stay English whatever the locale
  SetEnv("TZ", "Pacific/Chatham");  // a zone far from UTC, with minutes of its own
  setenv("TZ", "Pacific/Chatham", 1);
  tzset();
  const std::time_t before = WallSeconds();
  const RunResult r = Cfg("PathSrc S:\\\nPathDst D:\\\n");
  const std::time_t after = WallSeconds();
  std::vector<std::string> texts;  // every local time text the run may have shown
  for (std::time_t t = before; t <= after; ++t) texts.push_back(LocalText(t));
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(r.status, 0);
  const std::string raw = Read(P("zmr.log"));
  const std::string start = "\n****** ";
  ASSERT_EQ(raw.substr(0, start.size()), start);
  const std::string startText = raw.substr(start.size(), 24);
  const std::size_t lastAt = raw.rfind("\n****** ");
  const std::string endText = raw.substr(lastAt + start.size(), 24);
  EXPECT_NE(std::find(texts.begin(), texts.end(), startText), texts.end()) << startText << " vs " << texts[0];
  EXPECT_NE(std::find(texts.begin(), texts.end(), endText), texts.end()) << endText << " vs " << texts[0];
  const std::string tail = raw.substr(lastAt + start.size() + 24);
  EXPECT_TRUE(tail == " * Finished * Time spent 0 sec.\n " || tail == " * Finished * Time spent 1 sec.\n ")
      << tail;
  EXPECT_EQ(raw.substr(start.size() + 24, 29), " * Kestrova v 0.0.1 started. ");
}

TEST_F(RunSequence, UnreadableDriveMapEndsTheRun) {
  SetEnv("ZMR_DRIVES", "S=relative/dir");
  const RunResult r = Cfg("PathSrc S:\\\nPathDst D:\\\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.screen,
            kStartLine +
                Fatal("DosQueryCurrentDisk:", SysText(15) + " Malformed ZMR_DRIVES entry 'S=relative/dir'.") +
                LastLine(true));
  EXPECT_FALSE(fs::exists(P("zmr.log")));
}

}  // namespace
}  // namespace e2e
