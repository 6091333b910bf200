// Pass preparation and the destination root on real drives: missing drives, file-system rules,
// the EA probe, and the destination root listed, too long, a file, missing or blocked.
#include "walk_fixture.h"

namespace e2e::walk {
namespace {

// Runs the program on prepared S: and D: trees and compares its whole screen text with one
// assembled from the message helpers, so wording, order and counters are checked together. Most
// tests fill the trees, then go through a table of cases, build a configuration from each and
// start a run with Go. The cases of a test share the same drives, so what one run creates is still
// there for the next unless the loop resets it. File-system names reach the run through the
// environment, which has to be set before Go.
class Prepare : public WalkRun {};

TEST_F(Prepare, MissingDriveRefusesThePassButCountsIt) {
  Twin("src/f");
  struct Case {
    const char* cfg;
    std::string messages;
  };
  // The closing error names the source path even when the destination drive is the missing one,
  // hence 'S:\src' in the first case.
  const Case cases[] = {
      {"PathSrc S:\\src\nPathDst Q:\\dst\n",
       Wrn("non-existant drive 'Q' specified in 'Q:\\dst'.") + Err("PathDst error, 'S:\\src' ignored.")},
      {"PathSrc Q:\\src\nPathDst D:\\src\n",
       Wrn("non-existant drive 'Q' specified in 'Q:\\src'.") + Err("PathSrc error, 'Q:\\src' ignored.")},
  };
  for (const Case& c : cases) {
    // The refused pass writes no statistics, yet counts for the totals of the run.
    const std::string cfg = std::string("SupEA no\n") + c.cfg + "PathSrc S:\\src\nPathDst D:\\src\n";
    const RunResult r = Go(cfg);
    // The expected header paths are found by searching the configuration text: the first case
    // yields S:\src and Q:\dst, the second Q:\src and D:\src. This works because the second pass,
    // appended to both, does not name Q.
    const std::string src = cfg.find("Q:\\src") != std::string::npos ? "Q:\\src" : "S:\\src";
    const std::string dst = cfg.find("Q:\\dst") != std::string::npos ? "Q:\\dst" : "D:\\src";
    // The warning and the error in the totals come from the refused pass, the one source file from
    // the pass after it, which also shows that the run goes on.
    EXPECT_EQ(r.screen, kStartLine + DebugHeader(1, src, dst) + c.messages +
                            DebugHeader(2, "S:\\src", "D:\\src") + Stats({.filesSrc = 1}) +
                            Totals({.filesSrc = 1, .warns = 1, .errors = 1}) + LastLine())
        << c.cfg;
  }
}

TEST_F(Prepare, FileSystemRules) {
  Twin("src/f");
  // The mask is hexadecimal: 2 (hidden) + 4 (system) + 20 (archive) = 26. It lacks the read-only
  // bit, so narrowing it to READONLY leaves nothing and the message becomes "comparison disabled".
  const std::string m26 = "CmpAttrMask:26 Readonly:N Hidden:Y System:Y Archive:Y";
  struct Case {
    const char* fsnames;
    const char* global;
    std::string switches;  // the header shows them as configured, before any narrowing
    std::string mask;
    std::string messages;
  };
  // The destination is examined before the source, and the expected messages keep that order. The
  // name matches in either letter case and is reported as spelled. When the destination has
  // already turned ARCHIVE off, an NFS source does not report it again. TVFS and NDFS give a
  // warning for the destination but none for the source.
  const Case cases[] = {
      {"D=NFS", "UseArchive yes\n", "SubDir UseArchive CmpAttr ", kAllAttrs,
       Wrn("'NFS' FS found on destination drive 'D', compare only READONLY attribute.") +
           Wrn("'NFS' FS found on destination drive 'D', using ARCHIVE disabled.")},
      {"D=nfs", "CmpAttrMask 26\n", "SubDir CmpAttr ", m26,
       Wrn("'nfs' FS found on destination drive 'D', attributes comparison disabled.")},
      {"D=NFS;S=NFS", "", "SubDir CmpAttr ", kAllAttrs,
       Wrn("'NFS' FS found on destination drive 'D', compare only READONLY attribute.") +
           Wrn("'NFS' FS found on source drive 'S', compare only READONLY attribute.")},
      // With the mask already empty the source gives no attribute message of its own.
      {"D=NFS;S=NFS", "CmpAttrMask 26\nUseArchive yes\n", "SubDir UseArchive CmpAttr ", m26,
       Wrn("'NFS' FS found on destination drive 'D', attributes comparison disabled.") +
           Wrn("'NFS' FS found on destination drive 'D', using ARCHIVE disabled.")},
      {"S=NFS", "UseArchive yes\n", "SubDir UseArchive CmpAttr ", kAllAttrs,
       Wrn("'NFS' FS found on source drive 'S', compare only READONLY attribute.") +
           Wrn("'NFS' FS found on source drive 'S', using ARCHIVE disabled.")},
      {"D=NFS", "CmpAttrMask 0\n", "SubDir ", "CmpAttrMask: 0 Readonly:N Hidden:N System:N Archive:N", ""},
      {"D=TVFS;S=TVFS", "", "SubDir CmpAttr ", kAllAttrs,
       Wrn("'TVFS' FS found on destination drive 'D', EA support detection and attributes comparison may be "
           "wrong.")},
      {"D=NDFS", "", "SubDir CmpAttr ", kAllAttrs,
       Wrn("'NDFS' FS found on destination drive 'D', EA support detection and attributes comparison may be "
           "wrong.")},
      {"S=NDFS", "", "SubDir CmpAttr ", kAllAttrs, ""},
  };
  for (const Case& c : cases) {
    SetEnv("ZMR_FSNAMES", c.fsnames);
    const RunResult r = Go(std::string("SupEA no\n") + c.global + "PathSrc S:\\src\nPathDst D:\\src\n");
    // The warnings come before the pass counters start, so the pass shows none of them.
    EXPECT_EQ(r.screen, kStartLine + DebugHeader(1, "S:\\src", "D:\\src", c.switches, c.mask) + c.messages +
                            Stats({.filesSrc = 1}) + LastLine())
        << c.fsnames << " " << c.global;
  }
}

// The source directory stays empty, so the expected text holds nothing but the handling of the
// destination root.
TEST_F(Prepare, DestinationRootSettled) {
  Write(D / "file", "a file");
  Write(D / "a/b", "a file on the way");
  Dir(D / "backup");
  Dir(S / "src");
  // 3 characters of drive and root plus 256 make a path of 259.
  const std::string long259 = "D:\\" + std::string(256, 'x');
  struct Case {
    std::string dst;
    std::vector<std::string> args;
    std::string body;
    Counts counts;
    std::vector<std::string> created;
  };
  // Missing levels are created from the top down and counted one by one: D:\backup exists, so new
  // and data give dirsCreat = 2. When a file blocks the way, the message names that level, D:\a\b,
  // and not the full path. Unlike a missing drive, a refused root still gets pass statistics, with
  // one error and one failed directory.
  const Case cases[] = {
      {"D:\\backup\\new\\data",
       {},
       Dbg("  + creat dir 'D:\\backup\\new'") + Dbg("  + creat dir 'D:\\backup\\new\\data'"),
       {.dirsCreat = 2},
       {"backup/new", "backup/new/data"}},
      // Forward slashes separate the levels as backslashes do.
      {"D:/backup/fwd/data",
       {},
       Dbg("  + creat dir 'D:/backup/fwd'") + Dbg("  + creat dir 'D:/backup/fwd/data'"),
       {.dirsCreat = 2},
       {"backup/fwd", "backup/fwd/data"}},
      {"D:\\backup\\scan\\data", {"-scan"}, "", {}, {}},
      {"D:\\file",
       {},
       Err("destination path 'D:\\file' is file, pass ckipped."),
       {.errors = 1, .failDirs = 1},
       {}},
      {"D:\\a\\b\\c", {}, Err("'D:\\a\\b' is a file, pass ckipped."), {.errors = 1, .failDirs = 1}, {}},
      {long259,
       {},
       Err("too long destination path '" + long259 + "', pass ckipped."),
       {.errors = 1, .failDirs = 1},
       {}},
      {"D:", {}, "", {}, {}},
  };
  for (const Case& c : cases) {
    const RunResult r = Go("SupEA no\nPathSrc S:\\src\nPathDst " + c.dst + "\n", c.args);
    // A bare drive is reported as its root directory.
    const std::string shown = c.dst == "D:" ? "D:\\" : c.dst;
    EXPECT_EQ(r.screen, OnePass("S:\\src", shown, c.body, c.counts)) << c.dst;
    for (const std::string& d : c.created) EXPECT_TRUE(fs::is_directory(D / d)) << d;
  }
  // The scan case expects no creation message, so this confirms that the disk was left alone too.
  EXPECT_FALSE(fs::exists(D / "backup/scan"));
}

// The skip entry is written with a small d and still matches D:\dst. The source file is not
// counted either: one skipped directory is the whole result.
TEST_F(Prepare, DestinationRootInSkipDstPathIsNotWalked) {
  Write(S / "src/f", "x");
  Dir(D / "dst");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nSkipDstPath d:\\dst\nPathDst D:\\dst\n");
  EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\dst", Dbg("* skip dst dir 'D:\\dst'"), {.dirsSkip = 1}));
  EXPECT_FALSE(fs::exists(D / "dst/f"));
}

}  // namespace
}  // namespace e2e::walk

namespace e2e::walk {
namespace {

class EaSupport : public WalkRun {};

TEST_F(EaSupport, DirectoryEAsFollowTheDecision) {
  Dir(S / "src/a");
  Dir(D / "src/a");
  SetXattr(S / "src/a", "user.note", "kept with the directory");
  struct Case {
    const char* supEA;
    std::vector<std::string> args;
    std::string body;
    Counts counts;
    bool copied;
  };
  // These lines are expected in each case, because the directory is walked whether or not its EAs
  // are handled.
  const std::string lines = Dbg("src path 'S:\\src\\a'") + Dbg("dst path 'D:\\src\\a'");
  const Case cases[] = {
      {"SupEA yes\n", {}, lines + Dbg("  + set EA dst dir 'D:\\src\\a'"), {.dirsSrc = 1, .dirsEA = 1}, true},
      {"SupEA no\n", {}, lines, {.dirsSrc = 1}, false},
      // Automatic: the probe finds that the destination drive keeps EAs.
      {"", {}, lines + Dbg("  + set EA dst dir 'D:\\src\\a'"), {.dirsSrc = 1, .dirsEA = 1}, true},
      {"SupEA yes\n", {"-scan"}, lines + Dbg("  ! diff EA dst dir 'D:\\src\\a'"), {.dirsSrc = 1}, false},
  };
  for (const Case& c : cases) {
    // A fresh directory drops the EA set by an earlier case. Without this, the note copied by the
    // first case would still be there in the third, which would find no difference and set
    // nothing.
    fs::remove_all(D / "src/a");
    Dir(D / "src/a");
    const RunResult r = Go(std::string(c.supEA) + "CmpDirEA yes\nPathSrc S:\\src\nPathDst D:\\src\n", c.args);
    EXPECT_EQ(r.screen, OnePass("S:\\src", "D:\\src", c.body, c.counts, "SubDir CmpAttr CmpDirEA"))
        << c.supEA;
    EXPECT_EQ(GetXattr(D / "src/a", "user.note"), c.copied ? "kept with the directory" : "") << c.supEA;
  }
  // The probe leaves nothing behind in the drive's root.
  EXPECT_FALSE(fs::exists(D / "00000000.zmr"));
  // The one entry left is src, so a leftover under another name would be noticed as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(D), fs::directory_iterator()), 1);
}

// The NFS pass has to come first. The source has 0x22, hidden 0x02 plus archive 0x20, which a
// READONLY comparison ignores, so the first pass copies nothing. If the narrowed mask lasted into
// the second pass, the copy to E: would be missing.
TEST_F(EaSupport, AttributeNarrowingHoldsForOnePassOnly) {
  // The same hidden-attribute difference on two destination drives, the first one NFS.
  MapDrive('E', "e");
  Twin("src/f");
  SetXattr(S / "src/f", "user.DOSATTRIB", "0x22");
  // Content and time have to agree with the source file, or the copy in the second pass would
  // prove nothing about attributes.
  Write(P("e/src/f"), "same");
  SetMtime(P("e/src/f"), 1000000000);
  SetEnv("ZMR_FSNAMES", "D=NFS");
  const RunResult r = Go("SupEA no\nPathSrc S:\\src\nPathDst D:\\src\nPathSrc S:\\src\nPathDst E:\\src\n");
  EXPECT_EQ(r.screen, kStartLine + DebugHeader(1, "S:\\src", "D:\\src") +
                          Wrn("'NFS' FS found on destination drive 'D', compare only READONLY attribute.") +
                          Stats({.filesSrc = 1}) + DebugHeader(2, "S:\\src", "E:\\src") +
                          Dbg("  + copy 'S:\\src\\f'") + Stats({.filesSrc = 1, .filesCopy = 1}) +
                          Totals({.filesSrc = 2, .filesCopy = 1, .warns = 1}) + LastLine());
}

}  // namespace
}  // namespace e2e::walk
