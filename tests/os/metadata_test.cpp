// Attributes in mode bits and user.DOSATTRIB, time stamps, and EAs in user xattrs.
#include <sys/time.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "os/linux/meta.h"
#include "os_fixture.h"

namespace ostest {
namespace {

// Appends each number as one byte, so zeros inside the list stay in the string, where a C string
// literal would end at the first of them.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}
// Samba's versioned forms: the string and its zero, the version at the next even offset, the
// version again, zeros up to a multiple of 4, then the fields (valid flags, attribute, the rest).
std::string Versioned(const std::string& hex, std::uint8_t version, std::uint8_t flags, std::uint8_t attrib,
                      std::size_t rest, char fill) {
  // For "0x22" the text and its zero take 5 bytes, padded to 6; the two version words bring it to
  // 10, padded to 12, where the fields start. An empty text gives 2, then 6, then 8.
  std::string v = hex + std::string(1, '\0');
  if (v.size() % 2 != 0) v.push_back('\0');
  v += Bytes({version, 0, version, 0});
  while (v.size() % 4 != 0) v.push_back('\0');
  // The flags and the attribute are little-endian 32-bit words with just the low byte in use. The
  // fill is not zero, so a write that clears or moves the remaining fields shows up when whole
  // values are compared.
  return v + Bytes({flags, 0, 0, 0, attrib, 0, 0, 0}) + std::string(rest, fill);
}
// The attribute is held twice, as text and as a number, and the caller must pass matching values.
// A change of text length also moves the fields: V3("0x22", 0x22) is 60 bytes long and V3("0x4",
// 0x04) is 56.
std::string V3(const std::string& hex, std::uint8_t attrib) {
  return Versioned(hex, 3, 0x0f, attrib, 40, '\x07');
}
// The text is empty in this form and the next, so the attribute stands in the binary field alone.
std::string V4(std::uint8_t attrib) { return Versioned("", 4, 1, attrib, 16, '\x05'); }
std::string V5(std::uint8_t attrib) { return Versioned("", 5, 0x11, attrib, 8, '\x09'); }
// Stands for a missing xattr in the tables, which an empty string could not do, since an xattr may
// exist with an empty value.
const std::string kNone = "<none>";

class Attributes : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}});
    if (!XattrsWork()) GTEST_SKIP() << "no user xattrs here";
  }
  void Prepare(const std::string& name, bool dir, const std::string& dosattrib, unsigned mode) {
    fs::path p = P("d/" + name);
    if (dir)
      fs::create_directories(p);
    else
      Write(p, "x");
    // The xattr goes on before the mode, because Linux wants write permission on the file for user
    // xattrs; after a chmod to 0444 an ordinary user would be refused. The chmod also makes the
    // mode independent of the umask.
    if (dosattrib != kNone) SetX(p, "user.DOSATTRIB", dosattrib);
    chmod(p.c_str(), mode);
  }
};

// Without a usable xattr the mode decides: a file is archived, and read-only too if its owner may
// not write. With one, its value counts, and bits outside the expected set are dropped: 0x827
// reads as 0x27. Unreadable values fall back to the mode, as "zz" does.
TEST_F(Attributes, ReadEveryForm) {
  struct Case {
    bool dir;
    std::string dosattrib;
    unsigned mode;
    std::uint32_t attr;
  } cases[] = {
      {false, kNone, 0644, FILE_ARCHIVED},
      {true, kNone, 0755, FILE_DIRECTORY},
      {false, kNone, 0444, FILE_READONLY | FILE_ARCHIVED},
      {false, kNone, 0464, FILE_READONLY | FILE_ARCHIVED},  // the owner's write bit decides
      {false, "0x22", 0644, FILE_HIDDEN | FILE_ARCHIVED},
      {false, std::string("0x22", 5), 0644, FILE_HIDDEN | FILE_ARCHIVED},
      {false, std::string("0x0", 4), 0644, FILE_NORMAL},
      {false, std::string("0x1", 4), 0644, FILE_READONLY},  // read-only kept in the xattr alone
      {false, std::string("0x827", 6), 0644, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED},
      {false, V3("0x22", 0x22), 0644, FILE_HIDDEN | FILE_ARCHIVED},
      {false, V4(0x06), 0644, FILE_HIDDEN | FILE_SYSTEM},
      {false, V5(0x23), 0644, FILE_READONLY | FILE_HIDDEN | FILE_ARCHIVED},
      {true, std::string("0x12", 5), 0755, FILE_DIRECTORY | FILE_HIDDEN},
      {true, V5(0x14), 0755, FILE_DIRECTORY | FILE_SYSTEM},
      {false, "zz", 0644, FILE_ARCHIVED},                         // not a value Samba accepts
      {false, std::string("0x2\0\x01", 5), 0644, FILE_ARCHIVED},  // a blob of no known version
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string name(1, 'e');
    name += std::to_string(i++);
    Prepare(name, c.dir, c.dosattrib, c.mode);
    // Attr returns the error code under 0xFFFF0000 when the query fails, so a failure cannot pass
    // for an attribute value.
    EXPECT_EQ(Attr(std::string("D:\\").append(name)), c.attr) << name;
  }
}

// The value found sets the form of the value written: with or without the closing zero, or the
// same version with its other fields kept. Unknown bits survive too, 0x820 becoming 0x821. A
// missing xattr is created just when the mode cannot express the attributes. Setting read-only
// takes away all write bits (0666 to 0444), while clearing it gives back the owner's alone (0440
// to 0640).
TEST_F(Attributes, WriteKeepsTheFormFound) {
  struct Case {
    bool dir;
    std::string before;
    unsigned modeBefore;
    std::uint32_t set;
    std::string after;  // the DOSATTRIB value afterwards
    unsigned modeAfter;
  } cases[] = {
      {false, kNone, 0644, FILE_ARCHIVED, kNone, 0644},
      {false, kNone, 0644, FILE_NORMAL, std::string("0x0", 4), 0644},
      {false, kNone, 0666, FILE_READONLY | FILE_ARCHIVED, std::string("0x21", 5), 0444},
      {false, kNone, 0664, FILE_READONLY, std::string("0x1", 4), 0444},
      {false, kNone, 0444, FILE_ARCHIVED, kNone, 0644},
      {false, kNone, 0440, FILE_HIDDEN | FILE_ARCHIVED, std::string("0x22", 5), 0640},
      {false, "0x22", 0644, FILE_ARCHIVED, "0x20", 0644},
      {false, std::string("0x22", 5), 0644, FILE_HIDDEN, std::string("0x2", 4), 0644},
      {false, std::string("0x1", 4), 0644, FILE_ARCHIVED, std::string("0x20", 5), 0644},
      {false, std::string("0x820", 6), 0644, FILE_READONLY | FILE_ARCHIVED, std::string("0x821", 6), 0444},
      {false, V5(0x23), 0644, FILE_ARCHIVED, V5(0x20), 0644},
      {false, V5(0x20), 0664, FILE_READONLY | FILE_ARCHIVED, V5(0x21), 0444},  // Samba's bit and the mode
      {false, V5(0x21), 0444, FILE_ARCHIVED, V5(0x20), 0644},
      {false, V4(0x20), 0644, FILE_SYSTEM, V4(0x04), 0644},
      {false, V3("0x22", 0x22), 0644, FILE_SYSTEM, V3("0x4", 0x04), 0644},
      {true, kNone, 0755, FILE_DIRECTORY, kNone, 0755},
      {true, kNone, 0755, FILE_DIRECTORY | FILE_ARCHIVED, std::string("0x30", 5), 0755},
      {true, std::string("0x12", 5), 0755, FILE_DIRECTORY, std::string("0x10", 5), 0755},
      {false, "zz", 0644, FILE_HIDDEN | FILE_ARCHIVED, std::string("0x22", 5), 0644},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string name(1, 'e');
    name += std::to_string(i++);
    Prepare(name, c.dir, c.before, c.modeBefore);
    std::string path("D:\\");
    path += name;
    // The record is queried first so that it carries the entry's present stamps; the set then
    // differs from what is there in the attributes alone.
    FILESTATUS3L fs{};
    ASSERT_EQ(DosQueryPathInfo(path.c_str(), FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
    fs.attrFile = c.set;
    ASSERT_EQ(DosSetPathInfo(path.c_str(), FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR) << name;
    fs::path host = P("d/" + name);
    // GetX gives an empty string for a missing xattr as well as for an empty one, so HasX has to
    // tell them apart.
    EXPECT_EQ(HasX(host, "user.DOSATTRIB") ? GetX(host, "user.DOSATTRIB") : kNone, c.after) << name;
    EXPECT_EQ(Mode(host), c.modeAfter) << name;
    EXPECT_EQ(Attr(path), c.set | (c.dir ? FILE_DIRECTORY : 0)) << name;
  }
}

// There is no xattr check in this fixture: the attributes set here, read-only with archived, can
// be held by the mode alone, as FileSystemWithoutXattrs shows.
class Stamps : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}});
    Write(P("d/f"), "x");
  }
  // The parameters name the write stamp first, but utimensat takes the access stamp first, hence
  // the swap in the array. A link itself is stamped, not its target, which matches the lstat in
  // Host.
  static void SetHost(const fs::path& p, std::int64_t mSec, long mNsec, std::int64_t aSec, long aNsec) {
    struct timespec ts[2] = {{static_cast<time_t>(aSec), aNsec}, {static_cast<time_t>(mSec), mNsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::pair<std::int64_t, long> Host(const fs::path& p, bool access = false) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    const struct timespec& t = access ? st.st_atim : st.st_mtim;
    return {t.tv_sec, t.tv_nsec};
  }
};

// The moment is built with mktime and compared in local time, so the test holds in whatever zone
// it runs; tm_isdst of -1 leaves daylight saving to the library.
TEST_F(Stamps, LocalTimeInTwoSecondUnits) {
  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 6;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 41;
  tm.tm_sec = 17;
  tm.tm_isdst = -1;
  std::int64_t t = std::mktime(&tm);
  // The largest nanosecond part shows that nothing is rounded up: 17.999999999 seconds must give
  // 17 / 2 = 8 units, while rounding to 18 would give 9.
  SetHost(P("d/f"), t, 999999999, t, 0);
  FILESTATUS3L fs{};
  ASSERT_EQ(DosQueryPathInfo("D:\\f", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  // FDATE counts years from 1980, so 2021 is 41; its months start at 1, where tm_mon starts at 0.
  EXPECT_EQ(fs.fdateLastWrite.year, 41);
  EXPECT_EQ(fs.fdateLastWrite.month, 7);
  EXPECT_EQ(fs.fdateLastWrite.day, 14);
  EXPECT_EQ(fs.ftimeLastWrite.hours, 9);
  EXPECT_EQ(fs.ftimeLastWrite.minutes, 41);
  EXPECT_EQ(fs.ftimeLastWrite.twosecs, 8);
  EXPECT_EQ(fs.hostLastWrite.nsec, 999999999);
}

TEST_F(Stamps, WrittenBack) {
  // An even number of seconds, so that the changed stamp passes through the two-second field
  // without losing one.
  const std::int64_t base = 1600000000;
  struct Case {
    const char* what;
    bool zeroWrite;
    bool zeroAccess;
    bool changeWrite;  // a new FDATE/FTIME for the last write
    std::pair<std::int64_t, long> mtime;
  } cases[] = {
      {"unchanged record keeps nanoseconds", false, false, false, {base, 123456789}},
      {"zero write stamp leaves it alone", true, false, false, {base, 123456789}},
      {"zero both", true, true, false, {base, 123456789}},
      {"changed stamp is set in whole seconds", false, false, true, {base + 3600 * 24 * 3, 0}},
  };
  for (const Case& c : cases) {
    SetHost(P("d/f"), base, 123456789, base - 100, 555);
    FILESTATUS3L fs{};
    ASSERT_EQ(DosQueryPathInfo("D:\\f", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
    // An all-zero date and time is no real stamp, as days and months start at 1; in a set it means
    // that this stamp is to be left alone.
    if (c.zeroWrite) fs.fdateLastWrite = FDATE{0, 0, 0}, fs.ftimeLastWrite = FTIME{0, 0, 0};
    if (c.zeroAccess) fs.fdateLastAccess = FDATE{0, 0, 0}, fs.ftimeLastAccess = FTIME{0, 0, 0};
    if (c.changeWrite) {
      std::time_t t = static_cast<std::time_t>(base + 3600 * 24 * 3);
      std::tm tm{};
      localtime_r(&t, &tm);
      // The masks cut each value to the width of its bit field: 5 bits for the day, 4 for the
      // month, 7 for the year.
      fs.fdateLastWrite.day = static_cast<std::uint16_t>(tm.tm_mday & 0x1F);
      fs.fdateLastWrite.month = static_cast<std::uint16_t>((tm.tm_mon + 1) & 0xF);
      // tm_year counts from 1900 and the field from 1980, hence the 80.
      fs.fdateLastWrite.year = static_cast<std::uint16_t>((tm.tm_year - 80) & 0x7F);
      fs.ftimeLastWrite.hours = static_cast<std::uint16_t>(tm.tm_hour & 0x1F);
      fs.ftimeLastWrite.minutes = static_cast<std::uint16_t>(tm.tm_min & 0x3F);
      fs.ftimeLastWrite.twosecs = static_cast<std::uint16_t>((tm.tm_sec / 2) & 0x1F);
    }
    // Puts the known stamps back just before the set, so what is read afterwards is the work of
    // DosSetPathInfo and not of the query.
    SetHost(P("d/f"), base, 123456789, base - 100, 555);
    ASSERT_EQ(DosSetPathInfo("D:\\f", FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
    EXPECT_EQ(Host(P("d/f")), c.mtime) << c.what;
    // The access stamp must come through every row to the nanosecond, also where the write stamp
    // changes or either field is zero.
    EXPECT_EQ(Host(P("d/f"), true), std::make_pair(base - 100, 555L)) << c.what;
  }
}

// Division in C++ truncates toward zero and would make -3 into -1; here it must be -2, so that
// units stay equally long across the epoch. The rows at both ends of the 64-bit range catch a
// rounding step that overflows, such as subtracting 1 before halving.
TEST(TwoSecondUnits, HalvedAndRoundedDownOnBothSidesOfTheEpoch) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-4, -2},
      {-3, -2},
      {-2, -1},
      {-1, -1},
      {0, 0},
      {1, 0},
      {2, 1},
      {3, 1},
      {-631152000, -315576000},
      {7258118401, 3629059200},
      {INT64_MIN, INT64_MIN / 2},
      {INT64_MIN + 1, INT64_MIN / 2},
      {INT64_MAX, INT64_MAX / 2},
  };
  for (const auto& [sec, unit] : cases) EXPECT_EQ(TwoSecondUnit(sec), unit) << sec;
}

// The zone of the test process, put back when the test ends.
class Zone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  explicit Zone(const char* tz) {
    if (const char* saved = std::getenv("TZ"); saved != nullptr) saved_ = saved;
    // Kept apart from saved_ because an empty TZ and an unset one are different states, and each
    // must be restored as it was.
    hadOne_ = std::getenv("TZ") != nullptr;
    setenv("TZ", tz, 1);
    // localtime_r need not look at TZ again by itself, so tzset makes the new zone current before
    // the layer's own zone data is dropped.
    tzset();
    zos::ForgetDayOffsets();
  }
  ~Zone() {
    if (hadOne_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    zos::ForgetDayOffsets();
  }
  // A copy would put the old zone back a second time, possibly in the middle of another test.
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::string saved_;
  bool hadOne_ = false;
};

// Queries and listings give the host's whole stamp beside FDATE/FTIME, which hold the first or
// the last stamp they can carry for one outside their years; a record written back with those
// fields unchanged gives the entry its host stamp again, to the nanosecond, whatever its year.
TEST_F(Stamps, TheHostsWholeRangeBesideTheFieldsInQueriesListingsAndWritesBack) {
  // The expected fields below are in UTC, so the zone must hold for the whole body; it is restored
  // when the body ends, before the fixture's TearDown.
  const Zone utc("UTC");
  struct Case {
    std::int64_t sec;
    FDATE date;
    FTIME time;
  };
  // The members run from the smallest unit up: day, month, year from 1980, and two-second units,
  // minutes, hours. The limits are thus 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
  constexpr FDATE kFirstDate{1, 1, 0};
  constexpr FTIME kFirstTime{0, 0, 0};
  constexpr FDATE kLastDate{31, 12, 127};
  constexpr FTIME kLastTime{29, 59, 23};
  const Case cases[] = {
      {-631152000, kFirstDate, kFirstTime},                // 1950
      {-1, kFirstDate, kFirstTime},                        // the last second of 1969
      {0, kFirstDate, kFirstTime},                         // 1970
      {315532799, kFirstDate, kFirstTime},                 // the last second of 1979
      {315532803, kFirstDate, FTIME{1, 0, 0}},             // 1980-01-01 00:00:03
      {4354819199, kLastDate, kLastTime},                  // the last second of 2107
      {4354819200, kLastDate, kLastTime},                  // 2108
      {7258118400, kLastDate, kLastTime},                  // 2200
      {1700000001, FDATE{14, 11, 43}, FTIME{10, 13, 22}},  // 2023-11-14 22:13:21
  };
  // Every file made before the first look, which the layer's listings keep.
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "s" + std::to_string(i++);
    Write(P("d/" + name), "x");
    // The nanoseconds of the two stamps differ, so a mix-up of write and access shows. The host's
    // file system must itself be able to hold stamps from 1950 to 2200.
    SetHost(P("d/" + name), c.sec, 123456789, c.sec, 987654321);
  }
  i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sec);
    const std::string name = "s" + std::to_string(i++);
    const std::string path = "D:\\" + name;
    FILESTATUS4L f4{};
    ASSERT_EQ(DosQueryPathInfo(path.c_str(), FIL_QUERYEASIZEL, &f4, sizeof f4), NO_ERROR);
    EXPECT_EQ(f4.hostLastWrite.sec, c.sec);
    EXPECT_EQ(f4.hostLastWrite.nsec, 123456789);
    EXPECT_TRUE(f4.hostLastWrite.valid);
    EXPECT_EQ(zos::SameStamp(f4.fdateLastWrite, f4.ftimeLastWrite, c.date, c.time), true)
        << f4.fdateLastWrite.year << "-" << f4.fdateLastWrite.month << "-" << f4.fdateLastWrite.day << " "
        << f4.ftimeLastWrite.hours << ":" << f4.ftimeLastWrite.minutes << ":" << f4.ftimeLastWrite.twosecs;

    // Room for one entry, matching the count of 1 asked for. The path has no wildcard, so the
    // search can find just this file.
    alignas(8) unsigned char buf[sizeof(FILEFINDBUF4L)];
    HDIR h = HDIR_CREATE;
    std::uint32_t n = 1;
    ASSERT_EQ(DosFindFirst(path.c_str(), &h, FILE_NORMAL, buf, sizeof buf, &n, FIL_QUERYEASIZEL), NO_ERROR);
    FILEFINDBUF4L e;
    // Copies the fixed part of the entry; the name after it is not needed here.
    std::memcpy(&e, buf, offsetof(FILEFINDBUF4L, achName));
    DosFindClose(h);
    EXPECT_EQ(e.fHostLastWrite, 1);
    EXPECT_EQ(e.secLastWrite, c.sec);
    EXPECT_TRUE(zos::SameStamp(e.fdateLastWrite, e.ftimeLastWrite, c.date, c.time));

    FILESTATUS3L fs{};
    ASSERT_EQ(DosQueryPathInfo(path.c_str(), FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
    // Moves the host's stamps away after the record was taken, so the old ones can come back from
    // the record alone. For 1950 the date fields say 1980, which would be the result if they were
    // used instead of the host stamp.
    SetHost(P("d/" + name), 1500000000, 0, 1500000000, 0);
    ASSERT_EQ(DosSetPathInfo(path.c_str(), FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
    EXPECT_EQ(Host(P("d/" + name)), std::make_pair(c.sec, 123456789L));
    EXPECT_EQ(Host(P("d/" + name), true), std::make_pair(c.sec, 987654321L));
  }
}

// Copies stamps and attributes from one file to another that is still open. The set comes after
// the writes, which move the write stamp themselves, and anything the close does to the file must
// not move it again. Read-only is set while the handle is open for writing, and the close must
// still succeed.
TEST_F(Stamps, SetOnAnOpenFileSurvivesItsClose) {
  SetHost(P("d/f"), 1500000000, 42, 1500000000, 0);
  FILESTATUS3L src{};
  ASSERT_EQ(DosQueryPathInfo("D:\\f", FIL_STANDARDL, &src, sizeof src), NO_ERROR);
  src.attrFile = FILE_READONLY | FILE_ARCHIVED;
  HFILE h;
  std::uint32_t action;
  ASSERT_EQ(DosOpenL("D:\\g", &h, &action, 10, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                     OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr),
            NO_ERROR);
  std::uint32_t n;
  ASSERT_EQ(DosWrite(h, "data", 4, &n), NO_ERROR);
  ASSERT_EQ(DosWrite(h, "more", 4, &n), NO_ERROR);
  ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARDL, &src, sizeof src), NO_ERROR);
  ASSERT_EQ(DosClose(h), NO_ERROR);
  // Exactly the eight bytes written are expected, although the open was given a size of 10.
  EXPECT_EQ(Read(P("d/g")), "datamore");
  EXPECT_EQ(Host(P("d/g")), std::make_pair(std::int64_t{1500000000}, 42L));
  EXPECT_EQ(Attr("D:\\g"), FILE_READONLY | FILE_ARCHIVED);
}

class Eas : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}});
    if (!XattrsWork()) GTEST_SKIP() << "no user xattrs here";
    Write(P("d/f"), "x");
  }
  static APIRET SetEas(const char* path, const std::vector<std::pair<std::string, std::string>>& eas) {
    std::vector<unsigned char> list = Fea2List(eas);
    // The structure points into the vector, which must therefore live until the call returns.
    EAOP2 op{nullptr, reinterpret_cast<FEA2LIST*>(list.data()), 0};
    return DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, DSPI_WRTTHRU);
  }
  // name -> value size, in the order DosEnumAttribute gives them.
  static std::vector<std::pair<std::string, std::string>> Enum(const char* path, APIRET* rc = nullptr) {
    // The buffer is shared by all calls, which works because ParseFea2 copies names and sizes into
    // strings before the next call overwrites it.
    alignas(4) static unsigned char buf[131072];
    // The largest count asks for all entries; after the call it holds the number returned, which
    // bounds the parsing.
    std::uint32_t count = 0xFFFFFFFF;
    APIRET r = DosEnumAttribute(ENUMEA_REFTYPE_PATH, path, 1, buf, sizeof buf, &count, ENUMEA_LEVEL_NO_VALUE);
    if (rc != nullptr) *rc = r;
    // An error gives an empty list, just as a file without EAs does, so a caller who must tell
    // them apart passes rc.
    if (r != NO_ERROR) return {};
    return ParseFea2(buf, count, false);
  }
  static std::uint32_t EaSize(const char* path) {
    FILESTATUS4L f4{};
    EXPECT_EQ(DosQueryPathInfo(path, FIL_QUERYEASIZEL, &f4, sizeof f4), NO_ERROR);
    return f4.cbList;
  }
};

TEST_F(Eas, RoundTripOrderAndSize) {
  ASSERT_EQ(SetEas("D:\\f", {{"b", "2"}, {".LONGNAME", "xyz"}, {"B", "22"}, {"a", std::string(300, 'v')}}),
            NO_ERROR);
  using V = std::vector<std::pair<std::string, std::string>>;
  // The order is by byte value, not by time of setting: '.' comes before 'B', and capitals before
  // small letters. "b" and "B" remain two separate EAs.
  EXPECT_EQ(Enum("D:\\f"), (V{{".LONGNAME", "3"}, {"B", "2"}, {"a", "300"}, {"b", "1"}}));
  // The EA's name follows the prefix "user." unchanged, so its own leading dot makes two in a row.
  EXPECT_EQ(GetX(P("d/f"), "user..LONGNAME"), "xyz");
  // Each EA counts 9 bytes plus its name and value, without padding, and the sum is doubled: 2 *
  // (21 + 12 + 310 + 11) = 708.
  EXPECT_EQ(EaSize("D:\\f"), 2u * ((9 + 9 + 3) + (9 + 1 + 2) + (9 + 1 + 300) + (9 + 1 + 1)));
  // Read back by a list of names, in the list's order; a name that is not there has no value.
  std::vector<unsigned char> gea = Gea2List({"b", "missing", ".LONGNAME", "a"});
  alignas(4) static unsigned char fea[131072];
  // The first word of the buffer is the room on the way in and the length used on the way out.
  std::uint32_t room = sizeof fea;
  std::memcpy(fea, &room, 4);
  EAOP2 op{reinterpret_cast<GEA2LIST*>(gea.data()), reinterpret_cast<FEA2LIST*>(fea), 0};
  ASSERT_EQ(DosQueryPathInfo("D:\\f", FIL_QUERYEASFROMLIST, &op, sizeof op), NO_ERROR);
  std::uint32_t used;
  std::memcpy(&used, fea, 4);
  EXPECT_GT(used, 4u);
  EXPECT_LT(used, room);
  // Skips the length word to reach the first entry; the count of 4 includes the missing name,
  // which still gets an entry.
  EXPECT_EQ(ParseFea2(fea + 4, 4, true),
            (V{{"b", "2"}, {"missing", ""}, {".LONGNAME", "xyz"}, {"a", std::string(300, 'v')}}));
  // Too little room for the values.
  room = 64;
  // The earlier call replaced the word with the length used, so the room has to be set again. 64
  // bytes cannot hold the 300-byte value.
  std::memcpy(fea, &room, 4);
  EXPECT_EQ(DosQueryPathInfo("D:\\f", FIL_QUERYEASFROMLIST, &op, sizeof op), ERROR_BUFFER_OVERFLOW);
  // A value of length 0 deletes; the others are written over.
  ASSERT_EQ(SetEas("D:\\f", {{"b", ""}, {"B", "new"}, {"gone", ""}}), NO_ERROR);
  // Deleting "gone", which was never there, is no error, and "a", not named in the list, keeps its
  // value.
  EXPECT_EQ(Enum("D:\\f"), (V{{".LONGNAME", "3"}, {"B", "3"}, {"a", "300"}}));
  EXPECT_FALSE(HasX(P("d/f"), "user.b"));
}

// Plants xattrs directly on the host and expects the layer to hide those that are bookkeeping,
// empty or outside the user namespace. An empty one cannot be an EA, since length 0 means
// deletion.
TEST_F(Eas, WhatIsNotAnEa) {
  fs::path f = P("d/f");
  SetX(f, "user.DOSATTRIB", std::string("0x20", 5));
  SetX(f, "user.SAMBA_PAI", "acl");
  SetX(f, "user.DosStream.alt:$DATA", "stream");
  SetX(f, "user.empty", "");
  SetX(f, "user.real", "1");
  // Linux reserves trusted xattrs for privileged processes.
  if (geteuid() == 0) SetX(f, "trusted.other", "t");
  // EA values have a 16-bit length, at most 65535, so 70000 does not fit. The host may refuse to
  // store it; the result goes into the message and the expectation is the same either way.
  bool big = lsetxattr(f.c_str(), "user.big", std::string(70000, 'b').data(), 70000, 0) == 0;
  using V = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Enum("D:\\f"), (V{{"real", "1"}})) << "big value stored: " << big;
  // The hidden xattrs must not count in the size either: 2 * (9 + 4 + 1) = 28 for "real" alone.
  EXPECT_EQ(EaSize("D:\\f"), 2u * (9 + 4 + 1));
  struct Case {
    const char* name;
    APIRET rc;
  } refused[] = {{"DOSATTRIB", ERROR_INVALID_EA_NAME},
                 {"dosattrib", ERROR_INVALID_EA_NAME},
                 {"SAMBA_STREAMS", ERROR_INVALID_EA_NAME},
                 {"DosStream.x", ERROR_INVALID_EA_NAME},
                 {"", ERROR_INVALID_EA_NAME}};
  // Reserved names are refused whatever their case, so a caller cannot overwrite the attributes
  // through the EA calls.
  for (const Case& c : refused) EXPECT_EQ(SetEas("D:\\f", {{c.name, "v"}}), c.rc) << c.name;
  EXPECT_EQ(GetX(f, "user.DOSATTRIB"), std::string("0x20", 5));
}

TEST_F(Eas, ProbeFileCreatedWithItsEa) {
  std::vector<unsigned char> list = Fea2List({{"Z", "12345"}});
  EAOP2 op{nullptr, reinterpret_cast<FEA2LIST*>(list.data()), 0};
  HFILE h;
  std::uint32_t action;
  ASSERT_EQ(DosOpenL("D:\\00000000.zmr", &h, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, 0x7012, &op),
            NO_ERROR);
  EXPECT_EQ(action, FILE_CREATED);
  ASSERT_EQ(DosClose(h), NO_ERROR);
  // 2 * (9 + 1 + 5) = 30 for the name "Z" and its five bytes, which shows that the EA was stored
  // along with the creation.
  EXPECT_EQ(EaSize("D:\\00000000.zmr"), 30u);
  EXPECT_EQ(DosDelete("D:\\00000000.zmr"), NO_ERROR);
  // Directories carry EAs too.
  ASSERT_EQ(DosCreateDir("D:\\dir", &op), NO_ERROR);
  EXPECT_EQ(EaSize("D:\\dir"), 30u);
}

TEST_F(Eas, FileSystemWithoutXattrs) {
  if (!MountNoXattrFs("ram")) GTEST_SKIP() << "cannot mount a file system without xattrs here";
  // Mapping comes after the mount, and so does the file below: written earlier, it would be hidden
  // under the mounted file system.
  Map({{'R', "ram"}});
  Write(P("ram/f"), "x");
  EXPECT_EQ(SetEas("R:\\f", {{"a", "1"}}), ERROR_EAS_NOT_SUPPORTED);
  APIRET rc = 0;
  // Listing is not an error here, unlike setting: the file just has no EAs, and rc proves that the
  // empty result is not a failure.
  EXPECT_TRUE(Enum("R:\\f", &rc).empty());
  EXPECT_EQ(rc, NO_ERROR);
  // Without EAs the size is 4, that of the list's length word alone, not 0.
  EXPECT_EQ(EaSize("R:\\f"), 4u);
  // The probe's creation fails and leaves nothing behind.
  std::vector<unsigned char> list = Fea2List({{"Z", "12345"}});
  EAOP2 op{nullptr, reinterpret_cast<FEA2LIST*>(list.data()), 0};
  HFILE h;
  std::uint32_t action;
  EXPECT_EQ(DosOpenL("R:\\00000000.zmr", &h, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, 0x7012, &op),
            ERROR_EAS_NOT_SUPPORTED);
  EXPECT_FALSE(fs::exists(P("ram/00000000.zmr")));
  // Attributes that need the xattr cannot be kept there; read-only still works through the mode.
  FILESTATUS3L fs{};
  ASSERT_EQ(DosQueryPathInfo("R:\\f", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.attrFile, FILE_ARCHIVED);
  fs.attrFile = FILE_READONLY | FILE_ARCHIVED;
  EXPECT_EQ(DosSetPathInfo("R:\\f", FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
  EXPECT_EQ(Attr("R:\\f"), FILE_READONLY | FILE_ARCHIVED);
  // Hidden has no place in the mode bits, so the call must report the failure and not drop the
  // attribute silently.
  fs.attrFile = FILE_HIDDEN;
  EXPECT_EQ(DosSetPathInfo("R:\\f", FIL_STANDARDL, &fs, sizeof fs, 0), ERROR_EAS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace ostest
