// A file of the user's own in a folder of its own (DosOpenPrivateFile): the folders made 0700
// through no link, appending and replacing, and what is never opened. The end-to-end tests show
// it for a real unprivileged user; these the cases a user cannot make alone.
#include <sys/stat.h>

#include "os_fixture.h"

namespace ostest {
namespace {

class PrivateFile : public OsTest {
 protected:
  // Open, write text and close; answers the code.
  APIRET Put(const fs::path& dir, const char* below, std::uint32_t onExists, const std::string& text) {
    HFILE hf = 0;
    const APIRET rc =
        DosOpenPrivateFile(dir.c_str(), below, "f.log", OPEN_ACTION_CREATE_IF_NEW | onExists, &hf);
    if (rc != NO_ERROR) return rc;
    std::uint32_t done = 0;
    EXPECT_EQ(DosWrite(hf, text.data(), static_cast<std::uint32_t>(text.size()), &done), NO_ERROR);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    return NO_ERROR;
  }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
  }
};

TEST_F(PrivateFile, FoldersMadeAppendedAndReplaced) {
  fs::create_directories(P("home"));
  ASSERT_EQ(Put(P("home"), "a/b", OPEN_ACTION_OPEN_IF_EXISTS, "one\n"), NO_ERROR);
  EXPECT_EQ(Mode(P("home/a")), 0700u);
  EXPECT_EQ(Mode(P("home/a/b")), 0700u);
  EXPECT_EQ(Mode(P("home/a/b/f.log")), 0600u);
  ASSERT_EQ(Put(P("home"), "a/b", OPEN_ACTION_OPEN_IF_EXISTS, "two\n"), NO_ERROR);
  EXPECT_EQ(Read(P("home/a/b/f.log")), "one\ntwo\n");
  ASSERT_EQ(Put(P("home"), "a/b", OPEN_ACTION_REPLACE_IF_EXISTS, "three\n"), NO_ERROR);
  EXPECT_EQ(Read(P("home/a/b/f.log")), "three\n");
  // The folder given is the user's choice: a link to it is followed.
  fs::create_directory_symlink(P("home"), P("home-link"));
  ASSERT_EQ(Put(P("home-link"), "a/b", OPEN_ACTION_OPEN_IF_EXISTS, "four\n"), NO_ERROR);
  EXPECT_EQ(Read(P("home/a/b/f.log")), "three\nfour\n");
}

TEST_F(PrivateFile, NeverOpened) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& root);
    const char* below;
    std::uint32_t flags;
    APIRET rc;
    bool asRoot = false;  // the case needs root to give a folder away
  };
  constexpr std::uint32_t kAppend = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
  const Case cases[] = {
      {"a FIFO as the file",
       [](const fs::path& r) {
         fs::create_directories(r / "home/z");
         chmod((r / "home/z").c_str(), 0700);
         EXPECT_EQ(mkfifo((r / "home/z/f.log").c_str(), 0600), 0);
       },
       "z", kAppend, ERROR_ACCESS_DENIED},
      {"a directory as the file",
       [](const fs::path& r) {
         fs::create_directories(r / "home/z/f.log");
         chmod((r / "home/z").c_str(), 0700);
       },
       "z", kAppend, ERROR_ACCESS_DENIED},
      {"a file on the way", [](const fs::path& r) { Write(r / "home/z", ""); }, "z", kAppend,
       ERROR_PATH_NOT_FOUND},
      {"a folder of another user",
       [](const fs::path& r) {
         fs::create_directories(r / "home/z");
         EXPECT_EQ(chown((r / "home/z").c_str(), 65534, 65534), 0);
       },
       "z", kAppend, ERROR_ACCESS_DENIED, true},
      {"dot dot on the way", [](const fs::path&) {}, "z/../y", kAppend, ERROR_PATH_NOT_FOUND},
      {"failing if it exists", [](const fs::path&) {}, "z", OPEN_ACTION_CREATE_IF_NEW,
       ERROR_INVALID_PARAMETER},
      {"failing if it is new", [](const fs::path&) {}, "z", OPEN_ACTION_OPEN_IF_EXISTS,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    if (c.asRoot && geteuid() != 0) continue;
    fs::remove_all(P("home"));
    fs::create_directories(P("home"));
    c.make(Root());
    HFILE hf = 0;
    EXPECT_EQ(DosOpenPrivateFile(P("home").c_str(), c.below, "f.log", c.flags, &hf), c.rc) << c.name;
  }
  HFILE hf = 0;
  EXPECT_EQ(DosOpenPrivateFile("home", "z", "f.log", kAppend, &hf), ERROR_INVALID_PARAMETER) << "relative";
  EXPECT_EQ(DosOpenPrivateFile(P("nothing").c_str(), "z", "f.log", kAppend, &hf), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(P("nothing")));
}

}  // namespace
}  // namespace ostest
