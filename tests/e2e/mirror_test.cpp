// A mirror of a generated tree of a few thousand files, kept up to date over changes, additions
// and deletions, checked by an independent reading of both trees.
#include <cstdint>

#include "backup_fixture.h"

namespace e2e {
namespace {

class MirrorTest : public BackupTest {
 protected:
  // A small deterministic generator, so that a failure can be reproduced.
  std::uint32_t Next() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return seed_ >> 8;
  }
  std::string Content(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('0' + (i * 31 + seed_) % 75);
    return s;
  }
  std::size_t SomeSize() {
    const std::uint32_t r = Next() % 100;
    if (r < 10) return 0;
    if (r < 80) return Next() % 4096;
    if (r < 98) return 4096 + Next() % 60000;
    return 1048576 + Next() % 1500000;  // a few over the stream buffer's size
  }
  // One file with the traits the generator picks for it.
  void MakeFile(const fs::path& p, std::int64_t stamp) {
    File(p, Content(SomeSize()), stamp + 2 * (Next() % 1000));
    const std::uint32_t r = Next() % 20;
    if (r == 0) SetXattr(p, "user.COMMENT", "comment " + std::to_string(Next()));
    if (r == 1) {
      SetXattr(p, "user.TYPE", "text");
      SetXattr(p, "user.ICON", Content(100 + Next() % 300));
    }
    if (r == 2) SetDosAttr(p, 0x22);
    if (r == 3) MakeReadOnly(p);
    if (r == 4) SetDosAttr(p, 0x04);
  }
  // dirs directories nested up to four deep, files spread over them.
  void Generate(int dirs, int files) {
    std::vector<std::string> all{""};
    for (int i = 0; i < dirs; ++i) {
      const std::string& parent = all[Next() % all.size()];
      if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
      const std::string dir = parent + "d" + std::to_string(i) + "/";
      fs::create_directories(Src(dir));
      if (Next() % 8 == 0) SetXattr(Src(dir), "user.ICON", "icon " + std::to_string(i));
      all.push_back(dir);
    }
    for (int i = 0; i < files; ++i)
      MakeFile(Src(all[Next() % all.size()] + "f" + std::to_string(i) + ".dat"), kStamp);
    dirs_ = all;
  }

  std::uint32_t seed_ = 12345;
  std::vector<std::string> dirs_;
};

constexpr char kPass[] = "Sync yes\nCmpFileEA yes\nCmpDirEA yes\n";

TEST_F(MirrorTest, StaysAMirrorOverChangesAdditionsAndDeletions) {
  Generate(120, 3000);
  int readOnly = 0;
  int withEas = 0;
  for (const auto& [path, entry] : ReadTree(Src(), false)) {
    readOnly += (entry.mode & 0200) == 0 ? 1 : 0;
    withEas += entry.xattrs.size() > 1 || (entry.xattrs.size() == 1 && !entry.xattrs.count("user.DOSATTRIB"))
                   ? 1
                   : 0;
  }
  ASSERT_GT(readOnly, 50);
  ASSERT_GT(withEas, 100);
  RunResult r = Backup(kPass, {"-ScrLvl", "4"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "");
  ASSERT_EQ(Mirror(), "");

  // Changes: new data and stamps, EAs alone, attributes alone; additions; deletions.
  int changed = 0;
  std::vector<fs::path> files;
  for (const auto& [path, entry] : ReadTree(Src(), false)) {
    if (entry.type == 'f') files.push_back(Src(path));
  }
  for (std::size_t i = 0; i < files.size(); i += 7) {
    const fs::path& p = files[i];
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    switch (Next() % 4) {
      case 0: File(p, Content(SomeSize()), kStamp + 5000); break;
      case 1: SetXattr(p, "user.COMMENT", "changed " + std::to_string(i)); break;
      case 2: SetDosAttr(p, 0x23); break;
      default: fs::remove(p); break;
    }
    ++changed;
  }
  for (int i = 0; i < 200; ++i)
    MakeFile(Src(dirs_[Next() % dirs_.size()] + "new" + std::to_string(i) + ".dat"), kStamp);
  fs::create_directories(Src("added/deeper"));
  MakeFile(Src("added/deeper/x.dat"), kStamp);
  for (std::size_t i = 1; i < dirs_.size(); i += 17) fs::remove_all(Src(dirs_[i]));
  ASSERT_GT(changed, 300);

  r = Backup(kPass, {"-ScrLvl", "4"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Actions(r.screen), "");
  EXPECT_EQ(Mirror(), "");
  // The run did copy, set and delete (not merely leave an equal tree alone).
  std::smatch m;
  const std::string stats = StatLines(r.screen);
  ASSERT_TRUE(std::regex_search(
      stats, m,
      std::regex(
          R"(DIRS:  src:\d+ skip:0 del:(\d+) creat:(\d+) EA:0\nFILES: src:\d+ skip:0 del:(\d+) copy:(\d+)\n)")))
      << stats;
  EXPECT_GT(std::stoi(m[1]), 0);
  EXPECT_GT(std::stoi(m[2]), 0);
  EXPECT_GT(std::stoi(m[3]), 0);
  EXPECT_GT(std::stoi(m[4]), 200);

  // Nothing left to do.
  const Tree bak = ReadTree(Bak());
  r = Backup(kPass);
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(Actions(r.screen));
  std::string line;
  std::size_t same = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("Debug:   * same dst file '", 0), 0u) << line;
    ++same;
  }
  std::size_t filesNow = 0;
  for (const auto& [path, entry] : ReadTree(Src(), false)) filesNow += entry.type == 'f' ? 1 : 0;
  EXPECT_EQ(same, filesNow);
  EXPECT_EQ(DiffTrees(bak, ReadTree(Bak())), "");
}

}  // namespace
}  // namespace e2e
