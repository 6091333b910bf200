// DosMove of a layer without a rename of its own (the atomic copy, then the old name removed), on
// real files by host path: what the stream copy relies on to put a finished file in place.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/os_api.h"

namespace {

namespace fs = std::filesystem;

// The Linux layer with its own rename taken away, so that the move is the copy and removal.
class NoRenameOs : public PassThroughOs {
 public:
  NoRenameOs() : PassThroughOs(LinuxOs()) {}
  APIRET DosMove(const char* from, const char* to) override { return OsApi::DosMove(from, to); }
};

class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetOs(&os_);
    dir_ = fs::temp_directory_path() /
           ("zmr-move-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SetOs(previous_);
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(dir_);
  }
  fs::path At(const std::string& name) const { return dir_ / name; }
  static void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void ReadOnly(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  NoRenameOs os_;
  OsApi* previous_ = nullptr;
  fs::path dir_;
};

TEST_F(MoveTest, ReplacesTheTargetWithEverythingTheFileCarries) {
  Write(At("new"), "the new data");
  ASSERT_EQ(setxattr(At("new").c_str(), "user.COMMENT", "kept", 4, 0), 0);
  const auto stamp = fs::file_time_type(std::chrono::nanoseconds(1700000000123456789LL));
  fs::last_write_time(At("new"), stamp);
  ReadOnly(At("new"));
  Write(At("old"), "the old data, longer");
  EXPECT_EQ(DosMove(At("new").c_str(), At("old").c_str()), NO_ERROR);
  EXPECT_FALSE(fs::exists(At("new")));
  EXPECT_EQ(Read(At("old")), "the new data");
  EXPECT_EQ(fs::last_write_time(At("old")), stamp);
  char value[16] = {};
  EXPECT_EQ(getxattr(At("old").c_str(), "user.COMMENT", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  EXPECT_EQ(fs::status(At("old")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(MoveTest, RefusesAReadOnlyTargetAndADirectory) {
  Write(At("new"), "n");
  Write(At("ro"), "read-only");
  ReadOnly(At("ro"));
  fs::create_directories(At("dir"));
  EXPECT_EQ(DosMove(At("new").c_str(), At("ro").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(At("ro")), "read-only");
  EXPECT_EQ(DosMove(At("new").c_str(), At("dir").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_empty(At("dir")));
  EXPECT_EQ(Read(At("new")), "n");
}

}  // namespace
