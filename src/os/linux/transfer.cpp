// The one transfer routine: a reflink, copy_file_range, or read and write, and the data extents
// alone of a source with holes. What its callers differ in is the watch they give it.
#include "os/linux/transfer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/sys/errno_map.h"

namespace zos {
namespace {

// The most one call of copy_file_range is asked to move, so that progress and the fault steps
// are told of a long file as it goes.
constexpr std::size_t kRangeChunk = 1u << 20;

// copy_file_range's failures after which read and write may still do (coreutils' list).
bool FallBackFromRange(int err) {
  return err == ENOSYS || err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == EBADF ||
         err == ETXTBSY || err == EPERM || err == EACCES;
}

// Write all n bytes of data to out.
APIRET WriteAll(int out, const char* data, std::size_t n) {
  for (std::size_t put = 0; put < n;) {
    const ssize_t w = write(out, data + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return MapErrno(errno);
    put += static_cast<std::size_t>(w);
  }
  return NO_ERROR;
}

// Both files back at their start and the copy empty again, for a transfer that starts over.
bool StartOver(int in, int out) {
  return lseek(in, 0, SEEK_SET) >= 0 && lseek(out, 0, SEEK_SET) >= 0 && ftruncate(out, 0) == 0;
}

// The caller's buffer for read and write, grown once.
std::vector<char>& BufferOf(const TransferPlan& plan) {
  if (plan.buf->size() < plan.bufSize) plan.buf->resize(plan.bufSize);
  return *plan.buf;
}

// A reflink of the whole file (*cloned). Where the file system refused it, *refused says so, and
// the source is checked to be the listed file before anything else reads it.
APIRET Clone(int in, int out, TransferWatch& watch, bool* cloned, bool* refused) {
  if (ioctl(out, FICLONE, in) == 0) {
    *cloned = true;
    return NO_ERROR;
  }
  const int err = errno;
  if (APIRET rc = watch.Listed(); rc != NO_ERROR) return rc;
  *refused = err == EOPNOTSUPP || err == EXDEV || err == EINVAL || err == ENOTTY || err == ENOSYS;
  return NO_ERROR;
}

// Copies the bytes from *at to end to the same offsets: copy_file_range while *useRange, else
// pread and pwrite. *at ends where the copy got to (short of end where the source ended).
APIRET CopyRange(int in, int out, std::uint64_t* at, std::uint64_t end, bool* useRange,
                 const TransferPlan& plan, TransferWatch& watch) {
  while (*at < end) {
    auto pos = static_cast<off_t>(*at);
    if (*useRange) {
      off_t outPos = pos;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - *at, kRangeChunk));
      const ssize_t n = copy_file_range(in, &pos, out, &outPos, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if ((n < 0 && FallBackFromRange(errno)) || n == 0) {
        *useRange = false;  // nothing was moved: read and write take it up here
        continue;
      }
      if (n < 0) return MapErrno(errno);
      *at += static_cast<std::uint64_t>(n);
      if (APIRET rc = watch.Read(); rc != NO_ERROR) return rc;
      if (APIRET rc = watch.Wrote(*at); rc != NO_ERROR) return rc;
      continue;
    }
    std::vector<char>& buf = BufferOf(plan);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - *at, buf.size()));
    const ssize_t n = pread(in, buf.data(), want, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MapErrno(errno);
    if (n == 0) return NO_ERROR;
    if (APIRET rc = watch.Read(); rc != NO_ERROR) return rc;
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = pwrite(out, buf.data() + put, static_cast<std::size_t>(n - put), pos + put);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return MapErrno(errno);
      put += w;
    }
    *at += static_cast<std::uint64_t>(n);
    if (APIRET rc = watch.Wrote(*at); rc != NO_ERROR) return rc;
  }
  return NO_ERROR;
}

// A source with holes: only its data extents are copied, each to the same offset, and its holes
// are never written, so they stay holes (whether copy_file_range would fill them or not). The
// length is set last, so that a hole at the end stays one too; the copy ends where the source
// turns out shorter than size (*copied). *unsupported: the source cannot tell its holes, and
// nothing was written (its offset was moved).
APIRET CopyExtents(int in, int out, const TransferPlan& plan, TransferWatch& watch, bool* unsupported,
                   std::uint64_t* copied) {
  *unsupported = false;
  const off_t eof = lseek(in, 0, SEEK_END);
  if (eof < 0) return MapErrno(errno);
  std::uint64_t end = std::min(plan.size, static_cast<std::uint64_t>(eof));
  bool useRange = true;
  for (std::uint64_t at = 0; at < end;) {
    const off_t data = lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0 && at == 0 && (errno == EINVAL || errno == EOPNOTSUPP || errno == ESPIPE)) {
      *unsupported = true;
      return NO_ERROR;
    }
    if (data < 0) return MapErrno(errno);
    if (static_cast<std::uint64_t>(data) >= end) break;
    const off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) return MapErrno(errno);
    const std::uint64_t stop = std::min(static_cast<std::uint64_t>(hole), end);
    at = static_cast<std::uint64_t>(data);
    if (APIRET rc = CopyRange(in, out, &at, stop, &useRange, plan, watch); rc != NO_ERROR) return rc;
    if (at < stop) end = at;  // the source ended there
  }
  if (ftruncate(out, static_cast<off_t>(end)) != 0) return MapErrno(errno);
  *copied = end;
  return NO_ERROR;
}

// One step of read and write from the offset the files are at; *n: the bytes moved, 0 at the
// source's end.
APIRET ReadWrite(int in, int out, std::uint64_t left, const TransferPlan& plan, TransferWatch& watch,
                 ssize_t* n) {
  std::vector<char>& buf = BufferOf(plan);
  *n = read(in, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
  if (*n < 0) return errno == EINTR ? NO_ERROR : MapErrno(errno);
  if (*n == 0) return NO_ERROR;
  if (APIRET rc = watch.Read(); rc != NO_ERROR) return rc;
  return WriteAll(out, buf.data(), static_cast<std::size_t>(*n));
}

// The data from the start to the listed size, or to the end where the size says nothing (an empty
// file, or one that says so, as some special file systems do) or the plan says so: copy_file_range
// where it works, else read and write. rewound: the source's offset may have moved.
APIRET Stream(int in, int out, const TransferPlan& plan, TransferWatch& watch, bool rewound,
              TransferDone* d) {
  const std::uint64_t size = plan.size;
  const std::uint64_t limit = plan.toEnd || size == 0 ? UINT64_MAX : size;
  bool useRange = size > 0;
  if (!useRange)
    if (APIRET rc = watch.Listed(); rc != NO_ERROR) return rc;
  bool first = true;
  std::uint64_t done = 0;
  for (;;) {
    if (watch.Interrupted()) return ERROR_INTERRUPT;  // the caller drops what was written
    ssize_t n = -1;
    if (!useRange) {
      if (done >= limit) break;
      if (APIRET rc = ReadWrite(in, out, limit - done, plan, watch, &n); rc != NO_ERROR) return rc;
      if (n < 0) continue;  // interrupted by a signal
      if (n == 0) break;
    } else {
      if (done >= size) break;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kRangeChunk));
      n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 && first) {
        const int err = errno;
        if (APIRET rc = watch.Listed(); rc != NO_ERROR) return rc;
        errno = err;
      }
      if ((n < 0 && FallBackFromRange(errno)) || (n == 0 && first)) {
        useRange = false;
        if ((done > 0 || rewound) && !StartOver(in, out)) return MapErrno(errno);
        done = 0;
        continue;
      }
      if (n < 0) return MapErrno(errno);
      if (n == 0) break;
      if (APIRET rc = watch.Read(); rc != NO_ERROR) return rc;
    }
    done += static_cast<std::uint64_t>(n);
    if (APIRET rc = watch.Wrote(done); rc != NO_ERROR) return rc;
    first = false;
  }
  d->copied = done;
  return NO_ERROR;
}

}  // namespace

APIRET Transfer(int in, int out, std::uint64_t blocks, const TransferPlan& plan, TransferWatch& watch,
                TransferDone* done) {
  *done = TransferDone{};
  const std::uint64_t size = plan.size;
  if (plan.clone && size > 0) {
    bool cloned = false;
    APIRET rc = Clone(in, out, watch, &cloned, &done->cloneRefused);
    if (cloned) done->copied = size;
    if (rc != NO_ERROR || cloned) return rc;
  }
  bool rewound = false;
  if (blocks * 512 < size) {
    if (APIRET rc = watch.Listed(); rc != NO_ERROR) return rc;
    bool unsupported = false;
    APIRET rc = CopyExtents(in, out, plan, watch, &unsupported, &done->copied);
    if (!unsupported) return rc;
    rewound = true;
  }
  return Stream(in, out, plan, watch, rewound, done);
}

}  // namespace zos
