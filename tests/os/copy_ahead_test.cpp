// The window of copies made ahead: every posted file is made at most once, Take hands out the
// copy of the very file asked for, as listed, and drops what the walk passed over; whatever is
// not taken is closed when the batch ends. The copies here are descriptors of /dev/null, made by a
// fake that can be slow or fail for chosen names.
#include "os/pool/copy_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "os_fixture.h"

namespace ostest {
namespace {

constexpr std::size_t kFiles = 200;

// What the fake did for each file (its number after "f").
std::array<std::atomic<int>, kFiles> gMade{};

std::size_t NumberOf(const char* name) { return static_cast<std::size_t>(std::atoi(name + 1)); }

int FakeMake(const zos::AheadPair&, const zos::AheadFile& file, zos::CopyBuffers&, bool* stop) {
  *stop = false;
  const std::size_t n = NumberOf(file.name);
  gMade[n].fetch_add(1);
  if (n % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));  // a slow one
  if (n % 11 == 5) return -1;                                                   // one that fails
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::string Name(std::size_t n) {
  std::string s("f");
  s += std::to_string(n);
  return s;
}

struct statx Listed(std::size_t n) {
  struct statx stx {};
  stx.stx_mode = S_IFREG | 0644;
  stx.stx_ino = 1000 + n;
  stx.stx_size = n;
  stx.stx_mtime.tv_sec = static_cast<std::int64_t>(n);
  return stx;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// The walk takes every other file in order, asks once for a name never posted and once with a
// listing that changed; the window is refilled as the layer refills it.
TEST(CopyAhead, TakesTheFileAskedForAndDropsWhatTheWalkPassed) {
  const int before = OpenDescriptors();
  zos::Pool pool(4);
  zos::CopyAhead ahead(pool);
  ahead.Configure(4, &FakeMake);
  for (int round = 0; round < 20; ++round) {
    for (auto& m : gMade) m.store(0);
    ahead.Begin(open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_RDONLY | O_CLOEXEC), 0, false);
    std::size_t posted = 0;
    auto fill = [&] {
      while (posted < kFiles && ahead.Room() > 0) {
        ahead.Post(Name(posted), Listed(posted), true);
        ++posted;
      }
      ahead.Wake();
    };
    fill();
    EXPECT_EQ(ahead.Take("never-posted", Listed(0)), -1);
    for (std::size_t n = 0; n < kFiles; n += 2) {
      struct statx listed = Listed(n);
      if (n == 40) listed.stx_ctime.tv_nsec = 1;  // the listing the walk has now differs
      const int fd = ahead.Take(Name(n), listed);
      if (fd >= 0) {
        EXPECT_NE(n % 11, 5u) << n;
        EXPECT_NE(n, 40u);
        EXPECT_EQ(gMade[n].load(), 1) << n;
        close(fd);
      }
      fill();
    }
    // Taken or passed over, a file was made once at most.
    for (std::size_t n = 0; n < kFiles; ++n) EXPECT_LE(gMade[n].load(), 1) << n;
    // The last file, posted and never asked for, goes with the batch, and with it every
    // descriptor of it.
    EXPECT_TRUE(ahead.End());
    EXPECT_EQ(OpenDescriptors(), before);
  }
  ahead.Stop();
  EXPECT_EQ(OpenDescriptors(), before);
}

// Copies the program named are handed back: a helper closes them when it makes a later copy, in
// the next batch too; the program closes the oldest itself only where a window of them still
// waits, and Stop closes the rest. None is closed twice, none left open.
TEST(CopyAhead, NamedCopiesHandedBackAreClosedOnceAndNeverLeft) {
  const int before = OpenDescriptors();
  zos::Pool pool(4);
  zos::CopyAhead ahead(pool);
  ahead.Configure(2, &FakeMake);
  // With no copy being made, the handed-back ones wait, a window of them at most.
  for (std::size_t n = 0; n < zos::CopyAhead::kWindow + 10; ++n)
    ahead.Spent(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(OpenDescriptors(), before + static_cast<int>(zos::CopyAhead::kWindow));
  // A copy made now closes every one still waiting: what stays open is the batch's two
  // directories and the copy.
  ahead.Begin(open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_RDONLY | O_CLOEXEC), 0, false);
  ahead.Post(Name(1), Listed(1), true);
  ahead.Wake();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (OpenDescriptors() != before + 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(OpenDescriptors(), before + 3);
  EXPECT_TRUE(ahead.End());
  EXPECT_EQ(OpenDescriptors(), before);
  // Whatever waits when the copies stop is closed by Stop.
  ahead.Spent(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ahead.Spent(-1);
  ahead.Stop();
  EXPECT_EQ(OpenDescriptors(), before);
}

// A batch ended while its copies are still being made waits for them and closes them all, and
// the next batch starts clean.
TEST(CopyAhead, EndDropsEverythingOfTheBatch) {
  const int before = OpenDescriptors();
  zos::Pool pool(4);
  zos::CopyAhead ahead(pool);
  ahead.Configure(3, &FakeMake);
  for (int round = 0; round < 50; ++round) {
    ahead.Begin(open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_RDONLY | O_CLOEXEC), 0, false);
    for (std::size_t n = 0; n < zos::CopyAhead::kWindow; ++n) ahead.Post(Name(n), Listed(n), true);
    EXPECT_EQ(ahead.Room(), 0u);
    ahead.Wake();
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_TRUE(ahead.End());
    EXPECT_FALSE(ahead.Open());
    EXPECT_EQ(ahead.Take(Name(1), Listed(1)), -1);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  ahead.Stop();
}

TEST(CopyAhead, SameAsListedWantsTheUnchangedRegularFile) {
  const struct statx listed = Listed(7);
  struct statx now = listed;
  EXPECT_TRUE(zos::SameAsListed(now, listed));
  struct Change {
    const char* what;
    void (*apply)(struct statx&);
  };
  const Change changes[] = {
      {"another inode", [](struct statx& s) { ++s.stx_ino; }},
      {"another device", [](struct statx& s) { ++s.stx_dev_minor; }},
      {"another size", [](struct statx& s) { ++s.stx_size; }},
      {"modified", [](struct statx& s) { ++s.stx_mtime.tv_nsec; }},
      {"changed (an xattr, the permissions)", [](struct statx& s) { ++s.stx_ctime.tv_nsec; }},
      {"not a regular file", [](struct statx& s) { s.stx_mode = S_IFIFO | 0644; }},
  };
  for (const Change& c : changes) {
    now = listed;
    c.apply(now);
    EXPECT_FALSE(zos::SameAsListed(now, listed)) << c.what;
  }
}

// Through the layer: the walk's way through a new directory (made in the backup, its source
// listed, each file copied by name), once with copies made ahead and once without, into a small
// file system that fills up half-way. The same calls answer the same codes and the same files
// are in the backup, whole: the copies made ahead hold no room that a copy of the walk needs.
class CopyAheadLayer : public OsTest {
 protected:
  struct Result {
    std::vector<APIRET> codes;
    std::map<std::string, std::string> backup;
  };

  Result FirstCopy(const char* setting, int files) {
    setenv("ZMR_READAHEAD", setting, 1);
    Map({{'D', "d"}, {'S', "small"}});
    fs::remove_all(P("small/new"));
    Result r;
    r.codes.push_back(DosCreateDir("S:\\new", nullptr, 0));
    alignas(8) static unsigned char buf[61440];
    HDIR h = HDIR_CREATE;
    std::uint32_t n = 1000;
    r.codes.push_back(DosFindFirst("D:\\src\\*", &h, FILE_NORMAL, buf, sizeof buf, &n, FIL_QUERYEASIZEL));
    DosFindClose(h);
    for (int i = 0; i < files; ++i) {
      const std::string src = "D:\\src\\" + Name(static_cast<std::size_t>(i));
      r.codes.push_back(DosCopy(src.c_str(), "S:\\new\\", DCPY_EXISTING));
    }
    for (const auto& e : fs::directory_iterator(P("small/new")))
      r.backup[e.path().filename().string()] = Read(e.path());
    unsetenv("ZMR_READAHEAD");
    return r;
  }
};

TEST_F(CopyAheadLayer, AFullMediumTakesTheSameFilesBothWays) {
  if (!MountFs("small", "tmpfs", "size=256k")) GTEST_SKIP() << "cannot mount a small file system here";
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) {
    std::string content(20 * 1024, static_cast<char>('a' + i % 26));
    content += std::to_string(i);
    Write(P("d/src") / Name(static_cast<std::size_t>(i)), content);
  }
  for (int round = 0; round < 5; ++round) {
    const Result on = FirstCopy("on", kCount);
    const Result off = FirstCopy("off", kCount);
    EXPECT_EQ(on.codes, off.codes) << round;
    EXPECT_EQ(on.backup, off.backup) << round;
    EXPECT_GT(off.backup.size(), 3u);
    EXPECT_LT(off.backup.size(), static_cast<std::size_t>(kCount));
    for (const auto& [name, content] : on.backup) EXPECT_EQ(content, Read(P("d/src") / name)) << name;
  }
}

}  // namespace
}  // namespace ostest
