/*
 * Checks COleDateTime and its day-number helpers. These cover calendar parts against DATE day
 * counts from 30 December 1899, the range 1 January 100 to 31 December 9999 with anything outside
 * it invalid, and rounding to whole seconds. They also cover weekdays, arithmetic with
 * COleDateTimeSpan, formatting, parsing and the current time. A DATE's integer part is the day,
 * and its fraction is the time of day taken as a positive amount even before day zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/dates/Calendar.h"
#include "platform/dates/OleDateTime.h"

namespace {

struct Calendar {
  int year, month, day, hour, minute, second;
  DATE value;
};

// Each row is built from parts and matched to its DATE within 1e-9, then rebuilt from the DATE and
// split back into parts. For 100-01-01 18:00 the day is -657434 and the 0.75 fraction is
// subtracted, giving -657434.75.
TEST(OleDateTime, PartsAndDayCountsAgree) {
  const Calendar cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},
      {1899, 12, 30, 12, 0, 0, 0.5},
      {1899, 12, 29, 6, 0, 0, -1.25},  // negative day, positive time of day
      {1899, 12, 31, 0, 0, 0, 1.0},
      {1900, 3, 1, 0, 0, 0, 61.0},
      {1970, 1, 1, 0, 0, 0, 25569.0},
      {2000, 2, 29, 0, 0, 0, 36585.0},
      {2021, 7, 3, 14, 5, 9, 44380.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0},
      {100, 1, 1, 0, 0, 0, -657434.0},
      {100, 1, 1, 18, 0, 0, -657434.75},
      {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399 / 86400.0},
  };
  for (const Calendar& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                    << c.minute << ":" << c.second);
    const COleDateTime fromParts(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_EQ(fromParts.GetStatus(), COleDateTime::valid);
    EXPECT_NEAR(fromParts.m_dt, c.value, 1e-9);

    const COleDateTime fromValue(c.value);
    ASSERT_EQ(fromValue.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(fromValue.GetYear(), c.year);
    EXPECT_EQ(fromValue.GetMonth(), c.month);
    EXPECT_EQ(fromValue.GetDay(), c.day);
    EXPECT_EQ(fromValue.GetHour(), c.hour);
    EXPECT_EQ(fromValue.GetMinute(), c.minute);
    EXPECT_EQ(fromValue.GetSecond(), c.second);
  }
}

// SetDateTime returns 1 for any part out of range, including 29 February of 1900 and 2100 and
// years 99 and 10000. The date then becomes invalid, so GetYear returns -1 and Format returns an
// empty string.
TEST(OleDateTime, PartsOutOfRangeMakeAnInvalidDate) {
  const int bad[][6] = {
      {1900, 2, 29, 0, 0, 0},  // 1900 is no leap year
      {2100, 2, 29, 0, 0, 0}, {2021, 4, 31, 0, 0, 0}, {2021, 0, 1, 0, 0, 0},  {2021, 13, 1, 0, 0, 0},
      {2021, 1, 0, 0, 0, 0},  {2021, 1, 1, 24, 0, 0}, {2021, 1, 1, 0, 60, 0}, {2021, 1, 1, 0, 0, 60},
      {2021, 1, 1, -1, 0, 0}, {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0},
  };
  for (const auto& p : bad) {
    COleDateTime d;
    EXPECT_EQ(d.SetDateTime(p[0], p[1], p[2], p[3], p[4], p[5]), 1) << p[0] << "-" << p[1] << "-" << p[2];
    EXPECT_EQ(d.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(d.GetYear(), -1);
    EXPECT_EQ(d.Format(L"%Y"), L"");
  }
  COleDateTime leap;
  EXPECT_EQ(leap.SetDate(2000, 2, 29), 0);
  EXPECT_EQ(leap.GetStatus(), COleDateTime::valid);
}

TEST(OleDateTime, DayCountsOutsideTheRangeAreInvalid) {
  EXPECT_EQ(COleDateTime(-657434.5).GetStatus(), COleDateTime::valid);    // 1 Jan 100, noon
  EXPECT_EQ(COleDateTime(-657435.0).GetStatus(), COleDateTime::invalid);  // 31 Dec 99
  EXPECT_EQ(COleDateTime(2958465.5).GetStatus(), COleDateTime::valid);
  EXPECT_EQ(COleDateTime(2958466.0).GetStatus(), COleDateTime::invalid);  // 1 Jan 10000
  EXPECT_EQ(COleDateTime(std::nan("")).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(2958466.0).GetDay(), -1);

  const COleDateTime last(9999, 12, 31, 0, 0, 0);
  EXPECT_EQ((last + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((COleDateTime(100, 1, 1, 0, 0, 0) - COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
}

// 9.6 seconds rounds to 10, and rounding can carry into the next day: 86399.6 seconds into 3 July
// becomes 4 July 00:00.
TEST(OleDateTime, SecondsAreRounded) {
  const double second = 1.0 / 86400.0;
  const COleDateTime almost(44380.0 + 9.6 * second);
  EXPECT_EQ(almost.GetSecond(), 10);
  const COleDateTime endOfDay(44380.0 + 86399.6 * second);  // rounds into the next day
  EXPECT_EQ(endOfDay.GetDay(), 4);
  EXPECT_EQ(endOfDay.GetHour(), 0);
  const COleDateTime negative(-1.0 - 86399.6 * second);  // 29 Dec, rounds to 30 Dec 00:00
  EXPECT_EQ(negative.GetDay(), 30);
  EXPECT_EQ(negative.GetHour(), 0);
}

// GetDayOfWeek counts from 1 for Sunday to 7 for Saturday.
TEST(OleDateTime, WeekdayAndDayOfYear) {
  EXPECT_EQ(COleDateTime(0.0).GetDayOfWeek(), 7);                  // Saturday 30 Dec 1899
  EXPECT_EQ(COleDateTime(-1.0).GetDayOfWeek(), 6);                 // Friday
  EXPECT_EQ(COleDateTime(2021, 7, 4, 0, 0, 0).GetDayOfWeek(), 1);  // Sunday
  EXPECT_EQ(COleDateTime(100, 1, 1, 0, 0, 0).GetDayOfWeek(), 6);   // Friday
  EXPECT_EQ(COleDateTime(2000, 12, 31, 0, 0, 0).GetDayOfYear(), 366);
  EXPECT_EQ(COleDateTime(2021, 1, 1, 0, 0, 0).GetDayOfYear(), 1);
}

// Comparisons and spans follow real time rather than the raw double, so -1.75 is 12 hours after
// -1.25, and -0.5 equals 0.5. A span of 1 day, 6 hours and 30 minutes is 30.5 hours.
TEST(OleDateTime, ArithmeticAcrossDayZero) {
  // -1.75 is 29 Dec 18:00, later than -1.25 (29 Dec 06:00).
  const COleDateTime morning(-1.25);
  const COleDateTime evening(-1.75);
  EXPECT_TRUE(morning < evening);
  EXPECT_FALSE(evening < morning);
  EXPECT_NEAR((evening - morning).GetTotalHours(), 12.0, 1e-9);
  EXPECT_NEAR((COleDateTime(0.0) - COleDateTimeSpan(0.25)).m_dt, -1.75, 1e-12);
  EXPECT_NEAR((morning + COleDateTimeSpan(1.0)).m_dt, 0.25, 1e-12);
  EXPECT_NEAR((COleDateTime(0.25) - morning).GetTotalDays(), 1.0, 1e-12);
  EXPECT_TRUE(COleDateTime(-0.5) == COleDateTime(0.5)) << "both are 30 Dec 1899 noon";
  EXPECT_NEAR(COleDateTimeSpan(1, 6, 30, 0).GetTotalHours(), 30.5, 1e-9);
}

// Day names, month names and AM/PM are in English whatever the process locale. ToIsoString pads
// the year to four digits.
TEST(OleDateTime, FormatUsesTheCLocale) {
  const COleDateTime d(2021, 7, 3, 14, 5, 9);
  EXPECT_EQ(d.Format(L"%Y-%m-%d %H:%M:%S %A %a %B %b %j %p %y %%"),
            L"2021-07-03 14:05:09 Saturday Sat July Jul 184 PM 21 %");
  EXPECT_EQ(d.ToIsoString(), L"2021-07-03 14:05:09");
  EXPECT_EQ(COleDateTime(100, 1, 1, 0, 0, 0).ToIsoString(), L"0100-01-01 00:00:00");
  COleDateTime nullDate;
  nullDate.SetStatus(COleDateTime::null);
  EXPECT_EQ(nullDate.Format(L"%Y"), L"");
}

// Accepted forms are year-first with a space or T, or month-first with / or -, with unpadded
// fields, outer spaces and optional seconds. Any refused text, such as the year 99, leaves the
// date unchanged.
TEST(OleDateTime, ParseAcceptsTheDocumentedFormsOnly) {
  const COleDateTime expected(2021, 7, 3, 14, 5, 9);
  for (const wchar_t* text : {L"2021-07-03 14:05:09", L"2021-07-03T14:05:09", L"7/3/2021 14:5:9",
                              L"07/03/2021 14:05:09", L"7-3-2021 14:05:09", L"  2021-07-03 14:05:09  "}) {
    COleDateTime d;
    EXPECT_TRUE(d.ParseDateTime(text)) << text;
    EXPECT_TRUE(d == expected) << text;
  }
  COleDateTime minutes;
  EXPECT_TRUE(minutes.ParseDateTime(L"7/3/2021 14:05"));
  EXPECT_EQ(minutes.GetMinute(), 5);
  EXPECT_EQ(minutes.GetSecond(), 0);

  const COleDateTime original(2000, 1, 1, 0, 0, 0);
  for (const wchar_t* text :
       {L"", L"2021", L"2021-07", L"2021-07-03 14", L"2021-07-03 25:00:00", L"2021/07/03", L"7/3/21x",
        L"2021-07-03x", L"1/1/99", L"2021-07-03 14:05:09 PM", L"7.3.2021"}) {
    COleDateTime d = original;
    EXPECT_FALSE(d.ParseDateTime(text)) << text;
    EXPECT_TRUE(d == original) << text;
  }
}

TEST(OleDateTime, CurrentTimeIsLocalTime) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const COleDateTime expected(local);
  const COleDateTime current = COleDateTime::GetCurrentTime();
  EXPECT_EQ(current.GetStatus(), COleDateTime::valid);
  // Two seconds of slack allows the two clock reads to straddle a tick.
  EXPECT_NEAR((current - expected).GetTotalSeconds(), 0.0, 2.0);
}

}  // namespace

namespace {

// Walks about 3.6 million day numbers, checking the round trip and that each date follows the
// previous one. IsLeapYear applies the Gregorian rule to any int, including negative years.
TEST(DayNumbers, RoundTripOverTheDateRange) {
  // Every day from 1 January 100 to 31 December 9999 maps back to itself,
  // and consecutive days are consecutive dates.
  int py = 99, pm = 12, pd = 31;
  for (int64_t n = rz::DaysFromCivil(100, 1, 1); n <= rz::DaysFromCivil(9999, 12, 31); ++n) {
    int y, m, d;
    rz::CivilFromDays(n, y, m, d);
    ASSERT_EQ(rz::DaysFromCivil(y, m, d), n);
    const bool nextDay = y == py && m == pm && d == pd + 1;
    const bool nextMonth = y == py && m == pm + 1 && d == 1 && pd == rz::DaysInMonth(py, pm);
    const bool nextYear = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << y << '-' << m << '-' << d;
    py = y, pm = m, pd = d;
  }
  EXPECT_TRUE(rz::IsLeapYear(-4) && !rz::IsLeapYear(-100) && rz::IsLeapYear(2000) && !rz::IsLeapYear(1900));
  EXPECT_FALSE(rz::IsLeapYear(2147483647));  // the rule, not the range of std::chrono::year
}

}  // namespace
