// The changes the layer marks in its listings, and the records of directories a move or a new
// or removed directory drops with them.
#include <cstring>

#include "os/linux/linux_os.h"

namespace zos {

// The entry a resolved name denotes is about to change.
void LinuxOsImpl::NoteChange(const Where& w) {
  if (w.atRoot || w.follow) {
    DropCaches();
    return;
  }
  const char* slash = std::strrchr(w.rel, '/');
  std::string_view name(slash != nullptr ? slash + 1 : w.rel);
  if (name.empty() || name == "." || name == "..") {
    DropCaches();
    return;
  }
  listings_.NoteName(name);
}

void LinuxOsImpl::DropCaches() {
  listings_.Drop();
  copies_.DropParents();
  paths_.DropParents();
}

}  // namespace zos
