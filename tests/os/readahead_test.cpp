// The layer's read-ahead: how many helpers it takes, that a job hands every item out exactly
// once, and that listings prepared on the helpers answer what the program's thread alone would,
// before and after the layer's own changes.
#include "os/pool/readahead.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "os_fixture.h"

namespace ostest {
namespace {

// prefix followed by n (built in place: g++ 12 warns falsely on "text" + std::string).
std::string Numbered(const char* prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

TEST(AheadChoice, FollowsTheSettingAndTheCores) {
  struct Case {
    const char* setting;
    unsigned cores;
    unsigned helpers;
    bool forced;
  };
  const Case cases[] = {
      {nullptr, 1, 0, false}, {nullptr, 2, 1, false}, {nullptr, 4, 3, false}, {nullptr, 15, 8, false},
      {"auto", 64, 8, false}, {"off", 15, 0, false},  {"on", 1, 1, true},     {"on", 4, 3, true},
      {"on", 32, 8, true},    {"yes", 1, 0, false},   {"ON", 15, 8, false},  // anything else: automatic
  };
  for (const Case& c : cases) {
    const zos::AheadChoice got = zos::ChooseAhead(c.setting, c.cores);
    EXPECT_EQ(got.helpers, c.helpers) << (c.setting ? c.setting : "(none)") << " " << c.cores;
    EXPECT_EQ(got.forced, c.forced) << (c.setting ? c.setting : "(none)") << " " << c.cores;
  }
  EXPECT_GE(zos::UsableCores(), 1u);
}

// Every item of every job is done once, by the calling thread or a helper, and the job is over
// when Run returns.
TEST(AheadRun, EveryItemOnceAndDoneOnReturn) {
  for (const char* setting : {"on", "off"}) {
    setenv("ZMR_READAHEAD", setting, 1);
    zos::Pool pool;
    zos::ReadAhead ahead(pool);
    const unsigned helpers = ahead.Helpers();
    EXPECT_EQ(helpers == 0, std::strcmp(setting, "off") == 0);
    struct Job {
      std::array<int, 300> done{};
      std::array<unsigned, 300> by{};
    };
    for (std::size_t n : {0u, 1u, 2u, 3u, 17u, 300u}) {
      for (int round = 0; round < 50; ++round) {
        Job job;
        ahead.Run(
            n,
            [](void* ctx, std::size_t first, std::size_t end, unsigned helper) {
              auto& j = *static_cast<Job*>(ctx);
              for (std::size_t i = first; i < end; ++i) {
                ++j.done[i];
                j.by[i] = helper;
              }
            },
            &job);
        for (std::size_t i = 0; i < job.done.size(); ++i) {
          ASSERT_EQ(job.done[i], i < n ? 1 : 0) << n << " " << i;
          ASSERT_LE(job.by[i], helpers);
        }
      }
    }
    ahead.Stop();
  }
  unsetenv("ZMR_READAHEAD");
}

// A job with a tail: RunThen answers once the first part is done, the helpers go on with the
// tail (its lead once, then its items, each once), and Finish, or the next job, waits for it.
TEST(AheadRun, TailGoesOnAfterTheFirstPart) {
  setenv("ZMR_READAHEAD", "on", 1);
  zos::Pool pool;
  zos::ReadAhead ahead(pool);
  ASSERT_GT(ahead.Helpers(), 0u);
  struct Job {
    std::array<std::atomic<int>, 64> first{};
    std::array<std::atomic<int>, 80> tail{};
    std::atomic<int> leads{0};
    std::size_t tailItems = 0;
  };
  const auto first = [](void* ctx, std::size_t b, std::size_t e, unsigned) {
    for (std::size_t i = b; i < e; ++i) ++static_cast<Job*>(ctx)->first[i];
  };
  const zos::ReadAhead::Tail tail{[](void* ctx) {
                                    auto& j = *static_cast<Job*>(ctx);
                                    ++j.leads;
                                    return j.tailItems;
                                  },
                                  [](void* ctx, std::size_t b, std::size_t e, unsigned) {
                                    for (std::size_t i = b; i < e; ++i) ++static_cast<Job*>(ctx)->tail[i];
                                  },
                                  nullptr};
  for (std::size_t n : {0u, 1u, 5u, 64u}) {
    for (std::size_t t : {0u, 3u, 80u}) {
      for (int round = 0; round < 30; ++round) {
        Job job;
        job.tailItems = t;
        zos::ReadAhead::Tail mine = tail;
        mine.ctx = &job;
        ahead.RunThen(n, first, &job, mine);
        for (std::size_t i = 0; i < job.first.size(); ++i) ASSERT_EQ(job.first[i].load(), i < n ? 1 : 0);
        if (round % 2 == 0) {
          ahead.Finish();
        } else {
          ahead.Run(0, first, &job);  // a job of nothing finishes the tail too
        }
        ASSERT_EQ(job.leads.load(), 1);
        for (std::size_t i = 0; i < job.tail.size(); ++i)
          ASSERT_EQ(job.tail[i].load(), i < t ? 1 : 0) << n << " " << t;
      }
    }
  }
  ahead.Stop();
  unsetenv("ZMR_READAHEAD");
}

constexpr std::uint32_t kNameOffset = offsetof(FILEFINDBUF4L, achName);
constexpr std::uint32_t kAll = FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY | FILE_ARCHIVED;

struct Seen {
  APIRET rc = 0;
  std::uint32_t attr = 0;
  std::int64_t size = 0;
  std::uint32_t cbList = 0;
  std::int64_t wsec = 0;
  std::int64_t wnsec = 0;
  bool operator==(const Seen&) const = default;
};

Seen Query(const std::string& path) {
  FILESTATUS4L f{};
  Seen s;
  s.rc = DosQueryPathInfo(path.c_str(), FIL_QUERYEASIZEL, &f, sizeof f);
  if (s.rc != NO_ERROR) return s;
  s.attr = f.attrFile;
  s.size = f.cbFile;
  s.cbList = f.cbList;
  s.wsec = f.hostLastWrite.sec;
  s.wnsec = f.hostLastWrite.nsec;
  return s;
}

// name -> attributes, size and EA size as the listing of "dir\*" told them, in its order.
std::vector<std::pair<std::string, Seen>> List(const std::string& dir, std::uint32_t mask = kAll) {
  alignas(8) static unsigned char buf[61440];
  std::vector<std::pair<std::string, Seen>> out;
  HDIR h = HDIR_CREATE;
  std::uint32_t n = 206;
  const std::string fileSpec = dir + "\\*";
  APIRET rc = DosFindFirst(fileSpec.c_str(), &h, mask, buf, sizeof buf, &n, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    std::uint32_t off = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      FILEFINDBUF4L e;
      std::memcpy(&e, buf + off, kNameOffset);
      Seen s;
      s.attr = e.attrFile;
      s.size = e.cbFile;
      s.cbList = e.cbList;
      out.emplace_back(std::string(reinterpret_cast<const char*>(buf + off + kNameOffset), e.cchName), s);
      if (e.oNextEntryOffset == 0) break;
      off += e.oNextEntryOffset;
    }
    n = 206;
    rc = DosFindNext(h, buf, sizeof buf, &n);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  DosFindClose(h);
  return out;
}

class ReadAheadLayer : public OsTest {
 protected:
  void TearDown() override {
    unsetenv("ZMR_READAHEAD");
    OsTest::TearDown();
  }
  void Setting(const char* s) {
    setenv("ZMR_READAHEAD", s, 1);
    ResetOsForTests();
  }
  // A directory of every kind of entry, more than one helper's share.
  void Fill() {
    std::error_code ec;
    fs::remove_all(P("s"), ec);
    fs::remove_all(P("t"), ec);
    Map({{'S', "s"}, {'T', "t"}});
    for (int i = 0; i < 30; ++i)
      Write(P(Numbered("t/d/f", i)), std::string(static_cast<std::size_t>(i), 'x'));
    for (int i = 0; i < 5; ++i) fs::create_directories(P(Numbered("t/d/sub", i)));
    chmod(P("t/d/f3").c_str(), 0444);
    if (XattrsWork()) {
      SetX(P("t/d/f4"), "user.note", "an EA of some size");
      SetX(P("t/d/f5"), "user.DOSATTRIB", "0x22");
      SetX(P("t/d/sub1"), "user.DOSATTRIB", "0x12");
    }
    ASSERT_EQ(symlink("f1", P("t/d/link").c_str()), 0);
    ASSERT_EQ(mkfifo(P("t/d/fifo").c_str(), 0644), 0);
    Write(P("t/d/back\\slash"), "no path carries it");
    Write(P("s/d/f0"), "the source's f0, longer");
    Write(P("s/d/new"), "new");
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n{"link", "fifo", "back\\slash", "none"};
    for (int i = 0; i < 30; ++i) n.push_back(Numbered("f", i));
    for (int i = 0; i < 5; ++i) n.push_back(Numbered("sub", i));
    return n;
  }
};

// A listing and the queries after it, with the entries prepared on the helpers, equal the same
// without helpers, and a fresh layer's answers.
TEST_F(ReadAheadLayer, PreparedListingsEqualListingsWithoutHelpers) {
  std::map<std::string, std::pair<std::vector<std::pair<std::string, Seen>>, std::vector<Seen>>> got;
  Fill();
  for (const char* setting : {"on", "off"}) {
    Setting(setting);
    auto& [listed, queried] = got[setting];
    listed = List("T:\\d");
    for (const std::string& n : Names()) queried.push_back(Query("T:\\d\\" + n));
    // Directories only, then files only, as the walk lists them.
    EXPECT_EQ(List("T:\\d", MUST_HAVE_DIRECTORY | kAll).size(), 5u);
    EXPECT_EQ(List("T:\\d", kAll & ~FILE_DIRECTORY).size(), 31u);  // the files and the link
  }
  EXPECT_EQ(got["on"].first, got["off"].first);
  EXPECT_EQ(got["on"].second, got["off"].second);
  EXPECT_EQ(got["on"].first.size(), 36u);
  std::vector<Seen> fresh;
  for (const std::string& n : Names()) {
    ResetOsForTests();
    fresh.push_back(Query("T:\\d\\" + n));
  }
  EXPECT_EQ(got["on"].second, fresh);
}

// Whatever the layer changes after a prepared listing is answered afresh: the queries and the
// next listing equal those of a fresh layer.
TEST_F(ReadAheadLayer, OwnChangesAfterAPreparedListing) {
  struct Case {
    const char* what;
    void (*change)();
  };
  const Case cases[] = {
      {"a copy over a listed file",
       [] { ASSERT_EQ(DosCopy("S:\\d\\f0", "T:\\d", DCPY_EXISTING), NO_ERROR); }},
      {"a copy to a new name", [] { ASSERT_EQ(DosCopy("S:\\d\\new", "T:\\d", DCPY_EXISTING), NO_ERROR); }},
      {"a deletion", [] { ASSERT_EQ(DosDelete("T:\\d\\f7"), NO_ERROR); }},
      {"attributes set",
       [] {
         FILESTATUS3L st{};
         ASSERT_EQ(DosQueryPathInfo("T:\\d\\f8", FIL_STANDARDL, &st, sizeof st), NO_ERROR);
         st.attrFile = FILE_READONLY | FILE_HIDDEN;
         ASSERT_EQ(DosSetPathInfo("T:\\d\\f8", FIL_STANDARDL, &st, sizeof st, 0), NO_ERROR);
       }},
      {"a move", [] { ASSERT_EQ(DosMove("T:\\d\\f9", "T:\\d\\moved"), NO_ERROR); }},
      {"a new directory", [] { ASSERT_EQ(DosCreateDir("T:\\d\\made", nullptr), NO_ERROR); }},
      {"a removed directory", [] { ASSERT_EQ(DosDeleteDir("T:\\d\\sub2"), NO_ERROR); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill();
    Setting("on");
    List("S:\\d");
    List("T:\\d");
    c.change();
    std::vector<std::string> names = Names();
    names.insert(names.end(), {"new", "moved", "made"});
    std::vector<Seen> after;
    for (const std::string& n : names) after.push_back(Query("T:\\d\\" + n));
    const auto relisted = List("T:\\d");
    Setting("off");
    std::vector<Seen> fresh;
    for (const std::string& n : names) fresh.push_back(Query("T:\\d\\" + n));
    EXPECT_EQ(after, fresh);
    EXPECT_EQ(relisted, List("T:\\d"));
  }
}

// The walk lists a directory of the source and then its twin in the destination: the twin is
// read ahead with the source's listing. What the program writes through the layer meanwhile, in
// the twin's files, shows in the twin's listing as it would without helpers.
TEST_F(ReadAheadLayer, TwinListingAfterTheLayersOwnWrites) {
  struct Case {
    const char* what;
    void (*before)(HFILE* h);  // before the source's listing
    void (*between)(HFILE h);  // between it and the twin's
  };
  const Case cases[] = {
      {"a write through a handle opened before",
       [](HFILE* h) {
         std::uint32_t action = 0;
         ASSERT_EQ(DosOpenL("T:\\p\\y\\f3", h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_WRITEONLY, nullptr),
                   NO_ERROR);
       },
       [](HFILE h) {
         std::uint32_t n = 0;
         ASSERT_EQ(DosWrite(h, "longer than it was", 18, &n), NO_ERROR);
         ASSERT_EQ(DosClose(h), NO_ERROR);
       }},
      {"attributes set by path", [](HFILE*) {},
       [](HFILE) {
         FILESTATUS3L st{};
         ASSERT_EQ(DosQueryPathInfo("T:\\p\\y\\f4", FIL_STANDARDL, &st, sizeof st), NO_ERROR);
         st.attrFile = FILE_READONLY | FILE_HIDDEN;
         ASSERT_EQ(DosSetPathInfo("T:\\p\\y\\f4", FIL_STANDARDL, &st, sizeof st, 0), NO_ERROR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::vector<std::pair<std::string, Seen>>> got;
    for (const char* setting : {"on", "off"}) {
      std::error_code ec;
      fs::remove_all(P("s"), ec);
      fs::remove_all(P("t"), ec);
      Map({{'S', "s"}, {'T', "t"}});
      for (const char* d : {"s/p/x", "t/p/x", "s/p/y", "t/p/y"})
        for (int i = 0; i < 12; ++i) Write(P(d) / Numbered("f", i), "x");
      Setting(setting);
      List("S:\\p");
      List("T:\\p");  // the walk's order: a directory, then its twin
      HFILE h = 0;
      c.before(&h);
      List("S:\\p\\y");
      usleep(20000);  // the helpers have read the twin by now
      c.between(h);
      got[setting] = List("T:\\p\\y");
    }
    EXPECT_EQ(got["on"], got["off"]);
    EXPECT_EQ(got["on"].size(), 12u);
  }
}

}  // namespace
}  // namespace ostest
