// What configured values do to a run: skip paths by what they name, case-mapping failures, and
// the error limit met inside a pass.
#include "run_fixture.h"

namespace e2e {
namespace {

class CfgEffects : public RunTest {};

std::vector<std::string> Names(const Tree& t) {
  std::vector<std::string> out;
  for (const auto& [name, e] : t) out.push_back(name);
  return out;
}

TEST_F(CfgEffects, SkipPathsByWhatTheyName) {
  Write(P("s/dir/a.txt"), "a");
  Write(P("s/f.txt"), "f");
  Write(P("s/g.txt"), "g");
  // Each value is looked up as written; the lists hold it upper-cased for matching.
  const RunResult r = Cfg("PathSrc S:\\\nSkipSrcPath s:\\dir s:\\f.txt S:\\none\nPathDst D:\\\n");
  EXPECT_EQ(r.screen,
            kStartLine + Header(1, "S:\\", "D:\\") +
                Stats({.dirsSrc = 1, .dirsSkip = 1, .filesSrc = 2, .filesSkip = 1, .filesCopy = 1}) +
                LastLine());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Names(ReadTree(P("d"))), std::vector<std::string>{"g.txt"});
}

TEST_F(CfgEffects, CaseMappingFailures) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  fs::create_directories(P("s/x"));
  fs::create_directories(P("s/y"));
  // Only the configuration's mapping fails; the walk's own mapping of the same path does not.
  SetEnv("ZMR_FAULTS", "DosMapCase,tmp,1,1;DosMapCase,S:\\x,1,1");
  const RunResult r = Cfg("PathSrc S:\\\nSkipSrcDir tmp other\nSkipSrcPath S:\\x S:\\y\nPathDst D:\\\n");
  // The name keyword stops at its first failure; each path is refused alone, S:\y stays listed.
  EXPECT_EQ(r.screen, kStartLine + Err(2, "'tmp' ckipped. DosMapCase:", SysText(1)) +
                          Err(3, "path 'S:\\x' ignored. DosMapCase:", SysText(1)) +
                          Header(1, "S:\\", "D:\\") + Stats({.dirsSrc = 2, .dirsSkip = 1, .dirsCreat = 1}) +
                          LastLine());
  EXPECT_EQ(Names(ReadTree(P("d"))), std::vector<std::string>{"x"});
}

TEST_F(CfgEffects, ErrorLimitInsideAPass) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  Write(P("s/a.txt"), "a");
  Write(P("s/b.txt"), "b");
  SetEnv("ZMR_FAULTS", "DosCopy,*,5");
  const RunResult r = Cfg("ErrExit 2\nPathSrc S:\\\nPathDst D:\\\nPathSrc S:\\\nPathDst E:\\\n");
  // The second error ends the run at once: no statistics for the pass, no second pass.
  EXPECT_EQ(r.screen, kStartLine + Header(1, "S:\\", "D:\\") +
                          Err("'a.txt' -> 'D:\\' error. DosCopy:", SysText(5)) +
                          Err("'b.txt' -> 'D:\\' error. DosCopy:", SysText(5)) + LastLine(true));
  EXPECT_EQ(r.status, 255);
}

TEST_F(CfgEffects, SystemTextMissing) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  SetEnv("ZMR_FAULTS", "DosGetMessage,*,317;DosOpenL,*zmr.log,5");
  const RunResult r = Cfg("PathSrc S:\\\nPathDst D:\\\n");
  // A listed code whose text cannot be had is shown by its number.
  EXPECT_EQ(r.screen,
            kStartLine + "\n! file '" + P("zmr.log").string() + "' error, aborted.\n  DosOpen: rc=5\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
}  // namespace e2e
