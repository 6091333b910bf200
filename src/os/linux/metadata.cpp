// The metadata of entries: stamps, attributes (mode bits and user.DOSATTRIB) and EAs (user xattrs).
#include "os/linux/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "os/ea_list.h"
#include "os/linux/dosattrib.h"
#include "os/linux/entry_at.h"
#include "os/linux/meta.h"
#include "os/sys/errno_map.h"
#include "os/sys/xattr_at.h"

namespace zos {
namespace {

constexpr char kDosAttribName[] = "user.DOSATTRIB";
constexpr std::uint32_t kAttrBits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
constexpr std::size_t kEaValueMax = 65535;
constexpr std::uint32_t kLinkAttr = FILE_ARCHIVED | FILE_LINK;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::uint16_t PackDate(const FDATE& d) {
  return static_cast<std::uint16_t>(d.day | (d.month << 5) | (d.year << 9));
}
std::uint16_t PackTime(const FTIME& t) {
  return static_cast<std::uint16_t>(t.twosecs | (t.minutes << 5) | (t.hours << 11));
}

}  // namespace

// Names Samba keeps for itself: never shown, never written as EAs. `name` is without "user.".
bool IsSambaName(std::string_view name) {
  static constexpr std::string_view kOwn[] = {"DOSATTRIB", "SAMBA_PAI", "SAMBA_STREAMS", "SmbReparse",
                                              "org.netatalk.Metadata"};
  for (std::string_view own : kOwn)
    if (EqualNoCase(name, own)) return true;
  constexpr std::string_view kStream = "DosStream.";
  return name.size() >= kStream.size() && EqualNoCase(name.substr(0, kStream.size()), kStream);
}

namespace {

// A day's distance from the zone's clock to UTC, where it is the same all that day.
struct DayOffset {
  std::int64_t day = INT64_MIN;
  long gmtoff = 0;
  bool even = false;  // the offset holds for the whole day
};
std::array<DayOffset, 4096> gDayOffsets;  // eleven years of days before two share a slot

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The broken-down local time of sec: the zone's offset is asked once per day (twice, at its
// first and last second) and the rest is arithmetic; a day on which the offset changes asks the
// C library for every time.
bool LocalTime(std::int64_t sec, std::tm* tm) {
  if (sec < 0 || sec > (std::int64_t{1} << 40)) {
    std::time_t t = static_cast<std::time_t>(sec);
    return localtime_r(&t, tm) != nullptr;
  }
  const std::int64_t day = FloorDiv(sec, 86400);
  DayOffset& d = gDayOffsets[static_cast<std::size_t>(day) % gDayOffsets.size()];
  if (d.day != day) {
    std::tm a{};
    std::tm b{};
    std::time_t t0 = static_cast<std::time_t>(day * 86400);
    std::time_t t1 = t0 + 86399;
    d.day = day;
    d.even = localtime_r(&t0, &a) != nullptr && localtime_r(&t1, &b) != nullptr && a.tm_gmtoff == b.tm_gmtoff;
    d.gmtoff = a.tm_gmtoff;
  }
  if (!d.even) {
    std::time_t t = static_cast<std::time_t>(sec);
    return localtime_r(&t, tm) != nullptr;
  }
  // Civil date of a day count (days since 1970-01-01).
  const std::int64_t local = sec + d.gmtoff;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t rest = local - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t mday = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  tm->tm_year = static_cast<int>(year - 1900);
  tm->tm_mon = static_cast<int>(month - 1);
  tm->tm_mday = static_cast<int>(mday);
  tm->tm_hour = static_cast<int>(rest / 3600);
  tm->tm_min = static_cast<int>(rest / 60 % 60);
  tm->tm_sec = static_cast<int>(rest % 60);
  return true;
}

}  // namespace

void ForgetDayOffsets() { gDayOffsets.fill(DayOffset{}); }

void ToFDateTime(std::int64_t sec, FDATE* date, FTIME* time) {
  std::tm tm{};
  if (!LocalTime(sec, &tm) || tm.tm_year < 80) {
    *date = FDATE{1, 1, 0};
    *time = FTIME{0, 0, 0};
    return;
  }
  if (tm.tm_year > 80 + 127) {
    *date = FDATE{31, 12, 127};
    *time = FTIME{29, 59, 23};
    return;
  }
  date->day = static_cast<std::uint16_t>(tm.tm_mday & 0x1F);
  date->month = static_cast<std::uint16_t>((tm.tm_mon + 1) & 0xF);
  date->year = static_cast<std::uint16_t>((tm.tm_year - 80) & 0x7F);
  time->twosecs = static_cast<std::uint16_t>((tm.tm_sec / 2) & 0x1F);
  time->minutes = static_cast<std::uint16_t>(tm.tm_min & 0x3F);
  time->hours = static_cast<std::uint16_t>(tm.tm_hour & 0x1F);
}

std::int64_t FromFDateTime(const FDATE& date, const FTIME& time) {
  std::tm tm{};
  tm.tm_year = date.year + 80;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = time.hours;
  tm.tm_min = time.minutes;
  tm.tm_sec = time.twosecs * 2;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

bool SameStamp(const FDATE& d1, const FTIME& t1, const FDATE& d2, const FTIME& t2) {
  return PackDate(d1) == PackDate(d2) && PackTime(t1) == PackTime(t2);
}

bool ZeroStamp(const FDATE& d, const FTIME& t) { return PackDate(d) == 0 && PackTime(t) == 0; }

void FillHost(const struct statx_timestamp& ts, FDATE* date, FTIME* time, HostStamp* host) {
  ToFDateTime(ts.tv_sec, date, time);
  host->sec = ts.tv_sec;
  host->nsec = ts.tv_nsec;
  host->date = *date;
  host->time = *time;
  host->valid = true;
}

namespace {

// The names of the xattrs into b.names, their bytes in b.namesLen. The kernel allocates a
// buffer of the size it is offered for every call: a page is asked first, the whole buffer only
// when the names do not fit in it.
APIRET ListNames(const XRef& ref, StatBuffers b) {
  constexpr std::size_t kFirstTry = 4096;
  if (b.names.size() < 65536) b.names.resize(65536);
  for (std::size_t offer = kFirstTry;; offer = b.names.size()) {
    ssize_t n = XList(ref, b.names.data(), offer);
    if (n >= 0) {
      b.namesLen = static_cast<std::size_t>(n);
      return NO_ERROR;
    }
    if (errno == ENOTSUP) {
      b.namesLen = 0;
      return NO_ERROR;
    }
    if (errno != ERANGE) return MapErrno(errno);
    if (offer < b.names.size()) continue;
    ssize_t need = XList(ref, nullptr, 0);
    if (need < 0) return MapErrno(errno);
    b.names.resize(static_cast<std::size_t>(need) + 4096);
  }
}

// The user EAs among the listed names, sorted by byte order: into b.eas (name without the
// prefix, value size).
void CollectNames(const XRef& ref, StatBuffers b, bool* hasDosAttrib) {
  b.eas.clear();
  if (hasDosAttrib != nullptr) *hasDosAttrib = false;
  for (std::size_t i = 0; i < b.namesLen;) {
    const char* name = b.names.data() + i;
    std::size_t len = std::strlen(name);
    i += len + 1;
    if (len <= 5 || std::strncmp(name, "user.", 5) != 0) continue;
    std::string_view bare(name + 5, len - 5);
    if (IsSambaName(bare)) {
      if (hasDosAttrib != nullptr && std::strcmp(name, kDosAttribName) == 0) *hasDosAttrib = true;
      continue;
    }
    if (bare.size() > 255) continue;
    ssize_t size = XGet(ref, name, nullptr, 0);
    if (size <= 0 || static_cast<std::size_t>(size) > kEaValueMax) continue;
    b.eas.push_back(EaName{static_cast<std::uint32_t>(name + 5 - b.names.data()),
                           static_cast<std::uint16_t>(bare.size()), static_cast<std::uint32_t>(size)});
  }
  const char* base = b.names.data();
  std::sort(b.eas.begin(), b.eas.end(), [base](const EaName& x, const EaName& y) {
    return std::string_view(base + x.off, x.len) < std::string_view(base + y.off, y.len);
  });
}

std::uint32_t SetSize(const std::vector<EaName>& eas) {
  if (eas.empty()) return 4;
  std::uint32_t sum = 0;
  for (const EaName& e : eas) sum += 9 + e.len + e.size;
  return 2 * sum;
}

// The attribute word of a stat'ed entry: the owner's write bit and user.DOSATTRIB.
std::uint32_t AttrOf(const XRef& ref, const struct statx& stx, bool known, bool hasDosAttrib) {
  bool isDir = S_ISDIR(stx.stx_mode);
  std::uint32_t a = isDir ? FILE_DIRECTORY : FILE_ARCHIVED;
  if (!known || hasDosAttrib) {
    char value[kDosAttribMax];
    ssize_t n = XGet(ref, kDosAttribName, value, sizeof value);
    std::uint32_t stored;
    if (n > 0 && ParseDosAttrib(value, static_cast<std::size_t>(n), &stored))
      a = (stored & kAttrBits) | (isDir ? FILE_DIRECTORY : 0);
  }
  if ((stx.stx_mode & S_IWUSR) == 0) a |= FILE_READONLY;
  return a;
}

}  // namespace

APIRET Metadata::ListEaNames(int dirfd, const char* rel, int fd) {
  return ListNames(XRef{fd, dirfd, rel}, Buffers());
}

APIRET Metadata::CollectEas(int dirfd, const char* rel, int fd, bool* hasDosAttrib) {
  CollectNames(XRef{fd, dirfd, rel}, Buffers(), hasDosAttrib);
  return NO_ERROR;
}

APIRET Metadata::ReadAttr(int dirfd, const char* rel, int fd, const struct statx& stx, bool known,
                          bool hasDosAttrib, std::uint32_t* attr) {
  *attr = AttrOf(XRef{fd, dirfd, rel}, stx, known, hasDosAttrib);
  return NO_ERROR;
}

APIRET StatCore(const Where& w, bool wantEaSize, bool tolerant, StatBuffers b, EntryInfo* info,
                int* statErr) {
  int flags = w.follow ? 0 : AT_SYMLINK_NOFOLLOW;
  b.listFailed = false;
  *statErr = 0;
  if (statx(w.dirfd, w.rel, flags, STATX_BASIC_STATS | STATX_BTIME, &info->stx) != 0) {
    *statErr = errno;
    return MapErrno(*statErr);
  }
  info->cbList = 4;
  if (S_ISLNK(info->stx.stx_mode)) {
    info->attr = kLinkAttr;
    if (wantEaSize) b.namesLen = 0;
    return NO_ERROR;
  }
  if (!S_ISREG(info->stx.stx_mode) && !S_ISDIR(info->stx.stx_mode)) return ERROR_FILE_NOT_FOUND;
  const XRef ref{-1, w.dirfd, w.rel};
  if (!wantEaSize) {
    info->attr = AttrOf(ref, info->stx, false, false);
    return NO_ERROR;
  }
  if (APIRET rc = ListNames(ref, b); rc != NO_ERROR) {
    // A listing still hands out an entry whose xattrs cannot be read: the failure then shows
    // where the entry is used, rather than the entry silently missing.
    if (!tolerant) return rc;
    b.namesLen = 0;
    b.listFailed = true;
  }
  bool hasDosAttrib = false;
  CollectNames(ref, b, &hasDosAttrib);
  info->cbList = SetSize(b.eas);
  info->attr = AttrOf(ref, info->stx, true, hasDosAttrib);
  return NO_ERROR;
}

// Stat an entry (following no link, unless a host path names it) and read its attributes, and with
// wantEaSize the size of its EA set. A link is the link itself: archived, no EAs, and no xattr
// call made on it (Linux refuses user xattrs on links). Devices, FIFOs and sockets answer 2.
APIRET Metadata::StatEntry(const Where& w, bool wantEaSize, EntryInfo* info, bool tolerant) {
  int err = 0;
  APIRET rc = StatCore(w, wantEaSize, tolerant, Buffers(), info, &err);
  return err == ENOENT ? paths_.AbsentCode(w) : rc;
}

namespace {

// user.DOSATTRIB for the attribute bits keep: the value found changed in its own form, or a new
// one only where a value other than the default must be kept. Samba keeps the read-only bit in
// the value alone, so a read-only entry needs one too where the file system keeps xattrs (the
// write bits carry it everywhere).
APIRET WriteDosAttrib(const XRef& ref, bool isDir, std::uint32_t keep) {
  char value[kDosAttribMax];
  ssize_t n = XGet(ref, kDosAttribName, value, sizeof value);
  int getErr = n < 0 ? errno : 0;
  char out[kDosAttribMax];
  std::size_t outLen = 0;
  const std::uint32_t dir = isDir ? FILE_DIRECTORY : 0;
  if (n > 0) {
    std::uint32_t old = 0;
    bool readable = ParseDosAttrib(value, static_cast<std::size_t>(n), &old);
    if (!readable) old = 0;
    std::uint32_t word = (old & ~(kAttrBits | FILE_DIRECTORY)) | keep | dir;
    if (old != word || !readable) outLen = RewriteDosAttrib(value, static_cast<std::size_t>(n), word, out);
  } else {
    if (n < 0 && getErr != ENODATA && getErr != ENOTSUP) return MapErrno(getErr);
    std::uint32_t def = isDir ? 0 : FILE_ARCHIVED;
    bool noXattrs = getErr == ENOTSUP;
    if ((keep & ~FILE_READONLY) != def && noXattrs) return ERROR_EAS_NOT_SUPPORTED;
    if (keep != def && !noXattrs) outLen = NewDosAttrib(keep | dir, out);
  }
  if (outLen > 0 && XSet(ref, kDosAttribName, out, outLen) != 0) return MapErrno(errno);
  return NO_ERROR;
}

}  // namespace

// Write the attribute word: in user.DOSATTRIB (changed in its own form, or created only when a
// value other than the default must be kept), and FILE_READONLY also in the mode's write bits.
// The value is written while the owner may write the file (user xattrs need that permission).
// ref is an open file or an entry held by HoldEntry, never a name.
APIRET Metadata::WriteAttr(const XRef& ref, const struct statx& stx, std::uint32_t attr) {
  if (S_ISLNK(stx.stx_mode)) return NO_ERROR;  // a link has none (and a chmod would follow it)
  bool isDir = S_ISDIR(stx.stx_mode);
  mode_t mode = stx.stx_mode & 07777;
  mode_t want = mode;
  if ((attr & FILE_READONLY) != 0)
    want = mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else if ((mode & S_IWUSR) == 0)
    want = mode | S_IWUSR;
  auto chmodTo = [&](mode_t m) {
    int r = ref.held ? ChmodHeld(ref.fd, m) : fchmod(ref.fd, m);
    return r == 0 ? NO_ERROR : MapErrno(errno);
  };
  if (want != mode && (want & S_IWUSR) != 0) {
    if (APIRET rc = chmodTo(want); rc != NO_ERROR) return rc;
  }
  if (APIRET rc = WriteDosAttrib(ref, isDir, attr & kAttrBits); rc != NO_ERROR) return rc;
  if (want != mode && (want & S_IWUSR) == 0) return chmodTo(want);
  return NO_ERROR;
}

// Last-write and last-access stamps of a FILESTATUS3L: an all-zero pair leaves that stamp alone,
// a pair unchanged since the query keeps the host's full precision.
APIRET Metadata::SetStamps(const XRef& ref, const FILESTATUS3L& fs) {
  struct timespec ts[2];
  auto pick = [](const FDATE& d, const FTIME& t, const HostStamp& h, struct timespec* out) {
    if (ZeroStamp(d, t)) {
      out->tv_sec = 0;
      out->tv_nsec = UTIME_OMIT;
    } else if (h.valid && SameStamp(d, t, h.date, h.time)) {
      out->tv_sec = static_cast<time_t>(h.sec);
      out->tv_nsec = static_cast<long>(h.nsec);
    } else {
      out->tv_sec = static_cast<time_t>(FromFDateTime(d, t));
      out->tv_nsec = 0;
    }
  };
  pick(fs.fdateLastAccess, fs.ftimeLastAccess, fs.hostLastAccess, &ts[0]);
  pick(fs.fdateLastWrite, fs.ftimeLastWrite, fs.hostLastWrite, &ts[1]);
  if (ts[0].tv_nsec == UTIME_OMIT && ts[1].tv_nsec == UTIME_OMIT) return NO_ERROR;
  int r = ref.held ? TimesHeld(ref.fd, ts) : futimens(ref.fd, ts);
  return r == 0 ? NO_ERROR : MapErrno(errno);
}

// Stamps first, then the attributes (the stamps need no write permission of the owner's process
// here). stx: the entry as its descriptor shows it.
APIRET Metadata::ApplyStandard(const XRef& ref, const struct statx& stx, const FILESTATUS3L& fs) {
  if (APIRET rc = SetStamps(ref, fs); rc != NO_ERROR) return rc;
  return WriteAttr(ref, stx, fs.attrFile);
}

void FillStatus(const EntryInfo& info, FILESTATUS3L* fs) {
  *fs = FILESTATUS3L{};
  const struct statx& s = info.stx;
  if ((s.stx_mask & STATX_BTIME) != 0)
    FillHost(s.stx_btime, &fs->fdateCreation, &fs->ftimeCreation, &fs->hostCreation);
  else
    FillHost(s.stx_mtime, &fs->fdateCreation, &fs->ftimeCreation, &fs->hostCreation);
  FillHost(s.stx_atime, &fs->fdateLastAccess, &fs->ftimeLastAccess, &fs->hostLastAccess);
  FillHost(s.stx_mtime, &fs->fdateLastWrite, &fs->ftimeLastWrite, &fs->hostLastWrite);
  bool isDir = S_ISDIR(s.stx_mode);
  fs->cbFile = isDir ? 0 : static_cast<std::int64_t>(s.stx_size);
  fs->cbFileAlloc = isDir ? 0 : static_cast<std::int64_t>(s.stx_blocks) * 512;
  fs->attrFile = info.attr;
}

// The EAs named by the GEA2LIST into the FEA2LIST, in that order; an EA that is not there comes
// back with no value (every one, for a link: none is asked).
APIRET Metadata::ReadEaList(int dirfd, const char* rel, EAOP2* eaop, bool link) {
  if (eaop->fpGEA2List == nullptr || eaop->fpFEA2List == nullptr) return ERROR_INVALID_PARAMETER;
  ealist::GeaReader names(eaop->fpGEA2List);
  ealist::FeaWriter out(eaop->fpFEA2List, ealist::ListSize(eaop->fpFEA2List));
  XRef ref{-1, dirfd, rel};
  for (std::string_view name;;) {
    const ealist::Step step = names.Next(&name);
    if (step == ealist::Step::End) break;
    if (step != ealist::Step::Entry) return ERROR_EA_LIST_INCONSISTENT;
    const auto cbName = static_cast<std::uint32_t>(name.size());
    if (!out.Fits(cbName, 0)) return ERROR_BUFFER_OVERFLOW;
    std::uint32_t room = 0;
    unsigned char* value = out.ValueAt(name, &room);
    std::uint32_t cbValue = 0;
    if (!link && !IsSambaName(name) && cbName > 0) {
      char xname[5 + 256];
      std::memcpy(xname, "user.", 5);
      std::memcpy(xname + 5, name.data(), cbName);
      xname[5 + cbName] = '\0';
      ssize_t n = XGet(ref, xname, value, room);
      if (n < 0) {
        if (errno == ERANGE) {
          ssize_t need = XGet(ref, xname, nullptr, 0);
          if (need >= 0 && static_cast<std::size_t>(need) > kEaValueMax)
            n = 0;
          else
            return ERROR_BUFFER_OVERFLOW;
        } else if (errno == ENODATA) {
          n = 0;
        } else {
          return MapErrno(errno);
        }
      }
      cbValue = static_cast<std::uint32_t>(n);
    }
    out.Add(0, name, static_cast<std::uint16_t>(cbValue));
  }
  out.Finish();
  return NO_ERROR;
}

// Write every FEA2 of the list; a value of length 0 deletes that EA. An EA the file system
// refuses does not keep the others from being written: the first refusal is answered at the end.
// A link keeps none: a deletion has nothing to do and a value is refused (282), with no call.
APIRET Metadata::WriteEaList(const XRef& ref, const FEA2LIST* list, bool link) {
  ealist::FeaReader entries(list, ealist::kListHead, ealist::ListSize(list));
  APIRET refused = NO_ERROR;
  for (;;) {
    const ealist::Step step = entries.Next();
    if (step == ealist::Step::End || step == ealist::Step::Short) break;
    if (step == ealist::Step::Overrun) return ERROR_EA_LIST_INCONSISTENT;
    const ealist::Fea e = entries.Current();
    const std::uint8_t cbName = e.NameLength();
    const std::uint16_t cbValue = e.ValueLength();
    const std::string_view name = e.Name();
    if (cbName == 0 || name.find('\0') != std::string_view::npos || IsSambaName(name))
      return ERROR_INVALID_EA_NAME;
    char xname[5 + 256];
    std::memcpy(xname, "user.", 5);
    std::memcpy(xname + 5, name.data(), cbName);
    xname[5 + cbName] = '\0';
    const unsigned char* value = e.Value();
    int err = 0;
    if (link) {
      if (cbValue != 0 && refused == NO_ERROR) refused = ERROR_EAS_NOT_SUPPORTED;
    } else if (cbValue == 0) {
      if (XRemove(ref, xname) != 0 && errno != ENODATA) err = errno;
    } else if (XSet(ref, xname, value, cbValue) != 0) {
      err = errno;
      if (RoomFreed(err)) err = XSet(ref, xname, value, cbValue) == 0 ? 0 : errno;
    }
    if (err != 0 && refused == NO_ERROR)
      refused = MapErrno(err, cbValue == 0 ? ErrnoContext::Any : ErrnoContext::XattrWrite);
  }
  return refused;
}

APIRET Metadata::EnumEas(int dirfd, const char* rel, int fd, std::uint32_t first, void* buf, std::uint32_t cb,
                         std::uint32_t* count) {
  if (APIRET rc = ListEaNames(dirfd, rel, fd); rc != NO_ERROR) return rc;
  if (APIRET rc = CollectEas(dirfd, rel, fd, nullptr); rc != NO_ERROR) return rc;
  ealist::FeaWriter out(buf, cb, 0);  // DENA2 entries from the buffer's first byte
  const std::uint32_t want = *count;
  for (std::size_t i = first - 1; i < eaNames_.size() && out.Count() < want; ++i) {
    const EaName& e = eaNames_[i];
    if (!out.Fits(e.len, 0)) {
      if (out.Count() == 0) return ERROR_BUFFER_OVERFLOW;
      break;
    }
    out.AddName(0, std::string_view(xattrNames_.data() + e.off, e.len), static_cast<std::uint16_t>(e.size));
  }
  *count = out.Count();
  return NO_ERROR;
}

}  // namespace zos
