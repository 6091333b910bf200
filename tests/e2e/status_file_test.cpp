// The status file for monitoring (ZMR_STATUS): written when the run ends, whichever way it ends,
// in the text format of node_exporter's textfile collector; a path that cannot be written adds
// one warning and changes nothing else.
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "run_fixture.h"

namespace e2e {
namespace {

using namespace std::string_literals;

// What a small reader of the exposition format makes of a file: the gauges by name, and every
// departure from the format (a sample without its HELP and TYPE lines, another type, another
// label, a value that is no integer, a name given twice, no line feed at the end).
struct Status {
  std::map<std::string, long long> values;
  std::set<std::string> labels;  // the label sets seen
  std::string faults;
};

Status Parse(const std::string& text) {
  Status s;
  std::istringstream in(text);
  std::string line;
  std::string help;
  std::string type;
  if (text.empty() || text.back() != '\n') s.faults += "no line feed at the end\n";
  while (std::getline(in, line)) {
    const std::size_t blank = line.find(' ');
    if (line.rfind("# HELP ", 0) == 0) {
      const std::size_t end = line.find(' ', 7);
      help = line.substr(7, end - 7);
      if (end == std::string::npos || end + 1 >= line.size())
        s.faults += "HELP without a text: " + line + "\n";
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      type = line.substr(7);
      continue;
    }
    const std::size_t brace = line.find('{');
    const std::string name = line.substr(0, std::min(brace, blank));
    if (brace == std::string::npos || blank == std::string::npos || blank < brace) {
      s.faults += "no label: " + line + "\n";
      continue;
    }
    const std::size_t close = line.find("} ", brace);
    if (close == std::string::npos) {
      s.faults += "unclosed label: " + line + "\n";
      continue;
    }
    s.labels.insert(line.substr(brace, close + 1 - brace));
    if (help != name || type != name + " gauge") s.faults += "no HELP or TYPE gauge before: " + line + "\n";
    const std::string value = line.substr(close + 2);
    std::size_t used = 0;
    long long v = 0;
    try {
      v = std::stoll(value, &used);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != value.size()) s.faults += "not an integer: " + line + "\n";
    if (!s.values.emplace(name, v).second) s.faults += "twice: " + name + "\n";
    help.clear();
    type.clear();
  }
  return s;
}

// The gauges of the counters, in the order of the statistics lines.
std::map<std::string, long long> CounterValues(const Counts& c) {
  return {{"zmr_dirs_seen", c.dirsSrc},
          {"zmr_dirs_skipped", c.dirsSkip},
          {"zmr_dirs_deleted", c.dirsDel},
          {"zmr_dirs_created", c.dirsCreat},
          {"zmr_dir_eas_set", c.dirsEA},
          {"zmr_dir_meta_set", c.dirsMeta},
          {"zmr_files_seen", c.filesSrc},
          {"zmr_files_skipped", c.filesSkip},
          {"zmr_files_deleted", c.filesDel},
          {"zmr_files_copied", c.filesCopy},
          {"zmr_file_meta_set", c.filesMeta},
          {"zmr_warnings", c.warns},
          {"zmr_errors", c.errors},
          {"zmr_dirs_failed", c.failDirs},
          {"zmr_files_failed", c.failFiles},
          {"zmr_eas_failed", c.failEA},
          {"zmr_archive_failed", c.failArchive}};
}

class StatusFile : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    status_ = P("metrics/zmr.prom");
    fs::create_directories(status_.parent_path());
    SetEnv("ZMR_STATUS", status_.string());
  }

  // How a run ended, as the file tells it.
  struct End {
    int status = 0;
    bool aborted = false;
    bool failed = false;  // errors or failures reported
  };

  // Run, then check the file against the expected end: the exit status, whether it was aborted
  // or had failures, the counters, and an end time within the run's wall-clock span. Answers the
  // gauges read.
  std::map<std::string, long long> Expect(const std::function<RunResult()>& run, const End& want,
                                          const Counts& counts, const std::string& cfgLabel,
                                          const std::string& name) {
    const int status = want.status;
    fs::remove(status_);
    const std::int64_t before = WallSeconds();
    const RunResult r = run();
    const std::int64_t after = WallSeconds();
    EXPECT_EQ(r.status, status) << name;
    if (!fs::exists(status_)) {
      ADD_FAILURE() << name << ": no status file";
      return {};
    }
    const Status s = Parse(Read(status_));
    EXPECT_EQ(s.faults, "") << name;
    EXPECT_EQ(s.labels, std::set<std::string>{"{cfg=\"" + cfgLabel + "\"}"}) << name;
    std::map<std::string, long long> expected = CounterValues(counts);
    expected["zmr_last_run_status"] = status;
    expected["zmr_last_run_aborted"] = want.aborted ? 1 : 0;
    expected["zmr_last_run_failed"] = want.failed ? 1 : 0;
    std::map<std::string, long long> got = s.values;
    const long long end = got["zmr_last_run_end_seconds"];
    const long long spent = got["zmr_run_seconds"];
    EXPECT_TRUE(end >= before && end <= after) << name << ": " << end;
    EXPECT_TRUE(spent >= 0 && spent <= after - before) << name << ": " << spent;
    got.erase("zmr_last_run_end_seconds");
    got.erase("zmr_run_seconds");
    EXPECT_EQ(got, expected) << name;
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(Names(status_.parent_path()), std::vector<std::string>{"zmr.prom"}) << name;
    return s.values;
  }

  static std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string CfgPath() const { return P("zmr.cfg").string(); }

  fs::path status_;
};

const std::string kPass = "PathSrc S:\\\nPathDst D:\\\n";

TEST_F(StatusFile, FinishedRunAndItsCounters) {
  Write(P("s/a.txt"), "a");
  Write(P("s/sub/b.txt"), "b");
  const std::string pass = "PathSrc S:\\\nSkipSrcFile *.skip\nPathDst D:\\\n";
  const std::string cfg = pass + pass;
  Write(P("s/c.skip"), "c");
  Expect([&] { return Cfg(cfg); }, {},
         {.dirsSrc = 2, .dirsCreat = 1, .filesSrc = 6, .filesSkip = 2, .filesCopy = 2}, CfgPath(),
         "finished");
  // The next run replaces the file: nothing copied now.
  Expect([&] { return Cfg(cfg); }, {}, {.dirsSrc = 2, .filesSrc = 6, .filesSkip = 2}, CfgPath(), "again");
}

TEST_F(StatusFile, RunWithFailedFiles) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  Write(P("s/a.txt"), "a");
  Write(P("s/b.txt"), "b");
  SetEnv("ZMR_FAULTS", "DosCopy,*b.txt,5");
  // Failed files leave the exit status at 0; the counters and the failed flag tell them.
  Expect([&] { return Cfg(kPass); }, {.failed = true},
         {.filesSrc = 2, .filesCopy = 1, .errors = 1, .failFiles = 1}, CfgPath(), "failed files");
}

TEST_F(StatusFile, RunEndedByTheErrorLimit) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  Write(P("s/a.txt"), "a");
  Write(P("s/b.txt"), "b");
  Write(P("s/c.txt"), "c");
  SetEnv("ZMR_FAULTS", "DosCopy,*,5");
  Expect([&] { return Cfg("ErrExit 2\n" + kPass); }, {.status = 255, .aborted = true, .failed = true},
         {.filesSrc = 3, .errors = 2, .failFiles = 2}, CfgPath(), "ErrExit");
}

TEST_F(StatusFile, RunEndedByASignal) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  Write(P("s/a.txt"), "a");
  Write(P("s/b.txt"), "b");
  fs::remove(status_);
  // Stopped before its first copy, then told to end: the run ends at its next safe point.
  SetEnv("ZMR_FAULTS", "DosCopy,*a.txt,pause,1");
  Spawned run = SpawnCfg(kPass, {"-log", P("zmr.log").string()});
  ASSERT_TRUE(WaitStopped(run));
  Signal(run, SIGTERM);
  Continue(run);
  const RunResult r = Finish(run);
  EXPECT_EQ(r.status, 255);
  const Status s = Parse(Read(status_));
  EXPECT_EQ(s.faults, "");
  std::map<std::string, long long> v = s.values;
  EXPECT_EQ(v["zmr_last_run_status"], 255);
  EXPECT_EQ(v["zmr_last_run_aborted"], 1);
  EXPECT_EQ(v["zmr_last_run_failed"], 1);  // the interruption is an error
  EXPECT_EQ(v["zmr_errors"], 1);           // the interruption's own message
  EXPECT_EQ(v["zmr_files_copied"], static_cast<long long>(ReadTree(P("d")).size()));
  EXPECT_EQ(v.size(), 22u);
}

TEST_F(StatusFile, RunsThatEndEarly) {
  struct Case {
    const char* name;
    std::string content;  // "<none>": no configuration file
    int status;
    Counts counts;
    bool failed;  // the fatal message is an error
  };
  const Case cases[] = {
      // A fatal message through the run's end: counted in the run's errors.
      {"zero byte opening a line", "\0PathSrc S:\\\nPathDst D:\\\n"s, 255, {.errors = 1}, true},
      {"fatal after a pass", "PathSrc S:\\\nPathDst D:\\\nPath\0Src S:\\\n"s, 255, {.errors = 1}, true},
      // Ends before any pass: the file tells the status and that nothing was done.
      {"empty configuration", "", 255, {}, false},
      {"configuration not found", "<none>", 0, {}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(P("zmr.cfg"));
    if (c.content != "<none>") Write(P("zmr.cfg"), c.content);
    Expect(
        [&] {
          return Run({"-cfg", CfgPath(), "-log", P("zmr.log").string()});
        },
        {.status = c.status, .aborted = true, .failed = c.failed}, c.counts, CfgPath(), c.name);
  }
  // A log that cannot be opened ends the run before its passes too.
  Write(P("zmr.cfg"), "ScrLvl 2\n" + kPass);
  Expect(
      [&] {
        return Run({"-cfg", CfgPath(), "-log", P("no/such/dir/zmr.log").string()});
      },
      {.status = 255, .aborted = true}, {}, CfgPath(), "log not opened");
}

TEST_F(StatusFile, UnwritablePathAddsOneWarning) {
  const std::string cfg = kPass + kPass;
  // The run's own output without a status file: two passes, so the totals are written too.
  ClearEnv("ZMR_STATUS");
  Write(P("s/a.txt"), "a");
  const RunResult plain = Cfg(cfg, {"-LogNew"});
  const Counts totals{.filesSrc = 2, .filesCopy = 1};
  ASSERT_EQ(plain.screen, kStartLine + Header(1, "S:\\", "D:\\") + Stats({.filesSrc = 1, .filesCopy = 1}) +
                              Header(2, "S:\\", "D:\\") + Stats({.filesSrc = 1}) + Totals(totals) +
                              LastLine());
  const std::string tail = Totals(totals) + LastLine();
  const std::size_t cut = plain.screen.size() - tail.size();

  struct Case {
    const char* name;
    std::string path;  // below Root()
    std::string faults;
    std::string warning;
  };
  const std::string noDir = P("no/such/zmr.prom").string();
  const std::string isDir = P("metrics").string();
  const Case cases[] = {
      {"folder missing", noDir, "",
       Msg("Warn : ", "status file '" + noDir + "' not written, DosOpen:",
           "SYS0003: The system cannot find the path specified.")},
      // Not where the run started: the walk changes the current directories.
      {"a relative path", "zmr.prom", "",
       Msg("Warn : ", "status file 'zmr.prom' not written, not an absolute path.")},
      {"a directory in the way", isDir, "",
       Msg("Warn : ", "status file '" + isDir + "' not written, DosMove:", SysText(5))},
      {"disk full while writing", status_.string(), "DosWrite,*zmr.prom.tmp,112",
       Msg("Warn : ", "status file '" + status_.string() + "' not written, DosWrite:",
           "SYS0112: There is not enough space on the disk.")},
  };
  for (const Case& c : cases) {
    if (!c.faults.empty() && !FaultInjection()) continue;
    fs::remove_all(P("d"));
    fs::create_directories(P("d"));
    // An old status file stays as it was.
    Write(status_, "old\n");
    SetEnv("ZMR_STATUS", c.path);
    if (!c.faults.empty()) SetEnv("ZMR_FAULTS", c.faults);
    const RunResult r = Cfg(cfg, {"-LogNew"});
    ClearEnv("ZMR_FAULTS");
    // The same output with the one warning between the totals and the last line; the same log.
    const std::string expected = plain.screen.substr(0, cut) + Totals(totals) + c.warning + LastLine();
    EXPECT_EQ(r.screen, expected) << c.name;
    EXPECT_EQ(r.log, expected) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(Read(status_), "old\n") << c.name;
    EXPECT_EQ(Names(P("metrics")), std::vector<std::string>{"zmr.prom"}) << c.name;
    EXPECT_FALSE(fs::exists(c.path + ".tmp")) << c.name;
    EXPECT_FALSE(fs::exists(P("zmr.prom")) || fs::exists(P("s/zmr.prom"))) << c.name;
  }
}

// The alert rule the documentation gives, taken from README.md (the manual page gives the same),
// and evaluated the way Prometheus would over scrapes of the status file: it fires when no
// sample within the last 26 hours tells a successful run (the sum of its terms 0), or when the
// last run ended more than 26 hours ago.
struct AlertRule {
  std::vector<std::string> terms;  // the gauges summed inside min_over_time
  std::string endGauge;            // the gauge of the end time

  // One scrape: when it was taken and the gauges it read.
  struct Scrape {
    long long at;
    std::map<std::string, long long> values;
  };
  bool Fires(const std::vector<Scrape>& scrapes, long long now) const {
    constexpr long long kWindow = 26 * 3600;
    long long least = -1;
    for (const Scrape& s : scrapes) {
      if (s.at < now - kWindow || s.at > now) continue;
      long long sum = 0;
      for (const std::string& t : terms) sum += s.values.at(t);
      least = least < 0 ? sum : std::min(least, sum);
    }
    return least > 0 || now - scrapes.back().values.at(endGauge) > kWindow;
  }
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

AlertRule TheDocumentedRule() {
  const fs::path source = fs::path(ZMR_EXAMPLES).parent_path();
  const std::string readme = ReadText(source / "README.md");
  static const std::regex kRule(
      R"(\nmin_over_time\(\(([a-z_ +]+)\)\[26h:\]\) > 0 or time\(\) - ([a-z_]+) > 26 \* 3600\n)");
  std::smatch m;
  AlertRule rule;
  if (!std::regex_search(readme, m, kRule)) {
    ADD_FAILURE() << "README.md gives no alert rule of the form the test evaluates";
    return rule;
  }
  // The manual page gives the same rule, its minus signs escaped.
  const std::string escaped = ReadText(source / "doc/zmr.1");
  std::string page;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '-') continue;
    page.push_back(escaped[i]);
  }
  EXPECT_NE(page.find(m.str().substr(1)), std::string::npos) << "zmr(1) gives another alert rule";
  std::istringstream sum(m[1].str());
  for (std::string term; sum >> term;)
    if (term != "+") rule.terms.push_back(term);
  rule.endGauge = m[2].str();
  return rule;
}

// A pass whose source is not there ends the run "Finished" with status 0: the failed flag tells
// it, and the documented alert fires on it once no run has succeeded for 26 hours.
TEST_F(StatusFile, FailedPassesAndTheAlertRule) {
  const AlertRule rule = TheDocumentedRule();
  ASSERT_FALSE(rule.terms.empty());
  Write(P("s/a.txt"), "a");
  fs::create_directories(P("elsewhere"));
  fs::create_symlink(P("elsewhere"), P("s/link"));
  // The link is copied as a link.
  const auto clean =
      Expect([&] { return Cfg(kPass); }, {}, {.filesSrc = 2, .filesCopy = 2}, CfgPath(), "clean run");
  const long long day = 24 * 3600;
  // Daily clean runs: the rule stays quiet; a clean run that is the last for over 26 hours fires it.
  const long long t = clean.at(rule.endGauge);
  EXPECT_FALSE(rule.Fires({{t - day, clean}, {t + 3600, clean}}, t + 3600));
  EXPECT_TRUE(rule.Fires({{t, clean}, {t + 27 * 3600, clean}}, t + 27 * 3600));

  struct Case {
    const char* name;
    std::string cfg;
    End end;
    Counts counts;
  };
  const Case cases[] = {
      {"source missing", "PathSrc S:\\nosuch\nPathDst D:\\\n", {.failed = true}, {.errors = 1}},
      {"drive not mapped", "PathSrc X:\\\nPathDst D:\\\n", {.failed = true}, {.warns = 1, .errors = 1}},
      {"source through a link", "PathSrc S:\\link\nPathDst D:\\\n", {.failed = true}, {.errors = 1}},
      {"error limit",
       "ErrExit 1\nPathSrc S:\\nosuch\nPathDst D:\\\n",
       {.status = 255, .aborted = true, .failed = true},
       {.errors = 1}},
  };
  for (const Case& c : cases) {
    const auto failed = Expect([&] { return Cfg(c.cfg); }, c.end, c.counts, CfgPath(), c.name);
    const long long end = failed.at(rule.endGauge);
    // Every run failing like this one for a day: the alert fires within 26 hours of the last
    // success; while a successful run's sample is still within the window it does not.
    EXPECT_TRUE(
        rule.Fires({{end - day, failed}, {end, failed}, {end + 2 * 3600 + 1, failed}}, end + 2 * 3600 + 1))
        << c.name;
    EXPECT_FALSE(rule.Fires({{end - day, clean}, {end, failed}}, end + 3600)) << c.name;
  }
}

// ZMR_FAILED_STATUS, the setting of the systemd unit: a run that finished with errors or
// failures exits with that status instead of 0; every other end keeps its own; a value that is
// no status adds one warning and changes nothing.
TEST_F(StatusFile, FailedStatusForAServiceManager) {
  Write(P("s/a.txt"), "a");
  const std::string missing = "ScrLvl 2\nPathSrc S:\\nosuch\nPathDst D:\\\n";
  const std::string refused = Err("PathSrc 'S:\\nosuch' ignored. DosSetCurrentDir:",
                                  "SYS0003: The system cannot find the path specified.");
  struct Case {
    const char* name;
    const char* setting;  // nullptr: not set
    std::string cfg;
    End end;
    std::string screen;  // between the start and the last line
  };
  const std::string notUsed = " not used, not a status from 1 to 255.";
  const Case cases[] = {
      {"without the setting", nullptr, missing, {.failed = true}, refused},
      {"empty setting", "", missing, {.failed = true}, refused},
      {"clean run", "1", "ScrLvl 2\nPathSrc S:\\\nPathDst D:\\\n", {}, ""},
      {"failed pass", "1", missing, {.status = 1, .failed = true}, refused},
      {"another status", "75", missing, {.status = 75, .failed = true}, refused},
      {"aborted run",
       "1",
       "ErrExit 1\n" + missing,
       {.status = 255, .aborted = true, .failed = true},
       refused},
      {"not a number", "yes", missing, {.failed = true}, refused + Wrn("ZMR_FAILED_STATUS 'yes'" + notUsed)},
      {"zero", "0", missing, {.failed = true}, refused + Wrn("ZMR_FAILED_STATUS '0'" + notUsed)},
      {"too large", "256", missing, {.failed = true}, refused + Wrn("ZMR_FAILED_STATUS '256'" + notUsed)},
  };
  for (const Case& c : cases) {
    fs::remove_all(P("d"));
    fs::create_directories(P("d"));
    if (c.setting != nullptr)
      SetEnv("ZMR_FAILED_STATUS", c.setting);
    else
      ClearEnv("ZMR_FAILED_STATUS");
    const bool warned = c.screen.find("Warn") != std::string::npos;
    const Counts counts = c.cfg.find("nosuch") != std::string::npos
                              ? Counts{.warns = warned ? 1u : 0u, .errors = 1}
                              : Counts{.filesSrc = 1, .filesCopy = 1};
    RunResult r;
    Expect(
        [&] {
          r = Cfg(c.cfg);
          return r;
        },
        c.end, counts, CfgPath(), c.name);
    EXPECT_EQ(r.screen, kStartLine + c.screen + LastLine(c.end.aborted)) << c.name;
    EXPECT_EQ(ReadTree(P("d")).size(), c.end.failed ? 0u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace e2e
