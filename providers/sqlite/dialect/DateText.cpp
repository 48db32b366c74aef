/*
 * Converts between date texts, calendar parts and OLE automation dates, and checks parts against
 * the range of a declared column type. ParseDateText trims blanks, reads a leading number of up to
 * four digits and picks a form by what follows it: ':' starts a bare time, a digit after four
 * digits the unseparated form, '-' after four digits the ISO form, and '/' or '-' after one or two
 * digits the month-first form. ReadNumber and ReadTime advance one shared position, and each
 * accepted text is consumed to its end. FormatDateText writes the stored form, which
 * StoredDateText returns for PartsFromOleDate's parts. InDateTypeRange compares instants through
 * Rank.
 */
#include "providers/sqlite/dialect/DateText.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/com/ComError.h"
#include "platform/dates/Calendar.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace sqlite_dialect {
namespace {

// Reads 1..maxDigits decimal digits at pos.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& out) {
  // Reading stops after maxDigits, so the rest is left for the caller: "20210703" with maxDigits 4
  // yields 2021 and stops at position 4.
  size_t start = pos;
  int v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && static_cast<int>(pos - start) < maxDigits) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  // With no digit read, out stays unchanged and pos is not moved.
  if (pos == start) return false;
  out = v;
  return true;
}

// Reads "H:M[:S[.fff]]" from pos to the end of s.
bool ReadTime(std::string_view s, size_t& pos, DateTimeParts& p) {
  if (!ReadNumber(s, pos, 2, p.hour) || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(s, pos, 2, p.minute)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, p.second)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t start = pos;
      int frac = 0;
      if (!ReadNumber(s, pos, 9, frac)) return false;
      // The count of digits read decides the scale: ".5" gives frac 5 over 1 digit, so 5 * 10^2 =
      // 500 ms.
      size_t digits = pos - start;
      // Keep milliseconds: scale the fraction to three digits.
      double scaled = frac * std::pow(10.0, 3.0 - static_cast<double>(digits));
      // The cast truncates: ".1234" scales to 123.4 and keeps 123.
      p.millisecond = static_cast<int>(scaled);
    }
  }
  // Ranges are checked only after every part is read, so "24:00" and "12:60" are rejected here.
  return p.hour < 24 && p.minute < 60 && p.second < 60;
}

bool ValidDate(const DateTimeParts& p) {
  return p.year >= 1 && p.year <= 9999 && p.month >= 1 && p.month <= 12 && p.day >= 1 &&
         p.day <= rz::DaysInMonth(p.year, p.month);
}

}  // namespace

std::optional<DateTimeParts> ParseDateText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  DateTimeParts p;
  size_t pos = 0;
  int a = 0;
  if (!ReadNumber(text, pos, 4, a)) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    // The time is read again from the start, with two-digit fields: "123:4" read 123 first, then
    // fails because '3' follows "12" where ':' is needed.
    pos = 0;  // a bare time of day
    if (!ReadTime(text, pos, p) || pos != text.size()) return std::nullopt;
    return p;
  }
  if (pos == 4 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // YYYYMMDD: exactly eight digits.
    p.year = a;
    size_t start = pos;
    // Month and day must take exactly four digits and no digit may follow: "2021073" gives 3
    // digits and "202107031" has a digit left, so both fail.
    if (!ReadNumber(text, pos, 2, p.month) || !ReadNumber(text, pos, 2, p.day) || pos - start != 4 ||
        (pos < text.size() && text[pos] >= '0' && text[pos] <= '9'))
      return std::nullopt;
  } else if (pos == 4 && pos < text.size() && text[pos] == '-') {
    p.year = a;
    ++pos;
    if (!ReadNumber(text, pos, 2, p.month) || pos >= text.size() || text[pos] != '-') return std::nullopt;
    ++pos;
    if (!ReadNumber(text, pos, 2, p.day)) return std::nullopt;
  } else if (pos <= 2 && pos < text.size() && (text[pos] == '/' || text[pos] == '-')) {
    // The first separator must repeat, so "7/3-2021" fails; the year must have exactly four
    // digits.
    char sep = text[pos];
    p.month = a;
    ++pos;
    if (!ReadNumber(text, pos, 2, p.day) || pos >= text.size() || text[pos] != sep) return std::nullopt;
    ++pos;
    size_t start = pos;
    if (!ReadNumber(text, pos, 4, p.year) || pos - start != 4) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The bare-time path returns before this check and keeps the default date of DateTimeParts; here
  // "2021-04-31" fails because April has 30 days.
  if (!ValidDate(p)) return std::nullopt;
  if (pos == text.size()) return p;
  if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) ++pos;
  if (!ReadTime(text, pos, p) || pos != text.size()) return std::nullopt;
  return p;
}

std::string FormatDateText(const DateTimeParts& p) {
  char buf[40];
  // A time without milliseconds is written without a fraction.
  if (p.millisecond != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
  }
  return buf;
}

int64_t DaysFromCivil(int year, int month, int day) { return rz::DaysFromCivil(year, month, day); }

namespace {
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

// Orders instants by their parts.
int64_t Rank(const DateTimeParts& p) {
  // Example: 1970-01-01 00:00:01.500 has day 0, so its rank is 1000 + 500 = 1500.
  return ((DaysFromCivil(p.year, p.month, p.day) * 24 + p.hour) * 60 + p.minute) * 60000LL +
         p.second * 1000LL + p.millisecond;
}
}  // namespace

bool IsDateDeclaredType(std::string_view declaredType) {
  const std::string t = Upper(declaredType);
  return t.find("DATE") != std::string::npos || t.find("TIMESTAMP") != std::string::npos;
}

bool InDateTypeRange(std::string_view declaredType, const DateTimeParts& parts, std::string* typeName) {
  const std::string t = Upper(declaredType);
  DateTimeParts lo{1, 1, 1, 0, 0, 0, 0}, hi{9999, 12, 31, 23, 59, 59, 999};
  std::string name;
  // SMALLDATETIME is tested before DATETIME2 and DATETIMEOFFSET, and those before the DATETIME
  // test, because each name contains "DATETIME"; TIMESTAMP and every other name fall to datetime.
  if (t.find("SMALLDATETIME") != std::string::npos) {
    name = "smalldatetime";
    lo = {1900, 1, 1, 0, 0, 0, 0};
    hi = {2079, 6, 6, 23, 59, 29, 998};
  } else if (t.find("DATETIME2") != std::string::npos) {
    name = "datetime2";
  } else if (t.find("DATETIMEOFFSET") != std::string::npos) {
    name = "datetimeoffset";
  } else if (t.find("DATETIME") == std::string::npos && t.find("DATE") != std::string::npos) {
    name = "date";
  } else {
    name = "datetime";
    lo = {1753, 1, 1, 0, 0, 0, 0};
    hi = {9999, 12, 31, 23, 59, 59, 997};
  }
  if (typeName) *typeName = name;
  const int64_t r = Rank(parts);
  return r >= Rank(lo) && r <= Rank(hi);
}

DateTimeParts LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The milliseconds of the result stay zero.
  localtime_r(&now, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  return p;
}

std::optional<DateTimeParts> PartsFromOleDate(double oleDate) {
  // 1 January 1 and 1 January 10000 as automation dates; beyond them (and for
  // NaN) the day count would not even fit the integer it is cut to.
  constexpr double kFirst = -693593.0, kEnd = 2958466.0;
  if (!(oleDate > kFirst - 1.0 && oleDate < kEnd)) return std::nullopt;
  // OLE dates below zero count the day backwards and the time forwards.
  double whole = std::trunc(oleDate);
  // Example: -1.25 gives whole -1 and frac 0.25, that is 06:00 on the day before the epoch day.
  double frac = std::fabs(oleDate - whole);
  int64_t msOfDay = static_cast<int64_t>(std::llround(frac * 86400000.0));
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a whole day, as 0.9999999999 does: the day moves one step away from zero
  // and the time restarts at midnight.
  if (msOfDay >= 86400000) {
    msOfDay -= 86400000;
    days += oleDate < 0 ? -1 : 1;
  }
  DateTimeParts p;
  rz::CivilFromDays(days + rz::kOleEpochDay, p.year, p.month, p.day);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  // The year is checked again because the rounding above can carry past 31 December 9999.
  if (p.year < 1 || p.year > 9999) return std::nullopt;
  return p;
}

std::wstring StoredDateText(double oleDate) {
  const std::optional<DateTimeParts> parts = PartsFromOleDate(oleDate);
  // Dates that PartsFromOleDate rejects surface as DISP_E_OVERFLOW instead of text.
  if (!parts) throw _com_error(DISP_E_OVERFLOW, L"The date value is outside the range of dates.");
  return rz::FromUtf8(FormatDateText(*parts));
}

}  // namespace sqlite_dialect
