// What the component asks of the operating system besides sockets and the loop: the local host
// name, the time-zone snapshot, the user's default locale, system texts for error numbers and
// temporary files.
#pragma once

#include <cstdint>
#include <string>

#include "bvk/automation.h"

namespace bvk {

// The local host name (gethostname), empty when it cannot be read.
std::string LocalHostName();

// The time-zone rules in the platform's form: bias = -(standard UTC offset in minutes),
// standard bias 0, daylight bias = -(daylight offset - standard offset); the transition dates
// as month, day of week and week of month (wYear 0). Without daylight saving the daylight bias
// is 0 and both dates are empty (all zero).
struct TimeZoneSnapshot {
  LONG bias = 0;
  LONG standardBias = 0;
  LONG daylightBias = 0;
  SYSTEMTIME standardDate{};  // when standard time starts
  SYSTEMTIME daylightDate{};  // when daylight saving time starts
};
TimeZoneSnapshot ReadTimeZone();

// The user's default locale identifier from LC_ALL / LANG: de -> 1031, hr -> 1050, else 1033.
LCID UserDefaultLcid();

// The system's text for an error number the component's table lacks: strerror of the errno
// that a Windows Sockets number maps back to; empty for other numbers.
std::string SystemErrorText(int code);

// Creates a new empty temporary file "bvk" + unique part + ".tmp" in $TMPDIR or /tmp,
// exclusively and with mode 0600. Returns the path, or empty on failure.
std::string CreateTemporaryFile();

// A new empty temporary file in $TMPDIR or /tmp that has no name on disk: made nameless where
// the file system allows it, else created as above and unlinked at once. Nothing of it remains
// once its last descriptor is closed, even when the process dies. Returns a descriptor open
// for reading and writing (close-on-exec), or -1 on failure.
int CreateUnlinkedTemporaryFile();

}  // namespace bvk
