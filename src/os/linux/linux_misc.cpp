// File-system names, case mapping, system texts, handle limits, clock and program path.
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "os/linux/linux_os.h"
#include "os/split.h"

namespace zos {
namespace {

// Answers the platform calls that need little of the layer's file machinery: file-system names,
// upper-casing, message texts, handle limits, date and time, the program's own path and process
// exit. The calls that deal with drives run the drive table's Init before they consult it, and
// then translate between drive letters and host paths. Upper-casing keeps the locale it reads from
// the environment in the shared object until Reset clears it. The helpers ahead of the methods
// hold the lookup tables, the UTF-8 coding and the conversion to DATETIME. The global functions at
// the end all reach the one static object that Impl returns.
struct FsName {
  unsigned long magic;
  const char* name;
};

// Ext2, ext3 and ext4 share one magic number, so all three are reported as EXT4.
constexpr FsName kFsNames[] = {
    {0xEF53, "EXT4"},      {0x58465342, "XFS"},   {0x9123683E, "BTRFS"},   {0x01021994, "TMPFS"},
    {0x6969, "NFS"},       {0xFF534D42, "CIFS"},  {0xFE534D42, "CIFS"},    {0x517B, "SMBFS"},
    {0x4D44, "FAT"},       {0x2011BAB0, "EXFAT"}, {0x5346544E, "NTFS"},    {0x7366746E, "NTFS"},
    {0x858458F6, "RAMFS"}, {0x65735546, "FUSE"},  {0x794C7630, "OVERLAY"}, {0x2FC12FC1, "ZFS"},
    {0xF2F52010, "F2FS"},
};

// DosGetMessage searches these rows by code; a code without a row ends in ERROR_MR_MID_NOT_FOUND,
// so a new code needs a text here.
struct MsgText {
  APIRET rc;
  const char* text;
};

// Our own one-line texts for the codes the program meets.
constexpr MsgText kMessages[] = {
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file: too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available to process this command."},
    {ERROR_INVALID_ACCESS, "The access code is not valid."},
    {ERROR_INVALID_DATA, "The data is not valid."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_CURRENT_DIRECTORY, "The directory cannot be removed: it is a current directory."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The drive is not ready."},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_CANNOT_MAKE, "The directory or file cannot be created."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INTERRUPT, "The system call was interrupted."},
    {ERROR_DEVICE_IN_USE, "The device is in use."},
    {ERROR_OPEN_FAILED, "The system cannot open the file specified."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long for the buffer."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INVALID_NAME, "The file name, directory name, or volume label syntax is incorrect."},
    {ERROR_INVALID_LEVEL, "The system call level is not correct."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is not valid."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or path is too long."},
    {ERROR_INVALID_EA_NAME, "The extended attribute name is not valid."},
    {ERROR_EA_LIST_INCONSISTENT, "The extended attribute list is inconsistent."},
    {ERROR_DIRECTORY, "The directory name is not valid."},
    {ERROR_EAS_DIDNT_FIT, "The extended attributes did not fit."},
    {ERROR_EA_FILE_CORRUPT, "The extended attribute file is damaged."},
    {ERROR_EAS_NOT_SUPPORTED, "The file system does not support extended attributes."},
};

// The locale's name for the character type, as the C library would take it from the environment.
const char* CtypeLocaleName() {
  // The order is the precedence: LC_ALL beats LC_CTYPE, which beats LANG. A variable set to
  // nothing counts as unset, so an empty LC_ALL lets LANG decide.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && v[0] != '\0') return v;
  }
  return "C";
}

// Spelling is evened out before the search: "en_US.UTF-8" becomes "enus.utf8", which contains
// "utf8".
bool IsUtf8Name(const char* name) {
  std::string n;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p != '-' && *p != '_') n.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
  return n.find("utf8") != std::string::npos;
}

// Serves two checks: DecodeUtf8 rejects sequences longer than needed with it, and DosMapCase uses
// it to see that a mapped character fits in the same bytes.
int Utf8Length(std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Decode one UTF-8 sequence at p (n bytes left): its length, 0 when it is not valid.
int DecodeUtf8(const unsigned char* p, std::uint32_t n, std::uint32_t* cp) {
  // Reads p[0] without looking at n, so the caller must have at least one byte left.
  if (p[0] < 0x80) {
    *cp = p[0];
    return 1;
  }
  // The lead byte's high bits give the length; a stray continuation byte (0x80 to 0xBF) matches no
  // pattern and yields 0.
  int len = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || static_cast<std::uint32_t>(len) > n) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C3 A9 that gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
  std::uint32_t c = p[0] & (0x7Fu >> len);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3Fu);
  }
  // Refuses overlong forms (C0 80 decodes to 0, which needs one byte, not two), the surrogate
  // range and values past the end of Unicode.
  if (Utf8Length(c) != len || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  *cp = c;
  return len;
}

// The caller passes the length that Utf8Length gives for c and room for that many bytes. Bytes are
// filled from the last to the first, six bits at a time: 0xC9 with length 2 stores 0x89, then 0xC0
// | 3 = 0xC3.
void EncodeUtf8(std::uint32_t c, int len, unsigned char* p) {
  if (len == 1) {
    p[0] = static_cast<unsigned char>(c);
    return;
  }
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int i = len - 1; i > 0; --i) {
    p[i] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  p[0] = static_cast<unsigned char>(kLead[len] | c);
}

// ZMR_FSNAMES' name for a drive letter, "" when none.
std::string FsNameFromEnv(char letter) {
  const char* env = std::getenv("ZMR_FSNAMES");
  if (env == nullptr) return {};
  Pieces entries(env, ';');
  for (std::string_view entry; entries.Next(&entry);) {
    // Entries look like "C=NTFS"; the letter matches in either case and the first match wins. The
    // minimum of three characters skips an entry with an empty name, such as "C=".
    if (entry.size() >= 3 && entry[1] == '=' && (entry[0] | 0x20) == (letter | 0x20))
      return std::string(entry.substr(2));
  }
  return {};
}

// Breaks the time down in the process's local time zone, while epochSeconds keeps the unconverted
// value.
void FillDateTime(std::int64_t sec, long nsec, DATETIME* pdt) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  localtime_r(&t, &tm);
  pdt->hours = static_cast<std::uint8_t>(tm.tm_hour);
  pdt->minutes = static_cast<std::uint8_t>(tm.tm_min);
  pdt->seconds = static_cast<std::uint8_t>(tm.tm_sec);
  // One hundredth is 10,000,000 ns, so 999,999,999 ns gives 99.
  pdt->hundredths = static_cast<std::uint8_t>(nsec / 10000000);
  pdt->day = static_cast<std::uint8_t>(tm.tm_mday);
  pdt->month = static_cast<std::uint8_t>(tm.tm_mon + 1);
  pdt->year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  // The sign is turned round because tm_gmtoff counts seconds east: 7200 for UTC+2 becomes -120.
  pdt->timezone = static_cast<std::int16_t>(-tm.tm_gmtoff / 60);  // minutes west of UTC
  pdt->weekday = static_cast<std::uint8_t>(tm.tm_wday);
  pdt->epochSeconds = sec;
}

}  // namespace

// A name from ZMR_FSNAMES takes precedence over what the host reports. On input *pcb is the size
// of buf; on success it is the number of bytes used.
APIRET LinuxOsImpl::DosQueryFSAttach(const char* device, std::uint32_t, std::uint32_t level, FSQBUFFER2* buf,
                                     std::uint32_t* pcb) {
  if (device == nullptr || buf == nullptr || pcb == nullptr) return ERROR_INVALID_PARAMETER;
  if (level != FSAIL_QUERYNAME) return ERROR_INVALID_LEVEL;
  char c = device[0];
  // Accepts exactly a letter and a colon; "C:\" is refused.
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) || device[1] != ':' || device[2] != '\0')
    return ERROR_INVALID_DRIVE;
  paths_.Drives().Init();
  // Drives are numbered from 1, so 'C' and 'c' both give 3.
  std::uint32_t n = static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
  if (!paths_.Drives()[n].mapped) return ERROR_INVALID_DRIVE;
  std::string name = FsNameFromEnv(c);
  if (name.empty()) {
    struct statfs sf;
    if (fstatfs(paths_.Drives()[n].rootFd.Get(), &sf) != 0) {
      // O_PATH descriptors refuse fstatfs on some kernels: ask by path.
      if (statfs(paths_.Drives()[n].root.c_str(), &sf) != 0) return MapErrno(errno);
    }
    // Stays in place when the magic number is not in kFsNames; the call still succeeds.
    name = "UNKNOWN";
    for (const FsName& f : kFsNames)
      if (static_cast<unsigned long>(sf.f_type) == f.magic) name = f.name;
  }
  if (name.size() > 200) name.resize(200);
  // The variable part holds the drive with its NUL (3 bytes), the name with its NUL, and one
  // closing NUL for the empty attach data. For EXT4 that is 3 + 4 + 1 + 1 = 9 bytes after the
  // offset of rgFSAData.
  std::uint32_t need = static_cast<std::uint32_t>(offsetof(FSQBUFFER2, rgFSAData) + 3 + name.size() + 1 + 1);
  // A short buffer is left untouched and the caller gets the size to retry with.
  if (*pcb < need) {
    *pcb = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  // Compared by the final name, so a name set through ZMR_FSNAMES decides this too; the comparison
  // is case-sensitive.
  bool remote = name == "NFS" || name == "CIFS" || name == "SMBFS";
  buf->iType = remote ? 4 : 3;
  // The lengths leave out the terminating NULs, though the NULs are stored.
  buf->cbName = 2;
  buf->cbFSDName = static_cast<std::uint16_t>(name.size());
  buf->cbFSAData = 0;
  buf->rgFSAData[0] = static_cast<char>(c >= 'a' ? c - 32 : c);
  buf->rgFSAData[1] = ':';
  buf->rgFSAData[2] = '\0';
  std::memcpy(buf->rgFSAData + 3, name.c_str(), name.size() + 1);
  buf->rgFSAData[3 + name.size() + 1] = '\0';
  *pcb = need;
  return NO_ERROR;
}

// Upper-cases in place and never changes the byte count, so cb stays right for the caller. ASCII
// letters are mapped under every locale, other characters only when a UTF-8 locale was obtained.
APIRET LinuxOsImpl::DosMapCase(std::uint32_t cb, const COUNTRYCODE*, char* buf) {
  if (buf == nullptr && cb > 0) return ERROR_INVALID_PARAMETER;
  if (!localeRead_) {
    // The character set of the locale the environment names, as the C library would take it.
    localeRead_ = true;
    const char* name = CtypeLocaleName();
    if (IsUtf8Name(name)) {
      // Returns null when the named locale is not installed; C.UTF-8 is then tried, and if that
      // fails too only ASCII is mapped.
      utf8Locale_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (utf8Locale_ == static_cast<locale_t>(nullptr))
        utf8Locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    }
  }
  locale_t utf8 = utf8Locale_;
  auto* p = reinterpret_cast<unsigned char*>(buf);
  for (std::uint32_t i = 0; i < cb;) {
    if (p[i] < 0x80) {
      if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<unsigned char>(p[i] - 32);
      ++i;
      continue;
    }
    std::uint32_t c;
    int len = utf8 == static_cast<locale_t>(nullptr) ? 0 : DecodeUtf8(p + i, cb - i, &c);
    // Bytes that are not valid UTF-8 stay as they are, and decoding resumes at the very next byte.
    if (len == 0) {
      ++i;
      continue;
    }
    auto up = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(c), utf8));
    // A mapping of another length would shift the text after it, so it is skipped: U+0131 takes
    // two bytes but its upper case, plain I, takes one, and it is left alone.
    if (up != c && Utf8Length(up) == len) EncodeUtf8(up, len, p + i);
    i += static_cast<std::uint32_t>(len);
  }
  return NO_ERROR;
}

// The text is stored without a terminating NUL, so the caller must go by *pcbMsg.
// ERROR_FILE_NOT_FOUND, code 2, gives "SYS0002: The system cannot find the file specified."
APIRET LinuxOsImpl::DosGetMessage(const char* const*, std::uint32_t, char* buf, std::uint32_t cbBuf,
                                  std::uint32_t msgnum, const char*, std::uint32_t* pcbMsg) {
  if (buf == nullptr || pcbMsg == nullptr) return ERROR_INVALID_PARAMETER;
  const char* text = nullptr;
  for (const MsgText& m : kMessages)
    if (m.rc == msgnum) text = m.text;
  if (text == nullptr) return ERROR_MR_MID_NOT_FOUND;
  // Must come before Error() is asked, since a bad ZMR_DRIVES entry is reported as part of the
  // invalid-drive text.
  paths_.Drives().Init();
  char line[512];
  int n;
  if (msgnum == ERROR_INVALID_DRIVE && paths_.Drives().Error() != 0)
    n = std::snprintf(line, sizeof line, "SYS%04u: %s Malformed ZMR_DRIVES entry '%.300s'.", msgnum, text,
                      paths_.Drives().BadEntry().c_str());
  else
    n = std::snprintf(line, sizeof line, "SYS%04u: %s", msgnum, text);
  std::uint32_t len = static_cast<std::uint32_t>(n < 0 ? 0 : n);
  // snprintf returns the length the full text would have had, so a cut line must be brought back
  // to the 511 characters really in the buffer before the copy. A smaller cbBuf then cuts it
  // further without an error.
  if (len > sizeof line - 1) len = sizeof line - 1;
  if (len > cbBuf) len = cbBuf;
  std::memcpy(buf, line, len);
  *pcbMsg = len;
  return NO_ERROR;
}

// Changes the soft limit by a signed amount; a null or zero request only reads it. With a soft
// limit of 1024 and a hard limit of 4096, a request of 4000 ends at 4096, and one of -2000 ends at
// 0 instead of wrapping round.
APIRET LinuxOsImpl::DosSetRelMaxFH(std::int32_t* pcbReqCount, std::uint32_t* pcbCurMaxFH) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return MapErrno(errno);
  if (pcbReqCount != nullptr && *pcbReqCount != 0) {
    rlim_t want = rl.rlim_cur;
    if (*pcbReqCount > 0)
      want += static_cast<rlim_t>(*pcbReqCount);
    else
      want = want > static_cast<rlim_t>(-*pcbReqCount) ? want - static_cast<rlim_t>(-*pcbReqCount) : 0;
    if (want > rl.rlim_max) want = rl.rlim_max;
    rl.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return MapErrno(errno);
  }
  // The limit can be wider than 32 bits, or unlimited; it is then reported as 0xFFFFFFFF.
  if (pcbCurMaxFH != nullptr)
    *pcbCurMaxFH = rl.rlim_cur > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rl.rlim_cur);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetMaxFH(std::uint32_t cFH) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return MapErrno(errno);
  rlim_t want = cFH;
  // A count above the hard limit is lowered to it and the call still succeeds; DosSetRelMaxFH with
  // no request tells the limit in force.
  if (want > rl.rlim_max) want = rl.rlim_max;
  rl.rlim_cur = want;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return MapErrno(errno);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosGetDateTime(DATETIME* pdt) {
  if (pdt == nullptr) return ERROR_INVALID_PARAMETER;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return MapErrno(errno);
  FillDateTime(ts.tv_sec, ts.tv_nsec, pdt);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosTimeToDateTime(std::int64_t epochSeconds, DATETIME* pdt) {
  if (pdt == nullptr) return ERROR_INVALID_PARAMETER;
  // Whole seconds come in, so hundredths is 0.
  FillDateTime(epochSeconds, 0, pdt);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosQueryProgramPath(char* buf, std::uint32_t cb) {
  if (buf == nullptr || cb == 0) return ERROR_INVALID_PARAMETER;
  paths_.Drives().Init();
  char exe[PATH_MAX];
  // readlink adds no NUL, so one byte is kept back for the terminator.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return MapErrno(errno);
  exe[n] = '\0';
  std::string_view below;
  std::uint32_t drive = paths_.Drives().OfHostPath(exe, &below);
  std::string out;
  if (drive == 0) {
    out = exe;  // no drive holds it: the host path, which the layer accepts as a name too
  } else {
    // Drive 3 with "bin/tool" below its root gives "C:\bin\tool".
    out.push_back(static_cast<char>('A' + drive - 1));
    out += ":\\";
    for (char c : below) out.push_back(c == '/' ? '\\' : c);
  }
  // Unlike DosQueryFSAttach, this reports no needed size; buf is unchanged.
  if (out.size() + 1 > cb) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buf, out.c_str(), out.size() + 1);
  return NO_ERROR;
}

void LinuxOsImpl::DosExit(int status) {
  // Must come before _exit, which runs no destructors or atexit handlers and so would not wait for
  // the releases.
  FinishReleases();
  _exit(status);
}

LinuxOsImpl& Impl() {
  // Built on the first call, and initialised just once even when several threads arrive together.
  static LinuxOsImpl os;
  return os;
}

}  // namespace zos

OsApi& LinuxOs() { return zos::Impl(); }

// Also drops the stored locale, so the next DosMapCase reads the environment again.
void ResetLinuxOs() { zos::Impl().Reset(); }

void WatchCopySteps(CopySteps* steps) { zos::Impl().WatchCopySteps(steps); }
