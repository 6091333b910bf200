// The floor: the least work one thread must do to keep DST a mirror of SRC, against which the
// program and its peers are measured.
//
//   zmr_floor [--xattr] [-v] SRC DST
//
// Every directory of both trees is listed once with getdents64 and every entry is examined with
// one fstatat relative to its directory; a file is copied (copy_file_range, then its
// modification time) when it is missing or differs in size or modification time, and entries of
// DST without a twin in SRC are deleted. With --xattr each file's xattr list is read on both
// sides as well (llistxattr), a difference in the lists counts as a change, and a copy carries
// the xattrs along. Directories are created as needed; their stamps are left alone. Symbolic
// links and other special files are passed over.
//
// Not part of the program: it may use whatever the host offers.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool gXattr = false;
bool gVerbose = false;

struct Totals {
  std::uint64_t dirs = 0;
  std::uint64_t files = 0;
  std::uint64_t copied = 0;
  std::uint64_t deleted = 0;
  std::uint64_t created = 0;
  std::uint64_t errors = 0;
} gTotals;

void Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "zmr_floor: %s '%s': %s\n", what, path.c_str(), std::strerror(errno));
  ++gTotals.errors;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One directory entry with what fstatat told about it; names live in the level's arena.
struct Entry {
  std::uint32_t nameOff;
  std::uint32_t nameLen;
  std::uint32_t mode;
  std::int32_t listLen;  // xattr list length, -1 when not read
  std::int64_t size;
  std::int64_t mtimeSec;
  std::int64_t mtimeNsec;
};

// A directory's listing. The buffers of each depth are kept and reused, so the walk allocates only
// while a directory is larger than every earlier one at its depth.
struct Level {
  std::vector<char> names;
  std::vector<Entry> entries;
  std::string_view Name(const Entry& e) const { return {names.data() + e.nameOff, e.nameLen}; }
};

std::vector<Level> gLevels;
std::vector<char> gDents(1 << 16);
std::vector<char> gXattrList(1 << 16);
std::vector<char> gXattrValue(1 << 16);

// The kernel allocates a buffer of the size it is offered for every xattr call, and 64 KiB cost
// twice the time of a small one: ask with 4 KiB, which nearly every list and value fits, and
// with the whole buffer only when that was too small.
constexpr std::size_t kXattrFirstTry = 4096;

ssize_t ListXattrs(const char* path) {
  ssize_t len = ::llistxattr(path, gXattrList.data(), kXattrFirstTry);
  if (len < 0 && errno == ERANGE) len = ::llistxattr(path, gXattrList.data(), gXattrList.size());
  return len;
}

ssize_t GetXattr(const char* path, const char* name) {
  ssize_t len = ::lgetxattr(path, name, gXattrValue.data(), kXattrFirstTry);
  if (len < 0 && errno == ERANGE) len = ::lgetxattr(path, name, gXattrValue.data(), gXattrValue.size());
  return len;
}

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// path: the directory's full path, kept with a trailing '/' so that entry paths for llistxattr
// are made by appending.
bool ListDir(int dirFd, std::string& path, Level& level) {
  level.names.clear();
  level.entries.clear();
  for (;;) {
    long n = ::syscall(SYS_getdents64, dirFd, gDents.data(), gDents.size());
    if (n < 0) {
      Fail("cannot list", path);
      return false;
    }
    if (n == 0) break;
    for (long pos = 0; pos < n;) {
      LinuxDirent64 d;
      std::memcpy(&d, gDents.data() + pos, offsetof(LinuxDirent64, d_name));
      const char* name = gDents.data() + pos + offsetof(LinuxDirent64, d_name);
      pos += d.d_reclen;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      std::size_t len = std::strlen(name);
      Entry e{};
      e.nameOff = static_cast<std::uint32_t>(level.names.size());
      e.nameLen = static_cast<std::uint32_t>(len);
      e.listLen = -1;
      level.names.insert(level.names.end(), name, name + len + 1);
      level.entries.push_back(e);
    }
  }
  const std::size_t base = path.size();
  for (Entry& e : level.entries) {
    const char* name = level.names.data() + e.nameOff;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail("cannot stat", path + name);
      e.mode = 0;
      continue;
    }
    e.mode = st.st_mode;
    e.size = st.st_size;
    e.mtimeSec = st.st_mtim.tv_sec;
    e.mtimeNsec = st.st_mtim.tv_nsec;
    if (gXattr && S_ISREG(st.st_mode)) {
      path.append(name, e.nameLen);
      ssize_t len = ListXattrs(path.c_str());
      path.resize(base);
      e.listLen = len < 0 ? 0 : static_cast<std::int32_t>(len);
    }
  }
  std::sort(level.entries.begin(), level.entries.end(),
            [&level](const Entry& a, const Entry& b) { return level.Name(a) < level.Name(b); });
  return true;
}

bool RemoveTree(int parentFd, const char* name, std::string& path);

bool Remove(int parentFd, const char* name, std::uint32_t mode, std::string& path) {
  if (S_ISDIR(mode)) return RemoveTree(parentFd, name, path);
  if (::unlinkat(parentFd, name, 0) != 0) {
    Fail("cannot delete", path + name);
    return false;
  }
  ++gTotals.deleted;
  return true;
}

bool RemoveTree(int parentFd, const char* name, std::string& path) {
  Fd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    Fail("cannot open", path + name);
    return false;
  }
  const std::size_t base = path.size();
  path.append(name).push_back('/');
  std::vector<std::string> subdirs;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd.get(), gDents.data(), gDents.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      LinuxDirent64 d;
      std::memcpy(&d, gDents.data() + pos, offsetof(LinuxDirent64, d_name));
      const char* entry = gDents.data() + pos + offsetof(LinuxDirent64, d_name);
      pos += d.d_reclen;
      if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
      if (d.d_type == DT_DIR) {
        subdirs.emplace_back(entry);
      } else if (::unlinkat(fd.get(), entry, 0) != 0) {
        Fail("cannot delete", path + entry);
      } else {
        ++gTotals.deleted;
      }
    }
  }
  for (const std::string& s : subdirs) RemoveTree(fd.get(), s.c_str(), path);
  path.resize(base);
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
    Fail("cannot delete directory", path + name);
    return false;
  }
  ++gTotals.deleted;
  return true;
}

bool CopyXattrs(const std::string& srcPath, int dstFd) {
  ssize_t len = ListXattrs(srcPath.c_str());
  if (len < 0) return false;
  for (ssize_t pos = 0; pos < len;) {
    const char* name = gXattrList.data() + pos;
    pos += static_cast<ssize_t>(std::strlen(name)) + 1;
    ssize_t vlen = GetXattr(srcPath.c_str(), name);
    if (vlen < 0 || ::fsetxattr(dstFd, name, gXattrValue.data(), static_cast<std::size_t>(vlen), 0) != 0)
      return false;
  }
  return true;
}

bool CopyFile(int srcDirFd, int dstDirFd, const char* name, const Entry& e, std::string& srcPath,
              std::string& dstPath) {
  Fd in(::openat(srcDirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) {
    Fail("cannot open", srcPath + name);
    return false;
  }
  Fd out(::openat(dstDirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, e.mode & 07777));
  if (out.get() < 0) {
    Fail("cannot create", dstPath + name);
    return false;
  }
  for (;;) {
    // Chunks of 1 GiB: some C libraries mishandle longer ranges.
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (n < 0) {
      Fail("cannot copy", srcPath + name);
      return false;
    }
    if (n == 0) break;
  }
  if (gXattr && e.listLen > 0) {
    const std::size_t base = srcPath.size();
    srcPath.append(name, e.nameLen);
    bool ok = CopyXattrs(srcPath, out.get());
    srcPath.resize(base);
    if (!ok) {
      Fail("cannot copy the xattrs of", srcPath + name);
      return false;
    }
  }
  timespec times[2] = {{e.mtimeSec, e.mtimeNsec}, {e.mtimeSec, e.mtimeNsec}};
  if (::futimens(out.get(), times) != 0) {
    Fail("cannot set the time of", dstPath + name);
    return false;
  }
  ++gTotals.copied;
  return true;
}

bool Differs(const Entry& s, const Entry& d) {
  if (!S_ISREG(d.mode)) return true;
  if (s.size != d.size || s.mtimeSec != d.mtimeSec || s.mtimeNsec != d.mtimeNsec) return true;
  return gXattr && s.listLen != d.listLen;
}

// Mirrors one directory and, depth first, everything below it. dstFd is -1 when the destination
// directory was just created (nothing to list there).
void Mirror(int srcFd, int dstFd, bool dstNew, std::string& srcPath, std::string& dstPath,
            std::size_t depth) {
  ++gTotals.dirs;
  // Two levels per depth: the source's listing and the destination's.
  if (gLevels.size() < 2 * (depth + 1)) gLevels.resize(2 * (depth + 1));
  Level& src = gLevels[2 * depth];
  Level& dst = gLevels[2 * depth + 1];
  if (!ListDir(srcFd, srcPath, src)) return;
  dst.names.clear();
  dst.entries.clear();
  if (!dstNew && !ListDir(dstFd, dstPath, dst)) return;

  // Merge the two sorted listings; directories are descended after the files of this level, and
  // the subdirectories' names are taken out of the level first, since deeper levels reuse it.
  std::vector<std::pair<std::string, bool>> subdirs;  // name, whether the destination is new
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < src.entries.size() || j < dst.entries.size()) {
    int cmp;
    if (i == src.entries.size())
      cmp = 1;
    else if (j == dst.entries.size())
      cmp = -1;
    else {
      std::string_view a = src.Name(src.entries[i]);
      std::string_view b = dst.Name(dst.entries[j]);
      cmp = a < b ? -1 : (b < a ? 1 : 0);
    }
    if (cmp > 0) {  // only in the destination
      const Entry& d = dst.entries[j++];
      Remove(dstFd, dst.names.data() + d.nameOff, d.mode, dstPath);
      continue;
    }
    const Entry& s = src.entries[i++];
    const Entry* d = cmp == 0 ? &dst.entries[j++] : nullptr;
    const char* name = src.names.data() + s.nameOff;
    if (S_ISDIR(s.mode)) {
      bool isNew = d == nullptr || !S_ISDIR(d->mode);
      if (d != nullptr && isNew) Remove(dstFd, name, d->mode, dstPath);
      if (isNew) {
        if (::mkdirat(dstFd, name, s.mode & 07777) != 0) {
          Fail("cannot create directory", dstPath + name);
          continue;
        }
        ++gTotals.created;
      }
      subdirs.emplace_back(name, isNew);
    } else if (S_ISREG(s.mode)) {
      ++gTotals.files;
      if (d != nullptr && !Differs(s, *d)) continue;
      if (d != nullptr && S_ISDIR(d->mode)) Remove(dstFd, name, d->mode, dstPath);
      CopyFile(srcFd, dstFd, name, s, srcPath, dstPath);
    }
  }
  const std::size_t srcBase = srcPath.size();
  const std::size_t dstBase = dstPath.size();
  for (const auto& [name, isNew] : subdirs) {
    Fd s(::openat(srcFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd d(::openat(dstFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (s.get() < 0 || d.get() < 0) {
      Fail("cannot open", srcPath + name);
      continue;
    }
    srcPath.append(name).push_back('/');
    dstPath.append(name).push_back('/');
    Mirror(s.get(), d.get(), isNew, srcPath, dstPath, depth + 1);
    srcPath.resize(srcBase);
    dstPath.resize(dstBase);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    std::string_view opt = argv[arg];
    if (opt == "--xattr")
      gXattr = true;
    else if (opt == "-v")
      gVerbose = true;
    else
      break;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: zmr_floor [--xattr] [-v] SRC DST\n");
    return 2;
  }
  std::string srcPath = argv[arg];
  std::string dstPath = argv[arg + 1];
  if (srcPath.back() != '/') srcPath.push_back('/');
  if (dstPath.back() != '/') dstPath.push_back('/');
  Fd src(::open(srcPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src.get() < 0) {
    Fail("cannot open", srcPath);
    return 1;
  }
  bool dstNew = false;
  if (::mkdir(dstPath.c_str(), 0755) == 0) {
    dstNew = true;
    ++gTotals.created;
  } else if (errno != EEXIST) {
    Fail("cannot create directory", dstPath);
    return 1;
  }
  Fd dst(::open(dstPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dst.get() < 0) {
    Fail("cannot open", dstPath);
    return 1;
  }
  Mirror(src.get(), dst.get(), dstNew, srcPath, dstPath, 0);
  if (gVerbose)
    std::fprintf(
        stderr, "%llu dirs, %llu files, %llu copied, %llu deleted, %llu created, %llu errors\n",
        static_cast<unsigned long long>(gTotals.dirs), static_cast<unsigned long long>(gTotals.files),
        static_cast<unsigned long long>(gTotals.copied), static_cast<unsigned long long>(gTotals.deleted),
        static_cast<unsigned long long>(gTotals.created), static_cast<unsigned long long>(gTotals.errors));
  return gTotals.errors == 0 ? 0 : 1;
}
