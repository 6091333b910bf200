// The one place where Linux error numbers become OS/2 return codes.
#include "os/sys/errno_map.h"

#include <cerrno>

namespace zos {
namespace {

// One default row: MapErrno compares err and answers rc; the reason explains the choice and takes
// no part in the lookup.
struct ErrnoRow {
  int err;
  APIRET rc;
  const char* reason;
};

// Consulted when no context row fits. Each error number stands here once, so the order of the rows
// does not change an answer. On Linux EAGAIN and EWOULDBLOCK are the same number, so the EAGAIN
// row also answers for EWOULDBLOCK wherever no context row claims it.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND,
     "the last component is missing (a missing directory on the way: 3, by its context or the caller)"},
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
    {EMLINK, ERROR_CANNOT_MAKE, "a file with as many names as its file system allows"},
    {EOVERFLOW, ERROR_INVALID_PARAMETER, "a value does not fit the host's type"},
    {ENOSYS, ERROR_NOT_SUPPORTED, "the kernel lacks the call"},
    {EAGAIN, ERROR_LOCK_VIOLATION, "the host asks to try again later"},
    {ESTALE, ERROR_PATH_NOT_FOUND, "a network file system lost the entry"},
    {ETIMEDOUT, ERROR_NOT_READY, "a network file system does not answer"},
};

// Where the context decides: these rows come before the table above.
struct ContextRow {
  // Has to equal the caller's context exactly. No row carries Any, so a call with the default
  // context is always answered from the general table or by the fallback.
  ErrnoContext context;
  int err;
  APIRET rc;
  const char* reason;
};

// Every pair here answers differently from the general table. ENOSPC is ERROR_DISK_FULL in general
// but ERROR_EAS_DIDNT_FIT under XattrWrite; ELOOP is ERROR_PATH_NOT_FOUND in general but
// ERROR_FILE_NOT_FOUND under OpenSource. Error and context must both match, so a new context needs
// a row for each error it treats specially.
constexpr ContextRow kContextTable[] = {
    {ErrnoContext::OnTheWay, ENOENT, ERROR_PATH_NOT_FOUND, "a directory on the way is missing"},
    {ErrnoContext::OnTheWay, EXDEV, ERROR_PATH_NOT_FOUND,
     "a directory on the way leaves the drive (a mount point the resolution does not cross)"},
    {ErrnoContext::NewEntry, ENOENT, ERROR_PATH_NOT_FOUND,
     "the directory that should hold the entry is missing"},
    {ErrnoContext::OpenNoWait, EWOULDBLOCK, ERROR_SHARING_VIOLATION,
     "another process holds a lease on the file"},
    {ErrnoContext::OpenSource, EWOULDBLOCK, ERROR_SHARING_VIOLATION,
     "another process holds a lease on the file"},
    {ErrnoContext::OpenSource, ELOOP, ERROR_FILE_NOT_FOUND, "a link, which is not a file to copy"},
    {ErrnoContext::OpenSource, ENXIO, ERROR_FILE_NOT_FOUND, "a socket, which is not a file to copy"},
    {ErrnoContext::Seek, EINVAL, ERROR_NEGATIVE_SEEK, "a position before the start of the file"},
    {ErrnoContext::XattrWrite, ENOSPC, ERROR_EAS_DIDNT_FIT,
     "no room for the xattr: on ext4 a value beyond what one inode and its block hold, not a full disk"},
};

}  // namespace

// Takes the errno value of a failed call, not the call's -1, and scans the two tables in turn.
// ENOENT with OnTheWay matches a context row and gives ERROR_PATH_NOT_FOUND; ENOENT with Seek
// matches none, so the general table gives ERROR_FILE_NOT_FOUND.
APIRET MapErrno(int err, ErrnoContext context) {
  // This scan has to come first: the general table holds a row for each of these error numbers
  // too, and would answer before the context could count.
  for (const ContextRow& row : kContextTable)
    if (row.context == context && row.err == err) return row.rc;
  // A context without a row for this error falls back to the general meaning, so callers can name
  // their context without knowing which errors it changes.
  for (const ErrnoRow& row : kErrnoTable)
    if (row.err == err) return row.rc;
  // An err of 0 ends here as well, since no row holds it: the answer is a failure code, never
  // success.
  return ERROR_GEN_FAILURE;  // anything else: a failure the program cannot tell apart
}

}  // namespace zos
