// Trees as Linux users have them: a file where the source has a directory and the reverse, links
// on the way to a root and inside the walk, a directory swapped for a link and a FIFO swapped in
// for a file while the run goes on. Nothing outside the drives is read, written or removed, every
// refusal is reported, and the run always ends.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "expect.h"
#include "harness.h"

namespace e2e {
namespace {

const std::string kSyncSwitches = "SubDir Sync CmpAttr ";

class Links : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    E = MapDrive('E', "E");
    Out = P("out");
    Write(Out / "keep.txt", "outside");
    Write(Out / "sub/precious.txt", "outside too");
  }
  static std::string Cfg(const std::string& src, const std::string& dst, bool sync) {
    return "SupEA no\nPathSrc " + src + "\n" + (sync ? "Sync yes\n" : "") + "PathDst " + dst + "\n";
  }
  RunResult Go(const std::string& src, const std::string& dst, bool sync) {
    return RunCfg(Cfg(src, dst, sync), {"-ScrLvl", "8", "-LogLvl", "0"});
  }
  // The lines of a screen after the pass header (six lines at level 8).
  static std::string Body(const std::string& screen) {
    std::size_t at = 0;
    for (int i = 0; i < 6 && at != std::string::npos; ++i) at = screen.find('\n', at + 1);
    return at == std::string::npos ? std::string() : screen.substr(at);
  }

  fs::path E;
  fs::path Out;
};

// Source x/f.txt beside a destination file x, source file g.txt beside a destination directory
// g.txt. Without Sync both copies fail and the destination keeps all it had (the directory its
// read-only mode too); with Sync the destination becomes the source's mirror.
TEST_F(Links, AFileWhereADirectoryStandsAndTheReverse) {
  for (const bool sync : {false, true}) {
    fs::remove_all(E);
    Write(E / "src/x/f.txt", "source data");
    Write(E / "src/g.txt", "source file");
    Write(E / "dst/x", "a file named like the source's directory");
    Write(E / "dst/g.txt/inner.txt", "a directory named like the source's file");
    if (!sync) chmod((E / "dst/g.txt").c_str(), 0555);  // which a copy must not reset
    const Tree before = ReadTree(E / "dst");
    const RunResult r = Go("E:\\src", "E:\\dst", sync);
    EXPECT_EQ(r.status, 0);
    if (!sync) {
      EXPECT_EQ(r.screen, OnePass("E:\\src", "E:\\dst",
                                  Err("'g.txt' -> 'E:\\dst' error. DosCopy:", SysText(5)) +
                                      Dbg("src path 'E:\\src\\x'") + Dbg("dst path 'E:\\dst\\x'") +
                                      Err("'f.txt' -> 'E:\\dst\\x' error. DosCopy:",
                                          "SYS0003: The system cannot find the path specified."),
                                  {.dirsSrc = 1, .filesSrc = 2, .errors = 2, .failFiles = 2}));
      EXPECT_EQ(DiffTrees(before, ReadTree(E / "dst")), "");
    } else {
      EXPECT_EQ(
          r.screen,
          OnePass("E:\\src", "E:\\dst",
                  Dbg("  - sync kill dst file 'e:\\dst\\g.txt\\inner.txt'") +
                      Dbg("  - sync kill dst dir 'e:\\dst\\g.txt'") +
                      Dbg("  - sync kill dst file 'e:\\dst\\x'") + Dbg("  + copy 'E:\\src\\g.txt'") +
                      Dbg("  + creat dir 'E:\\dst\\x'") + Dbg("src path 'E:\\src\\x'") +
                      Dbg("dst path 'E:\\dst\\x'") + Dbg("  + copy 'E:\\src\\x\\f.txt'"),
                  {.dirsSrc = 1, .dirsDel = 1, .dirsCreat = 1, .filesSrc = 2, .filesDel = 2, .filesCopy = 2},
                  kSyncSwitches));
      EXPECT_EQ(DiffTrees(ReadTree(E / "src"), ReadTree(E / "dst"), true, false), "");
    }
  }
}

// A root reached through a link, to a folder outside the drive or within it, is refused: a source
// root as a missing one, a destination root as a file there (a link is one); the mirror never
// deletes what lies behind the link.
TEST_F(Links, OnTheWayToARoot) {
  Write(E / "src/a/f.txt", "f");
  fs::create_directories(E / "dst");
  fs::create_symlink(Out, E / "via");
  fs::create_symlink(E / "src", E / "insrc");
  const std::string noPath = "SYS0003: The system cannot find the path specified.";
  struct Case {
    const char* src;
    const char* dst;
    std::string body;
  } cases[] = {
      {"E:\\src", "E:\\via\\sub",
       Err("'E:\\via' is a file, pass ckipped.") + LinkAt("E:\\via") + Stats({.errors = 1, .failDirs = 1})},
      {"E:\\src", "E:\\via",
       Err("destination path 'E:\\via' is file, pass ckipped.") + LinkAt("E:\\via") +
           Stats({.errors = 1, .failDirs = 1})},
      {"E:\\via\\sub", "E:\\dst",
       Err("PathSrc 'E:\\via\\sub' ignored. DosSetCurrentDir:", noPath) + LinkAt("E:\\via")},
      {"E:\\insrc\\a", "E:\\dst",
       Err("PathSrc 'E:\\insrc\\a' ignored. DosSetCurrentDir:", noPath) + LinkAt("E:\\insrc")},
  };
  const Tree outside = ReadTree(Out);
  const Tree drive = ReadTree(E);
  for (const Case& c : cases) {
    const RunResult r = Go(c.src, c.dst, true);
    EXPECT_EQ(r.status, 0) << c.src << " " << c.dst;
    EXPECT_EQ(Body(r.screen), c.body + LastLine()) << c.src << " " << c.dst;
    EXPECT_EQ(DiffTrees(outside, ReadTree(Out)), "") << c.src << " " << c.dst;
    EXPECT_EQ(DiffTrees(drive, ReadTree(E)), "") << c.src << " " << c.dst;
  }
}

// Links inside the trees: a source's links are copied as links (never walked, nothing behind them
// read); a destination link where the source has a directory is a file in the way: without Sync
// the copies into it fail, with Sync it is deleted as a file (never entered) and the directory made.
TEST_F(Links, InsideTheWalk) {
  for (const bool sync : {false, true}) {
    fs::remove_all(E);
    Write(E / "src/a/f.txt", "f");
    Write(E / "src/top.txt", "top");
    fs::create_symlink(Out, E / "src/lnk");
    fs::create_symlink(Out / "keep.txt", E / "src/lnk.txt");
    fs::create_directories(E / "dst");
    fs::create_symlink(Out, E / "dst/a");
    const Tree outside = ReadTree(Out);
    const RunResult r = Go("E:\\src", "E:\\dst", sync);
    EXPECT_EQ(r.status, 0);
    const std::string copies = Dbg("  + copy 'E:\\src\\lnk'") + Dbg("  + copy 'E:\\src\\lnk.txt'") +
                               Dbg("  + copy 'E:\\src\\top.txt'");
    const std::string into = Dbg("src path 'E:\\src\\a'") + Dbg("dst path 'E:\\dst\\a'");
    if (!sync) {
      EXPECT_EQ(Body(r.screen),
                copies + into +
                    Err("'f.txt' -> 'E:\\dst\\a' error. DosCopy:",
                        "SYS0003: The system cannot find the path specified.") +
                    Stats({.dirsSrc = 1, .filesSrc = 4, .filesCopy = 3, .errors = 1, .failFiles = 1}) +
                    LastLine());
    } else {
      EXPECT_EQ(Body(r.screen),
                Dbg("  - sync kill dst file 'e:\\dst\\a'") + copies + Dbg("  + creat dir 'E:\\dst\\a'") +
                    into + Dbg("  + copy 'E:\\src\\a\\f.txt'") +
                    Stats({.dirsSrc = 1, .dirsCreat = 1, .filesSrc = 4, .filesDel = 1, .filesCopy = 4}) +
                    LastLine());
    }
    EXPECT_EQ(DiffTrees(outside, ReadTree(Out)), "") << sync;
    const Tree dst = ReadTree(E / "dst", false);
    EXPECT_EQ(dst.size(), sync ? 5u : 4u) << sync;
    EXPECT_EQ(dst.at("a").type, sync ? 'd' : 'l') << sync;
    EXPECT_EQ(dst.at("lnk").type, 'l') << sync;
    EXPECT_EQ(dst.at("lnk").target, Out.string()) << sync;
    EXPECT_EQ(dst.at("lnk.txt").target, (Out / "keep.txt").string()) << sync;
    EXPECT_EQ(dst.at("top.txt").type, 'f') << sync;
  }
}

// The run is paused before it enters a source directory; meanwhile a destination directory is
// put aside and a link to the outside folder takes its place. The run goes on, reports the
// failure, and writes nothing behind the link.
TEST_F(Links, ADirectorySwappedForALinkDuringTheRun) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const std::string noPath = "SYS0003: The system cannot find the path specified.";
  struct Case {
    const char* rule;
    bool sync;
    std::string report;
  } cases[] = {
      // Entering a, whose twin is now the link.
      {"DosSetCurrentDir,a,pause,1", false, Err("'f.txt' -> 'E:\\dst\\a' error. DosCopy:", noPath)},
      {"DosSetCurrentDir,a,pause,1", true, Err("'E:\\dst\\a' ignored. DosSetCurrentDir:", noPath)},
      // Entering a\b, with the link on the way to its twin.
      {"DosSetCurrentDir,b,pause,1", false, Err("'d.txt' -> 'E:\\dst\\a\\b' error. DosCopy:", noPath)},
      {"DosSetCurrentDir,b,pause,1", true, Err("'E:\\dst\\a\\b' ignored. DosSetCurrentDir:", noPath)},
  };
  for (const Case& c : cases) {
    fs::remove_all(E);
    Write(E / "src/a/f.txt", "f1");
    Write(E / "src/a/b/d.txt", "d1");
    Write(E / "src/top.txt", "top");
    ASSERT_EQ(RunCfg(Cfg("E:\\src", "E:\\dst", c.sync), {"-ScrLvl", "0", "-LogLvl", "0"}).status, 0);
    ASSERT_EQ(Read(E / "dst/a/b/d.txt"), "d1");
    // Every file of a and below is due for a copy.
    Write(E / "src/a/f.txt", "f2, longer");
    Write(E / "src/a/b/d.txt", "d2, longer");
    const Tree outside = ReadTree(Out);
    SetEnv("ZMR_FAULTS", c.rule);
    Spawned run = SpawnCfg(Cfg("E:\\src", "E:\\dst", c.sync), {"-ScrLvl", "8", "-LogLvl", "0"});
    ASSERT_TRUE(WaitStopped(run)) << c.rule;
    fs::rename(E / "dst/a", E / "aside");
    fs::create_symlink(Out, E / "dst/a");
    Continue(run);
    const RunResult r = Finish(run);
    ClearEnv("ZMR_FAULTS");
    EXPECT_EQ(r.status, 0) << c.rule << " " << c.sync;
    EXPECT_NE(r.screen.find(c.report), std::string::npos) << c.rule << " " << c.sync << "\n" << r.screen;
    EXPECT_EQ(r.screen.find("Errors:0"), std::string::npos) << c.rule << " " << c.sync;
    EXPECT_EQ(DiffTrees(outside, ReadTree(Out)), "") << c.rule << " " << c.sync;
    EXPECT_TRUE(fs::is_symlink(E / "dst/a")) << c.rule << " " << c.sync;
    // What was put aside holds old copies or new ones, never a stray name.
    for (const auto& [path, e] : ReadTree(E / "aside"))
      EXPECT_TRUE(path == "b" || path == "f.txt" || path == "b/d.txt") << path;
  }
}

// Whether a spawned run has ended within the time, without collecting it.
bool EndsWithin(const Spawned& run, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0)
      return true;
    usleep(10000);
  }
  return false;
}

// A source file replaced by a FIFO between its listing and its copy: the copy of that file fails
// at once and is reported, the run copies the rest and ends.
TEST_F(Links, AFifoSwappedInForAFile) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  Write(E / "src/f1.txt", "one");
  Write(E / "src/f2.txt", "two");
  Write(E / "src/f3.txt", "three");
  SetEnv("ZMR_FAULTS", "DosCopy,f2.txt,pause,1");
  Spawned run = SpawnCfg(Cfg("E:\\src", "E:\\dst", false), {"-ScrLvl", "8", "-LogLvl", "0"});
  ASSERT_TRUE(WaitStopped(run));
  fs::remove(E / "src/f2.txt");
  ASSERT_EQ(mkfifo((E / "src/f2.txt").c_str(), 0644), 0);
  Continue(run);
  const bool ended = EndsWithin(run, 20000);
  if (!ended) Signal(run, SIGKILL);
  const RunResult r = Finish(run);
  ASSERT_TRUE(ended) << "the run hangs on the FIFO";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, OnePass("E:\\src", "E:\\dst",
                              Dbg("  + creat dir 'E:\\dst'") + Dbg("  + copy 'E:\\src\\f1.txt'") +
                                  Err("'f2.txt' -> 'E:\\dst' error. DosCopy:",
                                      "SYS0002: The system cannot find the file specified.") +
                                  Dbg("  + copy 'E:\\src\\f3.txt'"),
                              {.dirsCreat = 1, .filesSrc = 3, .filesCopy = 2, .errors = 1, .failFiles = 1}));
  const Tree dst = ReadTree(E / "dst");
  EXPECT_EQ(dst.size(), 2u);
  EXPECT_EQ(Read(E / "dst/f1.txt"), "one");
  EXPECT_EQ(Read(E / "dst/f3.txt"), "three");
}

}  // namespace
}  // namespace e2e
