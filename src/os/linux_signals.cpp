// Interruptions: the handler only notes the signal (and gives the three signals their default
// action back, so that a second one ends the process at once); the program looks at the note at
// its safe points, and DosCopy within its transfer.
#include <signal.h>

#include <atomic>

#include "os/linux_os.h"

namespace zos {
namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free, so that the handler may write it and any thread read it.
std::atomic<int> gNoted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteInterrupt(int sig) {
  if (gNoted.load() != 0) return;
  gNoted.store(sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kCaught) sigaction(s, &dfl, nullptr);
}

}  // namespace

bool InterruptNoted() { return gNoted.load() != 0; }

}  // namespace zos

APIRET DosCatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = zos::NoteInterrupt;
  // The others wait while the handler runs: one that comes meanwhile meets the default action.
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
