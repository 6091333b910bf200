/*
 * Holds the one set of run settings and the one set of pass settings, and readies the latter for
 * each pass. PassStart copies the default switches and empties the lists, which Append then fills,
 * reusing nodes of earlier passes. The DirPath methods edit a path in its fixed buffer, cutting
 * what does not fit and keeping len and the terminating zero in step.
 */
#include "records/settings.h"

#include <algorithm>
#include <cstring>

RunSettings gRunSettings;
PassSettings gPassSettings;

void PatternList::Append(const char* value) {
  append_->value = value;
  if (!append_->next) append_->next = std::make_unique<PatternNode>();
  append_ = append_->next.get();
  // A reused node may still hold an earlier pass's value; the null ends iteration here.
  append_->value = nullptr;
}

void DirPath::Set(std::string_view v) {
  len = static_cast<std::uint32_t>(std::min(v.size(), kDirBufSize - 1));
  v.copy(s, len);
  s[len] = '\0';
}

void DirPath::Extend(std::string_view name) {
  if (len == 0 || s[len - 1] != '\\') {
    if (len + 1 < kDirBufSize) s[len++] = '\\';
  }
  // Leaves a byte for the zero; a longer name is cut without notice.
  const std::size_t n = std::min<std::size_t>(name.size(), kDirBufSize - 1 - len);
  name.copy(s + len, n);
  len += static_cast<std::uint32_t>(n);
  s[len] = '\0';
}

const char* DirPath::Join(std::string_view name, char* out, std::size_t size) const {
  // Keeps two bytes back for the backslash and the zero, so size must be at least 2.
  std::size_t n = std::min<std::size_t>(len, size - 2);
  std::memcpy(out, s, n);
  if (n == 0 || out[n - 1] != '\\') out[n++] = '\\';
  const std::size_t m = std::min(name.size(), size - 1 - n);
  name.copy(out + n, m);
  out[n + m] = '\0';
  return out;
}

// "C:\A\B" becomes "C:\A": i stops at 5, behind the last backslash, and len becomes 4.
void DirPath::CutBack() {
  if (len == 0 || s[len - 1] == '\\') return;
  std::uint32_t i = len;
  while (i > 0 && s[i - 1] != '\\') --i;
  if (i == 0) return;
  len = i - 1;
  s[len] = '\0';
}

// Assigns the PassSwitches base alone, so the lists and derived fields keep their values.
void TakePassDefaults() { static_cast<PassSwitches&>(gPassSettings) = gRunSettings.PassDefaults; }

void PassStart() {
  TakePassDefaults();
  PassSettings& p = gPassSettings;
  for (PatternList* l :
       {&p.PathSrc, &p.PathDst, &p.SkipSrcPath, &p.SkipSrcPathFiles, &p.SkipDstPath, &p.SkipDstPathFiles,
        &p.SkipSrcDir, &p.SkipDstDir, &p.SkipSrcFile, &p.SkipDstFile, &p.CopyFile}) {
    l->Clear();
  }
}
