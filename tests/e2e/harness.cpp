/*
 * Runs the program under test as a child process and reads back what it leaves on disk, through
 * plain system calls, so that tests judge it from outside. Drives, variables, working directory
 * and log path gathered in the fixture take effect when a child is started, so they must be set
 * before that. The starting helpers lead to one routine that builds the environment and spawns;
 * the run is then followed through its Spawned record, which Finish turns into a RunResult with
 * times masked. Separately, ReadTree takes a snapshot of a directory and DiffTrees lists how two
 * snapshots differ, with an empty text meaning equal.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace e2e {

std::int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The day of the month may be padded with a space, as in "Mon Jan  5 10:00:00 2015". With such
// texts masked, the screens of two runs can be compared as whole strings.
std::string Mask(const std::string& text) {
  static const std::regex kTime(
      R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
  static const std::regex kSpent(R"(Time spent [0-9]+ sec\.)");
  std::string s = std::regex_replace(text, kTime, "<time>");
  return std::regex_replace(s, kSpent, "Time spent N sec.");
}

// Follows no link and keeps only names starting with "user.". No attributes and a failed listing
// both give an empty map.
static std::map<std::string, std::string> ReadXattrs(const fs::path& p) {
  std::map<std::string, std::string> out;
  ssize_t n = llistxattr(p.c_str(), nullptr, 0);
  if (n <= 0) return out;
  std::string names(static_cast<std::size_t>(n), '\0');
  n = llistxattr(p.c_str(), names.data(), names.size());
  if (n <= 0) return out;
  names.resize(static_cast<std::size_t>(n));
  // The list is a run of NUL-terminated names: for "user.a" and "user.bc" it is 15 bytes long and
  // i goes 0, 7, 15.
  for (std::size_t i = 0; i < names.size();) {
    std::string name(names.c_str() + i);
    i += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    // The first call asks only for the length. A value that is empty or can't be read is still
    // recorded, as an empty string, so the name itself takes part in comparisons.
    ssize_t m = lgetxattr(p.c_str(), name.c_str(), nullptr, 0);
    std::string value(m > 0 ? static_cast<std::size_t>(m) : 0, '\0');
    if (m > 0) m = lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
    value.resize(m > 0 ? static_cast<std::size_t>(m) : 0);
    out[name] = value;
  }
  return out;
}

Tree ReadTree(const fs::path& root, bool withContent, TreeDetail detail) {
  Tree tree;
  // A missing root gives an empty tree; without this test the iterator's constructor would throw.
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    struct stat st {};
    // An entry that can't be examined, for instance because it vanished meanwhile, is left out of
    // the tree.
    if (lstat(p.c_str(), &st) != 0) continue;
    Entry e;
    if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      e.size = static_cast<std::uint64_t>(st.st_size);
      if (withContent) e.content = Harness::Read(p);
    } else if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      std::error_code ec;
      e.target = fs::read_symlink(p, ec).string();
      it.disable_recursion_pending();
    }
    const bool full = detail == TreeDetail::Full;
    // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
    // 4096 bytes. Other entries keep -1, which DiffTrees takes as not recorded.
    if (full && e.type == 'f') e.allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    e.mode = st.st_mode & 07777;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    // Creating or removing an entry changes its directory's time, so Basic stores 0 for
    // directories. Compare only trees read with the same detail: a Basic 0 against a Full time
    // would show as a difference.
    e.mtimeNs = e.type == 'd' && !full
                    ? 0
                    : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (e.type == 'f' || e.type == 'd') e.xattrs = ReadXattrs(p);
    // lexically_relative works on the text of the paths alone, so a link keeps its own name as key
    // and isn't resolved.
    tree[p.lexically_relative(root).generic_string()] = std::move(e);
  }
  return tree;
}

// The first pass compares entries found in both trees and reports those only in a; the second
// needs to look only for paths a lacks. One entry can give several lines, one for each property
// that differs.
std::string DiffTrees(const Tree& a, const Tree& b, bool compareMtime, bool compareXattrs,
                      std::uint64_t allocMargin) {
  std::ostringstream out;
  for (const auto& [path, ea] : a) {
    auto it = b.find(path);
    if (it == b.end()) {
      out << "only in first: " << path << "\n";
      continue;
    }
    const Entry& eb = it->second;
    if (ea.type != eb.type) out << path << ": type " << ea.type << " vs " << eb.type << "\n";
    if (ea.size != eb.size) out << path << ": size " << ea.size << " vs " << eb.size << "\n";
    if (ea.content != eb.content) out << path << ": content differs\n";
    if (ea.target != eb.target) out << path << ": target '" << ea.target << "' vs '" << eb.target << "'\n";
    // The smaller figure is taken from the larger, so the cast to unsigned can't wrap. With 8192
    // against 4096 bytes, a margin of 4096 accepts the pair and a margin of 4095 reports it.
    if (ea.allocated >= 0 && eb.allocated >= 0 &&
        static_cast<std::uint64_t>(ea.allocated > eb.allocated ? ea.allocated - eb.allocated
                                                               : eb.allocated - ea.allocated) > allocMargin)
      out << path << ": allocated " << ea.allocated << " vs " << eb.allocated << "\n";
    // std::oct stays in force on the stream, so std::dec must restore it before owners and times
    // are printed.
    if (ea.mode != eb.mode)
      out << path << ": mode " << std::oct << ea.mode << " vs " << eb.mode << std::dec << "\n";
    if (ea.uid != eb.uid || ea.gid != eb.gid)
      out << path << ": owner " << ea.uid << ":" << ea.gid << " vs " << eb.uid << ":" << eb.gid << "\n";
    if (compareMtime && ea.mtimeNs != eb.mtimeNs)
      out << path << ": mtime " << ea.mtimeNs << " vs " << eb.mtimeNs << "\n";
    if (compareXattrs && ea.xattrs != eb.xattrs) out << path << ": xattrs differ\n";
  }
  for (const auto& [path, eb] : b) {
    if (a.find(path) == a.end()) out << "only in second: " << path << "\n";
  }
  return out.str();
}

void Harness::SetUp() {
  // mkdtemp writes the unique name over the X characters, so it needs a modifiable string that
  // ends in them.
  std::string tmpl = (fs::temp_directory_path() / "zmr-e2e-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  ASSERT_NE(made, nullptr);
  // Links in the temporary path are resolved here, so that paths built from root_ are real ones.
  // If the assertion above fails, root_ stays empty and TearDown has nothing to remove.
  root_ = fs::canonical(made);
  cwd_ = root_;
}

void Harness::TearDown() {
  if (root_.empty()) return;
  // Entries may have lost their write bits: give them back before removing the tree.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator hands out a directory before it descends, so the mode is restored in time to
    // enter it. Links are passed over because chmod would follow them and change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(root_.c_str(), 0755);
  // After a failed test the tree is kept for inspection and its path printed.
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(root_, ec);
  } else {
    std::fprintf(stderr, "kept test tree %s\n", root_.c_str());
  }
}

// Only records the mapping, which reaches the program through ZMR_DRIVES at the next start.
// Mapping a letter again replaces its folder for later runs.
fs::path Harness::MapDrive(char letter, const std::string& sub) {
  fs::path dir = root_ / sub;
  fs::create_directories(dir);
  drives_[letter] = dir;
  return dir;
}

void Harness::Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  // An existing file is truncated in place and keeps its inode, so its other hard links show the
  // new content too. A test that wants a separate file must remove the name first.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that can't be opened reads as "", just like an empty one.
std::string Harness::Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Harness::SetXattr(const fs::path& p, const std::string& name, const std::string& value) {
  ASSERT_EQ(lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << p << " " << name;
}

std::string Harness::GetXattr(const fs::path& p, const std::string& name) {
  // Linux limits an attribute's value to 64 KiB, so this buffer holds the longest one.
  char buf[65536];
  ssize_t n = lgetxattr(p.c_str(), name.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void Harness::SetMtime(const fs::path& p, std::int64_t sec, std::int64_t nsec) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(sec);
  ts[0].tv_nsec = nsec;
  // The access time gets the same stamp, and the flag below stamps a link itself rather than its
  // target.
  ts[1] = ts[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

bool Harness::FaultInjection() {
#ifdef ZMR_FAULT_INJECTION
  return true;
#else
  return false;
#endif
}

bool Harness::IsRoot() { return geteuid() == 0; }

fs::path Harness::InstallBinary(const fs::path& dir) {
  fs::create_directories(dir);
  fs::path to = dir / "zmr";
  fs::copy_file(ZMR_BINARY, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  return to;
}

RunResult Harness::Run(const std::vector<std::string>& args) { return RunBinary(ZMR_BINARY, args); }

RunResult Harness::RunCfg(const std::string& cfg, const std::vector<std::string>& args) {
  // Each call overwrites the same zmr.cfg, which SpawnCfg also uses, so a run still going may find
  // its configuration replaced.
  Write(root_ / "zmr.cfg", cfg);
  std::vector<std::string> all{"-cfg", (root_ / "zmr.cfg").string()};
  all.insert(all.end(), args.begin(), args.end());
  return Run(all);
}

RunResult Harness::RunBinary(const fs::path& binary, const std::vector<std::string>& args) {
  Spawned child = SpawnBinary(binary, args);
  return Finish(child);
}

Spawned Harness::Spawn(const std::vector<std::string>& args) { return SpawnBinary(ZMR_BINARY, args); }

Spawned Harness::SpawnCfg(const std::string& cfg, const std::vector<std::string>& args) {
  Write(root_ / "zmr.cfg", cfg);
  std::vector<std::string> all{"-cfg", (root_ / "zmr.cfg").string()};
  all.insert(all.end(), args.begin(), args.end());
  return Spawn(all);
}

// The screen goes to an anonymous file rather than a pipe, so that a run that is stopped or
// slow never blocks on a full pipe while the test waits for it.
Spawned Harness::SpawnBinary(const fs::path& binary, const std::vector<std::string>& args) {
  return SpawnOn(binary, args, -1, -1);
}

Spawned Harness::SpawnOn(const std::vector<std::string>& args, int outFd, int errFd) {
  return SpawnOn(ZMR_BINARY, args, outFd, errFd);
}

// Builds the child's environment from the inherited one, the mapped drives and the test's own
// variables, then spawns it in cwd_. A negative outFd captures the screen in a memory file for
// Finish; a negative errFd leaves standard error as inherited.
Spawned Harness::SpawnOn(const fs::path& binary, const std::vector<std::string>& args, int outFd, int errFd) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s(*e);
    // Settings of the calling shell are dropped, so that the program's own variables and the
    // locale don't vary with who runs the tests.
    if (s.rfind("ZMR_", 0) == 0 || s.rfind("LANG=", 0) == 0 || s.rfind("LC_", 0) == 0) continue;
    if (env_.count(s.substr(0, s.find('='))) != 0) continue;  // the test's own value holds (TZ, ...)
    envStrings.push_back(s);
  }
  std::string drives;
  // The map is ordered by letter, giving for example "D=/tmp/x/d;S=/tmp/x/s". A ZMR_DRIVES set
  // with SetEnv replaces the whole text.
  for (const auto& [letter, dir] : drives_) {
    if (!drives.empty()) drives += ';';
    drives += std::string(1, letter) + "=" + dir.string();
  }
  if (!drives.empty() && env_.find("ZMR_DRIVES") == env_.end()) envStrings.push_back("ZMR_DRIVES=" + drives);
  envStrings.push_back("ASAN_OPTIONS=detect_leaks=0");
  // The suite runs again with the read-ahead forced on or off (tests/CMakeLists.txt), unless a
  // test chooses for itself.
  if (const char* ahead = std::getenv("ZMR_E2E_READAHEAD");
      ahead != nullptr && env_.count("ZMR_READAHEAD") == 0)
    envStrings.push_back(std::string("ZMR_READAHEAD=") + ahead);
  for (const auto& [k, v] : env_) envStrings.push_back(k + "=" + v);

  std::vector<std::string> argStrings{binary.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // These arrays point into the strings above, so both string vectors must be complete by now:
  // growing one could move its text. The closing null pointers mark the ends for posix_spawn.
  std::vector<char*> argv, envp;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  Spawned child;
  if (outFd < 0) {
    // Close-on-exec drops the original descriptor in the child, while the duplicate made as
    // descriptor 1 stays open.
    child.outFd = memfd_create("zmr-screen", MFD_CLOEXEC);
    EXPECT_GE(child.outFd, 0);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outFd < 0 ? child.outFd : outFd, 1);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd_.c_str());
  int rc = posix_spawn(&child.pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "cannot start " << binary;
  // With -1 here, WaitStopped, Signal and Finish leave the process alone.
  if (rc != 0) child.pid = -1;
  return child;
}

bool Harness::WaitStopped(Spawned& child, int timeoutMs) {
  if (child.pid <= 0 || child.ended) return false;
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    int wstatus = 0;
    // waitpid reports a given stop once, so a second call waits for the next stop. An end seen
    // here also reaps the child, which is why its status is saved for Finish.
    pid_t r = waitpid(child.pid, &wstatus, WNOHANG | WUNTRACED);
    if (r == child.pid && WIFSTOPPED(wstatus)) return true;
    if (r == child.pid) {
      child.ended = true;
      child.wstatus = wstatus;
      return false;
    }
    usleep(5000);
  }
  return false;
}

void Harness::Continue(Spawned& child) { Signal(child, SIGCONT); }

void Harness::Signal(Spawned& child, int sig) {
  // The guard matters: kill with pid -1 would signal every process the user may reach, and the
  // number of a reaped child may belong to another process.
  if (child.pid > 0 && !child.ended) kill(child.pid, sig);
}

RunResult Harness::Finish(Spawned& child) {
  RunResult r;
  if (child.pid > 0 && !child.ended) {
    // A run still stopped by a pause rule would never end (a stop that WaitStopped saw is not
    // reported again).
    kill(child.pid, SIGCONT);
    for (;;) {
      int wstatus = 0;
      if (waitpid(child.pid, &wstatus, WUNTRACED) != child.pid) break;
      // The run may stop again at a later point, so each new stop is answered until the process
      // ends.
      if (WIFSTOPPED(wstatus)) {
        kill(child.pid, SIGCONT);
        continue;
      }
      child.ended = true;
      child.wstatus = wstatus;
      break;
    }
  }
  const int ws = child.wstatus;
  // Death by a signal is given as a shell gives it: SIGKILL, number 9, becomes 137.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  std::string out;
  if (child.outFd >= 0) {
    char buf[65536];
    ssize_t n;
    off_t off = 0;
    // The child shares this descriptor's file offset, which its writes have moved to the end, so
    // pread is given its own offset starting at 0.
    while ((n = pread(child.outFd, buf, sizeof buf, off)) > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      off += n;
    }
    close(child.outFd);
    child.outFd = -1;
  }
  r.screen = Mask(out);
  if (!log_.empty() && fs::exists(log_)) r.log = Mask(Read(log_));
  return r;
}

}  // namespace e2e
