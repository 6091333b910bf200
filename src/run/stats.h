// Run statistics: fifteen counters for the pass and for the whole run.
#pragma once

#include <array>
#include <cstdint>

enum class Counter : std::uint8_t {
  DirsSrc,
  DirsSkip,
  DirsDel,
  DirsCreat,
  DirsEA,
  FilesSrc,
  FilesSkip,
  FilesDel,
  FilesCopy,
  Warns,
  Errors,
  FailDirs,
  FailFiles,
  FailEA,
  FailArchive,
};
inline constexpr std::size_t kCounterCount = 15;

struct RunCounters {
  std::array<std::uint32_t, kCounterCount> v{};
  std::uint32_t& operator[](Counter c) { return v[static_cast<std::size_t>(c)]; }
  std::uint32_t operator[](Counter c) const { return v[static_cast<std::size_t>(c)]; }
};

extern RunCounters gPassCounters;
extern RunCounters gRunCounters;

// Every event raises the pass counter and the run counter together.
inline void Count(Counter c) {
  ++gPassCounters[c];
  ++gRunCounters[c];
}

// The three per-pass statistics lines (when a level is above 3).
void WritePassStats();
// With ZMR_STATUS set, write the run's end into that file for monitoring (every metric as a
// gauge, in the text format of node_exporter's textfile collector), by a temporary name beside
// it and a rename, so that a reader never sees half a file. A file that cannot be written adds
// one warning and changes nothing else. status is the exit status (0 or -1).
void WriteStatusFile(int status, bool aborted, std::int64_t endTime);
// Totals and the last line, then the end of the process with the status (0 or -1).
[[noreturn]] void FinishRun(int status);
