// The OS/2 rules that hold whoever runs the program, open actions, and return codes from the
// host's errors.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/ea_list.h"
#include "os/linux/linux_os.h"
#include "os/split.h"
#include "os_fixture.h"

namespace ostest {
namespace {

// Checks the return codes and on-disk effects of the Dos file calls, and of the helpers for host
// errors, separated lists and EA lists. The fixture maps D: and E: to two folders and fills them
// with writable, read-only, empty and full entries; the tests act through drive paths and then
// look at the result through the host's own file calls. The delete and move tables run in order on
// one tree, so an entry used up by a successful row is gone for later rows. The tests of pieces
// and EA lists need no drives and work on memory alone.
class Rules : public OsTest {
 protected:
  // The base fixture comes first, and the drives are mapped before the Dos calls at the end. The
  // entries are made through host paths, so a fault in the calls under test cannot spoil the
  // starting tree.
  void SetUp() override {
    OsTest::SetUp();
    Map({{'D', "d"}, {'E', "e"}});
    Write(P("d/ro"), "keep");
    // The missing write bits are what make this file read-only, so they are taken away only after
    // the content is written.
    chmod(P("d/ro").c_str(), 0444);
    Write(P("d/rw"), "rw");
    Write(P("d/full/x"), "x");
    fs::create_directories(P("d/empty"));
    fs::create_directories(P("d/cur"));
    fs::create_directories(P("d/rodir"));
    chmod(P("d/rodir").c_str(), 0555);
    Write(P("d/xro"), "keep");
    Write(P("e/src"), "new");
    ASSERT_EQ(DosSetCurrentDir("D:\\cur"), NO_ERROR);
    // Drives count from 1 for A:, so 5 is E:. That leaves D:\cur as the current directory of a
    // drive that is not the default, and makes relative names resolve on E:.
    ASSERT_EQ(DosSetDefaultDisk(5), NO_ERROR);
  }
};

// Runs the refusals first, then checks that they left the tree as it was, and only then lifts the
// reasons for two of them (the current directory and the read-only attribute) to show that the
// same calls now succeed.
TEST_F(Rules, ReadOnlyNonEmptyAndCurrent) {
  bool xattrs = XattrsWork();
  // The length 5 takes in the terminating NUL after the four characters of 0x21, which is archived
  // (0x20) plus read-only (0x01).
  if (xattrs) SetX(P("d/xro"), "user.DOSATTRIB", std::string("0x21", 5));  // read-only in the xattr alone
  // Gives back only the return code of an open for writing. A handle that was opened against
  // expectation is closed again, so a failing check does not leak it into the later ones.
  auto openWrite = [](const char* name, std::uint32_t flags) {
    HFILE h;
    std::uint32_t action;
    APIRET rc = DosOpenL(name, &h, &action, 0, FILE_NORMAL, flags, OPEN_ACCESS_WRITEONLY, nullptr);
    if (rc == NO_ERROR) DosClose(h);
    return rc;
  };
  // The op member is a plain function pointer, so the lambdas in the table cannot capture
  // anything. The two rows that succeed stand last, because earlier rows still need D:\empty and
  // D:\rw to exist.
  struct Case {
    const char* what;
    APIRET (*op)();
    APIRET rc;
    bool needsXattrs;
  } cases[] = {
      {"delete read-only file", [] { return DosDelete("D:\\ro"); }, ERROR_ACCESS_DENIED, false},
      {"delete file read-only by DOSATTRIB", [] { return DosDelete("D:\\xro"); }, ERROR_ACCESS_DENIED, true},
      {"delete a directory as a file", [] { return DosDelete("D:\\empty"); }, ERROR_ACCESS_DENIED, false},
      {"remove non-empty directory", [] { return DosDeleteDir("D:\\full"); }, ERROR_ACCESS_DENIED, false},
      {"remove another drive's current directory", [] { return DosDeleteDir("D:\\cur"); },
       ERROR_CURRENT_DIRECTORY, false},
      {"remove read-only directory", [] { return DosDeleteDir("D:\\rodir"); }, ERROR_ACCESS_DENIED, false},
      {"remove a drive's root", [] { return DosDeleteDir("E:\\"); }, ERROR_ACCESS_DENIED, false},
      {"remove a file as a directory", [] { return DosDeleteDir("D:\\rw"); }, ERROR_PATH_NOT_FOUND, false},
      {"create existing directory", [] { return DosCreateDir("D:\\empty", nullptr); }, ERROR_ACCESS_DENIED,
       false},
      {"create below a missing one", [] { return DosCreateDir("D:\\no\\deeper", nullptr); },
       ERROR_PATH_NOT_FOUND, false},
      {"copy over read-only", [] { return DosCopy("E:\\src", "D:\\ro", DCPY_EXISTING); }, ERROR_ACCESS_DENIED,
       false},
      {"copy over DOSATTRIB read-only", [] { return DosCopy("E:\\src", "D:\\xro", DCPY_EXISTING); },
       ERROR_ACCESS_DENIED, true},
      {"remove empty directory", [] { return DosDeleteDir("D:\\empty"); }, NO_ERROR, false},
      {"delete writable file", [] { return DosDelete("D:\\rw"); }, NO_ERROR, false},
  };
  for (const Case& c : cases) {
    // Without xattrs nothing marks D:\xro as read-only, so these rows would delete or overwrite it
    // and the later check of its content would fail.
    if (c.needsXattrs && !xattrs) continue;
    EXPECT_EQ(c.op(), c.rc) << c.what;
  }
  EXPECT_EQ(openWrite("D:\\ro", OPEN_ACTION_OPEN_IF_EXISTS), ERROR_ACCESS_DENIED);
  // Replacing would empty the file, so this refusal has to come before any truncation; the content
  // check below would show it otherwise.
  EXPECT_EQ(openWrite("D:\\ro", OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW),
            ERROR_ACCESS_DENIED);
  if (xattrs) {
    EXPECT_EQ(openWrite("D:\\xro", OPEN_ACTION_OPEN_IF_EXISTS), ERROR_ACCESS_DENIED);
  }
  // A return code alone does not prove that nothing happened: a file could be emptied or removed
  // before the refusal is reported.
  EXPECT_EQ(Read(P("d/ro")), "keep");
  EXPECT_EQ(Read(P("d/xro")), "keep");
  EXPECT_TRUE(fs::exists(P("d/full/x")));
  EXPECT_TRUE(fs::exists(P("d/cur")));
  // This one is gone through the table's own successful row, not through the refused attempt to
  // delete it as a file.
  EXPECT_FALSE(fs::exists(P("d/empty")));
  // Once D: has moved on, its old current directory can go.
  ASSERT_EQ(DosSetCurrentDir("D:\\"), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("D:\\cur"), NO_ERROR);
  // Clearing read-only makes the file deletable again.
  FILESTATUS3L fs{};
  // The query fills the whole structure first, so that the set call hands back the file's own
  // stamps and changes just the attributes.
  ASSERT_EQ(DosQueryPathInfo("D:\\ro", FIL_STANDARDL, &fs, sizeof fs), NO_ERROR);
  fs.attrFile = FILE_NORMAL;
  ASSERT_EQ(DosSetPathInfo("D:\\ro", FIL_STANDARDL, &fs, sizeof fs, 0), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\ro"), NO_ERROR);
}

// The rows build on each other. E:\src must survive four refused moves, since the fifth row needs
// it as its source, and the sixth row moves on what the fifth has put at D:\target.
TEST_F(Rules, Move) {
  Write(P("d/target"), "old");
  Write(P("e/other"), "other");
  struct Case {
    const char* from;
    const char* to;
    APIRET rc;
  } cases[] = {
      {"E:\\src", "D:\\ro", ERROR_ACCESS_DENIED},
      {"E:\\src", "D:\\empty", ERROR_ACCESS_DENIED},
      {"E:\\missing", "D:\\target", ERROR_FILE_NOT_FOUND},
      {"E:\\src", "D:\\nodir\\x", ERROR_PATH_NOT_FOUND},
      {"E:\\src", "D:\\target", NO_ERROR},  // another drive on the same file system
      {"D:\\target", "moved", NO_ERROR},    // relative: E:'s root
      {"D:\\cur", "D:\\cur2", ERROR_CURRENT_DIRECTORY},
      {"D:\\full", "D:\\full2", NO_ERROR},
  };
  // Both names appear in the failure text, because E:\src is the source of several rows and would
  // not tell them apart.
  for (const Case& c : cases) EXPECT_EQ(DosMove(c.from, c.to), c.rc) << c.from << " -> " << c.to;
  // The content shows the whole path: "new" went from E:\src over the "old" text in D:\target, and
  // from there to the root of E:, as the bare name "moved" is taken on the default drive.
  EXPECT_EQ(Read(P("e/moved")), "new");
  EXPECT_FALSE(fs::exists(P("e/src")));
  EXPECT_FALSE(fs::exists(P("d/target")));
  EXPECT_EQ(Read(P("d/ro")), "keep");
  // A directory moves together with what it holds, so the file is looked up below the new name.
  EXPECT_TRUE(fs::exists(P("d/full2/x")));
}

// A FIFO is never opened, copied or deleted, and never replaced by a copy; a link is never
// opened (what it points to is never read or written through it).
TEST_F(Rules, SpecialFilesAreNeverTouchedAndLinksNeverOpened) {
  fs::create_symlink(P("d/rw"), P("d/link"));
  ASSERT_EQ(mkfifo(P("d/fifo").c_str(), 0644), 0);
  FILESTATUS3L fs{};
  // To a query, a delete or a copy that names it as the source, the FIFO counts as not there at
  // all. Opening it or copying onto it is refused instead, as the checks below show.
  EXPECT_EQ(DosQueryPathInfo("D:\\fifo", FIL_STANDARDL, &fs, sizeof fs), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("D:\\fifo"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosCopy("D:\\fifo", "E:\\", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  // The status is taken without following links, so even a dangling link left at this name would
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("e/fifo"))));
  for (const char* name : {"D:\\link", "D:\\fifo"}) {
    HFILE h;
    std::uint32_t action;
    // The flags allow both opening an existing entry and creating a missing one, so neither
    // presence nor absence can be the reason for the refusal; it comes from the kind of entry.
    EXPECT_EQ(
        DosOpenL(name, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 OPEN_ACCESS_READWRITE, nullptr),
        ERROR_ACCESS_DENIED)
        << name;
  }
  EXPECT_EQ(DosCopy("E:\\src", "D:\\fifo", DCPY_EXISTING), ERROR_ACCESS_DENIED);
  struct stat st {};
  // The check looks at the entry itself and its type, because mere existence would also hold if a
  // regular file had taken the FIFO's place.
  ASSERT_EQ(lstat(P("d/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(P("d/link")));
  EXPECT_EQ(Read(P("d/rw")), "rw");
}

// Writes one byte through each handle that opens, so the final content tells what the open did to
// the old text: "old" becomes "Wld" when it is kept and "W" when it is truncated.
TEST_F(Rules, OpenActions) {
  struct Case {
    const char* what;
    bool exists;
    std::uint32_t flags;
    std::uint32_t mode;
    APIRET rc;
    // Compared only when the open succeeds; the failing rows carry 0 here merely to fill the
    // column.
    std::uint32_t action;
    const char* after;  // content afterwards, nullptr: no file
  } cases[] = {
      {"open existing", true, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, NO_ERROR, FILE_EXISTED,
       "Wld"},
      {"replace existing", true, OPEN_ACTION_REPLACE_IF_EXISTS, OPEN_ACCESS_WRITEONLY, NO_ERROR,
       FILE_TRUNCATED, "W"},
      {"fail if exists", true, OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE,
       ERROR_OPEN_FAILED, 0, "old"},
      {"create new", false, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, OPEN_ACCESS_READWRITE,
       NO_ERROR, FILE_CREATED, "W"},
      {"fail if new", false, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, ERROR_OPEN_FAILED, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Each row starts from a known state. A missing file is no error for this call, which matters
    // for the first row and after a row that leaves no file.
    fs::remove(P("d/t"));
    if (c.exists) Write(P("d/t"), "old");
    HFILE h = 0;
    std::uint32_t action = 0;
    // The initial size of 100 must not show up as the file's length: the rows that create or
    // replace expect a content of just one byte.
    APIRET rc = DosOpenL("D:\\t", &h, &action, 100, FILE_NORMAL, c.flags, c.mode, nullptr);
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc == NO_ERROR) {
      EXPECT_EQ(action, c.action) << c.what;
      std::uint32_t n = 0;
      EXPECT_EQ(DosWrite(h, "W", 1, &n), NO_ERROR);
      EXPECT_EQ(n, 1u);
      EXPECT_EQ(DosClose(h), NO_ERROR);
    }
    // A null pointer stands for a missing file, which an empty string could not tell from an empty
    // one.
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(P("d/t"))) << c.what;
    } else {
      EXPECT_EQ(Read(P("d/t")), c.after) << c.what;
    }
  }
  // A read-only handle cannot write; the file pointer moves with 64-bit offsets.
  Write(P("d/t"), "0123456789");
  HFILE h;
  std::uint32_t action;
  ASSERT_EQ(DosOpenL("D:\\t", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY,
                     nullptr),
            NO_ERROR);
  std::uint32_t n = 0;
  EXPECT_EQ(DosWrite(h, "x", 1, &n), ERROR_INVALID_HANDLE);
  std::int64_t pos = -1;
  // Three bytes back from the end of ten gives position 7, and the read that follows returns the
  // remaining "789".
  EXPECT_EQ(DosSetFilePtrL(h, -3, FILE_END, &pos), NO_ERROR);
  EXPECT_EQ(pos, 7);
  char buf[16];
  EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
  EXPECT_EQ(std::string(buf, n), "789");
  // Reading at the end of the file is a success with a count of 0, so callers must look at the
  // count to stop.
  EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(DosSetFilePtrL(h, -1, FILE_BEGIN, &pos), ERROR_NEGATIVE_SEEK);
  // The offset is 21474836480, far behind the ten bytes of the file, and seeking there is allowed.
  // Its low 32 bits are all zero, so a cut to 32 bits would give 0 and be caught.
  EXPECT_EQ(DosSetFilePtrL(h, std::int64_t{5} << 32, FILE_BEGIN, &pos), NO_ERROR);
  EXPECT_EQ(pos, std::int64_t{5} << 32);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  // Nothing is opened in between, so the old handle value cannot have been given out again, and
  // both the second close and the read must fail.
  EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(h, buf, 1, &n), ERROR_INVALID_HANDLE);
  // A new file takes the attributes it is created with.
  ASSERT_EQ(DosOpenL("D:\\new", &h, &action, 0, FILE_READONLY, OPEN_ACTION_CREATE_IF_NEW,
                     OPEN_ACCESS_WRITEONLY, nullptr),
            NO_ERROR);
  // The read-only attribute given at creation does not bind the handle that created the file.
  EXPECT_EQ(DosWrite(h, "x", 1, &n), NO_ERROR);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(Attr("D:\\new"), FILE_READONLY | FILE_ARCHIVED);
}

TEST_F(Rules, HostErrorsBecomeReturnCodes) {
  // Through the operations, where a test can make the host fail.
  FILESTATUS3L fs{};
  // A name of 300 bytes is longer than the 255 that Linux file systems commonly allow for one
  // component.
  EXPECT_EQ(DosQueryPathInfo(("D:\\" + std::string(300, 'n')).c_str(), FIL_STANDARDL, &fs, sizeof fs),
            ERROR_FILENAME_EXCED_RANGE);
  // D:\rw is a file, so the path breaks off before its last component; hence a missing path and
  // not a missing file.
  EXPECT_EQ(DosQueryPathInfo("D:\\rw\\below", FIL_STANDARDL, &fs, sizeof fs), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosQueryPathInfo("D:\\rw", FIL_STANDARDL, &fs, 8), ERROR_BUFFER_OVERFLOW);
  // The buffer has its full size here, so the level is the only thing that can be refused.
  EXPECT_EQ(DosQueryPathInfo("D:\\rw", 99, &fs, sizeof fs), ERROR_INVALID_LEVEL);
  // The table itself, for the errors a test cannot make the host give.
  struct Case {
    int err;
    APIRET rc;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {ENOTEMPTY, ERROR_ACCESS_DENIED},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EROFS, ERROR_WRITE_PROTECT},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOTSUP, ERROR_EAS_NOT_SUPPORTED},
      {EIO, ERROR_GEN_FAILURE},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EBADF, ERROR_INVALID_HANDLE},
      {EHOSTDOWN, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) EXPECT_EQ(zos::MapErrno(c.err), c.rc) << std::strerror(c.err);
  // Where what the call was doing decides; any other error of that call takes the table's code.
  using zos::ErrnoContext;
  // The same host error can need different codes: ENOENT means a missing file by itself but a
  // missing path when met on the way, and ENOSPC means a full disk except while an xattr is
  // written.
  struct ContextCase {
    ErrnoContext context;
    int err;
    APIRET rc;
  } inContext[] = {
      {ErrnoContext::OnTheWay, ENOENT, ERROR_PATH_NOT_FOUND},
      {ErrnoContext::OnTheWay, EXDEV, ERROR_PATH_NOT_FOUND},
      {ErrnoContext::OnTheWay, ELOOP, ERROR_PATH_NOT_FOUND},
      {ErrnoContext::OnTheWay, EACCES, ERROR_ACCESS_DENIED},
      {ErrnoContext::NewEntry, ENOENT, ERROR_PATH_NOT_FOUND},
      {ErrnoContext::NewEntry, EXDEV, ERROR_NOT_SAME_DEVICE},
      {ErrnoContext::OpenNoWait, EWOULDBLOCK, ERROR_SHARING_VIOLATION},
      {ErrnoContext::OpenSource, ELOOP, ERROR_FILE_NOT_FOUND},
      {ErrnoContext::OpenSource, ENXIO, ERROR_FILE_NOT_FOUND},
      {ErrnoContext::Any, ENXIO, ERROR_NOT_READY},
      {ErrnoContext::Seek, EINVAL, ERROR_NEGATIVE_SEEK},
      {ErrnoContext::XattrWrite, ENOSPC, ERROR_EAS_DIDNT_FIT},
      {ErrnoContext::XattrWrite, ENOTSUP, ERROR_EAS_NOT_SUPPORTED},
      {ErrnoContext::Any, ENOSPC, ERROR_DISK_FULL},
  };
  for (const ContextCase& c : inContext)
    EXPECT_EQ(zos::MapErrno(c.err, c.context), c.rc)
        << static_cast<int>(c.context) << " " << std::strerror(c.err);
}

}  // namespace
}  // namespace ostest

namespace ostest {
namespace {

// The environment lists and the fault entries' fields are cut by one splitter: every separator
// starts a piece, so that an empty field keeps its place.
TEST(Pieces, EverySeparatorStartsAPiece) {
  struct Case {
    const char* text;
    char sep;
    std::vector<std::string> pieces;
  };
  // A text with n separators gives n + 1 pieces. The third row has three separators and so four
  // pieces, two of them empty, and the empty text still gives one.
  const Case cases[] = {
      {"", ';', {""}},
      {"D=/a", ';', {"D=/a"}},
      {"D=/a;;E=/b;", ';', {"D=/a", "", "E=/b", ""}},
      {"DosRead,,5", ',', {"DosRead", "", "5"}},
      {"DosRead,*,5,", ',', {"DosRead", "*", "5", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    zos::Pieces pieces(c.text, c.sep);
    // The pieces are views, so each is copied into a string for the comparison.
    for (std::string_view p; pieces.Next(&p);) got.emplace_back(p);
    EXPECT_EQ(got, c.pieces) << c.text;
  }
}

}  // namespace
}  // namespace ostest

namespace ostest {
namespace {

// The EA-list reader tells a well-formed chain from one that leaves its buffer or loops back.
TEST(EaList, WrittenListsReadBackAndBrokenOnesAreTold) {
  alignas(4) unsigned char buf[64] = {};
  ealist::FeaWriter w(buf, sizeof buf);
  ASSERT_TRUE(w.Fits(1, 3));
  // An entry has 8 bytes of fixed fields, the name with its NUL, and the value. This one takes 8 +
  // 2 + 3 = 13 bytes, padded to 16; the next takes 8 + 3 = 11, padded to 12.
  w.Add(0x80, "A", 3, "abc");
  w.Add(0, "BB", 0);
  w.Finish();
  EXPECT_EQ(ealist::ListSize(buf), 4u + 16u + 12u);  // each entry on a 4-byte boundary
  ealist::FeaReader r(buf, ealist::kListHead, ealist::ListSize(buf));
  ASSERT_EQ(r.Next(), ealist::Step::Entry);
  EXPECT_EQ(r.Current().Name(), "A");
  EXPECT_EQ(r.Current().Flags(), 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Current().Value()), 3), "abc");
  ASSERT_EQ(r.Next(), ealist::Step::Entry);
  EXPECT_EQ(r.Current().Name(), "BB");
  EXPECT_EQ(r.Next(), ealist::Step::End);

  // Ten bytes hold the fixed fields of the first entry but not its 13 bytes, which is an overrun.
  // Seven bytes do not even hold the fixed fields, which the reader tells apart as too short.
  EXPECT_EQ(ealist::FeaReader(buf, ealist::kListHead, 4 + 10).Next(), ealist::Step::Overrun);
  EXPECT_EQ(ealist::FeaReader(buf, ealist::kListHead, 4 + 7).Next(), ealist::Step::Short);
  // Stands after the other checks of this buffer, as it damages the list for good: the link of 16
  // becomes 4, which lies within the entry's own fixed fields.
  ealist::Put32(buf + 4, 4);  // the first entry's successor inside itself
  EXPECT_EQ(ealist::FeaReader(buf, ealist::kListHead, ealist::ListSize(buf)).Next(), ealist::Step::Overlap);

  alignas(4) unsigned char gea[32] = {};
  ealist::GeaWriter g(gea, sizeof gea);
  g.Add("A");
  // The names differ in length, so the reader reaches the second one only by following the stored
  // offsets.
  g.Add("XYZ");
  g.Finish();
  ealist::GeaReader names(gea);
  std::string_view name;
  ASSERT_EQ(names.Next(&name), ealist::Step::Entry);
  EXPECT_EQ(name, "A");
  ASSERT_EQ(names.Next(&name), ealist::Step::Entry);
  EXPECT_EQ(name, "XYZ");
  EXPECT_EQ(names.Next(&name), ealist::Step::End);
}

}  // namespace
}  // namespace ostest
