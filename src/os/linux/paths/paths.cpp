// The drives, and the resolution of names against the directories held open for them.
#include "os/linux/paths/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/split.h"
#include "os/sys/beneath.h"
#include "os/sys/errno_map.h"

namespace zos {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
std::uint32_t DriveNumber(char c) { return static_cast<std::uint32_t>((c | 0x20) - 'a' + 1); }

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

Paths::Paths(DirHandoff& handoff) : handoff_(handoff) {
  for (std::string& s : scratch_) s.reserve(PATH_MAX);
  parentBuf_.reserve(PATH_MAX);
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
APIRET Paths::Resolve(const char* path, int slot, Where* w, bool settle) {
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

APIRET Paths::ResolveTwins(const char* src, const char* dst, Where* ws, Where* wd) {
  if (APIRET rc = Resolve(dst, 0, wd, false); rc != NO_ERROR) return rc;
  if (APIRET rc = Resolve(src, 1, ws, false); rc != NO_ERROR) return rc;
  wd->follow = false;
  ws->follow = false;
  return wd->atRoot ? ERROR_ACCESS_DENIED : NO_ERROR;
}

// The components of rest joined to *full (a path below the drive's root, '/'-joined), "." and ".."
// resolved without climbing above the root.
APIRET Paths::AppendBelow(const char* rest, std::string* full) {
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
APIRET Paths::Settle(Where* w, int slot) {
  if (w->dirfd != -1) return NO_ERROR;
  const std::string& full = scratch_[static_cast<std::size_t>(slot)];
  const std::string_view below = std::string_view(full).substr(0, full.rfind('/'));
  ParentDir* pick = &parents_[0];
  for (ParentDir& p : parents_) {
    if (p.drive == w->drive && p.below == below) {
      p.used = ++clock_;
      w->dirfd = p.fd.Get();
      return NO_ERROR;
    }
    if (p.used < pick->used) pick = &p;
  }
  parentBuf_.assign(below);
  const int fd = OpenBeneath(w->drive, parentBuf_.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return MapErrno(errno, ErrnoContext::OnTheWay);
  handoff_.LetGo(std::move(pick->fd));
  pick->fd.Reset(fd);
  pick->drive = w->drive;
  pick->below.assign(below);
  pick->used = ++clock_;
  pick->readable = false;
  pick->read = false;
  w->dirfd = fd;
  return NO_ERROR;
}

// A readable descriptor the layer holds of the directory a resolved drive name denotes (the
// current directory, or one a listing opened), -1 for none; *read gets its flag of a listing
// having read it. It was reached as the name would be now: beneath the root, following no link.
int Paths::HeldDir(const Where& w, bool** read) {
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
    p.used = ++clock_;
    *read = &p.read;
    return p.fd.Get();
  }
  return -1;
}

// Keep the descriptor a listing opened of a drive's directory (w, scratch_[0]) among the
// directories names are resolved in, so that the queries of its entries which follow the listing
// open nothing more; the listing uses it from there. Answers the descriptor to use.
int Paths::HoldListed(const Where& w, Fd* fd, bool** read) {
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
  handoff_.LetGo(std::move(pick->fd));
  pick->fd = std::move(*fd);
  pick->drive = w.drive;
  pick->below.assign(full);
  pick->used = ++clock_;
  pick->readable = true;
  pick->read = false;
  *read = &pick->read;
  return pick->fd.Get();
}

// Open a directory of a drive by its path below the root (O_PATH or O_RDONLY), following no
// link on the way nor at its end; -1 with errno set.
int Paths::OpenBeneath(std::uint32_t drive, const char* below, int flags) {
  return zos::OpenBeneath(drives_[drive].rootFd.Get(), below, flags, componentWalk_);
}

// Open the directory a resolved name denotes (O_PATH or O_RDONLY), its last component not
// followed either; -1 with errno set.
int Paths::OpenDirOf(const Where& w, int slot, int flags) {
  if (w.dirfd == -1) return OpenBeneath(w.drive, scratch_[static_cast<std::size_t>(slot)].c_str(), flags);
  return openat(w.dirfd, w.rel, flags | O_DIRECTORY | (w.follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
}

void Paths::DropParents() {
  for (ParentDir& p : parents_) {
    handoff_.LetGo(std::move(p.fd));
    p.readable = false;
    p.read = false;
    p.drive = 0;
    p.below.clear();
    p.used = 0;
  }
}

// After ENOENT: 2 when the directory that should hold the entry exists, 3 when it does not.
APIRET Paths::AbsentCode(const Where& w) {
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
bool Paths::IsCurrentDir(dev_t dev, ino_t ino) {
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

}  // namespace zos
