// Pass preparation: both drives and their file systems, EA support of the destination, the
// source root made current; then the destination root, created level by level when missing.
#include "cfg/prepare.h"

#include <cstring>

#include "cfg/ascii.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "msg/report.h"
#include "os/ea_list.h"
#include "records/counters.h"
#include "records/settings.h"
#include "records/state.h"
#include "select/select.h"

namespace {

constexpr std::size_t kFsNameSize = 32;

bool DriveExists(std::uint32_t drive) {
  return drive >= 1 && drive <= 32 && (gRunState.DriveMap & (1u << (drive - 1))) != 0;
}

bool SameAscii(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

// The file-system rules of one side (NFS narrows the attribute comparison and drops the archive
// attribute; NDFS and TVFS on the destination only warn).
void FileSystemRules(const char* fs, std::uint32_t drive, bool dst) {
  PassSettings& p = gPassSettings;
  const char letter = DriveLetter(drive);
  if (dst && (SameAscii(fs, "NDFS") || SameAscii(fs, "TVFS"))) {
    PlainMsg('w', [&] {
      return FormatMsg(
          "'%s' FS found on destination drive '%c', EA support detection and attributes comparison may be "
          "wrong.",
          fs, letter);
    });
    return;
  }
  if (!SameAscii(fs, "NFS")) return;
  if (p.CmpAttrMask != 0) {
    p.CmpAttrMask &= FILE_READONLY;
    if (p.CmpAttrMask != 0) {
      if (dst) {
        PlainMsg('w', [&] {
          return FormatMsg("'%s' FS found on destination drive '%c', compare only READONLY attribute.", fs,
                           letter);
        });
      } else {
        PlainMsg('w', [&] {
          return FormatMsg("'%s' FS found on source drive '%c', compare only READONLY attribute.", fs,
                           letter);
        });
      }
    } else if (dst) {
      PlainMsg('w', [&] {
        return FormatMsg("'%s' FS found on destination drive '%c', attributes comparison disabled.", fs,
                         letter);
      });
    } else {
      PlainMsg('w', [&] {
        return FormatMsg("'%s' FS found on source drive '%c', attributes comparison disabled.", fs, letter);
      });
    }
  }
  if (p.UseArchive) {
    p.UseArchive = false;
    if (dst) {
      PlainMsg('w', [&] {
        return FormatMsg("'%s' FS found on destination drive '%c', using ARCHIVE disabled.", fs, letter);
      });
    } else {
      PlainMsg('w', [&] {
        return FormatMsg("'%s' FS found on source drive '%c', using ARCHIVE disabled.", fs, letter);
      });
    }
  }
}

// A failed call about a pass's drive: "drive 'X' error, PathDst (or PathSrc) '...' ignored.", then
// the call.
void DriveError(APIRET rc, char letter, const char* path, bool dst, const char* call) {
  SysErrMsg(rc, [&] {
    return FormatMsg("drive '%c' error, %s '%s' ignored. %s", letter, dst ? "PathDst" : "PathSrc", path,
                     call);
  });
}

// The checks of one drive: present, file system, root readable. path is the pass's value of
// that side, for the messages.
bool CheckDrive(std::uint32_t drive, const char* root, const char* path, bool dst) {
  const char letter = DriveLetter(drive);
  if (!DriveExists(drive)) {
    PlainMsg('w', [&] { return FormatMsg("non-existant drive '%c' specified in '%s'.", letter, path); });
    if (dst) {
      PlainMsg('e', [&] { return FormatMsg("PathDst error, '%s' ignored.", gPassSettings.PathSrc.First()); });
    } else {
      PlainMsg('e', [&] { return FormatMsg("PathSrc error, '%s' ignored.", path); });
    }
    return false;
  }
  char fs[kFsNameSize] = {};
  const APIRET rcFs = QueryFSName(drive, fs, sizeof fs);
  if (rcFs != NO_ERROR) {
    DriveError(rcFs, letter, path, dst, "DosQueryFSAttach:");
    return false;
  }
  FileSystemRules(fs, drive, dst);
  FILESTATUS3L info{};
  const APIRET rcRoot = DosQueryPathInfo(root, FIL_STANDARDL, &info, sizeof info);
  if (rcRoot != NO_ERROR) {
    DriveError(rcRoot, letter, path, dst, "DosQueryPathInfo:");
    return false;
  }
  return true;
}

// The probe's EA set: one EA named Z holding a binary value of one byte 0xFF.
constexpr std::uint32_t kProbeEaSize = 30;  // the EA size of a file that holds exactly that set

void BuildProbeList(unsigned char (&buf)[24]) {
  std::memset(buf, 0, sizeof buf);
  unsigned char value[5];  // the value's type, its length, the byte
  ealist::Put16(value, EAT_BINARY);
  ealist::Put16(value + 2, 1);
  value[4] = 0xFF;
  ealist::FeaWriter list(buf, sizeof buf);
  list.Add(0, "Z", sizeof value, value);
  list.Finish();
}

// The host identities of the two roots and of the directories above them, nearest first: room
// for the deepest host path (a level takes at least two of its 4,096 bytes) and the host's root.
constexpr std::uint32_t kIdRoom = 2049;
PATHID SrcIds[kIdRoom];
PATHID DstIds[kIdRoom];

bool AmongIds(const PATHID* ids, std::uint32_t n, const PATHID& id) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (ids[i] == id) return true;
  }
  return false;
}

// The two roots compared on the host, by identity, whatever drives and spellings name them. The
// same directory, or a source inside the destination (which a mirror would empty), is not walked
// (reported and counted); a destination inside the source is noted for the walk. A destination
// root that does not exist yet stands inside the nearest directory above it that does.
bool CheckOverlap() {
  PassSettings& p = gPassSettings;
  const char* pathSrc = p.PathSrc.First();
  const char* pathDst = p.PathDst.First();
  p.DstInSrc = false;
  p.DstRootMet = false;
  std::uint32_t nSrc = kIdRoom;
  std::uint32_t srcMissing = 0;
  APIRET rc = DosQueryPathIds(p.SrcDir.c_str(), SrcIds, &nSrc, &srcMissing);
  if (rc == NO_ERROR && (srcMissing != 0 || nSrc == 0)) rc = ERROR_PATH_NOT_FOUND;  // gone meanwhile
  if (rc != NO_ERROR) {
    SysErrMsg(rc, [&] { return FormatMsg("PathSrc '%s' ignored. DosQueryPathIds:", pathSrc); });
    Count(Counter::FailDirs);
    return false;
  }
  std::uint32_t nDst = kIdRoom;
  std::uint32_t dstMissing = 0;
  rc = DosQueryPathIds(p.DstDir.c_str(), DstIds, &nDst, &dstMissing);
  if (rc == NO_ERROR && nDst == 0) rc = ERROR_PATH_NOT_FOUND;
  if (rc != NO_ERROR) {
    SysErrMsg(rc, [&] { return FormatMsg("destination path '%s' ignored. DosQueryPathIds:", pathDst); });
    Count(Counter::FailDirs);
    return false;
  }
  if (dstMissing == 0 && DstIds[0] == SrcIds[0]) {
    PlainMsg('e', [&] {
      return FormatMsg("PathSrc '%s' and PathDst '%s' are the same directory, pass skipped.", pathSrc,
                       pathDst);
    });
    Count(Counter::FailDirs);
    return false;
  }
  if (dstMissing == 0 && AmongIds(SrcIds + 1, nSrc - 1, DstIds[0])) {
    PlainMsg('e', [&] {
      return FormatMsg("PathSrc '%s' lies inside PathDst '%s', pass skipped.", pathSrc, pathDst);
    });
    Count(Counter::FailDirs);
    return false;
  }
  const std::uint32_t from = dstMissing == 0 ? 1 : 0;
  p.DstInSrc = AmongIds(DstIds + from, nDst - from, SrcIds[0]);
  return true;
}

// For a destination inside the source: the identity of its root, which the walk must not enter
// as a source directory. A root absent in scan-only mode is never met.
bool NoteDstRoot() {
  PassSettings& p = gPassSettings;
  if (!p.DstInSrc) return true;
  std::uint32_t n = 1;
  std::uint32_t missing = 0;
  const APIRET rc = DosQueryPathIds(p.DstDir.c_str(), &p.DstRootId, &n, &missing);
  if (rc != NO_ERROR) {
    SysErrMsg(rc,
              [&] { return FormatMsg("destination path '%s' ignored. DosQueryPathIds:", p.DstDir.c_str()); });
    Count(Counter::FailDirs);
    return false;
  }
  if (missing != 0 || n == 0) p.DstInSrc = false;
  return true;
}

}  // namespace

APIRET QueryFSName(std::uint32_t drive, char* name, std::uint32_t cbName) {
  if (cbName != 0) name[0] = '\0';
  const char device[3] = {DriveLetter(drive), ':', '\0'};
  FSQBUFFER2 buf{};
  std::uint32_t cb = sizeof buf;
  const APIRET rc = DosQueryFSAttach(device, 0, FSAIL_QUERYNAME, &buf, &cb);
  if (rc != NO_ERROR || cbName == 0) return rc;
  // The driver's name follows the device name and its zero; keep within the record.
  const std::size_t start = static_cast<std::size_t>(buf.cbName) + 1;
  std::size_t n = 0;
  while (start + n < sizeof buf.rgFSAData && buf.rgFSAData[start + n] != '\0' && n + 1 < cbName) {
    name[n] = buf.rgFSAData[start + n];
    ++n;
  }
  name[n] = '\0';
  return rc;
}

void DetectEA(std::uint32_t drive) {
  PassSettings& p = gPassSettings;
  RunSettings& r = gRunSettings;
  const std::uint32_t bit = 1u << (drive - 1);
  p.EaOn = false;
  if ((r.EaProbedDrives & bit) != 0) {
    p.EaOn = (r.EaDrives & bit) != 0;
    return;
  }

  char name[] = "c:\\00000000.zmr";
  name[0] = DriveLetter(drive);
  char* const digits = name + 3;
  for (;;) {
    FILESTATUS3L taken{};
    if (DosQueryPathInfo(name, FIL_STANDARDL, &taken, sizeof taken) != NO_ERROR) break;
    int i = 7;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) return;  // every name is taken: no result, the next pass probes again
    ++digits[i];
  }

  alignas(4) unsigned char list[24];
  BuildProbeList(list);
  EAOP2 eaop{nullptr, reinterpret_cast<FEA2LIST*>(list), 0};
  HFILE file = 0;
  std::uint32_t action = 0;
  const APIRET rcOpen =
      DosOpenL(name, &file, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
               OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NO_CACHE |
                   OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE,
               &eaop);
  if (rcOpen != NO_ERROR) return;
  DosClose(file);

  FILESTATUS4L info{};
  const APIRET rcSize = DosQueryPathInfo(name, FIL_QUERYEASIZEL, &info, sizeof info);
  DosDelete(name);
  if (rcSize != NO_ERROR) return;

  r.EaProbedDrives |= bit;
  if (info.cbList == kProbeEaSize) {
    r.EaDrives |= bit;
    p.EaOn = true;
  } else {
    r.EaDrives &= ~bit;
  }
}

bool PreparePass() {
  PassSettings& p = gPassSettings;
  const char* pathDst = p.PathDst.First();
  const char* pathSrc = p.PathSrc.First();

  const int dst = DriveOfPath(pathDst, p.DstRoot);
  if (dst < 0) return false;
  p.DstDrive = static_cast<std::uint32_t>(dst);
  if (!CheckDrive(p.DstDrive, p.DstRoot, pathDst, true)) return false;
  switch (p.SupEA) {
    case SupEa::Yes: p.EaOn = true; break;
    case SupEa::No: p.EaOn = false; break;
    case SupEa::Auto: DetectEA(p.DstDrive); break;
  }

  const int src = DriveOfPath(pathSrc, p.SrcRoot);
  if (src < 0) return false;
  p.SrcDrive = static_cast<std::uint32_t>(src);
  if (!CheckDrive(p.SrcDrive, p.SrcRoot, pathSrc, false)) return false;

  const APIRET rcDisk = DosSetDefaultDisk(p.SrcDrive);
  if (rcDisk != NO_ERROR) {
    DriveError(rcDisk, DriveLetter(p.SrcDrive), pathSrc, false, "DosSetDefaultDisk:");
    return false;
  }
  p.SrcDir.Set(pathSrc);
  const APIRET rcDir = DosSetCurrentDir(p.SrcDir.c_str());
  if (rcDir != NO_ERROR) {
    SysErrMsgOn(rcDir, p.SrcDir.c_str(),
                [&] { return FormatMsg("PathSrc '%s' ignored. DosSetCurrentDir:", pathSrc); });
    return false;
  }
  p.DstDir.Set(pathDst);
  return true;
}

namespace {

// The missing levels of the destination root made. From the top down: the levels that exist are
// passed over, the first missing one and every level below it are created. The drive root is
// never queried or created.
bool CreateDstLevels() {
  const PassSettings& p = gPassSettings;
  FILESTATUS3L info{};
  APIRET rc = NO_ERROR;
  char partial[kDirBufSize];
  std::memcpy(partial, p.DstDir.c_str(), p.DstDir.len + 1);
  bool creating = false;
  for (std::uint32_t i = 4; i <= p.DstDir.len; ++i) {
    const char sep = partial[i];
    if (i < p.DstDir.len && sep != '\\' && sep != '/') continue;
    partial[i] = '\0';
    if (!creating) {
      if (i == p.DstDir.len) {
        creating = true;
      } else {
        rc = DosQueryPathInfo(partial, FIL_STANDARDL, &info, sizeof info);
        if (rc == NO_ERROR && (info.attrFile & FILE_DIRECTORY) == 0) {
          const auto text = [&] { return FormatMsg("'%s' is a file, pass ckipped.", partial); };
          if ((info.attrFile & FILE_LINK) != 0) {
            PlainMsgLink('e', partial, text);
          } else {
            PlainMsg('e', text);
          }
          Count(Counter::FailDirs);
          return false;
        }
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) {
          creating = true;
        } else if (rc != NO_ERROR) {
          SysErrMsg(rc, [&] { return FormatMsg("'%s' ignored. DosQueryPathInfo:", partial); });
          Count(Counter::FailDirs);
          return false;
        }
      }
    }
    if (creating) {
      const APIRET rcCreate = DosCreateDir(partial, nullptr);
      if (rcCreate != NO_ERROR) {
        SysErrMsg(rcCreate,
                  [&] { return FormatMsg("can't create '%s', pass ckipped. DosCreateDir:", partial); });
        Count(Counter::FailDirs);
        return false;
      }
      Count(Counter::DirsCreat);
      DebugMsg(7, [&] { return FormatMsg("  + creat dir '%s'", partial); });
    }
    if (i < p.DstDir.len) partial[i] = sep;
  }
  return true;
}

// The destination root settled: skip list, length, existence, creation.
bool SettleDstRoot() {
  PassSettings& p = gPassSettings;
  const char* dstDir = p.DstDir.c_str();

  if (!p.SkipDstPath.Empty() && ChkSkipDir(dstDir, p.SkipDstPath, "dst", SkipStyle::Plain) == 0) {
    Count(Counter::DirsSkip);
    return false;
  }
  // Room left for a separator and a name of at least one character.
  if (p.DstDir.len > PathBufSize() - 2) {
    PlainMsg('e', [&] { return FormatMsg("too long destination path '%s', pass ckipped.", dstDir); });
    Count(Counter::FailDirs);
    return false;
  }
  if (!CheckOverlap()) return false;

  FILESTATUS3L info{};
  APIRET rc = DosQueryPathInfo(dstDir, FIL_STANDARDL, &info, sizeof info);
  if (rc == NO_ERROR) {
    if ((info.attrFile & FILE_DIRECTORY) != 0) return true;
    const auto text = [&] { return FormatMsg("destination path '%s' is file, pass ckipped.", dstDir); };
    if ((info.attrFile & FILE_LINK) != 0) {
      PlainMsgLink('e', dstDir, text);
    } else {
      PlainMsg('e', text);
    }
    Count(Counter::FailDirs);
    return false;
  }
  if (rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
    SysErrMsg(rc, [&] { return FormatMsg("destination path '%s' ignored. DosQueryPathInfo:", dstDir); });
    Count(Counter::FailDirs);
    return false;
  }
  if (gRunSettings.ScanOnly) return true;
  return CreateDstLevels();
}

}  // namespace

bool MakeDstRoot() { return SettleDstRoot() && NoteDstRoot(); }
