// Errors whose own text names no path are followed by a line that names it, at the same level
// and on the same sides, counted as nothing; a path refused at a symbolic link names the link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "walk_fixture.h"

namespace e2e::walk {
namespace {

constexpr unsigned kNobody = 65534;

class ErrorPaths : public WalkRun {
 protected:
  RunResult Faulty(const std::string& faults, const std::string& cfg) {
    SetEnv("ZMR_FAULTS", faults);
    return Go(cfg);
  }
};

// As an unprivileged user (root lists every directory): a source directory that may be entered
// but not listed, with the screen and the log at level 8.
class UnreadableSource : public ErrorPaths {
 protected:
  void SetUp() override {
    ErrorPaths::SetUp();
    if (!IsRoot()) GTEST_SKIP() << "needs root to run the program as nobody";
    for (const char* runuser : {"/usr/sbin/runuser", "/sbin/runuser"}) {
      if (access(runuser, X_OK) == 0) runuser_ = runuser;
    }
    if (runuser_.empty()) GTEST_SKIP() << "no runuser";
    const std::string probe = runuser_ + " -u nobody -- test -x '" + ZMR_BINARY + "'";
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "nobody may not run " << ZMR_BINARY;
    chmod(Root().c_str(), 0755);
    fs::create_directories(P("log"));
    ASSERT_EQ(chown(P("log").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(D.c_str(), kNobody, kNobody), 0);
    Write(S / "src/private/f", "hidden");
    Dir(S / "src/private/inner");
    Write(S / "src/pub/g", "seen");
    chmod((S / "src/private").c_str(), 0311);
    LogAt(P("log/zmr.log"));
  }
  RunResult AsNobody(const std::string& cfg) {
    Write(P("zmr.cfg"), cfg);
    return RunBinary(runuser_, {"-u", "nobody", "--", ZMR_BINARY, "-cfg", P("zmr.cfg").string(), "-ScrLvl",
                                "8", "-LogLvl", "8", "-LogNew", "-log", P("log/zmr.log").string()});
  }
  std::string runuser_;
};

TEST_F(UnreadableSource, OneErrorNamesTheDirectoryOnceOnScreenAndInTheLog) {
  struct Case {
    const char* cfg;
    const char* switches;
    bool aborted;
  };
  const Case cases[] = {
      // Three listings of the directory fail (its subdirectories for Sync, its files, its
      // subdirectories to walk): one fault, reported once.
      {"SupEA no\nSync yes\nPathSrc S:\\src\nPathDst D:\\src\n", "SubDir Sync CmpAttr ", false},
      {"SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n", "SubDir CmpAttr ", false},
      // The error that reaches the limit still names its directory before the run ends.
      {"SupEA no\nErrExit 1\nPathSrc S:\\src\nPathDst D:\\src\n", "SubDir CmpAttr ", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(D / "src");
    const RunResult r = AsNobody(c.cfg);
    std::string body = DebugHeader(1, "S:\\src", "D:\\src", c.switches);
    body += Dbg("  + creat dir 'D:\\src'") + Dbg("  + creat dir 'D:\\src\\private'") +
            Dbg("src path 'S:\\src\\private'") + Dbg("dst path 'D:\\src\\private'") +
            Err("DosFindFirst/Next:", SysText(5)) + In("S:\\src\\private");
    if (c.aborted) {
      body += LastLine(true);  // a pass that the limit ends writes no statistics
    } else {
      body += Dbg("  + creat dir 'D:\\src\\pub'") + Dbg("src path 'S:\\src\\pub'") +
              Dbg("dst path 'D:\\src\\pub'") + Dbg("  + copy 'S:\\src\\pub\\g'") +
              Stats({.dirsSrc = 2, .dirsCreat = 3, .filesSrc = 1, .filesCopy = 1, .errors = 1}) + LastLine();
    }
    EXPECT_EQ(r.status, c.aborted ? 255 : 0) << c.cfg;
    EXPECT_EQ(r.screen, kStartLine + body) << c.cfg;
    EXPECT_EQ(r.log, kStartLine + body) << c.cfg;
    EXPECT_EQ(Read(D / "src/pub/g"), c.aborted ? "" : "seen") << c.cfg;
    EXPECT_FALSE(fs::exists(D / "src/private/f")) << c.cfg;
  }
}

// Below the error level neither line is shown, and the error is counted all the same.
TEST_F(UnreadableSource, BelowTheErrorLevelOnlyTheCountShows) {
  Write(P("zmr.cfg"), "SupEA no\nSync yes\nPathSrc S:\\src\nPathDst D:\\src\n");
  const RunResult r =
      RunBinary(runuser_, {"-u", "nobody", "--", ZMR_BINARY, "-cfg", P("zmr.cfg").string(), "-ScrLvl", "1",
                           "-LogLvl", "4", "-LogNew", "-log", P("log/zmr.log").string()});
  EXPECT_EQ(r.screen, kStartLine + LastLine());
  EXPECT_NE(r.log.find(Stats({.dirsSrc = 2, .dirsCreat = 3, .filesSrc = 1, .filesCopy = 1, .errors = 1})),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find(Err("DosFindFirst/Next:", SysText(5)) + In("S:\\src\\private")), std::string::npos)
      << r.log;
}

// Failures reached through the fault injection: each error line that names no path is followed by
// the one line that names it, and nothing else changes: the counts are those of the error alone.
TEST_F(ErrorPaths, FailedCallsNameTheirPlace) {
  if (!FaultInjection()) GTEST_SKIP() << "built without fault injection";
  struct Case {
    const char* what;
    const char* cfg;
    const char* faults;
    std::string body;
    Counts counts;
    const char* switches;
    bool ea = false;  // the source file f has an EA
  };
  const std::string sync = "SupEA no\nSync yes\nPathSrc S:\\src\nPathDst D:\\src\n";
  const std::string a = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'");
  const Case cases[] = {
      {"the question after the top's file listing",
       "SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n",
       "DosQueryFindPassed,*,5,1",
       Err("DosQueryFindPassed:", SysText(5)) + In("S:\\src") + a,
       {.dirsSrc = 1, .filesSrc = 3, .errors = 1},
       "SubDir CmpAttr "},
      // The destination is listed twice (its subdirectories, its files): one fault, one error;
      // nothing is deleted on the word of a listing that failed.
      {"both listings of the destination top",
       sync.c_str(),
       "DosFindFirst,*,0,1;DosFindFirst,*,5,1;DosFindFirst,*,0,1;DosFindFirst,*,5,1",
       Err("DosFindFirst/Next:", SysText(5)) + In("D:\\src") + a,
       {.dirsSrc = 1, .filesSrc = 3, .errors = 1},
       "SubDir Sync CmpAttr "},
      {"both listings of a tree to remove",
       sync.c_str(),
       "DosFindFirst,*,0,2;DosFindFirst,*,5,2",
       Err("DosFindFirst/Next:", SysText(5)) + In("d:\\src\\old") +
           Dbg("  * sync skip dst dir 'd:\\src\\old'") + Dbg("  - sync kill dst file 'd:\\src\\stale'") + a,
       {.dirsSrc = 1, .filesSrc = 3, .filesDel = 1, .errors = 1},
       "SubDir Sync CmpAttr "},
      {"entering a tree to remove",
       sync.c_str(),
       "DosSetCurrentDir,old,5",
       Err("'old' tree synchronization skipped. DosSetCurrentDir:", SysText(5)) + In("d:\\src") +
           Dbg("  - sync kill dst file 'd:\\src\\stale'") + a,
       {.dirsSrc = 1, .filesSrc = 3, .filesDel = 1, .errors = 1, .failDirs = 1},
       "SubDir Sync CmpAttr "},
      {"the sweep for staged copies",
       "SupEA no\nSubDir no\nPathSrc S:\\src\nPathDst D:\\src\n",
       "DosFindFirst,D:\\src\\.zmr-*,5",
       Err("DosFindFirst/Next:", SysText(5)) + In("D:\\src"),
       {.filesSrc = 2, .errors = 1},
       "CmpAttr "},
      {"the archive attribute of a source file",
       "SupEA no\nSubDir no\nUseArchive yes\nPathSrc S:\\src\nPathDst D:\\src\n",
       "DosQueryPathInfo,f,5,1",
       Err("source file 'f' error. DosQueryPathInfo:", SysText(5)) + In("S:\\src"),
       {.filesSrc = 2, .errors = 1, .failFiles = 1},
       "UseArchive CmpAttr "},
      {"the EAs of a source file",
       "SupEA yes\nSubDir no\nCmpFileEA yes\nPathSrc S:\\src\nPathDst D:\\src\n",
       "DosEnumAttribute,f,5,1",
       Err("file 'f' get EA error, DosEnumAttribute:", SysText(5)) + In("S:\\src") +
           Dbg("  + copy 'S:\\src\\f'"),
       {.filesSrc = 2, .filesCopy = 1, .errors = 1, .failEA = 1},
       "CmpAttr CmpFileEA ",
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(S);
    fs::remove_all(D);
    Twin("src/f");
    Twin("src/g");
    Twin("src/a/h");
    if (c.ea) SetXattr(S / "src/f", "user.x", "1");
    Write(D / "src/old/x", "no twin");
    Dir(D / "src/old/deeper");
    Write(D / "src/stale", "no twin");
    const RunResult r = Faulty(c.faults, c.cfg);
    EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", c.body, c.counts, c.switches)) << c.what;
    EXPECT_TRUE(fs::exists(D / "src/old/x")) << c.what;
  }
}

// The line names its path as the messages show paths: a control character as its escape.
TEST_F(ErrorPaths, TheLineShowsItsPathEscaped) {
  if (!FaultInjection()) GTEST_SKIP() << "built without fault injection";
  Twin("src/p\x01q/b/f");
  const RunResult r = Faulty("DosSetCurrentDir,b,5", "SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n");
  const std::string body = Dbg("src path 'S:\\src\\p\\x01q'") + Dbg("dst path 'D:\\src\\p\\x01q'") +
                           Err("tree 'b' ignored. DosSetCurrentDir:", SysText(5)) + In("S:\\src\\p\\x01q");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 2, .errors = 1}));
}

// A source directory swapped for a link while the run is on its way into it: the refusal names
// the link, and nothing behind it is read.
TEST_F(ErrorPaths, ADirectorySwappedForALinkIsNamedAsTheLink) {
  if (!FaultInjection()) GTEST_SKIP() << "built without fault injection";
  Twin("src/a/f");
  Twin("src/b/g");
  Write(P("outside/secret"), "never read");
  SetEnv("ZMR_FAULTS", "DosSetCurrentDir,b,pause,1");
  Spawned run = SpawnCfg("SupEA no\nPathSrc S:\\src\nPathDst D:\\src\n", {"-ScrLvl", "8", "-LogLvl", "0"});
  ASSERT_TRUE(WaitStopped(run));
  fs::remove_all(S / "src/b");
  fs::create_symlink(P("outside"), S / "src/b");
  const RunResult r = Finish(run);
  const std::string body = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'") +
                           Err("tree 'b' ignored. DosSetCurrentDir:", SysText(3)) + LinkAt("S:\\src\\b");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", body, {.dirsSrc = 2, .filesSrc = 1, .errors = 1}));
  EXPECT_FALSE(fs::exists(D / "src/b/secret"));
}

}  // namespace
}  // namespace e2e::walk
