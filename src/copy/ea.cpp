// Extended attributes: the whole EA set of a file or directory read by path, and the comparison
// that makes a destination's set equal to its source's without touching the data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "copy/copy.h"
#include "msg/msg.h"
#include "os/ea_list.h"
#include "records/counters.h"
#include "records/settings.h"

namespace {

constexpr std::uint32_t kEaBufSize = 131072;

// The names to fetch are shared by both sides; each side has its own list of EAs. A side's list
// first receives the enumeration (DENA2 entries after its length field), which is turned into
// the names before the EAs themselves overwrite it.
alignas(8) std::byte gGeaBuf[kEaBufSize];
alignas(8) std::byte gFeaBuf[2][kEaBufSize];
EAOP2 gEaop[2];

std::size_t SideIndex(EaSide side) { return side == EaSide::Source ? 0 : 1; }

const char* KindWord(EaKind kind) { return kind == EaKind::Directory ? "directory" : "file"; }

// Walks a chain of entries at offset first of buf (an FEA2 list or the DENA2 list that came
// before it): how many well-formed entries there are, at most limit, or -1 when an entry or a
// next-entry offset leaves the buffer. withValue: FEA2 (values counted in the entry's size).
int CountChain(const std::byte* buf, std::uint32_t first, std::uint32_t end, std::uint32_t limit,
               bool withValue) {
  ealist::FeaReader chain(buf, first, end, withValue);
  std::uint32_t n = 0;
  while (n < limit) {
    const ealist::Step step = chain.Next();
    if (step == ealist::Step::End) break;
    if (step != ealist::Step::Entry) return -1;
    ++n;
  }
  return static_cast<int>(n);
}

// A failed read of an EA set: a sharing violation of the enumeration is only a Debug line.
enum class EaCall { Enum, Query };
void ReportGetFailure(APIRET rc, EaCall call, EaKind what, const char* path) {
  const bool busy = call == EaCall::Enum && rc == ERROR_SHARING_VIOLATION;
  if (busy && !MsgWanted(7)) return;
  SysErrText(rc);
  // A source file is read by its name in the current directory: the line after names that.
  const char* where = LooksLikeDrive(path) ? nullptr : gPassSettings.SrcDir.c_str();
  path = ShownName(path);  // a name given as ".\E:" is shown as it is
  const char* text = call == EaCall::Enum
                         ? FormatMsg("%s '%s' get EA error, DosEnumAttribute:", KindWord(what), path)
                         : FormatMsg("%s '%s' get EA error, DosQueryPathInfo:", KindWord(what), path);
  WriteMsgAbout(busy ? 7 : 2, busy ? 'd' : 'e', text, ErrText, PathNote::In, where);
}

// The offset of the entry after the one at pos (0: none).
std::uint32_t NextFea(const std::byte* buf, std::uint32_t pos) {
  const std::uint32_t next = ealist::Fea(buf + pos).Next();
  return next == 0 ? 0 : pos + next;
}

// The EA list of one side written to the destination: the destination's own (clear) or the
// source's (set).
int WriteEas(const char* dstPath, EaKind kind, EaSide side) {
  EAOP2& op = gEaop[SideIndex(side)];
  op.fpGEA2List = reinterpret_cast<GEA2LIST*>(gGeaBuf);
  op.fpFEA2List = reinterpret_cast<FEA2LIST*>(gFeaBuf[SideIndex(side)]);
  op.oError = 0;
  const APIRET rc = DosSetPathInfo(dstPath, FIL_QUERYEASIZE, &op, sizeof op, DSPI_WRTTHRU);
  if (rc == NO_ERROR) return 0;
  Count(Counter::FailEA);
  SysErrText(rc);
  const char* text =
      side == EaSide::Destination
          ? FormatMsg("destination %s '%s' clear EA error, DosSetPathInfo:", KindWord(kind), dstPath)
          : FormatMsg("destination %s '%s' set EA error, DosSetPathInfo:", KindWord(kind), dstPath);
  WriteMsg(2, 'e', 0, text, ErrText);
  return -1;
}

}  // namespace

int GetEA(const char* path, EaKind kind, EaSide side) {
  std::byte* fea = gFeaBuf[SideIndex(side)];
  std::uint32_t count = 0xFFFFFFFFu;
  APIRET rc =
      DosEnumAttribute(ENUMEA_REFTYPE_PATH, path, 1, fea + 4, kEaBufSize - 4, &count, ENUMEA_LEVEL_NO_VALUE);
  if (rc != NO_ERROR) {
    ReportGetFailure(rc, EaCall::Enum, kind, path);
    return -1;
  }
  if (count == 0) return 0;
  const int listed = CountChain(fea, 4, kEaBufSize, count, false);
  if (listed <= 0) {
    ReportGetFailure(ERROR_EA_LIST_INCONSISTENT, EaCall::Enum, kind, path);
    return -1;
  }

  // The names, in the order of the enumeration.
  ealist::FeaReader enumerated(fea, ealist::kListHead, kEaBufSize, false);
  ealist::GeaWriter names(gGeaBuf, kEaBufSize);
  for (int i = 0; i < listed; ++i) {
    enumerated.Next();
    names.Add(enumerated.Current().Name());
  }
  names.Finish();

  EAOP2& op = gEaop[SideIndex(side)];
  op.fpGEA2List = reinterpret_cast<GEA2LIST*>(gGeaBuf);
  op.fpFEA2List = reinterpret_cast<FEA2LIST*>(fea);
  op.oError = 0;
  ealist::SetListSize(fea, kEaBufSize);
  rc = DosQueryPathInfo(path, FIL_QUERYEASFROMLIST, &op, sizeof op);
  int got = -1;
  if (rc == NO_ERROR) {
    const std::uint32_t used = ealist::ListSize(fea);
    got = used > 4 && used <= kEaBufSize ? CountChain(fea, 4, used, static_cast<std::uint32_t>(listed), true)
                                         : 0;
    if (got != listed) rc = ERROR_EA_LIST_INCONSISTENT;
  }
  if (rc != NO_ERROR) {
    ReportGetFailure(rc, EaCall::Query, kind, path);
    return -1;
  }
  return got;
}

int SetEA(const char* dstPath, const char* srcPath, EaKind kind, EaMode mode) {
  const int c = GetEA(srcPath, kind, EaSide::Source);
  if (c < 0) {
    Count(Counter::FailEA);
    return -1;
  }
  const int d = GetEA(dstPath, kind, EaSide::Destination);
  if (d < 0) {
    Count(Counter::FailEA);
    return -1;
  }
  if (c == 0 && d == 0) return 0;
  if (mode == EaMode::Compare && c != d) return 1;

  // Pair by pair in their order; from the first unequal pair on, every destination entry is
  // marked for deletion (a value length of 0), and so is every one after the source's last.
  const std::byte* src = gFeaBuf[0];
  std::byte* dst = gFeaBuf[1];
  std::uint32_t sp = c > 0 ? 4 : 0;
  std::uint32_t dp = d > 0 ? 4 : 0;
  int si = 0;
  bool differ = false;
  for (int di = 0; di < d; ++di) {
    if (!differ && (si >= c || !(ealist::Fea(src + sp) == ealist::Fea(dst + dp)))) {
      if (mode == EaMode::Compare) return 1;
      differ = true;
    }
    if (differ) ealist::SetValueLength(dst + dp, 0);
    dp = NextFea(dst, dp);
    if (si < c) {
      ++si;
      sp = NextFea(src, sp);
    }
  }
  if (!differ && si >= c) return 0;
  if (mode == EaMode::Compare) return 1;

  // Writing: first the destination's own list, which deletes its marked entries and writes the
  // equal ones unchanged, then every EA of the source.
  if (differ && WriteEas(dstPath, kind, EaSide::Destination) != 0) return -1;
  if (c > 0 && WriteEas(dstPath, kind, EaSide::Source) != 0) return -1;
  return 1;
}
