// Automation dates: a double count of days since 30 December 1899 00:00,
// the time of day in the fraction (negative values count back from that day
// with a positive fraction, as the platform's DATE does).
//
// COleDateTime pairs such a value with a status. A date is valid between
// 1 January 100 and 31 December 9999 23:59:59; construction from parts out of
// range, or arithmetic that leaves the range, gives an invalid date. A null
// date carries no value. Times are local wall-clock times without a zone,
// exactly as stored in the database.
#pragma once

#include <ctime>
#include <string>

#include "platform/Export.h"

typedef double DATE;

class RZ_API COleDateTimeSpan {
 public:
  COleDateTimeSpan() noexcept = default;
  explicit COleDateTimeSpan(double days) noexcept : m_span(days) {}
  COleDateTimeSpan(long days, int hours, int minutes, int seconds) noexcept;

  double GetTotalDays() const noexcept { return m_span; }
  double GetTotalHours() const noexcept { return m_span * 24.0; }
  double GetTotalMinutes() const noexcept { return m_span * 1440.0; }
  double GetTotalSeconds() const noexcept { return m_span * 86400.0; }

  double m_span = 0.0;
};

class RZ_API COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  // Date 0 (30 Dec 1899 00:00), valid.
  COleDateTime() noexcept = default;
  COleDateTime(DATE dt) noexcept;  // NOLINT: implicit, as the platform's
  COleDateTime(int year, int month, int day, int hour, int minute, int second) noexcept;
  // From a broken-down local time (struct tm fields).
  explicit COleDateTime(const std::tm& tm) noexcept;

  // The local time now, to the second.
  static COleDateTime GetCurrentTime();
  // The local time of `seconds` since 1970-01-01 00:00 UTC.
  static COleDateTime FromUnixTime(int64_t seconds);

  // Set from parts; returns 0 and a valid date, or 1 and an invalid date
  // when a part is out of range (month 1..12, day within the month,
  // hour 0..23, minute and second 0..59, year 100..9999).
  int SetDateTime(int year, int month, int day, int hour, int minute, int second) noexcept;
  int SetDate(int year, int month, int day) noexcept { return SetDateTime(year, month, day, 0, 0, 0); }
  void SetStatus(DateTimeStatus status) noexcept { m_status = status; }
  DateTimeStatus GetStatus() const noexcept { return m_status; }

  // Calendar parts; -1 when the date is not valid. Seconds are rounded to the
  // nearest whole second first, as the platform does.
  int GetYear() const noexcept;
  int GetMonth() const noexcept;
  int GetDay() const noexcept;
  int GetHour() const noexcept;
  int GetMinute() const noexcept;
  int GetSecond() const noexcept;
  int GetDayOfWeek() const noexcept;  // 1 = Sunday .. 7 = Saturday
  int GetDayOfYear() const noexcept;  // 1 = 1 January
  // All parts at once; false when the date is not valid.
  bool GetAsTm(std::tm& tm) const noexcept;

  // strftime-style text (wide format, %Y %m %d %H %M %S %A %B %a %b %c %x %X
  // %j %p %y %%, in the C locale); empty for an invalid or null date.
  std::wstring Format(const wchar_t* format) const;
  // The library's locale-independent text form, "YYYY-MM-DD HH:MM:SS"
  // (four-digit year, seconds rounded); empty for an invalid or null date.
  std::wstring ToIsoString() const;
  // Parses, after trimming blanks, "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]"
  // (or 'T' for the blank), "M/D/YYYY[ H:M[:S]]" and "M-D-YYYY[ H:M[:S]]"
  // (one or two digits for each part but the year), and makes the date
  // valid. False, and the date unchanged, when the text is no date or a
  // part is out of range (as for SetDateTime).
  bool ParseDateTime(const std::wstring& text);

  operator DATE() const noexcept { return m_dt; }

  // Arithmetic and comparison work on the time line, so that across day 0
  // -1.75 (29 Dec 18:00) is later than -1.25 (29 Dec 06:00). A sum outside
  // the valid range is invalid; an invalid or null date stays as it is.
  COleDateTime operator+(const COleDateTimeSpan& span) const noexcept;
  COleDateTime operator-(const COleDateTimeSpan& span) const noexcept;
  COleDateTimeSpan operator-(const COleDateTime& other) const noexcept;
  bool operator==(const COleDateTime& other) const noexcept;
  bool operator<(const COleDateTime& other) const noexcept;

  DATE m_dt = 0.0;
  DateTimeStatus m_status = valid;
};

// Half a second, in days: dates this close to 0 count as "no date" in
// several places of the library.
constexpr double kHalfSecondInDays = 5.787037037037037e-6;
