// ASCII letters and their case, for the program's own words (keywords, options, yes and no, drive
// letters, its temporary names); the names of the user's files are mapped by the layer instead.
#pragma once

#include <cstdint>

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether two texts are equal but for the case of ASCII letters.
constexpr bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

// The letter of a drive number (1 = A:).
constexpr char DriveLetter(std::uint32_t drive) { return static_cast<char>('A' + drive - 1); }
