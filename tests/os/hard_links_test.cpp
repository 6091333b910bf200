// Further names of a file (DosLinkFile) and what the layer tells of a file's names: its identity
// and number of names (FIL_QUERYFILEID) and the number of names in a listing. Looked at on the
// host by inode numbers, never through the layer.
#include <sys/stat.h>
#include <unistd.h>

#include "os_fixture.h"

namespace ostest {
namespace {

class HardLinkTest : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}});
    Write(P("d/file"), "the file");
  }
  static ino_t Ino(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static nlink_t Names(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
  }
  // No staged name is left in the folder.
  static bool NoStrays(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".zmr-", 0) == 0) return false;
    return true;
  }
};

// A new name; a file replaced by the name (its data stays with the names it still has); a name
// of the file already; a link at the target, replaced itself and never followed.
TEST_F(HardLinkTest, MakesReplacesAndKeepsNames) {
  const ino_t ino = Ino(P("d/file"));
  ASSERT_EQ(DosLinkFile("D:\\file", "D:\\new"), NO_ERROR);
  EXPECT_EQ(Ino(P("d/new")), ino);

  fs::create_directories(P("d/sub"));
  Write(P("d/sub/old"), "an older copy");
  fs::create_hard_link(P("d/sub/old"), P("d/keep"));
  ASSERT_EQ(DosLinkFile("D:\\file", "D:\\sub\\old"), NO_ERROR);
  EXPECT_EQ(Ino(P("d/sub/old")), ino);
  EXPECT_EQ(Read(P("d/keep")), "an older copy");

  EXPECT_EQ(DosLinkFile("D:\\new", "D:\\file"), NO_ERROR);
  EXPECT_EQ(Names(P("d/file")), 3u);

  Write(P("outside"), "not to be touched");
  fs::create_symlink(P("outside"), P("d/sub/ln"));
  ASSERT_EQ(DosLinkFile("D:\\file", "D:\\sub\\ln"), NO_ERROR);
  EXPECT_EQ(Ino(P("d/sub/ln")), ino);
  EXPECT_EQ(Read(P("outside")), "not to be touched");
  EXPECT_EQ(Names(P("outside")), 1u);
  EXPECT_TRUE(NoStrays(P("d")));
  EXPECT_TRUE(NoStrays(P("d/sub")));
}

// What may not be given a further name, and what a new name may not replace: nothing changes.
TEST_F(HardLinkTest, Refusals) {
  fs::create_directories(P("d/dir"));
  Write(P("outside"), "outside");
  fs::create_symlink(P("outside"), P("d/ln"));
  Write(P("d/ro"), "read-only");
  chmod(P("d/ro").c_str(), 0444);
  ASSERT_EQ(mkfifo(P("d/fifo").c_str(), 0644), 0);
  const struct {
    const char* existing;
    const char* link;
    APIRET rc;
  } cases[] = {
      {"D:\\dir", "D:\\x", ERROR_ACCESS_DENIED},     // a directory has one name
      {"D:\\ln", "D:\\x", ERROR_ACCESS_DENIED},      // a link is never linked, nor followed
      {"D:\\file", "D:\\dir", ERROR_ACCESS_DENIED},  // a directory in the way
      {"D:\\file", "D:\\ro", ERROR_ACCESS_DENIED},   // a read-only file in the way
      {"D:\\file", "D:\\fifo", ERROR_ACCESS_DENIED},      {"D:\\gone", "D:\\x", ERROR_FILE_NOT_FOUND},
      {"D:\\file", "D:\\nodir\\x", ERROR_PATH_NOT_FOUND}, {"D:\\file", "D:\\", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.existing) + " " + c.link);
    EXPECT_EQ(DosLinkFile(c.existing, c.link), c.rc);
  }
  EXPECT_FALSE(fs::exists(P("d/x")));
  EXPECT_EQ(Names(P("d/file")), 1u);
  EXPECT_EQ(Names(P("outside")), 1u);
  EXPECT_EQ(Read(P("d/ro")), "read-only");
  EXPECT_TRUE(NoStrays(P("d")));
}

// Across file systems the file cannot have the name: 17, and the target stays as it was.
TEST_F(HardLinkTest, AnotherFileSystem) {
  if (getuid() != 0 || !MountFs("d/tmp", "tmpfs", "size=1m")) GTEST_SKIP() << "no tmpfs to mount";
  Write(P("d/tmp/x"), "stays");
  EXPECT_EQ(DosLinkFile("D:\\file", "D:\\tmp\\x"), ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(Read(P("d/tmp/x")), "stays");
  EXPECT_TRUE(NoStrays(P("d/tmp")));
}

// The identity and number of names, asked before and after a listing (whose answers the layer
// keeps) and after a further name was made; the listing counts the names too.
TEST_F(HardLinkTest, IdentityAndNames) {
  fs::create_hard_link(P("d/file"), P("d/second"));
  fs::create_symlink("file", P("d/ln"));
  FILEID id{};
  ASSERT_EQ(DosQueryPathInfo("D:\\file", FIL_QUERYFILEID, &id, sizeof id), NO_ERROR);
  EXPECT_EQ(id.id.ino, Ino(P("d/file")));
  EXPECT_EQ(id.cLinks, 2u);
  FILEID lnId{};
  ASSERT_EQ(DosQueryPathInfo("D:\\ln", FIL_QUERYFILEID, &lnId, sizeof lnId), NO_ERROR);
  EXPECT_EQ(lnId.id.ino, Ino(P("d/ln")));  // the link's own
  EXPECT_EQ(DosQueryPathInfo("D:\\file", FIL_QUERYFILEID, &id, sizeof id - 1), ERROR_BUFFER_OVERFLOW);

  HDIR h = HDIR_CREATE;
  std::vector<char> buf(4096);
  std::uint32_t count = 10;
  ASSERT_EQ(DosFindFirst("D:\\*", &h, FILE_NORMAL, buf.data(), static_cast<std::uint32_t>(buf.size()), &count,
                         FIL_QUERYEASIZEL),
            NO_ERROR);
  std::map<std::string, std::uint32_t> links;
  for (const char* at = buf.data();;) {
    const auto* e = reinterpret_cast<const FILEFINDBUF4L*>(at);
    links[e->achName] = e->cLinks;
    if (e->oNextEntryOffset == 0) break;
    at += e->oNextEntryOffset;
  }
  DosFindClose(h);
  EXPECT_EQ(links, (std::map<std::string, std::uint32_t>{{"file", 2}, {"ln", 1}, {"second", 2}}));

  ASSERT_EQ(DosLinkFile("D:\\file", "D:\\third"), NO_ERROR);
  FILEID after{};
  ASSERT_EQ(DosQueryPathInfo("D:\\second", FIL_QUERYFILEID, &after, sizeof after), NO_ERROR);
  EXPECT_EQ(after.id, id.id);
  EXPECT_EQ(after.cLinks, 3u);
  ASSERT_EQ(DosQueryPathInfo("D:\\third", FIL_QUERYFILEID, &after, sizeof after), NO_ERROR);
  EXPECT_EQ(after.id, id.id);
}

// After a listing, whose answers the layer keeps: one name of a file of two names replaced by a
// copy, deleted, or replaced by a further name of another file; the other name is then told to
// have one name left.
TEST_F(HardLinkTest, NamesLeftAfterTheLayersOwnChanges) {
  Write(P("d/other"), "another file");
  struct Step {
    const char* what;
    APIRET (*change)();
  };
  const Step steps[] = {
      {"copy over", [] { return DosCopy("D:\\other", "D:\\b", DCPY_EXISTING); }},
      {"delete", [] { return DosDelete("D:\\b"); }},
      {"link over", [] { return DosLinkFile("D:\\other", "D:\\b"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove(P("d/a"));
    fs::remove(P("d/b"));
    Write(P("d/a"), "two names");
    fs::create_hard_link(P("d/a"), P("d/b"));
    HDIR h = HDIR_CREATE;
    std::vector<char> buf(4096);
    std::uint32_t count = 10;
    ASSERT_EQ(DosFindFirst("D:\\*", &h, FILE_NORMAL, buf.data(), static_cast<std::uint32_t>(buf.size()),
                           &count, FIL_QUERYEASIZEL),
              NO_ERROR);
    DosFindClose(h);
    FILESTATUS4L f4{};
    ASSERT_EQ(DosQueryPathInfo("D:\\a", FIL_QUERYEASIZEL, &f4, sizeof f4), NO_ERROR);
    EXPECT_EQ(f4.cLinks, 2u);
    ASSERT_EQ(step.change(), NO_ERROR);
    FILEID id{};
    ASSERT_EQ(DosQueryPathInfo("D:\\a", FIL_QUERYFILEID, &id, sizeof id), NO_ERROR);
    EXPECT_EQ(id.cLinks, Names(P("d/a")));
    EXPECT_EQ(id.cLinks, 1u);
  }
}

}  // namespace
}  // namespace ostest
