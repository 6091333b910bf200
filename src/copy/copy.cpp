// File comparison and copy: bring the destination twin of one source file up to date, then its
// archive attributes into line.
#include "copy/copy.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cfg/ascii.h"
#include "copy/links.h"
#include "msg/msg.h"
#include "msg/progress.h"
#include "records/counters.h"
#include "records/settings.h"

namespace {

constexpr std::uint32_t kCopyBufSize = 1048576;
// The longest DstDir plus name that still leaves room for the separator and the zero in a path
// buffer of the run.
std::uint32_t MaxDirAndName() { return PathBufSize() - 2; }

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// Obtained by the first stream copy of the run and kept to the end.
std::unique_ptr<std::byte, FreeDeleter> gCopyBuf;

constexpr std::uint32_t kSrcOpenMode =
    OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;
constexpr std::uint32_t kDstOpenMode =
    OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_WRITEONLY;

void Fail(const char* text) {
  Count(Counter::FailFiles);
  WriteMsg(2, 'e', 0, text, nullptr);
}

void FailRc(APIRET rc, const char* text) {
  Count(Counter::FailFiles);
  SysErrText(rc);
  WriteMsg(2, 'e', 0, text, ErrText);
}

// A failure about a name of the source directory, which the text names alone: the line after it
// names the directory.
void FailRcIn(APIRET rc, const char* text) {
  Count(Counter::FailFiles);
  SysErrText(rc);
  WriteMsgAbout(2, 'e', text, ErrText, PathNote::In, gPassSettings.SrcDir.c_str());
}

// An open file that is closed when it goes out of scope, unless closed before.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { (void)Close(); }
  HFILE* Handle() { return &hf_; }
  HFILE Get() const { return hf_; }
  void Opened() { open_ = true; }
  APIRET Close() {
    if (!open_) return NO_ERROR;
    open_ = false;
    return DosClose(hf_);
  }

 private:
  HFILE hf_ = 0;
  bool open_ = false;
};

// The temporary file of a stream copy, under a staged name of this process's in the destination
// directory (so that what a killed run leaves is removed by the next one): removed when it goes
// out of scope unless it was put in place. Only a file this copy made is ever removed, so a name
// taken by a file of the user's is passed over. It may carry the source's read-only attribute by
// then, so a refusal is answered by resetting its attributes.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    (void)file_.Close();
    if (made_ && !keep_) Remove();
  }
  APIRET Create(const char* name);
  const char* Path() const { return path_; }
  OpenFile& File() { return file_; }
  void Keep() { keep_ = true; }

 private:
  void Remove() {
    DeleteStep failed{};
    (void)ResetAndDelete(path_, &failed);
  }

  char path_[kLongPathBufSize] = {};
  OpenFile file_;
  bool made_ = false;
  bool keep_ = false;
};

// Created empty under a staged name that no entry has and that is not the name being copied (the
// copy's length is what the reads deliver, not the listed size). 206 when the destination
// directory leaves no room for the name.
APIRET TempFile::Create(const char* name) {
  const PassSettings& ps = gPassSettings;
  APIRET rc = ERROR_OPEN_FAILED;
  for (int attempt = 0; attempt < 100 && rc == ERROR_OPEN_FAILED; ++attempt) {
    char staged[32];
    DosNewStagedName(staged, sizeof staged);
    if (EqualNoCase(name, staged)) continue;
    const std::size_t len = std::strlen(staged);
    if (ps.DstDir.len + len > MaxDirAndName()) return ERROR_FILENAME_EXCED_RANGE;
    ps.DstDir.Join({staged, len}, path_, sizeof path_);
    std::uint32_t action = 0;
    rc = DosOpenL(path_, file_.Handle(), &action, 0, FILE_NORMAL,
                  OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, kDstOpenMode, nullptr);
  }
  if (rc != NO_ERROR) return rc;
  file_.Opened();
  made_ = true;
  return NO_ERROR;
}

// One two-second unit before a last-write stamp held only in FDATE/FTIME fields (a stamp of
// 1980-01-01 00:00:00 stays).
void FieldsUnitBefore(FDATE* date, FTIME* time) {
  if (time->twosecs > 0) {
    --time->twosecs;
    return;
  }
  if (time->minutes > 0 || time->hours > 0 || date->day > 1 || date->month > 1 || date->year > 0) {
    time->twosecs = 29;
    if (time->minutes > 0) {
      --time->minutes;
      return;
    }
    time->minutes = 59;
    if (time->hours > 0) {
      --time->hours;
      return;
    }
    time->hours = 23;
    if (date->day > 1) {
      --date->day;
      return;
    }
    if (date->month > 1) {
      --date->month;
    } else {
      date->month = 12;
      --date->year;
    }
    constexpr std::uint16_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned year = 1980u + date->year;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const std::uint16_t days = date->month == 2 && !leap ? 28 : kDays[date->month - 1];
    date->day = static_cast<std::uint16_t>(days & 0x1F);
  }
}

// One two-second unit before the last-write stamp of a record that is to be written back: the
// host's stamp where the record has it (its FDATE/FTIME fields stay as queried, so that the layer
// writes the host's stamp, whatever its year), else the fields.
void UnitBefore(FILESTATUS3L* fs) {
  if (fs->hostLastWrite.valid)
    fs->hostLastWrite.sec -= 2;
  else
    FieldsUnitBefore(&fs->fdateLastWrite, &fs->ftimeLastWrite);
}

// A last-write stamp as the comparison takes it: the FDATE/FTIME fields, and the host's seconds
// where the side has them.
struct WriteStamp {
  std::uint16_t twoSecs, minutes, hours, day, month, year;
  bool host;
  std::int64_t sec;
};

WriteStamp StampOf(const FileRecord& r) {
  return {r.TwoSecs, r.Minutes, r.Hours, r.Day, r.Month, r.Year, r.HasHostSec, r.HostSec};
}

template <typename Status>
WriteStamp StampOf(const Status& s) {
  const FTIME& t = s.ftimeLastWrite;
  const FDATE& d = s.fdateLastWrite;
  return {t.twosecs, t.minutes, t.hours, d.day, d.month, d.year, s.hostLastWrite.valid, s.hostLastWrite.sec};
}

// Whether two last-write stamps fall in the same two-second unit: counted in UTC where both
// sides have the host's stamps (so over the host's whole range, and apart in the hour that a
// clock change repeats), else by the FDATE/FTIME fields.
bool SameUnit(const WriteStamp& a, const WriteStamp& b) {
  if (a.host && b.host) return TwoSecondUnit(a.sec) == TwoSecondUnit(b.sec);
  return a.twoSecs == b.twoSecs && a.minutes == b.minutes && a.hours == b.hours && a.day == b.day &&
         a.month == b.month && a.year == b.year;
}

// Whether a last-write stamp falls in a later two-second unit than another: in UTC where both
// sides have the host's stamps, else by the FDATE/FTIME fields, the year first.
bool LaterUnit(const WriteStamp& a, const WriteStamp& b) {
  if (a.host && b.host) return TwoSecondUnit(a.sec) > TwoSecondUnit(b.sec);
  const auto key = [](const WriteStamp& w) {
    return std::array<std::uint16_t, 6>{w.year, w.month, w.day, w.hours, w.minutes, w.twoSecs};
  };
  return key(a) > key(b);
}

// Whether the source's status after its data differs from the one before it.
bool Changed(const FILESTATUS3L& before, const FILESTATUS3L& after) {
  const HostStamp& h1 = before.hostLastWrite;
  const HostStamp& h2 = after.hostLastWrite;
  return before.cbFile != after.cbFile || !SameUnit(StampOf(before), StampOf(after)) ||
         (h1.valid && h2.valid && (h1.sec != h2.sec || h1.nsec != h2.nsec));
}

// The data of the open source into the open staged file, from the start to the end of the reads.
// false: failed (reported) or interrupted (the caller ends the run). *copied: the bytes written.
bool CopyData(HFILE src, HFILE dst, const char* name, const char* dstPath, std::int64_t* copied) {
  const PassSettings& ps = gPassSettings;
  std::byte* buf = gCopyBuf.get();
  for (;;) {
    if (DosInterrupted() != nullptr) return false;
    std::uint32_t got = 0;
    APIRET rc = DosRead(src, buf, kCopyBufSize, &got);
    if (rc != NO_ERROR) {
      FailRc(rc, FormatMsg("'%s%s%s'. DosRead:", ps.SrcDir.c_str(), ps.SrcDir.Sep(), name));
      return false;
    }
    if (got == 0) return true;
    // A short write is taken up again where it stopped; one that writes nothing is a full disk.
    for (std::uint32_t done = 0; done < got;) {
      std::uint32_t put = 0;
      rc = DosWrite(dst, buf + done, got - done, &put);
      if (rc == NO_ERROR && put == 0) rc = ERROR_DISK_FULL;
      if (rc != NO_ERROR) {
        FailRc(rc, FormatMsg("'%s'. DosWrite:", dstPath));
        return false;
      }
      done += put;
    }
    *copied += got;
    ProgressCopying(static_cast<std::uint64_t>(*copied));
  }
}

// The open source asked, through its handle, whether it changed while it was read (*changed). A
// copy of the new size whose stamp is in the new stamp's unit would be found equal: it then gets
// a stamp one unit before.
bool SourceAfter(HFILE src, const char* name, FILESTATUS3L& src3, std::int64_t copied, bool* changed) {
  const PassSettings& ps = gPassSettings;
  FILESTATUS3L after{};
  APIRET rc = DosQueryFileInfo(src, FIL_STANDARDL, &after, sizeof after);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("source file '%s%s%s' ignored. DosQueryFileInfo:", ps.SrcDir.c_str(),
                         ps.SrcDir.Sep(), name));
    return false;
  }
  *changed = Changed(src3, after);
  if (*changed && after.cbFile == copied && SameUnit(StampOf(src3), StampOf(after))) UnitBefore(&src3);
  return true;
}

// The staged copy put in place: the stamps (from before its data) and attributes set on the
// still open file, so that closing it changes nothing, then closed and renamed over the
// destination.
bool Publish(TempFile& tmp, const char* dstPath, FILESTATUS3L& src3) {
  APIRET rc = DosSetFileInfo(tmp.File().Get(), FIL_STANDARDL, &src3, sizeof src3);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("destination file '%s' ignored. DosSetFileInfo:", dstPath));
    return false;
  }
  rc = tmp.File().Close();
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("'%s'. DosClose:", dstPath));
    return false;
  }
  rc = DosMove(tmp.Path(), dstPath);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("'%s'. DosMove:", dstPath));
    return false;
  }
  tmp.Keep();
  return true;
}

// Copies the source (open in another process) by reading and writing it: into a new file in
// the destination directory that replaces the destination only when every byte is written and
// the stamps (from before the data was read) and attributes are set. The new file ends at the
// bytes actually read. Any failure, and an interruption, leave the old destination as it was.
// Carries no EAs. *changed: the source changed while it was read; the copy then has a stamp that
// the next comparison finds different. The source's status is asked through its handle, before
// and after the data, so that it is the file's as it is then, not as it was listed.
bool StreamCopy(const FileRecord& rec, const char* dstPath, bool* changed) {
  const PassSettings& ps = gPassSettings;
  const char* name = rec.Name;
  const LocalName local(name);  // the layer's form of the name; messages show the name itself
  std::uint32_t action = 0;
  OpenFile src;
  APIRET rc = DosOpenL(local.c_str(), src.Handle(), &action, 0, FILE_NORMAL,
                       OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, kSrcOpenMode, nullptr);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("'%s%s%s'. DosOpenL:", ps.SrcDir.c_str(), ps.SrcDir.Sep(), name));
    return false;
  }
  src.Opened();
  // The stamps the copy gets: the source's before its data.
  FILESTATUS3L src3{};
  rc = DosQueryFileInfo(src.Get(), FIL_STANDARDL, &src3, sizeof src3);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("source file '%s%s%s' ignored. DosQueryFileInfo:", ps.SrcDir.c_str(),
                         ps.SrcDir.Sep(), name));
    return false;
  }

  if (!gCopyBuf) gCopyBuf.reset(static_cast<std::byte*>(std::malloc(kCopyBufSize)));
  if (!gCopyBuf) {
    FailRc(ERROR_NOT_ENOUGH_MEMORY,
           FormatMsg("no copy buffer for '%s%s%s', ckipped.", ps.SrcDir.c_str(), ps.SrcDir.Sep(), name));
    return false;
  }

  TempFile tmp;
  rc = tmp.Create(name);
  if (rc == ERROR_FILENAME_EXCED_RANGE) {
    Fail(FormatMsg("too long destination path '%s%s%s', ckipped.", ps.DstDir.c_str(), ps.DstDir.Sep(), name));
    return false;
  }
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("'%s'. DosOpenL:", dstPath));
    return false;
  }

  std::int64_t copied = 0;
  if (!CopyData(src.Get(), tmp.File().Get(), name, dstPath, &copied)) return false;
  if (!SourceAfter(src.Get(), name, src3, copied, changed)) return false;
  (void)src.Close();
  // The source by its name once more, as the copy has always asked it: a source that went away
  // meanwhile fails the copy.
  FILESTATUS3L named{};
  rc = DosQueryPathInfo(local.c_str(), FIL_STANDARDL, &named, sizeof named);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("source file '%s%s%s' ignored. DosQueryPathInfo:", ps.SrcDir.c_str(),
                         ps.SrcDir.Sep(), name));
    return false;
  }
  return Publish(tmp, dstPath, src3);
}

// The destination's attributes queried, given to change (which answers false when they need no
// change) and set. A failure is reported as "destination file '...' <word>." and answers false.
template <typename Change>
bool ChangeDstAttrs(const char* dstPath, const char* word, Change change) {
  FILESTATUS3L dst3{};
  APIRET rc = DosQueryPathInfo(dstPath, FIL_STANDARDL, &dst3, sizeof dst3);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("destination file '%s' %s. DosQueryPathInfo:", dstPath, word));
    return false;
  }
  if (!change(dst3.attrFile)) return true;
  rc = DosSetPathInfo(dstPath, FIL_STANDARDL, &dst3, sizeof dst3, 0);
  if (rc != NO_ERROR) {
    FailRc(rc, FormatMsg("destination file '%s' %s. DosSetPathInfo:", dstPath, word));
    return false;
  }
  return true;
}

// Clear FILE_ARCHIVED of the destination (after a copy or a same file). false: failed (reported).
bool ClearDstArchive(const char* dstPath) {
  return ChangeDstAttrs(dstPath, "error", [](std::uint32_t& attr) {
    if ((attr & FILE_ARCHIVED) == 0) return false;
    attr &= ~FILE_ARCHIVED;
    return true;
  });
}

// A sharing violation on the source's attributes is no error: it counts in FailArchive only.
void ArchiveBusy(APIRET rc, bool query, const char* name) {
  Count(Counter::FailArchive);
  if (!MsgWanted(7)) return;
  SysErrText(rc);
  WriteMsg(7, 'd', 0,
           query ? FormatMsg("source file '%s' attributes error. DosQueryPathInfo:", name)
                 : FormatMsg("source file '%s' attributes error. DosSetPathInfo:", name),
           ErrText);
}

// With UseArchive: both copies lose their archive attribute. For a file found the same, the
// destination's attributes are those of its query and the source's those of the listing: a side
// that has no archive attribute needs no query.
void ResetArchives(const FileRecord& rec, bool same, const FILESTATUS4L& dst4, const char* dstPath) {
  const char* name = rec.Name;
  if ((!same || (dst4.attrFile & FILE_ARCHIVED) != 0) && !ClearDstArchive(dstPath)) return;
  if (same && (rec.Attr & FILE_ARCHIVED) == 0) return;
  const LocalName local(name);  // the layer's form of the name; messages show the name itself
  FILESTATUS3L src3{};
  APIRET rc = DosQueryPathInfo(local.c_str(), FIL_STANDARDL, &src3, sizeof src3);
  if (rc == ERROR_SHARING_VIOLATION) {
    ArchiveBusy(rc, true, name);
    return;
  }
  if (rc != NO_ERROR) {
    FailRcIn(rc, FormatMsg("source file '%s' error. DosQueryPathInfo:", name));
    return;
  }
  if ((src3.attrFile & FILE_ARCHIVED) == 0) return;
  src3.attrFile &= ~FILE_ARCHIVED;
  rc = DosSetPathInfo(local.c_str(), FIL_STANDARDL, &src3, sizeof src3, 0);
  if (rc == ERROR_SHARING_VIOLATION) {
    ArchiveBusy(rc, false, name);
  } else if (rc != NO_ERROR) {
    FailRcIn(rc, FormatMsg("source file '%s' error. DosSetPathInfo:", name));
  }
}

// A copy that the destination could not give every EA of its source. It is copied again (the EA
// sizes differ) and reported again on every run while that lasts.
void CopyLostEas(const char* dstPath) {
  Count(Counter::FailEA);
  SysErrText(ERROR_EAS_DIDNT_FIT);
  WriteMsg(2, 'e', 0, FormatMsg("destination file '%s' set EA error, DosCopy:", dstPath), ErrText);
}

// The EA size that takes part in the comparison: sizes below 30 (an empty set) count as 0.
std::uint32_t CmpEaSize(std::uint32_t cbList) { return gPassSettings.EaOn && cbList >= 30 ? cbList : 0; }

// A link and a file never compare equal, whatever their sizes and stamps.
bool DiffersFromDst(const FileRecord& rec, const FILESTATUS4L& d) {
  return ((rec.Attr ^ d.attrFile) & FILE_LINK) != 0 || rec.Size != static_cast<std::uint64_t>(d.cbFile) ||
         !SameUnit(StampOf(rec), StampOf(d)) || CmpEaSize(rec.EaSize) != CmpEaSize(d.cbList);
}

// The target texts of two links that agree in size (the target's length) and stamp: a link whose
// target changed within the stamp's two-second unit is still told apart. A side that cannot be
// read counts as different, so that the copy is tried (and its failure reported).
constexpr std::uint32_t kLinkTargetSize = 4097;  // the longest target the host allows, and its zero

bool SameLinkTarget(const char* src, const char* dstPath) {
  char srcTarget[kLinkTargetSize];
  char dstTarget[kLinkTargetSize];
  return DosQueryPathInfo(src, FIL_QUERYLINKTARGET, srcTarget, sizeof srcTarget) == NO_ERROR &&
         DosQueryPathInfo(dstPath, FIL_QUERYLINKTARGET, dstTarget, sizeof dstTarget) == NO_ERROR &&
         std::strcmp(srcTarget, dstTarget) == 0;
}

// The metadata of a file whose data is found equal: owner, permissions, ACLs and the other
// xattrs outside the EAs brought up to date where they differ. A failure is reported and counted;
// the file stays as it is.
void KeepFileMeta(const char* local, const char* dstPath) {
  std::uint32_t changed = 0;
  const APIRET rc = DosSyncMeta(local, dstPath, 0, &changed);
  if (changed != 0) {
    Count(Counter::FilesMeta);
    if (MsgWanted(7)) WriteMsg(7, 'd', 0, FormatMsg("  + set meta dst file '%s'", dstPath), nullptr);
  }
  if (rc != NO_ERROR) FailRc(rc, FormatMsg("destination file '%s' error. DosSyncMeta:", dstPath));
}

// Whether the destination (dst4, from its query) is the same as the source file: size, stamp and
// EA size, the compared attributes, and with CmpFileEA the EAs themselves, which are written when
// they alone differ.
bool SameAsDst(const FileRecord& rec, const FILESTATUS4L& dst4, const char* dstPath, const char* local) {
  const PassSettings& ps = gPassSettings;
  if (DiffersFromDst(rec, dst4)) return false;
  bool same = ps.CmpAttrMask == 0 || ((rec.Attr ^ dst4.attrFile) & ps.CmpAttrMask) == 0;
  if (same && (rec.Attr & FILE_LINK) != 0) same = SameLinkTarget(local, dstPath);
  // Before the EAs, whose writing would make the copy look newer than a change of its source.
  if (same && (rec.Attr & FILE_LINK) == 0) KeepFileMeta(local, dstPath);
  // An EA size of at most 4 is an empty set: two empty sets are equal without reading them.
  if (same && ps.EaOn && ps.CmpFileEA && (rec.EaSize > 4 || dst4.cbList > 4)) {
    const int ea = SetEA(dstPath, local, EaKind::File, EaMode::Set);
    if (ea == 1 && MsgWanted(7)) WriteMsg(7, 'd', 0, FormatMsg("  + set EA dst file '%s'", dstPath), nullptr);
    if (ea < 0) same = false;
  }
  return same;
}

// The copy itself: DosCopy, or the stream copy when the source is open elsewhere (*streamed).
// Counted and reported; false when it failed (reported) and nothing more is done for the file.
bool CopyFile(const FileRecord& rec, const char* local, const char* dstPath, bool* streamed) {
  const PassSettings& ps = gPassSettings;
  const char* name = rec.Name;
  bool changed = false;
  // DstDir with a closing backslash: DosCopy's target is a directory.
  char dstDirPath[kLongPathBufSize];
  ps.DstDir.Join({}, dstDirPath, sizeof dstDirPath);
  ProgressFile(name, rec.Size);
  APIRET rc = DosCopy(local, dstDirPath, DCPY_EXISTING);
  // The copy is in place without every EA: the file is copied, its EAs have failed.
  const bool easLost = rc == ERROR_EAS_DIDNT_FIT;
  if (easLost) {
    rc = NO_ERROR;
  } else if (rc == ERROR_SOURCE_CHANGED) {
    changed = true;
  } else if (rc == ERROR_SHARING_VIOLATION) {
    *streamed = true;
    if (!StreamCopy(rec, dstPath, &changed)) {
      ProgressNoCopy();
      CheckInterrupt();
      return false;
    }
  } else if (rc != NO_ERROR) {
    ProgressNoCopy();
    if (rc == ERROR_INTERRUPT) CheckInterrupt();
    FailRc(rc, FormatMsg("'%s' -> '%s' error. DosCopy:", name, ps.DstDir.c_str()));
    return false;
  }
  Count(Counter::FilesCopy);
  ProgressCopied(rec.Size);
  if (MsgWanted(7)) {
    WriteMsg(7, 'd', 0, FormatMsg("  + copy '%s%s%s'", ps.SrcDir.c_str(), ps.SrcDir.Sep(), name), nullptr);
  }
  if (easLost && ps.EaOn) CopyLostEas(dstPath);
  // The copy may hold parts of two versions; its stamp makes the next run copy it again.
  if (changed) {
    WriteMsg(2, 'w', 0,
             FormatMsg("source file '%s%s%s' changed while it was copied.", ps.SrcDir.c_str(),
                       ps.SrcDir.Sep(), name),
             nullptr);
  }
  return true;
}

// With KeepNewer: a destination file (not a directory in the file's place) whose last-write stamp
// is in a later unit than its source's holds work done after the copy it came from. It is left
// as it is, data, attributes, EAs and metadata alike, and so is its source; true when it is.
bool KeptNewer(const FileRecord& rec, const FILESTATUS4L& dst4, const char* dstPath) {
  if (!gPassSettings.KeepNewer || (dst4.attrFile & FILE_DIRECTORY) != 0) return false;
  if (!LaterUnit(StampOf(dst4), StampOf(rec))) return false;
  WriteMsg(2, 'w', 0, FormatMsg("destination file '%s' is newer than the source, kept.", dstPath), nullptr);
  return true;
}

}  // namespace

// A read-only, hidden or system destination is reset before it is replaced (a directory in the
// file's place is left as it is: the copy refuses it; a link has no attributes).
bool ResetDst(const char* dstPath) {
  return ChangeDstAttrs(dstPath, "ignored", [](std::uint32_t& attr) {
    attr = FILE_NORMAL;
    return true;
  });
}

APIRET ResetAndDelete(const char* path, DeleteStep* failed) {
  *failed = DeleteStep::Delete;
  APIRET rc = DosDelete(path);
  if (rc != ERROR_ACCESS_DENIED) return rc;
  FILESTATUS3L st{};
  rc = DosQueryPathInfo(path, FIL_STANDARDL, &st, sizeof st);
  if (rc != NO_ERROR) {
    *failed = DeleteStep::Query;
    return rc;
  }
  st.attrFile = FILE_NORMAL;
  rc = DosSetPathInfo(path, FIL_STANDARDL, &st, sizeof st, 0);
  if (rc != NO_ERROR) {
    *failed = DeleteStep::Reset;
    return rc;
  }
  return DosDelete(path);
}

void ProcessFile(FileRecord rec) {
  const PassSettings& ps = gPassSettings;
  const RunSettings& rs = gRunSettings;
  const char* name = rec.Name;
  const std::size_t nameLen = rec.NameLen;
  const LocalName local(name);  // the layer's form of the name; messages show the name itself

  if (ps.DstDir.len + nameLen > MaxDirAndName()) {
    Fail(FormatMsg("too long destination path '%s%s%s', ckipped.", ps.DstDir.c_str(), ps.DstDir.Sep(), name));
    return;
  }
  char dstPath[kLongPathBufSize];
  ps.DstDir.Join({name, nameLen}, dstPath, sizeof dstPath);

  FILESTATUS4L dst4{};
  const APIRET rc = DosQueryPathInfo(dstPath, FIL_QUERYEASIZEL, &dst4, sizeof dst4);
  const bool exists = rc == NO_ERROR;
  if (!exists && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
    FailRc(rc, FormatMsg("destination file '%s' ckipped. DosQueryPathInfo:", dstPath));
    return;
  }
  if (rs.ScanOnly) return;
  if (exists && KeptNewer(rec, dst4, dstPath)) return;
  // A later name of a source file of several names is made a name of the first one's copy.
  LinkLook look;
  if (ps.HardLinks && rec.Links > 1 && (rec.Attr & FILE_LINK) == 0 &&
      LaterName(rec, local.c_str(), dstPath, exists, dst4, &look))
    return;

  bool same = false;
  if (exists) {
    // A copy with more names than its source is shared with other files (a name that has left
    // the source's file): it gets a copy of its own, so that nothing set on it in place reaches
    // them.
    const bool shared = ps.HardLinks && dst4.cLinks > rec.Links;
    same = !rs.CopyAll && !shared && SameAsDst(rec, dst4, dstPath, local.c_str());
    if (same) {
      if (MsgWanted(9)) WriteMsg(9, 'd', 0, FormatMsg("  * same dst file '%s'", dstPath), nullptr);
    } else if ((dst4.attrFile & ~(FILE_ARCHIVED | FILE_LINK)) != 0 && (dst4.attrFile & FILE_DIRECTORY) == 0 &&
               !ResetDst(dstPath)) {
      return;
    }
  }

  bool streamed = false;
  if (!same && !CopyFile(rec, local.c_str(), dstPath, &streamed)) return;
  if (look.first) RememberFirst(look, dstPath);

  // A link has no attributes to reset: it reads as archived on both sides.
  if ((rec.Attr & FILE_LINK) != 0) return;
  if (ps.UseArchive && !streamed) {
    ResetArchives(rec, same, dst4, dstPath);
  } else if (!same && ps.CmpAttrMask != 0 && (rec.Attr & FILE_ARCHIVED) == 0) {
    // The new copy lacks the archive attribute as its source does.
    (void)ClearDstArchive(dstPath);
  }
}
