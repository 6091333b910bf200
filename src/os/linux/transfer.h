// The data of one file copied into another: the one transfer routine of the layer, for DosCopy on
// the program's thread and for the copies the helpers make ahead of the walk. Internal to src/os.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/os.h"

namespace zos {

// What a transfer tells its caller along the way, and asks it. The base answers nothing and stops
// nothing: the form a helper uses, which must not touch the program thread's state. DosCopy's own
// checks the source against its listing, notes an interruption, asks the fault steps and reports
// progress.
class TransferWatch {
 public:
  virtual ~TransferWatch() = default;
  // The source is the listed regular file: asked before anything but a reflink or copy_file_range
  // reads it (those take regular files only), and where one of them failed.
  virtual APIRET Listed() { return NO_ERROR; }
  // An interruption stops the transfer before its next step.
  virtual bool Interrupted() { return false; }
  // After a step that read data, and after one that wrote it (done: the bytes copied so far).
  virtual APIRET Read() { return NO_ERROR; }
  virtual APIRET Wrote(std::uint64_t /*done*/) { return NO_ERROR; }
};

// What a transfer is given beside the two files and the watch.
struct TransferPlan {
  std::uint64_t size = 0;  // the listed size: where the copy ends (an empty source is read to its end)
  bool clone = false;      // try a reflink first
  bool toEnd = false;      // read and write go on past size to the source's end
  std::vector<char>* buf = nullptr;  // for read and write, grown to bufSize when first needed
  std::size_t bufSize = 0;
};

// What a transfer did.
struct TransferDone {
  std::uint64_t copied = 0;   // the bytes of the copy (short of size where the source ended early)
  bool cloneRefused = false;  // the file system refused the reflink (and may refuse the next)
};

// Moves the data of in into out, which is empty: a reflink where asked to try one, else
// copy_file_range in chunks, else read and write. A source with fewer blocks than its size needs
// (blocks: its listed count of 512-byte blocks) has holes: only its data is copied, to the same
// offsets, and its holes stay holes. Answers 0 or the failure's code.
APIRET Transfer(int in, int out, std::uint64_t blocks, const TransferPlan& plan, TransferWatch& watch,
                TransferDone* done);

}  // namespace zos
