// The status file for monitoring: the end of the run and its counters, one gauge each.
#include "run/status.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "msg/msg.h"
#include "records/counters.h"
#include "records/settings.h"
#include "records/state.h"

namespace {

// One row per counter: BuildText pairs row i with gRunCounters.v[i], so the position in the table
// alone decides which value a name gets.
struct CounterMetric {
  const char* name;
  const char* help;
};

// In the order of Counter.
constexpr CounterMetric kCounterMetrics[] = {
    {"zmr_dirs_seen", "Source directories seen (DIRS src)."},
    {"zmr_dirs_skipped", "Directories skipped (DIRS skip)."},
    {"zmr_dirs_deleted", "Destination directories deleted (DIRS del)."},
    {"zmr_dirs_created", "Destination directories created (DIRS creat)."},
    {"zmr_dir_eas_set", "Directory EA sets written (DIRS EA)."},
    {"zmr_dir_meta_set", "Destination directories whose metadata alone was brought up to date (DIRS meta)."},
    {"zmr_files_seen", "Source files seen (FILES src)."},
    {"zmr_files_skipped", "Files skipped (FILES skip)."},
    {"zmr_files_deleted", "Destination files deleted (FILES del)."},
    {"zmr_files_copied", "Files copied (FILES copy)."},
    {"zmr_file_meta_set", "Destination files whose metadata alone was brought up to date (FILES meta)."},
    {"zmr_warnings", "Warnings reported (Warns)."},
    {"zmr_errors", "Errors reported, fatal ones included (Errors)."},
    {"zmr_dirs_failed", "Directory failures (FAIL dirs)."},
    {"zmr_files_failed", "File failures (FAIL files)."},
    {"zmr_eas_failed", "EA write failures (FAIL EA)."},
    {"zmr_archive_failed", "Archive attribute failures (FAIL archive)."},
};
// A counter added without its row stops the build here; two rows in the wrong order would still
// compile and swap their values.
static_assert(std::size(kCounterMetrics) == kCounterCount);

// Doubles as the overflow mark: gLen at or above this size means the text is incomplete, and
// WriteStatusFile then writes nothing.
constexpr std::size_t kTextSize = 24576;
constexpr std::size_t kNameSize = 1024;
char gText[kTextSize];
std::size_t gLen = 0;
char gLabel[2 * kNameSize];
char gTempName[kNameSize];

// One gauge with its help and type lines; a text that does not fit leaves gLen at the size.
void Metric(const char* name, const char* help, long long value) {
  if (gLen >= kTextSize) return;
  const int n = std::snprintf(gText + gLen, kTextSize - gLen, "# HELP %s %s\n# TYPE %s gauge\n%s%s %lld\n",
                              name, help, name, name, gLabel, value);
  // snprintf returns the length it wanted, not the length it stored. With gLen at 24500 there are
  // 76 bytes left: a result of 75 fits and gives 24575, while 76 has lost its last character to
  // the zero byte and gives 24576, which counts as full.
  gLen = n < 0 ? kTextSize : gLen + static_cast<std::size_t>(n);
}

// The label that tells runs of several configurations apart: {cfg="..."}, with the backslash,
// the double quote and the line feed escaped as the format wants them.
void BuildLabel() {
  // Still null when the run is refused over the configuration's name itself, since OpenRunFile
  // sets it only after NameRunFile; the label is then {cfg=""}.
  const char* cfg = gRunState.CfgPath != nullptr ? gRunState.CfgPath : "";
  std::size_t n = 0;
  const auto put = [&n](char c) {
    // n stops at 2045 of 2048, so the zero byte stored after the loop stays inside the buffer.
    if (n + 3 < sizeof gLabel) gLabel[n++] = c;
  };
  for (const char* p = "{cfg=\""; *p != '\0'; ++p) put(*p);
  for (const char* p = cfg; *p != '\0'; ++p) {
    // The escape goes in front and the character itself follows below: a\b becomes a\\b.
    if (*p == '\\' || *p == '"') put('\\');
    if (*p == '\n') {
      put('\\');
      put('n');
      continue;
    }
    put(*p);
  }
  put('"');
  put('}');
  gLabel[n] = '\0';
}

// The label has to be built first, because Metric prints gLabel in each sample line; resetting
// gLen discards any earlier text.
void BuildText(int status, bool aborted, std::int64_t endTime) {
  BuildLabel();
  gLen = 0;
  const std::int64_t start = gRunState.StartTime;
  Metric("zmr_last_run_end_seconds", "When the last run ended, in seconds since 1970.", endTime);
  // The mask turns -1 into 255, the value named in the help text.
  Metric("zmr_last_run_status", "The exit status of the last run (0, 255 or ZMR_FAILED_STATUS).",
         status & 0xFF);
  Metric("zmr_last_run_aborted", "1 when the last run ended before its configuration was used up.",
         aborted ? 1 : 0);
  Metric("zmr_last_run_failed", "1 when the last run reported errors or counted failures.",
         RunFailed() ? 1 : 0);
  // A run refused before TakeStart has a start of 0; without this test its duration would be the
  // whole time since 1970.
  Metric("zmr_run_seconds", "How long the last run took, in seconds.",
         start != 0 && endTime > start ? endTime - start : 0);
  for (std::size_t i = 0; i < kCounterCount; ++i)
    Metric(kCounterMetrics[i].name, kCounterMetrics[i].help, gRunCounters.v[i]);
}

// Only a warning: the caller returns afterwards and the run keeps its exit status.
void Refused(const char* path, const char* call, APIRET rc) {
  SysErrText(rc);
  FormatMsg("status file '%s' not written, %s:", path, call);
  WriteMsg(2, 'w', 0, MsgBuf, ErrText);
}

// The whole text into a new file by the temporary name; a failure removes what was made.
APIRET WriteTemp(const char** call) {
  constexpr std::uint32_t kFlags = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
  constexpr std::uint32_t kMode = OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY;
  HFILE hf = 0;
  std::uint32_t action = 0;
  *call = "DosOpen";
  APIRET rc = DosOpenL(gTempName, &hf, &action, 0, FILE_NORMAL, kFlags, kMode, nullptr);
  if (rc != NO_ERROR) return rc;
  std::uint32_t done = 0;
  *call = "DosWrite";
  rc = DosWrite(hf, gText, static_cast<std::uint32_t>(gLen), &done);
  // Closed even after a failed write, ahead of the delete below; a close error is reported only
  // when the write succeeded, so the first failure is the one named.
  const APIRET crc = DosClose(hf);
  if (rc == NO_ERROR && crc != NO_ERROR) {
    *call = "DosClose";
    rc = crc;
  }
  if (rc != NO_ERROR) DosDelete(gTempName);
  return rc;
}

}  // namespace

// Warnings do not count as failure. Both the zmr_last_run_failed gauge and EndStatus rely on this
// answer.
bool RunFailed() {
  using enum Counter;
  for (Counter c : {Errors, FailDirs, FailFiles, FailEA, FailArchive})
    if (gRunCounters[c] != 0) return true;
  return false;
}

// Replaces only a status of 0, and only for a run that was not aborted but had failures; -1 passes
// through unchanged.
int EndStatus(int status, bool aborted) {
  const char* value = nullptr;
  if (DosScanEnv("ZMR_FAILED_STATUS", &value) != NO_ERROR || value[0] == '\0') return status;
  int mapped = 0;
  // 256 marks a bad character and ends the loop: "12x" goes 1, 12, 256. "300" stops at 300, so a
  // long row of digits cannot overflow the int.
  for (const char* p = value; mapped <= 255 && *p != '\0'; ++p)
    mapped = *p >= '0' && *p <= '9' ? mapped * 10 + (*p - '0') : 256;
  if (mapped < 1 || mapped > 255) {
    FormatMsg("ZMR_FAILED_STATUS '%s' not used, not a status from 1 to 255.", value);
    WriteMsg(2, 'w', 0, MsgBuf, nullptr);
    return status;
  }
  return status == 0 && !aborted && RunFailed() ? mapped : status;
}

// Expects the status already mapped by EndStatus, as FinishRun does. The text goes to a temporary
// name first and is then moved, so a failed write leaves the file under the final name alone.
void WriteStatusFile(int status, bool aborted, std::int64_t endTime) {
  // A dry run is no backup: the monitoring must not take it for one.
  if (gRunSettings.DryRun) return;
  const char* path = nullptr;
  // An unset or empty ZMR_STATUS turns the status file off without a message.
  if (DosScanEnv("ZMR_STATUS", &path) != NO_ERROR || path[0] == '\0') return;
  // The walk moves the current directories: only a host path names the same file at the end.
  if (path[0] != '/') {
    FormatMsg("status file '%s' not written, not an absolute path.", path);
    WriteMsg(2, 'w', 0, MsgBuf, nullptr);
    return;
  }
  constexpr std::string_view kSuffix = ".tmp";
  // Leaves room for the suffix and the zero byte: the longest path accepted has 1019 characters,
  // as 1019 + 4 + 1 = 1024.
  if (std::strlen(path) + kSuffix.size() >= kNameSize) {
    Refused(path, "DosOpen", ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  std::strcpy(gTempName, path);
  std::strcat(gTempName, kSuffix.data());
  BuildText(status, aborted, endTime);
  // Tested before a file is opened, so cut text never reaches the disk.
  if (gLen >= kTextSize) {
    Refused(path, "DosWrite", ERROR_BUFFER_OVERFLOW);
    return;
  }
  const char* call = nullptr;
  if (APIRET rc = WriteTemp(&call); rc != NO_ERROR) {
    Refused(path, call, rc);
    return;
  }
  if (APIRET rc = DosMove(gTempName, path); rc != NO_ERROR) {
    DosDelete(gTempName);
    Refused(path, "DosMove", rc);
  }
}
