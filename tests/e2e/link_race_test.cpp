// Entries of the trees swapped for links to files and directories outside both trees while a run
// works on them: the run stops itself just before the operation (a pause rule), the entry is
// swapped, the run goes on. Whatever the run writes, nothing outside the trees changes, down to its
// change time, and the run reports the entry. A randomized version has an unprivileged user swap
// her own backup entries while many runs go on.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "backup_fixture.h"

namespace e2e {
namespace {

constexpr uid_t kNobody = 65534;

// Everything an outside observer can read of an entry without following a link: its stat (the
// change time moves with any chmod, chown, xattr or ACL write, even of the same value), its
// content or its names, every xattr of every namespace.
struct Snapshot {
  struct stat st {};
  std::string content;
  std::map<std::string, std::string> xattrs;
  std::vector<std::string> names;
};

std::string Describe(const Snapshot& s) {
  std::ostringstream out;
  out << "mode " << std::oct << s.st.st_mode << std::dec << " owner " << s.st.st_uid << ":" << s.st.st_gid
      << " size " << s.st.st_size << " mtime " << s.st.st_mtim.tv_sec << "." << s.st.st_mtim.tv_nsec
      << " ctime " << s.st.st_ctim.tv_sec << "." << s.st.st_ctim.tv_nsec << " atime " << s.st.st_atim.tv_sec
      << " xattrs " << s.xattrs.size() << " names " << s.names.size() << " content " << s.content.size();
  return out.str();
}

bool operator==(const Snapshot& a, const Snapshot& b) {
  auto ts = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.st.st_ino == b.st.st_ino && a.st.st_mode == b.st.st_mode && a.st.st_uid == b.st.st_uid &&
         a.st.st_gid == b.st.st_gid && a.st.st_size == b.st.st_size && ts(a.st.st_mtim, b.st.st_mtim) &&
         ts(a.st.st_ctim, b.st.st_ctim) && a.content == b.content && a.xattrs == b.xattrs &&
         a.names == b.names;
}

Snapshot Take(const fs::path& p) {
  Snapshot s;
  EXPECT_EQ(lstat(p.c_str(), &s.st), 0) << p;
  if (S_ISREG(s.st.st_mode)) s.content = Harness::Read(p);
  if (S_ISDIR(s.st.st_mode)) {
    for (const auto& e : fs::directory_iterator(p)) s.names.push_back(e.path().filename().string());
    std::sort(s.names.begin(), s.names.end());
  }
  char names[4096];
  const ssize_t n = llistxattr(p.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n;) {
    const char* name = names + i;
    char value[4096];
    const ssize_t v = lgetxattr(p.c_str(), name, value, sizeof value);
    s.xattrs[name] = v < 0 ? "<unreadable>" : std::string(value, static_cast<std::size_t>(v));
    i += static_cast<ssize_t>(std::strlen(name)) + 1;
  }
  return s;
}

// A POSIX ACL in its xattr form: the owner rwx, nobody r, the group and the mask r-x, others r-x.
std::string Acl() {
  std::string v;
  auto u32 = [&v](std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>((x >> (8 * i)) & 0xFF));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    u32(static_cast<std::uint32_t>(tag) | (static_cast<std::uint32_t>(perm) << 16));
    u32(id);
  };
  u32(2);
  entry(0x01, 7, 0xFFFFFFFFu);
  entry(0x02, 4, kNobody);
  entry(0x04, 5, 0xFFFFFFFFu);
  entry(0x10, 5, 0xFFFFFFFFu);
  entry(0x20, 5, 0xFFFFFFFFu);
  return v;
}

// What a race puts in an entry's place.
enum class Put { LinkToProgram, LinkToDir, File, Dir };

class LinkRaceTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    if (IsRoot()) MakeCanaries();
  }

  // Outside both trees: a root-owned program and a root-owned directory, each with an xattr and an
  // ACL, the directory with a default ACL and a file in it.
  void MakeCanaries() {
    fs::remove_all(P("outside"));
    fs::create_directories(P("outside/dir"));
    std::string program(65536, '\0');
    std::ifstream("/proc/self/exe", std::ios::binary)
        .read(program.data(), static_cast<std::streamsize>(program.size()));
    Write(P("outside/prog"), program);
    Write(P("outside/dir/inner"), "inner");
    for (const char* rel : {"outside/prog", "outside/dir"}) {
      const fs::path p = P(rel);
      ASSERT_EQ(chown(p.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(p.c_str(), 0755), 0);
      SetXattr(p, "user.k", "v");
      const std::string acl = Acl();
      ASSERT_EQ(setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << rel;
      if (fs::is_directory(p)) {
        ASSERT_EQ(setxattr(p.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
      }
      SetMtime(p, 1000000000);
    }
    fs::create_directories(P("att"));
    progBefore_ = Take(P("outside/prog"));
    dirBefore_ = Take(P("outside/dir"));
    innerBefore_ = Take(P("outside/dir/inner"));
  }

  // The canaries as they were made.
  void ExpectCanariesUnchanged() {
    const Snapshot prog = Take(P("outside/prog"));
    const Snapshot dir = Take(P("outside/dir"));
    const Snapshot inner = Take(P("outside/dir/inner"));
    EXPECT_TRUE(prog == progBefore_) << Describe(progBefore_) << "\n" << Describe(prog);
    EXPECT_TRUE(dir == dirBefore_) << Describe(dirBefore_) << "\n" << Describe(dir);
    EXPECT_TRUE(inner == innerBefore_) << Describe(innerBefore_) << "\n" << Describe(inner);
  }

  // Put the entry aside (where there is one) and put a link to a canary in its place, or a file of
  // nobody's, whose state is taken once it is there.
  void Swap(const fs::path& entry, Put put) {
    const fs::path aside = P("att") / (entry.filename().string() + "." + std::to_string(++swaps_));
    if (fs::exists(fs::symlink_status(entry))) {
      ASSERT_EQ(rename(entry.c_str(), aside.c_str()), 0) << entry;
    }
    if (put == Put::File || put == Put::Dir) {
      if (put == Put::File)
        Write(entry, "a file of nobody's");
      else
        fs::create_directory(entry);
      ASSERT_EQ(chown(entry.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(entry.c_str(), 0755), 0);
      putFile_ = Take(entry);
      return;
    }
    ASSERT_EQ(symlink((put == Put::LinkToDir ? P("outside/dir") : P("outside/prog")).c_str(), entry.c_str()),
              0);
  }

  Spawned Start(const std::string& faults, const std::string& passLines) {
    SetEnv("ZMR_FAULTS", faults);
    return SpawnCfg("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\n" + passLines + "PathDst D:\\bak\n");
  }

  Snapshot progBefore_;
  Snapshot dirBefore_;
  Snapshot innerBefore_;
  Snapshot putFile_;
  int swaps_ = 0;
};

void Own(const fs::path& p, uid_t uid, mode_t mode) {
  ASSERT_EQ(lchown(p.c_str(), uid, uid), 0) << p;
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

struct RaceCase {
  const char* what;
  std::string passLines;
  std::function<void(LinkRaceTest&)> source;   // the source before the first run
  std::function<void(LinkRaceTest&)> between;  // after the first run: what makes the second write
  std::string faults;                          // the pause rule (and the rules before it)
  std::string entry;                           // the entry swapped, below the test's folder
  Put put;
  std::string actions;  // the second run's action and error lines
};

TEST_F(LinkRaceTest, AnEntrySwappedForALinkIsNeverWrittenThrough) {
  if (!IsRoot() || !FaultInjection()) GTEST_SKIP() << "needs root and the fault-injection build";
  auto subDir = [](LinkRaceTest& t) {
    File(t.Src("sub/f.txt"), "f");
    Own(t.Src("sub"), kNobody, 04755);
  };
  auto file = [](LinkRaceTest& t) {
    File(t.Src("f.txt"), "one");
    Own(t.Src("f.txt"), kNobody, 0644);
  };
  // A changed source file, archived again (the first run took its archive attribute).
  auto archivedChange = [](LinkRaceTest& t) {
    File(t.Src("f.txt"), "two!");
    removexattr(t.Src("f.txt").c_str(), "user.DOSATTRIB");
  };
  auto readOnlyChange = [](LinkRaceTest& t) {
    ASSERT_EQ(chmod(t.Bak("f.txt").c_str(), 0444), 0);
    File(t.Src("f.txt"), "two!");
  };
  const std::string dirFailed = "Error: destination directory 'D:\\bak\\sub' error. DosCopyDirInfo:\n";
  const std::string filesFailed = dirFailed + "Error: 'f.txt' -> 'D:\\bak\\sub' error. DosCopy:\n";
  auto chmod700 = [](LinkRaceTest& t) { ASSERT_EQ(chmod(t.Bak("sub").c_str(), 0700), 0); };
  const std::vector<RaceCase> cases = {
      {"a directory's mode (the set-uid bit)", "", subDir, chmod700, "DosCopyDirInfo,*sub,pause,1",
       "dst/bak/sub", Put::LinkToProgram, filesFailed},
      {"a directory's mode, a link to a directory", "", subDir, chmod700, "DosCopyDirInfo,*sub,pause,1",
       "dst/bak/sub", Put::LinkToDir, filesFailed},
      {"a directory's mode, a file in its place", "", subDir, chmod700, "DosCopyDirInfo,*sub,pause,1",
       "dst/bak/sub", Put::File, filesFailed},
      {"a directory's owner", "", subDir,
       [](LinkRaceTest& t) { ASSERT_EQ(lchown(t.Bak("sub").c_str(), 0, 0), 0); },
       "DosCopyDirInfo,*sub,pause,1", "dst/bak/sub", Put::LinkToDir, filesFailed},
      {"a directory's owner, a file in its place", "", subDir,
       [](LinkRaceTest& t) { ASSERT_EQ(lchown(t.Bak("sub").c_str(), 0, 0), 0); },
       "DosCopyDirInfo,*sub,pause,1", "dst/bak/sub", Put::File, filesFailed},
      {"a directory's time, after its content", "", subDir,
       [](LinkRaceTest& t) { SetMtime(t.Src("sub"), 1500000000); },
       "DosCopyDirInfo,*sub,0,1;DosCopyDirInfo,*sub,pause,1", "dst/bak/sub", Put::LinkToDir,
       "Debug:   * same dst file 'D:\\bak\\sub\\f.txt'\n" + dirFailed},
      {"a directory's EAs", "CmpDirEA yes\n", subDir,
       [](LinkRaceTest& t) { SetXattr(t.Src("sub"), "user.e", "1"); }, "DosSetPathInfo,*sub,pause,1",
       "dst/bak/sub", Put::LinkToDir,
       "Error: destination directory 'D:\\bak\\sub' set EA error, DosSetPathInfo:\n" + filesFailed},
      // A link in the place of a file takes its own stamps, and is replaced by the copy.
      {"a read-only file's attributes reset before its copy", "", file, readOnlyChange,
       "DosSetPathInfo,*f.txt,pause,1", "dst/bak/f.txt", Put::LinkToProgram, "Debug:   + copy 'S:\\f.txt'\n"},
      {"a read-only file's attributes, a directory in its place", "", file, readOnlyChange,
       "DosSetPathInfo,*f.txt,pause,1", "dst/bak/f.txt", Put::Dir,
       "Error: destination file 'D:\\bak\\f.txt' ignored. DosSetPathInfo:\n"},
      {"a file's archive attribute and stamps after its copy", "UseArchive yes\n", file, archivedChange,
       "DosSetPathInfo,D:\\bak\\f.txt,pause,1", "dst/bak/f.txt", Put::LinkToProgram,
       "Debug:   + copy 'S:\\f.txt'\n"},
      {"a file's archive attribute, a directory in its place", "UseArchive yes\n", file, archivedChange,
       "DosSetPathInfo,D:\\bak\\f.txt,pause,1", "dst/bak/f.txt", Put::Dir,
       "Debug:   + copy 'S:\\f.txt'\nError: destination file 'D:\\bak\\f.txt' error. DosSetPathInfo:\n"},
      {"a file's EAs", "CmpFileEA yes\n", file,
       [](LinkRaceTest& t) { SetXattr(t.Src("f.txt"), "user.e", "1"); }, "DosSetPathInfo,*f.txt,pause,1",
       "dst/bak/f.txt", Put::LinkToProgram,
       "Error: destination file 'D:\\bak\\f.txt' set EA error, DosSetPathInfo:\nDebug:   + copy "
       "'S:\\f.txt'\n"},
      {"a file's EAs, a directory in its place", "CmpFileEA yes\n", file,
       [](LinkRaceTest& t) { SetXattr(t.Src("f.txt"), "user.e", "1"); }, "DosSetPathInfo,*f.txt,pause,1",
       "dst/bak/f.txt", Put::Dir,
       "Error: destination file 'D:\\bak\\f.txt' set EA error, DosSetPathInfo:\n"
       "Error: 'f.txt' -> 'D:\\bak' error. DosCopy:\n"},
      {"the source's archive attribute", "UseArchive yes\n", file, archivedChange,
       "DosSetPathInfo,f.txt,pause,1", "src/f.txt", Put::LinkToProgram, "Debug:   + copy 'S:\\f.txt'\n"},
      {"the source's archive attribute, a directory in its place", "UseArchive yes\n", file, archivedChange,
       "DosSetPathInfo,f.txt,pause,1", "src/f.txt", Put::Dir,
       "Debug:   + copy 'S:\\f.txt'\nError: source file 'f.txt' error. DosSetPathInfo:\n"},
      {"a new directory", "", [](LinkRaceTest&) {}, [](LinkRaceTest& t) { File(t.Src("new/f.txt"), "f"); },
       "DosCreateDir,*new,pause,1", "dst/bak/new", Put::LinkToDir,
       "Error: can't create 'D:\\bak\\new', ignored. DosCreateDir:\n"},
      // Links in the backup are entries like any other: the one put in the place of an entry to
      // delete goes itself.
      {"a file deleted", "Sync yes\n", file, [](LinkRaceTest& t) { File(t.Bak("old.txt"), "old"); },
       "DosDelete,*old.txt,pause,1", "dst/bak/old.txt", Put::LinkToProgram,
       "Debug:   - sync kill dst file 'd:\\bak\\old.txt'\nDebug:   * same dst file 'D:\\bak\\f.txt'\n"},
      {"a directory deleted", "Sync yes\n", file, [](LinkRaceTest& t) { File(t.Bak("olddir/x.txt"), "x"); },
       "DosDeleteDir,*olddir,pause,1", "dst/bak/olddir", Put::LinkToDir,
       "Error: 'd:\\bak\\olddir' tree synchronization skipped. DosDeleteDir:\n"
       "Debug:   - sync kill dst file 'd:\\bak\\olddir'\nDebug:   * same dst file 'D:\\bak\\f.txt'\n"},
      {"a directory emptied", "Sync yes\n", file, [](LinkRaceTest& t) { File(t.Bak("olddir/x.txt"), "x"); },
       "DosDelete,*x.txt,pause,1", "dst/bak/olddir", Put::LinkToDir,
       "Debug:   - sync kill dst file 'd:\\bak\\olddir\\x.txt'\n"
       "Error: can't delete destination directory 'd:\\bak\\olddir'. DosDeleteDir:\n"
       "Debug:   - sync kill dst file 'd:\\bak\\olddir'\nDebug:   * same dst file 'D:\\bak\\f.txt'\n"},
      {"a file's metadata alone", "", file,
       [](LinkRaceTest& t) {
         ASSERT_EQ(chmod(t.Src("f.txt").c_str(), 0600), 0);
         SetXattr(t.Src("f.txt"), "trusted.note", "new");
       },
       "DosSyncMeta,*f.txt,pause,1", "dst/bak/f.txt", Put::LinkToProgram,
       "Debug:   * same dst file 'D:\\bak\\f.txt'\n"},
      {"a directory's metadata alone", "", subDir,
       [](LinkRaceTest& t) { SetXattr(t.Src("sub"), "trusted.note", "new"); }, "DosSyncMeta,*sub,pause,1",
       "dst/bak/sub", Put::LinkToDir,
       "Error: destination directory 'D:\\bak\\sub' error. DosSyncMeta:\n"
       "Error: 'f.txt' -> 'D:\\bak\\sub' error. DosCopy:\n"},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Src());
    fs::create_directories(Src());
    EmptyBak();
    MakeCanaries();
    c.source(*this);
    ClearEnv("ZMR_FAULTS");
    ASSERT_EQ(Backup(c.passLines).status, 0);
    c.between(*this);
    Spawned run = Start(c.faults, c.passLines);
    ASSERT_TRUE(WaitStopped(run));
    Swap(P(c.entry), c.put);
    const RunResult r = Finish(run);
    EXPECT_EQ(r.status, 0) << r.screen;
    ExpectCanariesUnchanged();
    if (c.put == Put::File || c.put == Put::Dir) {
      const Snapshot now = Take(P(c.entry));
      EXPECT_TRUE(now == putFile_) << Describe(putFile_) << "\n" << Describe(now);
    }
    EXPECT_EQ(Actions(r.screen), c.actions);
    // Every failure counted.
    std::size_t failures = 0;
    for (std::size_t at = c.actions.find("Error: "); at != std::string::npos;
         at = c.actions.find("Error: ", at + 1))
      ++failures;
    EXPECT_NE(r.screen.find("Errors:" + std::to_string(failures) + " "), std::string::npos) << r.screen;
  }
}

// The kind the listing gave an entry holds only until the run changes the entry itself: a file of
// the backup that the run replaces by a directory takes the directory's EAs.
TEST_F(LinkRaceTest, AnEntryTheRunReplacedIsWrittenAsWhatItIsNow) {
  File(Src("x/a"), "a");
  SetXattr(Src("x"), "user.e", "1");
  File(Bak("x"), "old");
  const RunResult r = Backup("Sync yes\nCmpDirEA yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Debug:   - sync kill dst file 'd:\\bak\\x'\nDebug:   + creat dir 'D:\\bak\\x'\n"
            "Debug:   + set EA dst dir 'D:\\bak\\x'\nDebug:   + copy 'S:\\x\\a'\n");
  EXPECT_EQ(Mirror(), "");
}

// ---- The blind race: an unprivileged user swaps her own backup entries for links while runs go on.

// How long the race lasts: ZMR_LINK_RACE_SECONDS (3 when unset, a few seconds for CI; longer for
// the torture runs).
double RaceSeconds() {
  const char* env = std::getenv("ZMR_LINK_RACE_SECONDS");
  const double s = env == nullptr ? 0 : std::atof(env);
  return s > 0 ? s : 3;
}

// The attacker, as nobody until the parent ends her: an entry put aside into her own folder, a link
// to a canary in its place for a moment, then her entry back where the run left the name free.
[[noreturn]] void Swapper(const std::vector<std::string>& entries, std::size_t dirs,
                          const std::vector<std::string>& asides, const std::string (&targets)[2],
                          unsigned seed) {
  if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
  std::uint64_t x = seed | 1u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (;;) {
    // Directories mostly: their mode, owner and time are written right after they are looked at.
    const std::size_t i = next() % 4 != 0 ? next() % dirs : dirs + next() % (entries.size() - dirs);
    const char* entry = entries[i].c_str();
    if (rename(entry, asides[i].c_str()) != 0) continue;
    if (symlink(targets[next() % 2].c_str(), entry) != 0) continue;
    const struct timespec pause { 0, static_cast<long>(next() % 200000) };
    nanosleep(&pause, nullptr);
    struct stat st;
    if (lstat(entry, &st) == 0 && S_ISLNK(st.st_mode)) unlink(entry);
    rename(asides[i].c_str(), entry);  // fails where the run has put a new entry there
  }
}

TEST_F(LinkRaceTest, AUserSwappingHerBackupEntriesForLinksChangesNothingOutside) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const std::uint32_t dirModes[] = {04755, 02775, 0700, 0750};
  constexpr std::size_t kDirs = 8;
  std::vector<std::string> entries;  // the directories first
  std::vector<std::string> asides;
  fs::create_directories(Src("top"));
  Own(Src("top"), kNobody, 0755);
  for (std::size_t d = 0; d < kDirs; ++d) entries.push_back(Bak("top/d" + std::to_string(d)).string());
  for (std::size_t d = 0; d < kDirs; ++d) {
    const std::string dir = "top/d" + std::to_string(d);
    for (int f = 0; f < 3; ++f) {
      const std::string file = dir + "/f" + std::to_string(f);
      File(Src(file), "content " + file);
      SetXattr(Src(file), "user.k", file);
      Own(Src(file), kNobody, f == 1 ? 04755 : 0644);
      entries.push_back(Bak(file).string());
    }
    Own(Src(dir), kNobody, dirModes[d % 4]);
  }
  const std::string pass = "Sync yes\nCmpDirEA yes\nCmpFileEA yes\n";
  ASSERT_EQ(Backup(pass).status, 0);
  // nobody reaches her folders of the backup, and puts her entries aside into a folder of her own.
  for (const fs::path& p : {Root(), D(""), Bak()}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  fs::create_directories(P("att"));
  Own(P("att"), kNobody, 0700);
  for (std::size_t i = 0; i < entries.size(); ++i) asides.push_back(P("att/" + std::to_string(i)).string());
  const std::string targets[2] = {P("outside/prog").string(), P("outside/dir").string()};

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) Swapper(entries, kDirs, asides, targets, seed);
  std::mt19937 rnd(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(RaceSeconds());
  int runs = 0;
  int died = 0;
  int reported = 0;  // runs that met a swapped entry and said so
  while (std::chrono::steady_clock::now() < end) {
    // Every run has mode, owner, time, EA and content changes to write to the backup.
    for (std::size_t d = 0; d < kDirs; ++d) {
      const std::string dir = "top/d" + std::to_string(d);
      chmod(Src(dir).c_str(), dirModes[(d + static_cast<std::size_t>(runs)) % 4]);
      SetMtime(Src(dir), kStamp + runs);
      SetXattr(Src(dir), "user.run", std::to_string(runs));
      const std::string file = dir + "/f" + std::to_string(rnd() % 3);
      File(Src(file), "content " + std::to_string(runs));
      chmod(Src(file).c_str(), runs % 2 == 0 ? 0444 : 04755);
    }
    Spawned run = SpawnCfg("ScrLvl 9\nLogLvl 0\nSupEA yes\nPathSrc S:\\\n" + pass + "PathDst D:\\bak\n");
    const RunResult r = Finish(run);
    if (WIFSIGNALED(run.wstatus)) ++died;
    if (r.screen.find("Error: ") != std::string::npos) ++reported;
    EXPECT_EQ(r.status, 0) << "run " << runs;
    ++runs;
  }
  kill(swapper, SIGKILL);
  int ws = 0;
  waitpid(swapper, &ws, 0);
  EXPECT_TRUE(WIFSIGNALED(ws)) << "the swapper ended on its own: " << ws;
  EXPECT_EQ(died, 0);
  EXPECT_GT(runs, 0);
  ExpectCanariesUnchanged();
  std::fprintf(stderr, "%d runs against the swapper, %d of them reported swapped entries\n", runs, reported);
}

}  // namespace
}  // namespace e2e
