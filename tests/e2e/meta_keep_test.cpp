// Changes that touch only metadata reach the backup: owner, permissions, ACLs (getfacl), the
// xattrs of every namespace and Samba's DOSATTRIB of files found equal and of directories, each
// with one action line and a count, without the file being replaced; a new directory gets them
// all; -scan and a second run change nothing. Judged by reading both trees from outside.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "backup_fixture.h"

namespace e2e {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// Samba's version 5 values: an archived file and a hidden directory, each with two create times.
const std::string kFileAttrA = Bytes("00000500050000001100000020000000006249aea2f0d401");
const std::string kFileAttrB = Bytes("00000500050000001100000020000000006249aea2f0d501");
const std::string kDirAttrA = Bytes("00000500050000001100000012000000006249aea2f0d401");
const std::string kDirAttrB = Bytes("00000500050000001100000012000000006249aea2f0d601");

// Every xattr of every namespace, its value in hex.
std::string AllXattrs(const fs::path& p) {
  std::string names(65536, '\0');
  const ssize_t n = llistxattr(p.c_str(), names.data(), names.size());
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; n > 0 && i < static_cast<std::size_t>(n);) {
    const std::string name(names.data() + i);
    i += name.size() + 1;
    std::string value(65536, '\0');
    const ssize_t v = lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
    values[name] = v < 0 ? "(unreadable)" : Hex(value.substr(0, static_cast<std::size_t>(v)));
  }
  std::string out;
  for (const auto& [name, value] : values) out += "  " + name + "=" + value + "\n";
  return out;
}

// What getfacl shows of an entry's access and default ACLs, with numeric ids.
std::string Facl(const fs::path& p) {
  const std::string cmd = "getfacl -P -n -p --omit-header '" + p.string() + "' 2>&1";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return "(no getfacl)";
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) out += std::string("  ") + buf;
  pclose(f);
  return out;
}

std::string Shell(const std::string& cmd) {
  const int rc = std::system((cmd + " 2>&1").c_str());
  return rc == 0 ? "" : cmd + ": failed\n";
}

class MetaKeepTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    if (!IsRoot()) GTEST_SKIP() << "owners, trusted.* and security.* need root";
  }

  // An entry's metadata as outside tools read it.
  static std::string MetaOf(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return "(missing)\n";
    std::ostringstream out;
    out << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid << ":" << st.st_gid << "\n";
    return out.str() + AllXattrs(p) + Facl(p);
  }
  // Every difference of metadata between the source and the backup, and of the trees themselves.
  std::string MetaDiff() const {
    std::string out;
    for (const auto& [rel, e] : ReadTree(Src(), false)) {
      if (e.type == 'l') continue;
      const std::string a = MetaOf(Src(rel));
      const std::string b = MetaOf(Bak(rel));
      if (a != b) out += rel + ":\n" + a + "vs\n" + b;
    }
    return out + Mirror();
  }
  // What any write to the backup would move: every entry's inode, change time and metadata.
  std::string BakState() const {
    std::string out;
    for (const auto& [rel, e] : ReadTree(Bak(), false)) {
      struct stat st {};
      lstat(Bak(rel).c_str(), &st);
      out += rel + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
             std::to_string(st.st_ctim.tv_nsec) + "\n" + MetaOf(Bak(rel));
    }
    return out;
  }
  // The inode numbers of the backup's files: a file replaced gets a new one.
  std::map<std::string, ino_t> Inodes() const {
    std::map<std::string, ino_t> out;
    for (const auto& [rel, e] : ReadTree(Bak(), false)) {
      struct stat st {};
      lstat(Bak(rel).c_str(), &st);
      out[rel] = st.st_ino;
    }
    return out;
  }
  // The first copy, a -scan and a second run that change nothing, the changes, a -scan that
  // changes nothing, the run that carries them (its action lines and counts), and a run after it
  // that changes nothing again.
  void Carry(const std::string& pass, const std::function<void()>& change, const std::string& actions,
             const Counts& counts) {
    RunResult r = Backup(pass, {"-ScrLvl", "7"});
    ASSERT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(MetaDiff(), "") << "after the first copy";
    const std::string first = BakState();
    r = Backup(pass, {"-ScrLvl", "7"});
    EXPECT_EQ(Actions(r.screen), "") << "a run without changes";
    EXPECT_EQ(BakState(), first) << "a run without changes";

    change();
    ASSERT_NE(MetaDiff(), "");
    const std::map<std::string, ino_t> inodes = Inodes();
    r = Backup(pass, {"-scan", "-ScrLvl", "9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), "") << "-scan";
    EXPECT_EQ(BakState(), first) << "-scan";

    r = Backup(pass, {"-ScrLvl", "7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Actions(r.screen), actions);
    EXPECT_EQ(StatLines(r.screen), StatsOf(counts));
    EXPECT_EQ(MetaDiff(), "") << "after the changes";
    EXPECT_EQ(Inodes(), inodes) << "a file was replaced";

    const std::string after = BakState();
    r = Backup(pass, {"-ScrLvl", "7"});
    EXPECT_EQ(Actions(r.screen), "") << "a run after the changes";
    EXPECT_EQ(BakState(), after) << "a run after the changes";
  }
};

// One file and what changes of it alone, after the first copy.
struct FileCase {
  const char* name;
  std::function<void(MetaKeepTest&, const fs::path&)> make;
  std::function<std::string(const fs::path&)> change;  // "" or what failed
};

TEST_F(MetaKeepTest, FileMetadataChangesReachTheBackup) {
  const std::string q = "'";
  const FileCase cases[] = {
      {"acl.txt", nullptr,
       [q](const fs::path& p) { return Shell("setfacl -m u:1234:rwx " + q + p.string() + q); }},
      {"created.txt", [](MetaKeepTest&, const fs::path& p) { SetXattr(p, "user.DOSATTRIB", kFileAttrA); },
       [](const fs::path& p) {
         SetXattr(p, "user.DOSATTRIB", kFileAttrB);
         return std::string();
       }},
      {"gone.txt",
       [q](MetaKeepTest&, const fs::path& p) {
         SetXattr(p, "trusted.old", "to go");
         EXPECT_EQ(Shell("setfacl -m u:99:r " + q + p.string() + q), "");
       },
       [q](const fs::path& p) {
         lremovexattr(p.c_str(), "trusted.old");
         return Shell("setfacl -b " + q + p.string() + q);
       }},
      {"mode.txt", nullptr,
       [](const fs::path& p) { return chmod(p.c_str(), 0600) == 0 ? "" : std::string("chmod failed"); }},
      {"ntacl.txt",
       [](MetaKeepTest&, const fs::path& p) { SetXattr(p, "security.NTACL", Bytes("0400aa01")); },
       [](const fs::path& p) {
         SetXattr(p, "security.NTACL", Bytes("0400bb0102"));
         return std::string();
       }},
      {"owner.txt", nullptr,
       [](const fs::path& p) {
         return lchown(p.c_str(), 1234, 1234) == 0 ? "" : std::string("chown failed");
       }},
      {"trusted.txt", [](MetaKeepTest&, const fs::path& p) { SetXattr(p, "trusted.note", "old"); },
       [](const fs::path& p) {
         SetXattr(p, "trusted.note", "new");
         return std::string();
       }},
  };
  File(Src("plain.txt"), "never changed");
  std::string actions;
  for (const FileCase& c : cases) {
    File(Src(c.name), c.name);
    ASSERT_EQ(chmod(Src(c.name).c_str(), 0644), 0);
    if (c.make) c.make(*this, Src(c.name));
    actions += "Debug:   + set meta dst file 'D:\\bak\\" + std::string(c.name) + "'\n";
  }
  // A user EA changed beside: with CmpFileEA it is set as before, and after the metadata.
  SetXattr(Src("trusted.txt"), "user.note", "one");
  actions.insert(actions.find("trusted.txt'\n") + 13, "Debug:   + set EA dst file 'D:\\bak\\trusted.txt'\n");
  Carry("CmpFileEA yes\n",
        [&] {
          for (const FileCase& c : cases) EXPECT_EQ(c.change(Src(c.name)), "") << c.name;
          SetXattr(Src("trusted.txt"), "user.note", "two");
        },
        actions, {.filesSrc = 8, .filesMeta = 7});
}

TEST_F(MetaKeepTest, DirectoriesGetAndKeepEveryAclAndXattr) {
  // With and without CmpDirEA: the switch governs the user EAs alone.
  for (const char* pass : {"", "CmpDirEA yes\n"}) {
    SCOPED_TRACE(pass);
    fs::remove_all(Src());
    fs::create_directories(Src());
    EmptyBak();
    const fs::path d = Src("d");
    fs::create_directories(d / "sub");
    ASSERT_EQ(Shell("setfacl -m u:1234:rwx,d:u:1234:rx,d:g::rx '" + d.string() + "'"), "");
    // Made after the default ACL, then stripped: its copy must not keep what the backup's
    // directory hands down.
    File(d / "plain.txt", "plain");
    ASSERT_EQ(Shell("setfacl -b '" + (d / "plain.txt").string() + "'"), "");
    File(d / "inherits.txt", "inherits");
    ASSERT_EQ(Shell("setfacl -b '" + (d / "sub").string() + "'"), "");
    SetXattr(d, "trusted.note", "old");
    SetXattr(d, "security.NTACL", Bytes("0400aa01"));
    SetXattr(d, "user.DOSATTRIB", kDirAttrA);
    SetMtime(d / "sub", kStamp);
    SetMtime(d, kStamp);
    Carry(pass,
          [&] {
            EXPECT_EQ(Shell("setfacl -m u:4321:r,d:u:1234:rwx '" + d.string() + "'"), "");
            SetXattr(d, "trusted.note", "new");
            SetXattr(d, "security.NTACL", Bytes("0400bb0102"));
            SetXattr(d, "user.DOSATTRIB", kDirAttrB);
            EXPECT_EQ(Shell("setfacl -m d:u:77:r '" + (d / "sub").string() + "'"), "");
            SetMtime(d / "sub", kStamp);
            SetMtime(d, kStamp);
          },
          "Debug:   + set meta dst dir 'D:\\bak\\d'\nDebug:   + set meta dst dir 'D:\\bak\\d\\sub'\n",
          {.dirsSrc = 2, .filesSrc = 2, .dirsMeta = 2});
  }
}

// With UseArchive the backup's attribute word is the rules' (its archive bit cleared): the value
// it takes from its source keeps that word, and a run after it finds nothing to do.
TEST_F(MetaKeepTest, TheAttributeWordStaysTheRules) {
  File(Src("f.txt"), "archived");
  SetXattr(Src("f.txt"), "user.DOSATTRIB", kFileAttrA);
  Carry("UseArchive yes\n", [&] { SetXattr(Src("f.txt"), "trusted.note", "new"); },
        "Debug:   + set meta dst file 'D:\\bak\\f.txt'\n", {.filesSrc = 1, .filesMeta = 1});
  EXPECT_EQ(Hex(GetXattr(Bak("f.txt"), "user.DOSATTRIB")),
            "00000500050000001100000000000000006249aea2f0d401");
}

TEST_F(MetaKeepTest, AFailureIsReportedAndTheNextRunMendsIt) {
  if (!FaultInjection()) GTEST_SKIP() << "fault injection is in the dev build only";
  File(Src("f.txt"), "data");
  ASSERT_EQ(Backup().status, 0);
  ASSERT_EQ(chmod(Src("f.txt").c_str(), 0600), 0);
  SetEnv("ZMR_FAULTS", "DosSyncMeta,D:\\bak\\f.txt,5");
  RunResult r = Backup("", {"-ScrLvl", "7"});
  EXPECT_EQ(r.screen, OnePass("S:\\", "D:\\bak",
                              Err("destination file 'D:\\bak\\f.txt' error. DosSyncMeta:", SysText(5)),
                              {.filesSrc = 1, .errors = 1, .failFiles = 1}));
  EXPECT_NE(MetaDiff(), "");
  ClearEnv("ZMR_FAULTS");
  r = Backup("", {"-ScrLvl", "7"});
  EXPECT_EQ(Actions(r.screen), "Debug:   + set meta dst file 'D:\\bak\\f.txt'\n");
  EXPECT_EQ(MetaDiff(), "");
}

}  // namespace
}  // namespace e2e
