// The run's two files: the configuration, read whole into memory, and the log, opened for
// appending or replacing.
#include "run/files.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "msg/msg.h"
#include "records/settings.h"
#include "records/state.h"
#include "run/cmdline.h"
#include "run/stats.h"
#include "run/status.h"

namespace {

constexpr std::int64_t kMaxCfgSize = 1048576;
constexpr std::uint32_t kCfgOpenMode =
    OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY;
constexpr std::uint32_t kLogOpenMode =
    OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_WRITEONLY;
static_assert(kCfgOpenMode == 0x01A0 && kLogOpenMode == 0x01C1);

// The configuration text lives for the whole run.
std::unique_ptr<char[]> gCfgText;

// A run that ends here has done nothing: the status file tells it as an aborted run.
void NoteEnd(int status) {
  DATETIME now{};
  WriteStatusFile(status, true, DosGetDateTime(&now) == NO_ERROR ? now.epochSeconds : gRunState.StartTime);
}

// The refusal is told; a signal that came before it makes the run an interrupted one besides.
[[noreturn]] void Refuse() {
  EndDecided();
  NoteEnd(-1);
  DosExit(-1);
}

[[noreturn]] void RefuseCall(const char* call, const char* path, APIRET rc) {
  SysErrText(rc);
  PrintDirect("\n! file '%s' error, aborted.\n  %s: %s\n", path, call, ErrText);
  Refuse();
}

// The default name beside the program: everything from the last separator of the program path
// on replaced. A drive without a directory ("D:zmr") keeps its colon and so names the current
// directory of that drive, where the program lies.
void DefaultPath(const char* programPath, const char* fileName, char* pathBuffer) {
  const std::size_t len = std::strlen(programPath);
  std::size_t cut = 0;
  char sep = 0;
  for (std::size_t i = len; i > 1; --i) {
    const char c = programPath[i - 1];
    if (c == '\\' || c == '/' || c == ':') {
      cut = i - 1;
      sep = c;
      break;
    }
  }
  std::size_t keep = cut;
  const char* glue = "\\";
  if (sep == ':') {
    keep = cut + 1;
    glue = "";
  } else if (sep == '/') {
    glue = "/";
  }
  if (keep + std::strlen(glue) + std::strlen(fileName) >= kPathBufSize) {
    PrintDirect("\n! default file '%s' beside '%s': path too long, aborted.\n", fileName, programPath);
    Refuse();
  }
  std::memcpy(pathBuffer, programPath, keep);
  pathBuffer[keep] = '\0';
  std::strcat(pathBuffer, glue);
  std::strcat(pathBuffer, fileName);
}

// The name of a run file into pathBuffer: the given one, or the default beside the program.
void NameRunFile(const char* programPath, const char* name, bool cfg, char* pathBuffer) {
  if (name != nullptr) {
    if (std::strlen(name) >= kPathBufSize) {
      PrintDirect("\n! too long name '%s'.\n", name);
      Refuse();
    }
    std::strcpy(pathBuffer, name);
  } else {
    DefaultPath(programPath != nullptr ? programPath : "", cfg ? "zmr.cfg" : "zmr.log", pathBuffer);
  }
}

// The per-user place of a default log that cannot lie beside the program, the usual way:
// $XDG_STATE_HOME/zmr, else $HOME/.local/state/zmr (absolute paths only; a relative one is
// passed over). False when neither variable names one.
bool UserLogPlace(const char** dir, const char** below) {
  const char* value = nullptr;
  if (DosScanEnv("XDG_STATE_HOME", &value) == NO_ERROR && value[0] == '/') {
    *dir = value;
    *below = "zmr";
    return true;
  }
  if (DosScanEnv("HOME", &value) == NO_ERROR && value[0] == '/') {
    *dir = value;
    *below = ".local/state/zmr";
    return true;
  }
  return false;
}

// The default log in the user's own folder, for a program whose folder the user may not write
// (besideRc: why the log beside it was not opened). Made and opened beneath the folder the
// environment names, through no link; when that fails too the run ends, telling both places.
void OpenUserLog(char* pathBuffer, APIRET besideRc, HFILE* handle) {
  static char userLog[1024];
  const char* dir = nullptr;
  const char* below = nullptr;
  const bool place = UserLogPlace(&dir, &below);
  APIRET rc = ERROR_PATH_NOT_FOUND;
  if (place) {
    std::snprintf(userLog, sizeof userLog, "%s%s%s/zmr.log", dir, dir[std::strlen(dir) - 1] == '/' ? "" : "/",
                  below);
    // $XDG_STATE_HOME itself is made when missing, as the other folders are.
    if (std::strcmp(below, "zmr") == 0) DosCreateDir(dir, nullptr, DCD_PRIVATE);
    const std::uint32_t flags =
        OPEN_ACTION_CREATE_IF_NEW |
        (gRunSettings.LogNew ? OPEN_ACTION_REPLACE_IF_EXISTS : OPEN_ACTION_OPEN_IF_EXISTS);
    HFILE hf = 0;
    rc = DosOpenPrivateFile(dir, below, "zmr.log", flags, &hf);
    if (rc == NO_ERROR) {
      if (std::strlen(userLog) < kPathBufSize) std::strcpy(pathBuffer, userLog);
      if (handle != nullptr) *handle = hf;
      return;
    }
  }
  SysErrText(besideRc);
  PrintDirect("\n! file '%s' error, aborted.\n  DosOpen: %s\n", pathBuffer, ErrText);
  if (place) {
    SysErrText(rc);
    PrintDirect("  nor the user's log '%s', DosOpenPrivateFile: %s\n", userLog, ErrText);
  } else {
    PrintDirect("  nor a user's log: neither XDG_STATE_HOME nor HOME names an absolute folder.\n");
  }
  Refuse();
}

// What is there under the name: a missing configuration ends the run with the usage text, a
// missing log is created; a directory, an empty or too large configuration end the run.
void CheckRunFile(const char* path, bool cfg, FILESTATUS3L* info) {
  const APIRET qrc = DosQueryPathInfo(path, FIL_STANDARDL, info, sizeof *info);
  if (qrc == ERROR_FILE_NOT_FOUND || qrc == ERROR_PATH_NOT_FOUND) {
    if (cfg) {
      EndDecided();
      PrintDirect("\n! configuration file '%s' not found, aborted.\n", path);
      NoteEnd(0);
      ShowUsage();
    }
    return;
  }
  if (qrc != NO_ERROR) {
    PrintDirect("\n! file '%s' error, aborted.\n", path);
    Refuse();
  }
  if ((info->attrFile & FILE_DIRECTORY) != 0 && std::strcmp(path, "..") != 0) {
    PrintDirect("\n! '%s' is directory, aborted.\n", path);
    Refuse();
  }
  if (cfg && info->cbFile == 0) {
    PrintDirect("\n! file '%s' is empty, aborted.\n", path);
    Refuse();
  }
  if (cfg && info->cbFile > kMaxCfgSize) {
    PrintDirect("\n! file '%s' size too large, aborted.\n", path);
    Refuse();
  }
}

// The whole configuration of size bytes from the open file, a line feed and a zero byte behind
// it; the file is closed.
char* ReadCfgText(HFILE hf, const char* path, std::uint32_t size) {
  gCfgText = std::make_unique<char[]>(std::size_t{size} + 2);
  std::uint32_t got = 0;
  const APIRET rrc = DosRead(hf, gCfgText.get(), size, &got);
  if (rrc != NO_ERROR) RefuseCall("DosRead", path, rrc);
  // The text ends where the read ended, should the file have shrunk since it was measured.
  if (got > size) got = size;
  gCfgText[got] = '\n';
  gCfgText[got + 1] = '\0';
  gRunState.CfgEnd = gCfgText.get() + got + 1;
  DosClose(hf);
  return gCfgText.get();
}

}  // namespace

char* OpenRunFile(const char* programPath, const char* name, char* pathBuffer, char mode, HFILE* handle) {
  const bool cfg = mode == 'r';
  NameRunFile(programPath, name, cfg, pathBuffer);
  const char* path = pathBuffer;
  if (cfg) gRunState.CfgPath = pathBuffer;

  FILESTATUS3L info{};
  CheckRunFile(path, cfg, &info);

  const std::uint32_t flags =
      cfg ? OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS
          : OPEN_ACTION_CREATE_IF_NEW |
                (gRunSettings.LogNew ? OPEN_ACTION_REPLACE_IF_EXISTS : OPEN_ACTION_OPEN_IF_EXISTS);
  HFILE hf = 0;
  std::uint32_t action = 0;
  const APIRET orc =
      DosOpenL(path, &hf, &action, 0, FILE_NORMAL, flags, cfg ? kCfgOpenMode : kLogOpenMode, nullptr);
  // Only the default log moves to the user's own folder, and only when the user may not write
  // beside the program.
  if (!cfg && name == nullptr && (orc == ERROR_ACCESS_DENIED || orc == ERROR_WRITE_PROTECT)) {
    OpenUserLog(pathBuffer, orc, handle);
    return nullptr;
  }
  if (orc != NO_ERROR) RefuseCall("DosOpen", path, orc);

  if (!cfg) {
    std::int64_t pos = 0;
    const APIRET src = DosSetFilePtrL(hf, 0, FILE_END, &pos);
    if (src != NO_ERROR) {
      DosClose(hf);
      RefuseCall("DosSetFilePtrL", path, src);
    }
    if (handle != nullptr) *handle = hf;
    return nullptr;
  }

  char* text = ReadCfgText(hf, path, static_cast<std::uint32_t>(info.cbFile));
  if (handle != nullptr) *handle = 0;
  return text;
}
