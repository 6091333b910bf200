// HardLinks: names that share one file in the source share one file in the backup, as an outside
// observer finds by the inode numbers of the two trees; without the keyword every name is a file
// of its own, as it always was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup_fixture.h"

namespace e2e {
namespace {

const std::string kLinkSwitches = "SubDir CmpAttr HardLinks ";

// The regular files below root grouped by the file they are names of, each group's names sorted,
// the groups in the order of their first names: "{a/f1 a/f2 b/f3} {single}".
std::string InodeGroups(const fs::path& root) {
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> byFile;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    byFile[{st.st_dev, st.st_ino}].insert(fs::relative(e.path(), root).generic_string());
  }
  std::vector<std::set<std::string>> groups;
  for (auto& [id, names] : byFile) groups.push_back(names);
  std::sort(groups.begin(), groups.end());
  std::string out;
  for (const auto& names : groups) {
    out += out.empty() ? "{" : " {";
    bool first = true;
    for (const std::string& n : names) {
      out += (first ? "" : " ") + n;
      first = false;
    }
    out += "}";
  }
  return out;
}

class HardLinks : public BackupTest {
 protected:
  // Source: a/f1, a/f2 and b/f3 are one file, c/g1 and c/g2 another, single and a/solo files of
  // their own.
  void SetUp() override {
    BackupTest::SetUp();
    File(Src("a/f1"), "one file, three names");
    Link(Src("a/f1"), Src("a/f2"));
    fs::create_directories(Src("b"));
    Link(Src("a/f1"), Src("b/f3"));
    File(Src("c/g1"), "another file");
    Link(Src("c/g1"), Src("c/g2"));
    File(Src("single"), "a file of one name");
    File(Src("a/solo"), "one more");
  }
  static void Link(const fs::path& from, const fs::path& to) {
    fs::remove(to);
    fs::create_hard_link(from, to);
  }
  // The backup's names split as a backup without the keyword makes them.
  static void Split(const fs::path& p) {
    const std::string data = Read(p);
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    fs::remove(p);
    Write(p, data);
    SetMtime(p, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    chmod(p.c_str(), st.st_mode & 07777);
  }
  RunResult Linked(const std::string& more = "", const std::vector<std::string>& args = {}) {
    return Backup("HardLinks yes\n" + more, args);
  }
  static std::string Line(const std::string& text) { return "Debug:   " + text + "\n"; }
  static std::string Copy(const std::string& name) { return Line("+ copy 'S:\\" + name + "'"); }
  static std::string LinkTo(const std::string& name, const std::string& first) {
    return Line("+ link 'S:\\" + name + "' -> 'D:\\bak\\" + first + "'");
  }
  static std::string Same(const std::string& name) { return Line("* same dst file 'D:\\bak\\" + name + "'"); }
  static std::string Creat(const std::string& dir) { return Line("+ creat dir 'D:\\bak" + dir + "'"); }

  const std::string kGroups = "{a/f1 a/f2 b/f3} {a/solo} {c/g1 c/g2} {single}";
  const std::string kSplit = "{a/f1} {a/f2} {a/solo} {b/f3} {c/g1} {c/g2} {single}";
};

// The first copy: a group within one directory and one across directories become one file each,
// every name with its source's data, mode, stamps and EAs. The run after it has nothing to do.
TEST_F(HardLinks, FirstCopyKeepsGroupsAndTheNextRunHasNothingToDo) {
  SetXattr(Src("a/f1"), "user.note", "shared by every name");
  const RunResult r = Linked();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Creat("") + Copy("single") + Creat("\\a") + Copy("a\\f1") +
                                   LinkTo("a\\f2", "a\\f1") + Copy("a\\solo") + Creat("\\b") +
                                   LinkTo("b\\f3", "a\\f1") + Creat("\\c") + Copy("c\\g1") +
                                   LinkTo("c\\g2", "c\\g1"));
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 3, .dirsCreat = 4, .filesSrc = 7, .filesCopy = 7}));
  EXPECT_NE(r.screen.find("Info : " + kLinkSwitches + " \n"), std::string::npos);
  EXPECT_EQ(InodeGroups(Bak()), kGroups);
  EXPECT_EQ(InodeGroups(Src()), kGroups);
  EXPECT_EQ(Mirror(), "");

  const RunResult again = Linked();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Actions(again.screen), Same("single") + Same("a\\f1") + Same("a\\f2") + Same("a\\solo") +
                                       Same("b\\f3") + Same("c\\g1") + Same("c\\g2"));
  EXPECT_EQ(StatLines(again.screen), StatsOf({.dirsSrc = 3, .filesSrc = 7}));
  EXPECT_EQ(InodeGroups(Bak()), kGroups);
}

// Without the keyword, or with HardLinks no, every name is copied as a file of its own, and the
// screen is the same either way.
TEST_F(HardLinks, OffKeepsNamesApartAsBefore) {
  std::string screens[2];
  int i = 0;
  for (const std::string& lines : {std::string(), std::string("HardLinks no\n")}) {
    SCOPED_TRACE(lines);
    EmptyBak();
    const RunResult r = Backup(lines);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), Copy("single") + Creat("\\a") + Copy("a\\f1") + Copy("a\\f2") +
                                     Copy("a\\solo") + Creat("\\b") + Copy("b\\f3") + Creat("\\c") +
                                     Copy("c\\g1") + Copy("c\\g2"));
    EXPECT_EQ(InodeGroups(Bak()), kSplit);
    EXPECT_EQ(Mirror(), "");
    screens[i++] = r.screen;
  }
  EXPECT_EQ(screens[1], screens[0]);
}

// A backup whose names were split is mended: the later names become names of the first one's
// copy. Where the file's data changed meanwhile, the first name is copied as usual and the
// others are linked to the new copy. -scan changes nothing in either case.
TEST_F(HardLinks, RepairsSplitNames) {
  ASSERT_EQ(Backup().status, 0);
  ASSERT_EQ(InodeGroups(Bak()), kSplit);
  const Tree before = ReadTree(Bak());

  const RunResult scan = Linked("", {"-scan"});
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(Actions(scan.screen), "");
  EXPECT_EQ(InodeGroups(Bak()), kSplit);
  EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "");

  const RunResult r = Linked();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Same("single") + Same("a\\f1") + LinkTo("a\\f2", "a\\f1") + Same("a\\solo") +
                                   LinkTo("b\\f3", "a\\f1") + Same("c\\g1") + LinkTo("c\\g2", "c\\g1"));
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 3, .filesSrc = 7, .filesCopy = 3}));
  EXPECT_EQ(InodeGroups(Bak()), kGroups);
  EXPECT_EQ(Mirror(), "");

  // Split again, one of the split copies read-only; then the file changes in the source.
  Split(Bak("a/f2"));
  Split(Bak("b/f3"));
  MakeReadOnly(Bak("b/f3"));
  File(Src("a/f1"), "new data for all three names", kStamp + 60);
  const RunResult changed = Linked();
  EXPECT_EQ(changed.status, 0);
  EXPECT_EQ(Actions(changed.screen), Same("single") + Copy("a\\f1") + LinkTo("a\\f2", "a\\f1") +
                                         Same("a\\solo") + LinkTo("b\\f3", "a\\f1") + Same("c\\g1") +
                                         Same("c\\g2"));
  EXPECT_EQ(InodeGroups(Bak()), kGroups);
  EXPECT_EQ(Mirror(), "");
}

// Names added to a group and removed from it later: a new name is linked, a name gone is deleted
// by the mirror (the others keep the file), and a name that leaves the group for a file of its
// own gets a copy of its own, as does the name it leaves (whose copy had two names).
TEST_F(HardLinks, NamesAddedAndRemovedLater) {
  ASSERT_EQ(Linked("Sync yes\n").status, 0);
  Link(Src("a/f1"), Src("c/f4"));
  fs::remove(Src("a/f2"));
  File(Src("c/g2.new"), "no longer a name of g1", kStamp + 2);
  fs::rename(Src("c/g2.new"), Src("c/g2"));
  const RunResult r = Linked("Sync yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Same("single") + Line("- sync kill dst file 'd:\\bak\\a\\f2'") +
                                   Same("a\\f1") + Same("a\\solo") + Same("b\\f3") +
                                   LinkTo("c\\f4", "a\\f1") + Copy("c\\g1") + Copy("c\\g2"));
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 3, .filesSrc = 7, .filesDel = 1, .filesCopy = 3}));
  EXPECT_EQ(InodeGroups(Bak()), "{a/f1 b/f3 c/f4} {a/solo} {c/g1} {c/g2} {single}");
  EXPECT_EQ(InodeGroups(Src()), InodeGroups(Bak()));
  EXPECT_EQ(Mirror(), "");
}

// A group whose first name is skipped is linked to the first name that is copied; the skipped
// name stays out of the backup.
TEST_F(HardLinks, FirstNameSkipped) {
  const RunResult r = Linked("SkipSrcFile f1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Creat("") + Copy("single") + Creat("\\a") + Line("* skip src file 'f1'") +
                                   Copy("a\\f2") + Copy("a\\solo") + Creat("\\b") + LinkTo("b\\f3", "a\\f2") +
                                   Creat("\\c") + Copy("c\\g1") + LinkTo("c\\g2", "c\\g1"));
  EXPECT_EQ(InodeGroups(Bak()), "{a/f2 b/f3} {a/solo} {c/g1 c/g2} {single}");
}

// With CmpFileEA an EA changed on the source (on the one file all names share) is written once,
// through the first name; the later names are names of that file already.
TEST_F(HardLinks, CmpFileEaWritesTheSharedFileOnce) {
  SetXattr(Src("c/g1"), "user.note", "before");  // the same length as the later value, so that
                                                 // only the EA comparison tells them apart
  ASSERT_EQ(Linked("CmpFileEA yes\n").status, 0);
  SetXattr(Src("c/g2"), "user.note", "after!");  // through the second name
  const RunResult r = Linked("CmpFileEA yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Same("single") + Same("a\\f1") + Same("a\\f2") + Same("a\\solo") +
                                   Same("b\\f3") + Line("+ set EA dst file 'D:\\bak\\c\\g1'") +
                                   Same("c\\g1") + Same("c\\g2"));
  EXPECT_EQ(GetXattr(Bak("c/g2"), "user.note"), "after!");
  EXPECT_EQ(InodeGroups(Bak()), kGroups);
  EXPECT_EQ(Mirror(), "");
}

// A name that leaves the source's file for a copy of its own with the same data, stamp and EA
// size: the backup's copy it shared is given a copy of its own too, so that the EA then written
// into the one in place does not reach the other.
TEST_F(HardLinks, ANameThatLeftTheFileKeepsTheOtherCopyApart) {
  SetXattr(Src("c/g1"), "user.note", "g1 note");
  ASSERT_EQ(Linked("CmpFileEA yes\n").status, 0);
  ASSERT_EQ(InodeGroups(Bak()), kGroups);
  fs::remove(Src("c/g2"));
  File(Src("c/g2"), "another file");
  SetXattr(Src("c/g2"), "user.note", "g2 note");
  const RunResult r = Linked("CmpFileEA yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Same("single") + Same("a\\f1") + Same("a\\f2") + Same("a\\solo") +
                                   Same("b\\f3") + Copy("c\\g1") +
                                   Line("+ set EA dst file 'D:\\bak\\c\\g2'") + Same("c\\g2"));
  EXPECT_EQ(GetXattr(Bak("c/g1"), "user.note"), "g1 note");
  EXPECT_EQ(GetXattr(Bak("c/g2"), "user.note"), "g2 note");
  EXPECT_EQ(InodeGroups(Bak()), "{a/f1 a/f2 b/f3} {a/solo} {c/g1} {c/g2} {single}");
  EXPECT_EQ(Mirror(), "");
}

// A later name whose link fails is reported and counted, and what stood there stays.
TEST_F(HardLinks, FailedLinkIsReported) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  ASSERT_EQ(Backup().status, 0);
  const std::string old = Read(Bak("b/f3"));
  SetEnv("ZMR_FAULTS", "DosLinkFile,*f3,5");
  const RunResult r = Linked();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Same("single") + Same("a\\f1") + LinkTo("a\\f2", "a\\f1") + Same("a\\solo") +
                                   "Error: 'f3' -> 'D:\\bak\\b\\f3' error. DosLinkFile:\n" + Same("c\\g1") +
                                   LinkTo("c\\g2", "c\\g1"));
  EXPECT_EQ(StatLines(r.screen),
            StatsOf({.dirsSrc = 3, .filesSrc = 7, .filesCopy = 2, .errors = 1, .failFiles = 1}));
  EXPECT_EQ(InodeGroups(Bak()), "{a/f1 a/f2} {a/solo} {b/f3} {c/g1 c/g2} {single}");
  EXPECT_EQ(Read(Bak("b/f3")), old);
}

// A later name whose directory lies on another file system than the first name's copy cannot be
// a name of it: it is copied, with a warning that says so.
TEST_F(HardLinks, AnotherFileSystemGetsACopy) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::create_directories(Bak("b"));
  if (mount("none", Bak("b").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs";
  const RunResult r = Linked();
  const std::string groups = InodeGroups(Bak());
  const std::string mirror = Mirror();
  umount2(Bak("b").c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), Copy("single") + Creat("\\a") + Copy("a\\f1") + LinkTo("a\\f2", "a\\f1") +
                                   Copy("a\\solo") + Copy("b\\f3") + Creat("\\c") + Copy("c\\g1") +
                                   LinkTo("c\\g2", "c\\g1"));
  EXPECT_NE(r.screen.find("\nWarn : destination file 'D:\\bak\\b\\f3' can't be linked to 'D:\\bak\\a\\f1', "
                          "copied. DosLinkFile: SYS0017: "),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(StatLines(r.screen),
            StatsOf({.dirsSrc = 3, .dirsCreat = 2, .filesSrc = 7, .filesCopy = 7, .warns = 1}));
  EXPECT_EQ(groups, "{a/f1 a/f2} {a/solo} {b/f3} {c/g1 c/g2} {single}");
  EXPECT_EQ(mirror, "");
}

}  // namespace
}  // namespace e2e
