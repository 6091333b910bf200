// Deciding whether a file differs, copying it, and its archive attribute, on real trees.
#include <functional>

#include "backup_fixture.h"

namespace e2e {
namespace {

// Adds nothing to BackupTest; as a type of its own it can be passed by reference to the setUp
// callbacks of the comparison table.
class CopyTest : public BackupTest {};

// Both strings are compared with the complete action text of a run, so a match also proves that no
// error, warning or second action was reported.
constexpr char kCopied[] = "Debug:   + copy 'S:\\f.txt'\n";
constexpr char kSame[] = "Debug:   * same dst file 'D:\\bak\\f.txt'\n";

struct CompareCase {
  const char* what;
  std::function<void(CopyTest&)> setUp;  // the source S:\f.txt and its backup D:\bak\f.txt
  std::string passLines;
  std::vector<std::string> args;
  // Selects the expected action line and also how the backup is checked after the run.
  bool copied;
};

TEST_F(CopyTest, ComparisonDecidesCopyOrSame) {
  const auto plain = [](CopyTest& t) {
    File(t.Src("f.txt"), "content");
    File(t.Bak("f.txt"), "content");
  };
  // The inner lambda captures seconds by value because it is stored in the table and runs long
  // after later() has returned; a reference would dangle.
  const auto later = [](std::int64_t seconds) {
    return [seconds](CopyTest& t) {
      File(t.Src("f.txt"), "content");
      File(t.Bak("f.txt"), "content", kStamp + seconds);
    };
  };
  // Each entry varies the "equal" pair in one respect. The time offsets aim at separate parts of a
  // date: 31 days leaves any month and 366 days leaves any year, whatever kStamp is, while one
  // second stays within a two-second unit only if kStamp is even.
  const std::vector<CompareCase> cases = {
      {"missing destination", [](CopyTest& t) { File(t.Src("f.txt"), "content"); }, "", {}, true},
      {"equal", plain, "", {}, false},
      {"size",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         // 8 bytes against 7 with the same time stamp, so only the size can reveal the difference.
         File(t.Bak("f.txt"), "content!");
       },
       "",
       {},
       true},
      {"two seconds", later(2), "", {}, true},
      {"one second, same two-second unit", later(1), "", {}, false},
      {"minutes", later(60), "", {}, true},
      {"hours", later(3600), "", {}, true},
      {"day", later(86400), "", {}, true},
      {"month", later(31 * 86400), "", {}, true},
      {"year", later(366 * 86400), "", {}, true},
      {"EA set below 30 bytes counts as none",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         // The source has an EA and the backup has none, yet the pair must count as equal: a set
         // this small is below the 30-byte floor.
         SetXattr(t.Src("f.txt"), "user.A", "1");
         File(t.Bak("f.txt"), "content");
       },
       "",
       {},
       false},
      {"EA sizes differ",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         // The longer name and value lift the set above that floor, so its absence from the backup
         // now forces a copy.
         SetXattr(t.Src("f.txt"), "user.COMMENT", "a longer comment");
         File(t.Bak("f.txt"), "content");
       },
       "",
       {},
       true},
      {"CopyAll", plain, "", {"-all"}, true},
      {"CopyAll over an equal read-only destination",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         File(t.Bak("f.txt"), "content");
         // Content and time are equal, so -all alone causes the copy, which must also get past the
         // read-only attribute.
         MakeReadOnly(t.Bak("f.txt"));
       },
       "",
       {"-all"},
       true},
      {"hidden outside the mask",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         // 0x22 is archive (0x20) plus hidden (0x02). Neither bit is in mask 01, so 0x22 & 0x01 is
         // 0 and the difference goes unseen.
         SetDosAttr(t.Src("f.txt"), 0x22);
         File(t.Bak("f.txt"), "content");
       },
       "CmpAttrMask 01\n",
       {},
       false},
      {"read-only inside the mask",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         MakeReadOnly(t.Src("f.txt"));
         File(t.Bak("f.txt"), "content");
       },
       "CmpAttrMask 01\n",
       {},
       true},
      {"hidden inside the default mask",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         // The same attributes as in the masked case above, but without a CmpAttrMask line: the
         // default mask does look at hidden.
         SetDosAttr(t.Src("f.txt"), 0x22);
         File(t.Bak("f.txt"), "content");
       },
       "",
       {},
       true},
      {"archive differs, mask 0",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "content");
         // File() leaves the archive attribute set, so clearing it on the source makes the two
         // files differ in that bit alone.
         SetDosAttr(t.Src("f.txt"), 0);
         File(t.Bak("f.txt"), "content");
       },
       "CmpAttrMask 0\n",
       {},
       false},
      {"read-only destination that differs",
       [](CopyTest& t) {
         File(t.Src("f.txt"), "new content");
         File(t.Bak("f.txt"), "old");
         MakeReadOnly(t.Bak("f.txt"));
       },
       "",
       {},
       true},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both trees are rebuilt for every case; otherwise an attribute or EA given to f.txt by one
    // case could decide the next.
    fs::remove_all(Src());
    fs::create_directories(Src());
    EmptyBak();
    c.setUp(*this);
    // Taken after setUp and before the run, so any later difference is the program's doing.
    const Tree before = ReadTree(Bak());
    const RunResult r = Backup(c.passLines, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), c.copied ? kCopied : kSame) << r.screen;
    // A copy is checked against the source. A "same" file is checked against its own earlier state
    // instead, since several of those cases differ from the source on purpose, by a second or a
    // masked attribute.
    if (c.copied) {
      EXPECT_EQ(Mirror(), "");
    } else {
      EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "") << "a same file was changed";
    }
  }
}

TEST_F(CopyTest, ScanOnlyChangesNothing) {
  File(Src("new.txt"), "new");
  File(Src("changed.txt"), "changed content");
  File(Bak("changed.txt"), "old");
  MakeReadOnly(Bak("changed.txt"));
  // Covers the whole destination drive, not just the backup directory, so something created beside
  // it would show as well.
  const Tree before = ReadTree(dst_);
  const RunResult r = Backup("UseArchive yes\n", {"-scan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(DiffTrees(before, ReadTree(dst_)), "");
  // UseArchive would make a real run clear this attribute; a scan must leave it for that run.
  EXPECT_TRUE(Archived(Src("new.txt")));
}

TEST_F(CopyTest, CopiesNewAndChangedFilesWithEverythingTheyCarry) {
  File(Src("new.txt"), "new");
  File(Src("ro.txt"), "read-only source");
  MakeReadOnly(Src("ro.txt"));
  File(Src("ea.txt"), "with EAs");
  SetXattr(Src("ea.txt"), "user.COMMENT", "kept with the copy");
  SetXattr(Src("ea.txt"), "user.TYPE", "text");
  File(Src("hidden.txt"), "hidden");
  SetDosAttr(Src("hidden.txt"), 0x22);
  // 3145735 bytes: the odd length means that a copy working in even-sized blocks ends with a
  // partial one.
  File(Src("sub/deep.txt"), std::string(3 * 1048576 + 7, 'x'));
  File(Src("changed.txt"), "changed");
  File(Bak("changed.txt"), "old", kStamp - 100);
  const RunResult r = Backup();
  EXPECT_EQ(r.status, 0);
  // The order is part of the check: a directory's own files come first, sorted by name, and only
  // then is its subdirectory created and entered.
  EXPECT_EQ(Actions(r.screen),
            "Debug:   + copy 'S:\\changed.txt'\n"
            "Debug:   + copy 'S:\\ea.txt'\n"
            "Debug:   + copy 'S:\\hidden.txt'\n"
            "Debug:   + copy 'S:\\new.txt'\n"
            "Debug:   + copy 'S:\\ro.txt'\n"
            "Debug:   + creat dir 'D:\\bak\\sub'\n"
            "Debug:   + copy 'S:\\sub\\deep.txt'\n");
  // The source root is not counted: sub is the one directory, while the six files include the one
  // inside it.
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 1, .dirsCreat = 1, .filesSrc = 6, .filesCopy = 6}));
  EXPECT_EQ(Mirror(), "");
}

TEST_F(CopyTest, DestinationAtADriveRoot) {
  File(Src("a.txt"), "a");
  File(Src("sub/b.txt"), "b");
  File(D("A.TXT"), "old", kStamp - 10);
  const RunResult r = RunCfg("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\nPathDst D:\\\n");
  EXPECT_EQ(r.status, 0);
  // The whole screen is compared, which also pins how paths are joined at a root: 'D:\sub' with a
  // single backslash.
  EXPECT_EQ(r.screen,
            OnePass("S:\\", "D:\\",
                    Dbg("  + copy 'S:\\a.txt'") + Dbg("  + creat dir 'D:\\sub'") + Dbg("src path 'S:\\sub'") +
                        Dbg("dst path 'D:\\sub'") + Dbg("  + copy 'S:\\sub\\b.txt'"),
                    {.dirsSrc = 1, .dirsCreat = 1, .filesSrc = 2, .filesCopy = 2}));
  EXPECT_EQ(Read(D("a.txt")), "a");
  EXPECT_EQ(Read(D("sub/b.txt")), "b");
  EXPECT_EQ(Read(D("A.TXT")), "old") << "names differing in case are different files";
}

// With the backslash before the file name, the destination paths have 3 + 200 + 1 + 55 = 259 and 3
// + 200 + 1 + 56 = 260 characters. One character decides between a copy and an error, and the
// refused file neither stops the run nor changes its exit status.
TEST_F(CopyTest, PathLengthLimit) {
  const std::string dir(200, 'p');  // D:\ and 200 characters: 203
  const std::string fits(55, 'f');  // 203 + 55 = 258
  const std::string over(56, 'o');  // 259
  File(Src(fits), "fits");
  File(Src(over), "too long");
  const RunResult r = RunCfg("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\nPathDst D:\\" + dir + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "Debug:   + creat dir 'D:\\" + dir + "'\n" + "Debug:   + copy 'S:\\" + fits +
                                   "'\n" + "Error: too long destination path 'D:\\" + dir + "\\" + over +
                                   "', ckipped.\n");
  EXPECT_EQ(StatLines(r.screen),
            StatsOf({.dirsCreat = 1, .filesSrc = 2, .filesCopy = 1, .errors = 1, .failFiles = 1}));
  EXPECT_EQ(Read(D(dir + "/" + fits)), "fits");
  EXPECT_FALSE(fs::exists(D(dir + "/" + over)));
}

struct StreamCase {
  const char* what;
  bool oldReadOnlyBackup;
};

TEST_F(CopyTest, SharingViolationLeadsToTheStreamCopyAndTheSourceKeepsItsArchive) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  for (const StreamCase& c : {StreamCase{"new backup", false}, StreamCase{"over a read-only backup", true}}) {
    SCOPED_TRACE(c.what);
    EmptyBak();
    // The distinct ending makes a lost or misplaced last block visible, as the rest is one
    // repeated letter.
    File(Src("f.txt"), std::string(2 * 1048576 + 3000, 'q') + "end");
    if (c.oldReadOnlyBackup) {
      File(Bak("f.txt"), "old backup", kStamp - 4);
      MakeReadOnly(Bak("f.txt"));
    }
    // A rule names a call, a file and the error code to return. Code 32, the sharing violation,
    // makes DosCopy fail so that the program falls back to copying by stream.
    SetEnv("ZMR_FAULTS", "DosCopy,f.txt,32");
    const RunResult r = Backup("UseArchive yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), kCopied);
    // The fallback counts as an ordinary copy: no error is recorded for the DosCopy that failed.
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .filesCopy = 1}));
    // After an ordinary copy UseArchive clears this attribute, as ArchiveAttributes shows; after a
    // stream copy it has to stay.
    EXPECT_TRUE(Archived(Src("f.txt")));
    EXPECT_EQ(Mirror(), "");
    EXPECT_EQ(ReadTree(Bak()).size(), 1u) << "a temporary file was left";
  }
}

struct HalfWayCase {
  const char* what;
  // Rules are separated by ';'. The stream cases need two: DosCopy fails with 32 to reach the
  // stream copy, then a second rule breaks a call within it.
  const char* faults;
  const char* message;
};

TEST_F(CopyTest, ACopyFailingHalfWayLeavesTheOldBackup) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  const std::vector<HalfWayCase> cases = {
      {"system copy", "DosCopyWrite,*,112", "Error: 'f.txt' -> 'D:\\bak' error. DosCopy:\n"},
      {"stream copy, write", "DosCopy,f.txt,32;DosWrite,D:\\bak\\*,112",
       "Error: 'D:\\bak\\f.txt'. DosWrite:\n"},
      {"stream copy, read", "DosCopy,f.txt,32;DosRead,*f.txt,30", "Error: 'S:\\f.txt'. DosRead:\n"},
      {"stream copy, putting it in place", "DosCopy,f.txt,32;DosMove,*,5",
       "Error: 'D:\\bak\\f.txt'. DosMove:\n"},
  };
  for (const HalfWayCase& c : cases) {
    SCOPED_TRACE(c.what);
    File(Src("f.txt"), std::string(3 * 1048576, 'n'));
    EmptyBak();
    File(Bak("f.txt"), "the old backup", kStamp - 60);
    // Comparing the whole backup tree with this snapshot checks two things: the old file survives,
    // and no partial or temporary file stays beside it.
    const Tree before = ReadTree(Bak());
    SetEnv("ZMR_FAULTS", c.faults);
    const RunResult r = Backup();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), c.message);
    // The file is counted as seen and failed but not as copied, and the run still ends with status
    // 0.
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .errors = 1, .failFiles = 1}));
    EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "");
  }
}

struct ArchiveCase {
  const char* what;
  bool useArchive;
  bool srcArchived;
  bool backupExists;  // equal to the source
  bool srcAfter;
  bool dstAfter;
};

TEST_F(CopyTest, ArchiveAttributes) {
  // With UseArchive both sides end without the attribute, even when nothing is copied. Without it
  // the source is left alone and a new copy takes over the source's state.
  const std::vector<ArchiveCase> cases = {
      {"UseArchive, copied", true, true, false, false, false},
      {"UseArchive, same", true, true, true, false, false},
      {"no UseArchive, archived source", false, true, false, true, true},
      {"no UseArchive, source without archive", false, false, false, false, false},
      {"no UseArchive, same", false, true, true, true, true},
  };
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    EmptyBak();
    File(Src("f.txt"), "content");
    // Only the case without archive needs a step here, because File() creates files with the
    // attribute set.
    if (!c.srcArchived) SetDosAttr(Src("f.txt"), 0);
    if (c.backupExists) File(Bak("f.txt"), "content");
    const RunResult r = Backup(c.useArchive ? "UseArchive yes\n" : "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), c.backupExists ? kSame : kCopied);
    EXPECT_EQ(Archived(Src("f.txt")), c.srcAfter);
    EXPECT_EQ(Archived(Bak("f.txt")), c.dstAfter);
    EXPECT_EQ(Read(Bak("f.txt")), "content");
  }
}

// The copy has already succeeded when reading or setting the source's attributes fails, so the
// message follows the copy line, the file still counts as copied, and failArchive rises instead of
// errors.
TEST_F(CopyTest, SharingViolationOnTheSourcesArchiveCountsOnlyFailArchive) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"DosQueryPathInfo,f.txt,32", "Debug: source file 'f.txt' attributes error. DosQueryPathInfo:\n"},
      {"DosSetPathInfo,f.txt,32", "Debug: source file 'f.txt' attributes error. DosSetPathInfo:\n"},
  };
  for (const auto& [faults, message] : cases) {
    SCOPED_TRACE(faults);
    EmptyBak();
    File(Src("f.txt"), "content");
    SetEnv("ZMR_FAULTS", faults);
    const RunResult r = Backup("UseArchive yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), std::string(kCopied) + message);
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .filesCopy = 1, .failArchive = 1}));
    // The source keeps its attribute because the reset failed, while the backup has already been
    // written without it.
    EXPECT_TRUE(Archived(Src("f.txt")));
    EXPECT_FALSE(Archived(Bak("f.txt")));
  }
}

TEST_F(CopyTest, ASecondRunOverAnUnchangedSourceDoesNothing) {
  File(Src("a.txt"), "a");
  File(Src("ro.txt"), "ro");
  MakeReadOnly(Src("ro.txt"));
  File(Src("sub/ea.txt"), "ea");
  SetXattr(Src("sub/ea.txt"), "user.COMMENT", "a comment that is long enough");
  SetXattr(Src("sub"), "user.ICON", "folder icon");
  File(Src("sub/deeper/h.txt"), "h");
  SetDosAttr(Src("sub/deeper/h.txt"), 0x02);
  const std::string pass = "Sync yes\nUseArchive yes\nCmpFileEA yes\nCmpDirEA yes\n";
  // The first run must succeed and mirror the source, or the second would prove nothing; hence
  // ASSERT rather than EXPECT.
  ASSERT_EQ(Backup(pass).status, 0);
  ASSERT_EQ(Mirror(), "");
  // Snapshots are taken after the first run because UseArchive changes the source too, by clearing
  // its archive attributes.
  const Tree src = ReadTree(Src());
  const Tree bak = ReadTree(Bak());
  const RunResult r = Backup(pass);
  EXPECT_EQ(r.status, 0);
  // Only files are listed: directories that already match, including the one with an EA, produce
  // no action line.
  EXPECT_EQ(Actions(r.screen),
            "Debug:   * same dst file 'D:\\bak\\a.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\ro.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\sub\\ea.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\sub\\deeper\\h.txt'\n");
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 2, .filesSrc = 4}));
  EXPECT_EQ(DiffTrees(src, ReadTree(Src())), "");
  EXPECT_EQ(DiffTrees(bak, ReadTree(Bak())), "");
}

}  // namespace
}  // namespace e2e
