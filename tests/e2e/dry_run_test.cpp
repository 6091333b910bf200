// The dry run: on two identical pairs of trees with every kind of change, the dry run on the one
// pair writes the very lines and counters that the real run on the other writes (its last line
// apart), and leaves its trees as they were: every entry's data, inode, mode, owner, stamps (the
// change time too, and the last access of files) and every xattr of every namespace, read from
// outside before and after.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

constexpr std::int64_t kStamp = 1700000000;
const std::string kMarker = " * Dry run, nothing changed.";
// One pass that mends every kind of difference, and one without the EA comparisons.
const std::string kEveryChange =
    "PathSrc S:\\\nSubDir yes\nSync yes\nUseArchive yes\nCmpFileEA yes\nCmpDirEA yes\nPathDst D:\\bak\n";
const std::string kNoEaPass = "PathSrc S:\\\nSubDir yes\nSync yes\nUseArchive yes\nPathDst D:\\bak\n";

// A file's data, read without moving its last access.
std::string Data(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  std::string data;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return data;
}

// Everything an entry shows from outside, as one line.
std::string EntryState(const fs::path& p, bool file) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return "missing";
  std::ostringstream out;
  out << "ino " << st.st_ino << " mode " << std::oct << st.st_mode << std::dec << " uid " << st.st_uid
      << " gid " << st.st_gid << " size " << st.st_size << " nlink " << st.st_nlink << " mtime "
      << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ctime " << st.st_ctim.tv_sec << "."
      << st.st_ctim.tv_nsec;
  // A directory's last access moves with every listing, a real run's as well.
  if (file) out << " atime " << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
  char names[65536];
  const ssize_t n = llistxattr(p.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    char value[65536];
    const ssize_t v = lgetxattr(p.c_str(), names + i, value, sizeof value);
    out << " [" << (names + i) << "=" << std::string(value, v < 0 ? 0 : static_cast<std::size_t>(v)) << "]";
  }
  if (file && S_ISREG(st.st_mode)) out << " data " << Data(p);
  return out.str();
}

// Every entry below root and root itself, by relative path.
std::map<std::string, std::string> State(const fs::path& root) {
  std::map<std::string, std::string> state{{".", EntryState(root, false)}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const bool dir = e.symlink_status().type() == fs::file_type::directory;
    state[fs::relative(e.path(), root).string()] = EntryState(e.path(), !dir);
  }
  return state;
}

std::string StateDiff(const std::map<std::string, std::string>& a,
                      const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, s] : a) {
    const auto it = b.find(path);
    if (it == b.end()) {
      out += path + ": gone\n";
    } else if (it->second != s) {
      out += path + ":\n  " + s + "\n  " + it->second + "\n";
    }
  }
  for (const auto& [path, s] : b)
    if (a.count(path) == 0) out += path + ": new\n";
  return out;
}

class DryRun : public Harness {
 protected:
  static void File(const fs::path& p, const std::string& content, std::int64_t mtime = kStamp) {
    Write(p, content);
    SetMtime(p, mtime);
  }

  // A source and a backup below base that differ in every way a run mends.
  static void MakeTrees(const fs::path& base) {
    const fs::path s = base / "src";
    const fs::path d = base / "dst" / "bak";
    File(s / "same.txt", "same");
    File(d / "same.txt", "same");
    File(s / "new.txt", "new");
    File(s / "changed.txt", "changed, and longer", kStamp + 100);
    File(d / "changed.txt", "old");
    // A read-only copy that is out of date.
    File(s / "ro.txt", "new text", kStamp + 50);
    File(d / "ro.txt", "old text");
    fs::permissions(d / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The same data and stamp, other permissions: the metadata alone.
    File(s / "mode.txt", "mode");
    File(d / "mode.txt", "mode");
    fs::permissions(s / "mode.txt", fs::perms::owner_read | fs::perms::owner_write);
    // The same data, an EA of the same size with another value.
    File(s / "ea.txt", "ea");
    SetXattr(s / "ea.txt", "user.NOTE", "new");
    File(d / "ea.txt", "ea");
    SetXattr(d / "ea.txt", "user.NOTE", "old");
    // Files without a source, one read-only.
    File(d / "gone.txt", "gone");
    File(d / "gone_ro.txt", "gone too");
    fs::permissions(d / "gone_ro.txt", fs::perms::owner_read);
    // A new directory with contents and an EA.
    File(s / "newdir" / "a.txt", "a");
    File(s / "newdir" / "sub" / "b.txt", "b");
    SetXattr(s / "newdir", "user.DIRNOTE", "made");
    // A directory without a source, with contents, a read-only file among them.
    File(d / "olddir" / "x.txt", "x");
    File(d / "olddir" / "sub" / "y.txt", "y");
    fs::permissions(d / "olddir" / "sub" / "y.txt", fs::perms::owner_read);
    // A directory whose EA changed.
    File(s / "eadir" / "f.txt", "f");
    File(d / "eadir" / "f.txt", "f");
    SetXattr(s / "eadir", "user.DIRNOTE", "one");
    SetXattr(d / "eadir", "user.DIRNOTE", "two");
    for (const char* dir : {"newdir/sub", "newdir", "eadir"}) SetMtime(s / dir, kStamp - 86400);
    for (const char* dir : {"olddir/sub", "olddir", "eadir"}) SetMtime(d / dir, kStamp - 86400);
    // A directory whose metadata outside the EAs changed after its copy was made (as root).
    fs::create_directories(s / "metadir");
    fs::create_directories(d / "metadir");
    if (IsRoot()) SetXattr(s / "metadir", "trusted.zmrtest", "1");
  }

  RunResult RunOn(const std::string& base, const std::vector<std::string>& extra,
                  const std::string& passes = kEveryChange, const std::string& global = "SupEA yes\n") {
    MapDrive('S', base + "/src");
    MapDrive('D', base + "/dst");
    const fs::path log = P(base + ".log");
    LogAt(log);
    std::vector<std::string> args{"-log", log.string(), "-LogNew"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCfg("ScrLvl 9\nLogLvl 9\n" + global + passes, args);
  }
};

std::string WithoutMarker(std::string text) {
  const std::size_t at = text.find(kMarker);
  if (at != std::string::npos) text.erase(at, kMarker.size());
  return text;
}

TEST_F(DryRun, ReportsWhatARunDoesAndChangesNothing) {
  MakeTrees(P("dry"));
  MakeTrees(P("real"));
  const auto before = State(P("dry"));
  // A dry run is no backup for the monitoring.
  SetEnv("ZMR_STATUS", P("status.prom").string());

  const RunResult dry = RunOn("dry", {"-DryRun"});
  EXPECT_EQ(dry.status, 0) << dry.screen;
  EXPECT_EQ(StateDiff(before, State(P("dry"))), "");
  EXPECT_FALSE(fs::exists(P("status.prom")));

  const RunResult real = RunOn("real", {});
  EXPECT_EQ(real.status, 0) << real.screen;
  EXPECT_TRUE(fs::exists(P("status.prom")));
  EXPECT_EQ(WithoutMarker(dry.screen), real.screen);
  EXPECT_EQ(WithoutMarker(dry.log), real.log);
  EXPECT_NE(dry.screen.find("Finished * Time spent N sec." + kMarker + "\n"), std::string::npos)
      << dry.screen;
  EXPECT_EQ(dry.screen.find(kMarker), dry.screen.rfind(kMarker));
  EXPECT_EQ(real.screen.find(kMarker), std::string::npos);

  // The trees held every kind of change: the real run made each of them.
  for (const std::string line :
       {"  - sync kill dst file 'd:\\bak\\gone_ro.txt'",
        "  - sync kill dst file 'd:\\bak\\olddir\\sub\\y.txt'", "  - sync kill dst dir 'd:\\bak\\olddir'",
        "  + creat dir 'D:\\bak\\newdir\\sub'", "  + set EA dst dir 'D:\\bak\\newdir'",
        "  + set EA dst dir 'D:\\bak\\eadir'", "  + copy 'S:\\ro.txt'", "  + copy 'S:\\changed.txt'",
        "  + copy 'S:\\newdir\\sub\\b.txt'", "  + set meta dst file 'D:\\bak\\mode.txt'",
        "  + set EA dst file 'D:\\bak\\ea.txt'", "  * same dst file 'D:\\bak\\same.txt'",
        "FILES: src:9 skip:0 del:4 copy:5 meta:1"})
    EXPECT_NE(real.screen.find(line), std::string::npos) << line << "\n" << real.screen;
  if (IsRoot()) {
    EXPECT_NE(real.screen.find("  + set meta dst dir 'D:\\bak\\metadir'"), std::string::npos) << real.screen;
  }
  // UseArchive took the source's archive attributes, which the dry run left alone.
  EXPECT_NE(GetXattr(P("real/src/new.txt"), "user.DOSATTRIB"), "");
  EXPECT_EQ(GetXattr(P("dry/src/new.txt"), "user.DOSATTRIB"), "");

  // A real run on the trees the dry run left makes what the dry run told.
  const RunResult after = RunOn("dry", {});
  EXPECT_EQ(after.screen, real.screen);
}

// A second pass over the same trees meets them as the first one left them in a real run: what
// it deleted is gone from the listings, what it copied answers as its source, the attributes and
// metadata it set are read back. The real second pass finds nothing to do; so does the dry one.
TEST_F(DryRun, LaterPassMeetsWhatEarlierOnesDid) {
  MakeTrees(P("dry"));
  MakeTrees(P("real"));
  const auto before = State(P("dry"));

  const RunResult dry = RunOn("dry", {"-DryRun"}, kNoEaPass + kNoEaPass);
  EXPECT_EQ(dry.status, 0) << dry.screen;
  EXPECT_EQ(StateDiff(before, State(P("dry"))), "");

  const RunResult real = RunOn("real", {}, kNoEaPass + kNoEaPass);
  EXPECT_EQ(WithoutMarker(dry.screen), real.screen);
  EXPECT_EQ(WithoutMarker(dry.log), real.log);
  const std::size_t second = real.screen.find("Pass #2");
  ASSERT_NE(second, std::string::npos) << real.screen;
  EXPECT_NE(real.screen.find("FILES: src:9 skip:0 del:0 copy:0 \n", second), std::string::npos)
      << real.screen;
  EXPECT_EQ(real.screen.find("  + ", second), std::string::npos) << real.screen;
}

// A destination root that does not exist yet, on a drive whose EA support is probed: every level
// of the root is made, every file copied, and neither the root nor the probe file is written.
TEST_F(DryRun, NewDestinationOnAProbedDrive) {
  MakeTrees(P("dry"));
  MakeTrees(P("real"));
  const auto before = State(P("dry"));
  std::string passes = kEveryChange;
  passes.replace(passes.find("D:\\bak"), 6, "D:\\fresh\\bak");

  const RunResult dry = RunOn("dry", {"-DryRun"}, passes, "");
  EXPECT_EQ(StateDiff(before, State(P("dry"))), "");
  const RunResult real = RunOn("real", {}, passes, "");
  EXPECT_EQ(WithoutMarker(dry.screen), real.screen);
  EXPECT_EQ(WithoutMarker(dry.log), real.log);
  EXPECT_NE(real.screen.find("  + creat dir 'D:\\fresh'"), std::string::npos) << real.screen;
  EXPECT_NE(real.screen.find("  + set EA dst dir 'D:\\fresh\\bak\\newdir'"), std::string::npos)
      << real.screen;
  EXPECT_NE(real.screen.find("FILES: src:9 skip:0 del:0 copy:9"), std::string::npos) << real.screen;
}

// A later pass with Sync over a destination that an earlier pass filled from another source:
// the entries the first pass put there, in a directory of the trees and in one it made, are
// listed and deleted as a real run deletes them.
TEST_F(DryRun, LaterPassListsWhatEarlierOnesPut) {
  for (const char* base : {"dry", "real"}) {
    File(P(base) / "src" / "a" / "f.txt", "first");
    File(P(base) / "src" / "a" / "both.txt", "both");
    File(P(base) / "src" / "a" / "sub" / "g.txt", "deep");
    File(P(base) / "src" / "b" / "both.txt", "both");
    File(P(base) / "src" / "b" / "h.txt", "second");
    // The backup's own entries on both sides of what the first pass puts there, so that the
    // second pass's deletions come in the order of a listing of them all.
    File(P(base) / "dst" / "bak" / "e.txt", "before");
    File(P(base) / "dst" / "bak" / "g.txt", "after");
    File(P(base) / "dst" / "bak" / "ra" / "r.txt", "before");
    File(P(base) / "dst" / "bak" / "zz" / "z.txt", "after");
  }
  const auto before = State(P("dry"));
  const std::string passes =
      "PathSrc S:\\a\nSubDir yes\nPathDst D:\\bak\nPathSrc S:\\b\nSubDir yes\nSync yes\nPathDst D:\\bak\n";
  const RunResult dry = RunOn("dry", {"-DryRun"}, passes);
  EXPECT_EQ(StateDiff(before, State(P("dry"))), "");
  const RunResult real = RunOn("real", {}, passes);
  EXPECT_EQ(WithoutMarker(dry.screen), real.screen);
  EXPECT_EQ(WithoutMarker(dry.log), real.log);
  for (const std::string line :
       {"  - sync kill dst file 'd:\\bak\\sub\\g.txt'", "  * same dst file 'D:\\bak\\both.txt'"})
    EXPECT_NE(real.screen.find(line), std::string::npos) << line << "\n" << real.screen;
  // The deletions in byte order of names, the first pass's entries among the backup's own.
  std::size_t at = 0;
  for (const std::string line :
       {"  - sync kill dst dir 'd:\\bak\\ra'", "  - sync kill dst dir 'd:\\bak\\sub'",
        "  - sync kill dst dir 'd:\\bak\\zz'", "  - sync kill dst file 'd:\\bak\\e.txt'",
        "  - sync kill dst file 'd:\\bak\\f.txt'", "  - sync kill dst file 'd:\\bak\\g.txt'"}) {
    const std::size_t found = real.screen.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << real.screen;
    if (found != std::string::npos) at = found;
  }
}

// A name of the backup deleted, put there again and deleted again: the backup's own entry stays
// gone for what comes after, as it is after a real run.
TEST_F(DryRun, AnEntryDeletedPutBackAndDeletedAgainStaysGone) {
  for (const char* base : {"dry", "real"}) {
    File(P(base) / "src" / "a" / "keep.txt", "keep");
    File(P(base) / "src" / "b" / "x.txt", "new");
    File(P(base) / "src" / "b" / "keep.txt", "keep");
    File(P(base) / "dst" / "bak" / "x.txt", "old");
    File(P(base) / "dst" / "bak" / "y" / "z.txt", "old");
    File(P(base) / "src" / "b" / "y" / "z.txt", "new");
  }
  const auto before = State(P("dry"));
  // Deleted by the first pass, put back by the second, deleted by the third; the fourth meets
  // whatever the dry run believes is there.
  const std::string deleting = "PathSrc S:\\a\nSubDir yes\nSync yes\nPathDst D:\\bak\n";
  const std::string passes = deleting + "PathSrc S:\\b\nSubDir yes\nPathDst D:\\bak\n" + deleting + deleting;
  const RunResult dry = RunOn("dry", {"-DryRun"}, passes);
  EXPECT_EQ(StateDiff(before, State(P("dry"))), "");
  const RunResult real = RunOn("real", {}, passes);
  EXPECT_EQ(WithoutMarker(dry.screen), real.screen);
  EXPECT_EQ(WithoutMarker(dry.log), real.log);
  const std::string kill = "  - sync kill dst file 'd:\\bak\\x.txt'";
  std::size_t kills = 0;
  for (std::size_t at = real.screen.find(kill); at != std::string::npos; at = real.screen.find(kill, at + 1))
    ++kills;
  EXPECT_EQ(kills, 2u) << real.screen;
}

// The names of a several-named file: a new one copied, then linked; one whose copy is there.
TEST_F(DryRun, HardLinksAsARunMakesThem) {
  for (const char* base : {"dry", "real"}) {
    File(P(base) / "src" / "a", "one");
    fs::create_hard_link(P(base) / "src" / "a", P(base) / "src" / "b");
    File(P(base) / "src" / "c", "two");
    fs::create_hard_link(P(base) / "src" / "c", P(base) / "src" / "d");
    File(P(base) / "dst" / "bak" / "c", "two");
  }
  const auto before = State(P("dry"));
  const std::string pass = "PathSrc S:\\\nSync yes\nHardLinks yes\nPathDst D:\\bak\n";
  const RunResult dry = RunOn("dry", {"-DryRun"}, pass);
  EXPECT_EQ(StateDiff(before, State(P("dry"))), "");
  const RunResult real = RunOn("real", {}, pass);
  EXPECT_EQ(WithoutMarker(dry.screen), real.screen);
  EXPECT_NE(real.screen.find("  + link 'S:\\b' -> 'D:\\bak\\a'"), std::string::npos) << real.screen;
  EXPECT_NE(real.screen.find("  + link 'S:\\d' -> 'D:\\bak\\c'"), std::string::npos) << real.screen;
}

}  // namespace
}  // namespace e2e
