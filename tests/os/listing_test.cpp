// Listings: what they hold, their order, the attribute mask, packing and batching.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "os_fixture.h"

namespace ostest {
namespace {

// Records in a search buffer vary in length: a fixed part of this many bytes, then the name with
// its terminating zero. The name is reached by this offset, not through a whole struct laid over
// the record.
constexpr std::uint32_t kNameOffset = offsetof(FILEFINDBUF4L, achName);

// One found entry, copied out of the search buffer so that it outlives the next batch, which
// overwrites that buffer.
struct Listed {
  std::string name;
  std::uint32_t attr;
  std::int64_t size;
  // The EA size figure. The tests below expect 4 for an entry without EAs, and twice the sum of 9
  // + name length + value length over the EAs otherwise.
  std::uint32_t cbList;
};

class Listing : public OsTest {
 protected:
  // Every entry a search gives, batch after batch; checks the packing of every batch.
  static std::vector<Listed> List(const char* fileSpec, std::uint32_t mask, std::uint32_t bufSize = 61440,
                                  std::uint32_t count = 206, std::vector<std::uint32_t>* batches = nullptr,
                                  APIRET* endRc = nullptr) {
    // Static, so shared by every call: the entries are copied into Listed before List returns, and
    // a second call may then reuse it. A bufSize above 61440 would promise the search more room
    // than there is.
    alignas(8) static unsigned char buf[61440];
    std::vector<Listed> out;
    HDIR h = HDIR_CREATE;
    // Goes in as the number of entries wanted and comes back as the number given, which is why it
    // is set again before each DosFindNext.
    std::uint32_t n = count;
    APIRET rc = DosFindFirst(fileSpec, &h, mask, buf, bufSize, &n, FIL_QUERYEASIZEL);
    while (rc == NO_ERROR) {
      EXPECT_GE(n, 1u);
      EXPECT_LE(n, count);
      if (batches != nullptr) batches->push_back(n);
      std::uint32_t off = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        FILEFINDBUF4L e;
        // Copies the fixed part alone. Records are as long as their names need, so copying a whole
        // FILEFINDBUF4L from the last one could read past the end of the buffer. The achName in e
        // is therefore never filled; the name is read from the buffer.
        std::memcpy(&e, buf + off, kNameOffset);
        const char* name = reinterpret_cast<const char*>(buf + off + kNameOffset);
        // The length leaves out the terminating zero, so the checks of the space a name takes add
        // 1 to it.
        EXPECT_EQ(std::strlen(name), e.cchName);
        EXPECT_LE(off + kNameOffset + e.cchName + 1, bufSize);
        out.push_back({name, e.attrFile, e.cbFile, e.cbList});
        if (i + 1 < n) {
          // Each step to the next record must be a multiple of 8, which keeps the records aligned
          // as the buffer is, and must clear the name with its zero, or two records would overlap.
          EXPECT_EQ(e.oNextEntryOffset % 8, 0u);
          EXPECT_GE(e.oNextEntryOffset, kNameOffset + e.cchName + 1);
          off += e.oNextEntryOffset;
        } else {
          // A zero offset marks the last record of a batch. The loop itself counts by n, so a
          // chain that ends too early or too late fails here or above instead of quietly changing
          // the number of entries read.
          EXPECT_EQ(e.oNextEntryOffset, 0u);
        }
      }
      n = count;
      rc = DosFindNext(h, buf, bufSize, &n);
    }
    // The loop stops at the first code that is not NO_ERROR, be it the normal end or a failure.
    // Without endRc a caller sees just the entries and cannot tell an empty directory from a path
    // that does not exist.
    if (endRc != nullptr) *endRc = rc;
    DosFindClose(h);
    return out;
  }
  // One string holds both which names came and their order, so a single comparison checks the two.
  // It works because no name in these tests contains a space.
  static std::string Names(const std::vector<Listed>& v) {
    std::string s;
    for (const Listed& l : v) s += (s.empty() ? "" : " ") + l.name;
    return s;
  }
};

// Files, links (as files, whatever they point to) and directories in byte order; FIFOs and
// sockets are passed over and told by their kind.
TEST_F(Listing, FilesLinksAndDirectoriesInByteOrder) {
  Map({{'D', "d"}});
  // The two-byte UTF-8 name starts with 0xC3 and must sort after every ASCII name. The name with a
  // backslash is legal on the host, but in a path of the layer the backslash separates
  // directories.
  for (const char* f : {"d/b", "d/B", "d/a", "d/_z", "d/\xc3\xa4", "d/a.txt", "d/with\\backslash"})
    Write(P(f), "x");
  fs::create_directories(P("d/Dir"));
  fs::create_symlink(P("d/a"), P("d/link"));
  fs::create_directory_symlink(P("d/Dir"), P("d/dirlink"));
  ASSERT_EQ(mkfifo(P("d/fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = P("d/sock").string();
  // sun_path is a short fixed array, and the test directory's path may be too long for it. The
  // socket is then left out, and haveSock below takes it out of the expected answer by the same
  // condition.
  if (sockPath.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Closing the descriptor does not remove the name that bind made, so the socket is still in the
  // directory when it is searched.
  close(sock);
  const bool haveSock = sockPath.size() < sizeof addr.sun_path;
  for (const char* fileSpec : {"D:\\*", "D:\\*"}) {  // the second from the directory's cache
    const std::vector<Listed> all = List(fileSpec, 0x37);
    // Upper case comes first (0x42, 0x44), then the underscore (0x5F), then lower case. "a"
    // precedes "a.txt" because a name sorts before a longer one that begins with it.
    EXPECT_EQ(Names(all), "B Dir _z a a.txt b dirlink link \xc3\xa4");
    for (const Listed& l : all) {
      if (l.name != "link" && l.name != "dirlink") continue;
      EXPECT_EQ(l.attr, FILE_ARCHIVED | FILE_LINK) << l.name;
      // A link's size is the length of the target text it stores, not the size of the file it
      // points to.
      EXPECT_EQ(l.size, static_cast<std::int64_t>(fs::read_symlink(P("d/" + l.name)).string().size()))
          << l.name;
      EXPECT_EQ(l.cbList, 4u) << l.name;
    }
    // 0x1037 leaves directories alone, and a link to a directory is not one of them: dirlink is
    // missing here and present in the listing by 0x27, which leaves out Dir.
    EXPECT_EQ(Names(List(fileSpec, 0x1037)), "Dir");
    EXPECT_EQ(Names(List(fileSpec, 0x27)), "B _z a a.txt b dirlink link \xc3\xa4");
  }
  // What the search passed over, with its kind: the specials whatever the mask, but for a
  // search of directories only.
  alignas(8) unsigned char buf[61440];
  // The query takes an index from 0 upwards and stops giving NO_ERROR once the passed-over entries
  // are used up. It needs the search's handle, so it runs before DosFindClose.
  for (const std::uint32_t mask : {0x37u, 0x27u, 0x1037u}) {
    HDIR h = HDIR_CREATE;
    std::uint32_t n = 206;
    ASSERT_EQ(DosFindFirst("D:\\*", &h, mask, buf, sizeof buf, &n, FIL_QUERYEASIZEL), NO_ERROR);
    std::string s;
    FILEFINDBUF4L e;
    for (std::uint32_t i = 0; DosQueryFindPassed(h, i, &e) == NO_ERROR; ++i)
      s.append(s.empty() ? "" : " ").append(e.achName).append(":").append(std::to_string(e.attrFile));
    DosFindClose(h);
    const std::string fifo = "fifo:" + std::to_string(FILE_FIFO);
    // The ordinary file with the backslash is told with 0, not FILE_ARCHIVED: the query gives the
    // kind of an entry, not its stored attributes. The order is again by bytes: f, s, w.
    const std::string all =
        fifo + (haveSock ? " sock:" + std::to_string(FILE_SOCKET) : "") + " with\\backslash:0";
    EXPECT_EQ(s, mask == 0x1037u ? "" : all) << mask;
  }
}

TEST_F(Listing, AttributeMaskAndPatterns) {
  Map({{'D', "d"}});
  // The files have 1, 2, 3, 4 and 0 bytes, so that the sizes checked at the end also show that
  // each attribute belongs to the right entry.
  Write(P("d/normal"), "1");
  Write(P("d/hidden"), "22");
  Write(P("d/system"), "333");
  Write(P("d/readonly"), "4444");
  Write(P("d/plain"), "");  // archive cleared
  fs::create_directories(P("d/dir"));
  fs::create_directories(P("d/hdir"));
  if (!XattrsWork()) GTEST_SKIP() << "no user xattrs here";
  // The length 5 counts the zero after the four characters, so the stored value ends in a zero
  // byte. A plain literal would be stored without it.
  SetX(P("d/hidden"), "user.DOSATTRIB", std::string("0x22", 5));
  SetX(P("d/system"), "user.DOSATTRIB", std::string("0x24", 5));
  SetX(P("d/plain"), "user.DOSATTRIB", std::string("0x0", 4));
  SetX(P("d/hdir"), "user.DOSATTRIB", std::string("0x12", 5));
  chmod(P("d/readonly").c_str(), 0444);
  // The mask's low byte admits and its high byte requires. Mask 0 already gives normal, plain and
  // readonly; 0x02, 0x04 and 0x10 add hidden files, system files and directories. In 0x1012 the
  // low byte admits hidden entries and directories and 0x1000 then drops the files, which leaves
  // dir and hdir. With 0x1010, hdir is hidden and not admitted.
  struct Case {
    // "*.*" also matches names without a dot, and "?" stands for exactly one character: "?ir"
    // finds dir but not hdir.
    const char* fileSpec;
    std::uint32_t mask;
    const char* names;
  } cases[] = {
      {"D:\\*", 0x0000, "normal plain readonly"},
      {"D:\\*", 0x0002, "hidden normal plain readonly"},
      {"D:\\*", 0x0004, "normal plain readonly system"},
      {"D:\\*", 0x0010, "dir normal plain readonly"},
      {"D:\\*", 0x0037, "dir hdir hidden normal plain readonly system"},
      {"D:\\*", 0x0027, "hidden normal plain readonly system"},
      {"D:\\*", 0x1037, "dir hdir"},
      {"D:\\*", 0x2037, "hidden normal readonly system"},  // archive required
      {"D:\\*", 0x0137, "readonly"},
      {"D:\\*", 0x0237, "hdir hidden"},
      {"D:\\*", 0x1012, "dir hdir"},
      {"D:\\*", 0x1010, "dir"},
      {"D:\\*.*", 0x0037, "dir hdir hidden normal plain readonly system"},
      {"D:\\*e*", 0x0037, "hidden readonly system"},
      {"D:\\?ir", 0x0037, "dir"},
      {"D:\\no*match", 0x0037, ""},
  };
  for (const Case& c : cases) {
    APIRET end = 0;
    EXPECT_EQ(Names(List(c.fileSpec, c.mask, 61440, 206, nullptr, &end)), c.names)
        << c.fileSpec << " " << std::hex << c.mask;
    // Also holds for the pattern that matches nothing: an empty result ends with the same code as
    // a list read to its end.
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
  }
  std::vector<Listed> all = List("D:\\*", 0x37);
  std::map<std::string, std::pair<std::uint32_t, std::int64_t>> got;
  // Keyed by name, so these checks do not depend on the order, which the table above has already
  // settled.
  for (const Listed& l : all) got[l.name] = {l.attr, l.size};
  EXPECT_EQ(got["normal"], std::make_pair(FILE_ARCHIVED, std::int64_t{1}));
  EXPECT_EQ(got["hidden"], std::make_pair(FILE_HIDDEN | FILE_ARCHIVED, std::int64_t{2}));
  EXPECT_EQ(got["system"], std::make_pair(FILE_SYSTEM | FILE_ARCHIVED, std::int64_t{3}));
  EXPECT_EQ(got["readonly"], std::make_pair(FILE_READONLY | FILE_ARCHIVED, std::int64_t{4}));
  EXPECT_EQ(got["plain"], std::make_pair(FILE_NORMAL, std::int64_t{0}));
  // Directories are listed with size 0, whatever size the host reports for them.
  EXPECT_EQ(got["dir"], std::make_pair(FILE_DIRECTORY, std::int64_t{0}));
  EXPECT_EQ(got["hdir"], std::make_pair(FILE_DIRECTORY | FILE_HIDDEN, std::int64_t{0}));
}

TEST_F(Listing, SpecsNamingDirectories) {
  Map({{'D', "d"}});
  Write(P("d/x/f1"), "");
  Write(P("d/x/y/f2"), "");
  // Drives count from 1 for A, so 4 is D. Together with the current directory x this gives the
  // specs without a drive or a leading backslash their starting point.
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("x"), NO_ERROR);
  // "*", "D:*" and "y\\*" start from x, "\\*" from the root of the drive, and "..\\*" climbs from
  // x to that root. Drive letters may be lower case and slashes may lean either way. Neither "."
  // nor ".." is listed. A file used as a directory fails like a missing path, and an unmapped
  // drive has its own code.
  struct Case {
    const char* fileSpec;
    const char* names;
    APIRET end;
  } cases[] = {
      {"*", "f1 y", ERROR_NO_MORE_FILES},         {"D:*", "f1 y", ERROR_NO_MORE_FILES},
      {"D:\\x\\*", "f1 y", ERROR_NO_MORE_FILES},  {"d:/x/y/*", "f2", ERROR_NO_MORE_FILES},
      {"y\\*", "f2", ERROR_NO_MORE_FILES},        {"..\\*", "x", ERROR_NO_MORE_FILES},
      {"\\*", "x", ERROR_NO_MORE_FILES},          {"D:\\none\\*", "", ERROR_PATH_NOT_FOUND},
      {"D:\\x\\f1\\*", "", ERROR_PATH_NOT_FOUND}, {"Q:\\*", "", ERROR_INVALID_DRIVE},
  };
  for (const Case& c : cases) {
    APIRET end = 0;
    EXPECT_EQ(Names(List(c.fileSpec, 0x37, 61440, 206, nullptr, &end)), c.names) << c.fileSpec;
    EXPECT_EQ(end, c.end) << c.fileSpec;
  }
}

TEST_F(Listing, BatchesOverManyEntriesAndOneRecordBuffers) {
  Map({{'D', "d"}});
  std::vector<std::string> expected;
  // The number in front keeps every name unique. With i = 7 the name is 1007 and 240 letters, 244
  // bytes in all; with i = 8 it is 1008 and 8 letters.
  for (int i = 0; i < 500; ++i) {
    // Long and short names, so that both the count and the buffer size end batches.
    std::string name =
        std::to_string(1000 + i) + std::string(static_cast<std::size_t>(i % 7 == 0 ? 240 : i % 13), 'n');
    Write(P("d/" + name), "");
    expected.push_back(name);
  }
  for (int i = 0; i < 20; ++i) fs::create_directories(P("d/dir" + std::to_string(100 + i)));
  // std::string compares its characters as unsigned bytes, the same order the listing promises.
  std::sort(expected.begin(), expected.end());
  std::vector<std::uint32_t> batches;
  std::vector<Listed> files = List("D:\\*", 0x27, 61440, 206, &batches);
  // Stops the test on a wrong count, since the loop below indexes expected with positions from
  // files.
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].name, expected[i]);
  // No batch may exceed 206 entries, so 500 files need at least three: 206, 206 and 88.
  EXPECT_GE(batches.size(), 3u);
  // The walk's one-entry form: a single record and count 1.
  std::vector<std::uint32_t> ones;
  // The buffer has room for exactly one record with a name of full length, so that the longest
  // name would fit as well. Twenty directories must then come as twenty batches of one.
  std::vector<Listed> dirs = List("D:\\*", 0x1037, sizeof(FILEFINDBUF4L), 1, &ones);
  ASSERT_EQ(dirs.size(), 20u);
  EXPECT_EQ(dirs.front().name, "dir100");
  EXPECT_EQ(dirs.back().name, "dir119");
  EXPECT_EQ(ones, std::vector<std::uint32_t>(20, 1));
  // A buffer too small for even one entry.
  unsigned char tiny[40];
  HDIR h = HDIR_CREATE;
  std::uint32_t n = 1;
  // A buffer that cannot take the first entry is reported as such and not as an empty directory.
  EXPECT_EQ(DosFindFirst("D:\\*", &h, 0x37, tiny, sizeof tiny, &n, FIL_QUERYEASIZEL), ERROR_BUFFER_OVERFLOW);
  DosFindClose(h);
}

TEST_F(Listing, SearchesAreIndependentAndHandlesChecked) {
  Map({{'D', "d"}});
  Write(P("d/a/1"), "");
  Write(P("d/a/2"), "");
  Write(P("d/b/3"), "");
  alignas(8) unsigned char b1[sizeof(FILEFINDBUF4L)], b2[sizeof(FILEFINDBUF4L)];
  HDIR h1 = HDIR_CREATE, h2 = HDIR_CREATE;
  // Each search gets one entry at a time, so both are still open, with their positions kept apart,
  // when the calls alternate.
  std::uint32_t n = 1;
  ASSERT_EQ(DosFindFirst("D:\\a\\*", &h1, 0x37, b1, sizeof b1, &n, FIL_QUERYEASIZEL), NO_ERROR);
  n = 1;
  ASSERT_EQ(DosFindFirst("D:\\b\\*", &h2, 0x37, b2, sizeof b2, &n, FIL_QUERYEASIZEL), NO_ERROR);
  EXPECT_NE(h1, h2);
  EXPECT_STREQ(reinterpret_cast<FILEFINDBUF4L*>(b2)->achName, "3");
  n = 1;
  ASSERT_EQ(DosFindNext(h1, b1, sizeof b1, &n), NO_ERROR);
  // The first search goes on at its own second entry, although the other one began in between and
  // read a different directory.
  EXPECT_STREQ(reinterpret_cast<FILEFINDBUF4L*>(b1)->achName, "2");
  n = 1;
  EXPECT_EQ(DosFindNext(h2, b2, sizeof b2, &n), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(h1), NO_ERROR);
  // A search that ran to its end still holds its handle until it is closed. After the close, both
  // a further read and a second close are refused.
  EXPECT_EQ(DosFindClose(h2), NO_ERROR);
  n = 1;
  EXPECT_EQ(DosFindNext(h1, b1, sizeof b1, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(h1), ERROR_INVALID_HANDLE);
}

TEST_F(Listing, EntriesCarryTheEaSize) {
  Map({{'D', "d"}});
  Write(P("d/plain"), "");
  Write(P("d/with"), "");
  if (!XattrsWork()) GTEST_SKIP() << "no user xattrs here";
  SetX(P("d/with"), "user.Z", "12345");
  // The attribute value is kept in an xattr too, but is not an EA and must not be counted.
  SetX(P("d/with"), "user.DOSATTRIB", std::string("0x20", 5));
  std::vector<Listed> v = List("D:\\*", 0x37);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].cbList, 4u);
  // Just user.Z counts: 2 * (9 + 1 + 5) = 30, for a name of one byte and a value of five.
  EXPECT_EQ(v[1].cbList, 30u);
}

// The names no path can carry are never handed out; the query answers them by the search's mask,
// in byte order, while the search is open or has just ended at DosFindFirst.
TEST_F(Listing, NamesNoPathCarriesAreAnsweredApart) {
  // E holds nothing but a name with a backslash, so a search of it finds no entry to list and ends
  // at DosFindFirst.
  Map({{'D', "d"}, {'E', "e"}});
  Write(P("d/keep"), "k");
  Write(P("d/b\\x"), "12");
  Write(P("d/c\\z"), "");
  fs::create_directories(P("d/a\\y/in"));
  fs::create_symlink(P("d/keep"), P("d/l\\k"));     // a link is a file: passed over by its name
  ASSERT_EQ(mkfifo(P("d/f\\o").c_str(), 0644), 0);  // a FIFO is passed over whatever its name
  Write(P("e/x\\y"), "");
  // Writes the passed-over entries as one string, with "/" after a directory, "@" after a link and
  // "|" after a FIFO. The last code is kept to show that the query ran out of entries and was not
  // refused for its handle.
  const auto passed = [](HDIR h) {
    std::string s;
    FILEFINDBUF4L e;
    APIRET rc = NO_ERROR;
    for (std::uint32_t i = 0; (rc = DosQueryFindPassed(h, i, &e)) == NO_ERROR; ++i) {
      EXPECT_EQ(std::strlen(e.achName), e.cchName);
      // The query gives no sizes: b\\x has two bytes and is still told with 0.
      EXPECT_EQ(e.cbFile, 0);
      s.append(s.empty() ? "" : " ").append(e.achName).append((e.attrFile & FILE_DIRECTORY) != 0 ? "/" : "");
      if ((e.attrFile & FILE_LINK) != 0) s.append("@");
      if ((e.attrFile & FILE_FIFO) != 0) s.append("|");
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    return s;
  };
  alignas(8) unsigned char buf[61440];
  const std::string host = P("d").string() + "/";
  struct Case {
    std::string fileSpec;
    std::uint32_t mask;
    const char* listed;
    const char* passedOver;
  };
  // Mask and pattern choose among the passed-over names as they do among the listed ones: 0x1037
  // leaves just a\\y, and "D:\\c*" just c\\z. The spec built on the host path must give the same
  // answer as the one with the drive letter.
  for (const Case& c :
       {Case{"D:\\*", 0x37, "keep", "a\\y/ b\\x c\\z f\\o| l\\k@"}, Case{"D:\\*", 0x1037, "", "a\\y/"},
        Case{"D:\\*", 0x27, "keep", "b\\x c\\z f\\o| l\\k@"},
        Case{host + "*", 0x37, "keep", "a\\y/ b\\x c\\z f\\o| l\\k@"}, Case{"D:\\c*", 0x37, "", "c\\z"}}) {
    SCOPED_TRACE(c.fileSpec + " " + std::to_string(c.mask));
    HDIR h = HDIR_CREATE;
    std::uint32_t n = 206;
    const APIRET rc = DosFindFirst(c.fileSpec.c_str(), &h, c.mask, buf, sizeof buf, &n, FIL_QUERYEASIZEL);
    // With nothing to list the search reports the end and a count of 0, even though there are
    // names to be asked for through the query.
    EXPECT_EQ(rc, *c.listed == '\0' ? ERROR_NO_MORE_FILES : NO_ERROR);
    EXPECT_EQ(n, *c.listed == '\0' ? 0u : 1u);
    if (n == 1) {
      EXPECT_STREQ(reinterpret_cast<FILEFINDBUF4L*>(buf)->achName, c.listed);
    }
    EXPECT_EQ(passed(h), c.passedOver);
    DosFindClose(h);
    FILEFINDBUF4L e;
    EXPECT_EQ(DosQueryFindPassed(h, 0, &e), ERROR_INVALID_HANDLE);
  }
  // A search that ended at once stays queryable until the next one begins.
  HDIR h = HDIR_CREATE;
  std::uint32_t n = 206;
  ASSERT_EQ(DosFindFirst("E:\\*", &h, 0x37, buf, sizeof buf, &n, FIL_QUERYEASIZEL), ERROR_NO_MORE_FILES);
  EXPECT_EQ(passed(h), "x\\y");
  HDIR other = h + 1;
  n = 206;
  ASSERT_EQ(DosFindFirst("D:\\*", &other, 0x37, buf, sizeof buf, &n, FIL_QUERYEASIZEL), NO_ERROR);
  FILEFINDBUF4L e;
  // Beginning the search of D has let go of what the ended search of E had passed over, so its
  // handle no longer answers.
  EXPECT_EQ(DosQueryFindPassed(h, 0, &e), ERROR_INVALID_HANDLE);
  EXPECT_EQ(passed(other), "a\\y/ b\\x c\\z f\\o| l\\k@");
  DosFindClose(other);
  EXPECT_EQ(DosQueryFindPassed(HDIR_CREATE, 0, &e), ERROR_INVALID_HANDLE);
}

// A search with a pattern answers what a reading of the directory through its host path gives
// (names, order, attributes, sizes, what it passes over, how it ends), whether the directory is
// read for it or its listing was read before.
TEST_F(Listing, PatternsAnswerAsAReadingOfTheDirectory) {
  Map({{'D', "d"}});
  // Each file holds its own path as text, so sizes follow the names: 12 bytes for d/.zmr-1.tmp, 13
  // for d/.zmr-22.tmp. Some names just miss a pattern: .zmr-x.tmpx is not "*.tmp", and ctmp has no
  // dot but fits "*tmp".
  for (const char* f : {"d/.zmr-1.tmp", "d/.zmr-22.tmp", "d/.zmr-x.tmpx", "d/a.tmp", "d/b.txt", "d/B.TXT",
                        "d/.zmr-\\.tmp", "d/ctmp"})
    Write(P(f), f);
  fs::create_directories(P("d/.zmr-dir.tmp"));
  fs::create_symlink(P("d/b.txt"), P("d/.zmr-link.tmp"));
  ASSERT_EQ(mkfifo(P("d/.zmr-fifo.tmp").c_str(), 0644), 0);
  // Xattrs only enrich the comparison with a hidden file and an EA size other than 4. Without them
  // the test still runs, as both sides then read the same plain files.
  if (XattrsWork()) {
    SetX(P("d/.zmr-1.tmp"), "user.DOSATTRIB", std::string("0x22", 5));
    SetX(P("d/b.txt"), "user.note", "an EA");
  }
  const auto passed = [](const char* fileSpec, std::uint32_t mask) {
    alignas(8) unsigned char buf[4096];
    HDIR h = HDIR_CREATE;
    std::uint32_t n = 1;
    // The string begins with the code of DosFindFirst, so a search that ends differently fails the
    // comparison even when it passed over the same entries. One entry is asked for, so the query
    // is tried in the middle of longer searches.
    std::string s = std::to_string(DosFindFirst(fileSpec, &h, mask, buf, sizeof buf, &n, FIL_QUERYEASIZEL));
    FILEFINDBUF4L e;
    for (std::uint32_t i = 0; DosQueryFindPassed(h, i, &e) == NO_ERROR; ++i)
      s.append(" ").append(e.achName).append(":").append(std::to_string(e.attrFile));
    DosFindClose(h);
    return s;
  };
  // The lengths are compared first, which keeps the index valid in both lists; after that the
  // order counts as well as the fields.
  const auto same = [](const std::vector<Listed>& a, const std::vector<Listed>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].name != b[i].name || a[i].attr != b[i].attr || a[i].size != b[i].size ||
          a[i].cbList != b[i].cbList)
        return false;
    return true;
  };
  const std::string host = P("d").string() + "/";
  for (const char* pattern :
       {".zmr-*.tmp", "*.tmp", "?.t*", "*.TXT", "B*", "*tmp", "no*match", ".zmr-1.tmp"}) {
    for (const std::uint32_t mask : {0x37u, 0x27u, 0x1037u}) {
      SCOPED_TRACE(std::string(pattern) + " " + std::to_string(mask));
      const std::string search = std::string("D:\\") + pattern;
      const std::string hostSpec = host + pattern;
      APIRET hostEnd = 0;
      const std::vector<Listed> real = List(hostSpec.c_str(), mask, 61440, 206, nullptr, &hostEnd);
      const std::string realPassed = passed(hostSpec.c_str(), mask);
      for (const char* when : {"read for it", "from the listing before"}) {
        SCOPED_TRACE(when);
        // Each round starts from a cleared layer, so that the first search after it has no earlier
        // listing to draw on. The second round then lists the whole directory first, to give the
        // pattern search one.
        ResetOsForTests();
        if (std::strcmp(when, "read for it") != 0) List("D:\\*", 0x37);
        APIRET end = 0;
        EXPECT_TRUE(same(List(search.c_str(), mask, 61440, 206, nullptr, &end), real))
            << Names(List(search.c_str(), mask)) << " / " << Names(real);
        EXPECT_EQ(end, hostEnd);
        EXPECT_EQ(passed(search.c_str(), mask), realPassed);
        // One record at a time, as the sweep of staged names asks.
        EXPECT_TRUE(same(List(search.c_str(), mask, 61440, 1), real));
      }
    }
  }
}

// A pattern search after the program's own changes in the directory, and after another
// process's, sees them: a name made and written, a name deleted, a name made outside.
TEST_F(Listing, PatternsSeeTheChangesSinceTheListing) {
  Map({{'D', "d"}});
  Write(P("d/keep.txt"), "k");
  Write(P("d/.zmr-old.tmp"), "old");
  // The whole directory is listed before anything changes, so every later search could be answered
  // wrongly from an outdated listing.
  EXPECT_EQ(Names(List("D:\\*", 0x37)), ".zmr-old.tmp keep.txt");
  EXPECT_EQ(Names(List("D:\\.zmr-*.tmp", 0x37)), ".zmr-old.tmp");
  HFILE hf = 0;
  std::uint32_t action = 0;
  ASSERT_EQ(DosOpenL("D:\\.zmr-new.tmp", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                     OPEN_ACCESS_WRITEONLY, nullptr),
            NO_ERROR);
  std::uint32_t put = 0;
  ASSERT_EQ(DosWrite(hf, "12345", 5, &put), NO_ERROR);
  std::vector<Listed> now = List("D:\\.zmr-*.tmp", 0x37);
  ASSERT_EQ(Names(now), ".zmr-new.tmp .zmr-old.tmp");
  // The file is still open: the five bytes written must show in its size before the close. The
  // three that follow make it 8.
  EXPECT_EQ(now[0].size, 5);
  ASSERT_EQ(DosWrite(hf, "678", 3, &put), NO_ERROR);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  now = List("D:\\.zmr-*.tmp", 0x37);
  ASSERT_EQ(Names(now), ".zmr-new.tmp .zmr-old.tmp");
  EXPECT_EQ(now[0].size, 8);
  ASSERT_EQ(DosDelete("D:\\.zmr-old.tmp"), NO_ERROR);
  EXPECT_EQ(Names(List("D:\\.zmr-*.tmp", 0x37)), ".zmr-new.tmp");
  // Write goes to the host's file system directly, so the layer's own calls give it no hint of
  // this change.
  Write(P("d/.zmr-other.tmp"), "made by another process");
  EXPECT_EQ(Names(List("D:\\.zmr-*.tmp", 0x37)), ".zmr-new.tmp .zmr-other.tmp");
  EXPECT_EQ(Names(List("D:\\*", 0x37)), ".zmr-new.tmp .zmr-other.tmp keep.txt");
}

// A search of the current directory goes on reading it after the current directory moved on,
// after every listing it came with was replaced by others and after the layer let go of every
// directory it held: its entries are still examined, in the directory it began in.
TEST_F(Listing, ASearchOutlivesItsDirectoryBeingCurrent) {
  Map({{'D', "d"}});
  // File fN starts with N bytes, so f3 has 3 until it is rewritten below with 23.
  for (int i = 0; i < 6; ++i)
    Write(P("d/a/f" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 'x'));
  for (const char* d : {"d/b", "d/c", "d/e", "d/g", "d/h"}) Write(P(std::string(d) + "/x"), "x");
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("D:\\a"), NO_ERROR);
  alignas(8) unsigned char buf[4096];
  HDIR h = HDIR_CREATE;
  // One entry per call, so that five of the six files are still to come when the directory stops
  // being current.
  std::uint32_t n = 1;
  ASSERT_EQ(DosFindFirst("*", &h, 0x37, buf, sizeof buf, &n, FIL_QUERYEASIZEL), NO_ERROR);
  std::string seen = reinterpret_cast<FILEFINDBUF4L*>(buf)->achName;
  // The other directories, each current in turn and listed; a move makes the layer let go of
  // every directory it holds; the searched one is renamed behind the layer's back.
  for (const char* d : {"D:\\b", "D:\\c", "D:\\e", "D:\\g", "D:\\h"}) {
    ASSERT_EQ(DosSetCurrentDir(d), NO_ERROR);
    EXPECT_EQ(Names(List("*", 0x37)), "x") << d;
  }
  ASSERT_EQ(DosMove("D:\\b\\x", "D:\\b\\y"), NO_ERROR);
  // From here on the name D:\\a leads nowhere. A search that went back to its directory by path
  // would fail or stop early.
  fs::rename(P("d/a"), P("d/a2"));
  Write(P("d/a2/f3"), "grown since the listing");
  for (;;) {
    n = 1;
    const APIRET rc = DosFindNext(h, buf, sizeof buf, &n);
    if (rc == ERROR_NO_MORE_FILES) break;
    // Ends the test on any code but success or the normal end, which would otherwise keep this
    // loop running.
    ASSERT_EQ(rc, NO_ERROR);
    const auto* e = reinterpret_cast<FILEFINDBUF4L*>(buf);
    seen.append(" ").append(e->achName);
    if (std::strcmp(e->achName, "f3") == 0) {
      EXPECT_EQ(e->cbFile, 23);  // examined when handed out, its listing being gone
    }
  }
  DosFindClose(h);
  // The full list in order: no entry was lost or given twice across the changes.
  EXPECT_EQ(seen, "f0 f1 f2 f3 f4 f5");
  EXPECT_EQ(Names(List("D:\\a2\\*", 0x37)), "f0 f1 f2 f3 f4 f5");
  // The current directory is still D:\\h, the last one set, so going on with the old search has
  // not moved it.
  EXPECT_EQ(Names(List("*", 0x37)), "x");
}

}  // namespace
}  // namespace ostest
