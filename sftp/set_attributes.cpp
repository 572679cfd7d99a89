/*
 * Turns the optional arguments of a set-attributes call into the flags and fields of one request.
 * Each group of arguments raises its flag and fills its fields, and the flags left at the end
 * decide whether there is anything to send. The output is reset first, so nothing from an earlier
 * use survives.
 */
#include "sftp/set_attributes.h"

#include "sftp/sftp_protocol.h"
#include "sftp/sftp_time.h"

namespace bvk {

using namespace sftp;

namespace {

// A given time converted, 0 for one not given; false when a given one has no Unix time.
bool ConvertTime(const std::optional<DATE>& date, TimezonesEnum zone, const TimeZoneSnapshot& rules,
                 uint32_t& seconds) {
  // Set before the test, so a time not given goes out as 0 beside its given partner.
  seconds = 0;
  if (!date) return true;
  const std::optional<uint32_t> converted = DateToUnixTime(*date, zone, rules);
  if (!converted) return false;
  seconds = *converted;
  return true;
}

}  // namespace

SetAttributesPlan PlanSetAttributes(const SetAttributesArguments& arguments, TimezonesEnum zone,
                                    const TimeZoneSnapshot& rules, SftpAttributes& out) {
  out = SftpAttributes{};
  // A high half without a low one raises no flag and is ignored.
  if (arguments.sizeLo) {
    out.flags |= SSH_FILEXFER_ATTR_SIZE;
    const uint32_t low = static_cast<uint32_t>(*arguments.sizeLo);
    // The low half goes through uint32_t so that its sign cannot spread upward: high 1 with low -1
    // gives 0x1FFFFFFFF.
    if (arguments.sizeHi)
      out.size = (static_cast<uint64_t>(static_cast<uint32_t>(*arguments.sizeHi)) << 32) | low;
    else
      out.size = static_cast<uint64_t>(static_cast<int64_t>(*arguments.sizeLo));
  }
  if (arguments.uid || arguments.gid) {
    out.flags |= SSH_FILEXFER_ATTR_UIDGID;
    out.uid = static_cast<uint32_t>(arguments.uid.value_or(0));
    out.gid = static_cast<uint32_t>(arguments.gid.value_or(0));
  }
  if (arguments.permissions) {
    out.flags |= SSH_FILEXFER_ATTR_PERMISSIONS;
    out.permissions = static_cast<uint32_t>(*arguments.permissions);
  }
  if (arguments.accessTime || arguments.modificationTime) {
    out.flags |= SSH_FILEXFER_ATTR_ACMODTIME;
    if (!ConvertTime(arguments.accessTime, zone, rules, out.atime) ||
        !ConvertTime(arguments.modificationTime, zone, rules, out.mtime)) {
      // Clears the size, owner and permission fields already filled, so a refused call leaves no
      // partial request behind.
      out = SftpAttributes{};
      return SetAttributesPlan::kTimeNotInRange;
    }
  }
  return out.flags == 0 ? SetAttributesPlan::kNothingToSet : SetAttributesPlan::kSend;
}

}  // namespace bvk
