// Proleptic Gregorian calendar arithmetic on day numbers (days since
// 1 January 1970): the one place where dates become days and back, and where
// leap years and month lengths are decided. Built on <chrono>'s calendar
// types; years are those std::chrono::year holds (-32767..32767).
#pragma once

#include <chrono>
#include <cstdint>

namespace rz {

// True for a leap year. Any int: the rule repeats every 400 years.
constexpr bool IsLeapYear(int year) noexcept { return std::chrono::year{year % 400}.is_leap(); }

// Days in a month (1..12) of a year: 28..31.
constexpr int DaysInMonth(int year, int month) noexcept {
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year{year % 400},
                                 month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Days since 1970-01-01 of a date (month 1..12, day 1..31).
constexpr int64_t DaysFromCivil(int year, int month, int day) noexcept {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  return sys_days{ymd}.time_since_epoch().count();
}

// The date of a day number.
constexpr void CivilFromDays(int64_t days, int& year, int& month, int& day) noexcept {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  year = static_cast<int>(ymd.year());
  month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// Day 0 of the automation calendar (30 December 1899) as a day number.
constexpr int64_t kOleEpochDay = -25569;

static_assert(DaysFromCivil(1899, 12, 30) == kOleEpochDay);
static_assert(DaysInMonth(2000, 2) == 29 && DaysInMonth(1900, 2) == 28 && DaysInMonth(2023, 4) == 30);

}  // namespace rz
