// A run killed (SIGKILL) at any step of a file's copy: the next run finds what it left different
// wherever it is not the source's complete copy, so that the backup ends equal to the source in
// everything an outside observer reads: contents, types, modes, owners, stamps to the nanosecond,
// link targets and every xattr (ACLs and trusted ones included).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "backup_fixture.h"

namespace e2e {
namespace {

constexpr std::size_t kMiB = 1048576;
constexpr unsigned kNobody = 65534;

// Every xattr of an entry, of any namespace, read without following a link ("" when it has none).
std::string AllXattrs(const fs::path& p) {
  std::vector<char> names(65536);
  const ssize_t n = llistxattr(p.c_str(), names.data(), names.size());
  if (n <= 0) return "";
  std::vector<std::string> sorted;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
    sorted.emplace_back(names.data() + i);
    i += sorted.back().size() + 1;
  }
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  std::vector<char> value(65536);
  for (const std::string& name : sorted) {
    const ssize_t v = lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
    out.append(name).append("=").append(v < 0 ? "<unreadable>"
                                              : std::string(value.data(), static_cast<std::size_t>(v)));
    out.append(";");
  }
  return out;
}

// A POSIX access ACL as the kernel keeps it in system.posix_acl_access: the owner rw, the user
// nobody r, the group r, the mask r, others nothing.
std::string AclNobodyReads() {
  struct Item {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Item items[] = {{0x01, 6, 0xFFFFFFFFu},
                        {0x02, 4, kNobody},
                        {0x04, 4, 0xFFFFFFFFu},
                        {0x10, 4, 0xFFFFFFFFu},
                        {0x20, 0, 0xFFFFFFFFu}};
  std::string acl(4, '\0');
  acl[0] = 2;  // the version
  for (const Item& it : items) acl.append(reinterpret_cast<const char*>(&it), sizeof it);
  return acl;
}

struct KillCase {
  const char* what;
  std::string faults;  // the rule that stops the run (and any that steer the copy there)
  unsigned stop = 1;   // the stop at which the run is killed (the rule's count, when above 1)
  bool sync = false;   // the next run with Sync
  // fresh.txt stamped just now, in the two-second unit of its copy: the copy's data alone then
  // makes it look equal (its EA, below 30 bytes, is not compared).
  bool now = false;
};

// Early in a two-second unit (so that a copy made within a second falls in it): its start.
std::int64_t EarlyInAUnit() {
  for (;;) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec % 2 == 0 && now.tv_nsec < 200000000) return now.tv_sec;
    usleep(20000);
  }
}

class KillTest : public BackupTest {
 protected:
  // The source: new files small and large, files whose old copies are to be replaced, links,
  // all owned by nobody with modes, xattrs and ns stamps of their own.
  void MakeSource() {
    fs::remove_all(Src());
    fs::create_directories(Src("d"));
    SourceFile("d/fresh.txt", std::string(5000, 'f'), 0640);
    SourceFile("d/big.bin", std::string(3 * kMiB + 5, 'b'), 0604);
    SourceFile("d/old.txt", "the new contents of old.txt", 0460);
    SourceFile("d/bigold.bin", std::string(2 * kMiB + 7, 'n'), 0644);
    ASSERT_EQ(setxattr(Src("d/fresh.txt").c_str(), "system.posix_acl_access", AclNobodyReads().data(),
                       AclNobodyReads().size(), 0),
              0);
    ASSERT_EQ(symlink("fresh.txt", Src("d/ln").c_str()), 0);
    ASSERT_EQ(symlink("big.bin", Src("d/oldln").c_str()), 0);
    for (const char* l : {"d/ln", "d/oldln"}) {
      ASSERT_EQ(lchown(Src(l).c_str(), kNobody, kNobody), 0);
      const struct timespec ts[2] = {{kStamp, 0}, {kStamp - 30, 123456789}};
      ASSERT_EQ(utimensat(AT_FDCWD, Src(l).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
    }
    ASSERT_EQ(chown(Src("d").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(Src("d").c_str(), 0750), 0);
  }
  void SourceFile(const std::string& rel, const std::string& content, mode_t mode) {
    const fs::path p = Src(rel);
    Write(p, content);
    SetXattr(p, "user.k", "v1");
    ASSERT_EQ(setxattr(p.c_str(), "trusted.t", "t1", 2, 0), 0);
    ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
    SetMtime(p, kStamp - 100, 987654321);  // SetMtime after chmod: the stamp is the last change
  }

  // The backup from an earlier run: the files to be replaced in older forms, root's, read-only.
  void MakeOldBackup() {
    EmptyBak();
    fs::create_directories(Bak("d"));
    File(Bak("d/old.txt"), "old", kStamp - 4000);
    SetXattr(Bak("d/old.txt"), "user.k", "old");
    MakeReadOnly(Bak("d/old.txt"));
    File(Bak("d/bigold.bin"), std::string(kMiB, 'o'), kStamp - 4000);
    ASSERT_EQ(symlink("elsewhere", Bak("d/oldln").c_str()), 0);
  }

  // Both trees as an outside observer reads them: DiffTrees' view (directory stamps included),
  // then every xattr of every entry.
  std::string Compare() const {
    const Tree src = ReadTree(Src(), true, TreeDetail::Full);
    const Tree bak = ReadTree(Bak(), true, TreeDetail::Full);
    std::string diff = DiffTrees(src, bak, true, true, std::uint64_t{1} << 40);
    for (const auto& [path, e] : src) {
      if (bak.count(path) == 0) continue;
      const std::string a = AllXattrs(Src(path));
      const std::string b = AllXattrs(Bak(path));
      if (a != b) diff += path + ": xattrs " + a + " | " + b + "\n";
    }
    return diff;
  }

  static std::string Cfg(const KillCase& c) {
    return std::string("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\n") + (c.sync ? "Sync yes\n" : "") +
           "PathDst D:\\bak\n";
  }
  RunResult Normal(const KillCase& c) {
    ClearEnv("ZMR_FAULTS");
    return RunCfg(Cfg(c));
  }
};

// Every step of a copy at which a run can be stopped: of a new file, of a replacement, of a link
// and of the stream copy.
std::vector<KillCase> KillCases() {
  const std::string named = "DosCopyUnnamed,*,1;";    // staged under a hidden name, as without O_TMPFILE
  const std::string stream = "DosCopy,*old.txt,32;";  // the stream copy (a sharing violation)
  return {
      // A new file that one transfer copies.
      {"new small file, before DosCopy", "DosCopy,*fresh.txt,pause,1"},
      {"new small file, before it is made under no name", "DosCopyUnnamed,*fresh.txt,pause,1"},
      {"new small file, its data read", "DosCopyRead,*fresh.txt,pause,1"},
      {"new small file, its whole data written", "DosCopyWrite,*fresh.txt,pause,1"},
      {"new small file written just now, its whole data written", "DosCopyWrite,*fresh.txt,pause,1", 1, false,
       true},
      {"new small file, before its metadata", "DosCopyMeta,*fresh.txt,pause,1"},
      {"new small file, complete, before it is named", "DosCopyPlace,*fresh.txt,pause,1"},
      {"new small file under a hidden name, its data written", named + "DosCopyWrite,*fresh.txt,pause,1"},
      {"new small file under a hidden name, before the rename", named + "DosCopyPlace,*fresh.txt,pause,1"},
      // A new file of several transfers.
      {"new large file, its first MiB read", "DosCopyRead,*big.bin,pause,1"},
      {"new large file, half its data written", "DosCopyWrite,*big.bin,pause,2", 2},
      {"new large file, its whole data written", "DosCopyWrite,*big.bin,pause,4", 4},
      {"new large file, before its metadata", "DosCopyMeta,*big.bin,pause,1"},
      {"new large file, complete, before it is named", "DosCopyPlace,*big.bin,pause,1"},
      // A replacement of an old copy.
      {"replacement, while its read-only old copy is reset", "DosSetPathInfo,*old.txt,pause,1"},
      {"replacement, before DosCopy", "DosCopy,*old.txt,pause,1"},
      {"replacement, its whole data written", "DosCopyWrite,*old.txt,pause,1"},
      {"replacement, before its metadata", "DosCopyMeta,*old.txt,pause,1"},
      {"replacement, before its temporary name", "DosCopyPlace,*old.txt,pause,1"},
      {"replacement, before the rename over the old copy", "DosCopyPlace,*old.txt,pause,2", 2},
      {"large replacement, a part written", "DosCopyWrite,*bigold.bin,pause,2", 2},
      {"large replacement, its whole data written", "DosCopyWrite,*bigold.bin,pause,3", 3},
      {"large replacement, before the rename", "DosCopyPlace,*bigold.bin,pause,2", 2},
      {"replacement under a hidden name, its data written", named + "DosCopyWrite,*old.txt,pause,1"},
      {"replacement under a hidden name, before the rename", named + "DosCopyPlace,*old.txt,pause,1"},
      // Links: made under a hidden name, stamped, renamed in place.
      {"new link, made under its hidden name", "DosCopyWrite,*\\ln,pause,1"},
      {"new link, before the rename", "DosCopyPlace,*\\ln,pause,1"},
      {"link over an old one, before the rename", "DosCopyPlace,*oldln,pause,1"},
      // The stream copy: its staged file is one the next run removes, with or without Sync.
      {"stream copy, its data read", stream + "DosRead,*old.txt,pause,1"},
      {"stream copy, its data written", stream + "DosWrite,*\\.zmr-*.tmp,pause,1"},
      {"stream copy, its data written, the next run with Sync", stream + "DosWrite,*\\.zmr-*.tmp,pause,1", 1,
       true},
      {"stream copy, before its stamps", stream + "DosSetFileInfo,*,pause,1"},
      {"stream copy, before the rename", stream + "DosMove,*,pause,1"},
      {"stream copy, before the rename, the next run with Sync", stream + "DosMove,*,pause,1", 1, true},
      // The directory's own metadata, after its files.
      {"the directory's attributes", "DosCopyDirInfo,*,pause,1"},
  };
}

TEST_F(KillTest, ARunKilledAtAnyStepOfACopyLeavesNothingTheNextRunTakesForComplete) {
  if (!FaultInjection()) GTEST_SKIP() << "needs the fault-injection build";
  if (!IsRoot()) GTEST_SKIP() << "needs root (owners, trusted xattrs)";
  const std::vector<KillCase> cases = KillCases();
#ifdef __SANITIZE_THREAD__
  // A watched copy runs on the program's thread alone, and every run here takes seconds: a few
  // of the steps only.
  constexpr std::size_t kEvery = 6;
#else
  constexpr std::size_t kEvery = 1;
#endif
  for (std::size_t i = 0; i < cases.size(); i += kEvery) {
    const KillCase& c = cases[i];
    SCOPED_TRACE(c.what);
    MakeSource();
    MakeOldBackup();
    if (c.now) SetMtime(Src("d/fresh.txt"), EarlyInAUnit(), 300000000);
    SetEnv("ZMR_FAULTS", c.faults);
    Spawned run = SpawnCfg(Cfg(c));
    bool stopped = WaitStopped(run);
    for (unsigned n = 1; stopped && n < c.stop; ++n) {
      Continue(run);
      stopped = WaitStopped(run);
    }
    EXPECT_TRUE(stopped) << "the run never got to the step";
    Signal(run, SIGKILL);
    const int killed = Finish(run).status;
    if (!stopped) continue;
    EXPECT_EQ(killed, 128 + SIGKILL);
    const RunResult r = Normal(c);
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(Actions(r.screen).find("Error"), std::string::npos) << r.screen;
    EXPECT_EQ(Compare(), "") << Actions(r.screen);
    // Nothing is left over for a third run.
    const RunResult again = Normal(c);
    EXPECT_NE(StatLines(again.screen).find(" copy:0\n"), std::string::npos) << StatLines(again.screen);
  }
}

}  // namespace
}  // namespace e2e
