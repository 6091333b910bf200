// Last-write stamps over the host's whole range: a same-size rewrite is told apart by its stamp
// wherever the stamp lies (before 1980, after 2107, before 1970, in the hour that a clock change
// repeats), and a rewrite within the same two-second unit (counted in UTC) still compares equal.
#include <ctime>

#include "backup_fixture.h"

namespace e2e {
namespace {

constexpr char kCopied[] = "Debug:   + copy 'S:\\f.txt'\n";
constexpr char kSame[] = "Debug:   * same dst file 'D:\\bak\\f.txt'\n";
constexpr char kNewYork[] = "America/New_York";

// Seconds since the epoch of a UTC calendar time.
std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&tm));
}

class StampTest : public BackupTest {
 protected:
  // The zone the runs see (the host's own setting is never taken).
  void Zone(const char* tz) { SetEnv("TZ", tz); }
  // What the run reported of f.txt, its status checked.
  std::string Run() {
    const RunResult r = Backup();
    EXPECT_EQ(r.status, 0) << r.screen;
    return Actions(r.screen);
  }
};

struct StampCase {
  const char* what;
  const char* tz;
  std::int64_t first;  // the backed-up file's stamp (seconds; nanoseconds below)
  std::int64_t second;
  bool copied;  // whether the rewrite is copied
};

// 2026-11-01 in New York: 01:00 to 01:59 local time comes twice, at 05:00 UTC (EDT) and 06:00
// (EST).
const std::int64_t kRepeated = Utc(2026, 11, 1, 5, 30);

TEST_F(StampTest, ASameSizeRewriteIsCopiedWhateverItsStampAndASameUnitOneIsNot) {
  const std::int64_t lastUnit = Utc(2107, 12, 31, 23, 59, 58);  // the last one FDATE/FTIME carry
  const std::vector<StampCase> cases = {
      {"1950", "UTC", Utc(1950, 1, 1), Utc(1950, 7, 1, 12), true},
      {"1975 to 1972", "UTC", Utc(1975, 5, 5, 5, 5, 5), Utc(1972, 2, 2, 2, 2, 2), true},
      {"1970: 0 to 2", "UTC", 0, 2, true},
      {"1970: 0 to 1, same unit", "UTC", 0, 1, false},
      {"1969 to 1970: -1 to 0", "UTC", -1, 0, true},
      {"1969: -2 to -1, same unit", "UTC", -2, -1, false},
      {"1969: -3 to -2", "UTC", -3, -2, true},
      {"2107 to 2108", "UTC", Utc(2107, 6, 1), Utc(2108, 6, 1), true},
      {"the last unit of 2107 to 2108", "UTC", lastUnit, lastUnit + 2, true},
      {"the last unit of 2107, one second on", "UTC", lastUnit, lastUnit + 1, false},
      {"2120 to 2200", "UTC", Utc(2120, 1, 1), Utc(2200, 1, 1), true},
      {"2200, a day on", "UTC", Utc(2200, 3, 1), Utc(2200, 3, 2), true},
      {"2200, one second on", "UTC", Utc(2200, 3, 1), Utc(2200, 3, 1, 0, 0, 1), false},
      {"the repeated hour, an hour on", kNewYork, kRepeated, kRepeated + 3600, true},
      {"the repeated hour, an hour back", kNewYork, kRepeated + 3600, kRepeated, true},
      {"the repeated hour, one second on", kNewYork, kRepeated + 3600, kRepeated + 3601, false},
      {"New York in summer, two seconds on", kNewYork, Utc(2026, 7, 1, 12), Utc(2026, 7, 1, 12, 0, 2), true},
      {"New York in summer, one second on", kNewYork, Utc(2026, 7, 1, 12), Utc(2026, 7, 1, 12, 0, 1), false},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.what);
    Zone(c.tz);
    fs::remove_all(Src());
    fs::create_directories(Src());
    EmptyBak();
    Write(Src("f.txt"), "AAAA");
    SetMtime(Src("f.txt"), c.first, 250000000);
    ASSERT_EQ(Run(), kCopied);
    ASSERT_EQ(Mirror(), "");
    const Tree backedUp = ReadTree(Bak());

    Write(Src("f.txt"), "BBBB");
    SetMtime(Src("f.txt"), c.second, 750000000);
    EXPECT_EQ(Run(), c.copied ? kCopied : kSame);
    if (c.copied) {
      EXPECT_EQ(Mirror(), "");
      EXPECT_EQ(Read(Bak("f.txt")), "BBBB");
    } else {
      EXPECT_EQ(DiffTrees(backedUp, ReadTree(Bak())), "") << "a same file was changed";
    }
    EXPECT_EQ(Run(), kSame) << "nothing is copied twice";
  }
}

// A source rewritten while its copy waits, at the same size and in the listed stamp's two-second
// unit, outside the years FDATE/FTIME carry: the copy gets a stamp one unit before the listed
// one, so that the next run copies again; the one after finds them the same.
TEST_F(StampTest, ARewriteInTheListedUnitDuringTheCopyIsCopiedAgainOutsideTheFieldsYears) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  struct Case {
    const char* what;
    std::string faults;
    std::int64_t listed;
  };
  const std::vector<Case> cases = {
      {"layer copy, 1950", "DosCopyRead,*f.txt,pause,1", Utc(1950, 1, 1)},
      {"layer copy, 2200", "DosCopyRead,*f.txt,pause,1", Utc(2200, 1, 1)},
  };
  Zone("UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    fs::create_directories(Src());
    EmptyBak();
    Write(Src("f.txt"), "AAAA");
    SetMtime(Src("f.txt"), c.listed, 0);
    SetEnv("ZMR_FAULTS", c.faults);
    Spawned run = SpawnCfg("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\nPathDst D:\\bak\n");
    ASSERT_TRUE(WaitStopped(run));
    Write(Src("f.txt"), "BBBB");
    SetMtime(Src("f.txt"), c.listed + 1, 500000000);
    Continue(run);
    const RunResult r = Finish(run);
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(Actions(r.screen), kCopied) << r.screen;
    EXPECT_EQ(ReadTree(Bak()).at("f.txt").mtimeNs, (c.listed - 2) * 1000000000) << "one unit before";
    ClearEnv("ZMR_FAULTS");
    EXPECT_EQ(Run(), kCopied);
    EXPECT_EQ(Mirror(), "");
    EXPECT_EQ(Run(), kSame);
  }
}

}  // namespace
}  // namespace e2e
