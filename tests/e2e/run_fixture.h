// A run of the program with drives mapped in the test's folder and the log there, for the tests
// of run control, messages and the configuration.
#pragma once

#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace e2e {

class RunTest : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    // S: and D: are empty; Q: and E: hold empty directories that passes name as their roots.
    MapDrive('S', "s");
    MapDrive('D', "d");
    MapDrive('Q', "q");
    MapDrive('E', "e");
    for (const char* dir : {"q/My Dir", "q/data", "q/a", "q/y", "e/a;b", "e/a", "e/b", "e/y"}) {
      fs::create_directories(P(dir));
    }
    LogAt(P("zmr.log"));
  }
  // The configuration text, run with the log in the test folder and the further arguments.
  RunResult Cfg(const std::string& cfg, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"-log", P("zmr.log").string()});
    return RunCfg(cfg, args);
  }
};

}  // namespace e2e
