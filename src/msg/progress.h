// The status line of a run on a terminal: one line below the messages that tells the pass, the
// directories and files seen and copied, the bytes copied and their rate, the file under way when
// it takes long, and the time spent. It is redrawn at the walk's safe points and during a copy, a
// few times a second at most, and erased before every screen line, so that the screen's lines are
// exactly those of a run without it. Never written into the log, nor where standard output is no
// terminal unless ZMR_PROGRESS=stderr asks for it on standard error.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether a status line is kept (ProgressStart found somewhere to show it).
extern bool gProgressOn;

// Decide where the line goes (ZMR_PROGRESS: unset or "auto", "off", "stderr") and take the start.
void ProgressStart();
// The end of the run: the line is erased where it still shows and the copy's watcher removed.
void ProgressEnd();

void ProgressRedraw();
// A safe point of the walk (a file, a directory, a deletion): the line is redrawn when its time
// has come. Costs a flag test when there is no line, a clock read when there is one.
inline void ProgressTick() {
  if (gProgressOn) ProgressRedraw();
}

// A copy of name (size bytes, as listed) begins; it ends with ProgressCopied (the bytes it
// counts for) or ProgressNoCopy (it failed). name stays valid until then.
void ProgressFile(const char* name, std::uint64_t size);
void ProgressCopied(std::uint64_t bytes);
void ProgressNoCopy();
// Bytes of the file under way copied so far (the stream copy; DosCopy's transfer reports itself).
void ProgressCopying(std::uint64_t done);

// A text about to be written to standard output: the line is erased first, and the line feed that
// opened the line's row stands for the text's own first one (*text and *len skip it).
void ProgressScreen(const char** text, std::uint32_t* len);

// What the line shows.
struct ProgressFigures {
  std::uint32_t pass = 0;
  std::uint32_t dirs = 0;
  std::uint32_t dirsNew = 0;
  std::uint32_t files = 0;
  std::uint32_t filesCopied = 0;
  std::uint64_t bytes = 0;
  std::uint64_t rate = 0;  // bytes a second
  std::uint64_t elapsedMs = 0;
  const char* file = nullptr;  // the file under way, when it takes long
  int percent = -1;            // of the file under way; -1 when its size is not known
};

// The line into out (size bytes, with its zero), at most cols - 1 columns wide, so that a terminal
// never wraps it: the file's name is cut first (between characters), then the rest. Control
// characters of the name are shown as '?'. Answers the bytes written.
std::size_t ComposeProgress(const ProgressFigures& f, std::uint32_t cols, char* out, std::size_t size);
