// Signals at any moment of a run, from the instant the process holds its handlers: every one
// ends the run with the interruption's line, the last line and status 255, on the screen and in
// the log once it is open, and none ends the process by the signal. Judged on the real program
// with real signals, the backups by an independent comparison with their sources.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "backup_fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// SIGHUP, SIGINT and SIGTERM as bits of the masks that /proc/PID/status shows.
constexpr unsigned long long kCaughtBits =
    (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));

// A mask line of /proc/PID/status ("SigCgt:", "SigBlk:"); false when the process is gone.
bool ReadMask(const std::string& statusPath, const std::string& key, unsigned long long* mask) {
  std::ifstream in(statusPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    *mask = std::stoull(line.substr(key.size()), nullptr, 16);
    return true;
  }
  return false;
}

const char* SigName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM"; }

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines between the interruption's line and the last line: only statistics and totals.
bool OnlyStatsBetween(const std::string& middle) {
  std::istringstream in(middle);
  std::string line;
  std::getline(in, line);  // the text starts with a line feed
  while (std::getline(in, line))
    if (line.rfind("Stat : ", 0) != 0 && line != "Info : \t\tTotal ") return false;
  return true;
}

// What one run showed, judged: "" when it is one of the two allowed ends.
std::string JudgeEnd(const RunResult& r, int sig, bool* interrupted) {
  const std::string told = Err(std::string("interrupted by ") + SigName(sig) + ", run aborted.");
  const std::size_t at = r.screen.find(told);
  *interrupted = at != std::string::npos;
  std::ostringstream bad;
  if (r.screen.rfind(kStartLine, 0) != 0) bad << "no start line first; ";
  if (*interrupted) {
    const std::string tail = r.screen.substr(at);
    if (r.status != 255) bad << "status " << r.status << "; ";
    if (tail.size() < told.size() + LastLine(true).size() ||
        tail.compare(tail.size() - LastLine(true).size(), std::string::npos, LastLine(true)) != 0)
      bad << "not ended by the Aborted line; ";
    else if (!OnlyStatsBetween(tail.substr(told.size(), tail.size() - told.size() - LastLine(true).size())))
      bad << "more than statistics after the interruption; ";
    if (!r.log.empty()) {
      if (r.log.rfind(kStartLine, 0) != 0) bad << "the log lacks its start line; ";
      if (r.log.size() < tail.size() ||
          r.log.compare(r.log.size() - tail.size(), std::string::npos, tail) != 0)
        bad << "the log does not end as the screen; ";
    }
  } else {
    // The signal came once the end was decided: the run ends as it would have without it.
    const std::string last = LastLine(false);
    if (r.status != 0) bad << "status " << r.status << " without the interruption's line; ";
    if (r.screen.size() < last.size() ||
        r.screen.compare(r.screen.size() - last.size(), std::string::npos, last) != 0)
      bad << "not ended by the Finished line; ";
    if (!r.log.empty() && (r.log.size() < last.size() ||
                           r.log.compare(r.log.size() - last.size(), std::string::npos, last) != 0))
      bad << "the log does not end with the Finished line; ";
  }
  // Nothing of a signal may show as a failure of the work under way.
  if (Count(r.screen, "\nError: ") != (*interrupted ? 1u : 0u) ||
      r.screen.find("\nWarn : ") != std::string::npos || r.screen.find("\nFatal: ") != std::string::npos)
    bad << "other errors or warnings; ";
  return bad.str();
}

// The kinds of run, from one that reads only a global part to one of many files and large ones.
struct Kind {
  const char* name;
  std::vector<std::string> trees;  // source folders below S:\, one pass each
};

class SignalsTest : public BackupTest {
 protected:
  static constexpr int kWorkers = 6;

  // A source folder of dirs x files small files and `big` files of 4 MiB.
  void MakeTree(const std::string& name, int dirs, int files, int big) {
    for (int d = 0; d < dirs; ++d)
      for (int f = 0; f < files; ++f)
        File(Src(name + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
             name + " file " + std::to_string(d * 1000 + f));
    for (int b = 0; b < big; ++b)
      File(Src(name + "/big" + std::to_string(b) + ".bin"), std::string(4 << 20, static_cast<char>('a' + b)));
  }

  // The configuration of a kind for one worker: its backups lie in D:\w<worker>.
  static std::string Cfg(const Kind& k, int worker) {
    std::string cfg = "ScrLvl 4\nLogLvl 4\n";
    for (const std::string& t : k.trees)
      cfg += "PathSrc S:\\" + t + "\nSubDir yes\nPathDst D:\\w" + std::to_string(worker) + "\\" + t + "\n";
    return cfg;
  }

  fs::path CfgPath(int worker, std::size_t kind) const {
    return P("w" + std::to_string(worker) + "-" + std::to_string(kind) + ".cfg");
  }
  fs::path LogPath(int worker) const { return P("w" + std::to_string(worker) + ".log"); }

  // -all: every run copies every file again over its backup, so that runs keep their length.
  Spawned Start(int worker, std::size_t kind) {
    fs::remove(LogPath(worker));
    return Spawn(
        {"-cfg", CfgPath(worker, kind).string(), "-log", LogPath(worker).string(), "-LogNew", "-all"});
  }
  RunResult End(Spawned& run, int worker) {
    RunResult r = Finish(run);
    if (fs::exists(LogPath(worker))) r.log = Mask(Read(LogPath(worker)));
    return r;
  }

  // The backups of a worker against their sources; contents only when asked (the last look).
  std::string Backups(const Kind& k, int worker, bool content) const {
    std::string out;
    for (const std::string& t : k.trees)
      out +=
          DiffTrees(ReadTree(Src(t), content), ReadTree(D("w" + std::to_string(worker) + "/" + t), content));
    return out;
  }
};

// Waits until the process holds the handlers of the three signals; false when it ended first.
bool WaitCaught(int pid) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
  unsigned long long mask = 0;
  while (Clock::now() < until) {
    if (!ReadMask(status, "SigCgt:", &mask)) return false;
    if ((mask & kCaughtBits) == kCaughtBits) return true;
  }
  return false;
}

struct Tally {
  std::mutex mu;
  std::vector<std::string> faults;
  unsigned interrupted = 0, finished = 0, early = 0, earlyInterrupted = 0;
  std::map<std::string, unsigned> byKind;  // interrupted runs of each kind
};

const std::vector<Kind> kKinds = {{"global part only", {}},
                                  {"a tiny tree", {"tiny"}},
                                  {"two passes", {"tiny", "mid"}},
                                  {"a large tree", {"large"}}};
#ifdef __SANITIZE_THREAD__
// ThreadSanitizer makes a run of helpers take a second or more: fewer runs keep the test short
// (the other builds send the 252).
constexpr int kRunsEach = 12;
constexpr int kLargeDirs = 20, kLargeFiles = 40, kLargeBig = 4;
#else
constexpr int kLargeDirs = 60, kLargeFiles = 80, kLargeBig = 16;
constexpr int kRunsEach = 42;  // of every worker: 252 signals in all
#endif

class SignalStorm : public SignalsTest {
 protected:
  // Each worker first runs every kind once without a signal: it makes the backups, shows the
  // undisturbed end, and tells how long a run of the kind takes.
  void Prime(int w) {
    lengths_[w].resize(kKinds.size());
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      Write(CfgPath(w, k), Cfg(kKinds[k], w));
      const Clock::time_point t0 = Clock::now();
      Spawned run = Start(w, k);
      const RunResult r = End(run, w);
      lengths_[w][k] = std::chrono::duration<double>(Clock::now() - t0).count();
      bool interrupted = true;
      ASSERT_EQ(JudgeEnd(r, SIGTERM, &interrupted), "") << r.screen;
      ASSERT_FALSE(interrupted);
      ASSERT_EQ(Backups(kKinds[k], w, true), "");
    }
  }

  // One run of kind k on worker w with a signal after delay seconds, and again gapUs later unless
  // that is negative: "" when it ended well.
  std::string OneRun(int w, std::size_t k, int sig, double delay, bool early, int gapUs, bool* interrupted) {
    Spawned run = Start(w, k);
    std::string fault;
    if (!WaitCaught(run.pid)) {
      fault = "the handlers never showed";
    } else {
      const Clock::time_point at =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
      while (Clock::now() < at) {
      }
      Signal(run, sig);
      // The same request twice, as timeout sends it to the process and then to its group: the
      // second within a fraction of a millisecond, mostly after the first was taken.
      if (gapUs >= 0) {
        const Clock::time_point again = Clock::now() + std::chrono::microseconds(gapUs);
        while (Clock::now() < again) {
        }
        Signal(run, sig);
      }
    }
    const RunResult r = End(run, w);
    if (fault.empty()) fault = JudgeEnd(r, sig, interrupted);
    // A large run takes far longer than two milliseconds: such a signal always interrupts it.
    if (fault.empty() && early && k == kKinds.size() - 1 && !*interrupted)
      fault = "a large run not interrupted";
    if (fault.empty()) fault = Backups(kKinds[k], w, false);
    if (!fault.empty()) fault += "\n" + r.screen + "\n--- log:" + r.log;
    return fault;
  }

  void Work(int w) {
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    std::mt19937 rng(static_cast<unsigned>(w * 7919 + 17));
    for (int i = 0; i < kRunsEach; ++i) {
      const std::size_t k = static_cast<std::size_t>(i) % kKinds.size();
      const int sig = kSignals[rng() % 3];
      // Half of them in the first two milliseconds (a tenth of those at once), the others
      // anywhere in the run's length and a little past it.
      const bool early = rng() % 2 == 0;
      const double delay = early ? (rng() % 10 == 0 ? 0.0 : std::uniform_real_distribution<>(0, 0.002)(rng))
                                 : std::uniform_real_distribution<>(0, lengths_[w][k] * 1.2)(rng);
      // A quarter of them sent twice, the second up to 0.3 ms after the first.
      const int gapUs = rng() % 4 == 0 ? static_cast<int>(rng() % 300) : -1;
      bool interrupted = false;
      const std::string fault = OneRun(w, k, sig, delay, early, gapUs, &interrupted);
      std::lock_guard lock(tally_.mu);
      if (!fault.empty())
        tally_.faults.push_back(std::string(kKinds[k].name) + ", " + SigName(sig) +
                                (gapUs >= 0 ? " twice" : "") + " after " + std::to_string(delay * 1000) +
                                " ms: " + fault);
      (interrupted ? tally_.interrupted : tally_.finished) += 1;
      if (early) ++tally_.early;
      if (early && interrupted) ++tally_.earlyInterrupted;
      if (interrupted) ++tally_.byKind[kKinds[k].name];
    }
  }

  std::vector<std::vector<double>> lengths_ = std::vector<std::vector<double>>(kWorkers);
  Tally tally_;
};

TEST_F(SignalStorm, EverySignalFromTheFirstMomentEndsTheRunWithItsLastLineAndStatus255) {
  MakeTree("tiny", 1, 3, 0);
  MakeTree("mid", 8, 25, 1);
  MakeTree("large", kLargeDirs, kLargeFiles, kLargeBig);
  for (int w = 0; w < kWorkers; ++w) ASSERT_NO_FATAL_FAILURE(Prime(w));
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back([this, w] { Work(w); });
  for (std::thread& t : threads) t.join();

  for (const std::string& f : tally_.faults) ADD_FAILURE() << f;
  EXPECT_EQ(tally_.interrupted + tally_.finished, static_cast<unsigned>(kWorkers * kRunsEach));
  // Most signals come while there is a run to interrupt, of every kind.
  EXPECT_GE(tally_.interrupted, static_cast<unsigned>(kWorkers * kRunsEach / 2));
  for (const Kind& k : kKinds) EXPECT_GT(tally_.byKind[k.name], 0u) << k.name;
  std::printf(
      "signals: %u interrupted, %u after the end was decided; %u in the first 2 ms (%u interrupted)\n",
      tally_.interrupted, tally_.finished, tally_.early, tally_.earlyInterrupted);
  std::printf("run lengths of worker 0 (s):");
  for (double l : lengths_[0]) std::printf(" %.3f", l);
  std::printf("\n");
  for (int w = 0; w < kWorkers; ++w)
    for (const Kind& k : kKinds) EXPECT_EQ(Backups(k, w, true), "") << "worker " << w << ", " << k.name;
}

// ---- A signal at every line of a run, the run stopped just before the line is written.

struct PhaseCase {
  const char* what;
  std::vector<std::string> args;  // besides -log
  const char* faults;             // the pause
  std::vector<int> signals;       // sent while the run is stopped
  int status;
};

// A pause just before the n-th write to the screen (a rule whose code is 0 lets the calls it
// takes pass).
std::string BeforeScreenWrite(std::size_t n) {
  return (n > 1 ? "DosWrite,,0," + std::to_string(n - 1) + ";" : std::string()) + "DosWrite,,pause,1";
}

class SignalPhases : public SignalsTest {
 protected:
  void SetUp() override {
    SignalsTest::SetUp();
    MakeTree("tiny", 1, 3, 0);
    MakeTree("mid", 2, 4, 0);
    Write(CfgPath(0, 0), Cfg({"two passes", {"tiny", "mid"}}, 0));
  }

  RunResult RunStopped(const PhaseCase& c) {
    SetEnv("ZMR_FAULTS", c.faults);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-log", LogPath(0).string(), "-LogNew"});
    fs::remove(LogPath(0));
    Spawned run = Spawn(args);
    EXPECT_TRUE(WaitStopped(run)) << "never stopped";
    for (int sig : c.signals) Signal(run, sig);
    Continue(run);
    RunResult r = End(run, 0);
    ClearEnv("ZMR_FAULTS");
    return r;
  }
};

TEST_F(SignalPhases, ASignalAtEveryLineOfARunEndsItInterruptedUntilItsEndIsDecided) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const std::string cfg = CfgPath(0, 0).string();
  // The undisturbed run over the backups that a first run made: its screen lines, of which the
  // last five are FinishRun's.
  ASSERT_EQ(RunCfg(Read(CfgPath(0, 0))).status, 0);
  const RunResult plain = RunCfg(Read(CfgPath(0, 0)), {"-log", LogPath(0).string(), "-LogNew", "-all"});
  ASSERT_EQ(plain.status, 0) << plain.screen;
  const std::size_t lines =
      Count(plain.screen, "\n****** ") + Count(plain.screen, "\nInfo : ") + Count(plain.screen, "\nStat : ");
  ASSERT_EQ(lines, 20u) << plain.screen;
  for (std::size_t n = 1; n <= lines; ++n) {
    const int sig = n % 3 == 0 ? SIGHUP : n % 3 == 1 ? SIGINT : SIGTERM;
    const std::string faults = BeforeScreenWrite(n);
    const bool decided = n > lines - 5;
    SCOPED_TRACE("before screen line " + std::to_string(n));
    const RunResult r = RunStopped({"", {"-cfg", cfg, "-all"}, faults.c_str(), {sig}, decided ? 0 : 255});
    bool interrupted = false;
    EXPECT_EQ(JudgeEnd(r, sig, &interrupted), "") << r.screen << "\n--- log:" << r.log;
    EXPECT_EQ(interrupted, !decided) << r.screen;
    if (decided) {
      EXPECT_EQ(r.screen, plain.screen);
    }
    EXPECT_EQ(Backups({"", {"tiny", "mid"}}, 0, true), "");
  }
}

// The screen of a run interrupted by sig after what it showed before (a run interrupted before
// its start line shows it first).
std::string Told(int sig, const std::string& before = "") {
  return kStartLine + before + Err(std::string("interrupted by ") + SigName(sig) + ", run aborted.") +
         LastLine(true);
}

TEST_F(SignalPhases, SignalsAroundTheStartTheEarlyEndsAndTheLastLine) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  const std::string cfg = CfgPath(0, 0).string();
  const std::string missing = P("none.cfg").string();
  const std::string last = BeforeScreenWrite(20);
  ASSERT_EQ(RunCfg(Read(CfgPath(0, 0))).status, 0);
  const RunResult plain = RunCfg(Read(CfgPath(0, 0)));
  const std::string header = Header(1, "S:\\tiny", "D:\\w0\\tiny");
  struct Case {
    PhaseCase run;
    std::string screen;
    bool logged;  // the log holds the same as the screen
  };
  const std::vector<Case> cases = {
      {{"while the configuration is looked for",
        {"-cfg", cfg},
        "DosQueryPathInfo,*w0-0.cfg,pause,1",
        {SIGTERM},
        255},
       Told(SIGTERM),
       false},
      {{"while it is read", {"-cfg", cfg}, "DosRead,*w0-0.cfg,pause,1", {SIGINT}, 255}, Told(SIGINT), false},
      {{"while the log is opened", {"-cfg", cfg}, "DosOpenL,*w0.log,pause,1", {SIGHUP}, 255},
       Told(SIGHUP, header),
       true},
      {{"while the pass is prepared", {"-cfg", cfg}, "DosOpenL,*00000000.zmr,pause,1", {SIGTERM}, 255},
       Told(SIGTERM, header),
       true},
      {{"before a missing configuration is told",
        {"-cfg", missing},
        "DosQueryPathInfo,*none.cfg,pause,1",
        {SIGTERM},
        255},
       Told(SIGTERM),
       false},
      {{"before an option error is told", {"-cfg", cfg, "-bad"}, "DosWrite,,pause,1", {SIGINT}, 255},
       "\n! unknown option '-bad'." + Told(SIGINT),
       false},
      // From the usage text and the last line on, the end is decided: even a second signal waits.
      {{"while the usage text is written", {"-h"}, "DosWrite,,pause,1", {SIGINT, SIGTERM}, 0}, kUsage, false},
      {{"while the last line is written", {"-cfg", cfg}, last.c_str(), {SIGTERM, SIGHUP}, 0},
       plain.screen,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.what);
    const RunResult r = RunStopped(c.run);
    EXPECT_EQ(r.status, c.run.status);
    EXPECT_EQ(r.screen, c.screen);
    EXPECT_EQ(r.log, c.logged ? c.screen : "");
  }
}

// Every thread but the program's own blocks the three signals for its whole life, so that a
// signal stops the program's thread in what it waits for: checked on the running program, with
// its listing, copy and close helpers started (the close helpers come with replaced files).
TEST_F(SignalsTest, EveryHelperThreadBlocksTheSignals) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  MakeTree("mid", 8, 25, 2);
  Write(CfgPath(0, 0), Cfg({"one pass", {"mid"}}, 0));
  ASSERT_EQ(RunCfg(Read(CfgPath(0, 0))).status, 0);
  SetEnv("ZMR_READAHEAD", "on");
  // Stopped before the pass's statistics, the helpers of its walk still there.
  SetEnv("ZMR_FAULTS", BeforeScreenWrite(6));
  Spawned run = Spawn({"-cfg", CfgPath(0, 0).string(), "-all"});
  ASSERT_TRUE(WaitStopped(run));
  std::size_t helpers = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(run.pid) + "/task")) {
    if (task.path().filename() == std::to_string(run.pid)) continue;
    unsigned long long blocked = 0;
    ASSERT_TRUE(ReadMask((task.path() / "status").string(), "SigBlk:", &blocked));
    EXPECT_EQ(blocked & kCaughtBits, kCaughtBits) << "thread " << task.path().filename();
    ++helpers;
  }
  EXPECT_GE(helpers, 2u) << "the run started its helpers";
  const RunResult r = Finish(run);
  EXPECT_EQ(r.status, 0) << r.screen;
}

}  // namespace
}  // namespace e2e
