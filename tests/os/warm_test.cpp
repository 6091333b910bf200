// The warmers: the order and the bounds of their window, and that on a real tree they read ahead
// of the listings asked for without ever going through a link or opening anything else than a
// directory.
#include "os/pool/warm.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "os/pool/readahead.h"
#include "os_fixture.h"

namespace ostest {
namespace {

TEST(TreeOrder, IsTheWalksDepthFirstOrderOfNames) {
  // Every directory before what is below it, and that before its next sibling, even where a
  // sibling's name holds bytes below '/' ('-', '.') or above ASCII.
  const std::vector<std::string> walk = {"",    "a",     "a/x", "a/x/y", "a/z",      "a-b",
                                         "a.c", "a.c/d", "b",   "b/a",   "\xc3\xa9", "\xc3\xa9/q"};
  std::vector<std::string> shuffled = walk;
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::sort(shuffled.begin(), shuffled.end(), zos::TreeOrder());
    EXPECT_EQ(shuffled, walk);
  }
}

// A tree of fan^depth leaves below its top: the subdirectories of a path, in any order.
std::vector<std::string> Children(const std::string& rel, int fan, int depth) {
  const auto level = rel.empty() ? 0 : std::count(rel.begin(), rel.end(), '/') + 1;
  std::vector<std::string> out;
  if (level >= depth) return out;
  for (int i = fan - 1; i >= 0; --i) {
    std::string name(1, 'd');  // built in place: g++ 12 warns falsely on "text" + std::string
    name += std::to_string(i);
    out.push_back(name);
  }
  return out;
}

void DepthFirst(const std::string& rel, int fan, int depth, std::vector<std::string>* out) {
  out->push_back(rel);
  std::vector<std::string> names = Children(rel, fan, depth);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) DepthFirst(rel.empty() ? n : rel + "/" + n, fan, depth, out);
}

// A warmer's reading: the subdirectories of rel into the track.
void Read(zos::WarmTrack& t, const std::string& rel, int fan, int depth) {
  for (const std::string& n : Children(rel, fan, depth)) t.Found(rel, n);
}

// The walk goes depth first; a warmer reads `pace` directories per directory the walk lists.
// What it takes comes after the walk, in the walk's order, never twice, within the window; a
// warmer that keeps pace has read every directory before the walk gets there, one that falls
// behind is told where to carry on from.
TEST(WarmTrack, TakesAfterTheWalkInItsOrderWithinTheWindow) {
  constexpr int kFan = 6;
  constexpr int kDepth = 4;  // 1,555 directories
  std::vector<std::string> walk;
  DepthFirst("", kFan, kDepth, &walk);
  const zos::TreeOrder before;
  for (const unsigned pace : {0u, 1u, 3u, 1000u}) {
    SCOPED_TRACE(pace);
    zos::WarmTrack t;
    std::set<std::string> read;
    std::size_t unknownToWarmers = 0;
    std::string rel;
    for (const std::string& at : walk) {
      if (t.WalkAt(at)) {
        ++unknownToWarmers;
        Read(t, at, kFan, kDepth);  // the warmers list it for its subdirectories
      }
      std::string last = at;
      for (unsigned k = 0; k < pace; ++k) {
        bool full = false;
        if (!t.Take(&rel, &full)) {
          if (full) {
            EXPECT_EQ(t.Ahead(), zos::WarmTrack::kAhead);
          }
          break;
        }
        EXPECT_TRUE(before(at, rel)) << at << " then " << rel;
        EXPECT_TRUE(before(last, rel)) << last << " then " << rel;  // in order
        EXPECT_TRUE(read.insert(rel).second) << rel;                // once
        last = rel;
        Read(t, rel, kFan, kDepth);
      }
      EXPECT_LE(t.Ahead(), zos::WarmTrack::kAhead);
      EXPECT_LE(t.Known(), zos::WarmTrack::kKnownMax);
    }
    // A warmer that keeps pace knows every directory before the walk gets there, the top aside.
    EXPECT_EQ(unknownToWarmers, pace == 0 ? walk.size() : 1u);
    EXPECT_EQ(read.size(), pace == 0 ? 0u : walk.size() - 1);
  }
}

// Wherever the walk turns up, the warmers carry on from there; what it has passed is never
// taken again.
TEST(WarmTrack, CarriesOnWhereTheWalkGoes) {
  zos::WarmTrack t;
  EXPECT_TRUE(t.WalkAt(""));
  for (const char* n : {"a", "b", "c"}) t.Found("", n);
  std::string rel;
  bool full = false;
  ASSERT_TRUE(t.Take(&rel, &full));
  EXPECT_EQ(rel, "a");
  EXPECT_FALSE(t.WalkAt("a"));  // read already
  // The walk jumps past b (a directory the warmers never heard of, say one it made).
  EXPECT_TRUE(t.WalkAt("b/new"));
  ASSERT_TRUE(t.Take(&rel, &full));
  EXPECT_EQ(rel, "c");
  EXPECT_FALSE(t.Take(&rel, &full));
  EXPECT_FALSE(full);
  // A subdirectory found of a directory the walk has passed is not taken either.
  t.Found("a", "late");
  EXPECT_FALSE(t.Take(&rel, &full));
}

// A directory of very many subdirectories: the known ones stay bounded, and the ones kept are the
// walk's next.
TEST(WarmTrack, KnownStayBoundedNearestKept) {
  zos::WarmTrack t;
  t.WalkAt("");
  const std::size_t n = zos::WarmTrack::kKnownMax * 3;
  for (std::size_t i = n; i-- > 0;) {
    std::string name = std::to_string(i);
    name.insert(0, 7 - name.size(), '0');
    t.Found("", name);
  }
  EXPECT_EQ(t.Known(), zos::WarmTrack::kKnownMax);
  std::string rel;
  bool full = false;
  ASSERT_TRUE(t.Take(&rel, &full));
  EXPECT_EQ(rel, "0000000");
}

// Warmers on a real tree, through the listings of the layer. Which directories were opened is
// watched through inotify, which sees every open whatever the access-time rules.
class WarmersLayer : public OsTest {
 protected:
  void TearDown() override {
    unsetenv("ZMR_READAHEAD");
    if (watch_ >= 0) close(watch_);
    OsTest::TearDown();
  }
  void Watch(const std::vector<fs::path>& dirs) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch_, 0);
    for (const fs::path& d : dirs) {
      const int wd = inotify_add_watch(watch_, d.c_str(), IN_OPEN | IN_ONLYDIR | IN_DONT_FOLLOW);
      ASSERT_GE(wd, 0) << d;
      watched_[wd] = d;
    }
  }
  // The watched directories opened since the watch began.
  std::set<fs::path> Opened() {
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = read(watch_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t pos = 0; pos < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + pos);
        if ((e->mask & IN_OPEN) != 0 && e->len == 0) opened_.insert(watched_[e->wd]);
        pos += static_cast<ssize_t>(sizeof *e + e->len);
      }
    }
    return opened_;
  }
  static struct timespec Atime(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_atim;
  }
  // An access time long ago, so that the next reading of the directory would set it anew.
  static void Age(const fs::path& p) {
    struct timespec ts[2] = {{0, 0}, {0, UTIME_OMIT}};
    ts[0].tv_sec = ::time(nullptr) - 3 * 86400;
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  static bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static void ListAll(const char* fileSpec) {
    alignas(8) static unsigned char buf[61440];
    HDIR h = HDIR_CREATE;
    std::uint32_t n = 206;
    APIRET rc = DosFindFirst(fileSpec, &h, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY, buf,
                             sizeof buf, &n, FIL_QUERYEASIZEL);
    while (rc == NO_ERROR) {
      n = 206;
      rc = DosFindNext(h, buf, sizeof buf, &n);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES) << fileSpec;
    DosFindClose(h);
  }

 private:
  int watch_ = -1;
  std::map<int, fs::path> watched_;
  std::set<fs::path> opened_;
};

// The warmers read ahead below the directory listed (a directory three levels down, never listed
// by the program, is read, and its access time left as it was), but a link to a directory outside
// the drive and one inside it are never followed, and a FIFO is never opened.
TEST_F(WarmersLayer, ReadAheadButNeverThroughALink) {
  if (zos::UsableCores() < 3) GTEST_SKIP() << "no warmers with fewer than two helpers";
  Map({{'S', "s"}});
  fs::create_directories(P("s/top/a/b/c"));
  fs::create_directories(P("s/top/m/n"));
  fs::create_directories(P("s/top/z"));
  fs::create_directories(P("out/secret/inner"));
  fs::create_directories(P("s/kept/inner"));
  ASSERT_EQ(symlink(P("out/secret").c_str(), P("s/top/a/away").c_str()), 0);
  ASSERT_EQ(symlink("../../kept", P("s/top/m/back").c_str()), 0);
  ASSERT_EQ(mkfifo(P("s/top/m/n/fifo").c_str(), 0644), 0);
  const std::vector<fs::path> outside = {P("out/secret"), P("out/secret/inner"), P("s/kept"),
                                         P("s/kept/inner")};
  const fs::path deep = P("s/top/a/b/c");
  Age(deep);
  const struct timespec deepBefore = Atime(deep);
  std::vector<fs::path> watched = outside;
  watched.push_back(deep);
  Watch(watched);

  setenv("ZMR_READAHEAD", "on", 1);
  ResetOsForTests();
  ListAll("S:\\top\\*");
  // The warmers go on by themselves; wait for them to have read the deepest directory.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Opened().count(deep) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Opened().count(deep), 1u) << "the warmers never read " << deep;
  ListAll("S:\\top\\z\\*");  // the walk's last directory: the warmers have been everywhere before it
  ResetOsForTests();         // the warmers end

  const std::set<fs::path> opened = Opened();
  for (const fs::path& p : outside) EXPECT_EQ(opened.count(p), 0u) << p << " was read through a link";
  EXPECT_TRUE(Same(Atime(deep), deepBefore)) << "the warmers changed the access time of " << deep;
  // Nobody holds the FIFO open for reading.
  const int w = open(P("s/top/m/n/fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(errno, ENXIO);
  if (w >= 0) close(w);
}

// With the read-ahead off there are no warmers: nothing below the listed directory is read.
TEST_F(WarmersLayer, NoneWithTheReadAheadOff) {
  Map({{'S', "s"}});
  fs::create_directories(P("s/top/a/b"));
  const fs::path deep = P("s/top/a/b");
  Watch({P("s/top/a"), deep});
  setenv("ZMR_READAHEAD", "off", 1);
  ResetOsForTests();
  ListAll("S:\\top\\*");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ResetOsForTests();
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(zos::Warmer::ThreadsFor(0, 15), 0u);
}

TEST(Warmer, ThreadsFollowTheHelpers) {
  EXPECT_EQ(zos::Warmer::ThreadsFor(0, 1), 0u);
  EXPECT_EQ(zos::Warmer::ThreadsFor(1, 1), 0u);  // forced on, one core
  EXPECT_EQ(zos::Warmer::ThreadsFor(0, 64), 0u);
  EXPECT_EQ(zos::Warmer::ThreadsFor(1, 2), 0u);   // the listing's only helper
  EXPECT_EQ(zos::Warmer::ThreadsFor(1, 15), 0u);  // however many cores
  EXPECT_EQ(zos::Warmer::ThreadsFor(2, 3), 2u);
  EXPECT_EQ(zos::Warmer::ThreadsFor(3, 4), 3u);
  EXPECT_EQ(zos::Warmer::ThreadsFor(8, 15), zos::Warmer::kMaxThreads);
}

}  // namespace
}  // namespace ostest
