// Date texts of the dialect bridge: the forms SQL Server reads as dates
// (language us_english, DATEFORMAT mdy), the server's rounding of each date
// type, and the canonical stored form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsql {

// A calendar instant; `tick` holds the part of the second below the
// millisecond in units of 100 ns (what datetime2 keeps).
struct DateTimeParts {
  int year = 1900, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int tick = 0;
};

// What reading a text as a date gave.
enum class DateStatus {
  Ok,          // a date
  NotADate,    // the server's error 241: "Conversion failed when converting date and/or time ..."
  OutOfRange,  // the server's error 242: a day the month lacks (30 February, 31 April)
};

struct ParsedDate {
  DateStatus status = DateStatus::NotADate;
  DateTimeParts parts;
};

// Reads a text as SQL Server reads a string converted to datetime under
// us_english with DATEFORMAT mdy:
//   numeric dates  M/D/Y, M-D-Y, M.D.Y (month first; a year of 2 or 4
//                  digits) and Y/M/D, Y-M-D, Y.M.D when the year comes first
//                  with 4 digits;
//   unseparated    YYYYMMDD, YYMMDD, YYYY (1 January);
//   alphabetic     a month name or its 3-letter abbreviation with a day and a
//                  year in the documented orders: "Jul 3 2021", "July 3,
//                  2021", "3 July 2021", "2021 Jul 3", "Jul 2021" (day 1);
//   ISO 8601       YYYY-MM-DDThh:mm:ss[.fff];
//   times          h:m, h:m:s, h:m:s.fraction, h:m:s:ms (milliseconds after a
//                  colon), with AM/PM; "4 PM"; before or after the date;
//                  alone on 1 January 1900.
// Two-digit years below 50 are 20xx, the others 19xx (the server's
// two-digit year cutoff 2049). Blanks around the text are ignored; a blank
// text is 1 January 1900.
ParsedDate ParseServerDate(std::string_view text);

// ParseServerDate's date, or nothing when it gives an error.
std::optional<DateTimeParts> ParseDateText(std::string_view text);

// The value a column or expression of the server's date type named in
// `declaredType` holds for `parts`: datetime rounds to 1/300 second
// (.000, .003, .007), smalldatetime to the minute, date drops the time,
// datetime2 and time keep 100 ns. Nothing when the rounded value lies
// outside the type's range (see InDateTypeRange).
std::optional<DateTimeParts> RoundToDateType(std::string_view declaredType, DateTimeParts parts,
                                             std::string* typeName = nullptr);

// The range a declared column type holds, as the server's types do:
// SMALLDATETIME 1900-01-01 to 2079-06-06, DATE, DATETIME2 and DATETIMEOFFSET
// the years 1 to 9999, DATETIME (and any other date type) 1753-01-01 to
// 9999-12-31 23:59:59.997. `typeName` receives the server's name of the type
// ("datetime", "smalldatetime", ...).
bool InDateTypeRange(std::string_view declaredType, const DateTimeParts& parts, std::string* typeName);

// True for a declared column type that holds dates: one that names DATE or
// TIMESTAMP (DATETIME, DATE, SMALLDATETIME, DATETIME2, TIMESTAMP, ...).
bool IsDateDeclaredType(std::string_view declaredType);

// The local time now, to the millisecond rounded as datetime rounds it.
DateTimeParts LocalNow();

// The stored form "YYYY-MM-DD HH:MM:SS" (".fff" appended when the
// milliseconds are not zero, ".fffffff" when there is a part below them).
std::string FormatDateText(const DateTimeParts& parts);

// Days from 1 January 1970 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int year, int month, int day);

// The parts of an OLE automation date (days since 30 December 1899);
// nothing when the value is not finite or lies outside the years 1 to 9999
// once rounded to the millisecond.
std::optional<DateTimeParts> PartsFromOleDate(double oleDate);

// Adds `count` units (the canonical unit names of DATEDIFF: year, quarter,
// month, day, week, hour, minute, second, millisecond) as DATEADD does: a
// month added to 31 January gives the last day of February. Nothing when the
// result leaves the years 1 to 9999.
std::optional<DateTimeParts> AddToDate(const DateTimeParts& parts, std::string_view unit, int64_t count);

// Day of the week, 0 for Sunday.
int DayOfWeek(const DateTimeParts& parts);

// The English name of a month (1..12) and of a day of the week (0 Sunday).
const char* MonthName(int month);
const char* WeekdayName(int weekday);

}  // namespace tsql
