// The stream copy that follows a sharing violation, against an in-memory platform: writes that
// take only part of a block, a source that shrank since it was listed, failures at every step
// leaving the old destination in place and no staged file behind, and staged names taken by
// files of the user's passed over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "fake_os.h"
#include "records/counters.h"
#include "records/settings.h"

namespace {

// Every DosCopy refused as by a file another process holds open, so that the stream copy runs.
class StreamCopyTest : public testos::UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    gRunSettings.ScrLvl = 0;
    gRunSettings.LogLvl = 0;
    gPassSettings.SrcDir.Set("S:\\data");
    gPassSettings.DstDir.Set("D:\\bak");
    gPassSettings.EaOn = false;
    gPassSettings.CmpAttrMask = 0x27;
    gPassSettings.UseArchive = true;
    gPassSettings.CmpFileEA = false;
    Fresh();
  }
  // No entries but the source file's directory (the current one) and the destination directory.
  void Fresh() {
    os_.entries.clear();
    os_.faults.clear();
    os_.calls.clear();
    os_.AddDir("C:\\");
    os_.AddDir("D:\\bak");
    os_.Fail("DosCopy", "", ERROR_SHARING_VIOLATION);
  }

  // The walk found big.bin of listed bytes; it holds content now.
  void Process(const std::string& content, std::size_t listed) {
    os_.AddFile("big.bin", content, FILE_ARCHIVED | FILE_READONLY);
    FileRecord rec;
    std::strcpy(rec.Name, "big.bin");
    rec.NameLen = 7;
    rec.Size = listed;
    rec.Attr = FILE_ARCHIVED | FILE_READONLY;
    ProcessFile(rec);
  }
  void Process(const std::string& content) { Process(content, content.size()); }
  std::uint32_t Copied() const { return gPassCounters[Counter::FilesCopy]; }
  std::uint32_t Failed() const { return gPassCounters[Counter::FailFiles]; }
  // The calls that change something, in order.
  std::vector<std::string> Changes() const {
    std::vector<std::string> out;
    for (const std::string& c : os_.calls) {
      if (c.rfind("DosSetFileInfo", 0) == 0 || c.rfind("DosMove", 0) == 0 || c.rfind("DosDelete", 0) == 0 ||
          c.rfind("DosSetPathInfo", 0) == 0)
        out.push_back(c);
    }
    return out;
  }
  // The files in the destination directory but the destination itself.
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (const auto& [key, e] : os_.entries)
      if (key.rfind("D:\\bak\\", 0) == 0 && key != "D:\\bak\\big.bin") out.push_back(key);
    return out;
  }
};

// Whether path names a staged file of this process's, of the form a later run sweeps away.
bool OwnStaged(const std::string& path) {
  const std::string name = path.substr(path.rfind('\\') + 1);
  bool stale = false;
  return DosStagedName(name.c_str(), &stale) && name.rfind(".zmr-" + std::to_string(getpid()) + "-", 0) == 0;
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

constexpr char kDst[] = "D:\\bak\\big.bin";

TEST_F(StreamCopyTest, ShortWritesAreTakenUpAgainAndTheCopyReplacesTheOldOneWhole) {
  const std::string data = Pattern(3 * 1048576 + 12345);
  os_.AddFile(kDst, "old backup");
  os_.maxWrite = 300000;  // never a whole block
  Process(data);
  EXPECT_EQ(Copied(), 1u);
  EXPECT_EQ(Failed(), 0u);
  ASSERT_TRUE(os_.Exists(kDst));
  EXPECT_TRUE(os_.Data(kDst) == data) << "size " << os_.Data(kDst).size() << " of " << data.size();
  EXPECT_EQ(Left(), std::vector<std::string>{});
  EXPECT_EQ(os_.Find(kDst)->attr, FILE_ARCHIVED | FILE_READONLY) << "attributes of the source";
  EXPECT_TRUE(os_.AllClosed());
  // Written under a staged name of this process's; the stamps are set on the open file, before it
  // takes the destination's place; the source of a stream copy keeps its archive attribute, even
  // with UseArchive.
  const std::vector<std::string> changes = Changes();
  ASSERT_EQ(changes.size(), 2u);
  const std::string staged = changes[0].substr(std::strlen("DosSetFileInfo "));
  EXPECT_TRUE(OwnStaged(staged)) << staged;
  EXPECT_EQ(changes,
            (std::vector<std::string>{"DosSetFileInfo " + staged, "DosMove " + staged + " " + kDst}));
  EXPECT_EQ(os_.Find("big.bin")->attr, FILE_ARCHIVED | FILE_READONLY);
}

TEST_F(StreamCopyTest, ASourceThatShrankGivesACopyOfItsNewLength) {
  Process(Pattern(5000), 9000);
  EXPECT_EQ(Copied(), 1u);
  EXPECT_EQ(os_.Data(kDst), Pattern(5000));
}

TEST_F(StreamCopyTest, AFailureAtAnyStepLeavesTheOldDestinationAndNoTemporaryFile) {
  const std::vector<testos::Fault> steps = {
      {"DosOpenL", "C:\\big.bin", ERROR_ACCESS_DENIED},
      {"DosQueryFileInfo", "C:\\big.bin", ERROR_ACCESS_DENIED},  // before the data
      {"DosOpenL", "", ERROR_DISK_FULL, 1},                      // the staged file
      {"DosRead", "", ERROR_READ_FAULT},
      {"DosWrite", "", ERROR_DISK_FULL, 1},                         // half-way: after the first block
      {"DosQueryFileInfo", "C:\\big.bin", ERROR_ACCESS_DENIED, 1},  // after the data
      {"DosQueryPathInfo", "C:\\big.bin", ERROR_FILE_NOT_FOUND},    // by its name, once closed
      {"DosSetFileInfo", "", ERROR_ACCESS_DENIED},
      {"DosMove", "", ERROR_ACCESS_DENIED},
  };
  for (const testos::Fault& step : steps) {
    SCOPED_TRACE(step.op + " " + step.path);
    const std::uint32_t failedBefore = Failed();
    const std::uint32_t copiedBefore = Copied();
    Fresh();
    os_.AddFile(kDst, "old backup");
    os_.faults.push_back(step);
    os_.maxWrite = 4096;
    Process(Pattern(70000));
    EXPECT_EQ(Failed() - failedBefore, 1u);
    EXPECT_EQ(Copied() - copiedBefore, 0u);
    EXPECT_EQ(os_.Data(kDst), "old backup");
    EXPECT_EQ(Left(), std::vector<std::string>{}) << "staged file left";
    EXPECT_TRUE(os_.AllClosed());
  }
}

// Files of the user's under the next staged names (the layer numbers its staged names in turn):
// passed over, neither written nor removed, whether the copy succeeds or fails.
TEST_F(StreamCopyTest, StagedNamesTakenByOtherFilesArePassedOverAndLeftAlone) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the copy fails" : "the copy succeeds");
    const std::uint32_t copiedBefore = Copied();
    Fresh();
    char probe[32];
    DosNewStagedName(probe, sizeof probe);
    const std::string name(probe);
    const std::string prefix = name.substr(0, name.rfind('-') + 1);
    const unsigned long n = std::stoul(name.substr(prefix.size()));
    const std::vector<std::string> taken = {"D:\\bak\\" + prefix + std::to_string(n + 1) + ".tmp",
                                            "D:\\bak\\" + prefix + std::to_string(n + 2) + ".tmp"};
    for (const std::string& t : taken) os_.AddFile(t, "the user's");
    if (fails) os_.Fail("DosMove", "", ERROR_ACCESS_DENIED);
    Process(Pattern(5000));
    EXPECT_EQ(Copied() - copiedBefore, fails ? 0u : 1u);
    EXPECT_EQ(Left(), taken);
    for (const std::string& t : taken) EXPECT_EQ(os_.Data(t), "the user's");
    EXPECT_TRUE(os_.AllClosed());
  }
}

}  // namespace

// A source rewritten while it is read, the copy of its new size and its new stamp in the listed
// one's two-second unit: the copy gets a stamp one unit before the listed one, so that the next
// run finds it different. The unit is the host's (UTC, any year) where the platform gives host
// stamps, else the FDATE/FTIME fields'; a rewrite in another unit leaves the listed stamp, which
// is already different.
TEST_F(StreamCopyTest, ASourceRewrittenInItsListedUnitWhileReadGetsACopyOneUnitBefore) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> listed;  // the host's stamp, when the platform gives one
    std::int64_t rewritten;              // the host's stamp after the rewrite
    std::string data;                    // the data after the rewrite
    std::optional<std::int64_t> copy;    // the copy's host stamp
    std::uint16_t copyTwoSecs;           // the two-second count of the copy's FTIME
  };
  constexpr std::int64_t k1950 = -631152000;  // 1950-01-01 00:00:00 UTC
  constexpr std::int64_t k2200 = 7258118400;  // 2200-01-01 00:00:00 UTC
  const std::vector<Case> cases = {
      {"1950, one second on", k1950, k1950 + 1, "BBBB", k1950 - 2, 5},
      {"2200, one second on", k2200, k2200 + 1, "BBBB", k2200 - 2, 5},
      {"before 1970, into an even second", -3, -4, "BBBB", -5, 5},
      {"1950, two seconds on", k1950, k1950 + 2, "BBBB", k1950, 5},
      {"no host stamps: the fields", std::nullopt, 0, "BBBBBB", std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    testos::MemOs::Entry& src = os_.AddFile("big.bin", "AAAA", FILE_ARCHIVED);
    src.time = FTIME{5, 0, 12};
    src.hostSec = c.listed;
    os_.beforeRead = [&] {
      testos::MemOs::Entry& now = *os_.Find("big.bin");
      now.data = c.data;
      if (c.listed) now.hostSec = c.rewritten;
    };
    FileRecord rec;
    std::strcpy(rec.Name, "big.bin");
    rec.NameLen = 7;
    rec.Size = 4;
    rec.Attr = FILE_ARCHIVED;
    ProcessFile(rec);
    const testos::MemOs::Entry& copy = *os_.Find(kDst);
    EXPECT_EQ(copy.data, c.data);
    EXPECT_EQ(copy.hostSec, c.copy);
    EXPECT_EQ(copy.time.twosecs, c.copyTwoSecs);
  }
}
