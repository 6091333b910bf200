// Samba's user.DOSATTRIB: a zero-terminated "0x%x" string, or an empty one, followed in the
// versioned forms by a little-endian blob: uint16 version, uint16 version again, four bytes of
// padding, then the version's fields; the attribute word is at blob offset 12 for versions 3
// to 5 (after valid_flags) and at offset 8 for versions 1 and 2.
#include "os/dosattrib.h"

#include <cstdio>
#include <cstring>

namespace zos {
namespace {

std::uint32_t Le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Hex digits with an optional 0x, as %x reads them; the whole text must be used.
bool ParseHex(const char* s, std::size_t n, std::uint32_t* out) {
  std::size_t i = 0;
  if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) i = 2;
  if (i == n || n - i > 8) return false;
  std::uint32_t v = 0;
  for (; i < n; ++i) {
    char c = s[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return false;
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

// Where the blob keeps the attribute word, 0 when the blob is not a known version.
std::size_t AttribOffset(const unsigned char* blob, std::size_t n) {
  if (n < 4) return 0;
  std::uint32_t version = Le16(blob);
  if (Le16(blob + 2) != version) return 0;
  std::size_t off = version == 1 || version == 2 ? 8 : version >= 3 && version <= 5 ? 12 : 0;
  if (off == 0 || n < off + 4) return 0;
  return off;
}

}  // namespace

bool ParseDosAttrib(const char* value, std::size_t len, std::uint32_t* attr) {
  const void* nulp = std::memchr(value, '\0', len);
  std::size_t strLen =
      nulp == nullptr ? len : static_cast<std::size_t>(static_cast<const char*>(nulp) - value);
  std::size_t blobStart = strLen + 1;
  if (nulp == nullptr || blobStart == len) return ParseHex(value, strLen, attr);  // bare hex
  const auto* blob = reinterpret_cast<const unsigned char*>(value) + blobStart;
  std::size_t off = AttribOffset(blob, len - blobStart);
  if (off == 0) return false;
  *attr = Le32(blob + off);
  return true;
}

std::size_t NewDosAttrib(std::uint32_t attr, char* out) {
  int n = std::snprintf(out, kDosAttribMax, "0x%x", attr);
  return static_cast<std::size_t>(n) + 1;
}

std::size_t RewriteDosAttrib(const char* value, std::size_t len, std::uint32_t attr, char* out) {
  std::uint32_t old;
  if (len > kDosAttribMax - 16 || !ParseDosAttrib(value, len, &old)) return NewDosAttrib(attr, out);
  const void* nulp = std::memchr(value, '\0', len);
  if (nulp == nullptr) {  // the string alone, without its zero
    return static_cast<std::size_t>(std::snprintf(out, kDosAttribMax, "0x%x", attr));
  }
  std::size_t strLen = static_cast<std::size_t>(static_cast<const char*>(nulp) - value);
  std::size_t blobStart = strLen + 1;
  std::size_t n = 0;
  if (strLen > 0) n = static_cast<std::size_t>(std::snprintf(out, kDosAttribMax, "0x%x", attr));
  out[n++] = '\0';
  if (blobStart == len) return n;
  std::size_t blobLen = len - blobStart;
  std::memcpy(out + n, value + blobStart, blobLen);
  auto* blob = reinterpret_cast<unsigned char*>(out + n);
  PutLe32(blob + AttribOffset(blob, blobLen), attr);
  return n + blobLen;
}

}  // namespace zos
