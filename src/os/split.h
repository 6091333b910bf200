// The one splitter of the layer's text lists: the ';'-separated entries of the environment
// variables it reads (ZMR_DRIVES, ZMR_FSNAMES, ZMR_FAULTS) and the ','-separated fields of an entry.
// Internal to src/os.
#pragma once

#include <string_view>

namespace zos {

// The pieces of text between the separators, in order: n separators give n + 1 pieces, empty ones
// included ("a;;b;" gives "a", "", "b" and ""; "" gives one empty piece).
class Pieces {
 public:
  constexpr Pieces(std::string_view text, char sep) : rest_(text), sep_(sep) {}
  // The next piece into *piece; false when every piece has been given.
  constexpr bool Next(std::string_view* piece) {
    if (done_) return false;
    const std::size_t at = rest_.find(sep_);
    *piece = rest_.substr(0, at);
    if (at == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(at + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  char sep_;
  bool done_ = false;
};

}  // namespace zos
