// The attributes SetAttributes64 sends, from the arguments the host gave. The automation layer
// decides which arguments count as given (a value that converts to a 32-bit integer; for the
// times, a nonzero DATE) and passes only those.
#pragma once

#include <cstdint>
#include <optional>

#include "bvk/automation.h"
#include "bvkSFTP.h"
#include "platform/system.h"
#include "sftp/sftp_attributes.h"

namespace bvk {

struct SetAttributesArguments {
  std::optional<int32_t> sizeLo = std::nullopt;
  std::optional<int32_t> sizeHi = std::nullopt;  // counts only together with sizeLo
  std::optional<int32_t> uid = std::nullopt;
  std::optional<int32_t> gid = std::nullopt;
  std::optional<int32_t> permissions = std::nullopt;
  std::optional<DATE> accessTime = std::nullopt;
  std::optional<DATE> modificationTime = std::nullopt;
};

enum class SetAttributesPlan {
  kSend,           // `out` holds the flags and fields to send
  kNothingToSet,   // no argument given: the method completes at once without a request
  kTimeNotInRange  // a time before 1970, after 2106-02-07 06:28:15 UTC or without a calendar
                   // form: refused rather than sent as some other time
};

// SizeLo alone is extended with its sign (-1 sends 0xFFFFFFFFFFFFFFFF); with SizeHi the size is
// SizeHi × 2^32 + SizeLo taken as unsigned. Of uid and gid, and of the two times, the one not
// given is sent as 0, because the protocol sets them only in pairs.
SetAttributesPlan PlanSetAttributes(const SetAttributesArguments& arguments, TimezonesEnum zone,
                                    const TimeZoneSnapshot& rules, SftpAttributes& out);

}  // namespace bvk
