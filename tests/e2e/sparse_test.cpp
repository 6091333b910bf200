// Sparse files in a backup: the backup holds the source's bytes, stamps, modes and EAs, and its
// holes stay holes, on the test folder's file system and on tmpfs; a copy failing half-way
// leaves the old backup.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "backup_fixture.h"

namespace e2e {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// What a backup may allocate beyond its source (block rounding, a file system's preallocation).
constexpr std::uint64_t kMargin = 64 * kKiB;

struct Layout {
  const char* name;
  std::uint64_t size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> data;  // offset, length
};

const std::vector<Layout> kLayouts = {
    {"start", 3 * kMiB, {{2 * kMiB, kMiB}}},
    {"middle", 2 * kMiB + 64 * kKiB, {{0, 64 * kKiB}, {2 * kMiB, 64 * kKiB}}},
    {"end", 4 * kMiB, {{0, 128 * kKiB}}},
    {"small", 512 * kKiB, {{4 * kKiB, 4 * kKiB}}},
    {"all-hole", 8 * kMiB, {}},
    {"no-hole", 2 * kMiB + 5, {{0, 2 * kMiB + 5}}},
    {"boundary", 3 * kMiB, {{kMiB - 8 * kKiB, 16 * kKiB}, {2 * kMiB - 4 * kKiB, 8 * kKiB}}},
};

// A file of the layout's length: bytes that differ from offset to offset in its data extents,
// holes elsewhere.
void MakeSparse(const fs::path& p, const Layout& l, char salt = 1) {
  fs::create_directories(p.parent_path());
  const int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(l.size)), 0);
  for (const auto& [off, len] : l.data) {
    std::string bytes(len, '\0');
    for (std::uint64_t i = 0; i < len; ++i) bytes[i] = static_cast<char>(((off + i) * 131u + salt) | 1u);
    ASSERT_EQ(pwrite(fd, bytes.data(), len, static_cast<off_t>(off)), static_cast<ssize_t>(len));
  }
  ASSERT_EQ(close(fd), 0);
}

std::uint64_t Allocated(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

class SparseTest : public BackupTest {
 protected:
  void TearDown() override {
    if (mounted_) umount2(dst_.c_str(), MNT_DETACH);
    BackupTest::TearDown();
  }
  // Drive D: on a tmpfs of its own; false when this host does not let the test mount one.
  bool DestinationOnTmpfs() {
    if (!IsRoot() || mount("tmpfs", dst_.c_str(), "tmpfs", 0, "size=64m") != 0) return false;
    mounted_ = true;
    return true;
  }
  // Every layout in the source, with a mode, a stamp and an EA of its own.
  void MakeSources() {
    for (const Layout& l : kLayouts) {
      const fs::path p = Src(l.name);
      MakeSparse(p, l);
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      SetXattr(p, "user.note", std::string("layout ") + l.name);
      SetMtime(p, kStamp, 123456789);
      if (l.data.size() != 1 || l.data[0].second != l.size) {
        ASSERT_LT(Allocated(p), l.size) << l.name << ": the file system made no holes";
      }
    }
  }
  void ExpectHolesKept() const {
    for (const Layout& l : kLayouts) {
      EXPECT_LE(Allocated(Bak(l.name)), Allocated(Src(l.name)) + kMargin) << l.name;
    }
  }
  // A first run copies every file, a second finds them all the same.
  void BackUpTwice() {
    EmptyBak();
    MakeSources();
    const unsigned n = static_cast<unsigned>(kLayouts.size());
    RunResult r = Backup();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = n, .filesCopy = n}));
    EXPECT_EQ(Mirror(), "");
    ExpectHolesKept();
    r = Backup();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = n}));
    EXPECT_EQ(Mirror(), "");
  }
  bool mounted_ = false;
};

TEST_F(SparseTest, BackupKeepsTheHoles) { BackUpTwice(); }

TEST_F(SparseTest, BackupOnTmpfsKeepsTheHoles) {
  if (!DestinationOnTmpfs()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  BackUpTwice();
}

struct HalfWayCase {
  const char* what;
  const char* faults;
};

TEST_F(SparseTest, ASparseCopyFailingHalfWayLeavesTheOldBackup) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  const Layout l{
      "f", 3 * kMiB, {{0, 4 * kKiB}, {kMiB + 4 * kKiB, 4 * kKiB}, {3 * kMiB - 4 * kKiB, 4 * kKiB}}};
  const std::vector<HalfWayCase> cases = {
      {"after the first extent", "DosCopyWrite,*,0,1;DosCopyWrite,*,112"},
      {"after the second extent", "DosCopyWrite,*,0,2;DosCopyWrite,*,29"},
  };
  for (const HalfWayCase& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyBak();
    MakeSparse(Src("f"), l);
    SetMtime(Src("f"), kStamp);
    MakeSparse(Bak("f"), l, 7);
    SetMtime(Bak("f"), kStamp - 60);
    const Tree before = ReadTree(Bak());
    SetEnv("ZMR_FAULTS", c.faults);
    RunResult r = Backup();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), "Error: 'f' -> 'D:\\bak' error. DosCopy:\n");
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .errors = 1, .failFiles = 1}));
    EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "");
    ClearEnv("ZMR_FAULTS");
    r = Backup();
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .filesCopy = 1}));
    EXPECT_EQ(Mirror(), "");
    EXPECT_LE(Allocated(Bak("f")), Allocated(Src("f")) + kMargin);
  }
}

}  // namespace
}  // namespace e2e
