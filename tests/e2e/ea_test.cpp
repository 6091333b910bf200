// Extended attributes of files and directories on real trees.
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cstdlib>

#include "backup_fixture.h"

namespace e2e {
namespace {

class EaTest : public BackupTest {};

// One row of the table below: the label for failure traces, then the value of user.C in the source
// and in the backup.
struct OnlyEaCase {
  const char* what;
  const char* srcValue;
  const char* dstValue;
};

TEST_F(EaTest, AFileThatDiffersOnlyInItsEasGetsThemWithoutACopy) {
  // The data differ too, but size and stamp are equal: only a copy would bring "src" over.
  const std::vector<OnlyEaCase> cases = {
      {"EA sets of 30 bytes and more", "a comment, new", "a comment, old"},
      {"EA sets below 30 bytes", "1", "2"},
  };
  // Both rounds work on the same two files, so each round writes data and attributes of both sides
  // anew before its run.
  for (const OnlyEaCase& c : cases) {
    SCOPED_TRACE(c.what);
    File(Src("f.txt"), "src");
    SetXattr(Src("f.txt"), "user.C", c.srcValue);
    File(Bak("f.txt"), "dst");
    SetXattr(Bak("f.txt"), "user.C", c.dstValue);
    const RunResult r = Backup("CmpFileEA yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen),
              "Debug:   + set EA dst file 'D:\\bak\\f.txt'\n"
              "Debug:   * same dst file 'D:\\bak\\f.txt'\n");
    // Only filesSrc is set: a file that merely receives its EAs counts neither as copied nor as
    // failed.
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1}));
    // "src" and "dst" are both three bytes long. The old data still being there proves that the
    // attribute was set in place and the file was not copied.
    EXPECT_EQ(Read(Bak("f.txt")), "dst");
    EXPECT_EQ(GetXattr(Bak("f.txt"), "user.C"), c.srcValue);
    // A second run finds them equal.
    EXPECT_EQ(Actions(Backup("CmpFileEA yes\n").screen), "Debug:   * same dst file 'D:\\bak\\f.txt'\n");
  }
}

TEST_F(EaTest, TheBackupEndsWithTheSourcesEaSet) {
  File(Src("f.txt"), "x");
  File(Bak("f.txt"), "x");
  SetXattr(Bak("f.txt"), "user.OLD", "1");  // EA sizes below 30: both count as none
  File(Src("g.txt"), "y");
  SetXattr(Src("g.txt"), "user.A", "123456789012");  // EA sizes equal: 44 and 44
  File(Bak("g.txt"), "y");
  SetXattr(Bak("g.txt"), "user.A", "1");
  // user.B has no counterpart in the source, so overwriting user.A alone would not give the
  // source's set: the extra name has to go as well.
  SetXattr(Bak("g.txt"), "user.B", "2");
  const RunResult r = Backup("CmpFileEA yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Debug:   + set EA dst file 'D:\\bak\\f.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\f.txt'\n"
            "Debug:   + set EA dst file 'D:\\bak\\g.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\g.txt'\n");
  EXPECT_EQ(DiffTrees(ReadTree(Src()), ReadTree(Bak())), "");
}

TEST_F(EaTest, DirectoryEasAreSetAndInScanOnlyReported) {
  File(Src("sub/f.txt"), "f");
  SetXattr(Src("sub"), "user.ICON", "a folder icon");
  File(Bak("sub/f.txt"), "f");
  // The scan comes first because the real run below removes the difference that it has to report.
  const RunResult scan = Backup("CmpDirEA yes\n", {"-scan"});
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(Actions(scan.screen), "Debug:   ! diff EA dst dir 'D:\\bak\\sub'\n");
  // GetXattr gives an empty string for an attribute that is absent, so this shows that the scan
  // wrote nothing.
  EXPECT_EQ(GetXattr(Bak("sub"), "user.ICON"), "");

  const RunResult r = Backup("CmpDirEA yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Debug:   + set EA dst dir 'D:\\bak\\sub'\n"
            "Debug:   * same dst file 'D:\\bak\\sub\\f.txt'\n");
  // The backup already has sub, so dirsCreat stays 0 and the directory shows up in dirsEA instead.
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 1, .dirsEA = 1, .filesSrc = 1}));
  EXPECT_EQ(GetXattr(Bak("sub"), "user.ICON"), "a folder icon");
}

TEST_F(EaTest, ScanOnlyComparesNoDirectoryEasOfAMissingTwin) {
  // Both directories carry EAs; only "old" has a twin in the backup, with other EAs.
  File(Src("new/deep/f.txt"), "f");
  SetXattr(Src("new"), "user.ICON", "a folder icon");
  SetXattr(Src("new/deep"), "user.ICON", "another icon");
  File(Src("old/g.txt"), "g");
  SetXattr(Src("old"), "user.ICON", "a folder icon");
  struct Case {
    const char* what;
    // Whether the backup gets a folder "old" before the scan. It is made bare, without user.ICON,
    // and that is the difference to report.
    bool twinOfOld;
    std::string diff;
  } cases[] = {
      {"fresh backup", false, ""},
      {"backup with one twin", true, Dbg("  ! diff EA dst dir 'D:\\bak\\old'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a backup folder at all, so the twin of one case cannot leak into
    // another.
    fs::remove_all(Bak());
    if (c.twinOfOld) fs::create_directories(Bak("old"));
    // Taken after the twin is made and over the whole of D:, so a scan that creates even the
    // backup's root folder is noticed.
    const Tree before = ReadTree(D(""));
    const RunResult r = Backup("CmpDirEA yes\n", {"-scan"});
    // The whole screen is compared, so a stray EA message about new or new\deep would fail the
    // test. The one allowed difference follows the lines of old, the last directory visited.
    const std::string body = Dbg("src path 'S:\\new'") + Dbg("dst path 'D:\\bak\\new'") +
                             Dbg("src path 'S:\\new\\deep'") + Dbg("dst path 'D:\\bak\\new\\deep'") +
                             Dbg("src path 'S:\\old'") + Dbg("dst path 'D:\\bak\\old'") + c.diff;
    // Three directories are counted (new, new\deep, old) and two files. dirsCreat stays 0 although
    // directories are missing from the backup, since a scan creates none.
    EXPECT_EQ(r.screen,
              OnePass("S:\\", "D:\\bak", body, {.dirsSrc = 3, .filesSrc = 2}, "SubDir CmpAttr CmpDirEA"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(DiffTrees(before, ReadTree(D(""))), "");
  }
}

struct EaFailCase {
  const char* what;
  // The rule put into ZMR_FAULTS: the call, the file name as the program passes it, and the code
  // to fail with. The source goes by its bare name, the backup by its full path.
  const char* faults;
  const char* message;
  // Code 32 on the source is reported at debug level and leaves this at 0, while code 5 counts as
  // an error. failEA is 1 in all the cases.
  unsigned errors;
};

TEST_F(EaTest, AFailedEaReadCopiesTheWholeFile) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  const std::vector<EaFailCase> cases = {
      {"source in use", "DosEnumAttribute,f.txt,32", "Debug: file 'f.txt' get EA error, DosEnumAttribute:\n",
       0},
      {"source unreadable", "DosEnumAttribute,f.txt,5",
       "Error: file 'f.txt' get EA error, DosEnumAttribute:\n", 1},
      {"backup unreadable", "DosEnumAttribute,D:\\bak\\f.txt,5",
       "Error: file 'D:\\bak\\f.txt' get EA error, DosEnumAttribute:\n", 1},
  };
  for (const EaFailCase& c : cases) {
    SCOPED_TRACE(c.what);
    // "new" and "old" have the same length, so a difference in size cannot be what causes the
    // copy.
    File(Src("f.txt"), "new");
    SetXattr(Src("f.txt"), "user.C", "1");
    File(Bak("f.txt"), "old");
    SetXattr(Bak("f.txt"), "user.C", "2");
    SetEnv("ZMR_FAULTS", c.faults);
    const RunResult r = Backup("CmpFileEA yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), std::string(c.message) + "Debug:   + copy 'S:\\f.txt'\n");
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .filesCopy = 1, .errors = c.errors, .failEA = 1}));
    EXPECT_EQ(Read(Bak("f.txt")), "new");
    // The copy brings the source's EAs along, even where reading them for the comparison had
    // failed.
    EXPECT_EQ(GetXattr(Bak("f.txt"), "user.C"), "1");
  }
}

// A source on a tmpfs, which keeps an xattr of 20,000 bytes, and the backup on the test folder's
// own file system, which must refuse it (ext4 does: all of a file's xattrs fit in one block). As
// root the tmpfs is mounted over the source folder; otherwise /dev/shm serves where it is one.
class OversizedEa : public BackupTest {
 protected:
  static inline const std::string kHuge = std::string(20000, 'h');

  // A skip returns from here at once, yet GoogleTest still calls TearDown. For that reason
  // mounted_ and shm_ are set only once the mount or the folder really exists.
  void SetUp() override {
    BackupTest::SetUp();
    if (Keeps(D(""))) {
      struct statfs sf {};
      statfs(D("").c_str(), &sf);
      GTEST_SKIP() << "the test folder's file system (type 0x" << std::hex << sf.f_type
                   << ") keeps a 20,000-byte xattr: nothing here refuses one";
    }
    // Only root tries to mount. If the mount is refused, as it can be in a container, root falls
    // back to /dev/shm like any other user.
    if (IsRoot() && mount("none", Src().c_str(), "tmpfs", 0, "size=16m") == 0) {
      mounted_ = true;
    } else {
      std::string tmpl = "/dev/shm/zmr-e2e-XXXXXX";
      if (mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "no tmpfs to mount and no /dev/shm";
      shm_ = tmpl;
      // MapDrive joins root_ and its argument, and an absolute right-hand path replaces the left
      // one, so S: leads to the /dev/shm folder itself and not to one below root_.
      src_ = MapDrive('S', shm_.string());
    }
    if (!Keeps(Src())) GTEST_SKIP() << "the tmpfs of the source does not keep a 20,000-byte xattr";
  }
  void TearDown() override {
    // A folder with a mount on it cannot be removed, so the mount has to go before the base class
    // cleans up. MNT_DETACH takes it away even if something there is still open.
    if (mounted_) umount2(Src().c_str(), MNT_DETACH);
    // This folder lies outside root_, where the harness's own removal does not reach.
    if (!shm_.empty()) fs::remove_all(shm_);
    BackupTest::TearDown();
  }

  // Whether a file in dir keeps a user xattr of kHuge's size.
  static bool Keeps(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    Write(probe, "");
    // Any failure counts as not keeping the attribute; the errno is not looked at.
    const bool kept = lsetxattr(probe.c_str(), "user.huge", kHuge.data(), kHuge.size(), 0) == 0;
    fs::remove(probe);
    return kept;
  }

  bool mounted_ = false;
  fs::path shm_;
};

// The runs over an unchanged source: the first creates the backup's root.
struct EveryRun {
  const char* what;
  std::string created;
  // Besides being the expected count, a value other than 0 marks the first run in the directory
  // test.
  unsigned dirsCreat;
};
const EveryRun kRuns[] = {{"first run", "Debug:   + creat dir 'D:\\bak'\n", 1}, {"second run", "", 0}};

TEST_F(OversizedEa, TheFileIsCopiedAndTheLostEaReportedOnEveryRun) {
  File(Src("big.txt"), "the data");
  // The small attribute shows that the refusal of the huge one does not cost the file its other
  // EAs.
  SetXattr(Src("big.txt"), "user.small", "kept");
  SetXattr(Src("big.txt"), "user.huge", kHuge);
  const std::string lost = Err("destination file 'D:\\bak\\big.txt' set EA error, DosCopy:",
                               "SYS0275: The extended attributes did not fit.");
  // The backup's EA size differs from the source's, so every run copies the file again.
  for (const EveryRun& run : kRuns) {
    SCOPED_TRACE(run.what);
    const RunResult r = Backup();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), run.created +
                                     "Debug:   + copy 'S:\\big.txt'\n"
                                     "Error: destination file 'D:\\bak\\big.txt' set EA error, DosCopy:\n");
    // Actions yields the message without its system text, so the full message is looked up in the
    // raw screen.
    EXPECT_NE(r.screen.find(lost), std::string::npos) << r.screen;
    // The same file counts as copied, as an error and as an EA failure, because its data did
    // arrive. The exit status stays 0 all the same.
    EXPECT_EQ(StatLines(r.screen),
              StatsOf({.dirsCreat = run.dirsCreat, .filesSrc = 1, .filesCopy = 1, .errors = 1, .failEA = 1}));
    EXPECT_EQ(Read(Bak("big.txt")), "the data");
    EXPECT_EQ(GetXattr(Bak("big.txt"), "user.small"), "kept");
    EXPECT_EQ(GetXattr(Bak("big.txt"), "user.huge"), "");
  }
  // A pass without EA support says nothing of them.
  const RunResult quiet = RunCfg("ScrLvl 9\nLogLvl 0\nSupEA no\nPathSrc S:\\\nPathDst D:\\bak\n", {"-all"});
  EXPECT_EQ(Actions(quiet.screen), "Debug:   + copy 'S:\\big.txt'\n");
  EXPECT_EQ(quiet.status, 0);
}

TEST_F(OversizedEa, ADirectoryGetsEveryEaThatFitsAndTheLossIsReportedOnEveryRun) {
  File(Src("sub/f.txt"), "f");
  SetXattr(Src("sub"), "user.huge", kHuge);
  SetXattr(Src("sub"), "user.small", "kept");
  const std::string lost = Err("destination directory 'D:\\bak\\sub' set EA error, DosSetPathInfo:",
                               "SYS0275: The extended attributes did not fit.");
  for (const EveryRun& run : kRuns) {
    SCOPED_TRACE(run.what);
    const bool first = run.dirsCreat != 0;
    const RunResult r = Backup("CmpDirEA yes\n");
    EXPECT_EQ(r.status, 0);
    // The directory's EAs are tried before its contents are handled. In the second run sub exists
    // but still lacks user.huge, so the setting is tried and reported again, while f.txt is left
    // as it is.
    EXPECT_EQ(Actions(r.screen),
              run.created + (first ? "Debug:   + creat dir 'D:\\bak\\sub'\n" : "") +
                  "Error: destination directory 'D:\\bak\\sub' set EA error, DosSetPathInfo:\n" +
                  (first ? "Debug:   + copy 'S:\\sub\\f.txt'\n"
                         : "Debug:   * same dst file 'D:\\bak\\sub\\f.txt'\n"));
    EXPECT_NE(r.screen.find(lost), std::string::npos) << r.screen;
    EXPECT_EQ(GetXattr(Bak("sub"), "user.small"), "kept");
    EXPECT_EQ(GetXattr(Bak("sub"), "user.huge"), "");
  }
}

}  // namespace
}  // namespace e2e
