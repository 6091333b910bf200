// The batched listing of "*" in the current directory, shared by the clean-up and the walk: every
// entry that lies wholly inside the buffer is handed out, in the order the search gives them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os.h"

// List with the attribute mask into buf (size bytes, count entries a call) and hand every entry to
// take; when the search came to its end, hand its handle to passed (for the entries it passed
// over) before it is closed. Answers the search's last return code: ERROR_NO_MORE_FILES,
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are its normal ends.
template <typename Take, typename Passed>
APIRET ListEntries(std::uint32_t attr, void* buf, std::uint32_t size, std::uint32_t count, Take take,
                   Passed passed) {
  constexpr std::size_t kEntryFixed = offsetof(FILEFINDBUF4L, achName);  // the bytes before the name
  auto* const bytes = static_cast<std::byte*>(buf);
  HDIR hdir = HDIR_CREATE;
  std::uint32_t got = count;
  APIRET rc = DosFindFirst("*", &hdir, attr, buf, size, &got, FIL_QUERYEASIZEL);
  while (rc == NO_ERROR) {
    std::size_t off = 0;
    for (std::uint32_t i = 0; i < got; ++i) {
      if (off + kEntryFixed > size) break;  // never handed out: an entry past the buffer
      const auto& e = *reinterpret_cast<const FILEFINDBUF4L*>(bytes + off);
      if (off + kEntryFixed + e.cchName >= size) break;
      take(e);
      if (e.oNextEntryOffset == 0) break;
      off += e.oNextEntryOffset;
    }
    got = count;
    rc = DosFindNext(hdir, buf, size, &got);
  }
  if (hdir != HDIR_CREATE) {
    if (rc == ERROR_NO_MORE_FILES) passed(hdir);
    DosFindClose(hdir);
  }
  return rc;
}

// Whether a listing's last return code is one of its normal ends.
inline bool ListingEnded(APIRET rc) {
  return rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND;
}
