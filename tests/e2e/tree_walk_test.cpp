// The tree walk on real trees: the top directory, counting, SubDir off, scan-only, directories
// created beside the source, the path limit, big directories, several passes.
#include "walk_fixture.h"

namespace e2e::walk {
namespace {

class TreeWalk : public WalkRun {
 protected:
  // f1, a/f2, a/b/f3 on both sides; c and c/d only in the source.
  void Sample() {
    Twin("src/f1");
    Twin("src/a/f2");
    Twin("src/a/b/f3");
    Dir(S / "src/c/d");
  }
};

TEST_F(TreeWalk, DepthFirstBesideTheDestination) {
  Sample();
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  // The top directory has no path lines and no count of its own.
  const std::string body = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                           Dbg("src path 'S:\\src\\a\\b'") + Dbg("dst path 'D:\\src\\a\\b'") +
                           Dbg("  + creat dir 'D:\\src\\c'") + Dbg("src path 'S:\\src\\c'") +
                           Dbg("dst path 'D:\\src\\c'") + Dbg("  + creat dir 'D:\\src\\c\\d'") +
                           Dbg("src path 'S:\\src\\c\\d'") + Dbg("dst path 'D:\\src\\c\\d'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 4, .dirsCreat = 2, .filesSrc = 3}));
  EXPECT_EQ(DiffTrees(ReadTree(S), ReadTree(D)), "");
}

TEST_F(TreeWalk, SubDirOffStaysInTheTop) {
  Sample();
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSubDir no\nPathDst D:\\src\n");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", "", {.filesSrc = 1}, "CmpAttr "));
  EXPECT_FALSE(fs::exists(D / "src/c"));
}

TEST_F(TreeWalk, ScanOnlyCreatesNothing) {
  Sample();
  const Tree before = ReadTree(D);
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n", {"-scan"});
  // A missing twin is walked without a message; its path lines still show.
  const std::string body = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                           Dbg("src path 'S:\\src\\a\\b'") + Dbg("dst path 'D:\\src\\a\\b'") +
                           Dbg("src path 'S:\\src\\c'") + Dbg("dst path 'D:\\src\\c'") +
                           Dbg("src path 'S:\\src\\c\\d'") + Dbg("dst path 'D:\\src\\c\\d'");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 4, .filesSrc = 3}));
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
}

TEST_F(TreeWalk, ScanOnlyWithSyncLeavesAMissingTwinQuietly) {
  Sample();
  const Tree before = ReadTree(D);
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSync yes\nPathDst D:\\src\n", {"-scan"});
  const std::string body = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                           Dbg("src path 'S:\\src\\a\\b'") + Dbg("dst path 'D:\\src\\a\\b'") +
                           Dbg("src path 'S:\\src\\c'") + Dbg("dst path 'D:\\src\\c'");
  // c has no twin: left at its first move to the destination, so d is never seen.
  EXPECT_EQ(r.screen,
            OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 3, .filesSrc = 3}, "SubDir Sync CmpAttr "));
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
}

TEST_F(TreeWalk, ExistingFileTakenForTheDirectory) {
  Dir(S / "src/sub");
  Write(D / "src/sub", "a file");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  EXPECT_EQ(r.screen,
            OnePass("S:\\src", "D:\\src", Dbg("src path 'S:\\src\\sub'") + Dbg("dst path 'D:\\src\\sub'"),
                    {.dirsSrc = 1}));
  EXPECT_EQ(Read(D / "src/sub"), "a file");
}

TEST_F(TreeWalk, DestinationPathLimit) {
  const std::string fits(252, 'x');  // D:\src plus 252 characters: 258
  const std::string over(253, 'y');
  Dir(D / "src");
  Dir(S / "src" / fits);
  Dir(S / "src" / over / "deeper");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  const std::string body = Dbg("  + creat dir 'D:\\src\\" + fits + "'") +
                           Dbg("src path 'S:\\src\\" + fits + "'") + Dbg("dst path 'D:\\src\\" + fits + "'") +
                           Err("too long destination path 'D:\\src\\" + over + "', ignored.");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 2, .dirsCreat = 1, .errors = 1}));
  EXPECT_TRUE(fs::is_directory(D / "src" / fits));
  EXPECT_FALSE(fs::exists(D / "src" / over));
}

TEST_F(TreeWalk, SourceDeeperThanThePathLimit) {
  // The destination has room, the source path would not fit: refused all the same.
  const std::string name(249, 'n');  // S:\src\pad plus 249 characters: 259
  Dir(S / "src/pad" / name);
  Dir(S / "src/pad/ok");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\\pad\nPathDst D:\\d\n");
  const std::string body =
      Dbg("  + creat dir 'D:\\d'") + Err("too long source path 'S:\\src\\pad\\" + name + "', ignored.") +
      Dbg("  + creat dir 'D:\\d\\ok'") + Dbg("src path 'S:\\src\\pad\\ok'") + Dbg("dst path 'D:\\d\\ok'");
  EXPECT_EQ(r.screen, OnePass("S:\\src\\pad", "D:\\d", body, {.dirsSrc = 2, .dirsCreat = 2, .errors = 1}));
  EXPECT_FALSE(fs::exists(D / "d" / name));
}

TEST_F(TreeWalk, BigDirectoriesAreListedWhole) {
  // More entries than one listing call takes, directories and files, then a small directory
  // that reuses the records of the big one.
  std::string dirLines;
  for (int i = 0; i < 250; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "d%03d", i);
    Dir(S / "src/dirs" / name);
    Dir(D / "src/dirs" / name);
    dirLines += Dbg("src path 'S:\\src\\dirs\\" + std::string(name) + "'") +
                Dbg("dst path 'D:\\src\\dirs\\" + std::string(name) + "'");
  }
  for (int i = 0; i < 299; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    Twin("src/files/" + std::string(name));
  }
  Write(S / "src/files/f299", "the last entry, skipped");
  Twin("src/small/only");
  const Tree before = ReadTree(D);
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSync yes\nSkipSrcFile F299\nPathDst D:\\src\n");
  const std::string body = Dbg("src path 'S:\\src\\dirs'") + Dbg("dst path 'D:\\src\\dirs'") + dirLines +
                           Dbg("src path 'S:\\src\\files'") + Dbg("dst path 'D:\\src\\files'") +
                           Dbg("  * skip src file 'f299'") + Dbg("src path 'S:\\src\\small'") +
                           Dbg("dst path 'D:\\src\\small'");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 253, .filesSrc = 301, .filesSkip = 1},
                              "SubDir Sync CmpAttr "));
  // Every destination entry found its twin, beyond the first listing call too.
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
}

TEST_F(TreeWalk, StatisticsPerPassAndTotals) {
  Twin("one/f");
  Dir(S / "one/new");
  Twin("two/g");
  Twin("two/h");
  // The middle pass is refused in preparation: it counts for PassCount, writes no statistics.
  const RunResult r =
      Go("SupEA no\nPathSrc S:\\one\nPathDst D:\\one\nPathSrc S:\\two\nPathDst Q:\\two\n"
         "PathSrc S:\\two\nSkipSrcFile h\nPathDst D:\\two\n");
  const std::string expected =
      kStartLine + DebugHeader(1, "S:\\one", "D:\\one") + Dbg("  + creat dir 'D:\\one\\new'") +
      Dbg("src path 'S:\\one\\new'") + Dbg("dst path 'D:\\one\\new'") +
      Stats({.dirsSrc = 1, .dirsCreat = 1, .filesSrc = 1}) + DebugHeader(2, "S:\\two", "Q:\\two") +
      Wrn("non-existant drive 'Q' specified in 'Q:\\two'.") + Err("PathDst error, 'S:\\two' ignored.") +
      DebugHeader(3, "S:\\two", "D:\\two") + Dbg("  * skip src file 'h'") +
      Stats({.filesSrc = 2, .filesSkip = 1}) +
      Totals({.dirsSrc = 1, .dirsCreat = 1, .filesSrc = 3, .filesSkip = 1, .warns = 1, .errors = 1}) +
      LastLine();
  EXPECT_EQ(r.screen, expected);
}

TEST_F(TreeWalk, LogHoldsWhatTheLevelAllows) {
  Sample();
  LogAt(P("walk.log"));
  const RunResult r =
      RunCfg("SupEA no\nLogName " + P("walk.log").string() + "\nLogLvl 7\nPathSrc S:\\src\nPathDst D:\\src\n",
             {"-ScrLvl", "2"});
  // Level 7 has the creations but not the path lines; the screen at 2 has nothing of the walk.
  EXPECT_EQ(r.screen, kStartLine + LastLine());
  EXPECT_EQ(r.log, kStartLine + DebugHeader(1, "S:\\src", "D:\\src") + Dbg("  + creat dir 'D:\\src\\c'") +
                       Dbg("  + creat dir 'D:\\src\\c\\d'") +
                       Stats({.dirsSrc = 4, .dirsCreat = 2, .filesSrc = 3}) + LastLine());
}

}  // namespace
}  // namespace e2e::walk
