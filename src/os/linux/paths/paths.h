// The names of the Linux layer: the drives, the resolution of a name against a directory
// descriptor, and the directories names were last resolved in, held open. Internal to src/os.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/os.h"
#include "os/sys/fd.h"

namespace zos {

// A resolved name: a directory descriptor and a path relative to it ("." for the directory
// itself), or a host path with AT_FDCWD. For a drive's name rel is one component (or "."), and
// dirfd was reached from the drive's root without following a link; -1 while that directory is
// not opened yet (Settle opens it).
struct Where {
  int dirfd = -1;
  const char* rel = ".";
  std::uint32_t drive = 0;  // 0 for a host path
  bool atRoot = false;      // the name is a drive's root itself
  bool follow = false;      // a host path, whose links the user means: opened and queried through
};

// One mapped drive.
struct Drive {
  bool mapped = false;
  std::string root;          // the host directory, canonical
  Fd rootFd;                 // O_PATH descriptor of root
  std::string cur;           // the current directory below root, '/'-joined ("" at the root)
  Fd curFd;                  // descriptor of the current directory: readable, or O_PATH
  bool curReadable = false;  // curFd was opened for reading, so that listings use it
  bool curRead = false;      // a listing has read curFd (its position is no longer at the start)
  bool curKnown = false;     // curDev and curIno are curFd's (asked only when needed)
  dev_t curDev = 0;
  ino_t curIno = 0;
};

inline constexpr std::uint32_t kDrives = 26;

// The drives: the host directories ZMR_DRIVES maps letters to, read at the first call, each with
// its root and its current directory held open, and the default drive.
class DriveTable {
 public:
  void Init() {
    if (!read_) Read();
  }
  // Forget every drive; the next Init reads the environment again.
  void Reset();
  Drive& operator[](std::uint32_t n) { return drives_[n]; }
  const Drive& operator[](std::uint32_t n) const { return drives_[n]; }
  // The drive (deepest) whose directory holds a canonical host path, 0 for none.
  std::uint32_t OfHostPath(std::string_view hostPath, std::string_view* below) const;
  std::uint32_t Default() const { return default_; }
  void SetDefault(std::uint32_t n) { default_ = n; }
  // ERROR_INVALID_DRIVE when ZMR_DRIVES holds a malformed entry, and the first such entry.
  APIRET Error() const { return error_; }
  const std::string& BadEntry() const { return badEntry_; }

 private:
  void Read();
  void ReadMap(std::array<std::string, kDrives + 1>* dirs);
  void TakeWorkingDir();

  bool read_ = false;
  std::array<Drive, kDrives + 1> drives_{};  // [1] = A:
  std::uint32_t default_ = 3;
  std::string badEntry_;
  APIRET error_ = 0;
};

// A directory that names of a drive were last resolved in, held open so that the names in it are
// reached with one call on their last component.
struct ParentDir {
  std::uint32_t drive = 0;  // 0: the slot is empty
  std::string below;        // its path below the drive's root, '/'-joined
  Fd fd;                    // O_PATH descriptor, or a listing's readable one
  std::uint64_t used = 0;   // the last use, for eviction
  bool readable = false;    // opened for reading, so that listings use it
  bool read = false;        // a listing has read fd
};

inline constexpr std::size_t kParentDirs = 4;

// Takes a held directory descriptor that the names let go: one that a search still reads through
// stays open for it, any other is closed.
class DirHandoff {
 public:
  virtual void LetGo(Fd fd) = 0;

 protected:
  ~DirHandoff() = default;
};

// The resolution of names: each operand of a call is resolved into a slot of its own, whose full
// path below its drive's root stays readable until the next resolution into that slot.
class Paths {
 public:
  explicit Paths(DirHandoff& handoff);

  DriveTable& Drives() { return drives_; }
  // The path below its drive's root that the last Resolve into slot left (a host path as given).
  const std::string& Name(int slot) const { return scratch_[static_cast<std::size_t>(slot)]; }
  // Resolve drive paths component by component as on kernels without openat2 (tests).
  void UseComponentWalk(bool on) { componentWalk_ = on; }

  APIRET Resolve(const char* path, int slot, Where* w, bool settle = true);
  // A source and its destination twin, resolved unsettled, neither to be followed (slots 1 and
  // 0); a destination that is a drive's root answers 5.
  APIRET ResolveTwins(const char* src, const char* dst, Where* ws, Where* wd);
  APIRET Settle(Where* w, int slot);
  int OpenBeneath(std::uint32_t drive, const char* below, int flags);
  int OpenDirOf(const Where& w, int slot, int flags);
  void DropParents();
  APIRET AbsentCode(const Where& w);
  bool IsCurrentDir(dev_t dev, ino_t ino);
  int HeldDir(const Where& w, bool** read);
  int HoldListed(const Where& w, Fd* fd, bool** read);

 private:
  APIRET AppendBelow(const char* rest, std::string* full);

  DirHandoff& handoff_;
  DriveTable drives_;
  std::array<std::string, 3> scratch_;  // resolved names, one per operand
  std::array<ParentDir, kParentDirs> parents_{};
  std::uint64_t clock_ = 0;     // the last use of a held parent, for eviction
  bool componentWalk_ = false;  // resolve drive paths without openat2
  std::string parentBuf_;       // the directory part of a resolved name
};

}  // namespace zos
