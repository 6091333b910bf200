// DosQueryPathIds: the host identities of a directory and of the directories above it, compared
// with what the host itself says (stat of each host ancestor).
#include "os_fixture.h"

namespace ostest {
namespace {

class PathIds : public OsTest {
 protected:
  // The identities of a host directory and of each directory above it, up to "/".
  static std::vector<PATHID> HostChain(fs::path p) {
    std::vector<PATHID> ids;
    for (;;) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0) return {};
      ids.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
      if (p == p.root_path()) return ids;
      p = p.parent_path();
    }
  }
  struct Answer {
    APIRET rc = 0;
    std::vector<PATHID> ids;
    std::uint32_t missing = 0;
  };
  static Answer Query(const char* path, std::uint32_t room = 64) {
    Answer a;
    a.ids.resize(room);
    std::uint32_t n = room;
    a.rc = DosQueryPathIds(path, a.ids.data(), &n, &a.missing);
    a.ids.resize(a.rc == NO_ERROR ? n : 0);
    return a;
  }
};

TEST_F(PathIds, ChainsOfExistingAndMissingPaths) {
  // W and V map nested host folders: V:\ is W:\a.
  Map({{'W', "w"}, {'V', "w/a"}});
  fs::create_directories(P("w/a/b"));
  Write(P("w/a/file"), "x");
  fs::create_directory_symlink(P("w/a/b"), P("w/a/link"));
  struct Case {
    const char* path;
    const char* host;  // the nearest existing directory, below the root
    std::uint32_t missing;
  } cases[] = {
      {"W:\\a\\b", "w/a/b", 0},   {"V:\\b", "w/a/b", 0},  // the same directory through the other drive
      {"V:\\", "w/a", 0},                                 // a drive's root: the chain goes on above it
      {"W:\\a\\b\\..", "w/a", 0},                         // resolved, not spelt
      {"W:\\a\\new", "w/a", 1},   {"W:\\a\\new\\deeper", "w/a", 2},
      {"V:\\file", "w/a", 1},     // a file is no directory
      {"V:\\file\\x", "w/a", 2},  // nor is anything through it
      {"V:\\link", "w/a", 1},     // a link is never followed
  };
  for (const Case& c : cases) {
    const Answer a = Query(c.path);
    EXPECT_EQ(a.rc, NO_ERROR) << c.path;
    EXPECT_EQ(a.missing, c.missing) << c.path;
    EXPECT_TRUE(a.ids == HostChain(P(c.host))) << c.path;
  }
}

TEST_F(PathIds, CurrentDirectoryRoomAndErrors) {
  Map({{'W', "w"}});
  fs::create_directories(P("w/a/b"));
  ASSERT_EQ(DosSetDefaultDisk(23), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("W:\\a"), NO_ERROR);
  EXPECT_TRUE(Query("b").ids == HostChain(P("w/a/b")));
  EXPECT_TRUE(Query(".").ids == HostChain(P("w/a")));
  // The room cuts the chain, nearest first.
  const Answer one = Query("W:\\a\\b", 1);
  ASSERT_EQ(one.rc, NO_ERROR);
  ASSERT_EQ(one.ids.size(), 1u);
  EXPECT_TRUE(one.ids[0] == HostChain(P("w/a/b"))[0]);
  EXPECT_EQ(Query("Q:\\x").rc, ERROR_INVALID_DRIVE);
  PATHID id{};
  std::uint32_t missing = 0;
  EXPECT_EQ(DosQueryPathIds("W:\\a", &id, nullptr, &missing), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace ostest
