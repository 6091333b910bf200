// The default log of an ordinary user, who may not write beside an installed program: it goes to
// the user's own folder ($XDG_STATE_HOME/zmr, else $HOME/.local/state/zmr), made open to the
// user alone and reached through no link; with neither usable the run ends before its passes.
// The runs are made by the real user nobody (setpriv), on a program copied into a folder of
// root's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "expect.h"
#include "harness.h"

namespace e2e {
namespace {

constexpr unsigned kNobody = 65534;
const fs::path kSetpriv = "/usr/bin/setpriv";

class UserLog : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    if (!IsRoot() || !fs::exists(kSetpriv)) GTEST_SKIP() << "needs root and setpriv";
    fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    bin_ = InstallBinary(P("bin"));
    // The default configuration beside the program: the user's tree onto the user's backup.
    Write(P("bin/zmr.cfg"), "ScrLvl 2\nPathSrc S:\\\nPathDst D:\\\n");
    MapDrive('S', "s");
    MapDrive('D', "d");
    Write(P("s/a.txt"), "a");
    Write(P("s/sub/b.txt"), "b");
    fs::create_directories(P("home"));
    Own(P("home"));
    Own(P("d"));
  }

  static void Own(const fs::path& p) { ASSERT_EQ(lchown(p.c_str(), kNobody, kNobody), 0) << p; }

  // The installed program with the defaults, run by nobody with this environment (an empty value
  // for a variable that is not set: the harness passes on the test's own environment). Every run
  // starts from an empty backup of nobody's, so that every log tells the same run.
  RunResult AsNobody(const std::string& home, const std::string& stateHome,
                     std::vector<std::string> args = {}) {
    FreshBackup();
    SetEnv("HOME", home);
    SetEnv("XDG_STATE_HOME", stateHome);
    args.insert(args.begin(), {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                               "--clear-groups", bin_.string()});
    Spawned run = SpawnBinary(kSetpriv, args);
    return Finish(run);
  }

  // The program's own name for a host path (C: is the host's root).
  static std::string DriveForm(const fs::path& p) {
    std::string s = "C:" + p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }

  void FreshBackup() {
    fs::remove_all(P("d"));
    fs::create_directories(P("d"));
    Own(P("d"));
  }

  // The log a run with -log writes, as the reference for the one the default gave.
  std::string ReferenceLog() {
    FreshBackup();
    ClearEnv("HOME");
    ClearEnv("XDG_STATE_HOME");
    const RunResult r = RunBinary(bin_, {"-log", P("ref.log").string()});
    EXPECT_EQ(r.status, 0);
    std::string log = Mask(Read(P("ref.log")));
    fs::remove(P("ref.log"));
    return log;
  }

  // Owner and permission bits of an entry, not following a link.
  static std::pair<unsigned, unsigned> OwnerMode(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return {~0u, ~0u};
    return {st.st_uid, st.st_mode & 07777};
  }

  // The tree the run left beside the program: the program and its configuration alone.
  void ExpectNothingBesideTheProgram(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(P("bin"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"zmr", "zmr.cfg"})) << name;
  }

  fs::path bin_;
};

const std::string kScreen = kStartLine + LastLine();

TEST_F(UserLog, TheUsersOwnFolder) {
  const std::string once = ReferenceLog();
  struct Case {
    const char* name;
    std::string home;
    std::string stateHome;
    std::string log;                   // below Root()
    std::vector<std::string> folders;  // below Root(), made by the run
  };
  const std::string home = P("home").string();
  const Case cases[] = {
      {"XDG_STATE_HOME, made",
       home,
       P("home/state").string(),
       "home/state/zmr/zmr.log",
       {"home/state", "home/state/zmr"}},
      {"HOME",
       home,
       "",
       "home/.local/state/zmr/zmr.log",
       {"home/.local", "home/.local/state", "home/.local/state/zmr"}},
      {"relative XDG_STATE_HOME passed over",
       home,
       "state",
       "home/.local/state/zmr/zmr.log",
       {"home/.local", "home/.local/state", "home/.local/state/zmr"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(P("home"));
    fs::create_directories(P("home"));
    Own(P("home"));
    const RunResult r = AsNobody(c.home, c.stateHome);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.screen, kScreen) << c.name;
    EXPECT_EQ(Read(P("d/a.txt")) + Read(P("d/sub/b.txt")), "ab") << c.name;
    for (const std::string& f : c.folders)
      EXPECT_EQ(OwnerMode(P(f)), std::make_pair(kNobody, 0700u)) << c.name << ": " << f;
    EXPECT_EQ(OwnerMode(P(c.log)), std::make_pair(kNobody, 0600u)) << c.name;
    EXPECT_EQ(Mask(Read(P(c.log))), once) << c.name;
    ExpectNothingBesideTheProgram(c.name);
    // The next run appends; -LogNew replaces.
    AsNobody(c.home, c.stateHome);
    EXPECT_EQ(Mask(Read(P(c.log))), once + once) << c.name;
    AsNobody(c.home, c.stateHome, {"-LogNew"});
    EXPECT_EQ(Mask(Read(P(c.log))), once) << c.name;
  }
}

// Where the user may write beside the program, and for root, the log lies there as ever.
TEST_F(UserLog, BesideTheProgramWhereItCanBeWritten) {
  const std::string once = ReferenceLog();
  Own(P("bin"));
  RunResult r = AsNobody(P("home").string(), P("home/state").string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Mask(Read(P("bin/zmr.log"))), once);
  EXPECT_EQ(OwnerMode(P("bin/zmr.log")).first, kNobody);
  ASSERT_EQ(lchown(P("bin").c_str(), 0, 0), 0);
  fs::remove(P("bin/zmr.log"));
  SetEnv("HOME", P("home").string());
  FreshBackup();
  r = RunBinary(bin_, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Mask(Read(P("bin/zmr.log"))), once);
  EXPECT_TRUE(fs::is_empty(P("home")));
}

// No usable folder of the user's, a folder on the way that is a link or someone else's, a log
// that is a link, or a log named on the command line: the run ends before its passes, tells both
// places, and writes nothing anywhere.
TEST_F(UserLog, NoUsableLog) {
  const std::string beside =
      "\n! file '" + DriveForm(P("bin/zmr.log")) + "' error, aborted.\n  DosOpen: " + SysText(5) + "\n";
  const std::string notFound = "SYS0003: The system cannot find the path specified.";
  const auto nor = [](const std::string& log, const std::string& text) {
    return "  nor the user's log '" + log + "', DosOpenPrivateFile: " + text + "\n";
  };
  const std::string home = P("home").string();
  const std::string zmrDir = P("home/.local/state/zmr").string();
  struct Case {
    const char* name;
    std::string home;
    std::string stateHome;
    std::function<void()> make;  // what is in the home before the run
    std::string screen;          // after the start line
  };
  const Case cases[] = {
      {"nobody's own HOME", "/nonexistent", "", [] {},
       beside + nor("/nonexistent/.local/state/zmr/zmr.log", notFound)},
      {"neither variable", "", "", [] {},
       beside + "  nor a user's log: neither XDG_STATE_HOME nor HOME names an absolute folder.\n"},
      {"relative HOME", "home", "", [] {},
       beside + "  nor a user's log: neither XDG_STATE_HOME nor HOME names an absolute folder.\n"},
      {"a link on the way", home, "",
       [this] {
         fs::create_directories(P("home/elsewhere"));
         fs::create_directories(P("home/.local"));
         fs::create_directory_symlink(P("home/elsewhere"), P("home/.local/state"));
         for (const char* p : {"home/elsewhere", "home/.local", "home/.local/state"}) Own(P(p));
       },
       beside + nor(zmrDir + "/zmr.log", notFound)},
      {"the log a link", home, "",
       [this] {
         fs::create_directories(P("home/.local/state/zmr"));
         for (const char* p : {"home/.local", "home/.local/state", "home/.local/state/zmr"}) Own(P(p));
         Write(P("home/target"), "");
         Own(P("home/target"));
         fs::create_symlink(P("home/target"), P("home/.local/state/zmr/zmr.log"));
         Own(P("home/.local/state/zmr/zmr.log"));
       },
       beside + nor(zmrDir + "/zmr.log", SysText(5))},
      {"the folder someone else's", home, "",
       [this] {
         fs::create_directories(P("home/.local/state/zmr"));
         for (const char* p : {"home/.local", "home/.local/state"}) Own(P(p));
         fs::permissions(P("home/.local/state/zmr"), fs::perms::all);
       },
       beside + nor(zmrDir + "/zmr.log", SysText(5))},
      {"the folder open to others", home, "",
       [this] {
         fs::create_directories(P("home/.local/state/zmr"));
         for (const char* p : {"home/.local", "home/.local/state", "home/.local/state/zmr"}) Own(P(p));
         fs::permissions(P("home/.local/state/zmr"), fs::perms::all);
       },
       beside + nor(zmrDir + "/zmr.log", SysText(5))},
  };
  for (const Case& c : cases) {
    fs::remove_all(P("home"));
    fs::create_directories(P("home"));
    Own(P("home"));
    c.make();
    const Tree before = ReadTree(P("home"));
    const RunResult r = AsNobody(c.home, c.stateHome);
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.screen, kStartLine + c.screen) << c.name;
    EXPECT_EQ(DiffTrees(before, ReadTree(P("home"))), "") << c.name;
    EXPECT_TRUE(fs::is_empty(P("d"))) << c.name;
    if (fs::exists(P("home/target"))) {
      EXPECT_EQ(Read(P("home/target")), "") << c.name;
    }
    ExpectNothingBesideTheProgram(c.name);
  }
  // A log named on the command line is never moved.
  fs::remove_all(P("home"));
  fs::create_directories(P("home"));
  Own(P("home"));
  const std::string named = P("bin/named.log").string();
  const RunResult r = AsNobody(home, "", {"-log", named});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.screen,
            kStartLine + "\n! file '" + named + "' error, aborted.\n  DosOpen: " + SysText(5) + "\n");
  EXPECT_TRUE(fs::is_empty(P("home")));
}

}  // namespace
}  // namespace e2e
