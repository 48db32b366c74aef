// Date texts of the dialect bridge: parsing the forms SQL Server accepts for
// datetime values and writing the canonical stored form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sqlite_dialect {

// A calendar instant with millisecond precision.
struct DateTimeParts {
  int year = 1900, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Parses "YYYY-MM-DD[( |T)H:M[:S[.fff]]]", "M/D/YYYY[ H:M[:S[.fff]]]",
// "M-D-YYYY[ H:M[:S[.fff]]]" (month first, as a server with the us_english
// language reads them), the unseparated "YYYYMMDD[ H:M[:S[.fff]]]" and a bare
// time "H:M[:S[.fff]]" (on 1 January 1900). Blanks around the text are
// ignored. Returns nothing when the text is not a valid date (month 13,
// 31 April, hour 24, ...).
std::optional<DateTimeParts> ParseDateText(std::string_view text);

// The range a declared column type holds, as the server's types do:
// SMALLDATETIME 1900-01-01 to 2079-06-06, DATE, DATETIME2 and DATETIMEOFFSET
// the years 1 to 9999, DATETIME (and any other date type) 1753-01-01 to
// 9999-12-31 23:59:59.997. `typeName` receives the server's name of the type
// ("datetime", "smalldatetime", ...).
bool InDateTypeRange(std::string_view declaredType, const DateTimeParts& parts, std::string* typeName);

// True for a declared column type that holds dates: one that names DATE or
// TIMESTAMP (DATETIME, DATE, SMALLDATETIME, DATETIME2, TIMESTAMP, ...).
bool IsDateDeclaredType(std::string_view declaredType);

// The local time now, to the second.
DateTimeParts LocalNow();

// The stored form "YYYY-MM-DD HH:MM:SS" (".fff" appended when the
// milliseconds are not zero).
std::string FormatDateText(const DateTimeParts& parts);

// Days from 1 January 1970 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int year, int month, int day);

// The parts of an OLE automation date (days since 30 December 1899);
// nothing when the value is not finite or lies outside the years 1 to 9999
// once rounded to the millisecond.
std::optional<DateTimeParts> PartsFromOleDate(double oleDate);

}  // namespace sqlite_dialect
