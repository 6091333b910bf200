// Run statistics records: the counters of the pass and of the whole run. A leaf header: every
// room counts, and messages count the warnings and errors, so the records sit below them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Directories and files seen, skipped, deleted, created and copied (and those whose metadata alone
// was brought up to date), the warnings and errors, and the failures of directories, files, EAs
// and archive attributes.
enum class Counter : std::uint8_t {
  DirsSrc,
  DirsSkip,
  DirsDel,
  DirsCreat,
  DirsEA,
  DirsMeta,
  FilesSrc,
  FilesSkip,
  FilesDel,
  FilesCopy,
  FilesMeta,
  Warns,
  Errors,
  FailDirs,
  FailFiles,
  FailEA,
  FailArchive,
};
inline constexpr std::size_t kCounterCount = static_cast<std::size_t>(Counter::FailArchive) + 1;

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
