// The platform layer's read-ahead changes nothing the program shows or does: every case runs the
// same trees with ZMR_READAHEAD forced on and forced off, in the same place, and requires the
// same screen, log, exit status and resulting trees; each case also checks the outcome itself.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "harness.h"

namespace e2e {
namespace {

// prefix followed by n (built in place: g++ 12 warns falsely on "text" + std::string).
std::string Numbered(const char* prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

constexpr std::int64_t kStamp = 1100000000;

struct Outcome {
  RunResult run;
  Tree src;
  Tree dst;
};

class ReadAheadTest : public Harness {
 public:
  struct Case {
    const char* what;
    std::function<void(ReadAheadTest&)> make{};  // the trees
    const char* cfg = "PathSrc S:\\src\nSync yes\nPathDst D:\\bak\n";
    const char* pause = nullptr;                   // a fault rule that stops the run once
    std::function<void(ReadAheadTest&)> change{};  // done while it is stopped
    std::function<void(const Outcome&)> check{};   // the outcome, beyond being the same both ways
    bool twice = false;                            // the trees go through one run first
  };

  fs::path Src(const std::string& rel = "") const { return P("t/s/src") / rel; }
  fs::path Bak(const std::string& rel = "") const { return P("t/d/bak") / rel; }
  void File(const fs::path& p, const std::string& content, std::int64_t stamp = kStamp) {
    Write(p, content);
    SetMtime(p, stamp);
  }
  // n files in dir, named f0.. (more than the layer stats on the program's thread alone).
  void Files(const fs::path& dir, int n, const std::string& content = "x") {
    for (int i = 0; i < n; ++i) File(dir / Numbered("f", i), content + std::to_string(i));
  }
  // A tree of directories two deep, each with files.
  void Wide(const fs::path& top) {
    for (const char* d : {"a", "a/a1", "a/a2", "b", "b/b1", "c"}) Files(top / d, 6, d);
    Files(top, 5, "top");
  }

  Outcome Once(const Case& c, const char* setting) {
    fs::remove_all(P("t"));
    MapDrive('S', "t/s");
    MapDrive('D', "t/d");
    fs::create_directories(Bak());
    c.make(*this);
    SetEnv("ZMR_READAHEAD", setting);
    ClearEnv("ZMR_FAULTS");
    const fs::path log = P("t/zmr.log");
    LogAt(log);
    Write(P("zmr.cfg"), c.cfg);
    const std::vector<std::string> args{"-cfg", P("zmr.cfg").string(), "-ScrLvl", "8", "-LogLvl", "8",
                                        "-log", log.string()};
    if (c.twice) {
      Run(args);
      fs::remove(log);
    }
    Outcome o;
    if (c.pause != nullptr) {
      SetEnv("ZMR_FAULTS", c.pause);
      Spawned run = Spawn(args);
      EXPECT_TRUE(WaitStopped(run)) << c.what;
      c.change(*this);
      o.run = Finish(run);
    } else {
      o.run = Run(args);
    }
    o.src = ReadTree(P("t/s"));
    o.dst = ReadTree(P("t/d"));
    return o;
  }

  void Both(const Case& c) {
    SCOPED_TRACE(c.what);
    const Outcome on = Once(c, "on");
    const Outcome off = Once(c, "off");
    EXPECT_EQ(on.run.status, off.run.status);
    EXPECT_EQ(on.run.screen, off.run.screen);
    EXPECT_EQ(on.run.log, off.run.log);
    EXPECT_EQ(DiffTrees(on.src, off.src), "");
    EXPECT_EQ(DiffTrees(on.dst, off.dst), "");
    if (c.check) c.check(on);
  }
};

// The backup is the source tree, entry for entry.
void IsMirror(const Outcome& o) {
  EXPECT_EQ(o.run.status, 0) << o.run.screen;
  Tree src;
  for (const auto& [rel, e] : o.src)
    if (rel.rfind("src/", 0) == 0) src[std::string("bak/").append(rel, 4)] = e;
  Tree dst = o.dst;
  dst.erase("bak");
  EXPECT_EQ(DiffTrees(src, dst), "");
}

TEST_F(ReadAheadTest, TreesTheRunChanges) {
  const Case cases[] = {
      {.what = "a first copy: every directory and file new",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             t.SetXattr(t.Src("a/f1"), "user.note", "an EA");
             t.SetXattr(t.Src("b/b1/f2"), "user.DOSATTRIB", "0x22");
             chmod(t.Src("c/f3").c_str(), 0444);
           },
       .check = IsMirror},
      {.what = "a mirror: changed files, extra files and whole extra trees deleted, new directories",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             t.Wide(t.Bak());
             t.File(t.Bak("a/f1"), "older", kStamp - 100);           // changed in the source
             t.File(t.Bak("a/a1/f2"), "different size", kStamp);     // same stamp, other size
             t.Files(t.Bak("a/extra"), 7, "gone");                   // a tree without twin
             t.Files(t.Bak("a/extra/deeper/still"), 5, "gone");      // and its subtrees
             t.Files(t.Bak("b"), 9, "extra");                        // overwritten f0..f5, f6..f8 extra
             t.Files(t.Src("d/new/newer"), 5, "new");                // new directories
             t.SetXattr(t.Src("a/a2/f0"), "user.DOSATTRIB", "0x2");  // attributes changed
             t.SetXattr(t.Bak("c/f4"), "user.stale", "an EA the source lacks");
           },
       .check = IsMirror},
      {.what = "nothing to do: a second run over its own backup",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             t.SetXattr(t.Src("a/a1/f0"), "user.note", "kept");
           },
       .check = IsMirror,
       .twice = true},
      {.what = "no Sync: the backup is only queried by name",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             t.Wide(t.Bak());
             t.File(t.Src("b/f2"), "newer", kStamp + 100);
             t.Files(t.Bak("c/kept"), 4, "kept");
           },
       .cfg = "PathSrc S:\\src\nPathDst D:\\bak\n",
       .check =
           [](const Outcome& o) {
             EXPECT_EQ(o.run.status, 0);
             EXPECT_EQ(o.dst.at("bak/b/f2").content, "newer");
             EXPECT_EQ(o.dst.count("bak/c/kept/f0"), 1u);
           }},
      {.what = "links, a FIFO, a name with a backslash",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             ASSERT_EQ(symlink("f0", t.Src("a/link").c_str()), 0);
             ASSERT_EQ(symlink("../b", t.Src("a/dirlink").c_str()), 0);
             ASSERT_EQ(mkfifo(t.Src("b/fifo").c_str(), 0644), 0);
             for (const char* made : {"a/link", "a/dirlink", "b/fifo"}) t.SetMtime(t.Src(made), kStamp);
             t.File(t.Src("c/back\\slash"), "no path carries it");
           }},
  };
  for (const Case& c : cases) Both(c);
}

TEST_F(ReadAheadTest, UnreadableDirectory) {
  if (IsRoot()) GTEST_SKIP() << "root reads every directory";
  Both({.what = "a source directory nobody may list", .make = [](ReadAheadTest& t) {
          t.Wide(t.Src());
          chmod(t.Src("a/a1").c_str(), 0);
        }});
  chmod(Src("a/a1").c_str(), 0755);
}

// Another process changes the source while the run waits between two directories: the change is
// seen by the listings after it, as without the read-ahead.
TEST_F(ReadAheadTest, SourceChangedBetweenTwoDirectories) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const auto changeB = [](ReadAheadTest& t) {
    t.File(t.Src("b/f1"), "rewritten meanwhile", kStamp + 500);
    fs::remove(t.Src("b/f2"));
    t.File(t.Src("b/late"), "late");
    t.File(t.Src("b/b1/late"), "late too");
    fs::remove_all(t.Src("c"));
    t.SetXattr(t.Src("b/f3"), "user.DOSATTRIB", "0x2");
  };
  const Case cases[] = {
      {.what = "paused before entering b",
       .make = [](ReadAheadTest& t) { t.Wide(t.Src()); },
       .pause = "DosSetCurrentDir,b,pause,1",
       .change = changeB,
       .check = IsMirror},
      {.what = "paused before entering b, backup present",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             t.Wide(t.Bak());
           },
       .pause = "DosSetCurrentDir,b,pause,1",
       .change = changeB,
       .check =
           [](const Outcome& o) {
             // The top's extra directories went before b was entered: c, gone from the source
             // meanwhile, is still in the backup; b's changes are all there.
             EXPECT_EQ(o.run.status, 0);
             EXPECT_EQ(o.dst.count("bak/c/f0"), 1u);
             EXPECT_EQ(o.dst.at("bak/b/f1").content, "rewritten meanwhile");
             EXPECT_EQ(o.dst.count("bak/b/f2"), 0u);
             EXPECT_EQ(o.dst.at("bak/b/late").content, "late");
             EXPECT_EQ(o.dst.at("bak/b/b1/late").content, "late too");
             EXPECT_EQ(o.dst.at("bak/b/f3").xattrs, o.src.at("src/b/f3").xattrs);
           }},
      {.what = "paused before entering a1, its sibling a2 changed",
       .make =
           [](ReadAheadTest& t) {
             t.Wide(t.Src());
             t.Wide(t.Bak());
           },
       .pause = "DosSetCurrentDir,a1,pause,1",
       .change =
           [](ReadAheadTest& t) {
             t.File(t.Src("a/a2/f0"), "changed while a1 waited", kStamp + 9);
             t.File(t.Src("a/a1/f5"), "changed in a1 itself", kStamp + 9);
           },
       .check = IsMirror},
  };
  for (const Case& c : cases) Both(c);
}

// The run stops between the listing of a source directory and that of its twin in the backup
// (the layer may be reading the twin ahead meanwhile), and the twin gains, loses and renames
// entries: the walk sees the twin as it is when it gets there.
TEST_F(ReadAheadTest, TwinChangedBetweenItsSourceAndItself) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const auto make = [](ReadAheadTest& t) {
    t.Wide(t.Src());
    t.Wide(t.Bak());
    t.Files(t.Bak("b"), 9, "extra");
  };
  const Case cases[] = {
      {.what = "files added to and removed from the twin",
       .make = make,
       .pause = "DosSetCurrentDir,D:\\bak\\b,pause,1",
       .change =
           [](ReadAheadTest& t) {
             fs::remove(t.Bak("b/f7"));
             fs::remove(t.Bak("b/f2"));
             t.File(t.Bak("b/foreign"), "made meanwhile");
             fs::create_directories(t.Bak("b/newdir"));
           },
       .check = IsMirror},
      {.what = "a file renamed and the subdirectory removed in the twin",
       .make = make,
       .pause = "DosSetCurrentDir,D:\\bak\\b,pause,1",
       .change =
           [](ReadAheadTest& t) {
             fs::rename(t.Bak("b/f8"), t.Bak("b/renamed"));
             fs::remove_all(t.Bak("b/b1"));
           },
       .check = IsMirror},
  };
  for (const Case& c : cases) Both(c);
}

// A first copy into new directories, where the layer copies the files of a directory ahead of the
// walk: the run stops at a copy in the middle of a directory (the next ones are made by then, as
// a rule), and the sources of those change, vanish or are replaced, and a name appears in the new
// backup directory; skip rules leave some out, and an injected fault fails one. The walk copies
// each file as it is when it gets to it, as without the read-ahead.
TEST_F(ReadAheadTest, CopiesMadeAheadOfTheWalk) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const auto make = [](ReadAheadTest& t) {
    t.Wide(t.Src());
    for (int i = 0; i < 10; ++i) t.File(t.Src("b/g") / Numbered("g", i), Numbered("g", i));
    t.SetXattr(t.Src("b/g/g9"), "user.note", "an EA");
  };
  const auto changeG = [](ReadAheadTest& t) {
    t.File(t.Src("b/g/g3"), "G3", kStamp);  // same size, same stamp, other bytes
    t.File(t.Src("b/g/new4"), "G4", kStamp);
    fs::rename(t.Src("b/g/new4"), t.Src("b/g/g4"));  // another file under the listed name
    fs::remove(t.Src("b/g/g5"));
    t.SetXattr(t.Src("b/g/g6"), "user.note", "added meanwhile");
    chmod(t.Src("b/g/g7").c_str(), 0600);
    t.File(t.Bak("b/g/g8"), "made in the backup meanwhile");
  };
  const Case cases[] = {
      {.what = "sources changed after their copies were made ahead",
       .make = make,
       .pause = "DosCopy,g2,pause,1",
       .change = changeG,
       .check =
           [](const Outcome& o) {
             EXPECT_EQ(o.dst.at("bak/b/g/g3").content, "G3");
             // Another file under a listed name, and a listed file gone, fail as gone.
             EXPECT_EQ(o.dst.count("bak/b/g/g4"), 0u);
             EXPECT_EQ(o.dst.count("bak/b/g/g5"), 0u);
             EXPECT_EQ(o.dst.at("bak/b/g/g8").content, "g8");
             EXPECT_EQ(o.dst.at("bak/b/g/g9").xattrs, o.src.at("src/b/g/g9").xattrs);
             // Changed since the listing: copied as they are, or with what the listing told of
             // them, and reported, so that the next run copies them again.
             for (const char* name : {"g3", "g6", "g7"}) {
               std::string line("source file 'S:\\src\\b\\g\\");
               line.append(name).append("' changed while it was copied.");
               EXPECT_NE(o.run.screen.find(line), std::string::npos) << name << "\n" << o.run.screen;
             }
           }},
      {.what = "files left out by skip rules",
       .make = make,
       .cfg = "PathSrc S:\\src\nSkipSrcFile g3\nSkipSrcFile *5\nSync yes\nPathDst D:\\bak\n",
       .check =
           [](const Outcome& o) {
             EXPECT_EQ(o.run.status, 0) << o.run.screen;
             for (const auto& [rel, e] : o.dst) {
               if (rel == "bak") continue;
               const std::string name = rel.substr(rel.rfind('/') + 1);
               EXPECT_TRUE(name != "g3" && name.back() != '5') << rel;
               EXPECT_EQ(o.src.count(std::string("src/").append(rel, 4)), 1u) << rel;
             }
             EXPECT_EQ(o.dst.at("bak/b/g/g4").content, "g4");
           }},
      {.what = "one copy failed by a fault",
       .make = make,
       .pause = "DosCopy,g4,5;DosCopy,g2,pause,1",
       .change = [](ReadAheadTest&) {},
       .check =
           [](const Outcome& o) {
             EXPECT_EQ(o.dst.count("bak/b/g/g4"), 0u);
             EXPECT_EQ(o.dst.at("bak/b/g/g5").content, "g5");
           }},
  };
  for (const Case& c : cases) Both(c);
}

}  // namespace
}  // namespace e2e
