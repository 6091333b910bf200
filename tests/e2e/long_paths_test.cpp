// LongPaths: trees deeper than 259 characters, up to the host's 4,095 bytes with 255-byte names,
// copied, changed, synchronised; what lies beyond the host's limit is reported and left alone.
// The host paths of these trees are longer than the host takes in one call, so the test makes and
// reads them through descriptors, one level at a time, never through the program.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "walk_fixture.h"

namespace e2e::walk {
namespace {

using Names = std::vector<std::string>;

// A descriptor closed at the end of its scope.
class HeldFd {
 public:
  explicit HeldFd(int fd) : fd_(fd) {}
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  ~HeldFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenDirAt(int at, const std::string& name) {
  return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The directory base/dirs..., made where missing; answers its descriptor.
int MakeDirs(const fs::path& base, const Names& dirs) {
  fs::create_directories(base);
  int at = OpenDirAt(AT_FDCWD, base.string());
  for (const std::string& d : dirs) {
    mkdirat(at, d.c_str(), 0755);
    const int next = OpenDirAt(at, d);
    close(at);
    at = next;
    if (at < 0) break;
  }
  return at;
}

// A file base/dirs.../name with its content and a fixed stamp; the directories are made.
void WriteAt(const fs::path& base, const Names& dirs, const std::string& name, const std::string& content,
             std::int64_t mtime = 1000000000) {
  HeldFd dir(MakeDirs(base, dirs));
  ASSERT_GE(dir.get(), 0) << name;
  HeldFd f(openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  ASSERT_GE(f.get(), 0) << name;
  ASSERT_EQ(write(f.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(futimens(f.get(), ts), 0);
}

// What an observer sees of one entry: type, size, mode, stamp and content of files, user xattrs.
struct DeepEntry {
  char type = '?';
  std::uint64_t size = 0;
  unsigned mode = 0;
  std::int64_t mtimeNs = 0;  // files only
  std::string content;
  std::string xattrs;  // "name=value;" for every user.* xattr, in name order
  bool operator==(const DeepEntry&) const = default;
};
using DeepTree = std::map<std::string, DeepEntry>;  // '/'-joined path below the root

std::string UserXattrs(int fd) {
  char names[4096];
  const ssize_t n = flistxattr(fd, names, sizeof names);
  std::map<std::string, std::string> found;
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    const std::string name(names + i);
    if (name.rfind("user.", 0) != 0) continue;
    char value[4096];
    const ssize_t v = fgetxattr(fd, name.c_str(), value, sizeof value);
    found[name] = v < 0 ? "?" : std::string(value, static_cast<std::size_t>(v));
  }
  std::string s;
  for (const auto& [name, value] : found) s.append(name).append("=").append(value).append(";");
  return s;
}

void ReadInto(int dirfd, const std::string& prefix, DeepTree* out) {
  DIR* d = fdopendir(dup(dirfd));
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DeepEntry& entry = (*out)[rel];
    entry.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      entry.type = 'd';
      HeldFd sub(OpenDirAt(dirfd, name));
      entry.xattrs = UserXattrs(sub.get());
      ReadInto(sub.get(), rel, out);
    } else if (S_ISREG(st.st_mode)) {
      entry.type = 'f';
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
      HeldFd f(openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      char buf[4096];
      for (ssize_t n; (n = read(f.get(), buf, sizeof buf)) > 0;)
        entry.content.append(buf, static_cast<std::size_t>(n));
      entry.xattrs = UserXattrs(f.get());
    }
  }
  closedir(d);
}

DeepTree ReadDeep(const fs::path& root) {
  DeepTree tree;
  HeldFd fd(OpenDirAt(AT_FDCWD, root.string()));
  if (fd.get() >= 0) ReadInto(fd.get(), "", &tree);
  return tree;
}

// The differences of two trees, by path ("" when equal); paths shown by their length and tail.
std::string DeepDiff(const DeepTree& a, const DeepTree& b) {
  const auto shown = [](const std::string& p) {
    return "(" + std::to_string(p.size()) + ")..." + p.substr(p.size() > 60 ? p.size() - 60 : 0);
  };
  std::string diff;
  for (const auto& [path, e] : a) {
    const auto it = b.find(path);
    if (it == b.end()) {
      diff += "only in the first: " + shown(path) + "\n";
    } else if (!(it->second == e)) {
      diff += "differs: " + shown(path) + "\n";
    }
  }
  for (const auto& [path, e] : b)
    if (a.find(path) == a.end()) diff += "only in the second: " + shown(path) + "\n";
  return diff;
}

// Every entry below root, removed one level at a time.
void RemoveBelow(int dirfd) {
  DIR* d = fdopendir(dup(dirfd));
  if (d == nullptr) return;
  std::vector<std::pair<std::string, bool>> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name, e->d_type == DT_DIR);
  }
  closedir(d);
  for (const auto& [name, dir] : names) {
    if (dir) {
      fchmodat(dirfd, name.c_str(), 0755, 0);
      HeldFd sub(OpenDirAt(dirfd, name));
      if (sub.get() >= 0) RemoveBelow(sub.get());
    }
    unlinkat(dirfd, name.c_str(), dir ? AT_REMOVEDIR : 0);
  }
}

std::string Join(const std::string& top, const Names& dirs) {
  std::string s = top;
  for (const std::string& d : dirs) s.append("\\").append(d);
  return s;
}

// The tree: S:\s holds "top", a chain of fifteen directories with 255-byte names (one file "f"
// in each), then M (200 bytes), whose destination twin D:\dst\x\...\M is 4,049 bytes long. In
// M, G (45 bytes) makes a destination path of exactly 4,095 bytes; H and the directory Z
// (46 bytes each) would make 4,096. Beside the chain, "short" holds a file with a 255-byte name.
class LongPaths : public WalkRun {
 protected:
  void SetUp() override {
    WalkRun::SetUp();
    for (int k = 0; k < 15; ++k) chain.emplace_back(255, static_cast<char>('a' + k));
    deep = chain;
    deep.push_back(M);
    fs::create_directories(D / "dst/x");
  }
  void TearDown() override {
    // The harness's own clean-up reads paths whole, which these trees exceed.
    if (!::testing::Test::HasFailure()) {
      HeldFd root(OpenDirAt(AT_FDCWD, Root().string()));
      if (root.get() >= 0) RemoveBelow(root.get());
    }
    WalkRun::TearDown();
  }

  void MakeSource() {
    WriteAt(S / "s", {}, "top", "top file");
    Names at;
    for (std::size_t k = 0; k < chain.size(); ++k) {
      at.push_back(chain[k]);
      WriteAt(S / "s", at, "f", "level " + std::to_string(k + 1));
    }
    WriteAt(S / "s", deep, G, "at the host's limit");
    WriteAt(S / "s", deep, H, "one byte beyond it");
    WriteAt(S / "s", With(deep, Z), "x", "below Z");
    WriteAt(S / "s", {"short"}, N255, "a long name in a short directory");
    HeldFd g(openat(HeldFd(MakeDirs(S / "s", deep)).get(), G.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(fsetxattr(g.get(), "user.deep", "kept", 4, 0), 0);
  }
  static Names With(Names n, const std::string& last) {
    n.push_back(last);
    return n;
  }

  // A path of the trees as the observer names it: '/'-joined.
  static std::string Rel(const Names& names) {
    std::string s;
    for (const std::string& n : names) s.append(s.empty() ? "" : "/").append(n);
    return s;
  }
  static std::string SrcPath(const Names& dirs) { return Join("S:\\s", dirs); }
  static std::string DstPath(const Names& dirs) { return Join("D:\\dst\\x", dirs); }
  // The program's clean-up names entries by the lower-case drive.
  static std::string KillPath(const Names& dirs) { return Join("d:\\dst\\x", dirs); }

  RunResult Go(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-ScrLvl", "7", "-LogLvl", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCfg("LongPaths yes\nSupEA yes\nPathSrc S:\\s\nSync yes\nPathDst D:\\dst\\x\n", args);
  }
  static std::string Screen(const std::string& body, const Counts& c) {
    return OnePass("S:\\s", "D:\\dst\\x", body, c, "SubDir Sync CmpAttr ");
  }
  // The two refusals that every run of M writes.
  std::string Refused() const {
    return Err("too long destination path '" + DstPath(With(deep, H)) + "', ckipped.") +
           Err("too long destination path '" + DstPath(With(deep, Z)) + "', ignored.");
  }
  // The source tree less what lies beyond the host's limit.
  DeepTree Reachable() const {
    DeepTree t = ReadDeep(S / "s");
    const std::string m = Rel(deep);
    for (const std::string& gone : {m + "/" + H, m + "/" + Z, m + "/" + Z + "/x"})
      EXPECT_EQ(t.erase(gone), 1u);
    return t;
  }

  // After a first run: a change at the limit and one halfway down; in the destination, entries
  // without a source twin at level 14, and below M some that lie beyond the host's limit (Y and I
  // without a source twin, Z's twin not walked). Answers those beyond the limit as they are.
  DeepTree ChangeBothSides(const std::string& Y, const std::string& I) {
    const fs::path dst = D / "dst/x";
    WriteAt(S / "s", deep, G, "changed at the host's limit", 1100000000);
    WriteAt(S / "s", Names(chain.begin(), chain.begin() + 8), "f", "changed halfway", 1100000000);
    const Names l14(chain.begin(), chain.begin() + 14);
    WriteAt(dst, l14, "stale", "no source");
    WriteAt(dst, With(With(l14, "old"), "sub"), "sf", "no source");
    WriteAt(dst, With(l14, "old"), "of", "no source");
    WriteAt(dst, With(deep, Y), "k", "beyond the limit, no source");
    WriteAt(dst, deep, I, "beyond the limit, no source");
    WriteAt(dst, With(deep, Z), "x", "beyond the limit, its source not walked");
    DeepTree beyond = ReadDeep(dst);
    std::erase_if(beyond, [&](const auto& e) {
      for (const std::string& n : {Y, I, Z})
        if (e.first.rfind(Rel(With(deep, n)), 0) == 0) return false;
      return true;
    });
    return beyond;
  }

  Names chain;
  Names deep;
  const std::string M = std::string(200, 'm');
  const std::string G = std::string(45, 'g');
  const std::string H = std::string(46, 'h');
  const std::string Z = std::string(46, 'z');
  const std::string N255 = std::string(255, 'n');
};

TEST_F(LongPaths, FirstCopyReachesTheHostLimit) {
  MakeSource();
  ASSERT_EQ(DstPath(With(deep, G)).size(), 4095u);
  const RunResult r = Go();
  std::string body = Dbg("  + copy 'S:\\s\\top'");
  Names at;
  for (const std::string& d : chain) {
    at.push_back(d);
    body += Dbg("  + creat dir '" + DstPath(at) + "'") + Dbg("  + copy '" + SrcPath(at) + "\\f'");
  }
  body += Dbg("  + creat dir '" + DstPath(deep) + "'") + Dbg("  + copy '" + SrcPath(With(deep, G)) + "'") +
          Refused() + Dbg("  + creat dir 'D:\\dst\\x\\short'") + Dbg("  + copy 'S:\\s\\short\\" + N255 + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.screen,
      Screen(body,
             {.dirsSrc = 18, .dirsCreat = 17, .filesSrc = 19, .filesCopy = 18, .errors = 2, .failFiles = 1}));
  const DeepTree copy = ReadDeep(D / "dst/x");
  EXPECT_EQ(DeepDiff(Reachable(), copy), "");
  // The EAs of the file at the limit came along.
  const auto g = copy.find(Rel(With(deep, G)));
  ASSERT_NE(g, copy.end());
  EXPECT_EQ(g->second.xattrs.find("user.deep=kept;") != std::string::npos, true) << g->second.xattrs;
}

TEST_F(LongPaths, ChangesAndDeletionsDeepDown) {
  MakeSource();
  ASSERT_EQ(Go().status, 0);
  const std::string Y(46, 'y');
  const std::string I(46, 'i');
  const DeepTree beyond = ChangeBothSides(Y, I);
  ASSERT_EQ(beyond.size(), 5u);

  const RunResult r = Go();
  const std::string tooLong = "SYS0206: The file name or path is too long.";
  const Names l14(chain.begin(), chain.begin() + 14);
  const Names old = With(l14, "old");
  const std::string body =
      Dbg("  + copy '" + SrcPath(Names(chain.begin(), chain.begin() + 8)) + "\\f'") +
      Dbg("  - sync kill dst file '" + KillPath(old) + "\\of'") +
      Dbg("  - sync kill dst file '" + KillPath(With(old, "sub")) + "\\sf'") +
      Dbg("  - sync kill dst dir '" + KillPath(With(old, "sub")) + "'") +
      Dbg("  - sync kill dst dir '" + KillPath(old) + "'") +
      Dbg("  - sync kill dst file '" + KillPath(l14) + "\\stale'") +
      Err("'" + KillPath(With(deep, Y)) + "' tree synchronization skipped. DosDeleteDir:", tooLong) +
      Err("can't delete destination file '" + KillPath(With(deep, I)) + "'. DosDelete:", tooLong) +
      Dbg("  + copy '" + SrcPath(With(deep, G)) + "'") + Refused();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, Screen(body, {.dirsSrc = 18,
                                    .dirsDel = 2,
                                    .filesSrc = 19,
                                    .filesDel = 3,
                                    .filesCopy = 2,
                                    .errors = 4,
                                    .failDirs = 1,
                                    .failFiles = 2}));
  // Nothing beyond the limit was touched; the rest mirrors the source.
  DeepTree copy = ReadDeep(D / "dst/x");
  for (const auto& [path, e] : beyond) {
    const auto it = copy.find(path);
    ASSERT_NE(it, copy.end()) << "removed beyond the limit: " << path.size();
    EXPECT_EQ(it->second, e);
    copy.erase(it);
  }
  EXPECT_EQ(DeepDiff(Reachable(), copy), "");
}

TEST_F(LongPaths, WithoutTheKeywordTheDesignLimitHolds) {
  MakeSource();
  const RunResult r =
      RunCfg("SupEA yes\nPathSrc S:\\s\nSync yes\nPathDst D:\\dst\\x\n", {"-ScrLvl", "7", "-LogLvl", "0"});
  const std::string body = Dbg("  + copy 'S:\\s\\top'") +
                           Err("too long destination path '" + DstPath({chain[0]}) + "', ignored.") +
                           Dbg("  + creat dir 'D:\\dst\\x\\short'") +
                           Err("too long destination path 'D:\\dst\\x\\short\\" + N255 + "', ckipped.");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.screen,
      Screen(body,
             {.dirsSrc = 2, .dirsCreat = 1, .filesSrc = 2, .filesCopy = 1, .errors = 2, .failFiles = 1}));
  const DeepTree copy = ReadDeep(D / "dst/x");
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.count("top"), 1u);
  EXPECT_EQ(copy.count("short"), 1u);
}

// The keyword belongs to the global part: there it lets the configuration's paths grow to the
// host's limit; in a pass it is refused and the design's limit stays.
using LongPathsConfig = WalkRun;

TEST_F(LongPathsConfig, KeywordBelongsToTheGlobalPart) {
  const std::string a(250, 'a');
  const std::string b(250, 'b');
  const std::string root = "D:\\" + a + "\\" + b;  // 504 characters
  struct {
    const char* what;
    std::string cfg;
    std::string screen;
    bool copied;
  } cases[] = {
      {"global: a long root is taken and made level by level",
       "LongPaths yes\nSupEA no\nPathSrc S:\\s\nPathDst " + root + "\n",
       kStartLine + DebugHeader(1, "S:\\s", root) + Dbg("  + creat dir 'D:\\" + a + "'") +
           Dbg("  + creat dir '" + root + "'") + Dbg("  + copy 'S:\\s\\top'") +
           Stats({.dirsCreat = 2, .filesSrc = 1, .filesCopy = 1}) + LastLine(),
       true},
      {"absent: the design's limit refuses the root", "SupEA no\nPathSrc S:\\s\nPathDst " + root + "\n",
       kStartLine + Err(3, "too long path '" + root + "', ignored.") + LastLine(), false},
      {"in a pass: refused, the design's limit stays",
       "SupEA no\nPathSrc S:\\s\nLongPaths yes\nPathDst " + root + "\n",
       kStartLine + Wrn(3, "keyword 'LongPaths' can't be specified there, ignored.") +
           Err(4, "too long path '" + root + "', ignored.") + LastLine(),
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(D);
    fs::create_directories(D);
    Write(S / "s/top", "top file");
    const RunResult r = RunCfg(c.cfg, {"-ScrLvl", "7", "-LogLvl", "0"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.screen, c.screen) << c.what;
    EXPECT_EQ(Read(D / a / b / "top"), c.copied ? "top file" : "") << c.what;
  }
}

}  // namespace
}  // namespace e2e::walk
