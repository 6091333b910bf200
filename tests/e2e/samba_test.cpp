// Trees shared by a running smbd: what SMB clients set on the source comes over, and the backup
// shows it to them. The files are changed and inspected through smbclient.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "backup_fixture.h"
#include "smbd.h"

namespace e2e {
namespace {

constexpr unsigned kR = 0x01, kH = 0x02, kS = 0x04, kA = 0x20;
constexpr unsigned kAttrMask = kR | kH | kS | kA;

unsigned Bits(const std::string& letters) {
  unsigned a = 0;
  for (char c : letters) a |= c == 'r' ? kR : c == 'h' ? kH : c == 's' ? kS : c == 'a' ? kA : 0;
  return a;
}

// Samba 4.17's value: 24 bytes of version 5 with the attribute word at offset 12.
std::string WithAttr(std::string value, unsigned attr) {
  EXPECT_EQ(value.size(), 24u);
  EXPECT_EQ(value.substr(0, 8), std::string("\0\0\5\0\5\0\0\0", 8));
  if (value.size() != 24) return value;
  for (int i = 0; i < 4; ++i) value[12 + i] = static_cast<char>((attr >> (8 * i)) & 0xff);
  return value;
}

class SambaTest : public BackupTest {
 public:
  static void SetUpTestSuite() { started_ = server_.Start(&why_); }
  static void TearDownTestSuite() { server_.Stop(); }

 protected:
  void SetUp() override {
    BackupTest::SetUp();
    if (!started_) {
      // CI installs Samba and runs as root: there the tests must run.
      if (std::getenv("ZMR_NEED_SMBD") != nullptr) FAIL() << "no smbd: " << why_;
      GTEST_SKIP() << "no smbd: " << why_;
    }
    server_.Share("src", Src());
    server_.Share("dst", dst_);
    fs::create_directories(Bak());
  }

  // Commands on a share that must all succeed; their output.
  static std::string Smb(const std::string& share, const std::string& commands) {
    const Smbd::Reply r = server_.Client(share, commands);
    EXPECT_EQ(r.status, 0) << commands << "\n" << r.output;
    EXPECT_EQ(r.output.find("NT_STATUS_"), std::string::npos) << commands << "\n" << r.output;
    return r.output;
  }
  // Commands that set exactly these attributes (letters of rhsa) through SMB.
  static std::string SetMode(const std::string& path, const std::string& letters) {
    std::string c = "setmode " + path + " +h; setmode " + path + " -rsha;";
    if (!letters.empty()) c += " setmode " + path + " +" + letters + ";";
    return c;
  }
  // allinfo of each path of a share, in order.
  static std::vector<SmbInfo> Info(const std::string& share, const std::vector<std::string>& paths) {
    std::string c;
    for (const std::string& p : paths) c += "allinfo " + p + "; ";
    const std::string out = Smb(share, c);
    std::vector<SmbInfo> info = ParseAllInfo(out);
    EXPECT_EQ(info.size(), paths.size()) << out;
    info.resize(paths.size());
    return info;
  }
  static std::vector<std::pair<std::string, std::string>> Eas(const std::string& share,
                                                              const std::string& path) {
    return ParseGetEas(Smb(share, "geteas " + path));
  }
  // The copy lines of a run, sorted.
  static std::string Copies(const std::string& screen) {
    std::istringstream in(Actions(screen));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
      if (line.find("+ copy") != std::string::npos) lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
  }
  static std::string CopyLines(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += "Debug:   + copy 'S:\\" + n + "'\n";
    return out;
  }

  // What smbcacls shows of a path of a share (its NT ACL: owner, group, control flags, entries).
  static std::string Acl(const std::string& share, const std::string& path) {
    const Smbd::Reply r = server_.Cacls(share, path, {});
    EXPECT_EQ(r.status, 0) << share << " " << path << "\n" << r.output;
    return r.output;
  }
  static void AddAce(const std::string& share, const std::string& path, const std::string& ace) {
    const Smbd::Reply r = server_.Cacls(share, path, {"-a", ace});
    EXPECT_EQ(r.status, 0) << path << " " << ace << "\n" << r.output;
  }

  static inline Smbd server_;
  static inline bool started_ = false;
  static inline std::string why_;
};

struct AttrCase {
  const char* name;
  const char* before;  // set through SMB before the first run
  const char* after;   // and before the second
};

TEST_F(SambaTest, AttributesSetThroughSmbComeOverAndShowOnTheBackup) {
  const std::vector<AttrCase> cases = {
      {"r.txt", "", "r"},         {"h.txt", "", "h"},
      {"s.txt", "", "s"},         {"a.txt", "", "a"},
      {"rh.txt", "", "rh"},       {"hs.txt", "", "hs"},
      {"sa.txt", "", "sa"},       {"rhsa.txt", "", "rhsa"},
      {"h-a.txt", "h", "a"},      {"r-s.txt", "r", "s"},
      {"rhsa-0.txt", "rhsa", ""}, {"ha-h.txt", "ha", "h"},
      {"rs-ra.txt", "rs", "ra"},  {"hsa-rhs.txt", "hsa", "rhs"},
  };
  std::vector<std::string> names, bak;
  std::string before, after;
  for (const AttrCase& c : cases) {
    File(Src(c.name), c.name);
    names.emplace_back(c.name);
    bak.push_back(std::string("bak/") + c.name);
    before += SetMode(c.name, c.before);
    after += SetMode(c.name, c.after);
  }
  Smb("src", before);
  RunResult r = Backup();
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Copies(r.screen), CopyLines(names));
  std::vector<SmbInfo> info = Info("dst", bak);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(info[i].attr & kAttrMask, Bits(cases[i].before)) << cases[i].name;

  Smb("src", after);
  r = Backup();
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Copies(r.screen), CopyLines(names));
  const std::vector<SmbInfo> src = Info("src", names);
  info = Info("dst", bak);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(src[i].attr & kAttrMask, Bits(cases[i].after));
    EXPECT_EQ(info[i].attr & kAttrMask, Bits(cases[i].after));
    // Samba's whole value comes over, its create time with it.
    EXPECT_EQ(GetXattr(Bak(cases[i].name), "user.DOSATTRIB"), GetXattr(Src(cases[i].name), "user.DOSATTRIB"));
    EXPECT_EQ(info[i].createTime, src[i].createTime);
    EXPECT_EQ(Read(Bak(cases[i].name)), cases[i].name);
  }
  // Both sides now read the same.
  r = Backup();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Copies(r.screen), "");
}

struct ReadOnlyCase {
  const char* name;
  bool byMode;         // the source's write bits are taken away
  const char* smbSet;  // attributes set through SMB on the source ("" for none)
  const char* pass;    // pass lines of the runs
  const char* faults;  // for the first run ("" for none)
  bool showsR;         // the backup shows as read-only through SMB
};

// A backup that zmr makes read-only, or that carries Samba's read-only bit, is read-only to SMB
// clients; a plain copy of a source without write bits shows as its source does (Samba reads
// the read-only bit from its value alone).
TEST_F(SambaTest, FilesMadeReadOnlyShowAsReadOnlyThroughSmb) {
  const std::vector<ReadOnlyCase> cases = {
      {"smb.txt", false, "r", "", "", true},
      {"smbh.txt", false, "rh", "", "", true},
      {"both.txt", true, "r", "", "", true},
      {"archive.txt", true, "", "UseArchive yes\n", "", true},          // zmr clears its archive bit
      {"streamed.txt", true, "", "", "DosCopy,streamed.txt,32", true},  // the stream copy sets R
      {"copied.txt", true, "", "", "", false},
  };
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.faults != '\0' && !FaultInjection()) continue;
    fs::remove_all(Src());
    fs::create_directories(Src());
    EmptyBak();
    const std::string bak = std::string("bak/") + c.name;
    File(Src(c.name), c.name);
    if (*c.smbSet != '\0') Smb("src", SetMode(c.name, c.smbSet));
    if (c.byMode) MakeReadOnly(Src(c.name));
    if (*c.faults != '\0') SetEnv("ZMR_FAULTS", c.faults);
    RunResult r = Backup(c.pass);
    ClearEnv("ZMR_FAULTS");
    ASSERT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(Copies(r.screen), CopyLines({c.name}));
    const SmbInfo b = Info("dst", {bak})[0];
    EXPECT_EQ(b.attr & kR, c.showsR ? kR : 0u);
    EXPECT_EQ(b.attr & (kH | kS), Bits(c.smbSet) & (kH | kS));
    EXPECT_EQ(ReadOnly(Bak(c.name)), c.byMode);
    if (c.showsR) {
      // Samba keeps SMB clients from removing it.
      const Smbd::Reply del = server_.Client("dst", "del " + bak);
      EXPECT_NE(del.output.find("NT_STATUS_CANNOT_DELETE"), std::string::npos) << del.output;
    } else {
      EXPECT_EQ(b.attr, Info("src", {c.name})[0].attr);
    }
    EXPECT_EQ(Copies(Backup(c.pass).screen), "");

    // Writable again: so is the backup.
    Smb("src", "setmode " + std::string(c.name) + " -r");
    fs::permissions(Src(c.name), fs::perms::owner_write, fs::perm_options::add);
    r = Backup(c.pass);
    ASSERT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(Copies(r.screen), CopyLines({c.name}));
    EXPECT_EQ(Info("dst", {bak})[0].attr & kR, 0u);
    EXPECT_FALSE(ReadOnly(Bak(c.name)));
    EXPECT_EQ(Copies(Backup(c.pass).screen), "");
  }
}

struct ArchiveCase {
  const char* name;
  const char* src;  // attributes set through SMB on the source
  const char* bak;  // and on its backup
  bool copied;
  unsigned after;  // both sides' attributes after the run
};

// UseArchive reads the archive attribute that SMB clients set and clear, and changes nothing of
// Samba's value but its attribute word.
TEST_F(SambaTest, UseArchiveFollowsTheArchiveAttributeOfSmbClients) {
  const std::vector<ArchiveCase> cases = {
      {"cleared.txt", "h", "h", false, kH},      {"cleared-rs.txt", "rs", "rs", false, kR | kS},
      {"archived.txt", "a", "", false, 0},       {"archived-both.txt", "ha", "ha", false, kH},
      {"archived-src.txt", "ha", "h", true, kH},
  };
  std::vector<std::string> copied;
  std::string src, bak;
  for (const ArchiveCase& c : cases) {
    File(Src(c.name), c.name);
    src += SetMode(c.name, c.src);
    if (*c.bak != '\0') bak += SetMode(std::string("bak/") + c.name, c.bak);
    if (c.copied) copied.emplace_back(c.name);
  }
  ASSERT_EQ(Backup().status, 0);
  Smb("src", src);
  Smb("dst", bak);
  std::map<std::string, std::string> srcBefore, bakBefore;
  for (const ArchiveCase& c : cases) {
    srcBefore[c.name] = GetXattr(Src(c.name), "user.DOSATTRIB");
    bakBefore[c.name] = GetXattr(Bak(c.name), "user.DOSATTRIB");
  }

  const RunResult r = Backup("UseArchive yes\n");
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Copies(r.screen), CopyLines(copied));
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetXattr(Src(c.name), "user.DOSATTRIB"), WithAttr(srcBefore[c.name], c.after));
    // The backup's value, or the one its copy brought, keeps all but the attribute; where there
    // was none, the source's comes over whole (its create time too) with the attribute the rules
    // give.
    const std::string bakValue = GetXattr(Bak(c.name), "user.DOSATTRIB");
    if (c.copied || bakBefore[c.name].empty())
      EXPECT_EQ(bakValue, WithAttr(srcBefore[c.name], c.after));
    else
      EXPECT_EQ(bakValue, WithAttr(bakBefore[c.name], c.after));
    const std::vector<SmbInfo> s = Info("src", {c.name});
    const std::vector<SmbInfo> b = Info("dst", {std::string("bak/") + c.name});
    EXPECT_EQ(s[0].attr & kAttrMask, c.after);
    EXPECT_EQ(b[0].attr & kAttrMask, c.after);
  }
  EXPECT_EQ(Copies(Backup("UseArchive yes\n").screen), "");
}

struct EaCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> first;   // set with setea before the first run
  std::vector<std::pair<std::string, std::string>> second;  // changes before the second ("" deletes)
};

std::string SetEas(const std::string& path, const std::vector<std::pair<std::string, std::string>>& eas) {
  std::string c;
  for (const auto& [name, value] : eas) c += "setea " + path + " " + name + " \"" + value + "\"; ";
  return c;
}
std::vector<std::pair<std::string, std::string>> Sorted(std::vector<std::pair<std::string, std::string>> v) {
  std::sort(v.begin(), v.end());
  return v;
}
// The EA set after the changes, in name order.
std::vector<std::pair<std::string, std::string>> Apply(const EaCase& c) {
  std::map<std::string, std::string> m(c.first.begin(), c.first.end());
  for (const auto& [name, value] : c.second) {
    if (value.empty())
      m.erase(name);
    else
      m[name] = value;
  }
  return {m.begin(), m.end()};
}

TEST_F(SambaTest, EasSetThroughSmbComeOver) {
  const std::vector<EaCase> cases = {
      {"one.txt", {{"Comment", "a comment"}}, {{"Comment", "b comment"}}},  // same size: only the EA
      {"two.txt", {{"Author", "kim"}, {"KeyPhrases", "backup, samba"}}, {{"Added", "later"}}},
      {"dotted.txt", {{".SUBJECT", "the subject"}, {".TYPE", "plain text"}}, {{".TYPE", ""}}},
      {"mixed.txt", {{"MixedCase", "value with spaces"}}, {{"MixedCase", "a longer value with spaces"}}},
  };
  std::string first, second;
  for (const EaCase& c : cases) {
    File(Src(c.name), c.name);
    first += SetEas(c.name, c.first);
    second += SetEas(c.name, c.second);
  }
  Smb("src", first);
  RunResult r = Backup("CmpFileEA yes\n");
  ASSERT_EQ(r.status, 0) << r.screen;
  for (const EaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = Sorted(c.first);
    EXPECT_EQ(Sorted(Eas("src", c.name)), want);
    EXPECT_EQ(Sorted(Eas("dst", std::string("bak/") + c.name)), want);
  }
  Smb("src", second);
  r = Backup("CmpFileEA yes\n");
  ASSERT_EQ(r.status, 0) << r.screen;
  for (const EaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = Apply(c);
    EXPECT_EQ(Sorted(Eas("src", c.name)), want);
    EXPECT_EQ(Sorted(Eas("dst", std::string("bak/") + c.name)), want);
  }
  r = Backup("CmpFileEA yes\n");
  EXPECT_EQ(Copies(r.screen), "");
  EXPECT_EQ(r.screen.find("set EA"), std::string::npos) << r.screen;
}

struct TimeCase {
  const char* name;
  std::int64_t sec;  // set on the host (0: set through SMB)
  long nsec;
  const char* smb;  // the utimes command's write time, or the file is put through SMB
};

TEST_F(SambaTest, TimesShownMatchBetweenSourceAndBackup) {
  const std::vector<TimeCase> cases = {
      {"even.txt", 981173106, 0, nullptr},  // 2001-02-03 04:05:06
      {"odd.txt", 1234567891, 0, nullptr},  // an odd second
      {"nanos.txt", 1600000000, 123456789, nullptr},
      {"dos-epoch.txt", 315532800, 0, nullptr},   // 1980-01-01
      {"late.txt", 2524608001, 0, nullptr},       // 2050
      {"utimes.txt", 0, 0, "20:01:02-03:04:05"},  // set by an SMB client
      {"put.txt", 0, 0, nullptr},                 // written by an SMB client
  };
  std::string c;
  std::vector<std::string> names, bak;
  for (const TimeCase& t : cases) {
    names.emplace_back(t.name);
    bak.push_back(std::string("bak/") + t.name);
    if (t.sec != 0) {
      Write(Src(t.name), t.name);
      SetMtime(Src(t.name), t.sec, t.nsec);
    } else if (t.smb != nullptr) {
      Write(Src(t.name), t.name);
      c += "utimes " + std::string(t.name) + " -1 -1 " + t.smb + " -1; ";
    } else {
      Write(P(t.name), t.name);
      c += "lcd " + Root().string() + "; put " + t.name + "; ";
    }
  }
  Smb("src", c);
  const RunResult r = Backup();
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Copies(r.screen), CopyLines(names));
  const std::vector<SmbInfo> src = Info("src", names);
  const std::vector<SmbInfo> b = Info("dst", bak);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(src[i].writeTime.empty());
    EXPECT_EQ(b[i].writeTime, src[i].writeTime);
  }
  EXPECT_NE(src[5].writeTime.find("2020"), std::string::npos) << src[5].writeTime;
}

// A folder and a file with DOS attributes and NT ACLs set through a share that keeps them, backed
// up and served by another such share, look the same to a client: attributes, create time, ACL
// (the folder's inheritance entries too). An entry added to the file's ACL alone reaches the
// backup on the next run, which copies nothing.
TEST_F(SambaTest, NtAclsAndAttributesOfFoldersAndFilesLookTheSameOnTheBackup) {
  if (!server_.StandardPort()) GTEST_SKIP() << "smbcacls needs the server at the standard port";
  server_.Share("aclsrc", Src());
  server_.Share("acldst", dst_);
  Write(P("local.txt"), "through smb");
  Smb("aclsrc", "mkdir folder; put " + P("local.txt").string() + " folder\\f.txt; setmode folder +h; " +
                    "setmode folder\\f.txt +s");
  AddAce("aclsrc", "folder", "ACL:S-1-1-0:ALLOWED/OI|CI/READ");
  AddAce("aclsrc", "folder\\f.txt", "ACL:S-1-5-32-545:ALLOWED/0x0/READ");
  ASSERT_NE(GetXattr(Src("folder"), "security.NTACL"), "");
  RunResult r = Backup();
  ASSERT_EQ(r.status, 0) << r.screen;
  const std::vector<std::string> paths = {"folder", "folder\\f.txt"};
  const auto same = [&](const std::string& when) {
    const std::vector<SmbInfo> s = Info("aclsrc", paths);
    const std::vector<SmbInfo> b = Info("acldst", {"bak\\folder", "bak\\folder\\f.txt"});
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(when + ": " + paths[i]);
      EXPECT_EQ(b[i].attr & kAttrMask, s[i].attr & kAttrMask);
      EXPECT_NE(s[i].createTime, "");
      EXPECT_EQ(b[i].createTime, s[i].createTime);
      EXPECT_EQ(Acl("acldst", "bak\\" + paths[i]), Acl("aclsrc", paths[i]));
    }
  };
  same("after the first copy");
  EXPECT_NE(Acl("acldst", "bak\\folder").find("OI|CI"), std::string::npos);

  AddAce("aclsrc", "folder\\f.txt", "ACL:S-1-1-0:DENIED/0x0/W");
  ASSERT_NE(Acl("acldst", "bak\\folder\\f.txt"), Acl("aclsrc", "folder\\f.txt"));
  r = Backup("", {"-ScrLvl", "7"});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(Actions(r.screen), "Debug:   + set meta dst file 'D:\\bak\\folder\\f.txt'\n");
  same("after the ACL change");
  EXPECT_NE(Acl("acldst", "bak\\folder\\f.txt").find("DENIED"), std::string::npos);
  EXPECT_EQ(Actions(Backup("", {"-ScrLvl", "7"}).screen), "");
}

}  // namespace
}  // namespace e2e
