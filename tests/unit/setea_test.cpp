// SetEA against an in-memory platform: EA sets in any order and with any flags, which no host file
// system gives, and every write the routine makes, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "fake_os.h"
#include "records/counters.h"
#include "records/settings.h"

namespace {

using testos::Ea;
using testos::EaList;
using testos::Show;

// Runs SetEA on one source and one destination file held in memory and checks its answer, the EA
// lists it writes and the failure counter. Each case puts EA lists straight into the fake's
// entries through Eas, calls SetEA, then reads the recorded writes and the destination back.
// Table-driven tests call Reset before each run, because entries, faults, writes and screen text
// all live in the one os_ of the test. The pass counters are outside os_ and keep adding up across
// the cases of a test.
class SetEaTest : public testos::UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    // Level 9 lets the busy-source message through, which stays hidden at level 6.
    gRunSettings.ScrLvl = 9;
    gRunSettings.LogLvl = 0;
  }
  std::uint32_t FailEaCounted() const { return gPassCounters[Counter::FailEA]; }
  // The EAs of a file, made on first use.
  EaList& Eas(const char* path) {
    if (!os_.Exists(path)) os_.AddFile(path, "");
    return os_.Find(path)->eas;
  }
  // A case afresh: no entries but the roots of C: and E:, no faults, nothing written or shown.
  void Reset() {
    os_.entries.clear();
    os_.faults.clear();
    os_.eaWrites.clear();
    os_.screen.clear();
    os_.AddDir("C:\\");
    os_.AddDir("E:\\");
  }
};

// The source is a relative name so that messages can be checked for the name as given; the
// destination is a full path and so equals the key recorded with each write.
constexpr char kSrc[] = "f.dat";
constexpr char kDst[] = "E:\\back\\f.dat";

const Ea A{0, "A", "1"};
const Ea B{0, "B", "22"};
const Ea X{0, "X", "extra"};
// An empty value in a written list means delete; the flags stay, since Show prints them and the
// comparison would notice.
Ea Del(const Ea& e) { return Ea{e.flags, e.name, ""}; }

struct Case {
  const char* what;
  EaList src;
  EaList dst;
  int compareAnswer;
  int setAnswer;
  std::vector<EaList> setWrites;  // what set mode writes, in order
};

TEST_F(SetEaTest, ComparesOrderFlagsAndExtrasAndLeavesTheSourceSet) {
  const Ea aNeeded{0x80, "A", "1"};
  const Ea aLonger{0, "A", "10"};
  // The expected clearing list follows the destination's order: EAs equal to the source's at the
  // same position keep their values, and from the first difference on all are deletions. With
  // source {A=10, B} and destination {A=1, B}, B is deleted too, although it is equal. If the
  // destination is only a shorter beginning of the source, no clearing write comes first.
  const std::vector<Case> cases = {
      {"neither has EAs", {}, {}, 0, 0, {}},
      {"equal sets", {A, B}, {A, B}, 0, 0, {}},
      {"destination without EAs: written without clearing", {A, B}, {}, 1, 1, {{A, B}}},
      {"same EAs in another order", {A, B}, {B, A}, 1, 1, {{Del(B), Del(A)}, {A, B}}},
      {"flags byte differs", {aNeeded}, {A}, 1, 1, {{Del(A)}, {aNeeded}}},
      {"value differs in length", {aLonger, B}, {A, B}, 1, 1, {{Del(A), Del(B)}, {aLonger, B}}},
      {"destination has one more", {A, B}, {A, B, X}, 1, 1, {{A, B, Del(X)}, {A, B}}},
      {"source has one more: nothing to clear", {A, B}, {A}, 1, 1, {{A, B}}},
      {"source without EAs: destination cleared", {}, {A, X}, 1, 1, {{Del(A), Del(X)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (EaMode mode : {EaMode::Compare, EaMode::Set}) {
      Reset();
      Eas(kSrc) = c.src;
      Eas(kDst) = c.dst;
      const int answer = SetEA(kDst, kSrc, EaKind::File, mode);
      if (mode == EaMode::Compare) {
        EXPECT_EQ(answer, c.compareAnswer);
        EXPECT_TRUE(os_.eaWrites.empty()) << "compare mode wrote";
        EXPECT_EQ(Eas(kDst), c.dst);
        continue;
      }
      EXPECT_EQ(answer, c.setAnswer);
      // Must stop the test on a mismatch, as the loop below indexes both lists by the same count.
      ASSERT_EQ(os_.eaWrites.size(), c.setWrites.size());
      for (std::size_t i = 0; i < c.setWrites.size(); ++i) {
        EXPECT_EQ(os_.eaWrites[i].first, kDst);
        EXPECT_EQ(Show(os_.eaWrites[i].second), Show(c.setWrites[i])) << "write " << i;
      }
      EXPECT_EQ(Show(Eas(kDst)), Show(c.src)) << "destination must end with the source's set";
      EXPECT_EQ(Show(Eas(kSrc)), Show(c.src));
    }
  }
  EXPECT_EQ(FailEaCounted(), 0u);
}

TEST_F(SetEaTest, ManyEasKeepTheirOrderAndLongNamesTheirZero) {
  EaList src;
  EaList dst;
  for (int i = 0; i < 300; ++i) {
    const std::string name =
        std::string(static_cast<std::size_t>(1 + i % 255), static_cast<char>('a' + i % 26)) +
        std::to_string(i);
    // The trailing "x" keeps every value non-empty, since an empty one would read as a deletion.
    // Names are cut to 255 bytes: i = 254 gives 255 letters plus "254", and the digits fall away.
    src.push_back(Ea{0, name.substr(0, 255), std::string(static_cast<std::size_t>(i % 7), 'v') + "x"});
  }
  dst = src;
  // Entry 150 is the first difference, so the clearing write keeps values 0 to 149 and deletes 150
  // to 299.
  dst[150].value = "changed";
  Eas(kSrc) = src;
  Eas(kDst) = dst;
  EXPECT_EQ(SetEA(kDst, kSrc, EaKind::File, EaMode::Set), 1);
  ASSERT_EQ(os_.eaWrites.size(), 2u);
  const EaList& cleared = os_.eaWrites[0].second;
  ASSERT_EQ(cleared.size(), dst.size());
  for (std::size_t i = 0; i < cleared.size(); ++i) {
    EXPECT_EQ(cleared[i].value.empty(), i >= 150) << i;
  }
  EXPECT_EQ(Eas(kDst), src);
  os_.eaWrites.clear();
  EXPECT_EQ(SetEA(kDst, kSrc, EaKind::File, EaMode::Set), 0);
  EXPECT_TRUE(os_.eaWrites.empty());
}

struct FailCase {
  const char* what;
  const char* enumFailPath;
  APIRET enumRc;
  // Entry n is the result of the n-th DosSetPathInfo call, counted from 0; NO_ERROR lets that call
  // through.
  std::vector<APIRET> writeFails;
  std::size_t writesTried;
  const char* message;  // "" when none is shown
};

TEST_F(SetEaTest, FailuresAnswerMinusOneAndCountOnce) {
  const std::vector<FailCase> cases = {
      {"source busy", kSrc, ERROR_SHARING_VIOLATION, {}, 0, "file 'f.dat' get EA error, DosEnumAttribute:"},
      {"destination unreadable",
       kDst,
       ERROR_ACCESS_DENIED,
       {},
       0,
       "file 'E:\\back\\f.dat' get EA error, DosEnumAttribute:"},
      {"clearing refused",
       nullptr,
       0,
       {ERROR_ACCESS_DENIED},
       1,
       "destination file 'E:\\back\\f.dat' clear EA error, DosSetPathInfo:"},
      {"setting refused",
       nullptr,
       0,
       {NO_ERROR, ERROR_DISK_FULL},
       2,
       "destination file 'E:\\back\\f.dat' set EA error, DosSetPathInfo:"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Eas(kSrc) = {A, B};
    // The reversed order makes SetEA need both a clearing and a setting write, so either can be
    // refused.
    Eas(kDst) = {B, A};
    if (c.enumFailPath != nullptr) os_.Fail("DosEnumAttribute", c.enumFailPath, c.enumRc);
    for (std::uint32_t n = 0; n < c.writeFails.size(); ++n) {
      // The index serves as the skip count: {NO_ERROR, ERROR_DISK_FULL} adds one fault with skip
      // 1, so clearing passes and setting fails.
      if (c.writeFails[n] != NO_ERROR) os_.Fail("DosSetPathInfo", kDst, c.writeFails[n], n);
    }
    const std::uint32_t before = FailEaCounted();
    EXPECT_EQ(SetEA(kDst, kSrc, EaKind::File, EaMode::Set), -1);
    EXPECT_EQ(FailEaCounted() - before, 1u);
    EXPECT_EQ(os_.eaWrites.size(), c.writesTried);
    EXPECT_NE(os_.screen.find(c.message), std::string::npos) << os_.screen;
  }
}

TEST_F(SetEaTest, BusySourceIsQuietBelowLevelSeven) {
  gRunSettings.ScrLvl = 6;
  Eas(kSrc) = {A};
  os_.Fail("DosEnumAttribute", kSrc, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(SetEA(kDst, kSrc, EaKind::Directory, EaMode::Compare), -1);
  // Only the message depends on the level; the failure is still answered with -1 and counted.
  EXPECT_EQ(FailEaCounted(), 1u);
  EXPECT_EQ(os_.screen, "");
}

}  // namespace
