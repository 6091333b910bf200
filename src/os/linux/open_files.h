// The handles DosOpenL gave out: for each descriptor, whether DosOpenL opened it, the name it has
// in its directory and the identity of its file, which are what a write through it changes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace zos {

class OpenFiles {
 public:
  // Note a descriptor DosOpenL opened by rel (its last component is the name in its directory)
  // with the file's identity st (nullptr: asked now; a file whose identity cannot be told is
  // noted without one).
  void Note(int fd, const char* rel, const struct stat* st);
  // Whether hf is one of DosOpenL's handles or a standard handle.
  bool Has(HFILE hf) const { return hf <= 2 || (hf < open_.size() && open_[hf]); }
  // Forget one of DosOpenL's handles (the caller closes it): false when hf is none of them.
  bool Forget(HFILE hf);
  // The name and identity of hf's file, for a write through it: false when they are unknown.
  bool Written(HFILE hf, std::string_view* name, std::uint64_t* dev, std::uint64_t* ino) const;
  // Close every handle still open and forget them all.
  void CloseAll();

 private:
  struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool known = false;
  };
  std::vector<bool> open_;          // by descriptor: opened by DosOpenL
  std::vector<std::string> names_;  // by descriptor: the name DosOpenL opened
  std::vector<FileId> ids_;         // by descriptor: the file DosOpenL opened
};

}  // namespace zos
