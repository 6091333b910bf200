// Destination clean-up with Sync: files and trees of the backup without a source twin.
#include "backup_fixture.h"

namespace e2e {
namespace {

// The line of the one file both sides share. It comes last because the clean-up of a directory
// runs before its files are compared, and it shows D: as configured where the clean-up's lines
// show d:.
constexpr char kSameKeep[] = "Debug:   * same dst file 'D:\\bak\\keep.txt'\n";

// A clean-up run under faults: what it reports, counts and leaves behind.
struct StuckCase {
  const char* what;
  // Value for ZMR_FAULTS: entries parted by semicolons, each with the call, the name it is given,
  // the error code and, if wanted, how many times it fails.
  const char* faults;
  // Without the closing line for keep.txt, which ExpectStuck adds.
  std::string lines;
  std::string stats;
  // Compared as a list, so the order must be that of ReadTree.
  std::vector<std::string> left;
};

class CleanupTest : public BackupTest {
 protected:
  // The base must run first, as it sets the paths that Src and Bak build on. The two files agree
  // in content and time, so a run has one source file to count and none to copy.
  void SetUp() override {
    BackupTest::SetUp();
    File(Src("keep.txt"), "k");
    File(Bak("keep.txt"), "k");
  }
  // The entries left below the backup, as relative paths.
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (const auto& [path, entry] : ReadTree(Bak(), false)) out.push_back(path);
    return out;
  }
  // Runs one clean-up over the tree the caller has built. The status is 0 even when entries could
  // not go, and the faults are cleared at the end so that they do not reach a later run.
  void ExpectStuck(const StuckCase& c) {
    SetEnv("ZMR_FAULTS", c.faults);
    const RunResult r = Backup("Sync yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), c.lines + kSameKeep);
    EXPECT_EQ(StatLines(r.screen), c.stats);
    EXPECT_EQ(Left(), c.left);
    ClearEnv("ZMR_FAULTS");
  }
};

TEST_F(CleanupTest, FilesWithoutTwinGoReadOnlyHiddenAndSystemOnesToo) {
  File(Bak("old.txt"), "o");
  MakeReadOnly(Bak("old.txt"));
  File(Bak("tree/h.txt"), "h");
  SetDosAttr(Bak("tree/h.txt"), 0x02);
  File(Bak("tree/ro.txt"), "r");
  MakeReadOnly(Bak("tree/ro.txt"));
  File(Bak("tree/s.txt"), "s");
  SetDosAttr(Bak("tree/s.txt"), 0x04);
  File(Bak("tree/sub/deeper/x.txt"), "x");
  File(Bak("tree/sub/y.txt"), "y");
  fs::create_directories(Bak("tree/sub/empty"));
  // Trees listed after the first: the walk's listing must survive the removal of the first.
  File(Bak("tree2/z.txt"), "z");
  fs::create_directories(Bak("tree3"));
  const RunResult r = Backup("Sync yes\n");
  EXPECT_EQ(r.status, 0);
  // Within a tree a directory's files go before its subdirectories, and the directory itself goes
  // last, once empty. At the top of the backup it is the other way round: old.txt follows the
  // trees.
  EXPECT_EQ(Actions(r.screen),
            "Debug:   - sync kill dst file 'd:\\bak\\tree\\h.txt'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\tree\\ro.txt'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\tree\\s.txt'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\tree\\sub\\y.txt'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\tree\\sub\\deeper\\x.txt'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\tree\\sub\\deeper'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\tree\\sub\\empty'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\tree\\sub'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\tree'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\tree2\\z.txt'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\tree2'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\tree3'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\old.txt'\n" +
                std::string(kSameKeep));
  // Six directories: tree, sub, deeper, empty, tree2 and tree3. Seven files: five below tree,
  // z.txt and old.txt.
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsDel = 6, .filesSrc = 1, .filesDel = 7}));
  EXPECT_EQ(Actions(Backup("Sync yes\n").screen), kSameKeep);
  EXPECT_EQ(Left(), std::vector<std::string>{"keep.txt"});
}

TEST_F(CleanupTest, AProtectedEntryKeepsEveryDirectoryAboveIt) {
  File(Bak("old/a/b/x.keep"), "x");
  File(Bak("old/a/b/y.txt"), "y");
  File(Bak("old/a/c/z.txt"), "z");
  File(Bak("old/KeepDir/w.txt"), "w");
  File(Bak("old/top.txt"), "t");
  // The name rules ignore case: keepdir protects KeepDir, which is not entered, so w.txt is not
  // mentioned.
  const RunResult r = Backup("Sync yes\nSkipDstFile *.keep\nSkipDstDir keepdir\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Debug:   - sync kill dst file 'd:\\bak\\old\\top.txt'\n"
            "Debug:   * sync skip dst dir 'd:\\bak\\old\\KeepDir'\n"
            "Debug:   * sync skip dst file 'd:\\bak\\old\\a\\b\\x.keep'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\old\\a\\b\\y.txt'\n"
            "Debug:   * sync skip dst dir 'd:\\bak\\old\\a\\b'\n"
            "Debug:   - sync kill dst file 'd:\\bak\\old\\a\\c\\z.txt'\n"
            "Debug:   - sync kill dst dir 'd:\\bak\\old\\a\\c'\n"
            "Debug:   * sync skip dst dir 'd:\\bak\\old\\a'\n"
            "Debug:   * sync skip dst dir 'd:\\bak\\old'\n" +
                std::string(kSameKeep));
  // Directories kept for what they still hold get a skip line but no count: dirsSkip is 1 for
  // KeepDir, although b, a and old are shown as skipped too.
  EXPECT_EQ(StatLines(r.screen),
            StatsOf({.dirsSkip = 1, .dirsDel = 1, .filesSrc = 1, .filesSkip = 1, .filesDel = 3}));
  EXPECT_EQ(Left(), (std::vector<std::string>{"keep.txt", "old", "old/KeepDir", "old/KeepDir/w.txt", "old/a",
                                              "old/a/b", "old/a/b/x.keep"}));
}

TEST_F(CleanupTest, AnEntryThatCannotGoKeepsItsParents) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  // A failure is counted once, where it happens; the parents get a skip line and no count. With
  // busy.txt in use, a.txt is the one file deleted; when the removal of sub fails, both files are
  // already gone; when sub cannot be entered, busy.txt stays and the message has the bare name
  // 'sub' instead of a path.
  const std::vector<StuckCase> cases = {
      {"a file in use",
       "DosDelete,busy.txt,32",
       "Debug:   - sync kill dst file 'd:\\bak\\old\\a.txt'\n"
       "Error: can't delete destination file 'd:\\bak\\old\\sub\\busy.txt'. DosDelete:\n"
       "Debug:   * sync skip dst dir 'd:\\bak\\old\\sub'\n"
       "Debug:   * sync skip dst dir 'd:\\bak\\old'\n",
       StatsOf({.filesSrc = 1, .filesDel = 1, .errors = 1, .failFiles = 1}),
       {"keep.txt", "old", "old/sub", "old/sub/busy.txt"}},
      {"a directory that stays after it was emptied",
       "DosDeleteDir,sub,5",
       "Debug:   - sync kill dst file 'd:\\bak\\old\\a.txt'\n"
       "Debug:   - sync kill dst file 'd:\\bak\\old\\sub\\busy.txt'\n"
       "Error: can't delete destination directory 'd:\\bak\\old\\sub'. DosDeleteDir:\n"
       "Debug:   * sync skip dst dir 'd:\\bak\\old'\n",
       StatsOf({.filesSrc = 1, .filesDel = 2, .errors = 1, .failDirs = 1}),
       {"keep.txt", "old", "old/sub"}},
      {"a directory that cannot be entered",
       "DosSetCurrentDir,sub,5",
       "Debug:   - sync kill dst file 'd:\\bak\\old\\a.txt'\n"
       "Error: 'sub' tree synchronization skipped. DosSetCurrentDir:\n"
       "Debug:   * sync skip dst dir 'd:\\bak\\old'\n",
       StatsOf({.filesSrc = 1, .filesDel = 1, .errors = 1, .failDirs = 1}),
       {"keep.txt", "old", "old/sub", "old/sub/busy.txt"}},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.what);
    File(Bak("old/a.txt"), "a");
    File(Bak("old/sub/busy.txt"), "b");
    ExpectStuck(c);
    // What a case leaves in old would change the counts of the next one.
    fs::remove_all(Bak("old"));
  }
}

// Back from an emptied tree, ".." fails: the clean-up must regain the parent by its full path,
// and when even that fails remove nothing more by names that would now be looked up one level
// too deep (old2 stays; the files of the top directory go by the walk's own full-path move).
TEST_F(CleanupTest, AFailedMoveBackIsRegainedOrEndsTheRemovals) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  // The complete removal of old, for the case that regains the parent; the lost case stops before
  // sub itself goes.
  const std::string removedOld =
      "Debug:   - sync kill dst file 'd:\\bak\\old\\a.txt'\n"
      "Debug:   - sync kill dst file 'd:\\bak\\old\\sub\\b.txt'\n"
      "Debug:   - sync kill dst dir 'd:\\bak\\old\\sub'\n"
      "Debug:   - sync kill dst dir 'd:\\bak\\old'\n";
  // The last field makes each fault strike once. With '..' alone failing, the full path leads
  // back, and four files and three directories go. When the move to d:\bak\old fails as well,
  // a.txt, b.txt and stale.txt go, the emptied sub stays, and the error names the parent that
  // could not be regained.
  const std::vector<StuckCase> cases = {
      {"regained by the full path",
       "DosSetCurrentDir,..,5,1",
       removedOld + "Debug:   - sync kill dst file 'd:\\bak\\old2\\z.txt'\n"
                    "Debug:   - sync kill dst dir 'd:\\bak\\old2'\n"
                    "Debug:   - sync kill dst file 'd:\\bak\\stale.txt'\n",
       StatsOf({.dirsDel = 3, .filesSrc = 1, .filesDel = 4}),
       {"keep.txt"}},
      {"lost",
       "DosSetCurrentDir,..,5,1;DosSetCurrentDir,d:\\bak\\old,5,1",
       "Debug:   - sync kill dst file 'd:\\bak\\old\\a.txt'\n"
       "Debug:   - sync kill dst file 'd:\\bak\\old\\sub\\b.txt'\n"
       "Error: 'd:\\bak\\old' tree synchronization skipped. DosSetCurrentDir:\n"
       "Debug:   - sync kill dst file 'd:\\bak\\stale.txt'\n",
       StatsOf({.filesSrc = 1, .filesDel = 3, .errors = 1, .failDirs = 1}),
       {"keep.txt", "old", "old/sub", "old2", "old2/z.txt"}},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.what);
    File(Bak("old/a.txt"), "a");
    File(Bak("old/sub/b.txt"), "b");
    File(Bak("old2/z.txt"), "z");
    File(Bak("stale.txt"), "s");
    ExpectStuck(c);
    // The lost case leaves both trees behind; after the first case they are already gone, which
    // remove_all accepts.
    fs::remove_all(Bak("old"));
    fs::remove_all(Bak("old2"));
  }
}

TEST_F(CleanupTest, AnEmptyDirectoryGoesWithoutBeingEntered) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  fs::create_directories(Bak("empty"));
  // Entering the directory would fail, so a run without an error line shows that it was not tried.
  SetEnv("ZMR_FAULTS", "DosSetCurrentDir,empty,5");
  const RunResult r = Backup("Sync yes\n");
  EXPECT_EQ(Actions(r.screen), "Debug:   - sync kill dst dir 'd:\\bak\\empty'\n" + std::string(kSameKeep));
  EXPECT_EQ(Left(), std::vector<std::string>{"keep.txt"});
}

TEST_F(CleanupTest, DestinationAtADriveRoot) {
  fs::remove_all(Bak());
  File(D("OLD.txt"), "o");
  File(D("olddir/x.txt"), "x");
  File(D("keep.txt"), "k");
  // Backup fixes the destination to D:\bak, hence the whole configuration here.
  const RunResult r = RunCfg("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\nSync yes\nPathDst D:\\\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Debug:   - sync kill dst file 'd:\\olddir\\x.txt'\n"
            "Debug:   - sync kill dst dir 'd:\\olddir'\n"
            "Debug:   - sync kill dst file 'd:\\OLD.txt'\n"
            "Debug:   * same dst file 'D:\\keep.txt'\n");
  EXPECT_FALSE(fs::exists(D("OLD.txt")));
  EXPECT_FALSE(fs::exists(D("olddir")));
}

TEST_F(CleanupTest, ScanOnlyDeletesNothing) {
  File(Bak("old.txt"), "o");
  File(Bak("tree/x.txt"), "x");
  const Tree before = ReadTree(Bak());
  const RunResult r = Backup("Sync yes\n", {"-scan"});
  EXPECT_EQ(r.status, 0);
  // A scan reports no actions at all, not even the line for the unchanged keep.txt.
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "");
}

}  // namespace
}  // namespace e2e
