// The selection rules on real trees: which source and destination entries the walk takes, how
// every skip is reported and counted, in any letter case, at depth and under a drive root.
#include "walk_fixture.h"

namespace e2e::walk {
namespace {

class Select : public WalkRun {};

TEST_F(Select, SourceDirAndFileNamesInAnyCaseAtDepth) {
  Twin("src/keep.txt");
  Write(S / "src/old.BAK", "skipped");
  Write(S / "src/Temp/t.txt", "skipped");
  Write(S / "src/a/x.bak", "skipped");
  Write(S / "src/a/temp/u.txt", "skipped");
  Twin("src/a/Tempo/v.txt");          // directory names are compared whole
  Write(D / "src/a/x.bak", "older");  // a skipped file's copy is left as it is
  const Tree before = ReadTree(D);

  const RunResult r = Go("PathSrc S:\\src\nSkipSrcDir temp\nSkipSrcFile *.bak\nPathDst D:\\src\n");
  EXPECT_EQ(r.status, 0);
  const std::string body = Dbg("  * skip src file 'old.BAK'") + Dbg("  * skip src dir 'S:\\src\\Temp'") +
                           Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                           Dbg("  * skip src file 'x.bak'") + Dbg("src path 'S:\\src\\a\\Tempo'") +
                           Dbg("dst path 'D:\\src\\a\\Tempo'") + Dbg("  * skip src dir 'S:\\src\\a\\temp'");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body,
                              {.dirsSrc = 4, .dirsSkip = 2, .filesSrc = 4, .filesSkip = 2}));
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
}

TEST_F(Select, WildcardDirectoryNameMatchesNothing) {
  Twin("src/TEMPORARY/f");
  const RunResult r = Go("PathSrc S:\\src\nSkipSrcDir TEMP*\nPathDst D:\\src\n");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src",
                              Dbg("src path 'S:\\src\\TEMPORARY'") + Dbg("dst path 'D:\\src\\TEMPORARY'"),
                              {.dirsSrc = 1, .filesSrc = 1}));
}

TEST_F(Select, CopyFileIsAnIncludeListOnTheSource) {
  Twin("src/a.txt");
  Write(S / "src/b.doc", "not copied");
  Write(S / "src/c.tmp", "skipped by both lists, counted once");
  const RunResult r = Go("PathSrc S:\\src\nCopyFile *.txt\nSkipSrcFile *.TMP\nPathDst D:\\src\n");
  EXPECT_EQ(r.screen,
            OnePass("S:\\src", "D:\\src", Dbg("  * skip src file 'b.doc'") + Dbg("  * skip src file 'c.tmp'"),
                    {.filesSrc = 3, .filesSkip = 2}));
  EXPECT_FALSE(fs::exists(D / "src/b.doc"));
  EXPECT_FALSE(fs::exists(D / "src/c.tmp"));
}

TEST_F(Select, SourcePathsOfDirectoriesAndFiles) {
  Twin("src/a/Skipper/k.txt");  // begins like the listed directory: walked
  Write(S / "src/a/Skip/in.txt", "never seen");
  Twin("src/a/f.txt");
  Twin("src/a/g.txt");
  // The values as written; the drive letter in lower case.
  const RunResult r =
      Go("PathSrc S:\\src\nSkipSrcPath s:\\src\\a\\Skip s:\\src\\a\\g.txt\nPathDst D:\\src\n");
  const std::string body = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                           Dbg("  * sync skip src file 'S:\\src\\a\\g.txt'") +
                           Dbg("* skip src dir 'S:\\src\\a\\Skip'") + Dbg("src path 'S:\\src\\a\\Skipper'") +
                           Dbg("dst path 'D:\\src\\a\\Skipper'");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body,
                              {.dirsSrc = 3, .dirsSkip = 1, .filesSrc = 3, .filesSkip = 1}));
  // The skipped directory's twin is neither created nor entered.
  EXPECT_FALSE(fs::exists(D / "src/a/Skip"));
}

TEST_F(Select, SourcePathsUnderADriveRoot) {
  Twin("keep.txt");
  Write(S / "top.txt", "skipped");
  Write(S / "Sub/x.txt", "skipped");
  const RunResult r = Go("SupEA no\nPathSrc S:\nSkipSrcPath S:\\top.txt S:\\Sub\nPathDst D:\n");
  EXPECT_EQ(r.screen, OnePass("S:\\", "D:\\",
                              Dbg("  * sync skip src file 'S:\\top.txt'") + Dbg("* skip src dir 'S:\\Sub'"),
                              {.dirsSrc = 1, .dirsSkip = 1, .filesSrc = 2, .filesSkip = 1}));
  EXPECT_FALSE(fs::exists(D / "Sub"));
  EXPECT_FALSE(fs::exists(D / "top.txt"));
}

TEST_F(Select, SourceRootInSkipSrcPathWalksNothing) {
  Write(S / "src/f.txt", "x");
  const RunResult r = Go("PathSrc S:\\src\nSkipSrcPath S:\\src\nPathDst D:\\dst\n");
  // The destination root is settled before the walk: created, then the walk stops at once.
  EXPECT_EQ(r.screen,
            OnePass("S:\\src", "D:\\dst", Dbg("  + creat dir 'D:\\dst'") + Dbg("* skip src dir 'S:\\src'"),
                    {.dirsSkip = 1, .dirsCreat = 1}));
}

TEST_F(Select, DestinationPathKeepsTheWalkOut) {
  Write(S / "src/a/new.txt", "not copied");
  Dir(D / "src/a");
  Twin("src/b/f");
  const RunResult r = Go("PathSrc S:\\src\nSkipDstPath d:\\src\\a\nPathDst D:\\src\n");
  // Listed by the destination path: not walked, and the skip is not counted.
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src",
                              Dbg("* skip dst dir 'D:\\src\\a'") + Dbg("src path 'S:\\src\\b'") +
                                  Dbg("dst path 'D:\\src\\b'"),
                              {.dirsSrc = 2, .filesSrc = 1}));
  EXPECT_FALSE(fs::exists(D / "src/a/new.txt"));
}

TEST_F(Select, DestinationRulesOfTheSynchronisation) {
  Twin("src/a.txt");
  Twin("src/cache/c.txt");             // a twin that SkipDstDir names: skipped, still walked
  Write(D / "src/Cache/old", "kept");  // no twin, protected by SkipDstDir in another case
  Write(D / "src/Keep/old", "kept");   // no twin, protected by SkipDstPath
  Write(D / "src/run.LOG", "kept");    // SkipDstFile
  Write(D / "src/notes.doc", "kept");  // outside CopyFile
  Write(D / "src/keep.dat", "kept");   // SkipDstPath naming a file
  const Tree before = ReadTree(D);
  const RunResult r =
      Go("PathSrc S:\\src\nSync yes\nCopyFile *.txt *.log *.dat\nSkipDstDir CACHE\nSkipDstFile *.log\n"
         "SkipDstPath D:\\src\\Keep d:\\src\\keep.dat\nPathDst D:\\src\n");
  const std::string body =
      Dbg("  * sync skip dst dir 'D:\\src\\Cache'") + Dbg("  * sync skip dst dir 'D:\\src\\Keep'") +
      Dbg("  * sync skip dst dir 'D:\\src\\cache'") + Dbg("  * sync skip dst file 'D:\\src\\keep.dat'") +
      Dbg("  * sync skip dst file 'notes.doc'") + Dbg("  * sync skip dst file 'run.LOG'") +
      Dbg("src path 'S:\\src\\cache'") + Dbg("dst path 'D:\\src\\cache'");
  EXPECT_EQ(r.screen,
            OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 1, .dirsSkip = 3, .filesSrc = 2, .filesSkip = 3},
                    "SubDir Sync CmpAttr "));
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
}

}  // namespace
}  // namespace e2e::walk
