// VariantChangeType(Ex): conversion between the scalar variant kinds, text and numbers in both
// directions, booleans as -1/0, dates as numbers of days.
//
// Rules, as automation applies them: a reference is converted as the value it points at; a
// value that does not fit the target fails with DISP_E_OVERFLOW; text that is no number (or no
// date, or no boolean) fails with DISP_E_TYPEMISMATCH, as does VT_NULL for every target but
// VT_NULL; reals round to the nearest integer, halves to the even one; an object converts
// through its default property unless VARIANT_NOVALUEPROP is given. On failure the target is
// left as it was.
#include <math.h>
#include <string.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "bvk/automation.h"
#include "platform/automation_internal.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

using bvk::automation::CalendarTime;

// ---------------------------------------------------------------------------------------------
// Locale: what the decimal and thousands separators are, and how dates are written.
// ---------------------------------------------------------------------------------------------

constexpr LCID kLcidGerman = 1031;
constexpr LCID kLcidCroatian = 1050;

// The separators are shared by parsing and formatting, so text written for a locale can be read
// back under the same one. The defaults here are what FormatFor returns for a language it has no
// entry for.
struct NumberFormat {
  char16_t decimal = u'.';
  char16_t thousands = u',';
  bool dayFirstDates = false;  // D.M.YYYY and 24-hour times instead of M/D/YYYY h:mm:ss AM
};

// The zero locale and both default markers are resolved to the user's locale first, because
// masking them directly would yield a language number that says nothing about the user.
NumberFormat FormatFor(LCID lcid) {
  if (lcid == 0 || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT)
    lcid = bvk::UserDefaultLcid();
  // The low ten bits of an LCID hold the primary language, so regional variants share one format.
  // 1031 gives 7, and so does 3079 (3079 - 3072), which therefore also gets the decimal comma and
  // day-first dates.
  const LCID language = lcid & 0x3FF;
  if (language == (kLcidGerman & 0x3FF) || language == (kLcidCroatian & 0x3FF))
    return {u',', u'.', true};
  return {};
}

// ---------------------------------------------------------------------------------------------
// Numbers as the conversion sees them
// ---------------------------------------------------------------------------------------------

struct Number {
  // Integers keep their own 64-bit fields instead of going through `r`, since a double cannot hold
  // every integer above 2^53.
  enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double r = 0;
  bool fromBool = false;  // VARIANT_TRUE converts to all ones in unsigned targets
};

Number Signed(int64_t v) {
  Number n;
  n.kind = Number::kSigned;
  n.s = v;
  return n;
}
Number Unsigned(uint64_t v) {
  Number n;
  n.kind = Number::kUnsigned;
  n.u = v;
  return n;
}
Number Real(double v) {
  Number n;
  n.kind = Number::kReal;
  n.r = v;
  return n;
}

// Widens for the real, date and currency targets. Integers beyond 2^53 round to the nearest
// double: 9007199254740993 becomes 9007199254740992.
double AsReal(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return double(n.s);
    case Number::kUnsigned:
      return double(n.u);
    default:
      return n.r;
  }
}

bool IsWhite(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0 || c == 0x3000;
}

// The result is a view into the caller's characters, so it is valid only as long as they are. Text
// made up of white space alone gives an empty view.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A number written as text: sign, digits with thousands separators, a fraction, an exponent,
// surrounded by white space. Integers are kept exact; everything else goes through a double.
// The power of ten of the first significant digit: digits before and after the decimal point
// (not all zeros) and the exponent's digits with their sign; a huge exponent saturates.
long long DecimalOrder(const std::string& mantissa, const std::string& fraction,
                       const std::string& exponent) {
  long long order = 0;
  // With an integer part the order is the count of digits after the first nonzero one: "00123" has
  // lead 2 and size 5, which gives 2, as in 1.23e2.
  const size_t lead = mantissa.find_first_not_of('0');
  if (lead != std::string::npos) {
    order = static_cast<long long>(mantissa.size() - lead) - 1;
  } else {
    // With no nonzero digit before the point, the leading zeros of the fraction count downwards:
    // "004" has its first nonzero digit at index 2, which gives -3, as in 4e-3. The caller must
    // rule out a value of zero, since the search would then find nothing.
    order = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
  }
  // The cap keeps the final sum far from the limits of long long, while still outweighing the
  // digit count of any text of realistic length.
  constexpr long long kExponentLimit = 1'000'000'000;
  const bool negative = !exponent.empty() && exponent[0] == '-';
  // from_chars does not accept a leading plus, so the sign is stepped over here and applied by
  // hand in the return.
  const size_t digits = !exponent.empty() && (exponent[0] == '-' || exponent[0] == '+') ? 1 : 0;
  long long power = 0;
  const auto parsed =
      std::from_chars(exponent.data() + digits, exponent.data() + exponent.size(), power);
  if (parsed.ec != std::errc() || power > kExponentLimit) power = kExponentLimit;
  return order + (negative ? -power : power);
}

// Splits the text into mantissa, fraction and exponent digits in one pass, then picks the
// narrowest exact form: signed 64-bit, unsigned 64-bit, or double. `out` is written only on
// success. NumberOf and ToBoolean both rely on this for text sources.
HRESULT ParseNumber(std::u16string_view text, const NumberFormat& format, Number* out) {
  text = Trim(text);
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  std::string mantissa;  // digits only, ASCII
  std::string fraction;
  bool sawDigit = false;
  for (; at < text.size(); ++at) {
    if (IsDigit(text[at])) {
      mantissa += char(text[at]);
      sawDigit = true;
    } else if (text[at] == format.thousands && sawDigit) {
      continue;
    } else {
      break;
    }
  }
  bool isInteger = true;
  if (at < text.size() && text[at] == format.decimal) {
    ++at;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      fraction += char(text[at]);
      sawDigit = true;
    }
    // A fraction of zeros does not make the number real: "2.000" stays the exact integer 2, while
    // "2.5" goes through a double.
    if (fraction.find_first_not_of('0') != std::string::npos) isInteger = false;
  }
  // Refuses empty text, a lone sign and a lone decimal separator. ".5" passes, because digits of
  // the fraction count too.
  if (!sawDigit) return DISP_E_TYPEMISMATCH;
  std::string exponent;
  if (at < text.size() &&
      (text[at] == u'e' || text[at] == u'E' || text[at] == u'd' || text[at] == u'D')) {
    ++at;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) exponent += char(text[at++]);
    const size_t digitsStart = at;
    for (; at < text.size() && IsDigit(text[at]); ++at) exponent += char(text[at]);
    if (at == digitsStart) return DISP_E_TYPEMISMATCH;
    // An exponent makes the value real even when it is whole, so "1e3" arrives as the double 1000.
    isInteger = false;
  }
  // The text was trimmed at the start, so whatever is left over here is a stray character, not
  // trailing white space.
  if (at != text.size()) return DISP_E_TYPEMISMATCH;

  if (isInteger) {
    // Exact integer: as unsigned magnitude, when it fits 64 bits.
    uint64_t magnitude = 0;
    const char* begin = mantissa.data();
    const char* end = begin + mantissa.size();
    // Reached by text such as ".0", which has digits only in the fraction. from_chars would report
    // an error on an empty range.
    if (mantissa.empty()) {
      *out = Signed(0);
      return S_OK;
    }
    // Digits that exceed 64 bits make this fail, and control falls through to the double path
    // below, where precision is lost but the magnitude is kept.
    const auto parsed = std::from_chars(begin, end, magnitude);
    if (parsed.ec == std::errc() && parsed.ptr == end) {
      // The negative range reaches one further than the positive one. A magnitude of 2^63 is
      // therefore given as the minimum directly, because it cannot be cast to int64_t and then
      // negated. Above that, a negative number fits no integer kind and becomes a double.
      constexpr uint64_t kSignedLimit = uint64_t(std::numeric_limits<int64_t>::max());
      if (!negative && magnitude <= kSignedLimit) {
        *out = Signed(int64_t(magnitude));
      } else if (!negative) {
        *out = Unsigned(magnitude);
      } else if (magnitude <= kSignedLimit + 1) {
        *out = Signed(magnitude == kSignedLimit + 1 ? std::numeric_limits<int64_t>::min()
                                                    : -int64_t(magnitude));
      } else {
        *out = Real(-double(magnitude));
      }
      return S_OK;
    }
  }
  // from_chars knows only the point as decimal separator, so the number is rebuilt without the
  // locale's marks: under a decimal comma, "1.234,5" becomes "1234.5". The sign is left out and
  // put back at the end.
  std::string normalized = (mantissa.empty() ? "0" : mantissa) + "." + fraction;
  if (!exponent.empty()) normalized += "e" + exponent;
  double value = 0;
  const auto parsed =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large cannot be held by any target. The exponent's
    // sign alone does not tell which: "1" followed by 400 zeros and "e-1" is huge.
    if (DecimalOrder(mantissa, fraction, exponent) >= 0) return DISP_E_OVERFLOW;
    value = 0;
  } else if (parsed.ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = Real(negative ? -value : value);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Dates as text
// ---------------------------------------------------------------------------------------------

// Reads 1..`maxDigits` digits.
bool ReadInt(std::u16string_view text, size_t* at, int maxDigits, int* value) {
  int digits = 0;
  *value = 0;
  while (*at < text.size() && IsDigit(text[*at]) && digits < maxDigits) {
    *value = *value * 10 + (text[*at] - u'0');
    ++*at;
    ++digits;
  }
  return digits > 0;
}

bool SkipWhite(std::u16string_view text, size_t* at) {
  const size_t start = *at;
  while (*at < text.size() && IsWhite(text[*at])) ++*at;
  return *at != start;
}

// Compares only as many characters as `word` has, so it is a prefix test: callers must check the
// length or what follows themselves. `word` must be lower-case ASCII, since only the text is
// folded.
bool MatchesIgnoringCase(std::u16string_view text, size_t at, const char* word) {
  const size_t length = strlen(word);
  if (at + length > text.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    char16_t c = text[at + i];
    if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
    if (c != char16_t(word[i])) return false;
  }
  return true;
}

// "H:MM", "H:MM:SS", each with an optional AM / PM.
bool ParseTimeOfDay(std::u16string_view text, size_t* at, int* seconds) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadInt(text, at, 2, &hour)) return false;
  if (*at >= text.size() || text[*at] != u':') return false;
  ++*at;
  if (!ReadInt(text, at, 2, &minute)) return false;
  if (*at < text.size() && text[*at] == u':') {
    ++*at;
    if (!ReadInt(text, at, 2, &second)) return false;
  }
  // White space before the marker is consumed only if a marker follows. Otherwise `*at` stays
  // right behind the digits.
  size_t probe = *at;
  SkipWhite(text, &probe);
  const bool am = MatchesIgnoringCase(text, probe, "am");
  const bool pm = MatchesIgnoringCase(text, probe, "pm");
  if (am || pm) {
    if (hour < 1 || hour > 12) return false;
    // The remainder maps 12 to 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 3
    // PM gives 15.
    hour = hour % 12 + (pm ? 12 : 0);
    *at = probe + 2;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  *seconds = hour * 3600 + minute * 60 + second;
  return true;
}

int WidenYear(int year, int digits) {
  // The number of digits typed decides, not the value: "29" becomes 2029 and "30" becomes 1930,
  // while "0029" stays 29.
  if (digits > 2) return year;
  return year < 30 ? 2000 + year : 1900 + year;  // the usual two-digit window
}

// "YYYY-MM-DD", "M/D/YYYY" (or "D.M.YYYY" where the day comes first), then an optional time;
// or a time alone, which lies on 1899-12-30.
HRESULT ParseDate(std::u16string_view text, const NumberFormat& format, DATE* out) {
  text = Trim(text);
  size_t at = 0;
  int seconds = 0;
  {
    // A time must fill the whole text to count here. If it only starts the text, the `seconds` it
    // left behind do no harm: the colon after the first number is no date separator, so the date
    // reading below fails.
    size_t probe = 0;
    if (ParseTimeOfDay(text, &probe, &seconds) && probe == text.size()) {
      *out = seconds / 86400.0;
      return S_OK;
    }
  }
  int first = 0, second = 0, third = 0;
  const size_t firstStart = at;
  if (!ReadInt(text, &at, 4, &first)) return DISP_E_TYPEMISMATCH;
  const size_t firstDigits = at - firstStart;
  if (at >= text.size()) return DISP_E_TYPEMISMATCH;
  const char16_t separator = text[at];
  if (separator != u'-' && separator != u'/' && separator != u'.') return DISP_E_TYPEMISMATCH;
  ++at;
  if (!ReadInt(text, &at, 2, &second)) return DISP_E_TYPEMISMATCH;
  // Both separators must be the same, so "1/2.2024" is refused.
  if (at >= text.size() || text[at] != separator) return DISP_E_TYPEMISMATCH;
  ++at;
  const size_t thirdStart = at;
  if (!ReadInt(text, &at, 4, &third)) return DISP_E_TYPEMISMATCH;
  const size_t thirdDigits = at - thirdStart;
  int year = 0, month = 0, day = 0;
  // Four leading digits mean year first with any of the separators, whatever the locale.
  if (firstDigits == 4) {
    year = first;
    month = second;
    day = third;
  } else if (separator == u'.' || (format.dayFirstDates && separator != u'/')) {
    day = first;
    month = second;
    year = WidenYear(third, int(thirdDigits));
  } else {
    month = first;
    day = second;
    year = WidenYear(third, int(thirdDigits));
  }
  if (at < text.size()) {
    // The "T" joins date and time in the dashed form only, as in "2024-05-06T07:08". Every other
    // form needs white space in between.
    if (text[at] == u'T' && separator == u'-') {
      ++at;
    } else if (!SkipWhite(text, &at)) {
      return DISP_E_TYPEMISMATCH;
    }
    if (!ParseTimeOfDay(text, &at, &seconds)) return DISP_E_TYPEMISMATCH;
    SkipWhite(text, &at);
    if (at != text.size()) return DISP_E_TYPEMISMATCH;
  }
  // The pieces have only been checked for digit counts so far, so impossible dates depend on
  // CalendarToDate reporting failure. The seconds of the day are split again here: 3661 becomes 1,
  // 1 and 1.
  if (!bvk::automation::CalendarToDate(year, month, day, seconds / 3600, seconds / 60 % 60,
                                       seconds % 60, out))
    return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// Copies one byte to one UTF-16 unit, which is right only for ASCII. Text in the ANSI code page
// has to go through AnsiToWide instead.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string TwoDigits(int v) {
  char text[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
  return text;
}

// Leaves out the half that carries no information: a date at midnight shows no time, and a time on
// 1899-12-30, day zero, shows no date. ParseDate gives the matching meaning to either half alone.
HRESULT FormatDate(DATE date, const NumberFormat& format, std::u16string* out) {
  CalendarTime t{};
  if (!bvk::automation::DateToCalendar(date, &t)) return DISP_E_OVERFLOW;
  const bool hasTime = t.hour != 0 || t.minute != 0 || t.second != 0;
  const bool hasDate = !(t.year == 1899 && t.month == 12 && t.day == 30);
  std::string text;
  if (hasDate) {
    if (format.dayFirstDates)
      text = TwoDigits(t.day) + "." + TwoDigits(t.month) + "." + std::to_string(t.year);
    else
      text = std::to_string(t.month) + "/" + std::to_string(t.day) + "/" + std::to_string(t.year);
  }
  // Day zero at midnight has neither half, so the time is written anyway. The value 0 becomes
  // "12:00:00 AM", or "00:00:00" with day-first dates, instead of an empty string.
  if (hasTime || !hasDate) {
    if (!text.empty()) text += " ";
    if (format.dayFirstDates) {
      text += TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
    } else {
      // Hours 0 and 12 both show as 12, so 0:05 is "12:05:00 AM" and 13:05 is "1:05:00 PM".
      const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
      text += std::to_string(hour12) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) +
              (t.hour < 12 ? " AM" : " PM");
    }
  }
  *out = Widen(text);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Numbers as text
// ---------------------------------------------------------------------------------------------

// The general format with `digits` significant digits ("%.15G"), with the locale's separator.
template <typename Real>
std::u16string FormatReal(Real value, int digits, const NumberFormat& format) {
  // The general format switches to an exponent for very large or small values, so with at most 15
  // digits the text stays well below 64 characters.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
  std::u16string text;
  for (const char* p = buffer; p != result.ptr; ++p) {
    if (*p == '.')
      text += format.decimal;
    else if (*p == 'e')
      text += u'E';
    else
      text += char16_t(*p);
  }
  // Negative zero, and nothing else, is written as "-0", so the sign is dropped here.
  if (text == u"-0") text = u"0";
  return text;
}

// A currency amount: up to four decimals, trailing zeros dropped.
std::u16string FormatCurrency(int64_t scaled, const NumberFormat& format) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not exist as a signed value.
  const uint64_t magnitude = negative ? 0 - uint64_t(scaled) : uint64_t(scaled);
  std::string text = std::to_string(magnitude / 10000);
  // Adding 10000 and cutting off the leading 1 keeps the inner zeros. For a scaled amount of 10050
  // the rest is 50, which becomes "10050", then "0050", then "005", so the result reads 1.005.
  std::string decimals = std::to_string(magnitude % 10000 + 10000).substr(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  std::u16string out = Widen((negative ? "-" : "") + text);
  if (!decimals.empty()) out += format.decimal + Widen(decimals);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The conversion proper
// ---------------------------------------------------------------------------------------------

struct IntegerRange {
  bool isSigned;
  int64_t min;     // for signed targets
  uint64_t max;    // the largest value
  unsigned bytes;  // width, for booleans in unsigned targets
};

// Doubles as the test for an integer target: Convert goes on to the real, date and currency
// targets when this returns false, and `range` is then left alone.
bool IntegerRangeOf(VARTYPE vt, IntegerRange* range) {
  switch (vt) {
    case VT_I1:
      *range = {true, INT8_MIN, INT8_MAX, 1};
      return true;
    case VT_I2:
      *range = {true, INT16_MIN, INT16_MAX, 2};
      return true;
    case VT_I4:
    case VT_INT:
      *range = {true, INT32_MIN, INT32_MAX, 4};
      return true;
    case VT_I8:
      *range = {true, INT64_MIN, INT64_MAX, 8};
      return true;
    case VT_UI1:
      *range = {false, 0, UINT8_MAX, 1};
      return true;
    case VT_UI2:
      *range = {false, 0, UINT16_MAX, 2};
      return true;
    case VT_UI4:
    case VT_UINT:
      *range = {false, 0, UINT32_MAX, 4};
      return true;
    case VT_UI8:
      *range = {false, 0, UINT64_MAX, 8};
      return true;
    default:
      return false;
  }
}

// Fits `n` into the range; the result as its two's-complement bits.
HRESULT ToInteger(const Number& n, const IntegerRange& range, uint64_t* bits) {
  if (n.fromBool && !range.isSigned) {
    // VARIANT_TRUE is -1, which the plain range check would refuse for an unsigned target. Masked
    // to one byte it gives 255, to two bytes 65535. Eight bytes are handled apart because shifting
    // a 64-bit value by 64 is undefined.
    const uint64_t mask = range.bytes == 8 ? UINT64_MAX : (uint64_t(1) << (8 * range.bytes)) - 1;
    *bits = uint64_t(n.s) & mask;
    return S_OK;
  }
  switch (n.kind) {
    case Number::kSigned:
      // The signed and unsigned comparisons are kept apart, since comparing a negative int64_t
      // with a uint64_t would turn it into a huge positive number.
      if (range.isSigned) {
        if (n.s < range.min || n.s > int64_t(range.max)) return DISP_E_OVERFLOW;
      } else if (n.s < 0 || uint64_t(n.s) > range.max) {
        return DISP_E_OVERFLOW;
      }
      *bits = uint64_t(n.s);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > range.max) return DISP_E_OVERFLOW;
      *bits = n.u;
      return S_OK;
    case Number::kReal: {
      // Rounding comes before the range check, so the rounded value decides: for VT_I1, 127.4 fits
      // as 127, 127.5 rounds to 128 and overflows, and -128.5 rounds to -128 and fits.
      const double rounded = nearbyint(n.r);  // halves to even in the default rounding mode
      const double low = range.isSigned ? double(range.min) : 0.0;
      // The bound is exclusive because the largest 64-bit values are no doubles: INT64_MAX already
      // rounds up to 2^63, and an inclusive test would let 2^63 through to a cast that is
      // undefined.
      const double highExclusive = double(range.max) + 1.0;  // exact: a power of two
      if (!(rounded >= low && rounded < highExclusive)) return DISP_E_OVERFLOW;  // NaN too
      *bits = range.isSigned ? uint64_t(int64_t(rounded)) : uint64_t(rounded);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

void StoreInteger(VARTYPE vt, uint64_t bits, VARIANT* out) {
  out->vt = vt;
  // Clears the eight value bytes first, so that a narrow result leaves no stale bytes beside it.
  out->llVal = 0;
  switch (vt) {
    case VT_I1:
      out->cVal = CHAR(int8_t(bits));
      break;
    case VT_UI1:
      out->bVal = BYTE(bits);
      break;
    case VT_I2:
      out->iVal = SHORT(int16_t(bits));
      break;
    case VT_UI2:
      out->uiVal = USHORT(bits);
      break;
    case VT_I4:
    case VT_INT:
      out->lVal = LONG(int32_t(bits));
      break;
    case VT_UI4:
    case VT_UINT:
      out->ulVal = ULONG(bits);
      break;
    default:
      out->ullVal = bits;
      break;
  }
}

double DecimalToReal(const DECIMAL& d) {
  // Joins the 96-bit integer from its high 32 and low 64 bits, the factor being 2^64, then moves
  // the decimal point: 12345 with scale 2 gives 123.45. The result has only a double's precision,
  // about 15 to 17 digits.
  double value = double(d.Hi32) * 18446744073709551616.0 + double(d.Lo64);
  value /= pow(10.0, d.scale);
  return (d.sign & 0x80) ? -value : value;
}

// The numeric value of a by-value scalar source; DISP_E_TYPEMISMATCH when it has none.
HRESULT NumberOf(const VARIANT& source, const NumberFormat& format, Number* n) {
  switch (source.vt) {
    case VT_EMPTY:
      *n = Signed(0);
      return S_OK;
    case VT_I1:
      *n = Signed(source.cVal);
      return S_OK;
    case VT_I2:
      *n = Signed(source.iVal);
      return S_OK;
    case VT_I4:
    case VT_INT:
      *n = Signed(source.lVal);
      return S_OK;
    case VT_I8:
      *n = Signed(source.llVal);
      return S_OK;
    case VT_UI1:
      *n = Unsigned(source.bVal);
      return S_OK;
    case VT_UI2:
      *n = Unsigned(source.uiVal);
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      *n = Unsigned(source.ulVal);
      return S_OK;
    case VT_UI8:
      *n = Unsigned(source.ullVal);
      return S_OK;
    case VT_R4:
      *n = Real(source.fltVal);
      return S_OK;
    case VT_R8:
      *n = Real(source.dblVal);
      return S_OK;
    case VT_DATE:
      *n = Real(source.date);
      return S_OK;
    case VT_CY:
      *n = Real(double(source.cyVal.int64) / 10000.0);
      return S_OK;
    case VT_DECIMAL:
      *n = Real(DecimalToReal(source.decVal));
      return S_OK;
    case VT_BOOL:
      *n = Signed(source.boolVal);
      // The value itself stays signed, so a signed target gets -1 through the normal range check.
      // Only ToInteger looks at this flag.
      n->fromBool = true;
      return S_OK;
    case VT_BSTR:
      return ParseNumber(bvk::BstrView(source.bstrVal), format, n);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Text is tried as the English words first, in any letter case and any locale, and then as a
// number, so "0" is false and "2" is true.
HRESULT ToBoolean(const VARIANT& source, const NumberFormat& format, VARIANT* out) {
  Number n;
  if (source.vt == VT_BSTR) {
    const std::u16string_view text = Trim(bvk::BstrView(source.bstrVal));
    // The length test is needed because MatchesIgnoringCase would also accept "trueish".
    if (text.size() == 4 && MatchesIgnoringCase(text, 0, "true"))
      n = Signed(1);
    else if (text.size() == 5 && MatchesIgnoringCase(text, 0, "false"))
      n = Signed(0);
    else if (const HRESULT hr = ParseNumber(text, format, &n); FAILED(hr))
      return hr;
  } else if (const HRESULT hr = NumberOf(source, format, &n); FAILED(hr)) {
    return hr;
  }
  // The unused integer field is zero, so testing both covers the signed and unsigned kinds at
  // once.
  const bool truth = n.kind == Number::kReal ? n.r != 0 : (n.s != 0 || n.u != 0);
  out->vt = VT_BOOL;
  out->llVal = 0;
  out->boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Each kind that needs its own notation has a case, and plain integers share the default. The
// result is a new string owned by `out`, which is written only once the allocation has succeeded.
HRESULT ToText(const VARIANT& source, const NumberFormat& format, USHORT flags, VARIANT* out) {
  std::u16string text;
  switch (source.vt) {
    case VT_EMPTY:
      break;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        text = source.boolVal ? u"True" : u"False";
      else
        text = source.boolVal ? u"-1" : u"0";
      break;
    case VT_R4:
      // Seven digits hide the noise of the narrower type: 0.1 held as a float prints as "0.1" and
      // not as the longer value it has as a double.
      text = FormatReal(source.fltVal, 7, format);
      break;
    case VT_R8:
      text = FormatReal(source.dblVal, 15, format);
      break;
    case VT_DECIMAL:
      text = FormatReal(DecimalToReal(source.decVal), 15, format);
      break;
    case VT_CY:
      text = FormatCurrency(source.cyVal.int64, format);
      break;
    case VT_DATE:
      if (const HRESULT hr = FormatDate(source.date, format, &text); FAILED(hr)) return hr;
      break;
    case VT_ARRAY | VT_UI1: {
      // A byte array becomes a string holding the same bytes.
      SAFEARRAY* array = source.parray;
      const ULONG count = array == nullptr ? 0 : array->rgsabound[0].cElements;
      BSTR bytes = SysAllocStringByteLen(
          array == nullptr ? nullptr : static_cast<const char*>(array->pvData), count);
      if (bytes == nullptr) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->llVal = 0;
      out->bstrVal = bytes;
      return S_OK;
    }
    default: {
      Number n;
      if (const HRESULT hr = NumberOf(source, format, &n); FAILED(hr)) return hr;
      // Only integer sources get this far with success, since the real kinds have cases above and
      // text to text is a plain copy in Convert. The `r` field therefore needs no branch.
      text = Widen(n.kind == Number::kSigned ? std::to_string(n.s) : std::to_string(n.u));
      break;
    }
  }
  BSTR result = SysAllocStringLen(text.data(), UINT(text.size()));
  if (result == nullptr) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->llVal = 0;
  out->bstrVal = result;
  return S_OK;
}

// The reverse of the byte array case in ToText: it takes the string's raw bytes, two for each
// UTF-16 unit, with no code page conversion.
HRESULT ToByteArray(const VARIANT& source, VARIANT* out) {
  if (source.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
  const UINT count = SysStringByteLen(source.bstrVal);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (array == nullptr) return E_OUTOFMEMORY;
  // A null string has length 0, and the test keeps its null pointer away from memcpy.
  if (count != 0) memcpy(array->pvData, source.bstrVal, count);
  out->vt = VT_ARRAY | VT_UI1;
  out->llVal = 0;
  out->parray = array;
  return S_OK;
}

// An empty source gives no object (a script's Nothing); others must answer the interface.
HRESULT ToObject(const VARIANT& source, VARTYPE vt, VARIANT* out) {
  if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH && source.vt != VT_EMPTY)
    return DISP_E_TYPEMISMATCH;
  out->llVal = 0;
  // The kind is tested first because the value of an empty variant is not meaningful. A null
  // object stays null but takes on the requested kind.
  if (source.vt == VT_EMPTY || source.punkVal == nullptr) {
    out->vt = vt;
    return S_OK;
  }
  void* object = nullptr;
  // QueryInterface hands over a reference of its own, which `out` then owns. `out->vt` is set only
  // after success, so that clearing a failed result does not release anything.
  const HRESULT hr =
      source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
  if (FAILED(hr)) return hr;
  out->vt = vt;
  out->punkVal = static_cast<IUnknown*>(object);
  return S_OK;
}

// The value of an object's default property (DISPID_VALUE).
HRESULT DefaultValue(IUnknown* object, LCID lcid, VARIANT* value) {
  if (object == nullptr) return DISP_E_TYPEMISMATCH;
  void* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, &dispatch))) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(value);
  const HRESULT hr = static_cast<IDispatch*>(dispatch)->Invoke(
      DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  // The dispatch reference is given back on both outcomes, before the result is looked at, so no
  // path can leak it.
  static_cast<IDispatch*>(dispatch)->Release();
  if (FAILED(hr)) {
    VariantClear(value);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Separates a target kind that is refused outright (DISP_E_BADVARTYPE) from an accepted one that
// the given source cannot reach (DISP_E_TYPEMISMATCH). VT_ERROR, for one, is accepted here but is
// reached only from a VT_ERROR source.
bool IsTargetSupported(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR:
    case VT_ERROR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_DECIMAL:
    case VT_ARRAY | VT_UI1:
      return true;
    default:
      return (vt & VT_ARRAY) != 0 && bvk::automation::IsValidVariantType(vt);
  }
}

constexpr DATE kFirstDate = -657434.0;
constexpr DATE kEndDate = 2958466.0;
constexpr double kCurrencyScale = 10000.0;

// Converts the by-value `source` into `out` (empty on entry).
HRESULT Convert(const VARIANT& source, LCID lcid, USHORT flags, VARTYPE vt, int depth,
                VARIANT* out) {
  if (source.vt == vt) return VariantCopy(out, &source);
  if (vt == VT_EMPTY) return S_OK;
  if (source.vt == VT_NULL || vt == VT_NULL) {
    if (source.vt == VT_EMPTY && vt == VT_NULL) {
      out->vt = VT_NULL;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  // Object targets come before the default property is considered, so asking an object for another
  // interface does not read its value.
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return ToObject(source, vt, out);
  if (source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
    // Only one default property is followed. If it yields yet another object, the call with depth
    // 1 stops here, which also prevents endless recursion on an object that returns itself.
    if ((flags & VARIANT_NOVALUEPROP) || depth > 0) return DISP_E_TYPEMISMATCH;
    VARIANT value;
    HRESULT hr = DefaultValue(source.punkVal, lcid, &value);
    if (FAILED(hr)) return hr;
    hr = Convert(value, lcid, flags, vt, depth + 1, out);
    VariantClear(&value);
    return hr;
  }
  const NumberFormat format = FormatFor(lcid);
  // Text and byte arrays must be handled before the general refusal of arrays below, or the two
  // conversions between them could not be reached.
  if (vt == VT_BSTR) return ToText(source, format, flags, out);
  if (vt == (VT_ARRAY | VT_UI1)) return ToByteArray(source, out);
  if ((source.vt & VT_ARRAY) || (vt & VT_ARRAY) || vt == VT_ERROR || source.vt == VT_ERROR)
    return DISP_E_TYPEMISMATCH;
  if (vt == VT_BOOL) return ToBoolean(source, format, out);
  // Text for a date is read as a date only, with no fallback to a day count: "45000" is a mismatch
  // here, though the number 45000 converts.
  if (vt == VT_DATE && source.vt == VT_BSTR) {
    DATE date = 0;
    const HRESULT hr = ParseDate(bvk::BstrView(source.bstrVal), format, &date);
    if (FAILED(hr)) return hr;
    out->vt = VT_DATE;
    out->date = date;
    return S_OK;
  }
  Number n;
  if (const HRESULT hr = NumberOf(source, format, &n); FAILED(hr)) return hr;
  IntegerRange range{};
  if (IntegerRangeOf(vt, &range)) {
    uint64_t bits = 0;
    if (const HRESULT hr = ToInteger(n, range, &bits); FAILED(hr)) return hr;
    StoreInteger(vt, bits, out);
    return S_OK;
  }
  const double real = AsReal(n);
  out->llVal = 0;
  switch (vt) {
    case VT_R4:
      // Only finite values are checked against the float range, so an infinity passes through as
      // an infinity.
      if (isfinite(real) && fabs(real) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = float(real);
      return S_OK;
    case VT_R8:
      out->vt = VT_R8;
      out->dblVal = real;
      return S_OK;
    case VT_DATE:
      // The range includes its first value and excludes its end, so a time late on the last day
      // still fits. Written as a negation, the test also refuses NaN.
      if (!(real >= kFirstDate && real < kEndDate)) return DISP_E_OVERFLOW;
      out->vt = VT_DATE;
      out->date = real;
      return S_OK;
    case VT_CY: {
      // Rounds to four decimals: 1.23456 scales to 12345.6 and is stored as 12346, that is 1.2346.
      // The bounds are -2^63 inclusive and 2^63 exclusive, checked before the cast because an
      // out-of-range cast is undefined.
      const double scaled = nearbyint(real * kCurrencyScale);
      if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        return DISP_E_OVERFLOW;
      out->vt = VT_CY;
      out->cyVal.int64 = int64_t(scaled);
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

extern "C" {

// Works on a private copy of the source and builds the result aside, so `dest` may be the same
// variant as `src` and keeps its value if the conversion fails. `dest` must already be
// initialized, since its old content is cleared.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags,
                            VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!bvk::automation::IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) || !IsTargetSupported(vt)) return DISP_E_BADVARTYPE;
  VARIANT source;
  VariantInit(&source);
  const VARIANTARG* from = src;
  if ((src->vt & ~VT_BYREF) == VT_VARIANT && (src->vt & VT_BYREF) && src->pvarVal != nullptr &&
      (src->pvarVal->vt & VT_BYREF))
    from = src->pvarVal;  // a reference to a variant that is itself a reference
  HRESULT hr = VariantCopyInd(&source, from);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Convert(source, lcid, flags, vt, 0, &result);
  VariantClear(&source);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The old value is released only now that the new one is complete. If that fails, the result is
  // freed here because nobody else owns it. On success the assignment passes its ownership to
  // `dest`, so it must not be cleared as well.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

}  // extern "C"
