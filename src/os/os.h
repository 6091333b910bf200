// The file-system services of the program: every operating-system call lives behind these
// operations. They are named and shaped like the OS/2 Control Program, NLS and MSG services the
// program was written for, answer OS/2 return codes (0 for success) and never print.
//
// Drives are host directories (ZMR_DRIVES), attributes and EAs live in user xattrs as Samba
// keeps them, and the OS/2 rules (read-only entries, non-empty and current directories) hold
// whoever runs the program. README.md tells a user the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

using APIRET = std::uint32_t;
using HFILE = std::uint32_t;
using HDIR = std::uint32_t;

// Return codes the program meets.
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_INVALID_FUNCTION = 1;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_INVALID_ACCESS = 12;
inline constexpr APIRET ERROR_INVALID_DATA = 13;
inline constexpr APIRET ERROR_INVALID_DRIVE = 15;
inline constexpr APIRET ERROR_CURRENT_DIRECTORY = 16;
inline constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
inline constexpr APIRET ERROR_NO_MORE_FILES = 18;
inline constexpr APIRET ERROR_WRITE_PROTECT = 19;
inline constexpr APIRET ERROR_NOT_READY = 21;
inline constexpr APIRET ERROR_SEEK = 25;
inline constexpr APIRET ERROR_WRITE_FAULT = 29;
inline constexpr APIRET ERROR_READ_FAULT = 30;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
inline constexpr APIRET ERROR_LOCK_VIOLATION = 33;
inline constexpr APIRET ERROR_HANDLE_EOF = 38;
inline constexpr APIRET ERROR_NOT_SUPPORTED = 50;
inline constexpr APIRET ERROR_FILE_EXISTS = 80;
inline constexpr APIRET ERROR_CANNOT_MAKE = 82;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_INTERRUPT = 95;
inline constexpr APIRET ERROR_DEVICE_IN_USE = 99;
inline constexpr APIRET ERROR_OPEN_FAILED = 110;
inline constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_INVALID_NAME = 123;
inline constexpr APIRET ERROR_INVALID_LEVEL = 124;
inline constexpr APIRET ERROR_NEGATIVE_SEEK = 131;
inline constexpr APIRET ERROR_DIR_NOT_EMPTY = 145;
inline constexpr APIRET ERROR_BAD_PATHNAME = 161;
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr APIRET ERROR_INVALID_EA_NAME = 254;
inline constexpr APIRET ERROR_EA_LIST_INCONSISTENT = 255;
inline constexpr APIRET ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr APIRET ERROR_DIRECTORY = 267;
inline constexpr APIRET ERROR_EAS_DIDNT_FIT = 275;
inline constexpr APIRET ERROR_EA_FILE_CORRUPT = 276;
inline constexpr APIRET ERROR_EAS_NOT_SUPPORTED = 282;
inline constexpr APIRET ERROR_MR_MID_NOT_FOUND = 317;
// The layer's own codes, beyond every code of the platform's.
inline constexpr APIRET ERROR_SOURCE_CHANGED = 0xF000;  // DosCopy: done, but the source changed meanwhile

// File attributes.
inline constexpr std::uint32_t FILE_NORMAL = 0x0000;
inline constexpr std::uint32_t FILE_READONLY = 0x0001;
inline constexpr std::uint32_t FILE_HIDDEN = 0x0002;
inline constexpr std::uint32_t FILE_SYSTEM = 0x0004;
inline constexpr std::uint32_t FILE_DIRECTORY = 0x0010;
inline constexpr std::uint32_t FILE_ARCHIVED = 0x0020;
// The layer's own bits beyond the platform's: a symbolic link (listed as a file; it has no
// attributes of its own and reads as archived), and the kinds of special files a search passes
// over (DosQueryFindPassed), which are never listed, opened or copied.
inline constexpr std::uint32_t FILE_LINK = 0x00010000;
inline constexpr std::uint32_t FILE_FIFO = 0x00020000;
inline constexpr std::uint32_t FILE_SOCKET = 0x00040000;
inline constexpr std::uint32_t FILE_CHARDEV = 0x00080000;
inline constexpr std::uint32_t FILE_BLOCKDEV = 0x00100000;
inline constexpr std::uint32_t FILE_SPECIAL = FILE_FIFO | FILE_SOCKET | FILE_CHARDEV | FILE_BLOCKDEV;
inline constexpr std::uint32_t MUST_HAVE_READONLY = 0x0100;
inline constexpr std::uint32_t MUST_HAVE_HIDDEN = 0x0200;
inline constexpr std::uint32_t MUST_HAVE_SYSTEM = 0x0400;
inline constexpr std::uint32_t MUST_HAVE_DIRECTORY = 0x1000;
inline constexpr std::uint32_t MUST_HAVE_ARCHIVED = 0x2000;

// Information levels.
inline constexpr std::uint32_t FIL_STANDARD = 1;
inline constexpr std::uint32_t FIL_QUERYEASIZE = 2;  // also the level that writes an EA set
inline constexpr std::uint32_t FIL_QUERYEASFROMLIST = 3;
inline constexpr std::uint32_t FIL_STANDARDL = 11;
inline constexpr std::uint32_t FIL_QUERYEASIZEL = 12;
inline constexpr std::uint32_t FIL_QUERYEASFROMLISTL = 13;
inline constexpr std::uint32_t FIL_QUERYLINKTARGET = 0x100;  // the layer's own: a link's target text
inline constexpr std::uint32_t FIL_QUERYFILEID = 0x101;      // the layer's own: a FILEID

// DosSetPathInfo options.
inline constexpr std::uint32_t DSPI_WRTTHRU = 0x10;

// DosOpenL open flags (action on existing / on new).
inline constexpr std::uint32_t OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
inline constexpr std::uint32_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
inline constexpr std::uint32_t OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
inline constexpr std::uint32_t OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr std::uint32_t OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpenL open modes.
inline constexpr std::uint32_t OPEN_ACCESS_READONLY = 0x0000;
inline constexpr std::uint32_t OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr std::uint32_t OPEN_ACCESS_READWRITE = 0x0002;
inline constexpr std::uint32_t OPEN_SHARE_DENYREADWRITE = 0x0010;
inline constexpr std::uint32_t OPEN_SHARE_DENYWRITE = 0x0020;
inline constexpr std::uint32_t OPEN_SHARE_DENYREAD = 0x0030;
inline constexpr std::uint32_t OPEN_SHARE_DENYNONE = 0x0040;
inline constexpr std::uint32_t OPEN_FLAGS_NOINHERIT = 0x0080;
inline constexpr std::uint32_t OPEN_FLAGS_SEQUENTIAL = 0x0100;
inline constexpr std::uint32_t OPEN_FLAGS_RANDOM = 0x0200;
inline constexpr std::uint32_t OPEN_FLAGS_NO_CACHE = 0x1000;
inline constexpr std::uint32_t OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
inline constexpr std::uint32_t OPEN_FLAGS_WRITE_THROUGH = 0x4000;

// DosOpenL actions taken.
inline constexpr std::uint32_t FILE_EXISTED = 1;
inline constexpr std::uint32_t FILE_CREATED = 2;
inline constexpr std::uint32_t FILE_TRUNCATED = 3;

// DosSetFilePtrL methods.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

// DosCopy options.
inline constexpr std::uint32_t DCPY_EXISTING = 0x0001;
inline constexpr std::uint32_t DCPY_APPEND = 0x0002;
inline constexpr std::uint32_t DCPY_FAILEAS = 0x0004;

// DosCreateDir options.
inline constexpr std::uint32_t DCD_PRIVATE = 0x0001;  // open to the process's user only (0700)

// DosCopyDirInfo options.
inline constexpr std::uint32_t DCDI_ATTRS = 0x0001;  // permissions, owner and group, hidden and system
inline constexpr std::uint32_t DCDI_TIMES = 0x0002;  // the modification time

// DosSyncMeta options.
inline constexpr std::uint32_t DSM_NEW =
    0x0001;  // dst was made just now: its xattrs are compared in any case
inline constexpr std::uint32_t DSM_COMPARE =
    0x0002;  // nothing is written: *pfChanged tells whether anything would be

// DosFindFirst.
inline constexpr HDIR HDIR_CREATE = 0xFFFFFFFFu;
inline constexpr HDIR HDIR_SYSTEM = 1;

// DosEnumAttribute.
inline constexpr std::uint32_t ENUMEA_REFTYPE_FHANDLE = 0;
inline constexpr std::uint32_t ENUMEA_REFTYPE_PATH = 1;
inline constexpr std::uint32_t ENUMEA_LEVEL_NO_VALUE = 1;

// DosQueryFSAttach.
inline constexpr std::uint32_t FSAIL_QUERYNAME = 1;

// DosError.
inline constexpr std::uint32_t FERR_DISABLEHARDERR = 0x0000;
inline constexpr std::uint32_t FERR_ENABLEHARDERR = 0x0001;

// EA value types.
inline constexpr std::uint16_t EAT_BINARY = 0xFFFE;
inline constexpr std::uint16_t EAT_ASCII = 0xFFFD;

// The standard handles.
inline constexpr HFILE HFILE_STDOUT = 1;
inline constexpr HFILE HFILE_STDERR = 2;

// DosQueryHType: the kind of what a handle leads to, and of a device, whether it is a terminal.
inline constexpr std::uint32_t HANDTYPE_FILE = 0;
inline constexpr std::uint32_t HANDTYPE_DEVICE = 1;
inline constexpr std::uint32_t HANDTYPE_PIPE = 2;
inline constexpr std::uint32_t DEVATTR_TERMINAL = 0x0001;  // the layer's own: a terminal (a console or a pty)

// Dates and times of the file system: local time, two-second units, years since 1980. Stamps
// before 1980 or after 2107 are held as the first or the last one the fields can carry.
struct FDATE {
  std::uint16_t day : 5;
  std::uint16_t month : 4;
  std::uint16_t year : 7;
};
struct FTIME {
  std::uint16_t twosecs : 5;
  std::uint16_t minutes : 6;
  std::uint16_t hours : 5;
};

// The two-second unit of a host stamp: its seconds since the epoch (UTC) halved, rounded down
// also before the epoch. Two last-write stamps that both come from the host are equal when they
// fall in the same unit.
constexpr std::int64_t TwoSecondUnit(std::int64_t sec) { return sec / 2 - (sec % 2 < 0 ? 1 : 0); }

// The host's own stamps, kept beside the FDATE/FTIME fields they were read into: a record that a
// query filled and that is written back with unchanged FDATE/FTIME keeps the full precision.
struct HostStamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  FDATE date{};  // what sec converted to when the record was filled
  FTIME time{};
  bool valid = false;
};

// Level FIL_STANDARDL.
struct FILESTATUS3L {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  std::int64_t cbFile;
  std::int64_t cbFileAlloc;
  std::uint32_t attrFile;
  HostStamp hostCreation;
  HostStamp hostLastAccess;
  HostStamp hostLastWrite;
};

// Level FIL_QUERYEASIZEL.
struct FILESTATUS4L {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  std::int64_t cbFile;
  std::int64_t cbFileAlloc;
  std::uint32_t attrFile;
  std::uint32_t cbList;  // size of the EA set: 4 with no EAs
  HostStamp hostCreation;
  HostStamp hostLastAccess;
  HostStamp hostLastWrite;
  std::uint32_t cLinks;  // the entry's number of names (hard links) on the host
};

// One entry of a search at level FIL_QUERYEASIZEL. Entries follow one another in the caller's
// buffer, each at oNextEntryOffset from the previous one (0 in the last); an entry takes only the
// room its name needs, rounded up to the record's alignment.
struct FILEFINDBUF4L {
  std::uint32_t oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  std::int64_t cbFile;
  std::int64_t cbFileAlloc;
  std::uint32_t attrFile;
  std::uint32_t cbList;
  std::uint32_t cLinks;         // the entry's number of names (hard links) on the host
  std::int64_t secLastWrite;    // the host's last-write stamp, seconds since the epoch (UTC)
  std::uint8_t fHostLastWrite;  // 1: secLastWrite holds it; 0: the FDATE/FTIME fields alone
  std::uint8_t cchName;
  char achName[256];
};

// EA records, laid out in byte buffers as the platform lays them out:
//   FEA2LIST: uint32 cbList, then FEA2 entries.
//   FEA2:     uint32 oNextEntryOffset, uint8 fEA, uint8 cbName, uint16 cbValue,
//             name (cbName bytes) and its zero, then cbValue bytes of value; entries start on
//             4-byte boundaries, oNextEntryOffset is 0 in the last one.
//   GEA2LIST: uint32 cbList, then GEA2 entries.
//   GEA2:     uint32 oNextEntryOffset, uint8 cbName, name and its zero; 4-byte aligned.
//   DENA2:    the same layout as FEA2, without the value bytes (cbValue gives the value's size).
struct FEA2 {
  std::uint32_t oNextEntryOffset;
  std::uint8_t fEA;
  std::uint8_t cbName;
  std::uint16_t cbValue;
  char szName[1];
};
struct FEA2LIST {
  std::uint32_t cbList;
  FEA2 list[1];
};
struct GEA2 {
  std::uint32_t oNextEntryOffset;
  std::uint8_t cbName;
  char szName[1];
};
struct GEA2LIST {
  std::uint32_t cbList;
  GEA2 list[1];
};
using DENA2 = FEA2;

struct EAOP2 {
  GEA2LIST* fpGEA2List;
  FEA2LIST* fpFEA2List;
  std::uint32_t oError;
};

// DosQueryFSAttach at FSAIL_QUERYNAME: szName (the device, "D:"), then szFSDName, then the
// attach data, each zero-terminated, packed into rgFSAData.
struct FSQBUFFER2 {
  std::uint16_t iType;
  std::uint16_t cbName;
  std::uint16_t cbFSDName;
  std::uint16_t cbFSAData;
  char rgFSAData[783];
  const char* szName() const { return rgFSAData; }
  const char* szFSDName() const { return rgFSAData + cbName + 1; }
};

// The host identity of a directory (DosQueryPathIds): its device and inode number.
struct PATHID {
  std::uint64_t dev;
  std::uint64_t ino;
  bool operator==(const PATHID&) const = default;
};

// Level FIL_QUERYFILEID: the host identity of an entry (its device and inode number) and the
// number of names it has there.
struct FILEID {
  PATHID id;
  std::uint32_t cLinks;
};

struct COUNTRYCODE {
  std::uint32_t country;
  std::uint32_t codepage;
};

// Local date and time, plus the calendar time in whole seconds it was taken from.
struct DATETIME {
  std::uint8_t hours;
  std::uint8_t minutes;
  std::uint8_t seconds;
  std::uint8_t hundredths;
  std::uint8_t day;
  std::uint8_t month;
  std::uint16_t year;
  std::int16_t timezone;
  std::uint8_t weekday;  // 0 = Sunday
  std::int64_t epochSeconds;
};

// ---- Operations. Paths are drive-form ("D:\dir\name", "\dir" on the default drive, relative
// names against the default drive's current directory) or host paths beginning with "/".

// Whether a name begins as a drive does: a letter and a colon ("E:", "c:", "D:f.txt").
constexpr bool LooksLikeDrive(const char* name) {
  const char c = static_cast<char>(name[0] | 0x20);
  return c >= 'a' && c <= 'z' && name[1] == ':';
}

// A name of the current directory as the operations must be given it: one that looks like a
// drive would name that drive (or a place on it), so it goes as ".\E:"; any other name goes as it
// is. Messages show the name itself.
class LocalName {
 public:
  explicit LocalName(const char* name) : path_(name) {
    if (!LooksLikeDrive(name)) return;
    buf_[0] = '.';
    buf_[1] = '\\';
    std::size_t n = 0;
    for (; n < kMaxName && name[n] != '\0'; ++n) buf_[2 + n] = name[n];
    buf_[2 + n] = '\0';
    path_ = buf_;
  }
  LocalName(const LocalName&) = delete;
  LocalName& operator=(const LocalName&) = delete;
  const char* c_str() const { return path_; }

 private:
  static constexpr std::size_t kMaxName = 255;
  char buf_[2 + kMaxName + 1];
  const char* path_;
};

// The name as a user sees it: a path that LocalName wrote without its ".\".
constexpr const char* ShownName(const char* path) {
  return path != nullptr && path[0] == '.' && path[1] == '\\' && LooksLikeDrive(path + 2) ? path + 2 : path;
}

// Hard-error pop-ups; nothing to do on Linux.
APIRET DosError(std::uint32_t flags);

// *pdisknum: the default drive (1 = A:); *plogical: bit n-1 set for every drive n that exists.
// Fails (with the bad entry kept for DosGetMessage's insertion) when ZMR_DRIVES is malformed.
APIRET DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical);

// Makes drive disknum (1 = A:) the default drive; 15 when it does not exist.
APIRET DosSetDefaultDisk(std::uint32_t disknum);

// Makes dir the current directory of its drive (the default drive when it names none).
APIRET DosSetCurrentDir(const char* dir);

// The current directory of drive disknum (0 = default) without drive and leading backslash;
// "" at the root. *pcbBuf is the buffer size; 111 when it is too small (then it holds the need).
APIRET DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf);

// FIL_STANDARDL into FILESTATUS3L, FIL_QUERYEASIZEL into FILESTATUS4L, FIL_QUERYEASFROMLIST
// with an EAOP2: the EAs that its GEA2LIST names go into its FEA2LIST (whose cbList gives the
// room and comes back as the bytes used; a name without an EA comes back with no value).
// A symbolic link is the link itself, never what it points to: attributes FILE_ARCHIVED |
// FILE_LINK, EA size 4 (no EAs), its own stamps, and as its size the length of its target text.
// FIL_QUERYLINKTARGET: a link's target text and its zero into buf (111 when cb cannot hold them;
// 87 for anything but a link). FIL_QUERYFILEID: a FILEID (a link's own, never its target's). Devices, FIFOs
// and sockets answer 2; 2 for a missing entry, 3 for a missing directory on the way; 111 when cb is less than
// the record's size. Directories report size 0.
APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb);

// FIL_STANDARDL with a FILESTATUS3L: stamps (an all-zero FDATE/FTIME pair leaves that stamp
// alone) and attributes; size fields are ignored. Its attributes also say what the caller found
// there: FILE_LINK a link, FILE_DIRECTORY a directory, neither a file (a link there takes its own
// stamps only); an entry of another kind (a directory swapped for a link or a file since, say) is
// left alone and answers 3 where a directory was meant, else 2. Level FIL_QUERYEASIZE with an EAOP2: the
// FEA2LIST's entries are written, a cbValue of 0 deletes that EA. Every change goes through a descriptor of
// the entry itself, never through a link.
APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                      std::uint32_t options);

// 0 when the whole name matches the pattern, 1 when not: * takes any run of bytes (none too), ?
// exactly one; every other byte matches only itself (callers that ignore case map both sides
// first). The match of DosFindFirst's patterns, and of the selection rules.
int WildCmp(const char* name, const char* pattern);

// Lists the entries matching fileSpec (a name pattern with * and ? as WildCmp takes them, in the
// current directory or in the directory that fileSpec names) at FIL_QUERYEASIZEL, in byte order of names,
// regular files links (as files, FILE_LINK set) and directories only. *phdir HDIR_CREATE gets a new handle.
// *pcount: in, the most entries wanted; out, the entries written. 18 when nothing (more) matches.
APIRET DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf, std::uint32_t cb,
                    std::uint32_t* pcount, std::uint32_t level);
APIRET DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount);
APIRET DosFindClose(HDIR hdir);
// The entries a search passed over, so that a caller can say what it leaves out: the names no
// path can carry (a backslash in the name), and the special files (FIFOs, sockets, devices),
// which are never listed. Of those that match the search's pattern and whose kind its attribute
// mask takes (a directory needs FILE_DIRECTORY, anything else is left out by
// MUST_HAVE_DIRECTORY), the one numbered ulEntry (0 first), in byte order of names: *pEntry gets
// cchName, achName and attrFile (FILE_DIRECTORY, 0 for a regular file, FILE_LINK, or one of
// FILE_FIFO, FILE_SOCKET, FILE_CHARDEV, FILE_BLOCKDEV for a special file whatever its name),
// every other field 0. The directory entry's type tells the kind: an entry is stat'ed for it
// only where the file system gives no type.
// 18 when there is none (more). Asked of an open handle, or of the one whose DosFindFirst has just
// answered 18 (until its DosFindClose or the next DosFindFirst); 6 for any other.
APIRET DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry);

// Copies file src to dst (a file name, or an existing directory that receives src's name),
// with data, attributes, the exact modification time and the EAs; with DCPY_EXISTING over an
// existing file. The new file is put in place only when complete: a failure leaves the old
// destination as it was and no stray file. A link as src is copied as a link: its target text as
// it is now and its stamps (and owner, as root), made under a staged name and renamed over the
// target. A file or link as the target is replaced, never written through. 5 for a read-only,
// directory or special-file target, for a directory as src, and for an existing target without
// DCPY_EXISTING. EAs (user.* xattrs) the
// destination cannot keep: with DCPY_FAILEAS the copy fails with the refusal's code (282 where
// the destination keeps no xattrs, 275 where one does not fit) and the old destination stays.
// Without it, a destination that keeps no xattrs gets the copy without them; one that refuses
// some of them gets the copy all the same, and 275 (ERROR_EAS_DIDNT_FIT) tells that it lacks EAs.
// The copy gets the stamps src had before its data was read. ERROR_SOURCE_CHANGED: the copy is
// in place as with 0, but src changed while it was copied (its size, modification or change time
// differ from before its data); the copy may hold parts of both versions, and its stamp is then
// one that never compares equal to src's new one by size and two-second unit, so that the next
// comparison finds it different. A caller that does not tell this code apart takes it for a
// failure and keeps everything else as it was, which is safe (a move keeps its source). It is
// answered in place of 275 when both hold (the copy is made again next time, and the EAs then).
// ERROR_INTERRUPT: an interruption (DosCatchInterrupts) came during the transfer; nothing was
// put in place.
APIRET DosCopy(const char* src, const char* dst, std::uint32_t option);

// Makes link a further name of the regular file existing, which stays as it is: the new name is
// made under a staged name in link's directory and renamed over link, so that a file or link
// there is replaced at once and nothing behind a link is ever touched. NO_ERROR at once when
// link is a name of that file already. 5 for a directory, link or special file as existing, and
// for a read-only or directory target or a special file there; 17 (ERROR_NOT_SAME_DEVICE) when
// the two lie on different file systems, 82 (ERROR_CANNOT_MAKE) when the file has as many names
// as its file system allows: the target stays as it was then. Both are names of a drive (5 for a
// host path below its directory).
APIRET DosLinkFile(const char* existing, const char* link);

// Opens or creates a file as fsOpenFlags say (action on existing | action on new; 110 when the
// action is to fail) with the access of fsOpenMode (share modes and cache flags are accepted and
// have no effect); *pulAction: FILE_EXISTED, FILE_CREATED or FILE_TRUNCATED. A read-only file
// cannot be opened for writing or replaced (5), nor can a directory, link or device be opened
// (5). A new file gets ulAttribute and the EAs of peaop2's FEA2LIST (when these cannot be kept
// the file is removed again and the code returned, 282 without xattrs). cbFile is not used.
APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
                std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode,
                EAOP2* peaop2);
// Reads until cb bytes or the end of the file (*pcbActual 0 at the end); writes all cb bytes.
// Handle 1 is standard output, unbuffered. 6 for a handle that is not open (or, for a write, not
// open for writing).
APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual);
APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual);
APIRET DosClose(HFILE hf);
// Moves the file pointer (64-bit); 131 before the start of the file.
APIRET DosSetFilePtrL(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual);
// FIL_STANDARDL with a FILESTATUS3L, on an open file.
APIRET DosSetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb);

// FIL_STANDARDL (or FIL_STANDARD) into a FILESTATUS3L: the open file's stamps, size and attributes
// as the host has them now, asked through the handle and never answered from a listing, so that a
// caller sees what another process did to the file since it was listed or opened. 6 for a handle
// that is not open, 124 for another level, 111 when cb is less than the record's size.
APIRET DosQueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb);

// Renames the file at path from to path to (same drive), replacing an existing file there that is not
// read-only (5 when it is, or a directory or a link); the moved file keeps its data, attributes,
// stamps and EAs.
APIRET DosMove(const char* from, const char* to);

// The host identities of the directory that path names and of every directory above it on the
// host, nearest first, up to the host's root: above a drive's root too, so that drives mapped to
// nested host folders meet in one chain. Levels at the end of the path that do not exist, or are
// no directory (a file, a link), are left out: the chain begins at the nearest directory above
// them, and *pcMissing gets their number (0 when path itself is a directory). *pcIds: in, the
// room of pIds; out, the identities written (the chain is cut when the room is used up). 15 for a
// drive that does not exist, 5 when a directory on the way cannot be searched.
APIRET DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds, std::uint32_t* pcMissing);

// Creates a directory (with the EAs of peaop2's FEA2LIST when given); 5 when it exists, 3 when
// the directory above it does not. With DCD_PRIVATE it is made open to the process's user only,
// for a caller that gives it its permissions after (DosCopyDirInfo), so that it is never more
// open than they are; else with the host's default permissions.
APIRET DosCreateDir(const char* dir, EAOP2* peaop2, std::uint32_t options = 0);

// Opens file name for writing, for a file of the process's user such as a log of its own, in the
// folder below ('/'-joined names) beneath the host directory dir (absolute; its own links are
// followed, as the user set them). Every folder of below is reached without following a link
// (3 for a link, a file or nothing there that cannot be made) and made open to the process's
// user only when missing; the last one must be the user's own and writable by no one else, and
// name must be a regular file or absent (5 otherwise). fsOpenFlags: OPEN_ACTION_CREATE_IF_NEW
// with OPEN_ACTION_OPEN_IF_EXISTS (the write position at the end) or
// OPEN_ACTION_REPLACE_IF_EXISTS (emptied). A new file is open to the user only.
APIRET DosOpenPrivateFile(const char* dir, const char* below, const char* name, std::uint32_t fsOpenFlags,
                          HFILE* phf);

// Brings the host attributes of directory src onto directory dst, writing only what differs.
// DCDI_ATTRS: the permission bits (set-id and sticky bits too), owner and group (only when the
// process may give directories away, as root; a file system without owners keeps its own), and
// the hidden and system attributes. A process that is not root keeps its own read, write and
// search permission on dst until a DCDI_TIMES call for it, so that the directory can be filled
// first. DCDI_TIMES: the modification time (set after the directory's content, which changes
// it), and the exact permission bits held back by DCDI_ATTRS. A DCDI_TIMES call for the dst of
// the last DCDI_ATTRS calls answers at once when the layer has changed nothing since and the
// times were equal. 3 when either is not a directory, 5 for a drive's root as dst.
APIRET DosCopyDirInfo(const char* src, const char* dst, std::uint32_t options);
// Brings the metadata of dst up to src's, both regular files or both directories, writing only
// what differs and never the data: for a file its owner and group (as root) and permission bits
// (a directory's are DosCopyDirInfo's); for both the xattrs outside the program's EAs (the user.*
// xattrs other than Samba's own, which stay the EA calls' business): the POSIX ACLs, trusted.*
// and security.* (Samba's NT ACL) as root, and Samba's user.* values. dst's xattrs of that kind
// that src lacks are removed. Samba's user.DOSATTRIB is taken whole from src (create time and
// all), but with the attribute word dst has, which the caller's attribute rules decide; a src
// without one leaves dst's as it is. The xattrs are read only where src's change time is not
// older than dst's (dst was then written before src last changed), or with DSM_NEW. *pfChanged:
// 1 when anything was written, else 0. With DSM_COMPARE nothing is written (dst's stamps, change
// time included, stay as they are) and *pfChanged is 1 when anything would have been. Nothing is
// done for links and for entries of two kinds. 2 or 3 when either is missing, 5 for a drive's
// root as dst.
APIRET DosSyncMeta(const char* src, const char* dst, std::uint32_t options, std::uint32_t* pfChanged);

// Deletes a file, or a drive's link itself (never what it points to; a host path's link answers
// 2); 5 for a read-only file or a directory; devices, FIFOs and sockets are never deleted (2).
APIRET DosDelete(const char* file);
// Removes an empty directory; 5 when it is not empty, read-only or a drive's root, 16 when it is
// the current directory of any drive, 3 when it is not a directory.
APIRET DosDeleteDir(const char* dir);

// The file-system name of a drive ("D:") at FSAIL_QUERYNAME.
APIRET DosQueryFSAttach(const char* device, std::uint32_t ordinal, std::uint32_t level, FSQBUFFER2* buf,
                        std::uint32_t* pcb);

// Enumerates the EAs of a file or directory (by path for ENUMEA_REFTYPE_PATH) as DENA2 entries,
// in byte order of names, from entry number ulEntry (1 = first). *pcount: in, the most wanted
// (0xFFFFFFFF: all); out, the entries written.
APIRET DosEnumAttribute(std::uint32_t ulRefType, const void* pvFile, std::uint32_t ulEntry, void* pvBuf,
                        std::uint32_t cbBuf, std::uint32_t* pulCount, std::uint32_t ulInfoLevel);

// Upper-cases cb bytes of buf in place: ASCII letters, and in a UTF-8 locale (LC_ALL, LC_CTYPE,
// LANG) the letters whose upper case has the same length in UTF-8; other bytes stay.
APIRET DosMapCase(std::uint32_t cb, const COUNTRYCODE* pcc, char* buf);

// The one-line system text for msgnum ("SYS0002: ..."); 317 for codes without a text.
APIRET DosGetMessage(const char* const* pTable, std::uint32_t cTable, char* buf, std::uint32_t cbBuf,
                     std::uint32_t msgnum, const char* file, std::uint32_t* pcbMsg);

// The limit of open files.
APIRET DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH);
APIRET DosSetMaxFH(std::uint32_t cFH);

// The current local date and time.
APIRET DosGetDateTime(DATETIME* pdt);
// Local date and time of a calendar time in whole seconds.
APIRET DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt);

// The program's own full path in drive form, from the executable's real location.
APIRET DosQueryProgramPath(char* buf, std::uint32_t cb);

// Host services. These are no operations of the installed implementation (os_api.h): the host
// process answers them directly, whichever implementation is installed, so that a fake or the
// fault wrapper neither sees nor changes them. They touch no file of the trees.

// The value of environment variable name in *value (valid for the whole run); 203 when it is
// not set. The environment is the one the process was started with.
APIRET DosScanEnv(const char* name, const char** value);

// Whether name (a bare file name) has the form of the hidden names DosCopy stages its copies
// under (".zmr-PID-N.tmp", both numbers decimal without leading zeros); *stale: whether the
// process PID is no longer running, so that the file is a leftover of a run that was killed and
// may be removed. The calling process counts as gone (no staged copy of its own outlives the
// call that made it); the staged copy of another run still going is never stale.
bool DosStagedName(const char* name, bool* stale);

// A new name of that form into buf (size bytes; 32 hold any), with this process's PID and a
// number no staged name of this process had before, for the layer's copies and for a caller that
// stages a copy of its own. The name may still be taken (by a file of the user's): create it only
// where none exists.
void DosNewStagedName(char* buf, std::size_t size);

// What a standard handle (0 to 2) leads to: *pType HANDTYPE_FILE, HANDTYPE_DEVICE or HANDTYPE_PIPE
// (a socket counts as a pipe); *pAttr DEVATTR_TERMINAL for a terminal, else 0. 6 for a handle that
// is not open.
APIRET DosQueryHType(HFILE hf, std::uint32_t* pType, std::uint32_t* pAttr);

// The columns of the terminal a standard handle leads to; 1 (ERROR_INVALID_FUNCTION) when it
// leads to none or the terminal does not tell its size.
APIRET DosQueryTermCols(HFILE hf, std::uint32_t* pcCols);

// Milliseconds of a coarse monotonic clock (a few milliseconds' resolution; never set back), read
// without a system call where the host offers that.
std::uint64_t DosQueryMsCount();

// A watcher of DosCopy's data transfer on the program's own thread: after every chunk it moved,
// watch gets the bytes of the file copied so far and its listed size. nullptr: none. The copies
// the helpers make ahead are never watched (DosCopy takes them whole).
using CopyWatch = void (*)(std::uint64_t done, std::uint64_t size);
void DosWatchCopyBytes(CopyWatch watch);

// Bytes written to standard handle hf when a signal ends the process at once (a second
// interruption), so that what a terminal shows is left clean; len 0: none. text stays valid until
// the next call.
void DosSetSignalEndText(HFILE hf, const char* text, std::uint32_t len);

// Interruptions: from DosCatchInterrupts on, SIGINT, SIGTERM and SIGHUP do not end the process;
// the first one is only noted (system calls under way go on), and the program ends at its next
// safe point. A second one ends the process at once, by the signal's default action, when it
// comes half a second or more after the first; one sooner is taken for the same request.
APIRET DosCatchInterrupts();
// From here on the three signals wait and are never handled: for the run whose end is decided.
// One that came before is noted as ever (DosInterrupted). The layer's helper threads block every
// signal for their whole life, so that a held signal reaches no thread at all.
APIRET DosHoldInterrupts();
// The name of the signal noted ("SIGTERM"), nullptr while none came.
const char* DosInterrupted();

// Ends the process with the status (standard output needs no flush: screen writes are unbuffered).
[[noreturn]] void DosExit(int status);
