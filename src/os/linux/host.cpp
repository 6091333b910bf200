// The host services (os.h): the environment, the staged names of other runs, interruptions, the
// standard handles' kinds and terminal sizes, the coarse clock and the copy's watcher.
//
// Interruptions: the handler only notes the signal; the program looks at the note at its safe
// points, and DosCopy within its transfer. A second signal ends the process at once by the
// signal's default action, unless it comes within a short time of the first: then it is the same
// request sent twice, as timeout sends it to the process and then to its group, and a hangup
// comes from the terminal and from the shell.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/linux/linux_os.h"

namespace zos {
namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::int64_t kSameRequestNs = 500'000'000;

// Lock-free, so that the handler may write them and any thread read them.
std::atomic<int> gNoted{0};
std::atomic<std::int64_t> gNotedAt{0};  // monotonic nanoseconds of the first
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What a signal that ends the process writes first (DosSetSignalEndText).
std::atomic<const char*> gEndText{nullptr};
std::atomic<std::uint32_t> gEndLen{0};
std::atomic<int> gEndFd{-1};

// The default action of every caught signal from here on, and sig's at once (it waits until the
// handler returns).
void EndBySignal(int sig) {
  const std::uint32_t len = gEndLen.load();
  const char* text = gEndText.load();
  if (len != 0 && text != nullptr && write(gEndFd.load(), text, len) < 0) {
    // the screen's errors are of no consequence
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kCaught) sigaction(s, &dfl, nullptr);
  raise(sig);
}

// The three signals wait while it runs (sa_mask), so that it never runs twice at once.
extern "C" void NoteInterrupt(int sig) {
  const int savedErrno = errno;
  const std::int64_t now = MonotonicNs();
  if (gNoted.load() == 0) {
    gNotedAt.store(now);
    gNoted.store(sig);
  } else if (now - gNotedAt.load() >= kSameRequestNs) {
    EndBySignal(sig);
  }
  errno = savedErrno;
}

}  // namespace

bool InterruptNoted() { return gNoted.load() != 0; }

CopyWatch gCopyWatch = nullptr;

}  // namespace zos

APIRET DosCatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = zos::NoteInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int s : zos::kCaught) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int s : zos::kCaught)
    if (sigaction(s, &sa, nullptr) != 0) return zos::MapErrno(errno);
  return NO_ERROR;
}

APIRET DosHoldInterrupts() {
  sigset_t caught;
  sigemptyset(&caught);
  for (int s : zos::kCaught) sigaddset(&caught, s);
  const int rc = pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  return rc == 0 ? NO_ERROR : zos::MapErrno(rc);
}

const char* DosInterrupted() {
  switch (zos::gNoted.load()) {
    case 0: return nullptr;
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

APIRET DosScanEnv(const char* name, const char** value) {
  if (name == nullptr || value == nullptr) return ERROR_INVALID_PARAMETER;
  const char* v = std::getenv(name);
  if (v == nullptr) return ERROR_ENVVAR_NOT_FOUND;
  *value = v;
  return NO_ERROR;
}

bool DosStagedName(const char* name, bool* stale) {
  *stale = false;
  // A decimal number of 1 to 10 digits without a leading zero, up to the character stop.
  auto number = [](const char*& p, char stop, std::uint64_t* value) {
    const char* start = p;
    *value = 0;
    while (*p >= '0' && *p <= '9' && p - start < 10) *value = *value * 10 + static_cast<unsigned>(*p++ - '0');
    return p != start && *start != '0' && *p == stop;
  };
  if (name == nullptr || std::strncmp(name, ".zmr-", 5) != 0) return false;
  const char* p = name + 5;
  std::uint64_t pid = 0;
  std::uint64_t n = 0;
  if (!number(p, '-', &pid) || pid > 0x7FFFFFFF) return false;
  ++p;
  if (!number(p, '.', &n) || n > 0xFFFFFFFFu || std::strcmp(p, ".tmp") != 0) return false;
  static const pid_t self = getpid();
  const auto owner = static_cast<pid_t>(pid);
  *stale = owner == self || (kill(owner, 0) != 0 && errno == ESRCH);
  return true;
}

void DosNewStagedName(char* buf, std::size_t size) {
  static std::atomic<unsigned> counter{0};
  static const int pid = static_cast<int>(getpid());
  unsigned n = ++counter;
  if (n == 0) n = ++counter;
  std::snprintf(buf, size, ".zmr-%d-%u.tmp", pid, n);
}

APIRET DosQueryHType(HFILE hf, std::uint32_t* pType, std::uint32_t* pAttr) {
  *pType = HANDTYPE_FILE;
  *pAttr = 0;
  if (hf > 2) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (fstat(static_cast<int>(hf), &st) != 0) return ERROR_INVALID_HANDLE;
  if (S_ISCHR(st.st_mode)) {
    *pType = HANDTYPE_DEVICE;
    if (isatty(static_cast<int>(hf)) == 1) *pAttr = DEVATTR_TERMINAL;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    *pType = HANDTYPE_PIPE;
  }
  return NO_ERROR;
}

APIRET DosQueryTermCols(HFILE hf, std::uint32_t* pcCols) {
  *pcCols = 0;
  if (hf > 2) return ERROR_INVALID_HANDLE;
  winsize ws{};
  if (ioctl(static_cast<int>(hf), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return ERROR_INVALID_FUNCTION;
  *pcCols = ws.ws_col;
  return NO_ERROR;
}

std::uint64_t DosQueryMsCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

void DosWatchCopyBytes(CopyWatch watch) { zos::gCopyWatch = watch; }

void DosSetSignalEndText(HFILE hf, const char* text, std::uint32_t len) {
  zos::gEndLen.store(0);  // never a new text with the old length
  zos::gEndText.store(text);
  zos::gEndFd.store(hf <= 2 ? static_cast<int>(hf) : -1);
  zos::gEndLen.store(hf <= 2 ? len : 0);
}
