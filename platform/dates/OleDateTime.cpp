/*
 * Implements the automation date type. Dates built from parts, text or the clock become a day
 * number since 30 December 1899 plus a fraction of a day. They are read back through GetAsTm, on
 * which every part getter, Format and ToIsoString rely. Negative values store the time of day as a
 * positive fraction, so arithmetic and comparison first map values onto a linear time line with
 * ToLinear and map results back with FromLinear. A failed parse leaves the object untouched, while
 * a failed SetDateTime zeroes it and marks it invalid.
 */
#include "platform/dates/OleDateTime.h"

#include <locale.h>

#include <cmath>
#include <cwchar>

#include "platform/dates/Calendar.h"
#include "platform/text/WString.h"

namespace {

// Days from day 0 of the automation calendar (30 December 1899) to 1970-01-01.
constexpr long kEpochOffset = -rz::kOleEpochDay;
// 1 January 100 and 31 December 9999 as day numbers.
constexpr long kMinDay = -657434;
constexpr long kMaxDay = 2958465;

// Both bounds are strict, so the whole last day passes, and so does any fraction on the first day,
// such as -657434.5. NaN and infinities fail.
bool InRange(DATE dt) noexcept {
  return std::isfinite(dt) && dt > static_cast<double>(kMinDay - 1) && dt < static_cast<double>(kMaxDay + 1);
}

// The chronological value: negative dates carry their time of day as a
// positive fraction, which this turns into a plain number line.
double ToLinear(DATE dt) noexcept {
  // Example: -1.75 (29 Dec 18:00) has day -1, and -1 + (-1 + 1.75) gives -0.25. The value -1.25
  // gives -0.75, so the later time gets the larger number.
  if (dt >= 0) return dt;
  const double day = std::trunc(dt);
  return day + (day - dt);
}

// Inverse of ToLinear: -0.25 floors to day -1 with time 0.75 and gives back -1.75. A whole
// negative number has no fraction to fold and comes back unchanged.
DATE FromLinear(double x) noexcept {
  if (x >= 0) return x;
  const double day = std::floor(x);
  const double time = x - day;
  return time == 0 ? day : day - time;
}

// A date value split into its day number and whole seconds of the day
// (rounded to the nearest second).
struct Split {
  long day;
  long seconds;
};

// modf keeps the sign on both parts, so the fraction's magnitude is the time of day for negative
// dates too. When rounding reaches 86400 the time wraps to the next day: 1.9999999 becomes day 2
// at 0 seconds.
Split SplitDate(DATE dt) noexcept {
  double ip;
  const double frac = std::modf(dt, &ip);
  Split s{static_cast<long>(ip), std::lround(std::fabs(frac) * 86400.0)};
  if (s.seconds >= 86400) {
    s.seconds -= 86400;
    s.day += 1;
  }
  return s;
}

// Mirrors the stored form of negative dates: day -1 with 64800 seconds gives -1 - 0.75 = -1.75.
DATE MakeDate(long day, double secondsOfDay) noexcept {
  const double time = secondsOfDay / 86400.0;
  return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

// The day is checked against the real month length, so 29 February passes only in leap years.
bool PartsValid(int year, int month, int day, int hour, int minute, int second) noexcept {
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= rz::DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
         second >= 0 && second <= 59;
}

// The C locale, for locale-independent formatting.
locale_t CLocale() noexcept {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Reads 1..maxDigits decimal digits at text[pos].
bool ReadNumber(const std::wstring& text, size_t& pos, int maxDigits, int& value, int* digits = nullptr) {
  int n = 0;
  value = 0;
  while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && n < maxDigits) {
    value = value * 10 + (text[pos] - L'0');
    ++pos;
    ++n;
  }
  if (digits) *digits = n;
  return n > 0 && !(pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9');
}

bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t'; }

}  // namespace

// Parts are not checked or normalised; 30 hours simply adds 1.25 days.
COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds) noexcept
    : m_span(static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

COleDateTime::COleDateTime(DATE dt) noexcept : m_dt(dt), m_status(InRange(dt) ? valid : invalid) {}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) noexcept {
  SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::FromUnixTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return COleDateTime(tm);
}

COleDateTime::COleDateTime(const std::tm& tm) noexcept {
  SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

COleDateTime COleDateTime::GetCurrentTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // PartsValid rejects second 60, so a leap second is clamped instead of making the current time
  // invalid.
  if (tm.tm_sec > 59) tm.tm_sec = 59;  // leap second
  return COleDateTime(tm);
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) noexcept {
  if (!PartsValid(year, month, day, hour, minute, second)) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  // Example: 1970-01-01 gives 0 + 25569 = 25569, and 1899-12-30 gives 0.
  const long dayNumber = static_cast<long>(rz::DaysFromCivil(year, month, day)) + kEpochOffset;
  m_dt = MakeDate(dayNumber, hour * 3600.0 + minute * 60.0 + second);
  m_status = valid;
  return 0;
}

bool COleDateTime::GetAsTm(std::tm& tm) const noexcept {
  // The range is checked again because m_dt and m_status are public and can change independently.
  if (m_status != valid || !InRange(m_dt)) return false;
  const Split s = SplitDate(m_dt);
  // A value in the last half second of 31 December 9999 rounds to a day past the range.
  if (s.day > kMaxDay) return false;  // rounded past the last second
  int y, m, d;
  rz::CivilFromDays(s.day - kEpochOffset, y, m, d);
  tm = std::tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = static_cast<int>(s.seconds / 3600);
  tm.tm_min = static_cast<int>(s.seconds / 60 % 60);
  tm.tm_sec = static_cast<int>(s.seconds % 60);
  // Day 0 was a Saturday.
  tm.tm_wday = static_cast<int>(((s.day % 7) + 7 + 6) % 7);
  // The weekday above maps day 0 to 6 (Saturday) and day 1 to 0 (Sunday). tm_yday is the Unix day
  // number minus that of 1 January of the same year.
  tm.tm_yday = static_cast<int>(s.day - kEpochOffset - rz::DaysFromCivil(y, 1, 1));
  tm.tm_isdst = -1;
  return true;
}

int COleDateTime::GetYear() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_year + 1900 : -1;
}
int COleDateTime::GetMonth() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_mon + 1 : -1;
}
int COleDateTime::GetDay() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_mday : -1;
}
int COleDateTime::GetHour() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_hour : -1;
}
int COleDateTime::GetMinute() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_min : -1;
}
int COleDateTime::GetSecond() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_sec : -1;
}
int COleDateTime::GetDayOfWeek() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_wday + 1 : -1;
}
int COleDateTime::GetDayOfYear() const noexcept {
  std::tm tm;
  return GetAsTm(tm) ? tm.tm_yday + 1 : -1;
}

std::wstring COleDateTime::Format(const wchar_t* format) const {
  std::tm tm;
  if (!format || !GetAsTm(tm)) return std::wstring();
  if (!*format) return std::wstring();
  // Switches only the calling thread's locale and restores it on both return paths.
  const locale_t previous = uselocale(CLocale());
  std::wstring out;
  // wcsftime returns 0 when the buffer is too small, so the buffer tries 64, 256, 1024, 4096,
  // 16384 and 65536 characters. A format with empty output also gives 0 and ends as empty text.
  for (size_t size = 64; size <= 65536; size *= 4) {
    out.resize(size);
    const size_t n = std::wcsftime(out.data(), size, format, &tm);
    if (n > 0) {
      out.resize(n);
      uselocale(previous);
      return out;
    }
  }
  uselocale(previous);
  return std::wstring();
}

std::wstring COleDateTime::ToIsoString() const {
  std::tm tm;
  if (!GetAsTm(tm)) return std::wstring();
  return rz::Format(L"%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// m_dt and m_status are assigned only at the end, so every failure leaves the date unchanged.
bool COleDateTime::ParseDateTime(const std::wstring& input) {
  size_t b = 0;
  size_t e = input.size();
  while (b < e && IsBlank(input[b])) ++b;
  while (e > b && IsBlank(input[e - 1])) --e;
  const std::wstring text = input.substr(b, e - b);
  size_t pos = 0;
  int first, second, third, digits;
  int year, month, day;
  if (!ReadNumber(text, pos, 4, first, &digits) || pos >= text.size()) return false;
  const wchar_t sep = text[pos];
  if (sep != L'-' && sep != L'/') return false;
  // Only a four-digit first number followed by '-' is read as year-first. "2023/04/05" is taken as
  // month-first and then fails on the four-digit month, while "4-5-2023" is 5 April.
  const bool iso = digits == 4 && sep == L'-';
  ++pos;
  if (!ReadNumber(text, pos, 2, second) || pos >= text.size() || text[pos] != sep) return false;
  ++pos;
  if (iso) {
    if (!ReadNumber(text, pos, 2, third)) return false;
    year = first;
    month = second;
    day = third;
  } else {
    // PartsValid later requires a year of at least 100, so "1/2/23" fails.
    if (digits > 2 || !ReadNumber(text, pos, 4, third)) return false;
    month = first;
    day = second;
    year = third;
  }
  int hour = 0, minute = 0, sec = 0;
  double fraction = 0.0;
  if (pos < text.size()) {
    if (iso && text[pos] == L'T') {
      ++pos;
    } else if (IsBlank(text[pos])) {
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
    } else {
      return false;
    }
    if (!ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos] != L':') return false;
    ++pos;
    if (!ReadNumber(text, pos, 2, minute)) return false;
    if (pos < text.size()) {
      if (text[pos] != L':') return false;
      ++pos;
      if (!ReadNumber(text, pos, 2, sec)) return false;
      // A fraction is taken only after seconds, in either date form: "12:30:45.5" gives 45045.5
      // seconds.
      if (pos < text.size() && text[pos] == L'.') {
        ++pos;
        double scale = 0.1;
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
          fraction += (text[pos] - L'0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return false;
      }
    }
    if (pos != text.size()) return false;
  }
  if (!PartsValid(year, month, day, hour, minute, sec)) return false;
  const long dayNumber = static_cast<long>(rz::DaysFromCivil(year, month, day)) + kEpochOffset;
  m_dt = MakeDate(dayNumber, hour * 3600.0 + minute * 60.0 + sec + fraction);
  m_status = valid;
  return true;
}

// The sum is made on the time line: -1.75 plus 0.5 days is linear 0.25, stored as 0.25 (30 Dec
// 06:00).
COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const noexcept {
  COleDateTime r;
  if (m_status != valid) {
    r.m_dt = m_dt;
    r.m_status = m_status;
    return r;
  }
  r.m_dt = FromLinear(ToLinear(m_dt) + span.m_span);
  r.m_status = InRange(r.m_dt) ? valid : invalid;
  return r;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const noexcept {
  return *this + COleDateTimeSpan(-span.m_span);
}

// Neither status is consulted. Across day 0, 0.25 minus -1.75 gives 0.25 - (-0.25) = 0.5 days.
COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const noexcept {
  return COleDateTimeSpan(ToLinear(m_dt) - ToLinear(other.m_dt));
}

// Equality also requires equal status; operator< compares values only.
bool COleDateTime::operator==(const COleDateTime& other) const noexcept {
  return m_status == other.m_status && ToLinear(m_dt) == ToLinear(other.m_dt);
}

bool COleDateTime::operator<(const COleDateTime& other) const noexcept {
  return ToLinear(m_dt) < ToLinear(other.m_dt);
}
