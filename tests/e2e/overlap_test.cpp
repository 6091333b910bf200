// Source and destination roots that overlap on the host, named through one drive or through two
// drives mapped to nested folders (V:\ is W:\a): the same directory and a source inside its
// destination are not walked; a destination inside its source is never walked as a source.
#include "expect.h"
#include "harness.h"

namespace e2e {
namespace {

const std::string kSyncSwitches = "SubDir Sync CmpAttr ";

class Overlap : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    W = MapDrive('W', "W");
    MapDrive('V', "W/a");
    Write(W / "a/b/keep/data.txt", "precious");
    Write(W / "a/top.txt", "top");
  }
  RunResult Go(const std::string& src, const std::string& dst, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-ScrLvl", "8", "-LogLvl", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCfg("SupEA no\nPathSrc " + src + "\nSync yes\nPathDst " + dst + "\n", args);
  }
  // A tree without the entries at and below the path.
  static Tree Without(Tree t, const std::string& path) {
    std::erase_if(t, [&](const auto& e) { return e.first == path || e.first.rfind(path + "/", 0) == 0; });
    return t;
  }

  // The "src path" and "dst path" lines of a run's body: what a run that finds nothing to do writes.
  static std::string PathLines(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t next = body.find('\n', at + 1);
      const std::string line = body.substr(at, next == std::string::npos ? next : next - at);
      if (line.rfind("\nDebug: src path ", 0) == 0 || line.rfind("\nDebug: dst path ", 0) == 0) out += line;
      at = next == std::string::npos ? body.size() : next;
    }
    return out;
  }

  fs::path W;
};

TEST_F(Overlap, SameDirectoryOrSourceInsideDestinationIsNotWalked) {
  struct Case {
    const char* src;
    const char* dst;
    std::string report;
  };
  const Case cases[] = {
      {"W:\\a", "W:\\a", "PathSrc 'W:\\a' and PathDst 'W:\\a' are the same directory, pass skipped."},
      {"V:\\", "W:\\a", "PathSrc 'V:\\' and PathDst 'W:\\a' are the same directory, pass skipped."},
      {"W:\\a\\b", "V:\\b", "PathSrc 'W:\\a\\b' and PathDst 'V:\\b' are the same directory, pass skipped."},
      {"W:\\a\\b\\..", "W:\\a",
       "PathSrc 'W:\\a\\b\\..' and PathDst 'W:\\a' are the same directory, pass skipped."},
      // A mirror of the destination would have deleted its own source.
      {"W:\\a\\b", "W:\\a", "PathSrc 'W:\\a\\b' lies inside PathDst 'W:\\a', pass skipped."},
      {"V:\\b\\keep", "W:\\", "PathSrc 'V:\\b\\keep' lies inside PathDst 'W:\\', pass skipped."},
      {"V:\\", "W:\\", "PathSrc 'V:\\' lies inside PathDst 'W:\\', pass skipped."},
  };
  const Tree before = ReadTree(W);
  for (const Case& c : cases) {
    for (const char* scan : {"", "-scan"}) {
      const RunResult r =
          Go(c.src, c.dst, scan[0] == '\0' ? std::vector<std::string>{} : std::vector{std::string(scan)});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.screen, kStartLine + DebugHeader(1, c.src, c.dst, kSyncSwitches) + Err(c.report) +
                              Stats({.errors = 1, .failDirs = 1}) + LastLine())
          << c.src << " " << c.dst << " " << scan;
      EXPECT_EQ(DiffTrees(before, ReadTree(W)), "") << c.src << " " << c.dst << " " << scan;
    }
  }
}

TEST_F(Overlap, DestinationInsideSourceIsNeverWalkedAsSource) {
  struct Case {
    const char* src;
    const char* dst;
    std::string srcTree;  // below W
    std::string dstTree;  // below W
    std::string firstRun;
    Counts firstCounts;
    std::string skipped;  // the destination root as the walk meets it
    std::string kill;     // the stale file's deletion
    unsigned dirsSrc;
  };
  const Case cases[] = {
      {"W:\\a",
       "W:\\a\\bak",
       "a",
       "a/bak",
       Dbg("  + creat dir 'W:\\a\\bak'") + Dbg("  + copy 'W:\\a\\top.txt'") +
           Dbg("  + creat dir 'W:\\a\\bak\\b'") + Dbg("src path 'W:\\a\\b'") +
           Dbg("dst path 'W:\\a\\bak\\b'") + Dbg("  + creat dir 'W:\\a\\bak\\b\\keep'") +
           Dbg("src path 'W:\\a\\b\\keep'") + Dbg("dst path 'W:\\a\\bak\\b\\keep'") +
           Dbg("  + copy 'W:\\a\\b\\keep\\data.txt'"),
       {.dirsSrc = 3, .dirsSkip = 1, .dirsCreat = 3, .filesSrc = 2, .filesCopy = 2, .warns = 1},
       Dbg("* skip src dir 'W:\\a\\bak'") +
           Wrn("src dir 'W:\\a\\bak' is the destination root 'W:\\a\\bak', not walked."),
       Dbg("  - sync kill dst file 'w:\\a\\bak\\stale'"),
       3},
      // Two levels down, through the other drive; the walk is in W:\a when it meets it.
      {"W:\\",
       "V:\\bak",
       "",
       "a/bak",
       Dbg("  + creat dir 'V:\\bak'") + Dbg("  + creat dir 'V:\\bak\\a'") + Dbg("src path 'W:\\a'") +
           Dbg("dst path 'V:\\bak\\a'") + Dbg("  + copy 'W:\\a\\top.txt'") +
           Dbg("  + creat dir 'V:\\bak\\a\\b'") + Dbg("src path 'W:\\a\\b'") +
           Dbg("dst path 'V:\\bak\\a\\b'") + Dbg("  + creat dir 'V:\\bak\\a\\b\\keep'") +
           Dbg("src path 'W:\\a\\b\\keep'") + Dbg("dst path 'V:\\bak\\a\\b\\keep'") +
           Dbg("  + copy 'W:\\a\\b\\keep\\data.txt'"),
       {.dirsSrc = 4, .dirsSkip = 1, .dirsCreat = 4, .filesSrc = 2, .filesCopy = 2, .warns = 1},
       Dbg("* skip src dir 'W:\\a\\bak'") +
           Wrn("src dir 'W:\\a\\bak' is the destination root 'V:\\bak', not walked."),
       Dbg("  - sync kill dst file 'v:\\bak\\stale'"),
       4},
      {"V:\\",
       "W:\\a\\bak",
       "a",
       "a/bak",
       Dbg("  + creat dir 'W:\\a\\bak'") + Dbg("  + copy 'V:\\top.txt'") +
           Dbg("  + creat dir 'W:\\a\\bak\\b'") + Dbg("src path 'V:\\b'") + Dbg("dst path 'W:\\a\\bak\\b'") +
           Dbg("  + creat dir 'W:\\a\\bak\\b\\keep'") + Dbg("src path 'V:\\b\\keep'") +
           Dbg("dst path 'W:\\a\\bak\\b\\keep'") + Dbg("  + copy 'V:\\b\\keep\\data.txt'"),
       {.dirsSrc = 3, .dirsSkip = 1, .dirsCreat = 3, .filesSrc = 2, .filesCopy = 2, .warns = 1},
       Dbg("* skip src dir 'V:\\bak'") +
           Wrn("src dir 'V:\\bak' is the destination root 'W:\\a\\bak', not walked."),
       Dbg("  - sync kill dst file 'w:\\a\\bak\\stale'"),
       3},
  };
  for (const Case& c : cases) {
    fs::remove_all(W / "a/bak");
    const fs::path src = c.srcTree.empty() ? W : W / c.srcTree;
    const fs::path dst = W / c.dstTree;
    // The first run creates the root inside the source, then copies the source without it.
    RunResult r = Go(c.src, c.dst);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen, OnePass(c.src, c.dst, c.firstRun + c.skipped, c.firstCounts, kSyncSwitches)) << c.dst;
    const std::string inner = fs::relative(dst, src).generic_string();
    EXPECT_EQ(DiffTrees(Without(ReadTree(src), inner), ReadTree(dst)), "") << c.dst;

    // An entry without a twin in the backup: scan-only mode leaves it, the mirror deletes it; the
    // backup is never copied into itself.
    Write(dst / "stale", "no twin");
    const Counts again{.dirsSrc = c.dirsSrc, .dirsSkip = 1, .filesSrc = 2, .warns = 1};
    r = Go(c.src, c.dst, {"-scan"});
    EXPECT_EQ(r.screen, OnePass(c.src, c.dst, PathLines(c.firstRun) + c.skipped, again, kSyncSwitches))
        << c.dst;
    r = Go(c.src, c.dst);
    Counts killed = again;
    killed.filesDel = 1;
    EXPECT_EQ(r.screen,
              OnePass(c.src, c.dst, c.kill + PathLines(c.firstRun) + c.skipped, killed, kSyncSwitches))
        << c.dst;
    EXPECT_EQ(DiffTrees(Without(ReadTree(src), inner), ReadTree(dst)), "") << c.dst;
    EXPECT_EQ(Read(W / "a/b/keep/data.txt"), "precious");
  }
}

TEST_F(Overlap, NoOverlapByName) {
  // Names that share a beginning are different directories: a\b and a\bak.
  Write(W / "a/bak/old", "x");
  const RunResult r = Go("W:\\a\\b", "W:\\a\\bak");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(DiffTrees(ReadTree(W / "a/b"), ReadTree(W / "a/bak")), "") << r.screen;
}

TEST_F(Overlap, IdentityQueryFailures) {
  if (!FaultInjection()) GTEST_SKIP() << "built without fault injection";
  struct Case {
    const char* faults;
    std::string body;
    Counts counts;
  };
  const Case cases[] = {
      {"DosQueryPathIds,W:\\a,5",
       Err("PathSrc 'W:\\a' ignored. DosQueryPathIds:", SysText(5)),
       {.errors = 1, .failDirs = 1}},
      {"DosQueryPathIds,W:\\a\\bak,5",
       Err("destination path 'W:\\a\\bak' ignored. DosQueryPathIds:", SysText(5)),
       {.errors = 1, .failDirs = 1}},
      // In the walk: the directory that cannot be told apart from the destination is not walked.
      {"DosQueryPathIds,W:\\a\\b,5",
       Dbg("  + creat dir 'W:\\a\\bak'") + Dbg("  + copy 'W:\\a\\top.txt'") +
           Err("tree 'W:\\a\\b' ignored. DosQueryPathIds:", SysText(5)) + Dbg("* skip src dir 'W:\\a\\bak'") +
           Wrn("src dir 'W:\\a\\bak' is the destination root 'W:\\a\\bak', not walked."),
       {.dirsSrc = 2, .dirsSkip = 1, .dirsCreat = 1, .filesSrc = 1, .filesCopy = 1, .warns = 1, .errors = 1}},
  };
  for (const Case& c : cases) {
    fs::remove_all(W / "a/bak");
    SetEnv("ZMR_FAULTS", c.faults);
    const RunResult r = Go("W:\\a", "W:\\a\\bak");
    EXPECT_EQ(r.screen, OnePass("W:\\a", "W:\\a\\bak", c.body, c.counts, kSyncSwitches)) << c.faults;
    EXPECT_FALSE(fs::exists(W / "a/bak/b")) << c.faults;
  }
}

}  // namespace
}  // namespace e2e
