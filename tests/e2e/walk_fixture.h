// Drives S: (source) and D: (destination) in the test's folder, for the tests of pass
// preparation, selection and the tree walk.
#pragma once

#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace e2e::walk {

// Runs with the screen at level 8 and no log unless a test asks for one.
class WalkRun : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    S = MapDrive('S', "s");
    D = MapDrive('D', "d");
  }
  RunResult Go(const std::string& cfg, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-ScrLvl", "8", "-LogLvl", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCfg(cfg, args);
  }
  // The same file on both sides with the same stamp: the copy finds nothing to do.
  void Twin(const std::string& rel, const std::string& content = "same") {
    Write(S / rel, content);
    Write(D / rel, content);
    SetMtime(S / rel, 1000000000);
    SetMtime(D / rel, 1000000000);
  }
  void Dir(const fs::path& p) { fs::create_directories(p); }

  fs::path S;
  fs::path D;
};

}  // namespace e2e::walk
