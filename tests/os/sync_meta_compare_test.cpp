// DosSyncMeta asked only to compare: it tells what it would bring over and writes nothing, not
// even the change time of the destination; asked to write, it then finds nothing left to do.
#include "os_fixture.h"

namespace ostest {
namespace {

class SyncMetaCompare : public OsTest {};

struct timespec ChangeTime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0);
  return st.st_ctim;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(SyncMetaCompare, TellsWithoutWriting) {
  Map({{'S', "s"}, {'D', "d"}});
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    mode_t srcMode;
    const char* trusted;  // a root-only xattr the source has beside its data, or none
  } cases[] = {
      {"perms.txt", 0600, nullptr},
      {"xattr.txt", 0644, "1"},
      {"alike.txt", 0644, nullptr},
  };
  for (const Case& c : cases) {
    if (c.trusted != nullptr && !root) continue;
    Write(P("d") / c.name, "data");
    Write(P("s") / c.name, "data");  // after the copy, so that its xattrs are compared
    ASSERT_EQ(chmod((P("s") / c.name).c_str(), c.srcMode), 0);
    ASSERT_EQ(chmod((P("d") / c.name).c_str(), 0644), 0);
    if (c.trusted != nullptr) {
      ASSERT_EQ(setxattr((P("s") / c.name).c_str(), "trusted.zmrtest", c.trusted, 1, 0), 0);
    }
    const bool differs = c.srcMode != 0644 || c.trusted != nullptr;
    const std::string src = std::string("S:\\") + c.name;
    const std::string dst = std::string("D:\\") + c.name;
    const struct timespec before = ChangeTime(P("d") / c.name);

    std::uint32_t changed = 7;
    EXPECT_EQ(DosSyncMeta(src.c_str(), dst.c_str(), DSM_COMPARE, &changed), NO_ERROR) << c.name;
    EXPECT_EQ(changed, differs ? 1u : 0u) << c.name;
    EXPECT_TRUE(SameTime(ChangeTime(P("d") / c.name), before)) << c.name;
    EXPECT_EQ(fs::status(P("d") / c.name).permissions(), fs::perms(0644)) << c.name;
    EXPECT_LT(getxattr((P("d") / c.name).c_str(), "trusted.zmrtest", nullptr, 0), 0) << c.name;

    EXPECT_EQ(DosSyncMeta(src.c_str(), dst.c_str(), 0, &changed), NO_ERROR) << c.name;
    EXPECT_EQ(changed, differs ? 1u : 0u) << c.name;
    EXPECT_EQ(DosSyncMeta(src.c_str(), dst.c_str(), DSM_COMPARE, &changed), NO_ERROR) << c.name;
    EXPECT_EQ(changed, 0u) << c.name;
  }
}

}  // namespace
}  // namespace ostest
