// A temporary tree with drives mapped into it, for tests of the platform layer through its free
// functions. The host is inspected directly (std::filesystem, xattr calls), never through the
// layer under test.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "os/ea_list.h"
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
    for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    // Give write permission back so that read-only entries can go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         ++it)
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
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string s(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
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

  // A folder below the root on a file system without user xattrs (ramfs); false when this
  // host does not let the test mount one.
  bool MountNoXattrFs(const std::string& sub) { return MountFs(sub, "ramfs", nullptr); }
  // A file system of the type with the options at a folder below the root; false when this host
  // does not let the test mount one.
  bool MountFs(const std::string& sub, const char* type, const char* options) {
    fs::create_directories(root_ / sub);
    if (mount("none", (root_ / sub).c_str(), type, 0, options) != 0) return false;
    mounts_.push_back(root_ / sub);
    return true;
  }

  // EA lists in the platform's layout.
  static std::vector<unsigned char> Fea2List(const std::vector<std::pair<std::string, std::string>>& eas) {
    std::size_t room = ealist::kListHead;
    for (const auto& [name, value] : eas)
      room += ealist::Align4(ealist::kFeaHead + static_cast<std::uint32_t>(name.size() + 1 + value.size()));
    std::vector<unsigned char> b(room, 0);
    ealist::FeaWriter list(b.data(), static_cast<std::uint32_t>(b.size()));
    for (const auto& [name, value] : eas)
      list.Add(0, name, static_cast<std::uint16_t>(value.size()), value.data());
    list.Finish();
    return b;
  }
  static std::vector<unsigned char> Gea2List(const std::vector<std::string>& names) {
    std::size_t room = ealist::kListHead;
    for (const std::string& name : names)
      room += ealist::Align4(ealist::kGeaHead + static_cast<std::uint32_t>(name.size() + 1));
    std::vector<unsigned char> b(room, 0);
    ealist::GeaWriter list(b.data(), static_cast<std::uint32_t>(b.size()));
    for (const std::string& name : names) list.Add(name);
    list.Finish();
    return b;
  }
  // Name=value pairs of an FEA2LIST or the names (value: the value's size) of DENA2 entries.
  static std::vector<std::pair<std::string, std::string>> ParseFea2(const unsigned char* p, std::size_t count,
                                                                    bool withValues) {
    std::vector<std::pair<std::string, std::string>> out;
    ealist::FeaReader chain(p, 0, 0xFFFFFFFFu, withValues);
    for (std::size_t i = 0; i < count && chain.Next() != ealist::Step::End; ++i) {
      const ealist::Fea e = chain.Current();
      out.emplace_back(e.Name(), withValues
                                     ? std::string(reinterpret_cast<const char*>(e.Value()), e.ValueLength())
                                     : std::to_string(e.ValueLength()));
    }
    return out;
  }

  static std::uint32_t Attr(const std::string& path) {
    FILESTATUS3L fs{};
    APIRET rc = DosQueryPathInfo(path.c_str(), FIL_STANDARDL, &fs, sizeof fs);
    return rc == NO_ERROR ? fs.attrFile : 0xFFFF0000u | rc;
  }

 private:
  fs::path root_;
  fs::path oldCwd_;
  std::vector<fs::path> mounts_;
};

}  // namespace ostest
