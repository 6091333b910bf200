// What the platform layer adds to the system calls underneath it, per directory entry: a search
// over one directory of small files through DosFindFirst/DosFindNext at the level that carries
// EA sizes, beside getdents64 with fstatat (and llistxattr) done by hand; and a query of one
// file's information by full path beside fstatat. The directory is made once in /var/tmp (or
// $ZMR_BENCH_DIR) and removed at the end.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os/os.h"

namespace {

// Four benchmarks run against one directory, which Dir() builds on its first call and hands back
// by path afterwards. The two search benchmarks walk the whole directory in each iteration and
// count kFiles items for it, so their rates compare per entry; the two query benchmarks ask about
// a single file. The main function runs them and only then removes the directory.
constexpr int kFiles = 2000;

// The static local makes the directory once, and the benchmarks call this ahead of their timed
// loops, so its cost stays out of the figures. The process id in the name keeps parallel runs
// apart.
const std::string& Dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("ZMR_BENCH_DIR");
    std::string d =
        std::string(base != nullptr ? base : "/var/tmp") + "/zmr_layer_bench." + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    std::vector<char> data(4096, 'x');
    for (int i = 0; i < kFiles; ++i) {
      std::string path = d + "/file_" + std::to_string(i) + ".txt";
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      // Sizes follow the index: file_0 is empty, file_7 has 7 bytes and file_1999 has 1999, so the
      // 4096-byte block is always long enough.
      if (::write(fd, data.data(), static_cast<std::size_t>(i % 4096)) < 0) std::abort();
      ::close(fd);
      // Every 20th file gets an xattr, 100 of the 2000.
      if (i % 20 == 0) ::setxattr(path.c_str(), "user.bench.note", "some note", 9, 0);
    }
    return d;
  }();
  return dir;
}

void LayerSearch(benchmark::State& state) {
  const std::string fileSpec = Dir() + "/*";
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    HDIR hdir = HDIR_CREATE;
    std::uint32_t count = 0xFFFF;
    std::uint32_t seen = 0;
    // FILE_DIRECTORY is left out of the mask, so "." and ".." should not be counted and the total
    // can be held against kFiles.
    APIRET rc =
        DosFindFirst(fileSpec.c_str(), &hdir, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED,
                     buf.data(), static_cast<std::uint32_t>(buf.size()), &count, FIL_QUERYEASIZEL);
    while (rc == NO_ERROR) {
      seen += count;
      // The call overwrites count with the number of entries returned, so the limit must be set
      // again before each call.
      count = 0xFFFF;
      rc = DosFindNext(hdir, buf.data(), static_cast<std::uint32_t>(buf.size()), &count);
    }
    DosFindClose(hdir);
    if (seen != kFiles) state.SkipWithError("the search did not return every file");
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(LayerSearch)->Unit(benchmark::kMicrosecond);

void RawListing(benchmark::State& state) {
  const bool xattrs = state.range(0) != 0;
  std::vector<char> dents(64 * 1024);
  std::vector<char> list(64 * 1024);
  std::string path = Dir() + "/";
  const std::size_t base = path.size();
  for (auto _ : state) {
    // Reading moves the descriptor's position, so each iteration opens the directory afresh to
    // start at its first entry.
    int fd = ::open(Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::uint32_t seen = 0;
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, dents.data(), dents.size());
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        unsigned short reclen;
        // In a getdents64 record two 8-byte fields precede the length at 16; a type byte at 18
        // puts the name at 19.
        std::memcpy(&reclen, dents.data() + pos + 16, sizeof reclen);
        const char* name = dents.data() + pos + 19;
        pos += reclen;
        if (name[0] == '.') continue;
        struct stat st {};
        ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW);
        if (xattrs) {
          path.resize(base);
          path += name;
          benchmark::DoNotOptimize(::llistxattr(path.c_str(), list.data(), list.size()));
        }
        ++seen;
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(RawListing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void LayerQueryPathInfo(benchmark::State& state) {
  // As 7 is no multiple of 20, this file carries no xattr.
  const std::string path = Dir() + "/file_7.txt";
  FILESTATUS4L info{};
  for (auto _ : state) {
    APIRET rc = DosQueryPathInfo(path.c_str(), FIL_QUERYEASIZEL, &info, sizeof info);
    if (rc != NO_ERROR) state.SkipWithError("DosQueryPathInfo failed");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(LayerQueryPathInfo);

void RawStat(benchmark::State& state) {
  const std::string path = Dir() + "/file_7.txt";
  std::vector<char> list(4096);
  for (auto _ : state) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    benchmark::DoNotOptimize(st);
    if (state.range(0) != 0) benchmark::DoNotOptimize(::llistxattr(path.c_str(), list.data(), list.size()));
  }
}
BENCHMARK(RawStat)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If no benchmark asked for the directory, this call makes it first and then removes it.
  std::filesystem::remove_all(Dir());
  return 0;
}
