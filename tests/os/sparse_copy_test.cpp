// DosCopy of sparse files: the copy holds the source's bytes and its holes stay holes, on the
// test folder's file system, on tmpfs and from one to the other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "os_fixture.h"

namespace ostest {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

struct Layout {
  const char* what;
  std::uint64_t size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> data;  // offset, length
};

std::vector<Layout> Layouts() {
  std::vector<Layout> layouts = {
      {"hole at the start", 3 * kMiB, {{2 * kMiB, kMiB}}},
      {"hole in the middle", 2 * kMiB + 64 * kKiB, {{0, 64 * kKiB}, {2 * kMiB, 64 * kKiB}}},
      {"hole at the end", 4 * kMiB, {{0, 128 * kKiB}}},
      {"hole at the end of a one-transfer file", kMiB, {{0, 4 * kKiB}}},
      {"all hole", 8 * kMiB, {}},
      {"no hole", 3 * kMiB + 17, {{0, 3 * kMiB + 17}}},
      {"data across a transfer boundary", 3 * kMiB, {{kMiB - 8 * kKiB, 16 * kKiB}}},
      {"data over several transfers", 6 * kMiB, {{4 * kKiB, 2 * kMiB + 512 * kKiB}, {5 * kMiB, 4 * kKiB}}},
      {"many extents", 4 * kMiB, {}},
  };
  for (std::uint64_t at = 0; at < 4 * kMiB; at += 96 * kKiB) layouts.back().data.emplace_back(at, 8 * kKiB);
  return layouts;
}

// A file of the layout's length holding bytes that differ from offset to offset in its data
// extents and nothing (a hole) elsewhere.
void MakeSparse(const fs::path& p, const Layout& l) {
  fs::create_directories(p.parent_path());
  const int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(l.size)), 0);
  for (const auto& [off, len] : l.data) {
    std::string bytes(len, '\0');
    for (std::uint64_t i = 0; i < len; ++i)
      bytes[i] = static_cast<char>(((off + i) * 131u + (off + i) / 4093u) | 1u);
    ASSERT_EQ(pwrite(fd, bytes.data(), len, static_cast<off_t>(off)), static_cast<ssize_t>(len));
  }
  ASSERT_EQ(close(fd), 0);
}

std::uint64_t Allocated(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::uint64_t DataBytes(const Layout& l) {
  std::uint64_t n = 0;
  for (const auto& extent : l.data) n += extent.second;
  return n;
}

// What a copy may allocate beyond its source (block rounding, a file system's own preallocation).
constexpr std::uint64_t kMargin = 64 * kKiB;

struct Place {
  const char* what;
  const char* src;  // folders below the root, "t..." on tmpfs
  const char* dst;
};

class SparseCopy : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    tmpfs_ = geteuid() == 0 && MountFs("t", "tmpfs", "size=64m");
  }
  // Copy every layout from src to dst as a new file and again over an older copy, and check each.
  void CopyAll(const Place& where) {
    Map({{'S', where.src}, {'D', where.dst}});
    for (const Layout& l : Layouts()) {
      SCOPED_TRACE(std::string(where.what) + ": " + l.what);
      const fs::path src = P(std::string(where.src) + "/f");
      MakeSparse(src, l);
      ASSERT_EQ(chmod(src.c_str(), 0640), 0);
      const bool xattrs = lsetxattr(src.c_str(), "user.ea", "value", 5, 0) == 0;
      struct timespec ts[2] = {{1234567890, 987654321}, {1234567890, 987654321}};
      ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), ts, 0), 0);
      if (l.data.size() != 1 || l.data[0].second != l.size) {
        ASSERT_LT(Allocated(src), l.size) << "the file system made no holes";
      }
      const fs::path dst = P(std::string(where.dst) + "/f");
      fs::remove(dst);
      for (const char* step : {"new", "replacement"}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(DosCopy("S:\\f", "D:\\", DCPY_EXISTING), NO_ERROR);
        EXPECT_EQ(fs::file_size(dst), l.size);
        EXPECT_TRUE(Read(dst) == Read(src)) << "the contents differ";
        EXPECT_LE(Allocated(dst), Allocated(src) + kMargin);
        EXPECT_GE(Allocated(dst) + kMargin, DataBytes(l));
        EXPECT_EQ(Mode(dst), 0640u);
        struct stat st {};
        ASSERT_EQ(lstat(dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        if (xattrs) {
          EXPECT_EQ(GetX(dst, "user.ea"), "value");
        }
        EXPECT_EQ(Dir(P(where.dst)), std::set<std::string>{"f"});
        Write(dst, "an older copy");
      }
    }
  }
  static std::set<std::string> Dir(const fs::path& p) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.insert(e.path().filename().string());
    return names;
  }
  bool tmpfs_ = false;
};

TEST_F(SparseCopy, OnTheTestFoldersFileSystem) { CopyAll({"same file system", "s", "d"}); }

TEST_F(SparseCopy, OnTmpfs) {
  if (!tmpfs_) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  CopyAll({"tmpfs", "t/s", "t/d"});
}

// Across file systems copy_file_range refuses, and the extents go by read and write.
TEST_F(SparseCopy, ToAnotherFileSystem) {
  if (!tmpfs_) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  CopyAll({"onto tmpfs", "s", "t/d"});
  CopyAll({"from tmpfs", "t/s", "d"});
}

// A sparse source that is shorter than when it was listed: the copy ends where the file does.
TEST_F(SparseCopy, ASourceThatChangedSinceItWasListed) {
  Map({{'S', "s"}, {'D', "d"}});
  MakeSparse(P("s/f"), {"listed", 4 * kMiB, {{0, 4 * kKiB}}});
  alignas(8) unsigned char buf[4096];
  HDIR h = HDIR_CREATE;
  std::uint32_t count = 10;
  ASSERT_EQ(DosFindFirst("S:\\*", &h, 0x37, buf, sizeof buf, &count, FIL_QUERYEASIZEL), NO_ERROR);
  ASSERT_EQ(DosFindClose(h), NO_ERROR);
  // Shorter now, and with data further on.
  const int fd = open(P("s/f").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 2 * kMiB), 0);
  ASSERT_EQ(pwrite(fd, "later", 5, kMiB), 5);
  ASSERT_EQ(close(fd), 0);
  // In place, and told apart: the source is no longer what was listed.
  ASSERT_EQ(DosCopy("S:\\f", "D:\\", DCPY_EXISTING), ERROR_SOURCE_CHANGED);
  EXPECT_EQ(fs::file_size(P("d/f")), 2 * kMiB);
  EXPECT_TRUE(Read(P("d/f")) == Read(P("s/f")));
}

#ifdef ZMR_FAULT_INJECTION
// The hook is asked after each transfer of a sparse copy too: a write failing after the first
// extents leaves the old copy (or, for a new file, none) and no stray file.
TEST_F(SparseCopy, AWriteFailingHalfWayLeavesTheOldCopy) {
  Map({{'S', "s"}, {'D', "d"}});
  const Layout l{
      "three extents", 3 * kMiB, {{0, 4 * kKiB}, {kMiB, 4 * kKiB}, {3 * kMiB - 4 * kKiB, 4 * kKiB}}};
  MakeSparse(P("s/f"), l);
  struct Case {
    const char* rules;
    bool oldCopy;
    APIRET rc;
  } cases[] = {
      {"DosCopyWrite,D:\\f,0,2;DosCopyWrite,D:\\f,112", true, ERROR_DISK_FULL},
      {"DosCopyWrite,D:\\f,0,1;DosCopyWrite,D:\\f,29", false, ERROR_WRITE_FAULT},
      {"DosCopyWrite,D:\\f,0,1;DosCopyRead,S:\\f,0,1;DosCopyRead,S:\\f,30", true, ERROR_READ_FAULT},
      {"DosCopyWrite,D:\\f,0,3;DosCopyWrite,D:\\f,112", true, NO_ERROR},  // three transfers only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    fs::remove(P("d/f"));
    if (c.oldCopy) Write(P("d/f"), "the old copy");
    setenv("ZMR_FAULTS", c.rules, 1);
    ResetOsForTests();
    EXPECT_EQ(DosCopy("S:\\f", "D:\\", DCPY_EXISTING), c.rc);
    if (c.rc == NO_ERROR) {
      EXPECT_TRUE(Read(P("d/f")) == Read(P("s/f")));
    } else if (c.oldCopy) {
      EXPECT_EQ(Read(P("d/f")), "the old copy");
    }
    EXPECT_EQ(Dir(P("d")),
              c.oldCopy || c.rc == NO_ERROR ? std::set<std::string>{"f"} : std::set<std::string>{});
  }
}
#endif

}  // namespace
}  // namespace ostest
