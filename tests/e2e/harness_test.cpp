// The harness's own pieces that every later test leans on.
#include "harness.h"

namespace e2e {
namespace {

TEST(Mask, HidesDateTimeTextsAndSeconds) {
  EXPECT_EQ(Mask("\n****** Tue Dec 22 01:27:42 2026 * Kestrova v 0.0.1 started. "),
            "\n****** <time> * Kestrova v 0.0.1 started. ");
  EXPECT_EQ(Mask("Sat Jan  3 09:00:00 2026 * Finished * Time spent 12 sec.\n"),
            "<time> * Finished * Time spent N sec.\n");
  EXPECT_EQ(Mask("no time here"), "no time here");
}

class TreeCompare : public Harness {};

TEST_F(TreeCompare, SeesContentModeTimeAndXattrs) {
  Write(P("a/x.txt"), "one");
  Write(P("b/x.txt"), "one");
  SetMtime(P("a/x.txt"), 1000000000);
  SetMtime(P("b/x.txt"), 1000000000);
  EXPECT_EQ(DiffTrees(ReadTree(P("a")), ReadTree(P("b"))), "");
  Write(P("b/x.txt"), "two");
  SetMtime(P("b/x.txt"), 1000000000);
  EXPECT_NE(DiffTrees(ReadTree(P("a")), ReadTree(P("b"))), "");
  Write(P("b/x.txt"), "one");
  SetMtime(P("b/x.txt"), 1000000000);
  SetXattr(P("b/x.txt"), "user.k", "v");
  EXPECT_EQ(DiffTrees(ReadTree(P("a")), ReadTree(P("b"))), "x.txt: xattrs differ\n");
}

// A pause rule stops the run just before the operation it names, and lets it go on unchanged: a
// file written into the source while the run waits before entering its directory is backed up.
class PauseHook : public Harness {};

TEST_F(PauseHook, StopsBeforeTheOperationAndGoesOnAfterContinue) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const fs::path src = MapDrive('S', "src");
  const fs::path dst = MapDrive('D', "dst");
  Write(src / "sub/a.txt", "a");
  SetEnv("ZMR_FAULTS", "DosSetCurrentDir,sub,pause,1");
  Spawned run = SpawnCfg("PathSrc S:\\\nPathDst D:\\\n", {"-ScrLvl", "0", "-LogLvl", "0"});
  ASSERT_TRUE(WaitStopped(run));
  EXPECT_FALSE(fs::exists(dst / "sub/a.txt"));
  Write(src / "sub/late.txt", "late");
  Continue(run);
  EXPECT_EQ(Finish(run).status, 0);
  EXPECT_EQ(Read(dst / "sub/a.txt"), "a");
  EXPECT_EQ(Read(dst / "sub/late.txt"), "late");
}

}  // namespace
}  // namespace e2e
