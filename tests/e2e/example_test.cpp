// The sample backup of the repository's examples folder, run as README shows it.
#include "harness.h"

namespace e2e {
namespace {

class ExampleTest : public Harness {};

TEST_F(ExampleTest, BacksUpTheSampleTreeFromWhereverTheCloneLies) {
  fs::create_directories(P("clone/examples"));
  fs::copy(ZMR_EXAMPLES, P("clone/examples"), fs::copy_options::recursive);
  fs::create_directories(P("clone/build/release"));
  const fs::path zmr = InstallBinary(P("clone/build/release"));
  MapDrive('X', "clone");
  // The configuration is named by a relative path, so the run has to start in the clone's folder.
  SetCwd(P("clone"));
  RunResult r = RunBinary(zmr, {"-drv", "X", "-cfg", "examples/zmr.cfg"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find("Finished"), std::string::npos) << r.screen;
  // Message lines begin with a line break, so the pattern matches an error message but not the
  // "Errors:" count of the statistics.
  EXPECT_EQ(r.screen.find("\nError: "), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("\nWarn : "), std::string::npos) << r.screen;
  Tree expected = ReadTree(P("clone/examples/sample"));
  for (auto it = expected.begin(); it != expected.end();) {
    // These entries must be absent from the backup: paths that begin with "temp", which covers a
    // whole folder of that name, and names ending in ".bak".
    const bool skipped = it->first.rfind("temp", 0) == 0 || it->first.ends_with(".bak");
    it = skipped ? expected.erase(it) : std::next(it);
  }
  EXPECT_EQ(DiffTrees(expected, ReadTree(P("clone/build/sample-backup"))), "");

  r = RunBinary(zmr, {"-drv", "X", "-cfg", "examples/zmr.cfg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen.find("+ copy"), std::string::npos) << r.screen;
}

}  // namespace
}  // namespace e2e
