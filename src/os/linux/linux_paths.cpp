// Drives, current directories and the resolution of names.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/linux/linux_os.h"
#include "os/linux/meta.h"
#include "os/split.h"
#include "os/sys/beneath.h"

namespace zos {
namespace {}  // namespace

LinuxOsImpl::LinuxOsImpl() { levelBuf_.reserve(PATH_MAX); }

LinuxOsImpl::~LinuxOsImpl() {
  copies_.Stop();  // every copy made ahead and not taken is dropped
  ahead_.Stop();   // no helper still preparing a listing of this layer's
  if (utf8Locale_ != static_cast<locale_t>(nullptr)) freelocale(utf8Locale_);
}

void LinuxOsImpl::Reset() {
  paths_.Drives().Reset();
  searches_.Reset();
  handles_.CloseAll();
  releaser_.Stop();
  releaser_.Hold(false);
  ahead_.Stop();
  warmer_.Stop();
  copies_.Reset();
  pool_.Stop();  // the next start reads the setting and the cores again
  twins_.Reset();
  DropCaches();
  dirAttrs_.Reset();
  ForgetDayOffsets();
  if (utf8Locale_ != static_cast<locale_t>(nullptr)) freelocale(utf8Locale_);
  utf8Locale_ = static_cast<locale_t>(nullptr);
  localeRead_ = false;
  paths_.UseComponentWalk(false);
}

APIRET LinuxOsImpl::DosError(std::uint32_t) { return NO_ERROR; }

APIRET LinuxOsImpl::DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) {
  paths_.Drives().Init();
  if (paths_.Drives().Error() != 0) return paths_.Drives().Error();
  std::uint32_t map = 0;
  for (std::uint32_t n = 1; n <= kDrives; ++n)
    if (paths_.Drives()[n].mapped) map |= 1u << (n - 1);
  if (pdisknum != nullptr) *pdisknum = paths_.Drives().Default();
  if (plogical != nullptr) *plogical = map;
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetDefaultDisk(std::uint32_t disknum) {
  paths_.Drives().Init();
  if (disknum < 1 || disknum > kDrives || !paths_.Drives()[disknum].mapped) return ERROR_INVALID_DRIVE;
  paths_.Drives().SetDefault(disknum);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetCurrentDir(const char* dir) {
  Where w;
  if (dir != nullptr && dir[0] == '/') {
    // A host path: the drive that holds it.
    paths_.Drives().Init();
    std::string canon = Canonical(dir);
    std::string_view below;
    std::uint32_t n = canon.empty() ? 0 : paths_.Drives().OfHostPath(canon, &below);
    if (n == 0) return ERROR_PATH_NOT_FOUND;
    std::string drivePath = std::string(1, static_cast<char>('A' + n - 1)) + ":\\" + std::string(below);
    return DosSetCurrentDir(drivePath.c_str());
  }
  if (APIRET rc = paths_.Resolve(dir, 0, &w, false); rc != NO_ERROR) return rc;
  // Already there: the descriptor held is that directory (which the layer never lets go while
  // it is current).
  if (Drive& d = paths_.Drives()[w.drive]; d.curFd.Valid() && d.cur == paths_.Name(0)) return NO_ERROR;
  // Opened for reading, so that its listings use it too; a directory the user may enter but not
  // read is held as a path only, as before.
  bool readable = true;
  Fd fd(paths_.OpenDirOf(w, 0, O_RDONLY));
  if (!fd.Valid() && errno == EACCES) {
    readable = false;
    fd.Reset(paths_.OpenDirOf(w, 0, O_PATH));
  }
  if (!fd.Valid()) return MapErrno(errno, ErrnoContext::OnTheWay);
  Drive& d = paths_.Drives()[w.drive];
  d.cur.assign(paths_.Name(0));  // the resolved name below the root
  LetGo(std::move(d.curFd));
  d.curFd = std::move(fd);
  d.curReadable = readable;
  d.curRead = false;
  d.curKnown = false;
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) {
  paths_.Drives().Init();
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  std::uint32_t n = disknum == 0 ? paths_.Drives().Default() : disknum;
  if (n < 1 || n > kDrives || !paths_.Drives()[n].mapped) return ERROR_INVALID_DRIVE;
  const std::string& cur = paths_.Drives()[n].cur;
  std::uint32_t need = static_cast<std::uint32_t>(cur.size() + 1);
  if (pBuf == nullptr || *pcbBuf < need) {
    *pcbBuf = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  for (std::size_t i = 0; i < cur.size(); ++i) pBuf[i] = cur[i] == '/' ? '\\' : cur[i];
  pBuf[cur.size()] = '\0';
  return NO_ERROR;
}

// The chain is made of O_PATH descriptors: the directory itself, then ".." of each in turn, until
// ".." is the directory itself (the host's root). Nothing is resolved by spelling.
APIRET LinuxOsImpl::DosQueryPathIds(const char* path, PATHID* pIds, std::uint32_t* pcIds,
                                    std::uint32_t* pcMissing) {
  if (pIds == nullptr || pcIds == nullptr || pcMissing == nullptr) return ERROR_INVALID_PARAMETER;
  const std::uint32_t room = *pcIds;
  *pcIds = 0;
  *pcMissing = 0;
  Where w;
  if (APIRET rc = paths_.Resolve(path, 0, &w, false); rc != NO_ERROR) return rc;
  // The nearest level that is a directory: the last levels are cut off one by one. A drive's
  // name whose directory is not held is opened from the root, following no link.
  const bool beneath = w.dirfd == -1;
  auto openLevel = [&](const char* rel) {
    return beneath ? paths_.OpenBeneath(w.drive, rel, O_PATH) : OpenDirPath(w.dirfd, rel);
  };
  levelBuf_.assign(beneath ? paths_.Name(0).c_str() : w.rel);
  Fd fd(openLevel(levelBuf_.c_str()));
  while (!fd.Valid()) {
    const int err = errno;
    const bool absent = err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV;
    if (!absent || levelBuf_ == "." || levelBuf_ == "/") return MapErrno(err);
    const std::size_t slash = levelBuf_.rfind('/');
    if (slash == std::string::npos) {
      levelBuf_.assign(1, '.');
    } else {
      levelBuf_.resize(slash == 0 ? 1 : slash);
    }
    ++*pcMissing;
    fd.Reset(openLevel(levelBuf_.c_str()));
  }
  struct stat st;
  PATHID last{};
  while (*pcIds < room) {
    if (fstat(fd.Get(), &st) != 0) return MapErrno(errno);
    const PATHID id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (*pcIds != 0 && id == last) break;  // ".." of the host's root is the root itself
    pIds[(*pcIds)++] = id;
    last = id;
    if (*pcIds == room) break;
    fd.Reset(openat(fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return MapErrno(errno);
  }
  return NO_ERROR;
}

}  // namespace zos
