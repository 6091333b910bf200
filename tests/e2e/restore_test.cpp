// Restores: a backup made by a run is copied back by a pass from the backup to the live tree, in
// the ways the README's "Restoring" section shows (a whole tree into an empty directory, one
// directory or one file back in place, a whole tree over a live tree that keeps newer work), and
// KeepNewer, which leaves a destination file newer than its source alone. Judged by reading the
// trees from outside: content, type, mode, owner, stamps (directories' too), link targets and the
// xattrs of every namespace, ACLs included.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace e2e {
namespace {

constexpr std::int64_t kOld = 1600000000;      // the stamps of the tree when it was backed up
constexpr std::int64_t kLater = 1700000000;    // work done after the backup
constexpr std::int64_t kEarlier = 1500000000;  // an older version put back by mistake

// An access ACL in the kernel's xattr form: version 2, then (tag, permissions, id) entries.
std::string AclValue(unsigned userId, unsigned perm) {
  std::string v;
  const auto u16 = [&v](unsigned x) {
    v.push_back(static_cast<char>(x & 0xFF));
    v.push_back(static_cast<char>((x >> 8) & 0xFF));
  };
  const auto u32 = [&u16](unsigned x) {
    u16(x & 0xFFFF);
    u16(x >> 16);
  };
  const auto entry = [&](unsigned tag, unsigned p, unsigned id) {
    u16(tag);
    u16(p);
    u32(id);
  };
  u32(2);
  entry(0x01, 6, 0xFFFFFFFFu);  // owner
  entry(0x02, perm, userId);    // a named user
  entry(0x04, 4, 0xFFFFFFFFu);  // owning group
  entry(0x10, 7, 0xFFFFFFFFu);  // mask
  entry(0x20, 0, 0xFFFFFFFFu);  // others
  return v;
}

class Restore : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    if (!IsRoot()) GTEST_SKIP() << "owners, ACLs and trusted.* need root";
    live_ = MapDrive('L', "srv") / "home";
    bak_ = MapDrive('B', "bak");
    MakeLiveTree();
    const RunResult r = Pass("L:\\home", "B:\\home");
    ASSERT_EQ(r.status, 0) << r.screen;
    ASSERT_EQ(DiffTrees(Observe(live_), Observe(Bak())), "") << "the backup";
    original_ = Observe(live_);
  }

  // docs (owned by 1234:2345, 0750) with report.odt, notes.odt (0600, user and trusted xattrs) and
  // sub/deep.bin; photos with a.jpg (an ACL) and a link to it; every stamp kOld.
  void MakeLiveTree() {
    File(L("docs/report.odt"), "v1 report\n");
    File(L("docs/notes.odt"), "v1 notes\n");
    File(L("docs/sub/deep.bin"), std::string(70000, 'x'));
    File(L("photos/a.jpg"), "jpeg bytes");
    ASSERT_EQ(chmod(L("docs/notes.odt").c_str(), 0600), 0);
    SetXattr(L("docs/notes.odt"), "user.comment", "meeting");
    ASSERT_EQ(lsetxattr(L("docs/notes.odt").c_str(), "trusted.tag", "t1", 2, 0), 0);
    const std::string acl = AclValue(4321, 4);
    ASSERT_EQ(lsetxattr(L("photos/a.jpg").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    fs::create_symlink("a.jpg", L("photos/latest"));
    for (const char* rel : {"docs", "docs/report.odt", "docs/notes.odt", "docs/sub", "docs/sub/deep.bin"})
      ASSERT_EQ(lchown(L(rel).c_str(), 1234, 2345), 0) << rel;
    ASSERT_EQ(chmod(L("docs").c_str(), 0750), 0);
    for (const char* rel : {"docs/sub", "docs", "photos"}) SetMtime(L(rel), kOld);
  }

  static void File(const fs::path& p, const std::string& content, std::int64_t mtime = kOld) {
    Write(p, content);
    SetMtime(p, mtime);
  }
  fs::path L(const std::string& rel) const { return live_ / rel; }
  fs::path Bak(const std::string& rel = "") const {
    return rel.empty() ? bak_ / "home" : bak_ / "home" / rel;
  }

  // One pass with the lines given; the screen at the level given, no log.
  RunResult Pass(const std::string& src, const std::string& dst, const std::string& lines = "",
                 const std::string& level = "4", const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"-ScrLvl", level};
    all.insert(all.end(), args.begin(), args.end());
    return RunCfg("LogLvl 0\nPathSrc " + src + "\n" + lines + "PathDst " + dst + "\n", all);
  }

  // A tree as an outside observer reads it: ReadTree with directory stamps, and the xattrs of the
  // other namespaces (ACLs, trusted.*, security.*) beside the user ones.
  static Tree Observe(const fs::path& root) {
    Tree t = ReadTree(root, true, TreeDetail::Full);
    for (auto& [rel, e] : t) {
      e.allocated = -1;
      const fs::path p = root / rel;
      char names[4096];
      const ssize_t n = llistxattr(p.c_str(), names, sizeof names);
      for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        const std::string name(names + i);
        if (name.rfind("user.", 0) == 0) continue;
        char value[4096];
        const ssize_t m = lgetxattr(p.c_str(), name.c_str(), value, sizeof value);
        e.xattrs[name] = m < 0 ? "(unreadable)" : std::string(value, static_cast<std::size_t>(m));
      }
    }
    return t;
  }
  // The original tree below one of its directories ("" for the whole tree).
  Tree OriginalBelow(const std::string& dir) const {
    if (dir.empty()) return original_;
    Tree t;
    for (const auto& [rel, e] : original_)
      if (rel.rfind(dir + "/", 0) == 0) t[rel.substr(dir.size() + 1)] = e;
    return t;
  }
  // What would betray any write to an entry: its inode and change time.
  static std::string Touched(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return "(missing)";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
  }
  // notes.odt edited after the backup: new content, mode, xattr and a later stamp.
  void EditNotes() {
    File(L("docs/notes.odt"), "v2 newer edit\n", kLater);
    ASSERT_EQ(chmod(L("docs/notes.odt").c_str(), 0640), 0);
    SetXattr(L("docs/notes.odt"), "user.comment", "edited");
  }

  fs::path live_;
  fs::path bak_;
  Tree original_;
};

TEST_F(Restore, WholeTreeIntoAnEmptyDirectory) {
  const RunResult r = Pass("B:\\home", "L:\\restored\\home");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(DiffTrees(original_, Observe(P("srv/restored/home"))), "");
}

// docs lost its subdirectory, and its files' owner, permissions and xattrs were changed: all of
// it comes back, the rest of the tree is left as it is.
TEST_F(Restore, OneDirectoryBackInPlace) {
  fs::remove_all(L("docs/sub"));
  ASSERT_EQ(chmod(L("docs/report.odt").c_str(), 0666), 0);
  ASSERT_EQ(lchown(L("docs/report.odt").c_str(), 0, 0), 0);
  ASSERT_EQ(lremovexattr(L("docs/notes.odt").c_str(), "trusted.tag"), 0);
  ASSERT_EQ(lremovexattr(L("docs/notes.odt").c_str(), "user.comment"), 0);
  File(L("photos/new.jpg"), "taken after the backup", kLater);
  const RunResult r = Pass("B:\\home\\docs", "L:\\home\\docs");
  EXPECT_EQ(r.status, 0) << r.screen;
  Tree expected = original_;
  expected["photos/new.jpg"] = Observe(live_).at("photos/new.jpg");
  expected["photos"].mtimeNs = Observe(live_).at("photos").mtimeNs;  // the new file changed it
  EXPECT_EQ(DiffTrees(expected, Observe(live_)), "");
  EXPECT_EQ(DiffTrees(OriginalBelow("docs"), Observe(L("docs"))), "");
}

TEST_F(Restore, OneFileBackInPlace) {
  // report.odt spoilt by mistake (a later stamp), notes.odt edited: only report.odt comes back.
  File(L("docs/report.odt"), "overwritten by mistake", kLater);
  EditNotes();
  const Tree edited = Observe(live_);
  const RunResult r = Pass("B:\\home\\docs", "L:\\home\\docs", "SubDir no\nCopyFile report.odt\n", "7");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen,
            OnePass("B:\\home\\docs", "L:\\home\\docs", Dbg("  + copy 'B:\\home\\docs\\report.odt'"),
                    {.filesSrc = 2, .filesSkip = 1, .filesCopy = 1}, "CmpAttr "));
  Tree expected = edited;
  expected["docs/report.odt"] = original_.at("docs/report.odt");
  EXPECT_EQ(DiffTrees(expected, Observe(live_)), "");
}

TEST_F(Restore, OverALiveTreeKeepsNewerWork) {
  EditNotes();
  fs::remove(L("docs/report.odt"));
  File(L("photos/a.jpg"), "an older version", kEarlier);
  File(L("docs/draft.odt"), "new work, no twin", kLater);
  const Tree before = Observe(live_);
  const std::string notes = Touched(L("docs/notes.odt"));
  const std::string bakNotes = Touched(Bak("docs/notes.odt"));

  const std::string cfgLines = "KeepNewer yes\n";
  RunResult r = Pass("B:\\home", "L:\\home", cfgLines, "7");
  EXPECT_EQ(r.status, 0) << r.screen;
  const std::string kept =
      Wrn("destination file 'L:\\home\\docs\\notes.odt' is newer than the source, kept.");
  EXPECT_EQ(
      r.screen,
      OnePass("B:\\home", "L:\\home",
              kept + Dbg("  + copy 'B:\\home\\docs\\report.odt'") + Dbg("  + copy 'B:\\home\\photos\\a.jpg'"),
              {.dirsSrc = 3, .filesSrc = 5, .filesCopy = 2, .warns = 1}, "SubDir CmpAttr KeepNewer "));
  Tree expected = original_;
  expected["docs/notes.odt"] = before.at("docs/notes.odt");
  expected["docs/draft.odt"] = before.at("docs/draft.odt");
  EXPECT_EQ(DiffTrees(expected, Observe(live_)), "");
  EXPECT_EQ(Touched(L("docs/notes.odt")), notes) << "the kept file is left completely alone";
  EXPECT_EQ(Touched(Bak("docs/notes.odt")), bakNotes) << "and so is its source";

  // The next run keeps it again, and copies nothing.
  r = Pass("B:\\home", "L:\\home", cfgLines, "2");
  EXPECT_EQ(r.screen, kStartLine + kept + LastLine());
  EXPECT_EQ(Touched(L("docs/notes.odt")), notes);
}

// The fault of the issue: without KeepNewer the restore puts the backup's older version back.
TEST_F(Restore, WithoutKeepNewerTheBackupsVersionReturns) {
  EditNotes();
  const RunResult r = Pass("B:\\home", "L:\\home");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Read(L("docs/notes.odt")), "v1 notes\n");
  EXPECT_EQ(DiffTrees(original_, Observe(live_)), "");
}

// Newer by the two-second units of the comparison: a later unit keeps the file whatever its size;
// the same unit, an equal stamp or an older one is compared as ever (a size that differs copies).
TEST_F(Restore, NewerIsALaterTwoSecondUnit) {
  struct Case {
    const char* name;
    std::int64_t dstSec, dstNsec;  // the source's stamp is kOld (even), .0
    bool sameSize;
    bool kept;
  };
  const Case cases[] = {
      {"u_later_unit_other_size", kOld + 2, 0, false, true},
      {"u_later_unit_same_size", kOld + 2, 0, true, true},
      {"u_years_later", kOld + 100000000, 5, false, true},
      {"u_same_unit_later_second", kOld + 1, 999999999, false, false},
      {"u_equal_stamp_other_size", kOld, 0, false, false},
      {"u_older", kOld - 2, 0, true, false},
  };
  for (const Case& c : cases) {
    File(Bak(std::string("units/") + c.name), "backup", kOld);
    File(L(std::string("units/") + c.name), c.sameSize ? "livexx" : "live tree's", c.dstSec);
    SetMtime(L(std::string("units/") + c.name), c.dstSec, c.dstNsec);
  }
  const RunResult r = Pass("B:\\home\\units", "L:\\home\\units", "KeepNewer yes\n", "7");
  EXPECT_EQ(r.status, 0) << r.screen;
  for (const Case& c : cases) {
    const std::string kept =
        std::string("destination file 'L:\\home\\units\\") + c.name + "' is newer than the source, kept.";
    EXPECT_EQ(r.screen.find(kept) != std::string::npos, c.kept) << c.name;
    EXPECT_EQ(Read(L(std::string("units/") + c.name)) == "backup", !c.kept) << c.name;
  }
}

// The other switches respect it: Sync deletes only what has no twin, -all copies only what is not
// newer, UseArchive clears no archive attribute of a kept file or its source, HardLinks makes no
// newer file a name of the copy of another name of its source.
TEST_F(Restore, OtherSwitchesRespectIt) {
  EditNotes();
  File(L("docs/draft.odt"), "new work, no twin", kLater);
  ASSERT_EQ(lsetxattr(Bak("docs/notes.odt").c_str(), "user.DOSATTRIB", "0x20", 5, 0), 0);
  // deep.bin and deep2.bin are one file in the backup; the live deep2.bin is newer.
  fs::create_hard_link(Bak("docs/sub/deep.bin"), Bak("docs/sub/deep2.bin"));
  File(L("docs/sub/deep2.bin"), "a newer second name", kLater);
  const std::string notes = Touched(L("docs/notes.odt"));
  const std::string deep2 = Touched(L("docs/sub/deep2.bin"));
  const std::string bakNotes = Touched(Bak("docs/notes.odt"));

  const RunResult r = Pass("B:\\home\\docs", "L:\\home\\docs",
                           "KeepNewer yes\nSync yes\nUseArchive yes\nHardLinks yes\n", "7", {"-all"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(
      r.screen,
      OnePass("B:\\home\\docs", "L:\\home\\docs",
              Dbg("  - sync kill dst file 'l:\\home\\docs\\draft.odt'") +
                  Wrn("destination file 'L:\\home\\docs\\notes.odt' is newer than the source, kept.") +
                  Dbg("  + copy 'B:\\home\\docs\\report.odt'") +
                  Dbg("  + copy 'B:\\home\\docs\\sub\\deep.bin'") +
                  Wrn("destination file 'L:\\home\\docs\\sub\\deep2.bin' is newer than the source, kept."),
              {.dirsSrc = 1, .filesSrc = 4, .filesDel = 1, .filesCopy = 2, .warns = 2},
              "SubDir Sync UseArchive CmpAttr HardLinks KeepNewer "));
  EXPECT_FALSE(fs::exists(L("docs/draft.odt")));
  EXPECT_EQ(Touched(L("docs/notes.odt")), notes);
  EXPECT_EQ(Touched(L("docs/sub/deep2.bin")), deep2);
  EXPECT_TRUE(Read(L("docs/sub/deep2.bin")) == "a newer second name");
  EXPECT_EQ(Touched(Bak("docs/notes.odt")), bakNotes) << "the source keeps its archive attribute";
  EXPECT_EQ(GetXattr(Bak("docs/notes.odt"), "user.DOSATTRIB"), std::string("0x20", 5));
}

}  // namespace
}  // namespace e2e
