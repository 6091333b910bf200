// Destination directories as their sources are: permissions (set-id and sticky bits too), owner
// and group (as root), the hidden and system attributes and the modification time, after a first
// copy, a run without changes and changes to the source directories; nothing with -scan; a
// failure to set them reported and counted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "backup_fixture.h"

namespace e2e {
namespace {

constexpr unsigned kNobody = 65534;

// A source directory: how it starts and how it is changed before the third run.
struct DirCase {
  const char* name;
  unsigned mode;
  const char* attr;  // user.DOSATTRIB as Samba writes it, "" for none
  unsigned owner;    // as root: owner and group (0: the test's own)
  unsigned newMode;
  const char* newAttr;
  unsigned newOwner;
};

const DirCase kCases[] = {
    {"private", 0700, "", 0, 0750, "", 0},        {"group", 02750, "", 0, 0700, "", 0},
    {"shared", 01777, "", 0, 0755, "", 0},        {"readonly", 0555, "", 0, 0755, "", 0},
    {"hidden", 0755, "0x12", 0, 0755, "0x14", 0}, {"system", 0755, "0x14", 0, 0711, "0x10", 0},
    {"owned", 0750, "", kNobody, 0750, "", 1},
};

class DirMetaTest : public BackupTest {
 protected:
  static void SetAttr(const fs::path& p, const char* attr) {
    if (attr[0] != '\0') SetXattr(p, "user.DOSATTRIB", std::string(attr) + std::string(1, '\0'));
  }
  static unsigned HiddenSystem(const fs::path& p) {
    const std::string v = GetXattr(p, "user.DOSATTRIB");
    return v.empty() ? 0u : static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16)) & 0x6u;
  }
  static struct stat Lstat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  static std::int64_t Ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }

  // Every case directory with a file and a subdirectory holding another; the cases that need
  // root are left out without it.
  void MakeTree() {
    for (const DirCase& c : kCases) {
      if (c.owner != 0 && !IsRoot()) continue;
      const fs::path d = Src(c.name);
      fs::create_directories(d / "in");
      File(d / "f.txt", c.name);
      File(d / "in/g.txt", "inside");
      SetAttr(d, c.attr);
      if (c.owner != 0) {
        ASSERT_EQ(lchown(d.c_str(), c.owner, c.owner), 0);
      }
      ASSERT_EQ(chmod(d.c_str(), c.mode), 0);
      SetMtime(d / "in", kStamp + 100, 5);
      SetMtime(d, kStamp + 200, 123456789);
    }
    SetMtime(Src(), kStamp + 300, 7);
  }
  std::vector<std::string> Dirs() const {
    std::vector<std::string> dirs{""};
    for (const DirCase& c : kCases) {
      if (c.owner != 0 && !IsRoot()) continue;
      dirs.push_back(c.name);
      dirs.push_back(std::string(c.name) + "/in");
    }
    return dirs;
  }

  // What differs between a source directory and its copy, read from outside.
  std::string DirDiff(const std::string& rel) const {
    const struct stat a = Lstat(Src(rel));
    const struct stat b = Lstat(Bak(rel));
    std::ostringstream out;
    const std::string name = rel.empty() ? "(top)" : rel;
    if ((a.st_mode & 07777) != (b.st_mode & 07777))
      out << name << ": mode " << std::oct << (a.st_mode & 07777) << " vs " << (b.st_mode & 07777) << std::dec
          << "\n";
    if (a.st_uid != b.st_uid || a.st_gid != b.st_gid)
      out << name << ": owner " << a.st_uid << ":" << a.st_gid << " vs " << b.st_uid << ":" << b.st_gid
          << "\n";
    if (Ns(a.st_mtim) != Ns(b.st_mtim))
      out << name << ": mtime " << Ns(a.st_mtim) << " vs " << Ns(b.st_mtim) << "\n";
    if (HiddenSystem(Src(rel)) != HiddenSystem(Bak(rel)))
      out << name << ": hidden/system " << HiddenSystem(Src(rel)) << " vs " << HiddenSystem(Bak(rel)) << "\n";
    return out.str();
  }
  std::string AllDiffs() const {
    std::string out;
    for (const std::string& d : Dirs()) out += DirDiff(d);
    return out + Mirror();
  }
  // Everything a write to the backup's directories would change, ctime included. Without root, a
  // directory closed to its owner is opened to the process while the walk fills it, and closed
  // again after: its ctime moves on every run.
  std::string BakState() const {
    std::ostringstream out;
    for (const std::string& d : Dirs()) {
      const struct stat st = Lstat(Bak(d));
      const bool reopened = !IsRoot() && (st.st_mode & 0700) != 0700;
      out << d << " " << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " "
          << Ns(st.st_mtim) << " " << (reopened ? 0 : Ns(st.st_ctim)) << " "
          << GetXattr(Bak(d), "user.DOSATTRIB") << "\n";
    }
    return out.str();
  }
  void ChangeSources() {
    for (const DirCase& c : kCases) {
      if (c.owner != 0 && !IsRoot()) continue;
      const fs::path d = Src(c.name);
      ASSERT_EQ(chmod(d.c_str(), 0755), 0);  // room for the new file, also for a test without root
      File(d / "new.txt", "new");            // the directory's time becomes now
      SetAttr(d, c.newAttr);
      if (c.newOwner != 0) {
        ASSERT_EQ(lchown(d.c_str(), c.newOwner, c.newOwner), 0);
      }
      ASSERT_EQ(chmod(d.c_str(), c.newMode), 0);
    }
  }
};

constexpr char kPass[] = "Sync yes\nCmpDirEA yes\n";

TEST_F(DirMetaTest, DirectoriesFollowTheirSourcesOverThreeRuns) {
  if (!IsRoot()) std::cout << "[ note ] not root: the owner and group cases are left out\n";
  MakeTree();

  RunResult r = Backup(kPass, {"-ScrLvl", "4"});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(AllDiffs(), "") << "after the first copy";

  // No change: nothing is written to any directory (its ctime would move).
  const std::string before = BakState();
  r = Backup(kPass, {"-ScrLvl", "8"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(BakState(), before) << "a run without changes";
  EXPECT_EQ(AllDiffs(), "") << "after a run without changes";

  ChangeSources();
  ASSERT_NE(AllDiffs(), "");
  // Scan mode changes nothing and says nothing of it.
  r = Backup(kPass, {"-scan", "-ScrLvl", "9"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(BakState(), before) << "-scan";

  r = Backup(kPass, {"-ScrLvl", "7"});
  ASSERT_EQ(r.status, 0);
  std::set<std::string> names;  // in the walk's order
  for (const std::string& d : Dirs()) {
    if (!d.empty() && d.find('/') == std::string::npos) names.insert(d);
  }
  std::string copies;
  for (const std::string& d : names) copies += "Debug:   + copy 'S:\\" + d + "\\new.txt'\n";
  EXPECT_EQ(Actions(r.screen), copies);
  EXPECT_EQ(AllDiffs(), "") << "after the changes";
}

TEST_F(DirMetaTest, NewDirectoryIsNeverMoreOpenThanItsSource) {
  if (!FaultInjection()) GTEST_SKIP() << "fault injection is in the dev build only";
  fs::create_directories(Src("a"));
  File(Src("a/f.txt"), "data");
  ASSERT_EQ(chmod(Src("a").c_str(), 0750), 0);
  SetMtime(Src("a"), kStamp, 0);
  SetEnv("ZMR_FAULTS", "DosCopyDirInfo,D:\\bak\\a,5");
  RunResult r = Backup("", {"-ScrLvl", "7"});
  const std::string body = Dbg("  + creat dir 'D:\\bak'") + Dbg("  + creat dir 'D:\\bak\\a'") +
                           Err("destination directory 'D:\\bak\\a' error. DosCopyDirInfo:", SysText(5)) +
                           Dbg("  + copy 'S:\\a\\f.txt'");
  EXPECT_EQ(
      r.screen,
      OnePass("S:\\", "D:\\bak", body,
              {.dirsSrc = 1, .dirsCreat = 2, .filesSrc = 1, .filesCopy = 1, .errors = 1, .failDirs = 1}));
  EXPECT_EQ(r.status, 0);
  // Reported once: the time after its content is not tried either; the copy stays private.
  EXPECT_EQ(Lstat(Bak("a")).st_mode & 07777, 0700u);
  EXPECT_NE(DirDiff("a"), "");

  ClearEnv("ZMR_FAULTS");
  r = Backup("", {"-ScrLvl", "7"});
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(DirDiff("a"), "");
}

TEST_F(DirMetaTest, ReadOnlyDirectoryIsFilledAndLaterRemoved) {
  fs::create_directories(Src("ro/deep"));
  File(Src("ro/f.txt"), "data");
  File(Src("ro/deep/g.txt"), "more");
  ASSERT_EQ(chmod(Src("ro/deep").c_str(), 0555), 0);
  ASSERT_EQ(chmod(Src("ro").c_str(), 0555), 0);
  RunResult r = Backup("Sync yes\n", {"-ScrLvl", "4"});
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(DirDiff("ro") + DirDiff("ro/deep") + Mirror(), "");

  ASSERT_EQ(chmod(Src("ro").c_str(), 0755), 0);
  ASSERT_EQ(chmod(Src("ro/deep").c_str(), 0755), 0);
  fs::remove_all(Src("ro"));
  r = Backup("Sync yes\n", {"-ScrLvl", "7"});
  EXPECT_EQ(Actions(r.screen),
            "Debug:   - sync kill dst file 'd:\\bak\\ro\\f.txt'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\ro\\deep\\g.txt'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\ro\\deep'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\ro'\n");
  EXPECT_FALSE(fs::exists(Bak("ro")));
}

}  // namespace
}  // namespace e2e
