// The searches' calls, served by the layer's Searches; a listing of every name of a source
// directory may start the copies made ahead of the walk before its first entries are handed out.
#include "os/linux/linux_os.h"

namespace zos {

APIRET LinuxOsImpl::DosFindFirst(const char* fileSpec, HDIR* phdir, std::uint32_t attr, void* buf,
                                 std::uint32_t cb, std::uint32_t* pcount, std::uint32_t level) {
  Search* s = nullptr;
  const APIRET rc = searches_.Begin(fileSpec, phdir, attr, buf, pcount, level, &s);
  if (s == nullptr) return rc;
  if (rc == NO_ERROR && s->pattern.empty() && !s->key.empty()) copies_.StartAheadAt(*s);
  return searches_.First(*s, *phdir, rc, buf, cb, pcount);
}

APIRET LinuxOsImpl::DosFindNext(HDIR hdir, void* buf, std::uint32_t cb, std::uint32_t* pcount) {
  return searches_.Next(hdir, buf, cb, pcount);
}

APIRET LinuxOsImpl::DosFindClose(HDIR hdir) { return searches_.Close(hdir); }

APIRET LinuxOsImpl::DosQueryFindPassed(HDIR hdir, std::uint32_t ulEntry, FILEFINDBUF4L* pEntry) {
  return searches_.Passed(hdir, ulEntry, pEntry);
}

// A held directory descriptor that the names let go: a search still reading through it takes it
// over, else it is closed.
void LinuxOsImpl::LetGo(Fd fd) { searches_.LetGo(std::move(fd)); }

}  // namespace zos
