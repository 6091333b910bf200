// The walk's two synchronisation steps on real trees: which destination entries lose their twin,
// the records reused from directory to directory, names that differ in letter case only.
#include "walk_fixture.h"

namespace e2e::walk {
namespace {

class WalkSync : public WalkRun {};

TEST_F(WalkSync, RecordsOfAnEarlierDirectoryGiveNoTwin) {
  // a has more subdirectories than b, among them zz; b's destination zz has no twin in b.
  Dir(S / "src/a/k1");
  Dir(S / "src/a/k2");
  Dir(S / "src/a/zz");
  Dir(S / "src/b/k1");
  Dir(D / "src/a/k1");
  Dir(D / "src/a/k2");
  Dir(D / "src/a/zz");
  Dir(D / "src/b/k1");
  Write(D / "src/b/zz/old", "no twin");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSync yes\nPathDst D:\\src\n");
  EXPECT_NE(r.screen.find(Dbg("  - sync kill dst dir 'd:\\src\\b\\zz'")), std::string::npos) << r.screen;
  EXPECT_EQ(DiffTrees(ReadTree(S), ReadTree(D)), "");
}

TEST_F(WalkSync, EntriesWithoutATwinGoAndTheSourceComesOver) {
  Twin("src/keep");
  Write(S / "src/readme", "new");  // its copy differs in letter case only: no twin
  Write(D / "src/README", "old");
  Write(S / "src/skipped.tmp", "skip");  // skipped on the source: the copy has no twin
  Write(D / "src/skipped.tmp", "skip");
  Write(D / "src/sub", "a file where the source has a directory");
  Write(S / "src/sub/f", "in the directory");
  Dir(S / "src/file");
  Write(S / "src/empty/.x", "");
  Write(D / "src/empty/gone", "the source directory is empty of it");
  Write(D / "src/gone/deep/f", "a whole tree without a twin");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSync yes\nSkipSrcFile *.TMP\nPathDst D:\\src\n");
  EXPECT_EQ(r.status, 0);
  fs::remove(S / "src/skipped.tmp");  // what the mirror should hold
  EXPECT_EQ(DiffTrees(ReadTree(S), ReadTree(D)), "") << r.screen;
}

TEST_F(WalkSync, AnEmptySourceEmptiesTheUnprotectedDestination) {
  Dir(S / "src");
  Write(D / "src/a", "x");
  Write(D / "src/keep.log", "kept by SkipDstFile");
  Write(D / "src/d/f", "x");
  Write(D / "src/Cache/f", "kept by SkipDstDir");
  const RunResult r =
      Go("SupEA no\nPathSrc S:\\src\nSync yes\nSkipDstFile *.log\nSkipDstDir cache\nPathDst D:\\src\n");
  const std::string body =
      Dbg("  * sync skip dst dir 'D:\\src\\Cache'") + Dbg("  - sync kill dst file 'd:\\src\\d\\f'") +
      Dbg("  - sync kill dst dir 'd:\\src\\d'") + Dbg("  - sync kill dst file 'd:\\src\\a'") +
      Dbg("  * sync skip dst file 'keep.log'");
  EXPECT_EQ(r.screen,
            OnePass("S:\\src", "D:\\src", body, {.dirsSkip = 1, .dirsDel = 1, .filesSkip = 1, .filesDel = 2},
                    "SubDir Sync CmpAttr "));
  EXPECT_TRUE(fs::exists(D / "src/keep.log"));
  EXPECT_TRUE(fs::exists(D / "src/Cache/f"));
  EXPECT_FALSE(fs::exists(D / "src/a"));
  EXPECT_FALSE(fs::exists(D / "src/d"));
}

TEST_F(WalkSync, SubDirOffLeavesDestinationDirectoriesAlone) {
  Twin("src/f");
  Write(D / "src/stale", "no twin");
  Write(D / "src/olddir/x", "not touched without SubDir");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSync yes\nSubDir no\nPathDst D:\\src\n");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", Dbg("  - sync kill dst file 'd:\\src\\stale'"),
                              {.filesSrc = 1, .filesDel = 1}, "Sync CmpAttr "));
  EXPECT_TRUE(fs::exists(D / "src/olddir/x"));
}

TEST_F(WalkSync, SkippedSourceDirectoryKeepsItsTwin) {
  Write(S / "src/Temp/new", "not copied");
  Write(D / "src/Temp/old", "left alone");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSync yes\nSkipSrcDir TEMP\nPathDst D:\\src\n");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", Dbg("  * skip src dir 'S:\\src\\Temp'"),
                              {.dirsSrc = 1, .dirsSkip = 1}, "SubDir Sync CmpAttr "));
  EXPECT_TRUE(fs::exists(D / "src/Temp/old"));
  EXPECT_FALSE(fs::exists(D / "src/Temp/new"));
}

}  // namespace
}  // namespace e2e::walk
