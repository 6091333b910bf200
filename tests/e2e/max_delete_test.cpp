// MaxDelete: once a mirror pass has deleted that many destination entries, it deletes nothing
// more (a tree removal already begun stops too), says so once, and goes on with its copies.
#include "walk_fixture.h"

namespace e2e::walk {
namespace {

const std::string kSyncSwitches = "SubDir Sync CmpAttr ";

class MaxDelete : public WalkRun {
 protected:
  // Six destination entries without a source twin, removed in this order: old\x\f1, old\x\f2,
  // old\x, old (the tree comes first), then a and b; one new source file to copy.
  void Fixture() {
    fs::remove_all(S);
    fs::remove_all(D);
    Twin("src/keep");
    Write(S / "src/new", "new");
    Write(D / "src/a", "a");
    Write(D / "src/b", "b");
    Write(D / "src/old/x/f1", "1");
    Write(D / "src/old/x/f2", "2");
  }
  static std::string Bound(unsigned n) {
    return Wrn("MaxDelete " + std::to_string(n) + " reached, nothing more is deleted in this pass.");
  }
};

TEST_F(MaxDelete, BoundsTheDeletionsOfAMirror) {
  const std::string f1 = Dbg("  - sync kill dst file 'd:\\src\\old\\x\\f1'");
  const std::string f2 = Dbg("  - sync kill dst file 'd:\\src\\old\\x\\f2'");
  const std::string x = Dbg("  - sync kill dst dir 'd:\\src\\old\\x'");
  const std::string old = Dbg("  - sync kill dst dir 'd:\\src\\old'");
  const std::string a = Dbg("  - sync kill dst file 'd:\\src\\a'");
  const std::string b = Dbg("  - sync kill dst file 'd:\\src\\b'");
  const std::string keptX = Dbg("  * sync skip dst dir 'd:\\src\\old\\x'");
  const std::string keptOld = Dbg("  * sync skip dst dir 'd:\\src\\old'");
  const std::string copy = Dbg("  + copy 'S:\\src\\new'");
  struct Case {
    const char* bound;  // the keyword's line, "" for none
    std::string body;
    unsigned dirsDel, filesDel, warns;
    std::vector<std::string> left;  // destination entries still there
  };
  const Case cases[] = {
      {"", f1 + f2 + x + old + a + b + copy, 2, 4, 0, {}},
      // Nothing deleted: the one warning at the first entry that would go.
      {"MaxDelete 0\n", Bound(0) + copy, 0, 0, 1, {"old/x/f1", "old/x/f2", "a", "b"}},
      // The tree removal stops inside: what is left of it stays.
      {"MaxDelete 1\n", f1 + Bound(1) + keptX + keptOld + copy, 0, 1, 1, {"old/x/f2", "a", "b"}},
      // Emptied, yet kept: its own removal would be one too many.
      {"MaxDelete 3\n", f1 + f2 + x + Bound(3) + keptOld + copy, 1, 2, 1, {"old", "a", "b"}},
      {"MaxDelete 5\n", f1 + f2 + x + old + a + Bound(5) + copy, 2, 3, 1, {"b"}},
      // Exactly as many as the bound: nothing withheld, no warning.
      {"MaxDelete 6\n", f1 + f2 + x + old + a + b + copy, 2, 4, 0, {}},
      {"MaxDelete 99999999999\n", f1 + f2 + x + old + a + b + copy, 2, 4, 0, {}},
  };
  for (const Case& c : cases) {
    const std::string cfg =
        std::string("SupEA no\n") + c.bound + "PathSrc S:\\src\nSync yes\nPathDst D:\\src\n";
    // Scan-only mode deletes nothing whatever the bound, and says nothing of it.
    Fixture();
    const Tree before = ReadTree(D);
    RunResult r = Go(cfg, {"-scan"});
    EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", "", {.filesSrc = 2}, kSyncSwitches)) << c.bound;
    EXPECT_EQ(DiffTrees(before, ReadTree(D)), "") << c.bound;

    r = Go(cfg);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.screen,
        OnePass(
            "S:\\src", "D:\\src", c.body,
            {.dirsDel = c.dirsDel, .filesSrc = 2, .filesDel = c.filesDel, .filesCopy = 1, .warns = c.warns},
            kSyncSwitches))
        << c.bound;
    // The mirror with the entries the bound kept.
    Tree expected = ReadTree(S / "src");
    const Tree after = ReadTree(D / "src");
    for (const std::string& e : c.left) {
      ASSERT_TRUE(after.count(e) != 0) << c.bound << " " << e;
      expected[e] = after.at(e);
      for (fs::path up = fs::path(e).parent_path(); !up.empty(); up = up.parent_path())
        expected[up.generic_string()] = after.at(up.generic_string());
    }
    EXPECT_EQ(DiffTrees(expected, after), "") << c.bound;
  }
}

TEST_F(MaxDelete, GlobalDefaultAndPassValue) {
  for (const char* pass : {"p1", "p2", "p3"}) {
    Dir(S / pass);
    for (const char* f : {"a", "b", "c"}) Write(D / pass / f, "no twin");
  }
  const RunResult r =
      Go("SupEA no\nMaxDelete 1\nSync yes\n"
         "PathSrc S:\\p1\nPathDst D:\\p1\n"
         "PathSrc S:\\p2\nMaxDelete 2\nPathDst D:\\p2\n"
         "PathSrc S:\\p3\nPathDst D:\\p3\n");
  const auto kill = [](const char* pass, const char* f) {
    return Dbg(std::string("  - sync kill dst file 'd:\\") + pass + "\\" + f + "'");
  };
  const std::string expected =
      kStartLine + DebugHeader(1, "S:\\p1", "D:\\p1", kSyncSwitches) + kill("p1", "a") + Bound(1) +
      Stats({.filesDel = 1, .warns = 1}) + DebugHeader(2, "S:\\p2", "D:\\p2", kSyncSwitches) +
      kill("p2", "a") + kill("p2", "b") + Bound(2) + Stats({.filesDel = 2, .warns = 1}) +
      DebugHeader(3, "S:\\p3", "D:\\p3", kSyncSwitches) + kill("p3", "a") + Bound(1) +
      Stats({.filesDel = 1, .warns = 1}) + Totals({.filesDel = 4, .warns = 3}) + LastLine();
  EXPECT_EQ(r.screen, expected);
  EXPECT_TRUE(fs::exists(D / "p1/b") && fs::exists(D / "p1/c") && !fs::exists(D / "p1/a"));
  EXPECT_TRUE(fs::exists(D / "p2/c") && !fs::exists(D / "p2/b"));
  EXPECT_TRUE(fs::exists(D / "p3/b") && fs::exists(D / "p3/c"));
}

TEST_F(MaxDelete, Values) {
  Write(D / "dst/a", "no twin");
  Dir(S / "src");
  struct Case {
    const char* line;
    std::string messages;
    bool deleted;
  };
  const Case cases[] = {
      {"MaxDelete -1", Wrn(2, "MaxDelete value must be 0 or more, ignored."), true},
      {"MaxDelete 1 2", Err(2, "keyword 'MaxDelete' has more than 1 value, ignored."), true},
      {"MaxDelete x", "", false},  // no digits give 0, as for every decimal value
      {"maxdelete 0", "", false},
  };
  for (const Case& c : cases) {
    Write(D / "dst/a", "no twin");
    const RunResult r =
        Go(std::string("SupEA no\n") + c.line + "\nPathSrc S:\\src\nSync yes\nPathDst D:\\dst\n");
    EXPECT_EQ(
        r.screen.rfind(kStartLine + c.messages + DebugHeader(1, "S:\\src", "D:\\dst", kSyncSwitches), 0), 0u)
        << c.line << r.screen;
    EXPECT_EQ(!fs::exists(D / "dst/a"), c.deleted) << c.line;
  }
}

}  // namespace
}  // namespace e2e::walk
