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
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
std::uint32_t DriveNumber(char c) { return static_cast<std::uint32_t>((c | 0x20) - 'a' + 1); }

// Open a directory for use as a base of later *at calls.
int OpenDirPath(int dirfd, const char* rel) {
  return openat(dirfd, rel, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The canonical form of an absolute host directory, "" when it does not exist.
std::string Canonical(const std::string& dir) {
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return {};
  return buf;
}

// Whether host path p lies in directory root (both canonical); *below gets the rest.
bool Holds(std::string_view root, std::string_view p, std::string_view* below) {
  if (root == "/") {
    *below = p.substr(1);
    return true;
  }
  if (p.size() < root.size() || p.compare(0, root.size(), root) != 0) return false;
  if (p.size() == root.size()) {
    *below = {};
    return true;
  }
  if (p[root.size()] != '/') return false;
  *below = p.substr(root.size() + 1);
  return true;
}

}  // namespace

LinuxOsImpl::LinuxOsImpl() {
  for (std::string& s : scratch_) s.reserve(PATH_MAX);
  parentBuf_.reserve(PATH_MAX);
  dirSpec_.reserve(PATH_MAX);
}

LinuxOsImpl::~LinuxOsImpl() {
  copyAhead_.Stop();  // every copy made ahead and not taken is dropped
  ahead_.Stop();      // no helper still preparing a listing of this layer's
  if (utf8Locale_ != static_cast<locale_t>(nullptr)) freelocale(utf8Locale_);
}

void LinuxOsImpl::Reset() {
  drives_.Reset();
  for (auto& s : searches_) s.reset();
  searches_.clear();
  endedSearch_ = 0;
  files_.CloseAll();
  releaser_.Stop();
  releaser_.Hold(false);
  ahead_.Stop();
  warmer_.Stop();
  copyAhead_.Stop();
  pool_.Stop();  // the next start reads the setting and the cores again
  aheadBatch_ = AheadBatch{};
  aheadMap_ = AheadMap{};
  aheadOff_ = false;
  for (std::string& k : createdDirs_) k.clear();
  twin_ = TwinListing{};
  DropCaches();
  visits_.Clear();
  noClone_.fill(0);
  ForgetDayOffsets();
  if (utf8Locale_ != static_cast<locale_t>(nullptr)) freelocale(utf8Locale_);
  utf8Locale_ = static_cast<locale_t>(nullptr);
  localeRead_ = false;
  namedTemporaries_ = false;
  componentWalk_ = false;
}

void DriveTable::Reset() {
  for (Drive& d : drives_) d = Drive{};
  read_ = false;
  default_ = 3;
  badEntry_.clear();
  error_ = 0;
}

// Read ZMR_DRIVES once: "L=DIR" entries separated by ';'. C: is / unless mapped. A malformed
// entry is kept for DosQueryCurrentDisk's failure; the well-formed ones still count.
void DriveTable::Read() {
  read_ = true;
  std::array<std::string, kDrives + 1> dirs{};
  dirs[3].push_back('/');
  ReadMap(&dirs);
  for (std::uint32_t n = 1; n <= kDrives; ++n) {
    if (dirs[n].empty()) continue;
    Drive& d = drives_[n];
    d.root = Canonical(dirs[n]);
    if (d.root.empty()) continue;
    d.rootFd.Reset(OpenDirPath(AT_FDCWD, d.root.c_str()));
    if (!d.rootFd.Valid()) continue;
    d.curFd.Reset(fcntl(d.rootFd.Get(), F_DUPFD_CLOEXEC, 0));
    struct stat st;
    if (!d.curFd.Valid() || fstat(d.curFd.Get(), &st) != 0) continue;
    d.curDev = st.st_dev;
    d.curIno = st.st_ino;
    d.curKnown = true;
    d.mapped = true;
  }
  TakeWorkingDir();
}

// The directories that ZMR_DRIVES maps into (*dirs)[letter's number].
void DriveTable::ReadMap(std::array<std::string, kDrives + 1>* dirs) {
  if (const char* env = std::getenv("ZMR_DRIVES"); env != nullptr) {
    Pieces entries(env, ';');
    for (std::string_view entry; entries.Next(&entry);) {
      if (entry.empty()) continue;
      bool ok = entry.size() >= 3 && IsLetter(entry[0]) && entry[1] == '=' && entry[2] == '/';
      if (!ok) {
        if (error_ == 0) {
          error_ = ERROR_INVALID_DRIVE;
          badEntry_ = entry;
        }
        continue;
      }
      (*dirs)[DriveNumber(entry[0])] = entry.substr(2);
    }
  }
}

// The default drive: the deepest mapped drive holding the working directory, with that
// directory current.
void DriveTable::TakeWorkingDir() {
  char cwdBuf[PATH_MAX];
  if (getcwd(cwdBuf, sizeof cwdBuf) == nullptr) return;
  std::string cwd = Canonical(cwdBuf);
  std::size_t best = 0;
  bool found = false;
  for (std::uint32_t n = 1; n <= kDrives; ++n) {
    std::string_view below;
    const Drive& d = drives_[n];
    if (!d.mapped || !Holds(d.root, cwd, &below)) continue;
    if (!found || d.root.size() > best) {
      best = d.root.size();
      default_ = n;
      found = true;
    }
  }
  if (!found) return;
  Drive& d = drives_[default_];
  std::string_view below;
  Holds(d.root, cwd, &below);
  if (below.empty()) return;
  std::string rel(below);
  Fd fd(OpenDirPath(d.rootFd.Get(), rel.c_str()));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return;
  d.cur = rel;
  d.curFd = std::move(fd);
  d.curDev = st.st_dev;
  d.curIno = st.st_ino;
  d.curKnown = true;
}

// The drive (deepest) whose directory holds a canonical host path, 0 for none.
std::uint32_t DriveTable::OfHostPath(std::string_view hostPath, std::string_view* below) const {
  std::uint32_t drive = 0;
  std::size_t best = 0;
  for (std::uint32_t n = 1; n <= kDrives; ++n) {
    std::string_view b;
    const Drive& d = drives_[n];
    if (!d.mapped || !Holds(d.root, hostPath, &b)) continue;
    if (drive == 0 || d.root.size() > best) {
      best = d.root.size();
      drive = n;
      *below = b;
    }
  }
  return drive;
}

// Resolve a name into scratch slot `slot`. Drive forms, "\x" from the default drive's root,
// host paths beginning with '/', and names relative to the default drive's current directory.
// "." and ".." are resolved here and never climb above a drive's root. A name in a drive's
// current directory or root is addressed from the descriptor held for it, any other from its
// directory's, opened by Settle (at once unless settle is false).
APIRET LinuxOsImpl::Resolve(const char* path, int slot, Where* w, bool settle) {
  drives_.Init();
  if (path == nullptr || path[0] == '\0') return ERROR_PATH_NOT_FOUND;
  std::string& full = scratch_[static_cast<std::size_t>(slot)];
  if (path[0] == '/') {
    if (std::strlen(path) >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
    full.assign(std::string_view(path));
    *w = Where{AT_FDCWD, full.c_str(), 0, false, true};
    return NO_ERROR;
  }
  std::uint32_t drive = drives_.Default();
  const char* rest = path;
  bool fromRoot = false;
  if (IsLetter(path[0]) && path[1] == ':' && (path[2] == '\0' || IsSep(path[2]))) {
    drive = DriveNumber(path[0]);
    rest = path + 2;
    fromRoot = IsSep(*rest);
  } else if (IsSep(path[0])) {
    fromRoot = true;
  }
  if (drive < 1 || drive > kDrives || !drives_[drive].mapped) return ERROR_INVALID_DRIVE;
  Drive& d = drives_[drive];
  if (fromRoot)
    full.clear();
  else
    full.assign(d.cur);
  if (APIRET rc = AppendBelow(rest, &full); rc != NO_ERROR) return rc;
  w->drive = drive;
  w->atRoot = full.empty();
  w->follow = false;
  // The directory the name is in: the current one or the root as held, else one opened (below).
  const std::string& cur = d.cur;
  const std::size_t slash = full.rfind('/');
  const std::size_t parentLen = slash == std::string::npos ? 0 : slash;
  w->rel = full.empty() ? "." : full.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  if (full == cur) {
    w->dirfd = d.curFd.Get();
    w->rel = ".";
  } else if (parentLen == cur.size() && full.compare(0, parentLen, cur) == 0) {
    w->dirfd = d.curFd.Get();
  } else if (slash == std::string::npos) {
    w->dirfd = d.rootFd.Get();
  } else {
    w->dirfd = -1;
    if (settle) return Settle(w, slot);
  }
  return NO_ERROR;
}

// The components of rest joined to *full (a path below the drive's root, '/'-joined), "." and ".."
// resolved without climbing above the root.
APIRET LinuxOsImpl::AppendBelow(const char* rest, std::string* full) {
  const char* p = rest;
  while (*p != '\0') {
    while (IsSep(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !IsSep(*p)) ++p;
    std::size_t len = static_cast<std::size_t>(p - start);
    if (len == 0 || (len == 1 && start[0] == '.')) continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      std::size_t slash = full->rfind('/');
      full->resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (len > NAME_MAX) return ERROR_FILENAME_EXCED_RANGE;
    if (!full->empty()) full->push_back('/');
    full->append(start, len);
    // Every name is reached from the drive's root descriptor, so the host's limit holds for the
    // name in its drive form ("d:\" and the path below the root), not for the host's full path.
    if (full->size() + 3 >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  }
  return NO_ERROR;
}

// Open the directory a resolved drive name is in, unless it is held already: beneath the drive's
// root, following no link. A link, a file or nothing on the way answers 3.
APIRET LinuxOsImpl::Settle(Where* w, int slot) {
  if (w->dirfd != -1) return NO_ERROR;
  const std::string& full = scratch_[static_cast<std::size_t>(slot)];
  const std::string_view below = std::string_view(full).substr(0, full.rfind('/'));
  ParentDir* pick = &parents_[0];
  for (ParentDir& p : parents_) {
    if (p.drive == w->drive && p.below == below) {
      p.used = ++cacheClock_;
      w->dirfd = p.fd.Get();
      return NO_ERROR;
    }
    if (p.used < pick->used) pick = &p;
  }
  parentBuf_.assign(below);
  const int fd = OpenBeneath(w->drive, parentBuf_.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return MapErrno(errno, ErrnoContext::OnTheWay);
  LetGo(std::move(pick->fd));
  pick->fd.Reset(fd);
  pick->drive = w->drive;
  pick->below.assign(below);
  pick->used = ++cacheClock_;
  pick->readable = false;
  pick->read = false;
  w->dirfd = fd;
  return NO_ERROR;
}

// A readable descriptor the layer holds of the directory a resolved drive name denotes (the
// current directory, or one a listing opened), -1 for none; *read gets its flag of a listing
// having read it. It was reached as the name would be now: beneath the root, following no link.
int LinuxOsImpl::HeldDir(const Where& w, bool** read) {
  if (w.drive == 0 || w.follow || w.atRoot) return -1;
  Drive& d = drives_[w.drive];
  if (w.dirfd == d.curFd.Get() && std::strcmp(w.rel, ".") == 0) {
    if (!d.curReadable) return -1;
    *read = &d.curRead;
    return d.curFd.Get();
  }
  const std::string& full = scratch_[0];
  for (ParentDir& p : parents_) {
    if (p.drive != w.drive || !p.readable || p.below != full) continue;
    p.used = ++cacheClock_;
    *read = &p.read;
    return p.fd.Get();
  }
  return -1;
}

// Keep the descriptor a listing opened of a drive's directory (w, scratch_[0]) among the
// directories names are resolved in, so that the queries of its entries which follow the listing
// open nothing more; the listing uses it from there. Answers the descriptor to use.
int LinuxOsImpl::HoldListed(const Where& w, Fd* fd, bool** read) {
  if (w.drive == 0 || w.follow || w.atRoot) return fd->Get();
  const std::string& full = scratch_[0];
  ParentDir* pick = &parents_[0];
  for (ParentDir& p : parents_) {
    if (p.drive == w.drive && p.below == full) {
      pick = &p;
      break;
    }
    if (p.used < pick->used) pick = &p;
  }
  LetGo(std::move(pick->fd));
  pick->fd = std::move(*fd);
  pick->drive = w.drive;
  pick->below.assign(full);
  pick->used = ++cacheClock_;
  pick->readable = true;
  pick->read = false;
  *read = &pick->read;
  return pick->fd.Get();
}

// A held directory descriptor let go: a search still reading through it takes it over, else it
// is closed.
void LinuxOsImpl::LetGo(Fd fd) {
  if (!fd.Valid()) return;
  for (auto& s : searches_) {
    if (s == nullptr || !s->inUse || s->dir.Valid() || s->fd != fd.Get()) continue;
    s->dir = std::move(fd);
    return;
  }
}

// Open a directory of a drive by its path below the root (O_PATH or O_RDONLY), following no
// link on the way nor at its end; -1 with errno set.
int LinuxOsImpl::OpenBeneath(std::uint32_t drive, const char* below, int flags) {
  return zos::OpenBeneath(drives_[drive].rootFd.Get(), below, flags, componentWalk_);
}

// Open the directory a resolved name denotes (O_PATH or O_RDONLY), its last component not
// followed either; -1 with errno set.
int LinuxOsImpl::OpenDirOf(const Where& w, int slot, int flags) {
  if (w.dirfd == -1) return OpenBeneath(w.drive, scratch_[static_cast<std::size_t>(slot)].c_str(), flags);
  return openat(w.dirfd, w.rel, flags | O_DIRECTORY | (w.follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
}

void LinuxOsImpl::DropParents() {
  for (ParentDir& p : parents_) {
    LetGo(std::move(p.fd));
    p.readable = false;
    p.read = false;
    p.drive = 0;
    p.below.clear();
    p.used = 0;
  }
}

// After ENOENT: 2 when the directory that should hold the entry exists, 3 when it does not.
APIRET LinuxOsImpl::AbsentCode(const Where& w) {
  const char* slash = std::strrchr(w.rel, '/');
  if (slash == nullptr) return ERROR_FILE_NOT_FOUND;
  parentBuf_.assign(w.rel, static_cast<std::size_t>(slash - w.rel));
  if (parentBuf_.empty()) parentBuf_.push_back('/');
  struct stat st;
  if (fstatat(w.dirfd, parentBuf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Whether an entry is a drive's current directory; what each current directory is, is asked of
// its descriptor only here (a descriptor that cannot tell counts as the entry's).
bool LinuxOsImpl::IsCurrentDir(dev_t dev, ino_t ino) {
  for (std::uint32_t n = 1; n <= kDrives; ++n) {
    Drive& d = drives_[n];
    if (!d.mapped) continue;
    if (!d.curKnown) {
      struct stat st;
      if (fstat(d.curFd.Get(), &st) != 0) return true;
      d.curDev = st.st_dev;
      d.curIno = st.st_ino;
      d.curKnown = true;
    }
    if (d.curDev == dev && d.curIno == ino) return true;
  }
  return false;
}

APIRET LinuxOsImpl::DosError(std::uint32_t) { return NO_ERROR; }

APIRET LinuxOsImpl::DosQueryCurrentDisk(std::uint32_t* pdisknum, std::uint32_t* plogical) {
  drives_.Init();
  if (drives_.Error() != 0) return drives_.Error();
  std::uint32_t map = 0;
  for (std::uint32_t n = 1; n <= kDrives; ++n)
    if (drives_[n].mapped) map |= 1u << (n - 1);
  if (pdisknum != nullptr) *pdisknum = drives_.Default();
  if (plogical != nullptr) *plogical = map;
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetDefaultDisk(std::uint32_t disknum) {
  drives_.Init();
  if (disknum < 1 || disknum > kDrives || !drives_[disknum].mapped) return ERROR_INVALID_DRIVE;
  drives_.SetDefault(disknum);
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosSetCurrentDir(const char* dir) {
  Where w;
  if (dir != nullptr && dir[0] == '/') {
    // A host path: the drive that holds it.
    drives_.Init();
    std::string canon = Canonical(dir);
    std::string_view below;
    std::uint32_t n = canon.empty() ? 0 : drives_.OfHostPath(canon, &below);
    if (n == 0) return ERROR_PATH_NOT_FOUND;
    std::string drivePath = std::string(1, static_cast<char>('A' + n - 1)) + ":\\" + std::string(below);
    return DosSetCurrentDir(drivePath.c_str());
  }
  if (APIRET rc = Resolve(dir, 0, &w, false); rc != NO_ERROR) return rc;
  // Already there: the descriptor held is that directory (which the layer never lets go while
  // it is current).
  if (Drive& d = drives_[w.drive]; d.curFd.Valid() && d.cur == scratch_[0]) return NO_ERROR;
  // Opened for reading, so that its listings use it too; a directory the user may enter but not
  // read is held as a path only, as before.
  bool readable = true;
  Fd fd(OpenDirOf(w, 0, O_RDONLY));
  if (!fd.Valid() && errno == EACCES) {
    readable = false;
    fd.Reset(OpenDirOf(w, 0, O_PATH));
  }
  if (!fd.Valid()) return MapErrno(errno, ErrnoContext::OnTheWay);
  Drive& d = drives_[w.drive];
  d.cur.assign(scratch_[0]);  // the resolved name below the root
  LetGo(std::move(d.curFd));
  d.curFd = std::move(fd);
  d.curReadable = readable;
  d.curRead = false;
  d.curKnown = false;
  return NO_ERROR;
}

APIRET LinuxOsImpl::DosQueryCurrentDir(std::uint32_t disknum, char* pBuf, std::uint32_t* pcbBuf) {
  drives_.Init();
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  std::uint32_t n = disknum == 0 ? drives_.Default() : disknum;
  if (n < 1 || n > kDrives || !drives_[n].mapped) return ERROR_INVALID_DRIVE;
  const std::string& cur = drives_[n].cur;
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
  if (APIRET rc = Resolve(path, 0, &w, false); rc != NO_ERROR) return rc;
  // The nearest level that is a directory: the last levels are cut off one by one. A drive's
  // name whose directory is not held is opened from the root, following no link.
  const bool beneath = w.dirfd == -1;
  auto openLevel = [&](const char* rel) {
    return beneath ? OpenBeneath(w.drive, rel, O_PATH) : OpenDirPath(w.dirfd, rel);
  };
  parentBuf_.assign(beneath ? scratch_[0].c_str() : w.rel);
  Fd fd(openLevel(parentBuf_.c_str()));
  while (!fd.Valid()) {
    const int err = errno;
    const bool absent = err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV;
    if (!absent || parentBuf_ == "." || parentBuf_ == "/") return MapErrno(err);
    const std::size_t slash = parentBuf_.rfind('/');
    if (slash == std::string::npos) {
      parentBuf_.assign(1, '.');
    } else {
      parentBuf_.resize(slash == 0 ? 1 : slash);
    }
    ++*pcMissing;
    fd.Reset(openLevel(parentBuf_.c_str()));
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
