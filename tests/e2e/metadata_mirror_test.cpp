// A mirror of a tree holding what Linux and Samba keep beside the data: links, a sparse file,
// private directories, Samba's attribute values on files and directories, owners (as root), EAs
// and one EA too large for the backup's file system. Checked after each of three runs (the first
// copy, a run without changes, a run after changes) by an independent reading of both trees.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "backup_fixture.h"

namespace e2e {
namespace {

// What a backup may allocate beyond its source (block rounding, a file system's preallocation).
constexpr std::uint64_t kAllocMargin = 64 * 1024;
const std::string kHuge(20000, 'h');

// user.DOSATTRIB values as Samba 4.17's encoder writes them (hex), by version and attribute word.
const std::map<std::string, std::string> kSambaHex = {
    {"v5 0x22", "00000500050000001100000022000000006249aea2f0d401"},
    {"v5 0x02", "00000500050000001100000002000000006249aea2f0d401"},
    {"v4 0x02", "000004000400000001000000020000000000000000000000006249aea2f0d401"},
    {"v3 0x04",
     "307834000300030001000000040000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {"v1 0x20",
     "307832300000010001000000200000000000000000000000000000000000000000000000006249aea2f0d401000000000000000"
     "0"},
    {"v5 0x12", "00000500050000001100000012000000006249aea2f0d401"},
    {"v5 0x10", "00000500050000001100000010000000006249aea2f0d401"},
    {"v3 0x10",
     "30783130000003000300000001000000100000000000000000000000000000000000000000000000006249aea2f0d4010000000"
     "00000"
     "0000"},
};

std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// The attribute word of a value: the hex text that begins the bare form and versions 1 and 3, or
// the word at offset 12 of versions 4 and 5.
unsigned AttrWord(const std::string& v) {
  if (v.size() >= 2 && v[0] == '0' && v[1] == 'x')
    return static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
  if (v.size() < 16) return 0;
  return static_cast<unsigned char>(v[12]) | static_cast<unsigned char>(v[13]) << 8;
}

class MetadataMirror : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // The source on a tmpfs, which keeps an EA of 20,000 bytes, where the test may mount one.
    if (IsRoot() && mount("none", Src().c_str(), "tmpfs", 0, "size=64m") == 0) mounted_ = true;
    huge_ = mounted_ && Keeps(Src());
    if (!huge_) std::cout << "[ note ] no tmpfs source: the oversized EA is left out\n";
    dstKeepsHuge_ = Keeps(D(""));
  }
  void TearDown() override {
    if (mounted_) umount2(Src().c_str(), MNT_DETACH);
    BackupTest::TearDown();
  }
  static bool Keeps(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    Write(probe, "");
    const bool kept = lsetxattr(probe.c_str(), "user.huge", kHuge.data(), kHuge.size(), 0) == 0;
    fs::remove(probe);
    return kept;
  }
  static void Samba(const fs::path& p, const char* which) {
    SetXattr(p, "user.DOSATTRIB", Bytes(kSambaHex.at(which)));
  }
  static void Sparse(const fs::path& p, std::uint64_t size, std::uint64_t at, const std::string& data,
                     std::int64_t stamp = kStamp) {
    const int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(data.size()));
    ASSERT_EQ(close(fd), 0);
    SetMtime(p, stamp);
  }
  static void Link(const std::string& target, const fs::path& at) {
    fs::create_symlink(target, at);
    struct timespec ts[2] = {{kStamp, 0}, {kStamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  static void Stamp(const fs::path& dir) { SetMtime(dir, kStamp - 86400); }

  void MakeTree() {
    File(Src("plain.txt"), "plain");
    File(Src("hidden.txt"), "hidden");
    Samba(Src("hidden.txt"), "v5 0x22");
    File(Src("noarchive.txt"), "hidden, not archived");
    Samba(Src("noarchive.txt"), "v4 0x02");
    File(Src("system.txt"), "system");
    Samba(Src("system.txt"), "v3 0x04");
    File(Src("old.txt"), "old form");
    Samba(Src("old.txt"), "v1 0x20");
    File(Src("ea.txt"), "with an EA");
    SetXattr(Src("ea.txt"), "user.COMMENT", "a comment");
    Sparse(Src("sparse.bin"), 8 * 1024 * 1024, 1024 * 1024, std::string(64 * 1024, 's'));
    if (huge_) {
      File(Src("big.txt"), "a huge EA");
      SetXattr(Src("big.txt"), "user.huge", kHuge);
    }
    Link("plain.txt", Src("lnk"));
    Link("nowhere", Src("dangling"));
    File(Src("private/secret.txt"), "secret");
    File(Src("private/deeper/more.txt"), "more");
    Link("../hid", Src("private/up"));
    ASSERT_EQ(chmod(Src("private/deeper").c_str(), 0700), 0);
    File(Src("hid/f.txt"), "in a hidden directory");
    Samba(Src("hid"), "v5 0x12");
    File(Src("plaindir/f.txt"), "in a plain directory");
    Samba(Src("plaindir"), "v3 0x10");
    if (IsRoot()) {
      File(Src("owned.txt"), "owned");
      ASSERT_EQ(lchown(Src("owned.txt").c_str(), 4321, 4322), 0);
      ASSERT_EQ(lchown(Src("lnk").c_str(), 4321, 4322), 0);
      ASSERT_EQ(lchown(Src("private").c_str(), 4321, 4322), 0);
    }
    for (const char* d : {"private/deeper", "private", "hid", "plaindir"}) Stamp(Src(d));
    ASSERT_EQ(chmod(Src("private").c_str(), 0700), 0);
  }
  void ChangeTree() {
    ASSERT_EQ(chmod(Src("private").c_str(), 0755), 0);
    File(Src("plain.txt"), "plain, changed", kStamp + 100);
    Samba(Src("hidden.txt"), "v5 0x02");
    Samba(Src("hid"), "v5 0x10");
    SetXattr(Src("ea.txt"), "user.COMMENT", "another comment");
    Sparse(Src("sparse.bin"), 8 * 1024 * 1024, 5 * 1024 * 1024, std::string(32 * 1024, 't'), kStamp + 200);
    fs::remove(Src("lnk"));
    Link("ea.txt", Src("lnk"));
    fs::remove(Src("dangling"));
    Link("private", Src("newlink"));
    File(Src("private2/f.txt"), "new and private");
    ASSERT_EQ(chmod(Src("private2").c_str(), 0700), 0);
    fs::remove_all(Src("plaindir"));
    for (const char* d : {"private", "hid", "private2"}) Stamp(Src(d));
    ASSERT_EQ(chmod(Src("private").c_str(), 0750), 0);
  }

  // The independent comparison: everything, the space files occupy within a margin, a
  // directory's attribute value by its hidden and system bits (the backup writes the word in its
  // own form), and the oversized EA absent where the backup refuses it.
  std::string Compare() const {
    Tree src = ReadTree(Src(), true, TreeDetail::Full);
    Tree bak = ReadTree(Bak(), true, TreeDetail::Full);
    std::string out;
    for (auto& [path, e] : src) {
      if (e.type != 'd' || bak.count(path) == 0) continue;
      auto& b = bak.at(path).xattrs;
      const unsigned want = AttrWord(e.xattrs["user.DOSATTRIB"]) & 0x6u;
      const unsigned got = AttrWord(b["user.DOSATTRIB"]) & 0x6u;
      if (want != got)
        out += path + ": hidden/system " + std::to_string(want) + " vs " + std::to_string(got) + "\n";
      e.xattrs.erase("user.DOSATTRIB");
      b.erase("user.DOSATTRIB");
    }
    if (huge_ && !dstKeepsHuge_ && bak.count("big.txt") != 0) {
      if (bak.at("big.txt").xattrs.count("user.huge") != 0) out += "big.txt: the backup keeps user.huge\n";
      src.at("big.txt").xattrs.erase("user.huge");
    }
    return out + DiffTrees(src, bak, true, true, kAllocMargin);
  }
  // The failures a run reports: the oversized EA's, on every run, where the backup refuses it.
  std::string Errors(const std::string& screen) const {
    std::string errors;
    std::istringstream in(Actions(screen));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
    return errors;
  }
  std::string Lost() const {
    return huge_ && !dstKeepsHuge_ ? "Error: destination file 'D:\\bak\\big.txt' set EA error, DosCopy:\n"
                                   : "";
  }
  // The copies a run without changes makes: the file whose EA the backup refuses.
  std::string Copies(const std::string& screen) const {
    std::string copies;
    std::istringstream in(Actions(screen));
    for (std::string line; std::getline(in, line);)
      if (line.find("+ copy") != std::string::npos || line.find(" - ") != std::string::npos)
        copies += line + "\n";
    return copies;
  }

  bool mounted_ = false;
  bool huge_ = false;
  bool dstKeepsHuge_ = false;
};

constexpr char kPass[] = "Sync yes\nCmpFileEA yes\nCmpDirEA yes\n";

TEST_F(MetadataMirror, KeptWholeOverThreeRuns) {
  if (!IsRoot()) std::cout << "[ note ] not root: owners are not tested\n";
  MakeTree();
  RunResult r = Backup(kPass, {"-ScrLvl", "7"});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Errors(r.screen), Lost());
  EXPECT_EQ(Compare(), "") << "after the first copy";
  EXPECT_LT(ReadTree(Bak(), false, TreeDetail::Full).at("sparse.bin").allocated, 1024 * 1024);

  const Tree before = ReadTree(Bak(), true, TreeDetail::Full);
  r = Backup(kPass, {"-ScrLvl", "7"});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Errors(r.screen), Lost());
  EXPECT_EQ(Copies(r.screen), Lost().empty() ? "" : "Debug:   + copy 'S:\\big.txt'\n");
  EXPECT_EQ(Compare(), "") << "after a run without changes";
  Tree after = ReadTree(Bak(), true, TreeDetail::Full);
  if (!Lost().empty()) after.at("big.txt").mtimeNs = before.at("big.txt").mtimeNs;
  EXPECT_EQ(DiffTrees(before, after), "") << "a run without changes";

  ChangeTree();
  ASSERT_NE(Compare(), "");
  r = Backup(kPass, {"-ScrLvl", "7"});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Errors(r.screen), Lost());
  EXPECT_EQ(Compare(), "") << "after the changes";
  EXPECT_LT(ReadTree(Bak(), false, TreeDetail::Full).at("sparse.bin").allocated, 1024 * 1024);
}

}  // namespace
}  // namespace e2e
