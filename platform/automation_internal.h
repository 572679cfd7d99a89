// Helpers shared by the files of the automation runtime; not part of what hosts see.
#pragma once

#include <stddef.h>

#include "bvk/automation.h"

namespace bvk::automation {

// Whether `vt` names a variant type this runtime knows (with VT_BYREF / VT_ARRAY).
bool IsValidVariantType(VARTYPE vt);
// Bytes of a by-value scalar of type `base` (0 when it is not one).
size_t ScalarSize(VARTYPE base);
// A copy keeping the exact byte length; null stays null.
BSTR CopyBstr(BSTR text);
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case).
bool ParseGuid(const OLECHAR* text, GUID* guid);

// Calendar conversions of automation dates (automation_date.cpp).
struct CalendarTime {
  int year, month, day, hour, minute, second, dayOfWeek;
};
// False when `date` lies outside years 100..9999; rounds to the nearest second.
bool DateToCalendar(DATE date, CalendarTime* time);
// False for fields without a calendar meaning.
bool CalendarToDate(int year, int month, int day, int hour, int minute, int second, DATE* date);

}  // namespace bvk::automation
