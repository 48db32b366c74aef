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
// language reads them) and a bare time "H:M[:S[.fff]]" (on 1 January 1900).
// Blanks around the text are ignored. Returns nothing when the text is not a
// valid date (month 13, 31 April, hour 24, ...).
std::optional<DateTimeParts> ParseDateText(std::string_view text);

// The stored form "YYYY-MM-DD HH:MM:SS" (".fff" appended when the
// milliseconds are not zero).
std::string FormatDateText(const DateTimeParts& parts);

// Days from 1 January 1970 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int year, int month, int day);

// The parts of an OLE automation date (days since 30 December 1899).
DateTimeParts PartsFromOleDate(double oleDate);

}  // namespace sqlite_dialect
