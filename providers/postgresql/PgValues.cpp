/*
 * Converts values between PostgreSQL's text forms and variants, one type OID at a time.
 * VariantTypeOf reports the variant type a column will have, and ValueFromText parses a column's
 * text by its OID, passing dates, numerics and bytea to the local helpers. ParamFromValue goes the
 * other way: it writes a variant as a typed text parameter. ParamFromBinding then replaces that
 * type with the one the ADO binding names. Both directions throw DISP_E_OVERFLOW for dates outside
 * the years 100 to 9999.
 */
#include "providers/postgresql/PgValues.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/com/ComError.h"
#include "platform/com/Guid.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

namespace pg_provider {

namespace {

// Times are summed in whole milliseconds and divided by this to give the fraction of a day.
constexpr long long kMsPerDay = 86400000LL;

[[noreturn]] void DateOutOfRange(std::string_view text) {
  throw _com_error(DISP_E_OVERFLOW, L"PostgreSQL: date out of range: " + rz::FromUtf8(text));
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]][+zz[:zz]]" (or a time "HH:MM:SS[.f]" alone
// when `timeOnly`) as an automation date; the offset of a timestamptz is
// ignored: it is written in the session's time zone.
DATE DateFromText(std::string_view text, bool timeOnly) {
  // The copy gives sscanf a NUL-terminated string, which a string_view need not be.
  const std::string s(text);
  // The defaults are automation date zero, 1899-12-30 at midnight, so a text with only a time
  // gives just the day fraction.
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, consumed = 0;
  const char* rest = s.c_str();
  if (!timeOnly) {
    // %n is not counted in sscanf's result, so 3 means all three date fields were read.
    if (std::sscanf(rest, "%d-%d-%d%n", &year, &month, &day, &consumed) != 3) DateOutOfRange(text);
    rest += consumed;
    if (*rest == ' ' || *rest == 'T') ++rest;
  }
  double fraction = 0;
  // The time part is optional; without it the value stays at midnight.
  if (*rest && std::sscanf(rest, "%d:%d:%d%n", &hour, &minute, &second, &consumed) == 3) {
    rest += consumed;
    if (*rest == '.') {
      const char* digits = rest;
      // Steps over the digits after the dot; for example, strtod on ".123456" gives 0.123456,
      // which rounds to 123 ms below.
      while (*++rest >= '0' && *rest <= '9') {
      }
      fraction = std::strtod(std::string(digits, rest).c_str(), nullptr);
    }
  }
  if (*rest && *rest != '+' && *rest != '-') DateOutOfRange(text);  // BC, infinity
  const COleDateTime calendar(year, month, day, 0, 0, 0);
  // COleDateTime rejects impossible days such as February 30; the year test keeps to the range
  // that TimestampText also accepts.
  if (calendar.GetStatus() != COleDateTime::valid || year < 100 || year > 9999) DateOutOfRange(text);
  // For example, 13:45:30.1234 gives 49530 s × 1000 + llround(123.4) = 49530123 ms.
  long long ms = (hour * 3600LL + minute * 60LL + second) * 1000LL + std::llround(fraction * 1000.0);
  const double dayNumber = static_cast<double>(calendar.m_dt);
  const double time = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  // A day number below zero (before 1899-12-30) still carries its time as a positive fraction, so
  // the time is subtracted: 1899-12-29 at 12:00 gives −1 − 0.5 = −1.5.
  return dayNumber >= 0 ? dayNumber + time : dayNumber - time;
}

_variant_t NumericFromText(std::string_view text) {
  const std::string s(text);
  if (s.find_first_of(".eEN") == std::string::npos) {  // NaN has an N
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(s.c_str(), &end, 10);
    // An integer is returned only when the whole text was read without a range error;
    // "99999999999999999999" sets ERANGE and falls through to a double.
    if (errno == 0 && end && *end == 0 && !s.empty()) return _variant_t(static_cast<long>(value));
  }
  return _variant_t(std::strtod(s.c_str(), nullptr));
}

std::vector<uint8_t> ByteaFromText(std::string_view text) {
  // The hex form "\x0a1b..." (bytea_output's default since 9.0).
  std::vector<uint8_t> bytes;
  // Any text not starting with \x gives an empty vector.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  // Digits are taken in pairs and an odd last digit is dropped, so "\x0a1" gives {0x0a}; a
  // character that is not a hex digit counts as 0.
  for (size_t i = 2; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  return bytes;
}

// An integer column's text (the server writes it in range).
template <class T>
T Integer(std::string_view text) {
  T value = 0;
  // If from_chars reads no number, the value stays 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Printed(const char* format, auto value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

}  // namespace

// Types not listed, uuid and money among them, are reported as VT_BSTR, matching the text
// ValueFromText gives them.
VARTYPE VariantTypeOf(Oid type) {
  switch (type) {
    case type_oid::kBool:
      return VT_BOOL;
    case type_oid::kInt2:
      return VT_I2;
    case type_oid::kInt4:
    case type_oid::kOid:
      return VT_I4;
    case type_oid::kInt8:
      return VT_I8;
    case type_oid::kFloat4:
    case type_oid::kFloat8:
    case type_oid::kNumeric:
      return VT_R8;
    case type_oid::kDate:
    case type_oid::kTime:
    case type_oid::kTimestamp:
    case type_oid::kTimestampTz:
      return VT_DATE;
    case type_oid::kBytea:
      return VT_ARRAY | VT_UI1;
    default:
      return VT_BSTR;
  }
}

_variant_t ValueFromText(Oid type, std::string_view text) {
  switch (type) {
    case type_oid::kBool:
      // The text format writes booleans as "t" or "f"; any other text reads as false.
      return _variant_t(text == "t");
    case type_oid::kInt2:
      return _variant_t(Integer<int16_t>(text));
    case type_oid::kInt4:
      return _variant_t(Integer<int32_t>(text));
    case type_oid::kOid:
      // An oid is an unsigned 32-bit value read back as int32, so 4294967295 becomes −1.
      return _variant_t(static_cast<int32_t>(Integer<uint32_t>(text)));
    case type_oid::kInt8:
      return _variant_t(static_cast<long long>(Integer<int64_t>(text)));
    case type_oid::kFloat4:
    case type_oid::kFloat8:
      return _variant_t(std::strtod(std::string(text).c_str(), nullptr));  // NaN, Infinity too
    case type_oid::kNumeric:
      return NumericFromText(text);
    case type_oid::kDate:
    case type_oid::kTimestamp:
    case type_oid::kTimestampTz:
      return _variant_t::Date(DateFromText(text, false));
    case type_oid::kTime:
      return _variant_t::Date(DateFromText(text, true));
    case type_oid::kUuid: {
      const std::wstring wide = rz::FromUtf8(text);
      const std::optional<NMarvoCom::CGuid> guid = NMarvoCom::CGuid::Parse(wide);
      // A text that does not parse as a GUID is passed on unchanged.
      return _variant_t(guid ? guid->ToString() : wide);
    }
    case type_oid::kBytea:
      return _variant_t(ByteaFromText(text));
    default:
      return _variant_t(rz::FromUtf8(text));
  }
}

std::string TimestampText(DATE date) {
  // Whole days in the integer part; the fraction is the time of day, also
  // for negative (pre-1899) dates.
  double day = std::trunc(date);
  // The fraction is taken as an absolute value: −1.5 gives day −1 (1899-12-29) and 0.5 × 86400000
  // = 43200000 ms, that is, 12:00.
  long long ms =
      std::isfinite(date) ? std::llround(std::fabs(date - day) * static_cast<double>(kMsPerDay)) : 0;
  // Rounding can reach a full day (a fraction of 0.9999999999); the surplus is carried into the
  // next day number.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += 1;
  }
  const COleDateTime calendar(day);
  if (!std::isfinite(date) || calendar.GetStatus() != COleDateTime::valid || calendar.GetYear() < 100)
    throw _com_error(DISP_E_OVERFLOW, L"PostgreSQL: date out of range");
  char buffer[40];
  // For example, 2.25 is written as "1900-01-01 06:00:00.000".
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02lld:%02lld:%02lld.%03lld", calendar.GetYear(),
                calendar.GetMonth(), calendar.GetDay(), ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return buffer;
}

Param ParamFromValue(const _variant_t& value) {
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_I2:
      return {type_oid::kInt2, std::to_string(value.iVal())};
    case VT_UI1:
      // An unsigned byte has no PostgreSQL type of its own; its range 0 to 255 fits in int2.
      return {type_oid::kInt2, std::to_string(value.bVal())};
    case VT_I4:
      return {type_oid::kInt4, std::to_string(value.lVal())};
    case VT_I8:
      return {type_oid::kInt8, std::to_string(value.llVal())};
    case VT_BOOL:
      return {type_oid::kBool, value.boolVal() ? "true" : "false"};
    case VT_R4:
    case VT_R8:
      // Seventeen significant digits are enough for the server to read back the same double.
      return {type_oid::kFloat8, Printed("%.17g", value.ToDouble())};
    case VT_CY:
      return {type_oid::kNumeric, rz::ToUtf8(value.ToString())};
    case VT_DATE:
      return {type_oid::kTimestamp, TimestampText(value.date())};
    case VT_ARRAY | VT_UI1: {
      std::string text = "\\x";
      // Each byte is written as two lowercase hex digits in bytea's input form, so {0x0A, 0xFF}
      // becomes "\x0aff".
      for (uint8_t b : value.bytes()) text += Printed("%02x", static_cast<unsigned>(b));
      return {type_oid::kBytea, text};
    }
    default:
      // Any other variant is sent as its text with type 0, and the server infers the type.
      return {0, rz::ToUtf8(value.ToString())};
  }
}

Param ParamFromBinding(const ado::provider::ParamBinding& binding) {
  // The ADO type takes the place of the variant's own type: a VT_I4 bound as adSmallInt is sent as
  // int2, and the server checks that its text fits.
  Param param = ParamFromValue(binding.value);
  switch (binding.type) {
    case ado::adSmallInt:
      param.type = type_oid::kInt2;
      break;
    case ado::adInteger:
      param.type = type_oid::kInt4;
      break;
    case ado::adDBTimeStamp:
      param.type = type_oid::kTimestamp;
      break;
    case ado::adBSTR:
      // The type is dropped only for text, NULL or empty values; a number bound as adBSTR keeps
      // its numeric type.
      if (binding.value.vt() == VT_BSTR || binding.value.IsNull() || binding.value.IsEmpty()) param.type = 0;
      break;
    default:
      break;
  }
  return param;
}

}  // namespace pg_provider
