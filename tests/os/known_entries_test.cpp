// What the layer keeps of its last listings: answers from there equal fresh answers, and the
// layer's own changes (copies, attributes, deletions, names made anew, writes) are never answered
// from what was read before them. Also the day-wise local time arithmetic and DosCopy's ends.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "os/linux/meta.h"
#include "os_fixture.h"

namespace ostest {
namespace {

constexpr std::uint32_t kNameOffset = offsetof(FILEFINDBUF4L, achName);
constexpr std::uint32_t kAll = FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY | FILE_ARCHIVED;

struct Seen {
  APIRET rc = 0;
  std::uint32_t attr = 0;
  std::int64_t size = 0;
  std::uint32_t cbList = 0;
  std::int64_t wsec = 0;
  std::int64_t wnsec = 0;
  std::uint16_t wdate = 0;
  std::uint16_t wtime = 0;
  std::int64_t asec = 0;
  std::int64_t csec = 0;
  bool operator==(const Seen&) const = default;
};

std::uint16_t Pack(const FDATE& d) {
  return static_cast<std::uint16_t>(d.day | (d.month << 5) | (d.year << 9));
}
std::uint16_t Pack(const FTIME& t) {
  return static_cast<std::uint16_t>(t.twosecs | (t.minutes << 5) | (t.hours << 11));
}

Seen Query(const std::string& path) {
  FILESTATUS4L f{};
  Seen s;
  s.rc = DosQueryPathInfo(path.c_str(), FIL_QUERYEASIZEL, &f, sizeof f);
  if (s.rc != NO_ERROR) return s;
  s.attr = f.attrFile;
  s.size = f.cbFile;
  s.cbList = f.cbList;
  s.wsec = f.hostLastWrite.sec;
  s.wnsec = f.hostLastWrite.nsec;
  s.wdate = Pack(f.fdateLastWrite);
  s.wtime = Pack(f.ftimeLastWrite);
  s.asec = f.hostLastAccess.sec;
  s.csec = f.hostCreation.sec;
  return s;
}

// name -> what the listing of "dir\*" told, with the given mask.
std::map<std::string, Seen> List(const std::string& dir, std::uint32_t mask = kAll) {
  alignas(8) static unsigned char buf[61440];
  std::map<std::string, Seen> out;
  HDIR h = HDIR_CREATE;
  std::uint32_t n = 206;
  std::string fileSpec = dir + "\\*";
  APIRET rc = DosFindFirst(fileSpec.c_str(), &h, mask, buf, sizeof buf, &n, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    std::uint32_t off = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      FILEFINDBUF4L e;
      std::memcpy(&e, buf + off, kNameOffset);
      Seen s;
      s.attr = e.attrFile;
      s.size = e.cbFile;
      s.cbList = e.cbList;
      s.wdate = Pack(e.fdateLastWrite);
      s.wtime = Pack(e.ftimeLastWrite);
      out[std::string(reinterpret_cast<const char*>(buf + off + kNameOffset), e.cchName)] = s;
      if (e.oNextEntryOffset == 0) break;
      off += e.oNextEntryOffset;
    }
    n = 206;
    rc = DosFindNext(h, buf, sizeof buf, &n);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  DosFindClose(h);
  return out;
}

class KnownEntries : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Fill();
  }
  // The two trees afresh, and a fresh layer.
  void Fill() {
    std::error_code ec;
    fs::remove_all(P("s"), ec);
    fs::remove_all(P("t"), ec);
    Map({{'S', "s"}, {'T', "t"}});
    Write(P("s/d/a.txt"), "source a, longer than before");
    Write(P("s/d/b.txt"), "b");
    Write(P("t/d/a.txt"), "old a");
    Write(P("t/d/b.txt"), "b");
    Write(P("t/d/c.txt"), "only in the destination");
    fs::create_directories(P("t/d/sub"));
  }
};

// Every kind of entry: its answer right after a listing equals the answer of a fresh layer.
TEST_F(KnownEntries, AnswersAfterAListingEqualFreshAnswers) {
  Write(P("t/d/ro.txt"), "read-only");
  chmod(P("t/d/ro.txt").c_str(), 0444);
  Write(P("t/d/hidden.txt"), "hidden");
  FILESTATUS3L st{};
  ASSERT_EQ(DosQueryPathInfo("T:\\d\\hidden.txt", FIL_STANDARDL, &st, sizeof st), NO_ERROR);
  st.attrFile = FILE_HIDDEN | FILE_SYSTEM;
  ASSERT_EQ(DosSetPathInfo("T:\\d\\hidden.txt", FIL_STANDARDL, &st, sizeof st, 0), NO_ERROR);
  bool eas = XattrsWork();
  if (eas) SetX(P("t/d/a.txt"), "user.note", "twelve bytes");
  ASSERT_EQ(symlink("a.txt", P("t/d/link").c_str()), 0);
  const std::vector<std::string> names = {"a.txt",      "b.txt", "c.txt", "ro.txt",
                                          "hidden.txt", "sub",   "link",  "none"};

  std::map<std::string, Seen> fresh;
  for (const std::string& n : names) {
    ResetOsForTests();
    fresh[n] = Query("T:\\d\\" + n);
  }
  ResetOsForTests();
  std::map<std::string, Seen> listed = List("T:\\d", kAll);
  for (const std::string& n : names) EXPECT_EQ(Query("T:\\d\\" + n), fresh[n]) << n;
  // The listing itself agrees with the queries.
  for (const auto& [n, s] : listed) {
    EXPECT_EQ(s.attr, fresh[n].attr) << n;
    EXPECT_EQ(s.size, fresh[n].size) << n;
    EXPECT_EQ(s.cbList, fresh[n].cbList) << n;
  }
  EXPECT_EQ(listed.count("link"), 1u);
  EXPECT_EQ(fresh["none"].rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fresh["link"].rc, NO_ERROR);
  EXPECT_EQ(fresh["link"].attr, FILE_ARCHIVED | FILE_LINK);
  if (eas) {
    EXPECT_GT(fresh["a.txt"].cbList, 4u);
  }
  // A listing served again from what was read equals the first.
  EXPECT_EQ(List("T:\\d", kAll), listed);
}

// After each change the layer makes, the query and the next listing tell the host's truth.
TEST_F(KnownEntries, OwnChangesAreNeverAnsweredFromTheListing) {
  struct Case {
    const char* what;
    void (*change)();
    const char* name;
  };
  const Case cases[] = {
      {"a copy over an existing file",
       [] { ASSERT_EQ(DosCopy("S:\\d\\a.txt", "T:\\d", DCPY_EXISTING), NO_ERROR); }, "a.txt"},
      {"a copy to a new name",
       [] {
         ASSERT_EQ(DosDelete("T:\\d\\b.txt"), NO_ERROR);
         ASSERT_EQ(DosCopy("S:\\d\\a.txt", "T:\\d\\b.txt", DCPY_EXISTING), NO_ERROR);
       },
       "b.txt"},
      {"an attribute reset",
       [] {
         FILESTATUS3L st{};
         ASSERT_EQ(DosQueryPathInfo("T:\\d\\c.txt", FIL_STANDARDL, &st, sizeof st), NO_ERROR);
         st.attrFile = FILE_READONLY | FILE_HIDDEN;
         ASSERT_EQ(DosSetPathInfo("T:\\d\\c.txt", FIL_STANDARDL, &st, sizeof st, 0), NO_ERROR);
       },
       "c.txt"},
      {"a deletion", [] { ASSERT_EQ(DosDelete("T:\\d\\c.txt"), NO_ERROR); }, "c.txt"},
      {"a deleted name made anew through a handle",
       [] {
         ASSERT_EQ(DosDelete("T:\\d\\c.txt"), NO_ERROR);
         HFILE hf = 0;
         std::uint32_t action = 0;
         ASSERT_EQ(
             DosOpenL("T:\\d\\c.txt", &hf, &action, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, OPEN_ACCESS_READWRITE, nullptr),
             NO_ERROR);
         std::uint32_t put = 0;
         ASSERT_EQ(DosWrite(hf, "0123456789", 10, &put), NO_ERROR);
         ASSERT_EQ(DosClose(hf), NO_ERROR);
       },
       "c.txt"},
      {"a write through a handle opened before the listing",
       [] {
         HFILE hf = 0;
         std::uint32_t action = 0;
         ASSERT_EQ(DosOpenL("T:\\d\\b.txt", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_READWRITE, nullptr),
                   NO_ERROR);
         List("T:\\d");
         (void)Query("T:\\d\\b.txt");
         std::uint32_t put = 0;
         ASSERT_EQ(DosWrite(hf, "grown by a write", 16, &put), NO_ERROR);
         ASSERT_EQ(DosClose(hf), NO_ERROR);
       },
       "b.txt"},
      {"a write through a handle opened by its host path",
       [] {
         HFILE hf = 0;
         std::uint32_t action = 0;
         const std::string host = (fs::current_path() / "t/d/b.txt").string();
         ASSERT_EQ(DosOpenL(host.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_READWRITE, nullptr),
                   NO_ERROR);
         List("T:\\d");
         (void)Query("T:\\d\\b.txt");
         std::uint32_t put = 0;
         ASSERT_EQ(DosSetFilePtrL(hf, 0, FILE_END, nullptr), NO_ERROR);
         ASSERT_EQ(DosWrite(hf, "appended by a log", 17, &put), NO_ERROR);
         ASSERT_EQ(DosClose(hf), NO_ERROR);
       },
       "b.txt"},
      {"a write through another name of the file",
       [] {
         fs::create_hard_link(fs::current_path() / "t/d/c.txt", fs::current_path() / "t/d/hard.txt");
         HFILE hf = 0;
         std::uint32_t action = 0;
         ASSERT_EQ(DosOpenL("T:\\d\\c.txt", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_READWRITE, nullptr),
                   NO_ERROR);
         List("T:\\d");
         (void)Query("T:\\d\\hard.txt");
         std::uint32_t put = 0;
         ASSERT_EQ(DosWrite(hf, "grown through its first name", 28, &put), NO_ERROR);
         ASSERT_EQ(DosClose(hf), NO_ERROR);
       },
       "hard.txt"},
      {"a moved file", [] { ASSERT_EQ(DosMove("T:\\d\\c.txt", "T:\\d\\moved.txt"), NO_ERROR); }, "moved.txt"},
      {"a new directory", [] { ASSERT_EQ(DosCreateDir("T:\\d\\made", nullptr), NO_ERROR); }, "made"},
      {"a removed directory", [] { ASSERT_EQ(DosDeleteDir("T:\\d\\sub"), NO_ERROR); }, "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill();
    // Both sides listed and queried, as the walk does before it acts.
    List("S:\\d");
    List("T:\\d", kAll);
    for (const char* n : {"a.txt", "b.txt", "c.txt", "sub", "moved.txt", "made"})
      (void)Query(std::string("T:\\d\\") + n);
    c.change();
    const std::string path = std::string("T:\\d\\") + c.name;
    const Seen cached = Query(path);
    const std::map<std::string, Seen> relisted = List("T:\\d", kAll);
    ResetOsForTests();
    const Seen fresh = Query(path);
    EXPECT_EQ(cached, fresh);
    EXPECT_EQ(relisted, List("T:\\d", kAll));
    struct stat st;
    bool there = lstat(P(std::string("t/d/") + c.name).c_str(), &st) == 0;
    EXPECT_EQ(fresh.rc == NO_ERROR, there);
    if (there && S_ISREG(st.st_mode)) {
      EXPECT_EQ(fresh.size, st.st_size);
    }
  }
}

// A source that changed size between its listing and its copy: the copy holds the bytes the
// source had (up to the listed size when it grew), never anything else.
TEST_F(KnownEntries, CopyOfASourceThatChangedSinceItsListing) {
  struct Case {
    const char* what;
    std::string now;
    std::string want;
  };
  const std::string before = "0123456789";
  const Case cases[] = {
      {"grown", "0123456789abcdef", "0123456789"},
      {"shrunk", "0123", "0123"},
      {"emptied", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(P("s/d/x.bin"), before);
    ResetOsForTests();
    List("S:\\d");
    Write(P("s/d/x.bin"), c.now);
    // Done, and told: the source is not what its listing said.
    ASSERT_EQ(DosCopy("S:\\d\\x.bin", "T:\\d", DCPY_EXISTING), ERROR_SOURCE_CHANGED);
    EXPECT_EQ(Read(P("t/d/x.bin")), c.want);
  }
  // An empty file that is not empty after all (as files of special file systems say): read to
  // its end.
  Write(P("s/d/e.bin"), "");
  ResetOsForTests();
  List("S:\\d");
  Write(P("s/d/e.bin"), "late content");
  ASSERT_EQ(DosCopy("S:\\d\\e.bin", "T:\\d", DCPY_EXISTING), ERROR_SOURCE_CHANGED);
  EXPECT_EQ(Read(P("t/d/e.bin")), "late content");
}

// A file open for reading, changed by someone else after its listing (same size, its stamp a
// nanosecond on, made read-only): asked through its handle, it tells what the host tells a fresh
// layer by its name, never what the listing said.
TEST_F(KnownEntries, AnOpenFileAskedThroughItsHandleIsNeverAnsweredFromTheListing) {
  Write(P("s/d/x.bin"), "0123456789");
  const struct timespec listedAt[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("s/d/x.bin").c_str(), listedAt, 0), 0);
  ResetOsForTests();
  List("S:\\d");
  HFILE h = 0;
  std::uint32_t action = 0;
  ASSERT_EQ(DosOpenL("S:\\d\\x.bin", &h, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                     OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  Write(P("s/d/x.bin"), "abcdefghij");
  const struct timespec rewrittenAt[2] = {{1500000000, 0}, {1500000000, 1}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("s/d/x.bin").c_str(), rewrittenAt, 0), 0);
  ASSERT_EQ(chmod(P("s/d/x.bin").c_str(), 0444), 0);
  FILESTATUS3L open{};
  ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARDL, &open, sizeof open), NO_ERROR);
  // Its errors: a short record, another level, a handle that is not open.
  FILESTATUS3L spare{};
  EXPECT_EQ(DosQueryFileInfo(h, FIL_STANDARDL, &spare, sizeof spare - 1), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryFileInfo(h, FIL_QUERYEASIZEL, &spare, sizeof spare), ERROR_INVALID_LEVEL);
  ASSERT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(DosQueryFileInfo(h, FIL_STANDARDL, &spare, sizeof spare), ERROR_INVALID_HANDLE);
  ResetOsForTests();
  FILESTATUS3L fresh{};
  ASSERT_EQ(DosQueryPathInfo("S:\\d\\x.bin", FIL_STANDARDL, &fresh, sizeof fresh), NO_ERROR);
  EXPECT_EQ(open.hostLastWrite.nsec, 1);
  EXPECT_EQ(open.hostLastWrite.sec, fresh.hostLastWrite.sec);
  EXPECT_EQ(open.hostLastWrite.nsec, fresh.hostLastWrite.nsec);
  EXPECT_EQ(Pack(open.fdateLastWrite), Pack(fresh.fdateLastWrite));
  EXPECT_EQ(Pack(open.ftimeLastWrite), Pack(fresh.ftimeLastWrite));
  EXPECT_EQ(open.cbFile, fresh.cbFile);
  EXPECT_EQ(open.attrFile, fresh.attrFile);
  EXPECT_EQ(open.attrFile, FILE_ARCHIVED | FILE_READONLY);
}

// Names that appeared after the listing (made by someone else): a copy to such a name still
// replaces a file, and a link (the link itself, never what it points to).
TEST_F(KnownEntries, NamesThatAppearedAfterTheListing) {
  List("T:\\d", kAll);
  ASSERT_EQ(Query("T:\\d\\new.txt").rc, ERROR_FILE_NOT_FOUND);
  Write(P("s/d/new.txt"), "from the source");
  Write(P("t/d/new.txt"), "appeared meanwhile");
  ASSERT_EQ(DosCopy("S:\\d\\new.txt", "T:\\d", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(Read(P("t/d/new.txt")), "from the source");
  // A link listed as such is never written through.
  ASSERT_EQ(symlink("../outside.txt", P("t/d/lnk.txt").c_str()), 0);
  Write(P("s/d/lnk.txt"), "x");
  ResetOsForTests();
  List("S:\\d");
  List("T:\\d", kAll);
  EXPECT_EQ(DosCopy("S:\\d\\lnk.txt", "T:\\d", DCPY_EXISTING), NO_ERROR);
  EXPECT_FALSE(fs::exists(P("t/outside.txt")));
  EXPECT_FALSE(fs::is_symlink(P("t/d/lnk.txt")));
  EXPECT_EQ(Read(P("t/d/lnk.txt")), "x");
  // No temporary is left behind.
  for (const auto& e : fs::directory_iterator(P("t/d")))
    EXPECT_NE(e.path().filename().string().rfind(".zmr-", 0), 0u);
}

// The copy keeps the source's permission bits, whether the file is made with them or gets
// them afterwards.
TEST_F(KnownEntries, CopiesKeepPermissionBits) {
  const unsigned modes[] = {0644, 0600, 0755, 0444, 0640};
  for (unsigned m : modes) {
    SCOPED_TRACE(m);
    Write(P("s/d/m.bin"), "mode");
    chmod(P("s/d/m.bin").c_str(), m);
    fs::remove(P("t/d/m.bin"));
    ResetOsForTests();
    List("S:\\d");
    List("T:\\d", kAll);
    ASSERT_EQ(DosCopy("S:\\d\\m.bin", "T:\\d", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(Mode(P("t/d/m.bin")), m);
    chmod(P("t/d/m.bin").c_str(), 0644);
  }
}

// The local time of a stamp, worked out per day, equals the C library's for every second tried,
// in zones with and without daylight saving, across their changes.
TEST(LocalStamps, EqualTheCLibraryAcrossZoneChanges) {
  const char* zones[] = {"UTC", "Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns"};
  const char* saved = std::getenv("TZ");
  std::string keep = saved != nullptr ? saved : "";
  for (const char* z : zones) {
    SCOPED_TRACE(z);
    setenv("TZ", z, 1);
    tzset();
    zos::ForgetDayOffsets();
    // Around the changes of 2024 and a spread over the years the stamps can hold.
    std::vector<std::int64_t> secs;
    for (std::int64_t t = 1711800000; t < 1712100000; t += 617) secs.push_back(t);
    for (std::int64_t t = 1728000000; t < 1728300000; t += 613) secs.push_back(t);
    for (std::int64_t t = 1730000000; t < 1730600000; t += 601) secs.push_back(t);
    for (std::int64_t t = 0; t < 4300000000; t += 86399 * 97 + 1234) secs.push_back(t);
    for (std::int64_t t : secs) {
      FDATE d{};
      FTIME tm{};
      zos::ToFDateTime(t, &d, &tm);
      std::time_t tt = static_cast<std::time_t>(t);
      std::tm want{};
      ASSERT_NE(localtime_r(&tt, &want), nullptr);
      if (want.tm_year < 80 || want.tm_year > 80 + 127) continue;
      ASSERT_EQ(d.year, want.tm_year - 80) << t;
      ASSERT_EQ(d.month, want.tm_mon + 1) << t;
      ASSERT_EQ(d.day, want.tm_mday) << t;
      ASSERT_EQ(tm.hours, want.tm_hour) << t;
      ASSERT_EQ(tm.minutes, want.tm_min) << t;
      ASSERT_EQ(tm.twosecs, want.tm_sec / 2) << t;
    }
  }
  if (saved != nullptr)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  zos::ForgetDayOffsets();
}

}  // namespace
}  // namespace ostest
