// Runs in which the program's own changes touch names it has just listed: a name that changes
// kind (a file where a directory was and back), read-only and hidden destinations replaced,
// extra entries deleted beside names that are copied anew. The backup must be a mirror after
// one run, and the next run must find nothing to do.
#include "backup_fixture.h"

namespace e2e {
namespace {

class OwnChangesTest : public BackupTest {};

constexpr char kPass[] = "Sync yes\nCmpFileEA yes\nCmpDirEA yes\n";

TEST_F(OwnChangesTest, NamesThatChangeKindAttributesAndDeletionsInOneRun) {
  // A directory in the backup where the source has a file of that name, and the other way round.
  File(Src("d/was_dir"), "now a file");
  File(Bak("d/was_dir/inner.txt"), "old");
  File(Src("d/was_file/inner.txt"), "now in a directory");
  File(Bak("d/was_file"), "old file");
  // Destinations that must be reset before they are replaced.
  File(Src("d/ro.txt"), "new read-only content");
  File(Bak("d/ro.txt"), "old");
  MakeReadOnly(Bak("d/ro.txt"));
  File(Src("d/hidden.txt"), "new hidden content");
  File(Bak("d/hidden.txt"), "old");
  SetDosAttr(Bak("d/hidden.txt"), 0x22);
  // Extra entries beside files copied anew, in many directories so that listings are reused.
  for (int i = 0; i < 30; ++i) {
    const std::string dir = "many/m" + std::to_string(i) + "/";
    for (int j = 0; j < 8; ++j) File(Src(dir + "f" + std::to_string(j)), "v2 " + std::to_string(i * 8 + j));
    File(Bak(dir + "f0"), "v1");
    File(Bak(dir + "extra"), "to go");
    fs::create_directories(Bak(dir + "extra_dir/deeper"));
  }
  RunResult r = Backup(kPass, {"-ScrLvl", "4"});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(Mirror(), "");
  EXPECT_EQ(Read(Bak("d/ro.txt")), "new read-only content");
  EXPECT_EQ(Read(Bak("d/was_file/inner.txt")), "now in a directory");

  const Tree bak = ReadTree(Bak());
  r = Backup(kPass, {"-ScrLvl", "4"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 33, .filesSrc = 244})) << r.screen;
  EXPECT_EQ(DiffTrees(bak, ReadTree(Bak())), "");
}

// The run's own log file inside the destination tree, written all through the run: without a
// source twin the clean-up deletes it (the log goes on in the file it opened); beside a source
// file of its name it is found changed and copied over.
TEST_F(OwnChangesTest, ALogFileInsideTheDestinationTree) {
  File(Src("a.txt"), "one");
  File(Src("sub/b.txt"), "two");
  File(Src("sub/run2.log"), "the source's own");
  ASSERT_EQ(Backup("Sync yes\n").status, 0);
  struct Case {
    const char* log;
    std::string actions;
    Counts stats;
  } cases[] = {
      {"sub/run.log",
       "Debug:   * same dst file 'D:\\bak\\a.txt'\n"
       "Debug:   - sync kill dst file 'd:\\bak\\sub\\run.log'\n"
       "Debug:   * same dst file 'D:\\bak\\sub\\b.txt'\n"
       "Debug:   * same dst file 'D:\\bak\\sub\\run2.log'\n",
       {.dirsSrc = 1, .filesSrc = 3, .filesDel = 1}},
      {"sub/run2.log",
       "Debug:   * same dst file 'D:\\bak\\a.txt'\n"
       "Debug:   * same dst file 'D:\\bak\\sub\\b.txt'\n"
       "Debug:   + copy 'S:\\sub\\run2.log'\n",
       {.dirsSrc = 1, .filesSrc = 3, .filesCopy = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    File(Bak(c.log), "written before the run");
    const RunResult r = Backup("Sync yes\n", {"-LogLvl", "9", "-log", Bak(c.log).string()});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(Actions(r.screen), c.actions);
    EXPECT_EQ(StatLines(r.screen), StatsOf(c.stats));
    EXPECT_EQ(Mirror(), "");
    // The next run finds nothing to do.
    const RunResult again = Backup("Sync yes\n");
    EXPECT_EQ(StatLines(again.screen), StatsOf({.dirsSrc = 1, .filesSrc = 3})) << again.screen;
  }
}

}  // namespace
}  // namespace e2e
