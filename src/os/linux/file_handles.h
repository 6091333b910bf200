// The files DosOpenL opens and the calls made through their handles. Internal to src/os.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "os/linux/listing_cache.h"
#include "os/linux/metadata.h"
#include "os/linux/open_files.h"
#include "os/linux/paths/paths.h"
#include "os/os.h"

namespace zos {

// DosOpenL and the calls through its handles (and the standard ones): DosRead, DosWrite,
// DosClose, DosSetFilePtrL, DosSetFileInfo, DosQueryFileInfo. Every change is noted before it is
// made.
class FileHandles {
 public:
  FileHandles(Paths& paths, ListingCache& listings, Metadata& meta, ChangeNotes& changes)
      : paths_(paths), listings_(listings), meta_(meta), changes_(changes) {}

  APIRET Open(const char* name, HFILE* phf, std::uint32_t* pulAction, std::int64_t cbFile,
              std::uint32_t ulAttribute, std::uint32_t fsOpenFlags, std::uint32_t fsOpenMode, EAOP2* peaop2);
  APIRET Read(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* pcbActual);
  APIRET Write(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* pcbActual);
  APIRET Close(HFILE hf);
  APIRET SetFilePtr(HFILE hf, std::int64_t ib, std::uint32_t method, std::int64_t* pibActual);
  APIRET SetFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb);
  APIRET QueryFileInfo(HFILE hf, std::uint32_t level, void* buf, std::uint32_t cb);
  // Whether hf is one of DosOpenL's handles or a standard handle.
  bool Has(HFILE hf) const { return files_.Has(hf); }
  // Take fd, opened elsewhere in the layer, as one of DosOpenL's handles.
  void Adopt(int fd, const char* name, const struct stat* st) { files_.Note(fd, name, st); }
  // Close every handle still open and forget them all.
  void CloseAll() { files_.CloseAll(); }

 private:
  void NoteHandle(HFILE hf);
  APIRET OpenExisting(const Where& w, int flags, int* fd, struct stat* now);
  APIRET CreateNew(const Where& w, int flags, std::uint32_t ulAttribute, const EAOP2* peaop2, int* fd);

  Paths& paths_;
  ListingCache& listings_;
  Metadata& meta_;
  ChangeNotes& changes_;
  OpenFiles files_;  // the handles DosOpenL gave out
};

}  // namespace zos
