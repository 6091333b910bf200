// Files that change while they are copied, runs ended by a signal, and the staged copies that a
// killed run leaves behind, on real trees with the real program stopped at chosen points.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>

#include "backup_fixture.h"

namespace e2e {
namespace {

constexpr std::size_t kMiB = 1048576;

class InterruptTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    LogAt(P("zmr.log"));
  }

  // One pass S:\ -> D:\bak, screen at level 9, a new log at level 4; stopped where faults say.
  Spawned Start(const std::string& faults, const std::string& passLines = "",
                const std::vector<std::string>& args = {}) {
    SetEnv("ZMR_FAULTS", faults);
    std::vector<std::string> all{"-log", P("zmr.log").string(), "-LogNew"};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnCfg("ScrLvl 9\nLogLvl 4\nSupEA yes\nPathSrc S:\\\n" + passLines + "PathDst D:\\bak\n", all);
  }
  RunResult Again(const std::string& passLines = "") {
    ClearEnv("ZMR_FAULTS");
    return Backup(passLines);
  }

  // Overwrite the start of a file in place (its size stays).
  static void Overwrite(const fs::path& p, std::size_t bytes, char c) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    const std::string data(bytes, c);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  static void Append(const fs::path& p, std::size_t bytes) {
    std::ofstream f(p, std::ios::app | std::ios::binary);
    const std::string data(bytes, '+');
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  // Every name below dir that looks like a staged copy of the program's.
  static std::vector<std::string> StagedNames(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& [path, e] : ReadTree(dir, false)) {
      const std::string name = fs::path(path).filename().string();
      if (name.rfind(".zmr-", 0) == 0 || name.rfind("~zmrcop", 0) == 0) out.push_back(path);
    }
    return out;
  }

  static bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  // A process number that no process has now.
  static int DeadPid() {
    for (int pid = 4194000; pid > 1000; --pid)
      if (kill(pid, 0) != 0 && errno == ESRCH) return pid;
    return 0;
  }
};

std::string Warned(const std::string& name) {
  return Wrn("source file 'S:\\" + name + "' changed while it was copied.");
}

// ---- A file written while it is copied.

struct ChangeCase {
  const char* what;
  std::function<void(InterruptTest&, const fs::path&)> change;  // while the copy waits
  bool changed;
  std::int64_t copyStamp;  // seconds of the copy's modification time
  bool streamToo = true;   // also by the stream copy, which reads the file open in another process
};

TEST_F(InterruptTest, AFileWrittenDuringItsCopyIsReportedAndCopiedAgainByTheNextRun) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const std::vector<ChangeCase> cases = {
      {"left alone", [](InterruptTest&, const fs::path&) {}, false, kStamp},
      {"written at its start, the stamp moves on",
       [](InterruptTest&, const fs::path& p) { Overwrite(p, kMiB, 'X'); }, true, kStamp},
      {"grown", [](InterruptTest&, const fs::path& p) { Append(p, kMiB); }, true, kStamp},
      // A file still being written when the run began: the new stamp is in the copy's two-second
      // unit, so the copy's stamp goes one unit back.
      {"written, the stamp in the same two-second unit",
       [](InterruptTest&, const fs::path& p) {
         Overwrite(p, kMiB, 'Y');
         SetMtime(p, kStamp + 1, 500000000);
       },
       true, kStamp - 2},
      // The stream copy carries neither permissions nor EAs: a change of them alone leaves its
      // copy as good as any.
      {"only its permissions changed",
       [](InterruptTest&, const fs::path& p) {
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       },
       true, kStamp - 2, false},
      {"rewritten whole, same size, its stamp a nanosecond on",
       [](InterruptTest&, const fs::path& p) {
         Overwrite(p, 8 * kMiB, 'Z');
         SetMtime(p, kStamp, 1);
       },
       true, kStamp - 2},
  };
  // The stream copy asks the file itself, not the listing, what became of it.
  const std::vector<std::pair<const char*, const char*>> ways = {
      {"DosCopy", "DosCopyRead,*big.bin,pause,1"},
      {"stream copy", "DosCopy,big.bin,32;DosRead,*big.bin,pause,1"},
  };
  const auto changeDuringCopy = [this](const ChangeCase& c, const char* pause) {
    fs::remove_all(Src());
    EmptyBak();
    File(Src("big.bin"), std::string(8 * kMiB, 'b'));
    File(Src("z.txt"), "after it");
    Spawned run = Start(pause);
    ASSERT_TRUE(WaitStopped(run));
    c.change(*this, Src("big.bin"));
    Continue(run);
    const RunResult r = Finish(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), "Debug:   + copy 'S:\\big.bin'\nDebug:   + copy 'S:\\z.txt'\n");
    const std::string warning = Warned("big.bin");
    EXPECT_EQ(r.screen.find(warning) != std::string::npos, c.changed) << r.screen;
    if (c.changed) {
      EXPECT_NE(r.screen.find(Dbg("  + copy 'S:\\big.bin'") + warning), std::string::npos)
          << "the warning follows the copy line";
      EXPECT_NE(r.log.find(warning), std::string::npos) << r.log;
    }
    EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 2, .filesCopy = 2, .warns = c.changed ? 1u : 0u}));
    const Tree bak = ReadTree(Bak());
    EXPECT_EQ(bak.at("big.bin").mtimeNs, c.copyStamp * 1000000000) << "the stamp from before the data";
    EXPECT_EQ(StagedNames(Bak()), std::vector<std::string>{});

    // The next run finds the copy different and makes it whole; the one after finds it the same.
    const RunResult next = Again();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(Actions(next.screen),
              c.changed ? "Debug:   + copy 'S:\\big.bin'\nDebug:   * same dst file 'D:\\bak\\z.txt'\n"
                        : "Debug:   * same dst file 'D:\\bak\\big.bin'\n"
                          "Debug:   * same dst file 'D:\\bak\\z.txt'\n");
    EXPECT_EQ(next.screen.find(warning), std::string::npos);
    EXPECT_EQ(Mirror(), "");
    EXPECT_EQ(Actions(Again().screen),
              "Debug:   * same dst file 'D:\\bak\\big.bin'\nDebug:   * same dst file 'D:\\bak\\z.txt'\n");
  };
  for (const ChangeCase& c : cases)
    for (const auto& [way, pause] : ways) {
      if (!c.streamToo && std::string_view(way) == "stream copy") continue;
      SCOPED_TRACE(std::string(c.what) + ", " + way);
      changeDuringCopy(c, pause);
    }
}

// A small file changed between its listing and its copy, in what its size and stamp do not show:
// the copy of a file listed without xattrs reads no xattr list, so one added since must make
// the copy count as changed (and the next run copy it again with its EA), never pass for complete.
TEST_F(InterruptTest, AnEaOrPermissionsChangedAfterTheListingAreReportedAndCarriedByTheNextRun) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  struct Case {
    const char* what;
    bool listedWithEa;
    std::function<void(const fs::path&)> change;  // while the run waits before the copy
    bool changed;
  };
  const std::vector<Case> cases = {
      {"left alone", false, [](const fs::path&) {}, false},
      {"an EA added", false, [](const fs::path& p) { SetXattr(p, "user.note", "added"); }, true},
      {"its EA changed", true, [](const fs::path& p) { SetXattr(p, "user.note", "other"); }, true},
      {"only its permissions changed", false,
       [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    EmptyBak();
    File(Src("x.txt"), "small");
    if (c.listedWithEa) SetXattr(Src("x.txt"), "user.note", "listed");
    File(Src("z.txt"), "after it");
    Spawned run = Start("DosCopy,x.txt,pause,1");
    ASSERT_TRUE(WaitStopped(run));
    c.change(Src("x.txt"));
    Continue(run);
    const RunResult r = Finish(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), "Debug:   + copy 'S:\\x.txt'\nDebug:   + copy 'S:\\z.txt'\n");
    EXPECT_EQ(r.screen.find(Warned("x.txt")) != std::string::npos, c.changed) << r.screen;
    EXPECT_EQ(ReadTree(Bak()).at("x.txt").mtimeNs, (c.changed ? kStamp - 2 : kStamp) * 1000000000);

    const RunResult next = Again();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(Actions(next.screen),
              c.changed ? "Debug:   + copy 'S:\\x.txt'\nDebug:   * same dst file 'D:\\bak\\z.txt'\n"
                        : "Debug:   * same dst file 'D:\\bak\\x.txt'\n"
                          "Debug:   * same dst file 'D:\\bak\\z.txt'\n");
    EXPECT_EQ(Mirror(), "");
    EXPECT_EQ(GetXattr(Bak("x.txt"), "user.note"), GetXattr(Src("x.txt"), "user.note"));
  }
}

// ---- Signals.

struct SignalCase {
  const char* what;
  int sig;
  const char* faults;
  bool oldBackup;  // big.bin has an old copy, which must stay as it was
  std::size_t size;
};

// The end of an interrupted run's log: the reason, the statistics of the pass, the last line.
std::string InterruptedEnd(const char* sig, const Counts& c) {
  return Err(std::string("interrupted by ") + sig + ", run aborted.") + Stats(c) + LastLine(true);
}

const char* SigName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM"; }

TEST_F(InterruptTest, ASignalDuringACopyEndsTheRunAbortedWithNothingHalfWrittenVisible) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const std::vector<SignalCase> cases = {
      {"SIGTERM, a new large file", SIGTERM, "DosCopyRead,*big.bin,pause,1", false, 8 * kMiB},
      {"SIGTERM, over an old copy", SIGTERM, "DosCopyRead,*big.bin,pause,1", true, 8 * kMiB},
      {"SIGINT, a new small file", SIGINT, "DosCopyRead,*big.bin,pause,1", false, 5000},
      {"SIGHUP, over an old copy, staged under a hidden name", SIGHUP,
       "DosCopyUnnamed,*,1;DosCopyRead,*big.bin,pause,1", true, 8 * kMiB},
      {"SIGTERM, a new file staged under a hidden name", SIGTERM,
       "DosCopyUnnamed,*,1;DosCopyWrite,*big.bin,pause,1", false, 8 * kMiB},
      {"SIGTERM, the stream copy", SIGTERM, "DosCopy,big.bin,32;DosRead,*big.bin,pause,1", true, 8 * kMiB},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    EmptyBak();
    File(Src("a.txt"), "before it");
    File(Src("big.bin"), std::string(c.size, 'b'));
    File(Src("z.txt"), "after it");
    if (c.oldBackup) File(Bak("big.bin"), "the old copy", kStamp - 60);
    Tree want = ReadTree(Bak());
    Spawned run = Start(c.faults);
    ASSERT_TRUE(WaitStopped(run));
    Signal(run, c.sig);
    Continue(run);
    const RunResult r = Finish(run);
    EXPECT_EQ(r.status, 255);
    want["a.txt"] = ReadTree(Src()).at("a.txt");
    EXPECT_EQ(DiffTrees(want, ReadTree(Bak())), "") << "only the file before the signal is new";
    EXPECT_EQ(StagedNames(Bak()), std::vector<std::string>{});
    const Counts counts{.filesSrc = 3, .filesCopy = 1, .errors = 1};
    EXPECT_TRUE(EndsWith(r.log, InterruptedEnd(SigName(c.sig), counts))) << r.log;
    EXPECT_TRUE(EndsWith(r.screen, InterruptedEnd(SigName(c.sig), counts))) << r.screen;
    EXPECT_EQ(Actions(r.screen), "Debug:   + copy 'S:\\a.txt'\nError: interrupted by " +
                                     std::string(SigName(c.sig)) + ", run aborted.\n")
        << "no failure of the file under way is reported";
    // Nothing is lost for the next run.
    EXPECT_EQ(Again().status, 0);
    EXPECT_EQ(Mirror(), "");
  }
}

struct DeletionCase {
  const char* what;
  std::vector<std::string> olds;  // destination files without a source twin, in their order
  const char* pause;              // the deletion during which the signal comes
  std::vector<std::string> gone;  // deleted before the run ended
  unsigned filesSrc;              // the directory's source files were listed before
  unsigned filesDel;
};

TEST_F(InterruptTest, ASignalDuringTheMirrorsDeletionsEndsItAfterTheDeletionUnderWay) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer hands a signal to the program's handler only at its next intercepted call,
  // which a busy machine can put after the next deletion.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  const std::vector<DeletionCase> cases = {
      {"files of a directory",
       {"old1.txt", "old2.txt", "old3.txt"},
       "DosDelete,*old2.txt,pause,1",
       {"old1.txt", "old2.txt"},
       2,
       2},
      {"inside a tree without a source twin",
       {"gone/f1.txt", "gone/f2.txt", "gone/f3.txt", "gone/deeper/f4.txt"},
       "DosDelete,f2.txt,pause,1",
       {"gone/f1.txt", "gone/f2.txt"},
       0,
       2},
  };
  for (const DeletionCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    EmptyBak();
    File(Src("keep.txt"), "kept");
    File(Bak("keep.txt"), "kept");
    File(Src("new.txt"), "never copied");
    for (const std::string& old : c.olds) File(Bak(old), "old " + old);
    Tree want = ReadTree(Bak());
    for (const std::string& g : c.gone) want.erase(g);
    Spawned run = Start(c.pause, "Sync yes\n");
    ASSERT_TRUE(WaitStopped(run));
    Signal(run, SIGTERM);
    Continue(run);
    const RunResult r = Finish(run);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(DiffTrees(want, ReadTree(Bak())), "");
    const Counts counts{.filesSrc = c.filesSrc, .filesDel = c.filesDel, .errors = 1};
    EXPECT_TRUE(EndsWith(r.log, InterruptedEnd("SIGTERM", counts))) << r.log;
  }
}

// Two signals that come together are one request (timeout sends one to the process and one to
// its group); a second one that comes later ends the run at once, by the signal.
TEST_F(InterruptTest, ASecondSignalLaterEndsTheRunAtOnceOneThatComesWithTheFirstDoesNot) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer takes every signal itself and hands it on later: a default action given back
  // in the handler never meets the second one.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  File(Src("big.bin"), std::string(8 * kMiB, 'b'));
  File(Bak("big.bin"), "the old copy", kStamp - 60);
  const Tree before = ReadTree(Bak());
  Spawned run = Start("DosCopyRead,*big.bin,pause,1");
  ASSERT_TRUE(WaitStopped(run));
  // Both wait until the run goes on, and come in one burst.
  Signal(run, SIGINT);
  Signal(run, SIGTERM);
  Continue(run);
  const RunResult together = Finish(run);
  EXPECT_EQ(together.status, 255);
  const std::string told = Err("interrupted by SIGINT, run aborted.");
  const Counts counts{.filesSrc = 1, .errors = 1};
  EXPECT_TRUE(EndsWith(together.screen, InterruptedEnd("SIGINT", counts))) << together.screen;
  EXPECT_TRUE(EndsWith(together.log, InterruptedEnd("SIGINT", counts))) << together.log;
  EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "") << "the old copy is intact";

  // Again, stopped a second time just before the interruption is written, well after the first
  // signal: the second one ends the run there.
  const std::size_t writes = together.screen.find(told);
  ASSERT_NE(writes, std::string::npos);
  const auto lines =
      std::count(together.screen.begin(), together.screen.begin() + static_cast<long>(writes), '\n');
  run = Start("DosCopyRead,*big.bin,pause,1;DosWrite,,0," + std::to_string(lines) + ";DosWrite,,pause,1");
  ASSERT_TRUE(WaitStopped(run));
  Signal(run, SIGINT);
  Continue(run);
  ASSERT_TRUE(WaitStopped(run)) << "stopped before the interruption's line";
  usleep(700000);
  Signal(run, SIGTERM);
  Continue(run);
  const RunResult later = Finish(run);
  EXPECT_EQ(later.status, 128 + SIGTERM);
  EXPECT_EQ(later.screen, together.screen.substr(0, writes)) << "no orderly end";
  EXPECT_EQ(later.log.find("Aborted"), std::string::npos) << "no orderly end";
  EXPECT_EQ(DiffTrees(before, ReadTree(Bak())), "") << "the old copy is intact";
  EXPECT_EQ(StagedNames(Bak()), std::vector<std::string>{});
}

// ---- Staged copies left behind.

struct LeftoverCase {
  const char* what;
  std::string passLines;
  std::vector<std::string> args;
  bool removed;
};

TEST_F(InterruptTest, StagedCopiesOfAKilledRunAreRemovedByTheNextRunUncounted) {
  const int dead = DeadPid();
  ASSERT_NE(dead, 0);
  const std::string d = std::to_string(dead);
  const std::string live = std::to_string(getpid());
  // Leftovers of a run that is gone: removed.
  const std::vector<std::string> leftovers = {".zmr-" + d + "-1.tmp", "sub/.zmr-" + d + "-27.tmp",
                                              "sub/.zmr-" + d + "-4294967295.tmp"};
  // Names that are not leftovers: left as any other destination entry.
  const std::vector<std::string> others = {".zmr-0" + d + "-1.tmp", ".zmr-" + d + "-01.tmp",
                                           ".zmr-" + d + "-1.tmpx", "x.zmr-" + d + "-1.tmp",
                                           ".zmr-" + d + "-.tmp",   ".zmr--1.tmp",
                                           ".ZMR-" + d + "-1.tmp",  ".zmr-" + d + "-4294967296.tmp"};
  const std::string liveRuns = ".zmr-" + live + "-1.tmp";  // a run still going
  const std::string twin = ".zmr-" + d + "-3.tmp";         // the source has one: a backup
  const std::vector<LeftoverCase> cases = {
      {"without Sync", "", {}, true},
      {"with Sync", "Sync yes\n", {}, true},
      {"with Sync, a skip list naming them", "Sync yes\nSkipDstFile *.tmp\n", {}, true},
      {"scan only", "Sync yes\n", {"-scan"}, false},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    EmptyBak();
    File(Src("a.txt"), "a");
    File(Src("sub/b.txt"), "b");
    File(Src(twin), "a user's file of that name");
    File(Bak("a.txt"), "a");
    File(Bak("sub/b.txt"), "b");
    File(Bak(twin), "a user's file of that name");
    for (const std::string& l : leftovers) File(Bak(l), "half a copy");
    MakeReadOnly(Bak(leftovers[1]));  // staged copies carry their source's permissions
    for (const std::string& o : others) File(Bak(o), "a user's file");
    File(Bak(liveRuns), "being written");
    fs::create_directories(Bak(".zmr-" + d + "-2.tmp"));  // a directory: never a staged copy
    const RunResult r = Backup(c.passLines, c.args);
    EXPECT_EQ(r.status, 0);
    const Tree bak = ReadTree(Bak());
    for (const std::string& l : leftovers) EXPECT_EQ(bak.count(l), c.removed ? 0u : 1u) << l;
    EXPECT_EQ(bak.count(liveRuns), 1u) << "a live run's staged copy stays";
    EXPECT_EQ(Read(Bak(twin)), "a user's file of that name");
    const bool sync = c.passLines.find("Sync") != std::string::npos && c.args.empty();
    const bool skipTmp = c.passLines.find("*.tmp") != std::string::npos;
    unsigned deleted = 0;
    unsigned skipped = skipTmp ? 1 : 0;  // the twin, as the rules count it
    for (const std::string& o : others) {
      const bool kept = skipTmp && o.size() > 4 && o.compare(o.size() - 4, 4, ".tmp") == 0;
      const bool gone = sync && !kept;
      EXPECT_EQ(bak.count(o), gone ? 0u : 1u) << o;
      deleted += gone ? 1 : 0;
      skipped += kept ? 1 : 0;
    }
    EXPECT_EQ(bak.count(".zmr-" + d + "-2.tmp"), sync ? 0u : 1u) << "a directory is deleted as any other";
    const std::string actions = Actions(r.screen);
    if (c.removed) {
      EXPECT_NE(actions.find("Debug:   - remove staged file 'D:\\bak\\" + leftovers[0] + "'\n"),
                std::string::npos)
          << actions;
      for (std::size_t i = 1; i < leftovers.size(); ++i)
        EXPECT_NE(
            actions.find("Debug:   - remove staged file 'D:\\bak\\sub\\" + leftovers[i].substr(4) + "'\n"),
            std::string::npos)
            << actions;
    } else {
      EXPECT_EQ(actions.find("staged"), std::string::npos) << actions;
    }
    EXPECT_EQ(actions.find("kill dst file 'D:\\bak\\.zmr-" + d + "-1.tmp'"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("Error"), std::string::npos) << actions;
    EXPECT_NE(StatLines(r.screen).find("FILES: src:3 skip:" + std::to_string(skipped) +
                                       " del:" + std::to_string(deleted) + " copy:0\n"),
              std::string::npos)
        << StatLines(r.screen);
  }
}

// The copy staged under a hidden name where no file can be made under none, and the stream copy
// of a file in use, which is always staged so.
TEST_F(InterruptTest, AStagedCopyOfARunKilledDuringItIsRemovedByTheNextRun) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const std::pair<const char*, const char*> ways[] = {
      {"DosCopy", "DosCopyUnnamed,*,1;DosCopyRead,*big.bin,pause,1"},
      {"stream copy", "DosCopy,big.bin,32;DosRead,*big.bin,pause,1"},
  };
  for (const auto& [way, faults] : ways)
    for (const char* pass : {"", "Sync yes\n"}) {
      SCOPED_TRACE(std::string(way) + ", " + pass);
      fs::remove_all(Src());
      EmptyBak();
      File(Src("big.bin"), std::string(8 * kMiB, 'b'));
      File(Bak("big.bin"), "the old copy", kStamp - 60);
      Spawned run = Start(faults);
      ASSERT_TRUE(WaitStopped(run));
      const std::vector<std::string> staged = StagedNames(Bak());
      ASSERT_EQ(staged.size(), 1u) << "the copy is staged under a hidden name";
      EXPECT_EQ(staged[0], ".zmr-" + std::to_string(run.pid) + "-1.tmp");
      Signal(run, SIGKILL);
      EXPECT_EQ(Finish(run).status, 128 + SIGKILL);
      ASSERT_EQ(StagedNames(Bak()), staged);
      const RunResult r = Again(pass);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Actions(r.screen), "Debug:   - remove staged file 'D:\\bak\\" + staged[0] +
                                       "'\nDebug:   + copy 'S:\\big.bin'\n");
      EXPECT_EQ(StatLines(r.screen), StatsOf({.filesSrc = 1, .filesCopy = 1}));
      EXPECT_EQ(StagedNames(Bak()), std::vector<std::string>{});
      EXPECT_EQ(Mirror(), "");
    }
}

}  // namespace
}  // namespace e2e
