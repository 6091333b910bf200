// Names that begin as a drive does ("E:", "c:", "D:f.txt", "a:b"), legal on Linux, are names
// wherever the program meets them; names that no path can carry (a backslash in them) are
// reported where the walk meets them and never deleted.
#include <ostream>

#include "backup_fixture.h"

namespace e2e {
namespace {

enum class Side { Source, DestinationOnly };

struct NameCase {
  std::string name;
  bool mapped;  // the drive of the name's letter exists (a folder of its own)
  bool dir;     // the entry is a directory (with a file in it), else a file
  Side side;
  bool sync;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << "'" << c.name << "' " << (c.mapped ? "mapped " : "unmapped ") << (c.dir ? "dir " : "file ")
      << (c.side == Side::Source ? "on the source " : "in the backup only ") << (c.sync ? "Sync" : "no Sync");
}

// A source drive S: and a destination drive T:, letters that no name of the table begins with;
// the drive of the name's letter is a read-only folder of its own, or a folder that does not
// exist (then the drive does not either: even C:, which is otherwise the host's root).
class DriveNames : public BackupTest, public ::testing::WithParamInterface<NameCase> {
 protected:
  void SetUp() override {
    Harness::SetUp();
    src_ = P("s");
    dst_ = P("t");
    fs::create_directories(src_);
    fs::create_directories(Bak());
    Write(P("t/outside.txt"), "o");
    Write(P("other/o.txt"), "x");
    fs::create_directories(P("other/bak"));
  }
  void MapDrives(char letter, bool mapped) {
    std::string drives = "S=" + src_.string() + ";T=" + dst_.string() + ";";
    drives += std::string(1, letter) + "=" + (mapped ? P("other") : P("nodrive")).string();
    SetEnv("ZMR_DRIVES", drives);
  }
  RunResult Go(bool sync) {
    return RunCfg(std::string("ScrLvl 9\nLogLvl 0\n") + (sync ? "Sync yes\n" : "") +
                  "PathSrc S:\\\nPathDst T:\\bak\n");
  }
  // Everything below the test's folder but the backup (and the configuration, written anew for
  // every run).
  Tree Outside() const {
    Tree t = ReadTree(Root());
    for (auto it = t.begin(); it != t.end();) {
      const bool inBak = it->first == "t/bak" || it->first.rfind("t/bak/", 0) == 0;
      it = inBak || it->first == "zmr.cfg" ? t.erase(it) : std::next(it);
    }
    return t;
  }
  // The entry of the case at path rel (a directory holds in.txt, and a directory of the same
  // name holding in.txt too when it is a backup's).
  void Make(const fs::path& at, const NameCase& c, bool nested) {
    if (!c.dir) {
      File(at, "n");
      return;
    }
    File(at / "in.txt", "i");
    if (nested) File(at / c.name / "in.txt", "j");
  }
};

// What the first run does, as the action lines give it; the second run finds every file the same.
std::string FirstRun(const NameCase& c) {
  const std::string& n = c.name;
  std::string s;
  const auto same = [&s](const std::string& rel) {
    s += "Debug:   * same dst file 'T:\\bak\\" + rel + "'\n";
  };
  const auto kill = [&s](const std::string& what, const std::string& rel) {
    s += "Debug:   - sync kill dst " + what + " 't:\\bak\\" + rel + "'\n";
  };
  for (const std::string lead : {"", "sub\\"}) {
    if (c.side == Side::Source) {
      if (c.dir) {
        same(lead + "keep.txt");
        s += "Debug:   + creat dir 'T:\\bak\\" + lead + n + "'\n";
        s += "Debug:   + copy 'S:\\" + lead + n + "\\in.txt'\n";
      } else {
        s += "Debug:   + copy 'S:\\" + lead + n + "'\n";
        same(lead + "keep.txt");
      }
    } else {
      if (c.sync && c.dir) {
        kill("file", lead + n + "\\in.txt");
        kill("file", lead + n + "\\" + n + "\\in.txt");
        kill("dir", lead + n + "\\" + n);
        kill("dir", lead + n);
      } else if (c.sync) {
        kill("file", lead + n);
      }
      same(lead + "keep.txt");
    }
  }
  same("zdir\\z.txt");
  return s;
}

std::string SecondRun(const NameCase& c) {
  std::string s;
  const auto same = [&s](const std::string& rel) {
    s += "Debug:   * same dst file 'T:\\bak\\" + rel + "'\n";
  };
  for (const std::string lead : {"", "sub\\"}) {
    const bool copied = c.side == Side::Source;
    if (copied && c.dir) {
      same(lead + "keep.txt");
      same(lead + c.name + "\\in.txt");
    } else if (copied) {
      same(lead + c.name);
      same(lead + "keep.txt");
    } else {
      same(lead + "keep.txt");
    }
  }
  same("zdir\\z.txt");
  return s;
}

Counts FirstCounts(const NameCase& c) {
  Counts n{.dirsSrc = 2, .filesSrc = 3};
  if (c.side == Side::Source) {
    n.filesSrc += 2;
    n.filesCopy = 2;
    if (c.dir) {
      n.dirsSrc += 2;
      n.dirsCreat = 2;
    }
  } else if (c.sync) {
    n.filesDel = c.dir ? 4 : 2;
    n.dirsDel = c.dir ? 4 : 0;
  }
  return n;
}

TEST_P(DriveNames, AreNamesOnEitherSide) {
  const NameCase& c = GetParam();
  MapDrives(c.name[0], c.mapped);
  fs::permissions(P("other"), fs::perms(0555));
  // Twins already backed up, before and after the entry in byte order and at two depths: the
  // entry sorts before keep.txt and sub, a first-level directory is left before zdir.
  for (const char* rel : {"keep.txt", "sub/keep.txt", "zdir/z.txt"}) {
    File(Src(rel), "k");
    File(Bak(rel), "k");
  }
  const bool onSource = c.side == Side::Source;
  for (const std::string lead : {"", "sub/"}) {
    Make(onSource ? Src(lead + c.name) : Bak(lead + c.name), c, !onSource);
    // A twinless backup file is read-only: its reset must reach this file and nothing else.
    if (!onSource && !c.dir) MakeReadOnly(Bak(lead + c.name));
  }
  const Tree outside = Outside();
  const Tree bakBefore = ReadTree(Bak());

  const RunResult r = Go(c.sync);
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Actions(r.screen), FirstRun(c)) << r.screen;
  EXPECT_EQ(StatLines(r.screen), StatsOf(FirstCounts(c)));
  EXPECT_EQ(DiffTrees(outside, Outside()), "");
  if (!onSource && !c.sync) {
    EXPECT_EQ(DiffTrees(bakBefore, ReadTree(Bak())), "");
  } else {
    EXPECT_EQ(Mirror(), "");
  }

  const RunResult again = Go(c.sync);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Actions(again.screen), SecondRun(c)) << again.screen;
  Counts n = FirstCounts(c);
  n.filesCopy = n.dirsCreat = n.filesDel = n.dirsDel = 0;
  if (!onSource) n.filesSrc = 3;
  EXPECT_EQ(StatLines(again.screen), StatsOf(n));
  EXPECT_EQ(DiffTrees(outside, Outside()), "");
}

std::vector<NameCase> AllCases() {
  std::vector<NameCase> out;
  for (const char* name : {"E:", "c:", "D:f.txt", "a:b"})
    for (bool mapped : {true, false})
      for (bool dir : {false, true})
        for (Side side : {Side::Source, Side::DestinationOnly})
          for (bool sync : {true, false}) out.push_back({name, mapped, dir, side, sync});
  return out;
}

std::string CaseName(const ::testing::TestParamInfo<NameCase>& info) {
  const NameCase& c = info.param;
  std::string n;
  for (char ch : c.name)
    n += ch == ':' ? std::string("_") : ch == '.' ? std::string("dot") : std::string(1, ch);
  n += c.mapped ? "_mapped" : "_unmapped";
  n += c.dir ? "_dir" : "_file";
  n += c.side == Side::Source ? "_source" : "_dstonly";
  n += c.sync ? "_sync" : "_nosync";
  return n;
}

INSTANTIATE_TEST_SUITE_P(Table, DriveNames, ::testing::ValuesIn(AllCases()), CaseName);

class UnpathableNames : public BackupTest {
 protected:
  RunResult Go(const std::string& passLines) {
    return RunCfg("ScrLvl 9\nLogLvl 0\nPathSrc S:\\\n" + passLines + "PathDst D:\\bak\n");
  }
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (const auto& [path, entry] : ReadTree(Bak(), false)) out.push_back(path);
    return out;
  }
};

// A backslash in a name: the source entry is an error of its own (unless a rule skips it), the
// destination entry a warning, and it is never deleted, nor is the directory that holds it.
TEST_F(UnpathableNames, AreReportedOnTheSourceAndKeptOnTheDestination) {
  File(Src("keep.txt"), "k");
  File(Bak("keep.txt"), "k");
  File(Src("sub/k.txt"), "k");
  File(Bak("sub/k.txt"), "k");
  File(Src("x\\y"), "1");
  File(Src("skip\\me"), "2");
  File(Src("a\\b/f.txt"), "3");
  File(Src("sub/p\\q"), "4");
  File(Bak("u\\v"), "5");
  File(Bak("m\\n/f.txt"), "6");
  File(Bak("old/g.txt"), "7");
  File(Bak("old/h\\i"), "8");
  const RunResult r = Go("Sync yes\nSkipSrcFile skip*\n");
  EXPECT_EQ(r.status, 0);
  const std::string body =
      Dbg("  - sync kill dst file 'd:\\bak\\old\\g.txt'") +
      Wrn("destination file 'd:\\bak\\old\\h\\i' with '\\' in name, kept.") +
      Dbg("  * sync skip dst dir 'd:\\bak\\old'") +
      Wrn("destination dir 'D:\\bak\\m\\n' with '\\' in name, kept.") + Dbg("  * skip src file 'skip\\me'") +
      Err("source file 'S:\\x\\y' with '\\' in name, ignored.") +
      Wrn("destination file 'D:\\bak\\u\\v' with '\\' in name, kept.") +
      Dbg("  * same dst file 'D:\\bak\\keep.txt'") + Dbg("src path 'S:\\sub'") +
      Dbg("dst path 'D:\\bak\\sub'") + Err("source file 'S:\\sub\\p\\q' with '\\' in name, ignored.") +
      Dbg("  * same dst file 'D:\\bak\\sub\\k.txt'") +
      Err("source dir 'S:\\a\\b' with '\\' in name, ignored.");
  const Counts counts{.dirsSrc = 2,
                      .filesSrc = 5,
                      .filesSkip = 1,
                      .filesDel = 1,
                      .warns = 3,
                      .errors = 3,
                      .failDirs = 1,
                      .failFiles = 2};
  EXPECT_EQ(r.screen, OnePass("S:\\", "D:\\bak", body, counts, "SubDir Sync CmpAttr "));
  EXPECT_EQ(Left(), (std::vector<std::string>{"keep.txt", "m\\n", "m\\n/f.txt", "old", "old/h\\i", "sub",
                                              "sub/k.txt", "u\\v"}));
  // Without Sync the destination is not listed: the source side alone is reported; without the
  // rule, the skipped name is an error too.
  const RunResult plain = Go("");
  EXPECT_EQ(Actions(plain.screen),
            "Error: source file 'S:\\skip\\me' with '\\' in name, ignored.\n"
            "Error: source file 'S:\\x\\y' with '\\' in name, ignored.\n"
            "Debug:   * same dst file 'D:\\bak\\keep.txt'\n"
            "Error: source file 'S:\\sub\\p\\q' with '\\' in name, ignored.\n"
            "Debug:   * same dst file 'D:\\bak\\sub\\k.txt'\n"
            "Error: source dir 'S:\\a\\b' with '\\' in name, ignored.\n");
  EXPECT_EQ(StatLines(plain.screen),
            StatsOf({.dirsSrc = 2, .filesSrc = 5, .errors = 4, .failDirs = 1, .failFiles = 3}));
}

// A fault rule written for a name as the user sees it strikes whatever form the call got it in,
// and the failure names the entry as it is.
TEST_F(UnpathableNames, FaultRulesMatchDriveLikeNamesAsTheyAreShown) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  MapDrive('E', "e");
  File(Src("E:/in.txt"), "i");
  File(Src("c:"), "c");
  File(Bak("D:f.txt"), "d");
  SetEnv("ZMR_FAULTS", "DosSetCurrentDir,E:,5;DosCopy,c:,5;DosDelete,d:F.txt,5");
  const RunResult r = Go("Sync yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Error: can't delete destination file 'd:\\bak\\D:f.txt'. DosDelete:\n"
            "Error: 'c:' -> 'D:\\bak' error. DosCopy:\n"
            "Error: tree 'E:' ignored. DosSetCurrentDir:\n");
  EXPECT_EQ(Left(), (std::vector<std::string>{"D:f.txt"}));
  EXPECT_EQ(ReadTree(P("e")), Tree{});
}

}  // namespace
}  // namespace e2e
