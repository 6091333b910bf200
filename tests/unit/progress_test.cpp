// The status line's text: its figures, and a width it never reaches, whatever the name.
#include "msg/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Compose(const ProgressFigures& f, std::uint32_t cols) {
  char out[512];
  const std::size_t n = ComposeProgress(f, cols, out, sizeof out);
  EXPECT_EQ(n, std::strlen(out));
  return std::string(out, n);
}

TEST(ProgressText, FiguresInTheirUnits) {
  ProgressFigures f{.pass = 2, .dirs = 12, .dirsNew = 3, .files = 110000, .filesCopied = 99999};
  f.bytes = 1536;
  f.rate = 3ull << 30;
  f.elapsedMs = 3'723'900;
  EXPECT_EQ(Compose(f, 200), "pass 2  dirs 12 +3  files 110000 +99999  1.5 KiB 3.0 GiB/s  1:02:03");
  f.bytes = 1023;
  f.rate = 0;
  f.elapsedMs = 999;
  f.file = "big.iso";
  f.percent = 42;
  EXPECT_EQ(Compose(f, 200), "pass 2  dirs 12 +3  files 110000 +99999  1023 B 0 B/s  0:00  42% big.iso");
  f.percent = -1;
  EXPECT_EQ(Compose(f, 200), "pass 2  dirs 12 +3  files 110000 +99999  1023 B 0 B/s  0:00  big.iso");
}

// The name is cut first, never inside a character, and shows no control character; the line
// stays below the width so that the terminal never wraps it.
TEST(ProgressText, NeverReachesTheWidth) {
  const std::string name = "\xC3\xA9t\xC3\xA9\x1B[2Jnom-tr\xC3\xA8s-long-\xE2\x82\xAC\xE2\x82\xAC.bin";
  ProgressFigures f{.pass = 1, .dirs = 4000000000u, .files = 4000000000u, .filesCopied = 4000000000u};
  f.bytes = ~0ull;
  f.rate = ~0ull;
  f.elapsedMs = ~0ull;
  f.file = name.c_str();
  f.percent = 100;
  const std::string full = Compose(f, 400);
  ASSERT_NE(full.find("  100% "), std::string::npos) << full;
  EXPECT_EQ(full.substr(full.find("  100% ") + 7),
            "\xC3\xA9t\xC3\xA9?[2Jnom-tr\xC3\xA8s-long-\xE2\x82\xAC\xE2\x82\xAC.bin");
  for (std::uint32_t cols = 0; cols <= 200; ++cols) {
    const std::string line = Compose(f, cols);
    EXPECT_LE(line.size() + 1, cols == 0 ? 1 : cols) << cols;
    EXPECT_EQ(full.compare(0, line.size(), line), 0) << cols;
    // A cut keeps whole characters: the next byte of the full line is no continuation byte.
    if (line.size() < full.size()) {
      EXPECT_NE(static_cast<unsigned char>(full[line.size()]) & 0xC0, 0x80) << cols;
    }
    EXPECT_EQ(line.find('\x1B'), std::string::npos);
  }
}

}  // namespace
