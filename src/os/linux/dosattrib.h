// The value of Samba's user.DOSATTRIB xattr: read in every form Samba writes, and rewritten in
// the form it was found in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zos {

inline constexpr std::size_t kDosAttribMax = 512;

// The attribute word of a value; false when the value is not one Samba would accept.
bool ParseDosAttrib(const char* value, std::size_t len, std::uint32_t* attr);

// The value with its attribute word changed to attr, in the form it was found in: a versioned
// value keeps every other field and byte (its string, where it has one, shows attr), a bare one
// stays bare. A value Samba would not accept is replaced by the bare hex form. Answers the new
// length (out holds at least kDosAttribMax bytes).
std::size_t RewriteDosAttrib(const char* value, std::size_t len, std::uint32_t attr, char* out);

// A new value: the bare hex string with its zero.
std::size_t NewDosAttrib(std::uint32_t attr, char* out);

}  // namespace zos
