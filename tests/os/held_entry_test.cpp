// Changes through a held entry act on the entry itself: the paths through /proc that the calls
// taking only a path need reach the held inode, and a held link is refused there, so that what
// it points to is never changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "os/linux/entry_at.h"
#include "os/sys/xattr_at.h"

namespace {

namespace fs = std::filesystem;

class HeldEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zmr-held-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_, 0);
    {
      std::FILE* f = std::fopen((root_ / "canary").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs("canary", f);
      std::fclose(f);
    }
    ASSERT_EQ(chmod((root_ / "canary").c_str(), 0644), 0);
    fs::create_symlink(root_ / "canary", root_ / "link");
  }
  void TearDown() override {
    close(dir_);
    fs::remove_all(root_);
  }
  unsigned ModeOf(const char* name) const {
    struct stat st;
    EXPECT_EQ(lstat((root_ / name).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  fs::path root_;
  int dir_ = -1;
};

TEST_F(HeldEntryTest, ALinkHeldIsRefusedWhereOnlyAPathWouldDo) {
  zos::HeldEntry link;
  ASSERT_EQ(zos::HoldEntry(dir_, "link", zos::EntryKind::Link, &link), 0);
  char buf[32];
  errno = 0;
  EXPECT_EQ(zos::HeldPathForChange(link.fd.Get(), buf), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_NE(zos::XSet(link.Xattrs(), "user.k", "v", 1), 0);
  EXPECT_NE(zos::XRemove(link.Xattrs(), "user.k"), 0);
  EXPECT_NE(zos::ChmodHeld(link.fd.Get(), 04755), 0);
  // What the link names is as it was.
  EXPECT_EQ(ModeOf("canary"), 0644u);
  EXPECT_EQ(getxattr((root_ / "canary").c_str(), "user.k", nullptr, 0), -1);
}

TEST_F(HeldEntryTest, AFileHeldIsChangedItself) {
  zos::HeldEntry file;
  ASSERT_EQ(zos::HoldEntry(dir_, "canary", zos::EntryKind::File, &file), 0);
  char buf[32];
  ASSERT_NE(zos::HeldPathForChange(file.fd.Get(), buf), nullptr);
  EXPECT_EQ(std::string(buf), "/proc/self/fd/" + std::to_string(file.fd.Get()));
  ASSERT_EQ(zos::XSet(file.Xattrs(), "user.k", "v", 1), 0);
  char value[4] = {};
  EXPECT_EQ(getxattr((root_ / "canary").c_str(), "user.k", value, sizeof value), 1);
  EXPECT_EQ(zos::XRemove(file.Xattrs(), "user.k"), 0);
  EXPECT_EQ(zos::ChmodHeld(file.fd.Get(), 0600), 0);
  EXPECT_EQ(ModeOf("canary"), 0600u);
}

}  // namespace
