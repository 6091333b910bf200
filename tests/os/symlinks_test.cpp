// Symbolic links as entries of their own: listed and queried as the link itself (archived, no
// EAs, the target's length as size), copied as links, replaced and deleted without ever
// following them; and what a search tells of the special files it passes over.
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <set>

#include "os_fixture.h"

namespace ostest {
namespace {

struct Stamp {
  std::int64_t sec = 0;
  long nsec = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp LinkMtime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void SetLinkMtime(const fs::path& p, std::int64_t sec, long nsec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class SymLinks : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}, {'E', "e"}});
    Write(P("out/file.txt"), "outside");
    fs::create_directories(P("d/dir"));
    Write(P("d/file.txt"), "a file");
  }
  // The link's target, "" when it is no link.
  std::string Target(const std::string& rel) const {
    std::error_code ec;
    const fs::path t = fs::read_symlink(P(rel), ec);
    return ec ? std::string() : t.string();
  }
};

// The kinds of target a link may have: each is copied as a link with its text and its stamps,
// and whatever it points to is never read.
TEST_F(SymLinks, CopiedAsLinksWithTheirTargetAndStamps) {
  const std::string outside = P("out/file.txt").string();
  const std::pair<const char*, std::string> cases[] = {
      {"rel", "file.txt"},           {"abs", outside},
      {"dangling", "no/such/entry"}, {"todir", "dir"},
      {"outdir", P("out").string()}, {"spaced", "a name with spaces/\xc3\xa4\xe2\x82\xac.txt"},
  };
  for (const auto& [name, target] : cases) {
    fs::create_symlink(target, P(std::string("d/") + name));
    SetLinkMtime(P(std::string("d/") + name), 1600000000, 123456789);
  }
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    const std::string src = std::string("D:\\") + name;
    FILESTATUS4L f4{};
    ASSERT_EQ(DosQueryPathInfo(src.c_str(), FIL_QUERYEASIZEL, &f4, sizeof f4), NO_ERROR);
    EXPECT_EQ(f4.attrFile, FILE_ARCHIVED | FILE_LINK);
    EXPECT_EQ(f4.cbFile, static_cast<std::int64_t>(target.size()));
    EXPECT_EQ(f4.cbList, 4u);
    EXPECT_EQ(f4.hostLastWrite.sec, 1600000000);
    EXPECT_EQ(f4.hostLastWrite.nsec, 123456789);
    char text[4097];
    ASSERT_EQ(DosQueryPathInfo(src.c_str(), FIL_QUERYLINKTARGET, text, sizeof text), NO_ERROR);
    EXPECT_EQ(text, target);
    ASSERT_EQ(DosCopy(src.c_str(), "E:\\", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(Target(std::string("e/") + name), target);
    EXPECT_EQ(LinkMtime(P(std::string("e/") + name)), (Stamp{1600000000, 123456789}));
  }
  EXPECT_EQ(Read(P("out/file.txt")), "outside");
  EXPECT_EQ(Names(P("out")), std::set<std::string>{"file.txt"});
  EXPECT_EQ(Names(P("e")).size(), std::size(cases));  // no staged name left
}

// Over an existing entry: a link replaces a file or another link, a file replaces a link; what
// an old link pointed to is never written.
TEST_F(SymLinks, ReplacesAndIsReplacedWithoutWritingThroughALink) {
  fs::create_symlink(P("out/file.txt"), P("d/lnk"));
  Write(P("e/lnk"), "an old file copy");
  ASSERT_EQ(DosCopy("D:\\lnk", "E:\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Target("e/lnk"), P("out/file.txt").string());
  // Another target, of another length and then of the same length.
  for (const char* target : {"elsewhere", "elsewhira"}) {
    fs::remove(P("d/lnk"));
    fs::create_symlink(target, P("d/lnk"));
    ASSERT_EQ(DosCopy("D:\\lnk", "E:\\", DCPY_EXISTING), NO_ERROR) << target;
    EXPECT_EQ(Target("e/lnk"), target);
  }
  // A file over a destination link that points outside.
  fs::remove(P("e/lnk"));
  fs::create_symlink(P("out/file.txt"), P("e/file.txt"));
  ASSERT_EQ(DosCopy("D:\\file.txt", "E:\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_FALSE(fs::is_symlink(P("e/file.txt")));
  EXPECT_EQ(Read(P("e/file.txt")), "a file");
  EXPECT_EQ(Read(P("out/file.txt")), "outside");
  // Without DCPY_EXISTING an existing link is kept.
  fs::create_symlink("x", P("e/keep"));
  fs::create_symlink("y", P("d/keep"));
  EXPECT_EQ(DosCopy("D:\\keep", "E:\\", 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Target("e/keep"), "x");
  // A link never takes a directory's place.
  fs::create_directories(P("e/todir"));
  fs::create_symlink("dir", P("d/todir"));
  EXPECT_EQ(DosCopy("D:\\todir", "E:\\", DCPY_EXISTING), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(P("e/todir"))));
  EXPECT_EQ(Names(P("e")), (std::set<std::string>{"file.txt", "keep", "todir"}));
}

// No attributes, no EAs, no xattr calls: what a link is asked or given never reaches what it
// points to, and a link to a directory is deleted as a file, never entered.
TEST_F(SymLinks, HaveNoAttributesNorEasAndAreDeletedThemselves) {
  fs::create_symlink(P("d/file.txt"), P("d/lnk"));
  fs::create_symlink("dir", P("d/dlnk"));
  chmod(P("d/file.txt").c_str(), 0644);
  SetLinkMtime(P("d/lnk"), 1500000000, 0);
  // The attributes and stamps of a link: the stamps are the link's, the attributes stay.
  FILESTATUS3L fs{};
  ASSERT_EQ(DosQueryPathInfo("D:\\lnk", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  fs.attrFile = FILE_READONLY | FILE_HIDDEN;
  fs.hostLastWrite.valid = false;
  fs.fdateLastWrite.year = fs.fdateLastWrite.year > 1 ? 1 : 2;
  ASSERT_EQ(DosSetPathInfo("D:\\lnk", FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
  EXPECT_NE(LinkMtime(P("d/lnk")).sec, 1500000000);
  EXPECT_EQ(Mode(P("d/file.txt")), 0644u);
  EXPECT_FALSE(HasX(P("d/file.txt"), "user.DOSATTRIB"));
  ASSERT_EQ(DosQueryPathInfo("D:\\lnk", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.attrFile, FILE_ARCHIVED | FILE_LINK);
  // EAs: none listed, none read; a value is refused, a deletion has nothing to do.
  unsigned char buf[512];
  std::uint32_t count = 0xFFFFFFFF;
  EXPECT_EQ(
      DosEnumAttribute(ENUMEA_REFTYPE_PATH, "D:\\lnk", 1, buf, sizeof buf, &count, ENUMEA_LEVEL_NO_VALUE),
      NO_ERROR);
  EXPECT_EQ(count, 0u);
  std::vector<unsigned char> gea = Gea2List({"COMMENT"});
  std::vector<unsigned char> fea(256, 0);
  const std::uint32_t room = static_cast<std::uint32_t>(fea.size());
  std::memcpy(fea.data(), &room, 4);
  EAOP2 eaop{reinterpret_cast<GEA2LIST*>(gea.data()), reinterpret_cast<FEA2LIST*>(fea.data()), 0};
  ASSERT_EQ(DosQueryPathInfo("D:\\lnk", FIL_QUERYEASFROMLIST, &eaop, sizeof eaop), NO_ERROR);
  EXPECT_EQ(fea[10], 0u);  // the value's length: none
  std::vector<unsigned char> set = Fea2List({{"COMMENT", "x"}});
  EAOP2 setOp{nullptr, reinterpret_cast<FEA2LIST*>(set.data()), 0};
  EXPECT_EQ(DosSetPathInfo("D:\\lnk", FIL_QUERYEASIZE, &setOp, sizeof setOp, 0), ERROR_EAS_NOT_SUPPORTED);
  std::vector<unsigned char> del = Fea2List({{"COMMENT", ""}});
  EAOP2 delOp{nullptr, reinterpret_cast<FEA2LIST*>(del.data()), 0};
  EXPECT_EQ(DosSetPathInfo("D:\\lnk", FIL_QUERYEASIZE, &delOp, sizeof delOp, 0), NO_ERROR);
  EXPECT_FALSE(HasX(P("d/file.txt"), "user.COMMENT"));
  // The target text: 111 when it does not fit, 87 for a file.
  char small[4];
  EXPECT_EQ(DosQueryPathInfo("D:\\lnk", FIL_QUERYLINKTARGET, small, sizeof small), ERROR_BUFFER_OVERFLOW);
  char text[64];
  EXPECT_EQ(DosQueryPathInfo("D:\\file.txt", FIL_QUERYLINKTARGET, text, sizeof text),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryPathInfo("D:\\none", FIL_QUERYLINKTARGET, text, sizeof text), ERROR_FILE_NOT_FOUND);
  // Deleted as files: the links go, what they point to stays.
  EXPECT_EQ(DosDeleteDir("D:\\dlnk"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosDelete("D:\\dlnk"), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\lnk"), NO_ERROR);
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("d/lnk"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("d/dlnk"))));
  EXPECT_TRUE(fs::is_directory(P("d/dir")));
  EXPECT_EQ(Read(P("d/file.txt")), "a file");
}

// As root, a link's owner comes along as a file's does.
TEST_F(SymLinks, KeepTheirOwnerAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  fs::create_symlink("file.txt", P("d/lnk"));
  ASSERT_EQ(lchown(P("d/lnk").c_str(), 4321, 4322), 0);
  ASSERT_EQ(DosCopy("D:\\lnk", "E:\\", DCPY_EXISTING), NO_ERROR);
  struct stat st {};
  ASSERT_EQ(lstat(P("e/lnk").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// A link's copy that fails leaves the old destination and no staged link.
TEST_F(SymLinks, AFailedCopyLeavesTheOldDestination) {
#ifndef ZMR_FAULT_INJECTION
  GTEST_SKIP() << "built without fault injection";
#endif
  fs::create_symlink("new target", P("d/lnk"));
  fs::create_symlink("old target", P("e/lnk"));
  setenv("ZMR_FAULTS", "DosCopyWrite,E:\\lnk,112", 1);
  ResetOsForTests();
  EXPECT_EQ(DosCopy("D:\\lnk", "E:\\", DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(Target("e/lnk"), "old target");
  EXPECT_EQ(Names(P("e")), std::set<std::string>{"lnk"});
}

// Special files are passed over with their kind, told by the directory entry's type; a device
// node only as root.
TEST_F(SymLinks, SpecialFilesArePassedOverWithTheirKind) {
  ASSERT_EQ(mkfifo(P("d/fifo").c_str(), 0644), 0);
  std::set<std::string> want = {"fifo:" + std::to_string(FILE_FIFO)};
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = P("d/sock").string();
  if (sockPath.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    want.insert("sock:" + std::to_string(FILE_SOCKET));
  }
  close(sock);
  if (geteuid() == 0 && mknod(P("d/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    want.insert("chr:" + std::to_string(FILE_CHARDEV));
  if (geteuid() == 0 && mknod(P("d/blk").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0)
    want.insert("blk:" + std::to_string(FILE_BLOCKDEV));
  alignas(8) unsigned char buf[61440];
  HDIR h = HDIR_CREATE;
  std::uint32_t n = 206;
  ASSERT_EQ(DosFindFirst("D:\\*", &h, 0x37, buf, sizeof buf, &n, FIL_QUERYEASIZEL), NO_ERROR);
  std::set<std::string> listed;
  for (std::uint32_t i = 0, off = 0; i < n; ++i) {
    const auto* e = reinterpret_cast<const FILEFINDBUF4L*>(buf + off);
    listed.insert(e->achName);
    off += e->oNextEntryOffset;
  }
  EXPECT_EQ(listed, (std::set<std::string>{"dir", "file.txt"}));
  std::set<std::string> passed;
  FILEFINDBUF4L e;
  for (std::uint32_t i = 0; DosQueryFindPassed(h, i, &e) == NO_ERROR; ++i)
    passed.insert(std::string(e.achName) + ":" + std::to_string(e.attrFile));
  DosFindClose(h);
  EXPECT_EQ(passed, want);
}

}  // namespace
}  // namespace ostest
