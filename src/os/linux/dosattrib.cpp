// Samba's user.DOSATTRIB, laid out as Samba's NDR encoder lays it out from the value's first
// byte: a zero-terminated "0x%x" string (empty in versions 4 and 5), then in the versioned forms
// a uint16 version at the next even offset, the version again (the union's tag), zero bytes up
// to a multiple of 4, and the version's fields, little-endian, each at a multiple of 4:
//   1: attrib, ea_size, size(8), alloc_size(8), create_time(8), change_time(8)
//   3: valid_flags, attrib, ea_size, size(8), alloc_size(8), create_time(8), change_time(8)
//   4: valid_flags, attrib, itime(8), create_time(8)
//   5: valid_flags, attrib, create_time(8)
// A value that is the string alone, with or without its zero, is the bare attribute word.
#include "os/linux/dosattrib.h"

#include <cstdio>
#include <cstring>

namespace zos {
namespace {

constexpr std::uint16_t kBare = 0xFFFF;

std::uint32_t Le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
constexpr std::size_t Align(std::size_t off, std::size_t to) { return (off + to - 1) / to * to; }

// The fields of a known version: their length and where the attribute word lies among them.
struct VersionFields {
  std::uint16_t version;
  std::size_t length;
  std::size_t attrib;
};
constexpr VersionFields kVersions[] = {{1, 40, 0}, {3, 44, 4}, {4, 24, 4}, {5, 16, 4}};

// Where the parts of a value lie.
struct Layout {
  std::size_t strLen = 0;  // the string without its zero
  bool hasNul = false;
  std::uint16_t version = kBare;
  std::size_t fields = 0;  // offset of the version's fields
  std::size_t attrib = 0;  // offset of the attribute word
};

// The string as Samba scans it: blanks, an optional 0x, hex digits up to the first other
// character (the low 32 bits of a longer number). A string without a digit gives Samba no value.
bool ScanHex(const char* s, std::size_t n, std::uint32_t* out) {
  std::size_t i = 0;
  while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  std::size_t digits = 0;
  if (n - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
    digits = 1;  // "0x" alone is the zero before it
  }
  std::uint32_t v = 0;
  for (; i < n; ++i, ++digits) {
    char c = s[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      break;
    v = (v << 4) | d;
  }
  if (digits == 0) return false;
  *out = v;
  return true;
}

// The layout of a value Samba accepts; false for any other (a blob of an unknown version, one
// whose tag differs from its version, one too short for its fields).
bool ParseLayout(const char* value, std::size_t len, Layout* l) {
  const void* nulp = std::memchr(value, '\0', len);
  l->hasNul = nulp != nullptr;
  l->strLen = nulp == nullptr ? len : static_cast<std::size_t>(static_cast<const char*>(nulp) - value);
  std::size_t at = l->strLen + (l->hasNul ? 1 : 0);
  if (at == len) {
    l->version = kBare;
    std::uint32_t ignored;
    return ScanHex(value, l->strLen, &ignored);
  }
  const auto* v = reinterpret_cast<const unsigned char*>(value);
  at = Align(at, 2);
  if (len < at + 4 || Le16(v + at) != Le16(v + at + 2)) return false;
  l->version = static_cast<std::uint16_t>(Le16(v + at));
  l->fields = Align(at + 4, 4);
  for (const VersionFields& f : kVersions) {
    if (f.version != l->version) continue;
    if (len < l->fields + f.length) return false;
    l->attrib = l->fields + f.attrib;
    return true;
  }
  return false;
}

std::size_t PutHex(std::uint32_t attr, char* out) {
  return static_cast<std::size_t>(std::snprintf(out, kDosAttribMax, "0x%x", attr));
}

}  // namespace

bool ParseDosAttrib(const char* value, std::size_t len, std::uint32_t* attr) {
  Layout l;
  if (!ParseLayout(value, len, &l)) return false;
  if (l.version == kBare) return ScanHex(value, l.strLen, attr);
  *attr = Le32(reinterpret_cast<const unsigned char*>(value) + l.attrib);
  return true;
}

std::size_t NewDosAttrib(std::uint32_t attr, char* out) { return PutHex(attr, out) + 1; }

// A versioned value is laid out anew around its string (which keeps showing the attribute word
// where it had one, so it may change length); the fields are copied whole, with every byte after
// them, and only the attribute word among them is changed.
std::size_t RewriteDosAttrib(const char* value, std::size_t len, std::uint32_t attr, char* out) {
  Layout l;
  if (len > kDosAttribMax - 32 || !ParseLayout(value, len, &l)) return NewDosAttrib(attr, out);
  if (l.version == kBare) return PutHex(attr, out) + (l.hasNul ? 1 : 0);
  std::size_t n = l.strLen > 0 ? PutHex(attr, out) : 0;
  out[n++] = '\0';
  auto* o = reinterpret_cast<unsigned char*>(out);
  if (n % 2 != 0) o[n++] = 0;
  PutLe16(o + n, l.version);
  PutLe16(o + n + 2, l.version);
  n += 4;
  while (n % 4 != 0) o[n++] = 0;
  std::memcpy(out + n, value + l.fields, len - l.fields);
  PutLe32(o + n + (l.attrib - l.fields), attr);
  return n + (len - l.fields);
}

}  // namespace zos
