// The run-wide settings (command line and global part) and the settings of the pass being read
// or run. One instance of each; PassSettings is reused for every pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "os/os.h"

// An ordered list of configured values (pointers into the configuration text), made of nodes
// that are created once and reused by every later pass.
struct PatternNode {
  const char* value = nullptr;
  std::unique_ptr<PatternNode> next;
};

class PatternList {
 public:
  // Empty the list; the nodes stay for reuse.
  void Clear() {
    append_ = &head_;
    head_.value = nullptr;
  }
  // Append a value at the append position.
  void Append(const char* value);
  bool Empty() const { return head_.value == nullptr; }
  // The first value, or nullptr.
  const char* First() const { return head_.value; }
  // The append position, to take back what one keyword appended (Rewind).
  PatternNode* Mark() const { return append_; }
  void Rewind(PatternNode* mark) {
    append_ = mark;
    mark->value = nullptr;
  }

  // Iteration over the values, from the first node to the first node without a value.
  struct End {};
  struct Iterator {
    const PatternNode* node;
    const char* operator*() const { return node->value; }
    Iterator& operator++() {
      node = node->next.get();
      return *this;
    }
    bool operator!=(End) const { return node != nullptr && node->value != nullptr; }
  };
  Iterator begin() const { return Iterator{&head_}; }
  End end() const { return End{}; }

 private:
  PatternNode head_;
  PatternNode* append_ = &head_;
};

// The size of a path buffer: 259 characters and the terminating zero.
inline constexpr std::uint32_t kPathBufSize = 260;
// With LongPaths the host's own limit: 4,095 bytes and the terminating zero. The walk's, the
// copy's and the clean-up's path buffers have this size in any case; the limit in force decides
// how much of them a path may fill.
inline constexpr std::uint32_t kLongPathBufSize = 4096;

enum class SupEa : std::uint8_t { No, Yes, Auto };

// MaxDelete when none is given: no bound on the deletions of a pass.
inline constexpr std::uint32_t kNoMaxDelete = 0xFFFFFFFFu;

// The pass switches (walk subdirectories, mirror, EA support, the attribute mask, the archive
// attribute, file and directory EAs, hard links, newer destination files kept), and the bound on a
// pass's deletions, which is set the same way.
struct PassSwitches {
  bool SubDir = true;
  bool Sync = false;
  SupEa SupEA = SupEa::Auto;
  std::uint32_t CmpAttrMask = 0x27;
  bool UseArchive = false;
  bool CmpFileEA = false;
  bool CmpDirEA = false;
  std::uint32_t MaxDelete = kNoMaxDelete;  // with Sync, the most entries a pass deletes
  bool HardLinks = false;                  // names of one source file stay names of one copy
  bool KeepNewer = false;                  // a destination file newer than its source is left alone
};

struct RunSettings {
  std::int32_t ScrLvl = 4;
  std::int32_t LogLvl = 4;
  const char* LogName = nullptr;
  bool LogNew = false;
  std::uint32_t ErrExit = 0;
  const char* CfgName = nullptr;
  char SubstDrive = 0;
  bool ScanOnly = false;
  bool DryRun = false;  // every change reported as a run makes it, none made
  bool CopyAll = false;
  bool ScrLvlFromCmd = false;
  bool LogLvlFromCmd = false;
  bool LogNameFromCmd = false;
  bool LogNewFromCmd = false;
  bool SyncFromCmd = false;
  bool ScrLvlInCfg = false;
  bool LogLvlInCfg = false;
  bool LogNameInCfg = false;
  bool InGlobalPart = true;
  bool LongPaths = false;  // paths up to the host's limit, not 259 characters
  PassSwitches PassDefaults;
  std::uint32_t EaProbedDrives = 0;  // bit n-1: drive n probed
  std::uint32_t EaDrives = 0;        // bit n-1: drive n keeps EAs
};

// A directory path of the walk: drive letter, colon, backslash, components joined by single
// backslashes; a drive root keeps its backslash (3 characters). Room for the longest path that
// LongPaths allows.
inline constexpr std::size_t kDirBufSize = kLongPathBufSize + 4;
// A directory path, a backslash and a name of up to 255 characters.
inline constexpr std::size_t kEntryPathSize = kDirBufSize + 258;
struct DirPath {
  char s[kDirBufSize] = {};
  std::uint32_t len = 0;

  std::string_view view() const { return {s, len}; }
  const char* c_str() const { return s; }
  void Set(std::string_view v);
  // Append the name, with a backslash unless the path ends with one.
  void Extend(std::string_view name);
  // Cut at the last backslash (nothing when the path ends with a backslash).
  void CutBack();
  // The separator that messages put between this directory and a name: "" at a 3-character
  // drive root, else "\".
  const char* Sep() const { return len == 3 ? "" : "\\"; }
  // The full path of a name in this directory into out (size bytes): a backslash between them
  // unless the path ends with one, the name cut where out ends. Answers out.
  const char* Join(std::string_view name, char* out, std::size_t size) const;
};

struct PassSettings : PassSwitches {
  PatternList PathSrc;  // the root is the first value
  PatternList PathDst;
  PatternList SkipSrcPath;
  PatternList SkipSrcPathFiles;
  PatternList SkipDstPath;
  PatternList SkipDstPathFiles;
  PatternList SkipSrcDir;
  PatternList SkipDstDir;
  PatternList SkipSrcFile;
  PatternList SkipDstFile;
  PatternList CopyFile;
  // Derived by pass preparation.
  std::uint32_t SrcDrive = 0;
  std::uint32_t DstDrive = 0;
  char SrcRoot[4] = {};
  char DstRoot[4] = {};
  bool EaOn = false;
  DirPath SrcDir;
  DirPath DstDir;
  // The destination root lies inside the source tree: the walk never enters it as a source
  // directory (found by its host identity, DstRootId, once the root exists).
  bool DstInSrc = false;
  bool DstRootMet = false;
  PATHID DstRootId{};
};

extern RunSettings gRunSettings;
extern PassSettings gPassSettings;

// The size of a path buffer for this run: 260 bytes, or with LongPaths 4,096. A path of the walk
// (a directory, a separator and a name) is at most one byte shorter.
inline std::uint32_t PathBufSize() { return gRunSettings.LongPaths ? kLongPathBufSize : kPathBufSize; }

// Pass start: the switches from the defaults, the roots' and the skip and copy lists emptied.
void PassStart();
// End of the global part: the switches from the defaults again.
void TakePassDefaults();
