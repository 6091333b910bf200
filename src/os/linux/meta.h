// Helpers of the Linux layer for stamps, names and records. Internal to src/os.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "os/linux/metadata.h"
#include "os/os.h"

namespace zos {

// Whether an EA name (without "user.") is one that Samba keeps for itself.
bool IsSambaName(std::string_view name);

// Forget the zone offsets learnt per day (after a change of TZ).
void ForgetDayOffsets();

// Local FDATE/FTIME of a calendar time, and back (whole seconds).
void ToFDateTime(std::int64_t sec, FDATE* date, FTIME* time);
std::int64_t FromFDateTime(const FDATE& date, const FTIME& time);
bool SameStamp(const FDATE& d1, const FTIME& t1, const FDATE& d2, const FTIME& t2);
bool ZeroStamp(const FDATE& d, const FTIME& t);

// A FILESTATUS3L from a stat'ed entry.
void FillStatus(const EntryInfo& info, FILESTATUS3L* fs);

}  // namespace zos
