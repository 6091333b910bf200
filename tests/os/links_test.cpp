// Drive paths are resolved beneath the drive's root without following a link on the way: a link,
// a file or nothing there answers 3, and nothing outside the drive is read, written or removed.
// A copy's source is the regular file that was listed, or the copy fails at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "os/linux/linux_os.h"
#include "os_fixture.h"

namespace ostest {
namespace {

// Every entry below a folder with its type and content, as the host shows it.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// false: openat2; true: one component at a time, as on kernels without it.
class OnTheWay : public OsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}});
    zos::Impl().UseComponentWalk(GetParam());
    Write(P("out/f"), "outside");
    Write(P("out/sub/g"), "outside too");
    Write(P("d/file"), "a file");
    Write(P("d/dir/in"), "inside");
    fs::create_symlink(P("out"), P("d/via"));          // a link out of the drive
    fs::create_symlink(P("d/dir"), P("d/dir/inner"));  // and one within it
    outside_ = Snapshot(P("out"));
    drive_ = Snapshot(P("d"));
  }

  std::map<std::string, std::string> outside_;
  std::map<std::string, std::string> drive_;
};

// Every operation given a name through a link, through a file or through a missing directory.
TEST_P(OnTheWay, ALinkOrAFileAnswersAsAMissingDirectory) {
  struct Op {
    const char* what;
    APIRET (*run)(const std::string& way);
  };
  static const Op ops[] = {
      {"query",
       [](const std::string& w) {
         FILESTATUS3L fs{};
         return DosQueryPathInfo((w + "\\f").c_str(), FIL_STANDARDL, &fs, sizeof fs);
       }},
      {"query EA size",
       [](const std::string& w) {
         FILESTATUS4L fs{};
         return DosQueryPathInfo((w + "\\sub").c_str(), FIL_QUERYEASIZEL, &fs, sizeof fs);
       }},
      {"set info",
       [](const std::string& w) {
         FILESTATUS3L fs{};
         fs.attrFile = FILE_READONLY;
         return DosSetPathInfo((w + "\\f").c_str(), FIL_STANDARDL, &fs, sizeof fs, 0);
       }},
      {"enter", [](const std::string& w) { return DosSetCurrentDir((w + "\\sub").c_str()); }},
      {"enter the way itself", [](const std::string& w) { return DosSetCurrentDir(w.c_str()); }},
      {"list",
       [](const std::string& w) {
         HDIR h = HDIR_CREATE;
         FILEFINDBUF4L buf;
         std::uint32_t count = 1;
         APIRET rc = DosFindFirst((w + "\\*").c_str(), &h, FILE_DIRECTORY, &buf, sizeof buf, &count,
                                  FIL_QUERYEASIZEL);
         if (rc == NO_ERROR) DosFindClose(h);
         return rc;
       }},
      {"create dir", [](const std::string& w) { return DosCreateDir((w + "\\new").c_str(), nullptr); }},
      {"delete", [](const std::string& w) { return DosDelete((w + "\\f").c_str()); }},
      {"remove dir", [](const std::string& w) { return DosDeleteDir((w + "\\sub").c_str()); }},
      {"open to write",
       [](const std::string& w) {
         HFILE h;
         std::uint32_t action;
         APIRET rc = DosOpenL((w + "\\f").c_str(), &h, &action, 0, FILE_NORMAL,
                              OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                              OPEN_ACCESS_WRITEONLY, nullptr);
         if (rc == NO_ERROR) DosClose(h);
         return rc;
       }},
      {"create",
       [](const std::string& w) {
         HFILE h;
         std::uint32_t action;
         APIRET rc = DosOpenL((w + "\\new").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                              OPEN_ACCESS_WRITEONLY, nullptr);
         if (rc == NO_ERROR) DosClose(h);
         return rc;
       }},
      {"copy into",
       [](const std::string& w) { return DosCopy("D:\\file", (w + "\\").c_str(), DCPY_EXISTING); }},
      {"copy over",
       [](const std::string& w) { return DosCopy("D:\\file", (w + "\\f").c_str(), DCPY_EXISTING); }},
      {"copy into its subdirectory",
       [](const std::string& w) { return DosCopy("D:\\file", (w + "\\sub").c_str(), DCPY_EXISTING); }},
      {"copy from",
       [](const std::string& w) { return DosCopy((w + "\\f").c_str(), "D:\\dir", DCPY_EXISTING); }},
      {"move out", [](const std::string& w) { return DosMove((w + "\\f").c_str(), "D:\\moved"); }},
      {"move in", [](const std::string& w) { return DosMove("D:\\dir\\in", (w + "\\f").c_str()); }},
      {"list EAs",
       [](const std::string& w) {
         unsigned char buf[512];
         std::uint32_t count = 0xFFFFFFFF;
         const std::string p = w + "\\f";
         return DosEnumAttribute(ENUMEA_REFTYPE_PATH, p.c_str(), 1, buf, sizeof buf, &count,
                                 ENUMEA_LEVEL_NO_VALUE);
       }},
  };
  // The ways: a link out of the drive, a link within it (also below the current directory, by
  // a relative name), a file, a missing directory.
  ASSERT_EQ(DosSetCurrentDir("D:\\dir"), NO_ERROR);
  for (const std::string way : {"D:\\via", "D:\\dir\\inner", "inner", "D:\\file", "D:\\none"}) {
    for (const Op& op : ops) EXPECT_EQ(op.run(way), ERROR_PATH_NOT_FOUND) << op.what << " via " << way;
  }
  EXPECT_EQ(Snapshot(P("out")), outside_);
  EXPECT_EQ(Snapshot(P("d")), drive_);
  // The current directory stayed where it was.
  char cur[300];
  std::uint32_t cb = sizeof cur;
  ASSERT_EQ(DosQueryCurrentDir(4, cur, &cb), NO_ERROR);
  EXPECT_STREQ(cur, "dir");
}

// A name whose last component is the link is the link itself: never followed, never entered,
// and replaced by a copy as a file would be.
TEST_P(OnTheWay, TheLinkItselfIsNeverFollowed) {
  FILESTATUS3L fs{};
  EXPECT_EQ(DosQueryPathInfo("D:\\via", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.attrFile, FILE_ARCHIVED | FILE_LINK);
  EXPECT_EQ(DosDeleteDir("D:\\via"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosCreateDir("D:\\via", nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Snapshot(P("out")), outside_);
  EXPECT_EQ(Snapshot(P("d")), drive_);
  EXPECT_EQ(DosCopy("D:\\file", "D:\\via", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Snapshot(P("out")), outside_);
  EXPECT_FALSE(fs::is_symlink(P("d/via")));
  EXPECT_EQ(Read(P("d/via")), Read(P("d/file")));
}

// Deep names are reached as before: the directories on the way are held, and a move or removal
// of the layer's own lets go of them.
TEST_P(OnTheWay, DeepNamesAfterTheLayersOwnMovesAndRemovals) {
  Write(P("d/a/b/c/x"), "x");
  FILESTATUS3L fs{};
  ASSERT_EQ(DosQueryPathInfo("D:\\a\\b\\c\\x", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  ASSERT_EQ(DosMove("D:\\a\\b\\c\\x", "D:\\a\\b\\y"), NO_ERROR);
  ASSERT_EQ(DosDeleteDir("D:\\a\\b\\c"), NO_ERROR);
  ASSERT_EQ(DosCreateDir("D:\\a\\b\\c", nullptr), NO_ERROR);
  ASSERT_EQ(DosCopy("D:\\a\\b\\y", "D:\\a\\b\\c\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("d/a/b/c/y")), "x");
  ASSERT_EQ(DosMove("D:\\a\\b\\c\\y", "D:\\a\\b\\c\\z"), NO_ERROR);
  EXPECT_EQ(DosQueryPathInfo("D:\\a\\b\\c\\z", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(DosQueryPathInfo("D:\\a\\b\\c\\y", FIL_STANDARDL, &fs, sizeof fs), ERROR_FILE_NOT_FOUND);
}

// A directory swapped for a link: a directory already held is written in where it went, never
// through the link; a new resolution meets the link.
TEST_P(OnTheWay, ADirectorySwappedForALink) {
  Write(P("s/f1"), "one");
  Write(P("s/f2"), "two");
  Map({{'D', "d"}, {'S', "s"}});
  zos::Impl().UseComponentWalk(GetParam());
  fs::create_directories(P("d/t/u"));
  ASSERT_EQ(DosCopy("S:\\f1", "D:\\t\\u\\", DCPY_EXISTING), NO_ERROR);
  fs::rename(P("d/t"), P("d/t.old"));
  fs::create_symlink(P("out"), P("d/t"));
  const APIRET second = DosCopy("S:\\f2", "D:\\t\\u\\", DCPY_EXISTING);
  EXPECT_TRUE(second == NO_ERROR || second == ERROR_PATH_NOT_FOUND) << second;
  EXPECT_EQ(DosSetCurrentDir("D:\\t\\u"), ERROR_PATH_NOT_FOUND);
  HDIR h = HDIR_CREATE;
  FILEFINDBUF4L buf;
  std::uint32_t count = 1;
  EXPECT_EQ(DosFindFirst("D:\\t\\u\\*", &h, 0, &buf, sizeof buf, &count, FIL_QUERYEASIZEL),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Snapshot(P("out")), outside_);
  EXPECT_EQ(Read(P("d/t.old/u/f1")), "one");
}

INSTANTIATE_TEST_SUITE_P(Resolution, OnTheWay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ComponentWalk" : "Openat2";
                         });

// A copy into a directory meant by a closing separator: a file in its place answers 3 and stays
// as it was; a directory in the place of the copy's name answers 5 and keeps what it holds.
TEST_F(OsTest, ACopyMeetsAnEntryOfTheWrongKind) {
  Map({{'S', "s"}, {'D', "d"}});
  Write(P("s/f.txt"), "new data");
  Write(P("d/x"), "a file named like the directory");
  Write(P("d/f.txt/inner"), "a directory named like the file");
  EXPECT_EQ(DosCopy("S:\\f.txt", "D:\\x\\", DCPY_EXISTING), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosCopy("S:\\f.txt", "D:\\x\\f.txt", DCPY_EXISTING), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosCopy("S:\\f.txt", "D:\\", DCPY_EXISTING), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(P("d/x")), "a file named like the directory");
  EXPECT_EQ(Read(P("d/f.txt/inner")), "a directory named like the file");
  EXPECT_EQ(Snapshot(P("d")).size(), 3u);
  // A file named without the separator is still the copy's target.
  EXPECT_EQ(DosCopy("S:\\f.txt", "D:\\x", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("d/x")), "new data");
}

// The source of a copy that is no longer the file listed: a FIFO (which would block an open for
// good), another file under its name. The copy fails at once and writes nothing.
TEST_F(OsTest, ACopysSourceReplacedSinceTheListing) {
  Map({{'S', "s"}, {'D', "d"}});
  Write(P("s/fifo"), "listed as a file");
  Write(P("s/other"), "listed");
  Write(P("s/same"), "unchanged");
  Write(P("s/empty"), "");
  Write(P("s/dir"), "listed as a file");
  Write(P("d/other"), "old copy");
  HDIR h = HDIR_CREATE;
  alignas(8) char buf[4096];
  std::uint32_t count = 10;
  ASSERT_EQ(DosFindFirst("S:\\*", &h, 0, buf, sizeof buf, &count, FIL_QUERYEASIZEL), NO_ERROR);
  ASSERT_EQ(count, 5u);
  DosFindClose(h);
  fs::remove(P("s/fifo"));
  ASSERT_EQ(mkfifo(P("s/fifo").c_str(), 0644), 0);
  // An empty file is read to its end, and a directory opens for reading: neither is read.
  fs::remove(P("s/empty"));
  ASSERT_EQ(mkfifo(P("s/empty").c_str(), 0644), 0);
  fs::remove(P("s/dir"));
  fs::create_directory(P("s/dir"));
  Write(P("s/other.new"), "written since");
  fs::rename(P("s/other.new"), P("s/other"));
  alarm(20);  // a copy that blocks on the FIFO ends the test here
  EXPECT_EQ(DosCopy("S:\\fifo", "D:\\", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosCopy("S:\\empty", "D:\\", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosCopy("S:\\dir", "D:\\", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosCopy("S:\\other", "D:\\", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosCopy("S:\\same", "D:\\", DCPY_EXISTING), NO_ERROR);
  // Asked afresh, the new file is copied; the FIFO never is.
  EXPECT_EQ(DosCopy("S:\\other", "D:\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(DosCopy("S:\\fifo", "D:\\", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  HFILE hf;
  std::uint32_t action;
  EXPECT_EQ(DosOpenL("S:\\fifo", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                     OPEN_ACCESS_READONLY, nullptr),
            ERROR_ACCESS_DENIED);
  alarm(0);
  EXPECT_EQ(Read(P("d/other")), "written since");
  EXPECT_EQ(Read(P("d/same")), "unchanged");
  EXPECT_FALSE(fs::exists(P("d/fifo")));
  EXPECT_EQ(Snapshot(P("d")).size(), 2u);
}

}  // namespace
}  // namespace ostest
