// A temporary tree with drives mapped into it, for tests of the platform layer through its free
// functions. The host is inspected directly (std::filesystem, xattr calls), never through the
// layer under test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_api.h"

namespace ostest {

namespace fs = std::filesystem;

class OsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zmr-os-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl);
    oldCwd_ = fs::current_path();
    fs::current_path(root_);
    unsetenv("ZMR_FAULTS");
    unsetenv("ZMR_FSNAMES");
    Map({});
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    ResetOsForTests();
    std::error_code ec;
    // Give write permission back so that read-only entries can go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
    fs::remove_all(root_, ec);
    unsetenv("ZMR_DRIVES");
    unsetenv("ZMR_FAULTS");
    unsetenv("ZMR_FSNAMES");
  }

  // Map drives (letter -> folder below the root, created) and start the layer afresh.
  void Map(const std::map<char, std::string>& drives, const std::string& extra = "") {
    std::string env;
    for (const auto& [letter, sub] : drives) {
      fs::create_directories(root_ / sub);
      if (!env.empty()) env += ';';
      env += std::string(1, letter) + "=" + (root_ / sub).string();
    }
    if (!extra.empty()) env += (env.empty() ? "" : ";") + extra;
    setenv("ZMR_DRIVES", env.c_str(), 1);
    ResetOsForTests();
  }

  fs::path P(const std::string& rel) const { return root_ / rel; }
  const fs::path& Root() const { return root_; }

  static void Write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void SetX(const fs::path& p, const std::string& name, const std::string& value) {
    ASSERT_EQ(lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << p << " " << name;
  }
  static bool HasX(const fs::path& p, const std::string& name) {
    return lgetxattr(p.c_str(), name.c_str(), nullptr, 0) >= 0;
  }
  static std::string GetX(const fs::path& p, const std::string& name) {
    char buf[70000];
    ssize_t n = lgetxattr(p.c_str(), name.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
  }
  static unsigned Mode(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Whether user xattrs work in this folder (they do on ext4, xfs, btrfs and recent tmpfs).
  bool XattrsWork() {
    fs::path probe = root_ / ".xattr-probe";
    Write(probe, "");
    bool ok = lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return ok;
  }

  static std::uint32_t Attr(const std::string& path) {
    FILESTATUS3L fs{};
    APIRET rc = DosQueryPathInfo(path.c_str(), FIL_STANDARDL, &fs, sizeof fs);
    return rc == NO_ERROR ? fs.attrFile : 0xFFFF0000u | rc;
  }

 private:
  fs::path root_;
  fs::path oldCwd_;
};

}  // namespace ostest
