// End-to-end harness: a temporary tree with drives mapped into it, the real zmr binary run with
// arguments and environment, and what it leaves: screen output, log, exit status, trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;     // the exit status as a shell sees it (255 for -1)
  std::string screen;  // standard output, date-and-time texts masked
  std::string log;     // the log file (when one was given with LogAt), masked
};

// A run started without waiting for it (Harness::Spawn).
struct Spawned {
  int pid = -1;
  int outFd = -1;  // the screen, read by Finish
  bool ended = false;
  int wstatus = 0;
};

// One entry of a tree as an independent observer sees it (not through the program's layer).
struct Entry {
  char type = '?';  // 'f' file, 'd' directory, 'l' link, '?' other
  std::uint64_t size = 0;
  unsigned mode = 0;                          // permission bits
  unsigned uid = 0;                           // owner
  unsigned gid = 0;                           // group
  std::int64_t mtimeNs = 0;                   // modification time in nanoseconds (directories: see ReadTree)
  std::string content;                        // files only
  std::string target;                         // links only: the target text
  std::int64_t allocated = -1;                // bytes allocated (files, with TreeDetail::Full; else -1)
  std::map<std::string, std::string> xattrs;  // every user.* xattr, DOSATTRIB included
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;  // relative path with '/' -> entry

// The wall clock in whole seconds, read as the program reads it. std::time() may lag it by a
// clock tick across a second's edge, so a span taken with it can miss a time the program wrote.
std::int64_t WallSeconds();

// Replace every 24-character date-and-time text by "<time>" and the seconds of "Time spent N sec."
// by "N".
std::string Mask(const std::string& text);

// What ReadTree records beyond type, size, mode, owner, file and link times, link targets and
// xattrs: Full adds the modification times of directories and the bytes files occupy.
enum class TreeDetail { Basic, Full };
// Read a tree: every entry below root (not root itself).
Tree ReadTree(const fs::path& root, bool withContent = true, TreeDetail detail = TreeDetail::Basic);
// A readable list of the differences between two trees ("" when equal). allocMargin: the bytes
// by which the space two files occupy may differ (compared only where ReadTree recorded it).
std::string DiffTrees(const Tree& a, const Tree& b, bool compareMtime = true, bool compareXattrs = true,
                      std::uint64_t allocMargin = 0);

class Harness : public ::testing::Test {
 public:
  // Files.
  static void Write(const fs::path& p, const std::string& content);
  static std::string Read(const fs::path& p);
  static void SetXattr(const fs::path& p, const std::string& name, const std::string& value);
  static std::string GetXattr(const fs::path& p, const std::string& name);  // "" when absent
  static void SetMtime(const fs::path& p, std::int64_t sec, std::int64_t nsec = 0);

 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's temporary folder.
  const fs::path& Root() const { return root_; }
  // Map drive letter to a folder (created) below Root(); answers the folder.
  fs::path MapDrive(char letter, const std::string& sub);
  // A host path below Root().
  fs::path P(const std::string& rel) const { return root_ / rel; }

  // Extra environment for the next runs (ZMR_FAULTS, ZMR_FSNAMES, ...).
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void ClearEnv(const std::string& name) { env_.erase(name); }
  // The working directory of the next runs (default Root()).
  void SetCwd(const fs::path& p) { cwd_ = p; }
  // Read the log from here after each run.
  void LogAt(const fs::path& p) { log_ = p; }

  // Run zmr with the arguments (the program name is added). ZMR_DRIVES comes from MapDrive.
  RunResult Run(const std::vector<std::string>& args);
  // Write cfg text to Root()/zmr.cfg and run with -cfg pointing at it, then the arguments.
  RunResult RunCfg(const std::string& cfg, const std::vector<std::string>& args = {});
  // A copy of the binary in dir, so that its default zmr.cfg and zmr.log lie there.
  fs::path InstallBinary(const fs::path& dir);
  // Run a given binary (from InstallBinary) with the arguments.
  RunResult RunBinary(const fs::path& binary, const std::vector<std::string>& args);

  // Start zmr without waiting (a fault rule "Operation,pattern,pause" makes it stop itself there).
  Spawned Spawn(const std::vector<std::string>& args);
  Spawned SpawnCfg(const std::string& cfg, const std::vector<std::string>& args = {});
  Spawned SpawnBinary(const fs::path& binary, const std::vector<std::string>& args);
  // Start zmr with its standard output on outFd, and with errFd >= 0 its standard error there; the
  // caller reads them (Finish reads no screen then).
  Spawned SpawnOn(const std::vector<std::string>& args, int outFd, int errFd = -1);
  // Wait until the run has stopped itself; false when it ended or the time ran out.
  static bool WaitStopped(Spawned& child, int timeoutMs = 20000);
  static void Continue(Spawned& child);  // SIGCONT
  static void Signal(Spawned& child, int sig);
  // Wait for the end (a stopped run is continued) and answer what Run answers.
  RunResult Finish(Spawned& child);

  static bool FaultInjection();
  static bool IsRoot();

 private:
  fs::path root_;
  fs::path cwd_;
  fs::path log_;
  std::map<char, fs::path> drives_;
  std::map<std::string, std::string> env_;

  Spawned SpawnOn(const fs::path& binary, const std::vector<std::string>& args, int outFd, int errFd);
};

}  // namespace e2e
