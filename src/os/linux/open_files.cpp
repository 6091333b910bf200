// The handles DosOpenL gave out.
#include "os/linux/open_files.h"

#include <unistd.h>

#include <cstring>

namespace zos {

void OpenFiles::Note(int fd, const char* rel, const struct stat* st) {
  const auto at = static_cast<std::size_t>(fd);
  // The descriptor is the index, with 64 spare slots to save resizing: fd 70 on an empty table
  // makes 134.
  if (at >= open_.size()) open_.resize(at + 64);
  open_[at] = true;
  if (at >= names_.size()) names_.resize(at + 64);
  if (at >= ids_.size()) ids_.resize(at + 64);
  const char* slash = std::strrchr(rel, '/');
  names_[at].assign(slash != nullptr ? slash + 1 : rel);
  struct stat own;
  if (st == nullptr && fstat(fd, &own) == 0) st = &own;
  // Overwritten even when fstat failed, so a reused descriptor number doesn't keep its former
  // file's identity.
  ids_[at] = st == nullptr ? FileId{} : FileId{static_cast<std::uint64_t>(st->st_dev), st->st_ino, true};
}

bool OpenFiles::Forget(HFILE hf) {
  // Standard handles 0 to 2 pass Has but are refused here, so the caller doesn't close them.
  if (hf <= 2 || hf >= open_.size() || !open_[hf]) return false;
  open_[hf] = false;
  return true;
}

bool OpenFiles::Written(HFILE hf, std::string_view* name, std::uint64_t* dev, std::uint64_t* ino) const {
  // Slots that resize merely padded have known false and stop here too.
  if (hf >= ids_.size() || !ids_[hf].known) return false;
  *name = hf < names_.size() ? std::string_view(names_[hf]) : std::string_view{};
  *dev = ids_[hf].dev;
  *ino = ids_[hf].ino;
  return true;
}

void OpenFiles::CloseAll() {
  for (std::size_t fd = 0; fd < open_.size(); ++fd)
    if (open_[fd]) close(static_cast<int>(fd));
  // Emptied so a second call closes nothing.
  open_.clear();
  names_.clear();
  ids_.clear();
}

}  // namespace zos
