// The wildcard match of names and patterns.
#include "os/os.h"

int WildCmp(const char* name, const char* pattern) {
  // One pass, with one resume point at the latest star: a mismatch after a star lets that star
  // take one more name character and tries the rest of the pattern again from there. Retrying
  // only the latest star is enough, since an earlier star can take whatever the latest one
  // would otherwise need.
  const char* n = name;
  const char* p = pattern;
  const char* starPat = nullptr;   // the pattern position behind the latest star
  const char* starName = nullptr;  // the name position that star has reached
  while (*n != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 0;
      starPat = p;
      starName = n;
    } else if (*p != '\0' && (*p == '?' || *p == *n)) {
      ++p;
      ++n;
    } else if (starPat != nullptr) {
      p = starPat;
      n = ++starName;
    } else {
      return 1;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0' ? 0 : 1;
}
