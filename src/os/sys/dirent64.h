// The record getdents64 answers, for the listings and the warmers that read directories whole.
// Internal to src/os.
#pragma once

#include <cstdint>

namespace zos {

// One record of what getdents64 answers (the C library declares none for it).
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace zos
