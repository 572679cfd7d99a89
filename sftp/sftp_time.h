// Attribute times: SFTP version 3 carries them as unsigned 32-bit seconds since
// 1970-01-01 UTC (valid until 2106-02-07 06:28:15); the host sees automation dates, in UTC or
// in local time by the time-zone snapshot the component took when it was created.
//
// Local time follows the snapshot's rules: the standard offset S = bias + standard bias, the
// daylight offset D = bias + daylight bias (minutes, UTC = local time + offset), daylight
// saving from the daylight date's transition to the standard date's, each "the n-th weekday of
// the month at this local time" (week 5 is the last), evaluated in the year of the time being
// converted. The snapshot holds the rules of one year, so older times whose zone followed other
// rules convert by today's rules.
#pragma once

#include <cstdint>
#include <optional>

#include "bvk/automation.h"
#include "bvkSFTP.h"
#include "platform/system.h"

namespace bvk {

// DATE values with a calendar form: years 100 to 9999.
inline constexpr DATE kFirstCalendarDate = -657434.0;  // 0100-01-01
inline constexpr DATE kEndCalendarDate = 2958466.0;    // 10000-01-01, just past the range
inline constexpr int64_t kUnixEpochDate = 25569;       // 1970-01-01 as a DATE
inline constexpr int64_t kSecondsPerDay = 86400;

// Every 32-bit time has a DATE, in either zone.
DATE UnixTimeToDate(uint32_t seconds, TimezonesEnum zone, const TimeZoneSnapshot& rules);

// The time to the nearest second. None when the DATE has no calendar form (NaN included) or
// names a moment that 32-bit seconds cannot carry: before 1970-01-01 00:00:00 UTC or after
// 2106-02-07 06:28:15 UTC. A local time that occurs twice when the clocks go back is taken as
// daylight time; one skipped when they go forward is taken as standard time.
std::optional<uint32_t> DateToUnixTime(DATE date, TimezonesEnum zone,
                                       const TimeZoneSnapshot& rules);

// Whether the zone keeps daylight-saving time at the UTC moment `utcSeconds`.
bool InDaylightTime(int64_t utcSeconds, const TimeZoneSnapshot& rules);

// The offsets of the snapshot in seconds (UTC = local time + offset).
int64_t StandardOffsetSeconds(const TimeZoneSnapshot& rules);
int64_t DaylightOffsetSeconds(const TimeZoneSnapshot& rules);

}  // namespace bvk
