// The drive map, the default drive and current directories, and the resolution of names.
#include <cstring>

#include "os_fixture.h"

namespace ostest {
namespace {

class DriveMap : public OsTest {};

TEST_F(DriveMap, EntriesAndTheirErrors) {
  struct Case {
    const char* drives;  // {R} stands for the test's root
    APIRET rc;
    std::uint32_t map;  // when rc is 0
    const char* badEntry;
  } cases[] = {
      {"", NO_ERROR, 1u << 2, nullptr},
      {"D={R}/d;e={R}/e", NO_ERROR, (1u << 2) | (1u << 3) | (1u << 4), nullptr},
      {";D={R}/d;;", NO_ERROR, (1u << 2) | (1u << 3), nullptr},
      {"D={R}/missing", NO_ERROR, 1u << 2, nullptr},  // a drive whose directory is not there does not exist
      {"C={R}/d", NO_ERROR, 1u << 2, nullptr},
      {"D={R}/d;X", ERROR_INVALID_DRIVE, 0, "X"},
      {"1={R}/d", ERROR_INVALID_DRIVE, 0, "1={R}/d"},
      {"D=relative/dir", ERROR_INVALID_DRIVE, 0, "D=relative/dir"},
      {"DE={R}/d", ERROR_INVALID_DRIVE, 0, "DE={R}/d"},
      {"D=", ERROR_INVALID_DRIVE, 0, "D="},
  };
  fs::create_directories(P("d"));
  fs::create_directories(P("e"));
  for (const Case& c : cases) {
    auto expand = [&](std::string s) {
      for (std::size_t at; (at = s.find("{R}")) != std::string::npos;) s.replace(at, 3, Root().string());
      return s;
    };
    setenv("ZMR_DRIVES", expand(c.drives).c_str(), 1);
    ResetOsForTests();
    std::uint32_t disk = 0, map = 0;
    APIRET rc = DosQueryCurrentDisk(&disk, &map);
    EXPECT_EQ(rc, c.rc) << c.drives;
    if (rc == NO_ERROR) {
      EXPECT_EQ(map, c.map) << c.drives;
      continue;
    }
    char text[2048];
    std::uint32_t len = 0;
    ASSERT_EQ(DosGetMessage(nullptr, 0, text, 2047, rc, "OSO001.MSG", &len), NO_ERROR);
    std::string msg(text, len);
    EXPECT_EQ(msg.rfind("SYS0015: ", 0), 0u) << msg;
    std::string quoted(1, '\'');
    quoted += expand(c.badEntry);
    quoted += '\'';
    EXPECT_NE(msg.find(quoted), std::string::npos) << msg;
  }
}

TEST_F(DriveMap, RemappedCIsNoLongerTheHostRoot) {
  Map({{'C', "c"}});
  Write(P("c/only-here"), "x");
  EXPECT_EQ(Attr("C:\\only-here"), FILE_ARCHIVED);
  EXPECT_EQ(Attr("C:\\tmp"), 0xFFFF0000u | ERROR_FILE_NOT_FOUND);
}

TEST_F(DriveMap, DefaultDriveIsTheDeepestHoldingTheWorkingDirectory) {
  Map({{'D', "d"}, {'E', "d/e"}, {'F', "f"}});
  fs::create_directories(P("d/e/x/y"));
  fs::current_path(P("d/e/x/y"));
  ResetOsForTests();
  std::uint32_t disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 5u);
  char buf[260];
  struct {
    std::uint32_t drive;
    const char* cur;
  } expect[] = {{0, "x\\y"}, {4, ""}, {5, "x\\y"}, {6, ""}};
  for (const auto& e : expect) {
    std::uint32_t cb = sizeof buf;
    ASSERT_EQ(DosQueryCurrentDir(e.drive, buf, &cb), NO_ERROR);
    EXPECT_STREQ(buf, e.cur) << e.drive;
  }
  // Outside every mapped drive but C:, C: is the default with the working directory current.
  fs::current_path(P("."));
  Map({{'F', "f"}});
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 3u);
  std::uint32_t cb = sizeof buf;
  ASSERT_EQ(DosQueryCurrentDir(0, buf, &cb), NO_ERROR);
  std::string expected = Root().string().substr(1);
  for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
  EXPECT_EQ(std::string(buf), expected);
}

class Paths : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}, {'E', "e"}});
    // Every file holds its own host path below the root, so a read tells which one a name reached.
    for (const char* f : {"d/top", "d/a/f", "d/a/b/f", "d/b/f", "d/a/x:y", "d/a/D:a", "d/a/E:", "d/a/c:/f",
                          "e/f", "e/sub/f", "host/f"})
      Write(P(f), f);
    ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("D:\\a"), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("E:\\sub"), NO_ERROR);
  }

  // The content of the file a name reaches, or "rc=N".
  static std::string Reach(const std::string& name) {
    HFILE h = 0;
    std::uint32_t action = 0;
    APIRET rc = DosOpenL(name.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                         OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
    if (rc != NO_ERROR) return "rc=" + std::to_string(rc);
    char buf[256];
    std::uint32_t n = 0;
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    return std::string(buf, n);
  }
};

TEST_F(Paths, NamesReachTheRightFile) {
  struct Case {
    std::string name;
    std::string reaches;
  } cases[] = {
      {"D:\\a\\f", "d/a/f"},
      {"d:/a/b/f", "d/a/b/f"},
      {"D:\\a/b\\f", "d/a/b/f"},
      {"D:\\\\a\\\\f", "d/a/f"},
      {"\\top", "d/top"},
      {"/b/f", "rc=" + std::to_string(ERROR_PATH_NOT_FOUND)},  // a host path, not the drive's root
      {"f", "d/a/f"},
      {"b\\f", "d/a/b/f"},
      {".\\f", "d/a/f"},
      {"b\\..\\f", "d/a/f"},
      {"..\\b\\f", "d/b/f"},
      {"..\\..\\..\\..\\top", "d/top"},  // ".." stops at the drive's root
      {"D:\\..\\..\\a\\f", "d/a/f"},
      {"x:y", "d/a/x:y"},  // a letter and a colon inside a relative name
      {"D:a", "d/a/D:a"},
      {"E:f", "rc=" + std::to_string(ERROR_OPEN_FAILED)},  // "E:f" is a name, not drive E
      {".\\E:", "d/a/E:"},  // a name that looks like a drive, given relative to the current directory
      {"D:\\a\\E:", "d/a/E:"},
      {"D:\\a\\c:\\f", "d/a/c:/f"},  // a component that looks like a drive is a name
      {".\\c:\\f", "d/a/c:/f"},
      {"E:", "rc=" + std::to_string(ERROR_ACCESS_DENIED)},  // alone, it names drive E (a directory)
      {"E:\\f", "e/f"},
      {"e:\\sub\\f", "e/sub/f"},
      {"E:\\sub\\..\\f", "e/f"},
      {"Q:\\f", "rc=" + std::to_string(ERROR_INVALID_DRIVE)},
      {"D:\\missing\\f", "rc=" + std::to_string(ERROR_PATH_NOT_FOUND)},
      {"D:\\a\\f\\g", "rc=" + std::to_string(ERROR_PATH_NOT_FOUND)},
      {"D:\\a\\" + std::string(256, 'n'), "rc=" + std::to_string(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const Case& c : cases) EXPECT_EQ(Reach(c.name), c.reaches) << c.name;
  EXPECT_EQ(Reach((Root() / "host/f").string()), "host/f");
}

TEST_F(Paths, AbsentEntriesAnswerTwoOrThree) {
  struct Case {
    const char* name;
    APIRET rc;
  } cases[] = {
      {"D:\\a\\nothing", ERROR_FILE_NOT_FOUND},     {"nothing", ERROR_FILE_NOT_FOUND},
      {"D:\\nodir\\nothing", ERROR_PATH_NOT_FOUND}, {"nodir\\nothing", ERROR_PATH_NOT_FOUND},
      {"D:\\a\\f\\nothing", ERROR_PATH_NOT_FOUND},  {"E:\\sub\\nodir\\deeper\\x", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    FILESTATUS3L fs{};
    EXPECT_EQ(DosQueryPathInfo(c.name, FIL_STANDARDL, &fs, sizeof fs), c.rc) << c.name;
  }
}

TEST_F(Paths, CurrentDirectoriesPerDrive) {
  struct Step {
    const char* setDir;  // nullptr: set nothing
    std::uint32_t setDisk;
    APIRET rc;
    std::uint32_t queryDrive;
    const char* cur;
  } steps[] = {
      {"b", 0, NO_ERROR, 0, "a\\b"},
      {"..", 0, NO_ERROR, 0, "a"},
      {"..", 0, NO_ERROR, 4, ""},
      {"..", 0, NO_ERROR, 4, ""},  // at the root ".." stays there
      {"E:\\", 0, NO_ERROR, 5, ""},
      {nullptr, 5, NO_ERROR, 4, ""},  // drive E default now; D keeps its own
      {"sub", 0, NO_ERROR, 5, "sub"},
      {"D:\\a\\b", 0, NO_ERROR, 4, "a\\b"},
      {nullptr, 0, NO_ERROR, 0, "sub"},  // setting D's directory leaves E the default
      {"nodir", 0, ERROR_PATH_NOT_FOUND, 0, "sub"},
      {"f", 0, ERROR_PATH_NOT_FOUND, 0, "sub"},  // a file
      {"Q:\\", 0, ERROR_INVALID_DRIVE, 0, "sub"},
      {nullptr, 17, ERROR_INVALID_DRIVE, 0, "sub"},
  };
  for (const Step& s : steps) {
    APIRET rc = NO_ERROR;
    if (s.setDisk != 0) rc = DosSetDefaultDisk(s.setDisk);
    if (s.setDir != nullptr) rc = DosSetCurrentDir(s.setDir);
    EXPECT_EQ(rc, s.rc) << (s.setDir ? s.setDir : "disk");
    char buf[260];
    std::uint32_t cb = sizeof buf;
    ASSERT_EQ(DosQueryCurrentDir(s.queryDrive, buf, &cb), NO_ERROR);
    EXPECT_STREQ(buf, s.cur) << (s.setDir ? s.setDir : "disk");
  }
  // A buffer too small answers 111 and the room needed.
  char small[3];
  std::uint32_t cb = sizeof small;
  ASSERT_EQ(DosSetCurrentDir("D:\\a\\b"), NO_ERROR);
  EXPECT_EQ(DosQueryCurrentDir(4, small, &cb), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(cb, 4u);
}

TEST_F(Paths, LinksAreNeverEnteredButAHostPathMeansItsTarget) {
  fs::create_directory_symlink(P("d/a"), P("d/link"));
  fs::create_symlink(P("host/f"), P("d/flink"));
  EXPECT_EQ(DosSetCurrentDir("D:\\link"), ERROR_PATH_NOT_FOUND);
  // A drive's link is the link itself.
  FILESTATUS3L fs{};
  EXPECT_EQ(DosQueryPathInfo("D:\\link", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.attrFile, FILE_ARCHIVED | FILE_LINK);
  EXPECT_EQ(fs.cbFile, static_cast<std::int64_t>(P("d/a").string().size()));
  EXPECT_EQ(Reach("D:\\flink"), "rc=" + std::to_string(ERROR_ACCESS_DENIED));
  // A configuration or log file that the user names by a host path may be a link.
  EXPECT_EQ(Reach(P("d/flink").string()), "host/f");
  EXPECT_EQ(DosQueryPathInfo(P("d/flink").c_str(), FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.cbFile, 6);
  EXPECT_EQ(DosDelete(P("d/flink").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::is_symlink(P("d/flink")));
}

TEST_F(Paths, CurrentDirectoryFollowsTheDirectoryNotItsName) {
  // The current directory is held by a descriptor: renaming a parent does not lose it.
  ASSERT_EQ(DosSetCurrentDir("D:\\a\\b"), NO_ERROR);
  EXPECT_EQ(Reach("f"), "d/a/b/f");
  fs::rename(P("d/a"), P("d/renamed"));
  EXPECT_EQ(Reach("f"), "d/a/b/f");
}

}  // namespace
}  // namespace ostest
