// DosCopy, and fault injection through ZMR_FAULTS.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "os/linux/linux_os.h"
#include "os_fixture.h"

namespace ostest {
namespace {

std::set<std::string> Dir(const fs::path& p) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(p)) names.insert(e.path().filename().string());
  return names;
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919u + i / 4096u) & 0xFF);
  return s;
}

std::pair<std::int64_t, long> Mtime(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0);
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void SetMtime(const fs::path& p, std::int64_t sec, long nsec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

class Copy : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}, {'E', "e"}});
    Write(P("d/src"), Pattern(3 * 1024 * 1024 + 17));
    chmod(P("d/src").c_str(), 0640);
    SetMtime(P("d/src"), 1234567890, 987654321);
    xattrs_ = XattrsWork();
    if (xattrs_) {
      SetX(P("d/src"), "user.DOSATTRIB", std::string("0x22", 5));
      SetX(P("d/src"), "user.ea", "value");
    }
    Write(P("e/dst/src"), "old destination");
    ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  }
  void ExpectCopied(const fs::path& to, bool withXattrs) {
    EXPECT_EQ(Read(to), Read(P("d/src")));
    EXPECT_EQ(Mode(to), 0640u);
    EXPECT_EQ(Mtime(to), std::make_pair(std::int64_t{1234567890}, 987654321L));
    if (withXattrs && xattrs_) {
      EXPECT_EQ(GetX(to, "user.ea"), "value");
      EXPECT_EQ(GetX(to, "user.DOSATTRIB"), std::string("0x22", 5));
    }
  }
  bool xattrs_ = false;
};

TEST_F(Copy, OverAnExistingFileIntoADirectory) {
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(P("d/src").c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(DosCopy("src", "E:\\dst", DCPY_EXISTING), NO_ERROR);
  ExpectCopied(P("e/dst/src"), true);
  EXPECT_EQ(Dir(P("e/dst")), std::set<std::string>{"src"});
  if (geteuid() == 0) {
    struct stat st;
    ASSERT_EQ(lstat(P("e/dst/src").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(Attr("E:\\dst\\src"), FILE_HIDDEN | FILE_ARCHIVED);
}

// A new file takes the group of a set-group-id directory; a copy must still carry the source's
// group wherever that differs, directory after directory, whichever way the target is named.
TEST_F(Copy, KeepsTheSourcesGroupInEveryDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  ASSERT_EQ(lchown(P("d/src").c_str(), 0, 5678), 0);
  for (const char* dir : {"e/sgid", "e/plain", "e/sgid2"}) fs::create_directories(P(dir));
  ASSERT_EQ(chown(P("e/sgid").c_str(), 0, 5678), 0);
  ASSERT_EQ(chmod(P("e/sgid").c_str(), 02755), 0);
  ASSERT_EQ(chown(P("e/sgid2").c_str(), 0, 4321), 0);
  ASSERT_EQ(chmod(P("e/sgid2").c_str(), 02755), 0);
  struct Step {
    const char* cd;  // the destination drive's current directory, or nullptr
    const char* dst;
    const char* copy;
  } steps[] = {
      {nullptr, "E:\\sgid", "e/sgid/src"},       {"E:\\plain", "E:\\plain\\b", "e/plain/b"},
      {nullptr, "E:\\sgid2", "e/sgid2/src"},     {"E:\\sgid", "E:\\sgid\\b", "e/sgid/b"},
      {"E:\\plain", "E:\\plain", "e/plain/src"},
  };
  for (const Step& s : steps) {
    if (s.cd != nullptr) {
      ASSERT_EQ(DosSetCurrentDir(s.cd), NO_ERROR);
    }
    ASSERT_EQ(DosCopy("D:\\src", s.dst, DCPY_EXISTING), NO_ERROR) << s.dst;
    struct stat st;
    ASSERT_EQ(lstat(P(s.copy).c_str(), &st), 0) << s.copy;
    EXPECT_EQ(st.st_gid, 5678u) << s.copy;
    EXPECT_EQ(Read(P(s.copy)), Read(P("d/src"))) << s.copy;
  }
}

// Before Linux 6.10 only a process with CAP_DAC_READ_SEARCH may link a file made under no name by
// its descriptor; without it the copy links through /proc, for new names and replacements alike.
TEST_F(Copy, WithoutTheRightToLinkADescriptor) {
  auto copyWithoutTheCapability = [this] {
    if (geteuid() == 0) {
      __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      if (syscall(SYS_capget, &head, data) != 0) std::_Exit(3);
      data[CAP_DAC_READ_SEARCH / 32].effective &= ~(1u << (CAP_DAC_READ_SEARCH % 32));
      if (syscall(SYS_capset, &head, data) != 0) std::_Exit(4);
    }
    bool ok = DosCopy("D:\\src", "E:\\new", DCPY_EXISTING) == NO_ERROR &&
              DosCopy("D:\\src", "E:\\dst", DCPY_EXISTING) == NO_ERROR &&
              DosCopy("D:\\src", "E:\\other", DCPY_EXISTING) == NO_ERROR;
    for (const char* to : {"e/new", "e/dst/src", "e/other"}) ok = ok && Read(P(to)) == Read(P("d/src"));
    ok = ok && Dir(P("e")) == std::set<std::string>{"dst", "new", "other"} &&
         Dir(P("e/dst")) == std::set<std::string>{"src"};
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(copyWithoutTheCapability(), ::testing::ExitedWithCode(0), "");
}

// The old copy that a replacement puts out of its name, and a removed file, are released later, on
// a helper. A copy that finds the disk full while some still wait for that releases them and
// tries again.
TEST_F(Copy, ReleasesTheOldCopiesWhenTheDiskIsFull) {
  if (!MountFs("small", "tmpfs", "size=256k")) GTEST_SKIP() << "cannot mount a small file system here";
  Map({{'D', "d"}, {'S', "small"}});
  const std::string a = Pattern(80 * 1024), b(80 * 1024, 'b');
  Write(P("d/a"), a);
  Write(P("d/b"), b);
  Write(P("small/a"), std::string(80 * 1024, 'x'));
  Write(P("small/b"), std::string(80 * 1024, 'y'));
  // Both replacements fit one after the other (each needs the old and the new copy at once), but
  // not while the first old copy is still held.
  zos::Impl().HoldReleases(true);
  ASSERT_EQ(DosCopy("D:\\a", "S:\\a", DCPY_EXISTING), NO_ERROR);
  ASSERT_EQ(DosCopy("D:\\b", "S:\\b", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("small/a")), a);
  EXPECT_EQ(Read(P("small/b")), b);
  EXPECT_EQ(Dir(P("small")), (std::set<std::string>{"a", "b"}));
  // A removed file is released later too.
  ASSERT_EQ(DosDelete("S:\\b"), NO_ERROR);
  Write(P("d/c"), std::string(150 * 1024, 'c'));
  ASSERT_EQ(DosCopy("D:\\c", "S:\\c", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("small/c")), Read(P("d/c")));
  EXPECT_EQ(Dir(P("small")), (std::set<std::string>{"a", "c"}));
  // A file too large for the medium still fails, after one more try.
  Write(P("d/big"), std::string(300 * 1024, 'z'));
  EXPECT_EQ(DosCopy("D:\\big", "S:\\a", DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(Read(P("small/a")), a);
  EXPECT_EQ(Dir(P("small")), (std::set<std::string>{"a", "c"}));
}

TEST_F(Copy, TargetsAndRefusals) {
  struct Case {
    const char* src;
    const char* dst;
    std::uint32_t option;
    APIRET rc;
    const char* created;  // host path below the root that must hold the copy
  } cases[] = {
      {"D:\\src", "E:\\new", DCPY_EXISTING, NO_ERROR, "e/new"},
      {"src", "E:\\", DCPY_EXISTING, NO_ERROR, "e/src"},
      {"src", "E:\\dst\\", DCPY_EXISTING, NO_ERROR, "e/dst/src"},
      {"src", "E:\\dst", 0, ERROR_ACCESS_DENIED, nullptr},  // exists, and no DCPY_EXISTING
      {"missing", "E:\\dst", DCPY_EXISTING, ERROR_FILE_NOT_FOUND, nullptr},
      {"src", "E:\\nodir\\x", DCPY_EXISTING, ERROR_PATH_NOT_FOUND, nullptr},
      {"src", "E:\\nodir\\", DCPY_EXISTING, ERROR_PATH_NOT_FOUND, nullptr},
      {"D:\\", "E:\\x", DCPY_EXISTING, ERROR_ACCESS_DENIED, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosCopy(c.src, c.dst, c.option), c.rc) << c.src << " -> " << c.dst;
    if (c.created != nullptr) ExpectCopied(P(c.created), true);
  }
  EXPECT_EQ(Read(P("e/dst/src")), Read(P("d/src")));
  EXPECT_FALSE(fs::exists(P("e/x")));
}

TEST_F(Copy, ReadOnlyTargetIsLeftAlone) {
  chmod(P("e/dst/src").c_str(), 0444);
  EXPECT_EQ(DosCopy("src", "E:\\dst", DCPY_EXISTING), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(P("e/dst/src")), "old destination");
  EXPECT_EQ(Dir(P("e/dst")), std::set<std::string>{"src"});
}

TEST_F(Copy, OntoAFileSystemWithoutXattrs) {
  if (!MountNoXattrFs("ram")) GTEST_SKIP() << "cannot mount a file system without xattrs here";
  Map({{'D', "d"}, {'R', "ram"}});
  Write(P("ram/src"), "old");
  // Asked to fail then, the copy leaves the old file; else the EAs are dropped without a word.
  if (xattrs_) {
    EXPECT_EQ(DosCopy("D:\\src", "R:\\", DCPY_EXISTING | DCPY_FAILEAS), ERROR_EAS_NOT_SUPPORTED);
    EXPECT_EQ(Read(P("ram/src")), "old");
  }
  ASSERT_EQ(DosCopy("D:\\src", "R:\\", DCPY_EXISTING), NO_ERROR);
  ExpectCopied(P("ram/src"), false);
  EXPECT_EQ(Dir(P("ram")), std::set<std::string>{"src"});
}

TEST_F(Copy, AnEaTheDestinationCannotKeep) {
  // A tmpfs keeps a value of 20,000 bytes; the test folder's file system must refuse it.
  const std::string huge(20000, 'h');
  if (!MountFs("t", "tmpfs", "size=16m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  Write(P("e/probe"), "");
  if (setxattr(P("e/probe").c_str(), "user.huge", huge.data(), huge.size(), 0) == 0)
    GTEST_SKIP() << "the test folder's file system keeps a 20,000-byte xattr";
  Map({{'E', "e"}, {'T', "t"}});
  Write(P("t/src"), "new data");
  SetX(P("t/src"), "user.small", "kept");
  SetX(P("t/src"), "user.huge", huge);
  // Asked to fail then, the copy leaves the old file as it was.
  EXPECT_EQ(DosCopy("T:\\src", "E:\\dst", DCPY_EXISTING | DCPY_FAILEAS), ERROR_EAS_DIDNT_FIT);
  EXPECT_EQ(Read(P("e/dst/src")), "old destination");
  // Else the copy is put in place with every EA that fits, and the answer tells the loss.
  EXPECT_EQ(DosCopy("T:\\src", "E:\\dst", DCPY_EXISTING), ERROR_EAS_DIDNT_FIT);
  EXPECT_EQ(Read(P("e/dst/src")), "new data");
  EXPECT_EQ(GetX(P("e/dst/src"), "user.small"), "kept");
  EXPECT_EQ(Dir(P("e/dst")), std::set<std::string>{"src"});
  // A new file the same way.
  EXPECT_EQ(DosCopy("T:\\src", "E:\\", DCPY_EXISTING), ERROR_EAS_DIDNT_FIT);
  EXPECT_EQ(Read(P("e/src")), "new data");
}

class Faults : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
#ifndef ZMR_FAULT_INJECTION
    GTEST_SKIP() << "built without fault injection";
#endif
    Map({{'D', "d"}, {'E', "e"}});
  }
  void Faulty(const char* rules) {
    setenv("ZMR_FAULTS", rules, 1);
    ResetOsForTests();
  }
};

TEST_F(Faults, CopyFailingHalfWayLeavesTheOldDestination) {
  Write(P("d/src"), Pattern(3 * 1024 * 1024 + 5));
  Write(P("e/src"), "old destination");
  SetMtime(P("e/src"), 1000000000, 5);
  struct Case {
    const char* rules;
    APIRET rc;
  } cases[] = {
      {"DosCopyWrite,E:\\src,112,1", ERROR_DISK_FULL},
      {"DosCopyWrite,*,29", ERROR_WRITE_FAULT},
      {"DosCopyRead,D:\\src,30", ERROR_READ_FAULT},
      {"DosCopy,D:\\src,32", ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    Faulty(c.rules);
    EXPECT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), c.rc) << c.rules;
    EXPECT_EQ(Read(P("e/src")), "old destination") << c.rules;
    EXPECT_EQ(Mtime(P("e/src")), std::make_pair(std::int64_t{1000000000}, 5L)) << c.rules;
    EXPECT_EQ(Dir(P("e")), std::set<std::string>{"src"}) << c.rules;
  }
  // A fault that names another file, or one used up, lets the copy through.
  Faulty("DosCopyWrite,E:\\other,112;DosCopyRead,*,30,0x");
  EXPECT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("e/src")), Read(P("d/src")));
}

TEST_F(Faults, ANewFileFailingHalfWayLeavesNoFile) {
  // Small or large, a new file is made under no name: none may stay behind.
  struct Case {
    std::size_t size;
    const char* rules;
    APIRET rc;
  } cases[] = {
      {4096, "DosCopyWrite,E:\\src,112,1", ERROR_DISK_FULL},
      {4096, "DosCopyRead,D:\\src,30", ERROR_READ_FAULT},
      {100, "DosCopyWrite,*,29", ERROR_WRITE_FAULT},
      {3 * 1024 * 1024 + 5, "DosCopyWrite,E:\\src,112,2", ERROR_DISK_FULL},
      {3 * 1024 * 1024 + 5, "DosCopyRead,D:\\src,30,3", ERROR_READ_FAULT},
  };
  for (const Case& c : cases) {
    Write(P("d/src"), Pattern(c.size));
    Faulty(c.rules);
    EXPECT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), c.rc) << c.size << " " << c.rules;
    EXPECT_EQ(Dir(P("e")), std::set<std::string>{}) << c.size << " " << c.rules;
    Faulty("");
    EXPECT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), NO_ERROR) << c.size;
    EXPECT_EQ(Read(P("e/src")), Read(P("d/src"))) << c.size;
    fs::remove(P("e/src"));
  }
}

TEST_F(Faults, CopyThroughAHiddenTemporaryNameLeavesNoneBehind) {
  // File systems without O_TMPFILE get the new file under a hidden name first.
  Write(P("d/src"), Pattern(2 * 1024 * 1024 + 1));
  Write(P("e/src"), "old destination");
  Faulty("DosCopyWrite,*,112,1");
  zos::Impl().UseNamedTemporaries(true);
  EXPECT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(Read(P("e/src")), "old destination");
  EXPECT_EQ(Dir(P("e")), std::set<std::string>{"src"});
  EXPECT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("e/src")), Read(P("d/src")));
  EXPECT_EQ(Dir(P("e")), std::set<std::string>{"src"});
}

TEST_F(Faults, RulesMatchPathsHandlesAndCounts) {
  Write(P("d/x/f"), "data");
  Write(P("d/y"), "data");
  Faulty(
      "DosQueryPathInfo,*\\X\\*,32;"
      "DosDelete,D:\\y,5,2;"
      "DosWrite,*zmr.log,112;"
      "DosFindNext,D:\\x\\*,31;"
      "DosQueryCurrentDisk,*,15;"
      "bad entry;DosOpenL,*,notanumber");
  FILESTATUS3L fs{};
  EXPECT_EQ(DosQueryPathInfo("D:\\x\\f", FIL_STANDARDL, &fs, sizeof fs), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(DosQueryPathInfo("D:\\y", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDelete("D:\\y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDelete("D:\\y"), NO_ERROR);
  std::uint32_t disk, map;
  EXPECT_EQ(DosQueryCurrentDisk(&disk, &map), ERROR_INVALID_DRIVE);
  HFILE log, other;
  std::uint32_t action, n;
  ASSERT_EQ(DosOpenL("D:\\zmr.log", &log, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                     OPEN_ACCESS_WRITEONLY, nullptr),
            NO_ERROR);
  ASSERT_EQ(DosOpenL("D:\\other", &other, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                     OPEN_ACCESS_WRITEONLY, nullptr),
            NO_ERROR);
  EXPECT_EQ(DosWrite(log, "x", 1, &n), ERROR_DISK_FULL);
  EXPECT_EQ(DosWrite(other, "x", 1, &n), NO_ERROR);
  EXPECT_EQ(DosWrite(HFILE_STDOUT, "", 0, &n), NO_ERROR);
  EXPECT_EQ(DosClose(log), NO_ERROR);
  EXPECT_EQ(DosClose(other), NO_ERROR);
  alignas(8) unsigned char buf[sizeof(FILEFINDBUF4L)];
  HDIR h = HDIR_CREATE;
  std::uint32_t count = 1;
  ASSERT_EQ(DosFindFirst("D:\\x\\*", &h, 0x37, buf, sizeof buf, &count, FIL_QUERYEASIZEL), NO_ERROR);
  count = 1;
  EXPECT_EQ(DosFindNext(h, buf, sizeof buf, &count), ERROR_GEN_FAILURE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
}

}  // namespace
}  // namespace ostest

namespace ostest {
namespace {

// Fault injection keeps the copy's own way, reflinks included, until a rule names one of its steps
// (a reflink has none): only then does it watch them.
TEST_F(Faults, CopyStepsAreWatchedOnlyWhileARuleNamesThem) {
  Write(P("d/src"), Pattern(4096));
  struct Case {
    const char* rules;
    bool watched;
  } cases[] = {
      {"", false},
      {"DosDelete,*,5;DosCopy,D:\\other,32", false},
      {"DosCopyRead,D:\\other,30", true},
      {"DosCopyWrite,E:\\other,29", true},
      {"DosCopyUnnamed,*,50", true},
  };
  for (const Case& c : cases) {
    Faulty(c.rules);
    ASSERT_EQ(DosCopy("D:\\src", "E:\\", DCPY_EXISTING), NO_ERROR) << c.rules;
    EXPECT_EQ(Read(P("e/src")), Read(P("d/src"))) << c.rules;
    EXPECT_EQ(zos::Impl().CopyStepsWatched(), c.watched) << c.rules;
  }
  Faulty("");
  EXPECT_FALSE(zos::Impl().CopyStepsWatched()) << "a reset takes the watcher away";
}

}  // namespace
}  // namespace ostest
