/*
 * Runs an smbd of the tests' own in a temporary directory and drives the Samba client tools
 * against it. Start prepares the directory and hands a port to StartOn, which writes the
 * configuration, forks the server and polls until it accepts a connection. The shares are symbolic
 * links in that directory, so Share can point one at another folder while the configuration stays
 * the same. Client and Cacls use the directory, port and program path that a successful Start
 * leaves behind, and Stop takes the server, its helpers and the directory down in that order. The
 * two parsers at the end turn text output into values.
 */
#include "smbd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// A program in the usual places or on PATH; empty when there is none.
fs::path FindProgram(const std::string& name) {
  // The fixed folders are searched before PATH, so a program there wins over one of the same name
  // elsewhere.
  std::vector<fs::path> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':'))
      if (!dir.empty()) dirs.emplace_back(dir);
  }
  for (const fs::path& dir : dirs) {
    fs::path p = dir / name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// A port on 127.0.0.1 that nothing listens on now; 0 with the reason when there is no loopback.
int FreePort(std::string* why) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *why = std::string("no socket: ") + std::strerror(errno);
    return 0;
  }
  // The port stays 0 from the initialisation, so bind lets the kernel choose a free one and
  // getsockname reads back which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    *why = std::string("no loopback interface: bind 127.0.0.1: ") + std::strerror(errno);
  } else {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// A completed TCP connection is the proof; it is closed at once with nothing sent. Any failure, a
// refused connection included, counts as not listening yet.
bool Listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// What a log says went wrong, on one line: its warnings and errors, else its last lines.
std::string Reason(const fs::path& p, std::size_t lines = 4) {
  static const std::regex kWrong("WARNING|ERROR|PANIC|[Ff]ailed|[Uu]nable|No sockets");
  std::ifstream f(p, std::ios::binary);
  std::vector<std::string> all, wrong;
  for (std::string line; std::getline(f, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    // Blank lines are dropped and indentation is cut, since the lines are joined into one
    // afterwards.
    all.push_back(line.substr(start));
    if (std::regex_search(line, kWrong)) wrong.push_back(all.back());
  }
  const std::vector<std::string>& pick = wrong.empty() ? all : wrong;
  std::string out;
  // Keeps the last picks: with 6 of them and a limit of 4, i starts at 2; with 3 it starts at 0. A
  // log that cannot be opened gives an empty string.
  for (std::size_t i = pick.size() > lines ? pick.size() - lines : 0; i < pick.size(); ++i)
    out += (out.empty() ? "" : " | ") + pick[i];
  return out;
}

// Every directory the server is told to use lies below dir, which keeps its state apart from that
// of a Samba installed on the machine. The directory names must match those that Start creates.
std::string Config(const fs::path& dir, int port) {
  // getpwuid gives null when the user id has no account entry, as can happen in a container; root
  // is named then.
  const passwd* pw = getpwuid(geteuid());
  const std::string user = pw != nullptr ? pw->pw_name : "root";
  const std::string d = dir.string();
  std::string c;
  c += "[global]\n";
  c += "  netbios name = ZMRTEST\n  workgroup = WORKGROUP\n  server role = standalone server\n";
  c += "  private dir = " + d + "/private\n";
  c += "  lock directory = " + d + "/lock\n";
  c += "  state directory = " + d + "/state\n";
  c += "  cache directory = " + d + "/cache\n";
  c += "  pid directory = " + d + "/pid\n";
  c += "  ncalrpc dir = " + d + "/state/ncalrpc\n";
  c += "  log file = " + d + "/log/smbd.log\n  log level = 1\n  max log size = 0\n";
  c += "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n";
  c += "  smb ports = " + std::to_string(port) + "\n";
  c += "  disable netbios = yes\n  server min protocol = SMB2\n";
  c += "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n";
  c += "  map to guest = bad user\n  guest account = " + user + "\n";
  c += "  store dos attributes = yes\n  ea support = yes\n";
  for (const char* share : {"src", "dst", "aclsrc", "acldst"}) {
    c += std::string("[") + share + "]\n";
    // This path is the symbolic link that Share makes. Start links only src and dst, so aclsrc and
    // acldst need a call of Share before use.
    c += "  path = " + d + "/" + share + "\n";
    c += "  guest ok = yes\n  writable = yes\n  force user = " + user + "\n";
    // These two keep the NT ACLs that clients set in security.NTACL.
    if (share[0] == 'a') c += "  vfs objects = acl_xattr\n";
  }
  return c;
}

// Run a program with arguments; its standard output and error together.
Smbd::Reply RunProgram(const std::vector<std::string>& args) {
  Smbd::Reply reply;
  int fds[2];
  // Both ends close on exec, while the copies that dup2 makes do not, so the program keeps the
  // pipe only as its output and error.
  if (pipe2(fds, O_CLOEXEC) != 0) return reply;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so the first argument must be a path to the program.
    execv(argv[0], argv.data());
    // _exit leaves out the exit handlers and the buffered output that the child inherited from the
    // test; 127 is the shell's status for a command that could not be run.
    _exit(127);
  }
  // With the parent's own write end open, the read below would never see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return reply;
  }
  char buf[4096];
  for (;;) {
    // The output is drained before waitpid: a program that fills the pipe would block, and waiting
    // for it first would never end.
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is shown as a shell does it: SIGKILL, number 9, gives 137.
  reply.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return reply;
}

// A network of the test's own (as root): only a loopback, where the server takes the standard
// port that smbcacls, which cannot be given another, connects to, and nobody else's server runs.
bool OwnNetwork() {
  // unshare moves only the calling thread, and the children it forks later inherit the new
  // network. Threads that already run stay in the old one and cannot reach the server.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // A new network's loopback starts down. The flags are read first so that IFF_UP is added to
  // those already set.
  bool up = ioctl(sock, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
  close(sock);
  return up;
}

// The processes started for this server that outlive it: smbd starts its RPC helpers
// (samba-dcerpcd and the rpcd_* workers) on demand, each in a session of its own, so that
// neither smbd's end nor its session's reaches them. They are known by the configuration file
// on their command line.
std::vector<pid_t> HelpersOf(const fs::path& conf) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments are separated by zero bytes, hence the binary read of the whole file. A
    // process that has ended meanwhile, or is a zombie, reads as empty and does not match.
    std::ifstream f(e.path() / "cmdline", std::ios::binary);
    const std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // smbd itself carries the same path on its command line and would be found too, so this is
    // meant for after its end.
    if (cmd.find(conf.string()) != std::string::npos) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// End the helpers HelpersOf finds: asked first, then killed.
void StopHelpers(const fs::path& conf) {
  for (pid_t p : HelpersOf(conf)) kill(p, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The list is read anew on each turn, so the wait ends as soon as the last helper is gone and
  // the kill below reaches only those still there.
  while (!HelpersOf(conf).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t p : HelpersOf(conf)) kill(p, SIGKILL);
}

}  // namespace

// On failure the reason is in why, and a directory made by then is removed again.
bool Smbd::Start(std::string* why) {
  const fs::path smbd = FindProgram("smbd");
  smbclient_ = FindProgram("smbclient");
  if (smbd.empty() || smbclient_.empty()) {
    *why = "smbd or smbclient is not installed (Debian: apt-get install samba smbclient)";
    return false;
  }
  std::string tmpl = (fs::temp_directory_path() / "zmr-smbd-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) {
    *why = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = tmpl;
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "log", "idle"})
    fs::create_directories(dir_ / sub);
  // Both shares begin at an empty folder, so that they exist before a test points them elsewhere.
  Share("src", dir_ / "idle");
  Share("dst", dir_ / "idle");
  if (OwnNetwork() && StartOn(445, why)) return true;
  // Another program may take the free port before the server binds it: try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = FreePort(why);
    // FreePort has already set the reason, and without a loopback another attempt would not help.
    if (port == 0) break;
    if (StartOn(port, why)) return true;
  }
  fs::remove_all(dir_);
  // An empty dir_ tells Stop that there is nothing to clean up.
  dir_.clear();
  return false;
}

// Sets pid_ and port_ only on success. On each failure the child, if there was one, has been
// reaped, so Start can call this again with another port.
bool Smbd::StartOn(int port, std::string* why) {
  const fs::path conf = dir_ / "smb.conf";
  {
    // The block closes the stream, so the configuration is completely written before the server
    // reads it.
    std::ofstream f(conf, std::ios::trunc);
    f << Config(dir_, port);
  }
  const std::string smbd = FindProgram("smbd").string();
  const std::string out = (dir_ / "log" / "smbd.out").string();
  pid_t pid = fork();
  if (pid == 0) {
    // Its own session, so that no signal of the test's terminal reaches it; it ends with us.
    setsid();
    // The kernel ties this to the thread that forked, not to the whole process: the server gets
    // SIGTERM when the thread that called Start ends, so that thread must outlive its use.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDONLY);
    // This catches what smbd says outside its own log file; appending keeps the output of earlier
    // attempts.
    int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    // In the foreground smbd stays the forked child, so pid is the server's own and waitpid can
    // tell of its end.
    execl(smbd.c_str(), "smbd", "--foreground", "--no-process-group", "-s", conf.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    // The end is checked before the port: if the server lost the port to another program and quit,
    // that program's answer must not pass for ours.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      const int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      *why = "smbd ended at start-up with status " + std::to_string(code) + ": " +
             Reason(dir_ / "log" / "smbd.log") + " " + Reason(out);
      return false;
    }
    if (Listening(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  *why = "smbd did not listen on 127.0.0.1:" + std::to_string(port) +
         " within 30 s: " + Reason(dir_ / "log" / "smbd.log");
  return false;
}

// The server goes first, as it could start new helpers, and the directory last, as both use it. A
// second call does nothing, because pid_ and dir_ are reset.
void Smbd::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      // This call both asks and reaps: once it returns the pid, the process must not be signalled
      // or waited for again.
      gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    StopHelpers(dir_ / "smb.conf");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

void Smbd::Share(const std::string& share, const fs::path& folder) const {
  const fs::path link = dir_ / share;
  std::error_code ec;
  // Removes the link itself, not the folder it points to; a missing link is no error. Should
  // something else stay in its place, creating the link throws.
  fs::remove(link, ec);
  fs::create_directory_symlink(folder, link);
}

// Start must have succeeded. -N keeps the client from asking for a password, which nobody could
// answer here.
Smbd::Reply Smbd::Client(const std::string& share, const std::string& commands) const {
  return RunProgram({smbclient_.string(), "-s", (dir_ / "smb.conf").string(), "//127.0.0.1/" + share, "-p",
                     std::to_string(port_), "-N", "-c", commands});
}

Smbd::Reply Smbd::Cacls(const std::string& share, const std::string& path,
                        const std::vector<std::string>& args) const {
  // smbcacls is expected beside smbclient and is not looked for by Start; when it is absent, the
  // reply's status is 127.
  std::vector<std::string> all = {(smbclient_.parent_path() / "smbcacls").string(),
                                  "-s",
                                  (dir_ / "smb.conf").string(),
                                  "//127.0.0.1/" + share,
                                  path,
                                  "--option=smb ports=" + std::to_string(port_),
                                  "-N"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all);
}

std::vector<SmbInfo> ParseAllInfo(const std::string& output) {
  static const std::regex kTime(R"(^(create|write)_time:\s+(.*)$)");
  static const std::regex kAttr(R"(^attributes: .*\(([0-9a-fA-F]+)\)$)");
  std::vector<SmbInfo> out;
  std::istringstream in(output);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("altname:", 0) == 0) {
      // An altname line opens a new record, and the lines after it fill that one; whatever comes
      // before the first is skipped.
      out.emplace_back();
    } else if (out.empty()) {
      continue;
    } else if (std::regex_match(line, m, kTime)) {
      (m[1] == "create" ? out.back().createTime : out.back().writeTime) = m[2];
    } else if (std::regex_match(line, m, kAttr)) {
      // The number in parentheses is hexadecimal: "attributes: A (20)" gives 32.
      out.back().attr = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    }
  }
  return out;
}

// geteas shows each EA as "NAME (FLAGS) =" and a hex dump of its value: "[0000] ", up to 16
// bytes as two upper-case digits and a blank each (two more blanks after the eighth), then the
// characters.
std::vector<std::pair<std::string, std::string>> ParseGetEas(const std::string& output) {
  static const std::regex kName(R"(^(.+) \([0-9]+\) =$)");
  static const std::regex kDump(R"(^\[[0-9A-F]{4}\] (.*)$)");
  auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(output);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // The greedy match leaves only the last parentheses to the flags: "A (1) (0) =" names "A (1)".
    if (std::regex_match(line, m, kName)) {
      out.emplace_back(m[1], "");
    } else if (!out.empty() && std::regex_match(line, m, kDump)) {
      const std::string bytes = m[1];
      for (std::size_t i = 0; i < 16; ++i) {
        // Byte 7 stands at column 21 and byte 8 at 26 instead of 24, because of the wider gap.
        std::size_t col = 3 * i + (i >= 8 ? 2 : 0);
        // A row of fewer than 16 bytes ends at the first place without two digits.
        if (col + 2 > bytes.size() || !hexDigit(bytes[col]) || !hexDigit(bytes[col + 1])) break;
        // Rows append to the latest EA, so a long value grows over several of them, and a "00" is
        // kept as a zero byte.
        out.back().second.push_back(static_cast<char>(std::stoi(bytes.substr(col, 2), nullptr, 16)));
      }
    }
  }
  return out;
}

}  // namespace e2e
