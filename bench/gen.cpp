// Deterministic test trees for the benchmark, and the changes the scenarios make to them.
//
//   zmr_bench_gen tree DIR [--files N] [--dirs D] [--depth L] [--max-size B] [--ea-pct P] [--seed S]
//       a tree of N files of 0 to B bytes in D directories (DIR included) at most L levels below
//       DIR; P percent of the files carry one user xattr (an EA). The same arguments always give
//       the same names, sizes, contents, stamps and xattrs.
//   zmr_bench_gen change DIR --state FILE [--pct P]
//       rewrites a fixed P percent of the files (every 100/P-th in sorted walk order) with a new
//       size and a new modification time. FILE holds a round counter, so that every call gives
//       sizes and stamps that no earlier call gave: a tree synchronised after any earlier round
//       differs from DIR in exactly those files.
//   zmr_bench_gen extra DIR [--pct P]
//       adds P percent of extra files (relative to the files there) spread over DIR's directories,
//       for a synchronisation to delete.
//   zmr_bench_gen large DIR [--count C] [--mib M]
//       C files of M MiB of pseudo-random data.
//   zmr_bench_gen count DIR
//       prints the number of regular files below DIR.
//
// Not part of the program: it may use whatever the host offers.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
};

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "zmr_bench_gen: %s '%s': %s\n", what, path.c_str(), std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: zmr_bench_gen tree DIR [--files N] [--dirs D] [--depth L] [--max-size B] "
               "[--ea-pct P] [--seed S]\n"
               "       zmr_bench_gen change DIR --state FILE [--pct P]\n"
               "       zmr_bench_gen extra DIR [--pct P]\n"
               "       zmr_bench_gen large DIR [--count C] [--mib M]\n"
               "       zmr_bench_gen count DIR\n");
  std::exit(2);
}

struct Options {
  std::uint64_t files = 100000;
  std::uint64_t dirs = 0;  // 0: files / 20
  std::uint64_t depth = 6;
  std::uint64_t maxSize = 8192;
  std::uint64_t eaPct = 5;
  std::uint64_t seed = 1;
  std::uint64_t pct = 1;
  std::uint64_t count = 4;
  std::uint64_t mib = 1024;
  std::string state;
};

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) Usage();
  return value;
}

Options ParseOptions(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage();
    std::string_view value = argv[++i];
    if (arg == "--files")
      o.files = Number(value);
    else if (arg == "--dirs")
      o.dirs = Number(value);
    else if (arg == "--depth")
      o.depth = Number(value);
    else if (arg == "--max-size")
      o.maxSize = Number(value);
    else if (arg == "--ea-pct")
      o.eaPct = Number(value);
    else if (arg == "--seed")
      o.seed = Number(value);
    else if (arg == "--pct")
      o.pct = Number(value);
    else if (arg == "--count")
      o.count = Number(value);
    else if (arg == "--mib")
      o.mib = Number(value);
    else if (arg == "--state")
      o.state = value;
    else
      Usage();
  }
  return o;
}

// File contents are slices of one pseudo-random block, so that files differ without costing a
// generator call per byte.
std::vector<char> RandomBlock(std::size_t size, std::uint64_t seed) {
  std::vector<char> block(size);
  Rng rng{seed};
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng.Next();
    std::memcpy(block.data() + i, &v, 8);
  }
  return block;
}

void WriteFile(const std::string& path, const char* data, std::size_t size, std::int64_t sec, long nsec) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("cannot create", path);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) Die("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  if (::futimens(fd, times) != 0) Die("cannot set the time of", path);
  ::close(fd);
}

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot create directory", path);
}

void MakeRoot(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    errno = ec.value();
    Die("cannot create directory", path);
  }
}

constexpr std::int64_t kBaseTime = 1700000000;  // all stamps lie in the two years before this

int MakeTree(const std::string& root, const Options& o) {
  Rng rng{o.seed};
  const std::uint64_t dirCount = std::max<std::uint64_t>(1, o.dirs != 0 ? o.dirs : o.files / 20);
  struct Dir {
    std::string path;
    std::uint64_t depth;
  };
  std::vector<Dir> dirs;
  dirs.reserve(dirCount);
  MakeRoot(root);
  dirs.push_back({root, 0});
  // Every new directory hangs below a random earlier one that is not yet at the depth limit;
  // the candidates are kept apart so that the choice stays uniform.
  std::vector<std::uint32_t> open{0};
  static constexpr std::string_view kDirWords[] = {"src",  "doc",      "data", "Archive", "lib",
                                                   "work", "Projects", "old",  "misc",    "img"};
  for (std::uint64_t i = 1; i < dirCount; ++i) {
    const Dir& parent = dirs[open[rng.Below(open.size())]];
    std::string path =
        parent.path + "/" + std::string(kDirWords[rng.Below(std::size(kDirWords))]) + "_" + std::to_string(i);
    std::uint64_t depth = parent.depth + 1;
    MakeDir(path);
    dirs.push_back({std::move(path), depth});
    if (depth < o.depth) open.push_back(static_cast<std::uint32_t>(dirs.size() - 1));
  }
  const std::size_t blockSize = 4u << 20;
  std::vector<char> block = RandomBlock(blockSize + o.maxSize + 8, o.seed ^ 0x5A5A5A5AULL);
  static constexpr std::string_view kExts[] = {".txt", ".c", ".h", ".dat", ".ini", ".cmd", ".doc", ""};
  static constexpr std::string_view kStems[] = {"readme", "report", "main",   "config", "notes",
                                                "table",  "index",  "letter", "draft",  "backup"};
  for (std::uint64_t i = 0; i < o.files; ++i) {
    const Dir& dir = dirs[rng.Below(dirs.size())];
    std::string path = dir.path + "/" + std::string(kStems[rng.Below(std::size(kStems))]) + "_" +
                       std::to_string(i) + std::string(kExts[rng.Below(std::size(kExts))]);
    std::size_t size = rng.Below(o.maxSize + 1);
    std::size_t offset = rng.Below(blockSize);
    std::int64_t sec = kBaseTime - static_cast<std::int64_t>(rng.Below(2 * 365 * 86400));
    long nsec = static_cast<long>(rng.Below(1000000000));
    WriteFile(path, block.data() + offset, size, sec, nsec);
    if (rng.Below(100) < o.eaPct) {
      std::string value = "note " + std::to_string(rng.Next()) + " for file " + std::to_string(i);
      if (::setxattr(path.c_str(), "user.bench.note", value.data(), value.size(), 0) != 0)
        Die("cannot set an xattr on", path);
    }
  }
  std::printf("%zu directories, %llu files in %s\n", dirs.size(), static_cast<unsigned long long>(o.files),
              root.c_str());
  return 0;
}

// The tree's directories and files in a fixed order (names sorted at each level, depth first).
struct Listing {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

void Walk(const std::string& dir, Listing& out) {
  out.dirs.push_back(dir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) Die("cannot list", dir);
  std::vector<std::string> subdirs;
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) Die("cannot stat", path);
    if (S_ISDIR(st.st_mode))
      subdirs.push_back(std::move(path));
    else if (S_ISREG(st.st_mode))
      files.push_back(std::move(path));
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  std::sort(subdirs.begin(), subdirs.end());
  for (auto& f : files) out.files.push_back(std::move(f));
  for (const auto& s : subdirs) Walk(s, out);
}

std::uint64_t NextRound(const std::string& stateFile) {
  std::uint64_t round = 0;
  if (FILE* f = std::fopen(stateFile.c_str(), "r")) {
    unsigned long long v = 0;
    if (std::fscanf(f, "%llu", &v) == 1) round = v;
    std::fclose(f);
  }
  ++round;
  FILE* f = std::fopen(stateFile.c_str(), "w");
  if (f == nullptr) Die("cannot write", stateFile);
  std::fprintf(f, "%llu\n", static_cast<unsigned long long>(round));
  std::fclose(f);
  return round;
}

int ChangeFiles(const std::string& root, const Options& o) {
  if (o.state.empty() || o.pct == 0 || o.pct > 100) Usage();
  const std::uint64_t round = NextRound(o.state);
  Listing l;
  Walk(root, l);
  const std::uint64_t step = 100 / o.pct;
  std::vector<char> block = RandomBlock(o.maxSize + 4096 + 8, round);
  // Stamps move forward by whole minutes per round, so no round repeats an earlier one.
  const std::int64_t sec = kBaseTime + static_cast<std::int64_t>(round) * 60;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < l.files.size(); i += step) {
    const std::string& path = l.files[i];
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) Die("cannot stat", path);
    // A new size for every round: the original size plus 1 to 4096, by round.
    std::size_t size = static_cast<std::size_t>(st.st_size);
    std::size_t base = size >= 4096 * 2 ? size - 4096 * 2 : size;  // keep sizes bounded
    std::size_t newSize = base + 1 + (round * 7 + i) % 4096;
    if (newSize == size) ++newSize;
    WriteFile(path, block.data() + (i % 4096), newSize, sec, static_cast<long>(i % 1000000000));
    ++changed;
  }
  std::printf("round %llu: %llu of %zu files changed\n", static_cast<unsigned long long>(round),
              static_cast<unsigned long long>(changed), l.files.size());
  return 0;
}

int AddExtra(const std::string& root, const Options& o) {
  Listing l;
  Walk(root, l);
  const std::uint64_t extra = std::max<std::uint64_t>(1, l.files.size() * o.pct / 100);
  std::vector<char> block = RandomBlock(4096, 7);
  for (std::uint64_t i = 0; i < extra; ++i) {
    std::string path = l.dirs[(i * 7919) % l.dirs.size()] + "/extra_" + std::to_string(i) + ".tmp";
    WriteFile(path, block.data(), 1 + (i * 131) % 4000, kBaseTime, 0);
  }
  std::printf("%llu extra files in %s\n", static_cast<unsigned long long>(extra), root.c_str());
  return 0;
}

int MakeLarge(const std::string& root, const Options& o) {
  MakeRoot(root);
  std::vector<char> block = RandomBlock(1 << 20, o.seed);
  for (std::uint64_t i = 0; i < o.count; ++i) {
    std::string path = root + "/large_" + std::to_string(i) + ".bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot create", path);
    for (std::uint64_t m = 0; m < o.mib; ++m) {
      // Each MiB differs from the others by its first bytes.
      std::uint64_t tag = (i << 32) | m;
      std::memcpy(block.data(), &tag, sizeof tag);
      std::size_t done = 0;
      while (done < block.size()) {
        ssize_t n = ::write(fd, block.data() + done, block.size() - done);
        if (n <= 0) Die("cannot write", path);
        done += static_cast<std::size_t>(n);
      }
    }
    timespec times[2] = {{kBaseTime, 0}, {kBaseTime, 0}};
    if (::futimens(fd, times) != 0) Die("cannot set the time of", path);
    ::close(fd);
  }
  std::printf("%llu files of %llu MiB in %s\n", static_cast<unsigned long long>(o.count),
              static_cast<unsigned long long>(o.mib), root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  std::string_view verb = argv[1];
  std::string dir = argv[2];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  Options o = ParseOptions(argc, argv, 3);
  if (verb == "tree") return MakeTree(dir, o);
  if (verb == "change") return ChangeFiles(dir, o);
  if (verb == "extra") return AddExtra(dir, o);
  if (verb == "large") return MakeLarge(dir, o);
  if (verb == "count") {
    Listing l;
    Walk(dir, l);
    std::printf("%zu\n", l.files.size());
    return 0;
  }
  Usage();
}
