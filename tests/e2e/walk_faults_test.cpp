// Every failure of pass preparation, the destination root and the walk, reached through the
// platform's fault injection: the exact report, what is still done, and what is never done.
#include <algorithm>

#include "walk_fixture.h"

namespace e2e::walk {
namespace {

// Base for the fault tests. Each test passes a fault list and a configuration to Faulty, then
// compares the whole screen text and the files left on the drives, so an extra or missing message
// counts as a failure too.
class WalkFaults : public WalkRun {
 protected:
  void SetUp() override {
    // Skipping inside SetUp keeps the test body from running, and it comes before the drives are
    // mapped, so without fault injection no test goes on to expect errors that cannot occur.
    if (!FaultInjection()) GTEST_SKIP() << "built without fault injection";
    WalkRun::SetUp();
  }
  // An entry in the list is call, argument, error code and an optional count, and semicolons join
  // several entries. Without a count the fault keeps hitting. Code 0 lets the counted calls
  // succeed, so "0,2" followed by "15,1" fails the third match. The variable stays set after the
  // return, so a test wanting a clean run must clear it before calling Go.
  RunResult Faulty(const std::string& faults, const std::string& cfg) {
    SetEnv("ZMR_FAULTS", faults);
    return Go(cfg);
  }
};

TEST_F(WalkFaults, PreparationRefusesThePass) {
  // One file that is already up to date: a pass that does run shows up as one source file and no
  // copy.
  Twin("src/f");
  struct Case {
    const char* faults;
    std::string report;
    bool once = false;  // the failure hits the first pass only
  };
  const Case cases[] = {
      {"DosQueryFSAttach,D:,21",
       Err("drive 'D' error, PathDst 'D:\\src' ignored. DosQueryFSAttach:", SysText(21))},
      {"DosQueryPathInfo,D:\\,21",
       Err("drive 'D' error, PathDst 'D:\\src' ignored. DosQueryPathInfo:", SysText(21))},
      {"DosQueryFSAttach,S:,21",
       Err("drive 'S' error, PathSrc 'S:\\src' ignored. DosQueryFSAttach:", SysText(21))},
      {"DosQueryPathInfo,S:\\,21",
       Err("drive 'S' error, PathSrc 'S:\\src' ignored. DosQueryPathInfo:", SysText(21))},
      {"DosSetDefaultDisk,S:,15,1",
       Err("drive 'S' error, PathSrc 'S:\\src' ignored. DosSetDefaultDisk:", SysText(15)), true},
      {"DosSetCurrentDir,S:\\src,5,1", Err("PathSrc 'S:\\src' ignored. DosSetCurrentDir:", SysText(5)), true},
  };
  for (const Case& c : cases) {
    // The refused pass writes no statistics; the next pass runs as usual.
    const RunResult r =
        Faulty(c.faults, "SupEA no\nPathSrc S:\\src\nPathDst D:\\src\nPathSrc S:\\src\nPathDst D:\\src\n");
    // With a count of 1 the fault is used up by the first pass, so the second reports one source
    // file. Otherwise the second pass is refused with the same report and again has no statistics.
    const std::string second =
        DebugHeader(2, "S:\\src", "D:\\src") + (c.once ? Stats({.filesSrc = 1}) : c.report);
    // Refused passes still add their errors to the totals: two refusals give 2 errors and no file,
    // one refusal and one good pass give 1 error and 1 file.
    const Counts totals{.filesSrc = c.once ? 1u : 0u, .errors = c.once ? 1u : 2u};
    EXPECT_EQ(r.screen, kStartLine + DebugHeader(1, "S:\\src", "D:\\src") + c.report + second +
                            Totals(totals) + LastLine())
        << c.faults;
  }
}

TEST_F(WalkFaults, DestinationRootFailures) {
  Dir(S / "src");
  Dir(D / "dst");
  struct Case {
    const char* faults;
    const char* dst;
    std::string report;
  };
  // The first case uses an existing root. The others need D:\new and then D:\new\data to be made,
  // and fail at the query of the parent, at its creation, and at the creation of the last level. A
  // query that fails is reported as such and does not lead to an attempt to create the directory.
  const Case cases[] = {
      {"DosQueryPathInfo,D:\\dst,5,1", "D:\\dst",
       Err("destination path 'D:\\dst' ignored. DosQueryPathInfo:", SysText(5))},
      {"DosQueryPathInfo,D:\\new,5", "D:\\new\\data",
       Err("'D:\\new' ignored. DosQueryPathInfo:", SysText(5))},
      {"DosCreateDir,D:\\new,5", "D:\\new\\data",
       Err("can't create 'D:\\new', pass ckipped. DosCreateDir:", SysText(5))},
      {"DosCreateDir,D:\\new\\data,5", "D:\\new\\data",
       Dbg("  + creat dir 'D:\\new'") +
           Err("can't create 'D:\\new\\data', pass ckipped. DosCreateDir:", SysText(5))},
  };
  for (const Case& c : cases) {
    // The last case really creates D:\new before it fails. Removing it here keeps each case
    // independent of the table's order.
    fs::remove_all(D / "new");
    const RunResult r = Faulty(c.faults, std::string("SupEA no\nPathSrc S:\\src\nPathDst ") + c.dst + "\n");
    // The text "creat dir" occurs in the success message but not in "can't create", so this is
    // true for the last case alone, where D:\new was made and dirsCreat must be 1.
    const bool created = c.report.find("creat dir") != std::string::npos;
    // A root that cannot be used counts both as an error and as a failed directory, and the pass
    // still writes its statistics.
    EXPECT_EQ(r.screen, OnePass("S:\\src", c.dst, c.report,
                                {.dirsCreat = created ? 1u : 0u, .errors = 1, .failDirs = 1}))
        << c.faults;
    EXPECT_FALSE(fs::exists(D / "new/data"));
  }
}

TEST_F(WalkFaults, EnteringADirectory) {
  Dir(S / "src/a");
  Dir(S / "src/b");
  Dir(S / "src/c");
  // Only a has a twin, so a exercises the query of an existing destination, while b and c have to
  // be created.
  Dir(D / "src/a");
  struct Case {
    const char* faults;
    std::string body;
    Counts counts;
  };
  // What an undisturbed visit to b or c prints. The cases put these together to show that the
  // siblings of the failing directory are walked as usual.
  const std::string b =
      Dbg("  + creat dir 'D:\\src\\b'") + Dbg("src path 'S:\\src\\b'") + Dbg("dst path 'D:\\src\\b'");
  const std::string c =
      Dbg("  + creat dir 'D:\\src\\c'") + Dbg("src path 'S:\\src\\c'") + Dbg("dst path 'D:\\src\\c'");
  // The failing directory still counts in dirsSrc, hence 3 throughout. When the source b cannot be
  // entered, no creation of its twin is reported and dirsCreat is 1, for c: the source is entered
  // before the destination is made, so the failure leaves no empty b behind.
  const Case cases[] = {
      {"DosQueryPathInfo,D:\\src\\a,5",
       Err("destination path 'D:\\src\\a' ignored. DosQueryPathInfo:", SysText(5)) + b + c,
       {.dirsSrc = 3, .dirsCreat = 2, .errors = 1}},
      {"DosCreateDir,D:\\src\\b,5",
       Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
           Err("can't create 'D:\\src\\b', ignored. DosCreateDir:", SysText(5)) + c,
       {.dirsSrc = 3, .dirsCreat = 1, .errors = 1}},
      {"DosSetCurrentDir,b,5",
       Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
           Err("tree 'b' ignored. DosSetCurrentDir:", SysText(5)) + In("S:\\src") + c,
       {.dirsSrc = 3, .dirsCreat = 1, .errors = 1}},
  };
  for (const Case& k : cases) {
    // Earlier cases create b and c for real; left in place, they would suppress the "creat dir"
    // lines that the next case expects.
    fs::remove_all(D / "src/b");
    fs::remove_all(D / "src/c");
    const RunResult r = Faulty(k.faults, "SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
    EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", k.body, k.counts)) << k.faults;
  }
}

TEST_F(WalkFaults, FailedSubdirectoryListingEndsThatDirectoryOnly) {
  // No files anywhere: the first DosFindNext of the run is p's, after its first subdirectory.
  Dir(S / "src/p/a");
  // The listing of p breaks off after a, so b is never seen: it is not counted, not created and
  // not mentioned.
  Dir(S / "src/p/b");
  Dir(S / "src/q");
  const RunResult r = Faulty("DosFindNext,*,5,1", "SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  // The error appears after a's lines because a subdirectory is walked as soon as it is found,
  // while the listing of its parent is still open. The walk then goes back up and goes on with q.
  const std::string body =
      Dbg("  + creat dir 'D:\\src'") + Dbg("  + creat dir 'D:\\src\\p'") + Dbg("src path 'S:\\src\\p'") +
      Dbg("dst path 'D:\\src\\p'") + Dbg("  + creat dir 'D:\\src\\p\\a'") + Dbg("src path 'S:\\src\\p\\a'") +
      Dbg("dst path 'D:\\src\\p\\a'") + Err("DosFindFirst/Next:", SysText(5)) + In("S:\\src\\p") +
      Dbg("  + creat dir 'D:\\src\\q'") + Dbg("src path 'S:\\src\\q'") + Dbg("dst path 'D:\\src\\q'");
  // The three source directories are p, a and q; the four created ones are the root src, p, a and
  // q.
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 3, .dirsCreat = 4, .errors = 1}));
  EXPECT_FALSE(fs::exists(D / "src/p/b"));
}

TEST_F(WalkFaults, IncompleteSourceListingDeletesNothing) {
  // More files than one listing call takes: the second batch of the source listing fails, so
  // the twins of the files behind the failure are missing from the list.
  for (int i = 0; i < 210; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    Twin(std::string("src/") + name);
  }
  Write(D / "src/stale", "no twin");
  // Snapshot taken before the run, so that the comparison covers the contents of the whole
  // destination and not just a few chosen names.
  const Tree before = ReadTree(D);
  const std::string cfg = "SupEA no\nPathSrc S:\\src\nSync yes\nSubDir no\nPathDst D:\\src\n";
  const RunResult r = Faulty("DosFindNext,*,5,1", cfg);
  // The first batch delivered 206 of the 210 files. Were the sync step to trust that list, the
  // four unlisted files would look as if they had no source, and their good copies would be
  // deleted.
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", Err("DosFindFirst/Next:", SysText(5)) + In("S:\\src"),
                              {.filesSrc = 206, .errors = 1}, "Sync CmpAttr "));
  // Even stale stays, though it really has no twin: with an incomplete list the step cannot tell
  // it from a file that was merely not listed.
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
  // The same run without the failure deletes the stale copy, and only that.
  ClearEnv("ZMR_FAULTS");
  const RunResult again = Go(cfg);
  EXPECT_EQ(again.screen, OnePass("S:\\src", "D:\\src", Dbg("  - sync kill dst file 'd:\\src\\stale'"),
                                  {.filesSrc = 210, .filesDel = 1}, "Sync CmpAttr "));
}

TEST_F(WalkFaults, IncompleteSubdirectoryListingDeletesNothing) {
  // The first listing of the run is the top's list of source subdirectories.
  Twin("src/a/f");
  Write(D / "src/old/f", "no twin");
  const Tree before = ReadTree(D);
  const std::string cfg = "SupEA no\nPathSrc S:\\src\nSync yes\nPathDst D:\\src\n";
  const RunResult r = Faulty("DosFindFirst,*,5,1", cfg);
  // The failed listing serves the sync step alone. The walk then makes its own listing, which
  // succeeds because the fault's count is used up, so a is still visited and its file counted
  // while old is kept.
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src",
                              Err("DosFindFirst/Next:", SysText(5)) + In("S:\\src") +
                                  Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'"),
                              {.dirsSrc = 1, .filesSrc = 1, .errors = 1}, "SubDir Sync CmpAttr "));
  EXPECT_EQ(DiffTrees(before, ReadTree(D)), "");
  ClearEnv("ZMR_FAULTS");
  const RunResult again = Go(cfg);
  // This run deletes old together with the file in it, so the test looks for the directory's
  // message instead of comparing the whole screen.
  EXPECT_NE(again.screen.find(Dbg("  - sync kill dst dir 'd:\\src\\old'")), std::string::npos)
      << again.screen;
  EXPECT_TRUE(fs::exists(D / "src/a/f"));
}

TEST_F(WalkFaults, FailedMoveToTheDestinationReturnsToTheSource) {
  // a's move to its twin fails; the walk must go on with b in the source tree, never with the
  // destination's b at the drive root.
  Twin("src/a/f");
  Twin("src/b/g");
  Twin("src/b/keep/k");  // taken for b's subdirectories from the bait, its twin would go
  Write(D / "b/bait", "a destination directory, never a source");
  struct Case {
    const char* faults;
    std::string report;
  };
  // The same loss of position reached in two ways: the drive change works but the directory change
  // fails, or the drive change itself fails.
  const Case cases[] = {
      {"DosSetCurrentDir,D:\\src\\a,5", Err("'D:\\src\\a' ignored. DosSetCurrentDir:", SysText(5))},
      // The top moves to D: twice before a does.
      {"DosSetDefaultDisk,D:,0,2;DosSetDefaultDisk,D:,15,1",
       Err("drive 'D' error, 'D:\\src\\a' ignored. DosSetDefaultDisk:", SysText(15))},
  };
  for (const Case& c : cases) {
    const RunResult r = Faulty(c.faults, "SupEA no\nPathSrc S:\\src\nSync yes\nPathDst D:\\src\n");
    const std::string body = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") + c.report +
                             Dbg("src path 'S:\\src\\b'") + Dbg("dst path 'D:\\src\\b'") +
                             Dbg("src path 'S:\\src\\b\\keep'") + Dbg("dst path 'D:\\src\\b\\keep'");
    // The files of a are not processed once the move has failed, so filesSrc counts g and k and
    // leaves out f. The directories are a, b and b\keep.
    EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 3, .filesSrc = 2, .errors = 1},
                                "SubDir Sync CmpAttr "))
        << c.faults;
    EXPECT_TRUE(fs::exists(D / "src/b/keep/k"));
    // The bait would turn up in one of these two places if D:\b had been read as a source
    // directory.
    EXPECT_FALSE(fs::exists(D / "src/bait"));
    EXPECT_FALSE(fs::exists(D / "src/b/bait"));
    EXPECT_TRUE(fs::exists(D / "b/bait"));
  }
}

TEST_F(WalkFaults, FailedReturnToTheSourceEndsThePassWalk) {
  Twin("src/a/f");
  Twin("src/b/g");
  Write(D / "src/b/stale", "would go if b were walked");
  struct Case {
    const char* faults;
    std::string report;
    unsigned errors = 1;
  };
  // Here the source position itself cannot be regained, so going on could resolve relative names
  // in the wrong tree. For the drive change, the three calls let through make a's return the
  // fourth, which fails.
  const Case cases[] = {
      {"DosSetCurrentDir,S:\\src\\a,5,1", Err("'S:\\src\\a' ignored. DosSetCurrentDir:", SysText(5))},
      // Preparation and the top's two returns come first.
      {"DosSetDefaultDisk,S:,0,3;DosSetDefaultDisk,S:,15,1",
       Err("drive 'S' error, 'S:\\src\\a' ignored. DosSetDefaultDisk:", SysText(15))},
      // a's move to its twin fails, and so does the way back to the source drive.
      {"DosSetCurrentDir,D:\\src\\a,5,1;DosSetDefaultDisk,S:,0,3;DosSetDefaultDisk,S:,15,1",
       Err("'D:\\src\\a' ignored. DosSetCurrentDir:", SysText(5)) +
           Err("drive 'S' error, 'S:\\src\\a' ignored. DosSetDefaultDisk:", SysText(15)),
       2},
  };
  // The same pass is configured twice in one run, to show that the failure ends the current pass
  // and not the run.
  const std::string pass = "PathSrc S:\\src\nSync yes\nPathDst D:\\src\n";
  for (const Case& c : cases) {
    const RunResult r = Faulty(c.faults, "SupEA no\n" + pass + pass);
    // The first pass stops at the failure; the second walks everything.
    const std::string first = DebugHeader(1, "S:\\src", "D:\\src", "SubDir Sync CmpAttr ") +
                              Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") + c.report +
                              Stats({.dirsSrc = 1, .errors = c.errors});
    const std::string second = DebugHeader(2, "S:\\src", "D:\\src", "SubDir Sync CmpAttr ") +
                               Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                               Dbg("src path 'S:\\src\\b'") + Dbg("dst path 'D:\\src\\b'") +
                               Dbg("  - sync kill dst file 'd:\\src\\b\\stale'") +
                               Stats({.dirsSrc = 2, .filesSrc = 2, .filesDel = 1});
    // The totals are the sums of both passes: 1 + 2 directories, 0 + 2 files, and one deletion
    // from the second pass.
    EXPECT_EQ(r.screen, kStartLine + first + second +
                            Totals({.dirsSrc = 3, .filesSrc = 2, .filesDel = 1, .errors = c.errors}) +
                            LastLine())
        << c.faults;
    // The second pass has deleted stale, and the next case needs it again.
    Write(D / "src/b/stale", "again");
  }
}

TEST_F(WalkFaults, FailedMoveUpIsRegainedByThePath) {
  // Back from a, ".." fails: b must still be S:\src\b, not a name looked up inside a.
  Dir(S / "src/a");
  Twin("src/b/g");
  const RunResult r = Faulty("DosSetCurrentDir,..,5,1", "SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  const std::string body = Dbg("  + creat dir 'D:\\src\\a'") + Dbg("src path 'S:\\src\\a'") +
                           Dbg("dst path 'D:\\src\\a'") + Dbg("src path 'S:\\src\\b'") +
                           Dbg("dst path 'D:\\src\\b'");
  // No report and no error count: a failed step up is made good silently by changing to the full
  // path. Had b been looked up inside a, its two path lines and the count for g would be missing.
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 2, .dirsCreat = 1, .filesSrc = 1}));
}

TEST_F(WalkFaults, CaseMappingFailures) {
  Twin("src/keep.txt");
  Write(S / "src/x.txt", "no twin");
  Dir(S / "src/sub");
  Dir(D / "src/sub");
  Write(S / "other/o.txt", "a listed file elsewhere");
  struct Case {
    const char* faults;
    const char* lists;
    std::string body;
    Counts counts;
  };
  const std::string sub = Dbg("src path 'S:\\src\\sub'") + Dbg("dst path 'D:\\src\\sub'");
  // A name that cannot be mapped counts as not matched by a name list. So a skip list does not
  // hold the entry back, while a CopyFile list does not admit it. Path lists go the other way and
  // leave the entry out. In each case there is one error and the pass goes on; filesSrc is 2
  // because keep.txt is counted as well.
  const Case cases[] = {
      // A skip list lets the entry through, CopyFile skips it.
      {"DosMapCase,x.txt,87",
       "SkipSrcFile *.bak\n",
       Err("SkipFile 'x.txt' error. DosMapCase:", SysText(87)) + Dbg("  + copy 'S:\\src\\x.txt'") + sub,
       {.dirsSrc = 1, .filesSrc = 2, .filesCopy = 1, .errors = 1}},
      {"DosMapCase,x.txt,87",
       "CopyFile *.txt\n",
       Err("CopyFile 'x.txt' error. DosMapCase:", SysText(87)) + Dbg("  * skip src file 'x.txt'") + sub,
       {.dirsSrc = 1, .filesSrc = 2, .filesSkip = 1, .errors = 1}},
      {"DosMapCase,sub,87",
       "SkipSrcDir temp\n",
       Dbg("  + copy 'S:\\src\\x.txt'") + Err("SkipDir 'sub' error. DosMapCase:", SysText(87)) + sub,
       {.dirsSrc = 1, .filesSrc = 2, .filesCopy = 1, .errors = 1}},
      // The path lists answer skip.
      {"DosMapCase,S:\\src\\sub,87",
       "SkipSrcPath S:\\other\n",
       Dbg("  + copy 'S:\\src\\x.txt'") + Err("src path 'S:\\src\\sub' ignored. DosMapCase:", SysText(87)),
       {.dirsSrc = 1, .dirsSkip = 1, .filesSrc = 2, .filesCopy = 1, .errors = 1}},
      {"DosMapCase,S:\\src\\x.txt,87",
       "SkipSrcPath S:\\other\\o.txt\n",
       Err("src file 'S:\\src\\x.txt' ignored. DosMapCase:", SysText(87)) + sub,
       {.dirsSrc = 1, .filesSrc = 2, .filesSkip = 1, .errors = 1}},
  };
  for (const Case& c : cases) {
    // Several cases copy x.txt. Their reports assume that it is missing from the destination, so
    // the copy left by an earlier case must go first.
    fs::remove(D / "src/x.txt");
    const RunResult r =
        Faulty(c.faults, std::string("SupEA no\nPathSrc S:\\src\n") + c.lists + "PathDst D:\\src\n");
    EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", c.body, c.counts)) << c.faults << " " << c.lists;
  }
}

}  // namespace
}  // namespace e2e::walk

namespace e2e::walk {
namespace {

// The probe files that a failing deletion leaves in the destination drive's root.
class Probe : public WalkFaults {
 protected:
  // Looks at the drive's root without descending and returns bare names.
  std::vector<std::string> Left() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(D)) {
      if (e.path().extension() == ".zmr") out.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, and the result is compared element by element.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Probe, OncePerDriveAndRun) {
  Dir(S / "src");
  Dir(D / "src");
  const std::string pass = "PathSrc S:\\src\nPathDst D:\\src\n";
  struct Case {
    const char* global;
    const char* faults;
    bool taken;  // 00000000.zmr exists before the run
    std::vector<std::string> left;
  };
  // The failing deletion makes each probe visible as a leftover file. With any SupEA setting given
  // there is no probe at all. In the case with DosOpenL and DosDelete, pass one gets no result,
  // pass two leaves 00000000.zmr, and pass three does not probe again.
  const Case cases[] = {
      {"", "DosDelete,D:\\*.zmr,5", false, {"00000000.zmr"}},
      {"SupEA yes\n", "DosDelete,D:\\*.zmr,5", false, {}},
      {"SupEA no\n", "DosDelete,D:\\*.zmr,5", false, {}},
      // A name already taken is passed over and left alone.
      {"", "DosDelete,D:\\*.zmr,5", true, {"00000000.zmr", "00000001.zmr"}},
      // A medium that refuses the file gives no result: the next pass probes again.
      {"", "DosOpenL,D:\\*.zmr,19,1;DosDelete,D:\\*.zmr,5", false, {"00000000.zmr"}},
      {"", "DosOpenL,D:\\*.zmr,19,1", false, {}},
  };
  for (const Case& c : cases) {
    // Left has collected all names before the first removal, so no directory is changed while it
    // is being iterated.
    for (const std::string& name : Left()) fs::remove(D / name);
    if (c.taken) Write(D / "00000000.zmr", "someone else's");
    // Three passes to the same drive: a probe in every pass would leave 00000000.zmr to
    // 00000002.zmr, whereas one per run leaves a single file.
    const RunResult r = Faulty(c.faults, std::string(c.global) + pass + pass + pass);
    // A probe that cannot be made or removed must not affect the exit status of the run.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Left(), c.left) << c.global << c.faults;
    if (c.taken) {
      // The name alone would not show whether the existing file had been overwritten, so its
      // content is checked too.
      EXPECT_EQ(Read(D / "00000000.zmr"), "someone else's");
    }
  }
}

}  // namespace
}  // namespace e2e::walk
