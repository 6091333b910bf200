/*
 * Runs the layer's common calls in sequence on real files and compares the results with the host's
 * view. Each test maps drives to folders, writes files there and then works through drive-letter
 * paths. Later steps rely on earlier ones: the default drive and current directory decide what
 * relative names mean, and a queried status is changed and written back.
 */
#include <cstring>

#include "os_fixture.h"

namespace ostest {
namespace {

class Smoke : public OsTest {};

TEST_F(Smoke, Basics) {
  Map({{'D', "d"}, {'E', "e"}});
  Write(P("d/a/f1"), "hello");
  Write(P("d/a/f2"), "x");
  fs::create_directories(P("d/a/sub"));
  std::uint32_t cur = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&cur, &map), NO_ERROR);
  // Bit 0 is A:, so these are C:, D: and E:; C: is present without being mapped.
  EXPECT_EQ(map, (1u << 2) | (1u << 3) | (1u << 4));
  FILESTATUS4L f4{};
  ASSERT_EQ(DosQueryPathInfo("d:/a/f1", FIL_QUERYEASIZEL, &f4, sizeof f4), NO_ERROR);
  EXPECT_EQ(f4.cbFile, 5);
  // An empty EA list still counts its own 4-byte length field.
  EXPECT_EQ(f4.cbList, 4u);
  EXPECT_EQ(f4.attrFile, FILE_ARCHIVED);
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\a"), NO_ERROR);
  char buf[300];
  std::uint32_t cb = sizeof buf;
  // Drive 0 means the default drive; the answer has neither drive letter nor leading backslash.
  ASSERT_EQ(DosQueryCurrentDir(0, buf, &cb), NO_ERROR);
  EXPECT_STREQ(buf, "a");
  alignas(8) static char find[61440];
  HDIR h = HDIR_CREATE;
  std::uint32_t count = 206;
  // Count goes in as the most entries wanted and comes back as the number found: f1, f2 and sub.
  ASSERT_EQ(DosFindFirst("*", &h, 0x37, find, sizeof find, &count, FIL_QUERYEASIZEL), NO_ERROR);
  EXPECT_EQ(count, 3u);
  auto* e = reinterpret_cast<FILEFINDBUF4L*>(find);
  EXPECT_STREQ(e->achName, "f1");
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("D:\\a"), ERROR_CURRENT_DIRECTORY);
  EXPECT_EQ(DosCopy("f1", "E:\\", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("e/f1")), "hello");
}

}  // namespace
}  // namespace ostest

namespace ostest {
namespace {
TEST_F(Smoke, AttrsAndFiles) {
  Map({{'D', "d"}});
  Write(P("d/f"), "abc");
  FILESTATUS3L fs{};
  ASSERT_EQ(DosQueryPathInfo("D:\\f", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  fs.attrFile = FILE_READONLY | FILE_HIDDEN;
  ASSERT_EQ(DosSetPathInfo("D:\\f", FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
  EXPECT_EQ(Attr("D:\\f"), FILE_READONLY | FILE_HIDDEN);
  EXPECT_EQ(DosDelete("D:\\f"), ERROR_ACCESS_DENIED);
  fs.attrFile = 0;
  ASSERT_EQ(DosSetPathInfo("D:\\f", FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
  EXPECT_EQ(Attr("D:\\f"), 0u);
  HFILE h;
  std::uint32_t action;
  ASSERT_EQ(DosOpenL("D:\\g", &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
                     OPEN_ACCESS_READWRITE, nullptr), NO_ERROR);
  std::uint32_t n;
  ASSERT_EQ(DosWrite(h, "12345", 5, &n), NO_ERROR);
  // Gives g the times queried from f. It follows the write, which would otherwise set a newer
  // time.
  ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  ASSERT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(Read(P("d/g")), "12345");
  FILESTATUS3L g{};
  ASSERT_EQ(DosQueryPathInfo("D:\\g", FIL_STANDARDL, &g, sizeof g), NO_ERROR);
  EXPECT_EQ(g.hostLastWrite.sec, fs.hostLastWrite.sec);
  EXPECT_EQ(g.hostLastWrite.nsec, fs.hostLastWrite.nsec);
  char msg[2048];
  ASSERT_EQ(DosGetMessage(nullptr, 0, msg, 2047, 2, "OSO001.MSG", &n), NO_ERROR);
  EXPECT_EQ(std::string(msg, n), "SYS0002: The system cannot find the file specified.");
  FSQBUFFER2 q{};
  std::uint32_t cb = sizeof q;
  ASSERT_EQ(DosQueryFSAttach("D:", 0, FSAIL_QUERYNAME, &q, &cb), NO_ERROR);
  printf("fs %s  %s\n", q.szName(), q.szFSDName());
  char pp[300];
  ASSERT_EQ(DosQueryProgramPath(pp, sizeof pp), NO_ERROR);
  printf("prog %s\n", pp);
}
}  // namespace
}  // namespace ostest
