// The configuration and log files: where they are looked for, what is refused, how the text is
// read, and how the log is created, appended to and replaced.
#include "run_fixture.h"

namespace e2e {
namespace {

class RunFiles : public RunTest {};

// The smallest configuration that runs one pass, 24 bytes long, over the empty S: and D: drives.
const std::string kPass = "PathSrc S:\\\nPathDst D:\\\n";

// Refusals found before the start line show only the error. A bad structure is found while the
// text is being worked through, so the pass on the first two lines has already run when the third
// is refused. The size rows pad kPass with semicolons: 1048552 of them make exactly 1 MiB, which
// is accepted, and one more is refused.
TEST_F(RunFiles, ConfigurationFileRefusals) {
  const std::string cfg = P("zmr.cfg").string();
  // Contents with a zero byte are built with an explicit length, as the plain constructor would
  // stop at that byte. For the zero byte opening a line that is 1 + 24 = 25.
  struct Case {
    const char* name;
    std::string content;  // "<dir>": a directory; "<none>": absent
    std::string screen;
    int status;
  } cases[] = {
      {"missing", "<none>", "\n! configuration file '" + cfg + "' not found, aborted.\n" + kUsage, 0},
      {"empty", "", "\n! file '" + cfg + "' is empty, aborted.\n", 255},
      {"directory", "<dir>", "\n! '" + cfg + "' is directory, aborted.\n", 255},
      {"1 MiB and one byte", kPass + std::string(1048577 - kPass.size(), ';'),
       "\n! file '" + cfg + "' size too large, aborted.\n", 255},
      {"exactly 1 MiB", kPass + std::string(1048576 - kPass.size(), ';'),
       kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine(), 0},
      {"no line end at the end", "PathSrc S:\\\r\nPathDst D:\\",
       kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine(), 0},
      {"zero byte inside a line",
       std::string("PathSrc S:\\\nPathDst D:\\\nPath\0Src S:\\\nPathDst D:\\\n", 46),
       kStartLine + EmptyPass(1, "S:\\", "D:\\") +
           Fatal(3, "incorrect configuration file structure, aborted.") + LastLine(true),
       255},
      // A zero byte at the start of a line must not end the configuration in silence.
      {"zero byte opening a line", std::string("\0PathSrc S:\\\nPathDst D:\\\n", 25),
       kStartLine + Fatal(1, "incorrect configuration file structure, aborted.") + LastLine(true), 255},
  };
  for (const Case& c : cases) {
    // The previous row may have left a file or a directory under this name; remove_all clears
    // either and accepts an absent path.
    fs::remove_all(P("zmr.cfg"));
    // The two markers are distinct from an empty string, which writes a real file of zero bytes
    // and has its own refusal.
    if (c.content == "<dir>") {
      fs::create_directories(P("zmr.cfg"));
    } else if (c.content != "<none>") {
      Write(P("zmr.cfg"), c.content);
    }
    const RunResult r = Run({"-cfg", cfg, "-log", P("zmr.log").string()});
    EXPECT_EQ(r.screen, c.screen) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST_F(RunFiles, BesideTheProgramByDefault) {
  // The program gets a folder of its own, so the default names can be tested without any -cfg or
  // -log argument.
  const fs::path bin = InstallBinary(P("bin"));
  // No configuration beside the program: its path in drive form names the file.
  RunResult r = RunBinary(bin, {});
  // Turns the host path into the form the program prints: /x/bin becomes C:\x\bin. The lambda
  // works on a copy of the string.
  const std::string drivePath = "C:" + [&] {
    std::string s = P("bin").string();
    for (char& ch : s) ch = ch == '/' ? '\\' : ch;
    return s;
  }();
  EXPECT_EQ(r.screen, "\n! configuration file '" + drivePath + "\\zmr.cfg' not found, aborted.\n" + kUsage);
  EXPECT_EQ(r.status, 0);

  Write(P("bin/zmr.cfg"), kPass);
  r = RunBinary(bin, {});
  EXPECT_EQ(r.screen, kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine());
  EXPECT_EQ(r.status, 0);
  // Screen and log default to the same level, so the texts match. A single run in the log also
  // shows that the refused run before it wrote nothing there.
  EXPECT_EQ(Mask(Read(P("bin/zmr.log"))), kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine());
}

// The folder's path alone is at least 256 characters, so adding "\zmr.cfg" takes it past the 259
// limit.
TEST_F(RunFiles, DefaultNameTooLongForItsBuffer) {
  std::string deep = "deep";
  while (P(deep).string().size() < 256) deep += "/dddddddddd";
  const fs::path bin = InstallBinary(P(deep));
  // The configuration does exist, so the failure can't be mistaken for a missing file.
  Write(P(deep + "/zmr.cfg"), kPass);
  const RunResult r = RunBinary(bin, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.screen.find("path too long, aborted."), std::string::npos) << r.screen;
  // The run must end before its start line is printed.
  EXPECT_EQ(r.screen.find("started"), std::string::npos) << r.screen;
}

// The order of the runs matters, since each one finds the log its predecessor left. Before the
// LogNew keyword is tried the log already holds one run, so appending would give two.
TEST_F(RunFiles, LogCreatedAppendedReplaced) {
  const std::string once = kStartLine + EmptyPass(1, "S:\\", "D:\\") + LastLine();
  RunResult r = Cfg(kPass);
  EXPECT_EQ(r.log, once);
  r = Cfg(kPass);
  EXPECT_EQ(r.log, once + once);
  r = Cfg(kPass, {"-LogNew"});
  EXPECT_EQ(r.log, once);
  r = Cfg("LogNew yes\n" + kPass);
  EXPECT_EQ(r.log, once);
}

TEST_F(RunFiles, NoLogWithoutPassKeywordOrAtLevelZero) {
  // The first text has no pass at all, the second has one but logs at level zero. The explicit
  // std::string gives both list elements the same type, which the loop's braced list needs.
  for (const std::string& cfg : {std::string("ScrLvl 4\n; nothing else\n"), "LogLvl 0\n" + kPass}) {
    const RunResult r = Cfg(cfg);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(P("zmr.log"))) << cfg;
  }
}

TEST_F(RunFiles, LogFileRefusals) {
  const std::string log = P("logdir").string();
  fs::create_directories(P("logdir"));
  // RunCfg is used because Cfg would add a second -log and the run would stop at the duplicate
  // option. No pass header is expected: the run ends before its pass starts.
  RunResult r = RunCfg("bogus\n" + kPass, {"-log", log});
  // The start line and the global part's messages come first: the log opens at its end.
  EXPECT_EQ(r.screen, kStartLine + Wrn(1, "unknown keyword 'bogus', ignored.") + "\n! '" + log +
                          "' is directory, aborted.\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(RunFiles, FailedCallsEndTheRun) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  const std::string cfg = P("zmr.cfg").string();
  const std::string log = P("zmr.log").string();
  // A rule names the call, the file pattern and the error code to return; the code comes back in
  // the message as "rc=". Only the log's failure follows the start line, because the configuration
  // is read before that line and the log is opened after it.
  struct Case {
    const char* faults;
    std::string screen;
  } cases[] = {
      {"DosQueryPathInfo,*zmr.cfg,5", "\n! file '" + cfg + "' error, aborted.\n"},
      {"DosOpenL,*zmr.cfg,4", "\n! file '" + cfg + "' error, aborted.\n  DosOpen: rc=4\n"},
      {"DosRead,*zmr.cfg,30", "\n! file '" + cfg + "' error, aborted.\n  DosRead: rc=30\n"},
      {"DosSetFilePtrL,*zmr.log,25",
       kStartLine + "\n! file '" + log + "' error, aborted.\n  DosSetFilePtrL: rc=25\n"},
  };
  for (const Case& c : cases) {
    // Setting the variable again replaces the previous row's rule, so each run meets just one
    // fault.
    SetEnv("ZMR_FAULTS", c.faults);
    const RunResult r = Cfg(kPass);
    EXPECT_EQ(r.screen, c.screen) << c.faults;
    EXPECT_EQ(r.status, 255) << c.faults;
  }
}

}  // namespace
}  // namespace e2e
