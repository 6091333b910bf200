// The one place where Linux error numbers become OS/2 return codes.
#include <cerrno>

#include "os/linux_os.h"

namespace zos {
namespace {

// One translation rule. The lookup compares err alone, so a row's position and its reason text
// have no effect on the code returned.
struct ErrnoRow {
  int err;
  APIRET rc;
  const char* reason;
};

// Each errno has one row, while several may share a return code: EMFILE and ENFILE both give
// ERROR_TOO_MANY_OPEN_FILES, so the errno cannot be recovered from the result. On Linux ENOTSUP
// and EOPNOTSUPP are the same number, as are EAGAIN and EWOULDBLOCK, so one row serves both names
// and a second would never be reached.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND,
     "the last component is missing (a missing directory on the way is told apart by the caller: 3)"},
    {ENOTDIR, ERROR_PATH_NOT_FOUND, "a component on the way is not a directory"},
    {ELOOP, ERROR_PATH_NOT_FOUND, "a link where a directory was expected: links are never followed"},
    {EACCES, ERROR_ACCESS_DENIED, "the host refuses the access"},
    {EPERM, ERROR_ACCESS_DENIED, "the host refuses the operation"},
    {EISDIR, ERROR_ACCESS_DENIED, "a file operation on a directory"},
    {ENOTEMPTY, ERROR_ACCESS_DENIED, "a directory that is not empty cannot be removed"},
    {EEXIST, ERROR_ACCESS_DENIED, "creating a directory that exists"},
    {EBUSY, ERROR_ACCESS_DENIED, "a mount point or an entry the host keeps busy"},
    {ETXTBSY, ERROR_ACCESS_DENIED, "a running program cannot be written"},
    {EROFS, ERROR_WRITE_PROTECT, "the file system is mounted read-only"},
    {ENOSPC, ERROR_DISK_FULL, "no room left on the file system"},
    {EDQUOT, ERROR_DISK_FULL, "the user's quota is used up"},
    {EFBIG, ERROR_DISK_FULL, "the file would exceed the file system's size limit"},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, "a name or path beyond the host's limits"},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, "the process's descriptor limit is reached"},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, "the system's descriptor table is full"},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, "the kernel is out of memory"},
    {EBADF, ERROR_INVALID_HANDLE, "a descriptor that is not open"},
    {EINVAL, ERROR_INVALID_PARAMETER, "the host refuses an argument"},
    {ESPIPE, ERROR_SEEK, "a seek on a pipe or terminal"},
    {EXDEV, ERROR_NOT_SAME_DEVICE, "a rename or link across file systems"},
    {EINTR, ERROR_INTERRUPT, "interrupted by a signal"},
    {EIO, ERROR_GEN_FAILURE, "the device reported an error"},
    {ENXIO, ERROR_NOT_READY, "no such device or address: the medium is gone"},
    {ENODEV, ERROR_NOT_READY, "the device is gone"},
    {ENOTSUP, ERROR_EAS_NOT_SUPPORTED, "the file system keeps no user xattrs (only the EA calls meet it)"},
    {ENODATA, ERROR_FILE_NOT_FOUND, "the xattr is not there"},
    {E2BIG, ERROR_EAS_DIDNT_FIT, "an xattr value beyond the file system's limit"},
    {ERANGE, ERROR_BUFFER_OVERFLOW, "an xattr grew between sizing and reading it"},
    {EOVERFLOW, ERROR_INVALID_PARAMETER, "a value does not fit the host's type"},
    {ENOSYS, ERROR_NOT_SUPPORTED, "the kernel lacks the call"},
    {EAGAIN, ERROR_LOCK_VIOLATION, "the host asks to try again later"},
    {ESTALE, ERROR_PATH_NOT_FOUND, "a network file system lost the entry"},
    {ETIMEDOUT, ERROR_NOT_READY, "a network file system does not answer"},
};

}  // namespace

// Call this only after a failure, with errno saved before another call can change it. Zero has no
// row, so MapErrno(0) gives ERROR_GEN_FAILURE, not NO_ERROR.
APIRET MapErrno(int err) {
  // The first match wins, so a later row for the same errno would be dead.
  for (const ErrnoRow& row : kErrnoTable)
    if (row.err == err) return row.rc;
  // EIO yields this code too, so a caller cannot tell a device error from an unlisted errno.
  return ERROR_GEN_FAILURE;  // anything else: a failure the program cannot tell apart
}

// For setting an xattr, ENOSPC means the attribute found no room, so it must not reach the table,
// which would report ERROR_DISK_FULL. E2BIG gets the same ERROR_EAS_DIDNT_FIT through its row;
// EDQUOT still becomes ERROR_DISK_FULL.
APIRET XattrSetError(int err) { return err == ENOSPC ? ERROR_EAS_DIDNT_FIT : MapErrno(err); }

}  // namespace zos
