// Symbolic links in a backup: copied as links (their target text and stamps), found equal or
// different by target and stamp, replaced by a file and replacing one, deleted by Sync as files
// are, and never followed on either side; FIFOs, sockets and devices are reported and skipped.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "backup_fixture.h"

namespace e2e {
namespace {

const std::string kSync = "SubDir Sync CmpAttr ";

void Link(const std::string& target, const fs::path& at, std::int64_t sec = 1650000000, long nsec = 0) {
  fs::create_symlink(target, at);
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << at;
}

class SymlinkBackup : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    Out = P("outside");
    Write(Out / "file.txt", "outside file");
    Write(Out / "deep/inner.txt", "outside, deeper");
  }
  RunResult Go(const std::string& level) { return Backup("Sync yes\n", {"-ScrLvl", level}); }

  fs::path Out;
};

// The table of links, checked after each of three runs: the first copy, a run without changes
// (which copies nothing), and one with changes: a target of another length and one of the same
// length and stamp, a link replaced by a file and a file by a link, a link removed, and links
// in the backup to an outside folder (one beside the files, one in a directory that Sync removes).
TEST_F(SymlinkBackup, LinksOverThreeRuns) {
  File(Src("file.txt"), "a file");
  File(Src("sub/in.txt"), "in sub");
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"abs", Out.string() + "/file.txt"},
      {"dangling", "no/such/entry"},
      {"outdir", Out.string()},
      {"rel", "file.txt"},
      {"spaced", "a name with spaces/\xc3\xa4\xc3\xb6 \xe2\x82\xac.txt"},
      {"todir", "sub"},
      {"sub/up", "../file.txt"},
  };
  for (const auto& l : links) Link(l.target, Src(l.name), 1650000000, 250000000);
  const Tree outside = ReadTree(Out);

  RunResult r = Go("8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, OnePass("S:\\", "D:\\bak",
                              Dbg("  + creat dir 'D:\\bak'") + Dbg("  + copy 'S:\\abs'") +
                                  Dbg("  + copy 'S:\\dangling'") + Dbg("  + copy 'S:\\file.txt'") +
                                  Dbg("  + copy 'S:\\outdir'") + Dbg("  + copy 'S:\\rel'") +
                                  Dbg("  + copy 'S:\\spaced'") + Dbg("  + copy 'S:\\todir'") +
                                  Dbg("  + creat dir 'D:\\bak\\sub'") + Dbg("src path 'S:\\sub'") +
                                  Dbg("dst path 'D:\\bak\\sub'") + Dbg("  + copy 'S:\\sub\\in.txt'") +
                                  Dbg("  + copy 'S:\\sub\\up'"),
                              {.dirsSrc = 1, .dirsCreat = 2, .filesSrc = 9, .filesCopy = 9}, kSync));
  EXPECT_EQ(Mirror(), "");
  for (const auto& l : links) EXPECT_EQ(fs::read_symlink(Bak(l.name)).string(), l.target) << l.name;

  // No change: every link found the same by size, stamp and target.
  r = Go("9");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen),
            "Debug:   * same dst file 'D:\\bak\\abs'\n"
            "Debug:   * same dst file 'D:\\bak\\dangling'\n"
            "Debug:   * same dst file 'D:\\bak\\file.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\outdir'\n"
            "Debug:   * same dst file 'D:\\bak\\rel'\n"
            "Debug:   * same dst file 'D:\\bak\\spaced'\n"
            "Debug:   * same dst file 'D:\\bak\\todir'\n"
            "Debug:   * same dst file 'D:\\bak\\sub\\in.txt'\n"
            "Debug:   * same dst file 'D:\\bak\\sub\\up'\n");
  EXPECT_EQ(StatLines(r.screen), StatsOf({.dirsSrc = 1, .filesSrc = 9}));
  EXPECT_EQ(Mirror(), "");

  // Changes.
  fs::remove(Src("rel"));
  Link("sub/in.txt", Src("rel"));  // another length
  fs::remove(Src("abs"));
  std::string same = links[0].target;
  same.back() = 'X';
  Link(same, Src("abs"), 1650000000, 250000000);  // the same length and stamp
  fs::remove(Src("dangling"));
  File(Src("dangling"), "now a file");
  fs::remove(Src("file.txt"));
  Link("rel", Src("file.txt"));
  fs::remove(Src("outdir"));
  fs::create_directory_symlink(Out / "deep", Bak("stray"));
  fs::create_directories(Bak("old"));
  fs::create_directory_symlink(Out, Bak("old/lnk"));
  r = Go("8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.screen,
      OnePass("S:\\", "D:\\bak",
              Dbg("  - sync kill dst file 'd:\\bak\\old\\lnk'") +
                  Dbg("  - sync kill dst dir 'd:\\bak\\old'") +
                  Dbg("  - sync kill dst file 'd:\\bak\\outdir'") +
                  Dbg("  - sync kill dst file 'd:\\bak\\stray'") + Dbg("  + copy 'S:\\abs'") +
                  Dbg("  + copy 'S:\\dangling'") + Dbg("  + copy 'S:\\file.txt'") +
                  Dbg("  + copy 'S:\\rel'") + Dbg("src path 'S:\\sub'") + Dbg("dst path 'D:\\bak\\sub'"),
              {.dirsSrc = 1, .dirsDel = 1, .filesSrc = 8, .filesDel = 3, .filesCopy = 4}, kSync));
  EXPECT_EQ(Mirror(), "");
  EXPECT_EQ(fs::read_symlink(Bak("abs")).string(), same);
  EXPECT_EQ(Read(Bak("dangling")), "now a file");
  EXPECT_EQ(fs::read_symlink(Bak("file.txt")).string(), "rel");
  // Nothing behind a link was read, written or removed.
  EXPECT_EQ(DiffTrees(outside, ReadTree(Out)), "");
}

// The special files of a source: never opened or copied, each reported with a warning on every
// run; the backup's own are kept, and said so, wherever Sync would delete a file.
class SpecialFiles : public SymlinkBackup {
 protected:
  // A FIFO and a socket in the source, and as root a device node; the lines their warnings take.
  std::string MakeSpecials() {
    File(Src("a.txt"), "a");
    EXPECT_EQ(mkfifo(Src("fifo").c_str(), 0644), 0);
    std::string warns = Wrn("source entry 'S:\\fifo' is a FIFO, not copied.");
    if (IsRoot() && mknod(Src("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
      warns += Wrn("source entry 'S:\\null' is a character device, not copied.");
      ++count;
    }
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = Src("sock").string();
    EXPECT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(sock);
    return warns + Wrn("source entry 'S:\\sock' is a socket, not copied.");
  }
  unsigned count = 2;  // the specials made
};

TEST_F(SpecialFiles, AreReportedOnEveryRunAndNeverCopied) {
  if (!IsRoot()) std::cout << "[ note ] not root: no device node is made, the FIFO and socket are tested\n";
  const std::string warns = MakeSpecials();
  RunResult r = Go("8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen,
            OnePass("S:\\", "D:\\bak", Dbg("  + creat dir 'D:\\bak'") + warns + Dbg("  + copy 'S:\\a.txt'"),
                    {.dirsCreat = 1, .filesSrc = 1, .filesCopy = 1, .warns = count}, kSync));
  EXPECT_EQ(ReadTree(Bak()).size(), 1u);
  // Again, with a FIFO of the backup's own beside the files and one in a directory that Sync
  // removes: both stay, and with it that directory.
  ASSERT_EQ(mkfifo(Bak("pipe").c_str(), 0600), 0);
  fs::create_directories(Bak("gone"));
  ASSERT_EQ(mkfifo(Bak("gone/pipe").c_str(), 0600), 0);
  Write(Bak("gone/f.txt"), "f");
  r = Go("8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, OnePass("S:\\", "D:\\bak",
                              Dbg("  - sync kill dst file 'd:\\bak\\gone\\f.txt'") +
                                  Wrn("destination entry 'd:\\bak\\gone\\pipe' is a FIFO, kept.") +
                                  Dbg("  * sync skip dst dir 'd:\\bak\\gone'") + warns +
                                  Wrn("destination entry 'D:\\bak\\pipe' is a FIFO, kept."),
                              {.filesSrc = 1, .filesDel = 1, .warns = count + 2}, kSync));
  const Tree bak = ReadTree(Bak());
  EXPECT_EQ(bak.size(), 4u);  // a.txt, gone, gone/pipe, pipe
  EXPECT_EQ(bak.count("fifo") + bak.count("sock") + bak.count("null"), 0u);
  // A rule that leaves a special file out silences its warning.
  r = Backup("Sync yes\nSkipSrcFile fifo\n", {"-ScrLvl", "2"});
  EXPECT_EQ(r.screen.find("'S:\\fifo'"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("'S:\\sock' is a socket"), std::string::npos) << r.screen;
}

}  // namespace
}  // namespace e2e
