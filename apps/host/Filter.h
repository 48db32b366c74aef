// The filter grammar of rizavazo-list, and the constraints it makes.
//
// ParseFilter reads one --filter text into a ParsedFilter without looking at
// any database; BuildFilter turns a parsed into constraints of the listing
// factory's columns, typing values by the column (whole numbers, dates or
// text). The grammar:
//
//   COL=ITEM,ITEM,...   ITEM: a value, NULL, or a range LOW..HIGH (either
//                       bound may be left out); 'quoted' values keep commas,
//                       "..", and the word NULL as text ('' is one quote)
//   COL!=ITEM,...       none of the values; NULLs are kept unless NULL is listed
//   COL>=v, COL<=v      one-sided ranges
//   COL~text            contains text (LIKE); COL~ alone: NULL or ''
//   COL@BOUND..BOUND    date boundaries: "" (open), [+-]N:UNIT (relative),
//                       YYYY-MM-DD (date), YYYY-MM-DD HH:MM[:SS] or with 'T'
//                       (date and time), HH:MM[:SS] (time of day: parsed,
//                       but refused by BuildFilter on the host's columns,
//                       which all hold dates with times);
//                       COL@BOUND alone is both boundaries
//   COL@last:N:UNIT     -N UNIT .. 0 UNIT;  COL@next:N:UNIT  0 .. N;
//   COL@this:UNIT       0 UNIT .. 0 UNIT
//   first:COL[/GROUP], last:COL[/GROUP]   the least / greatest COL of each
//                       GROUP (default PatientGUID); COL and GROUP are
//                       CreationTime, PatientGUID or StudyGUID of the study
//
// A first/last filter is evaluated on the listing's rows: the listing must
// fetch the study key and both columns (RequiredColumns).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/constraints/DateConstraint.h"

namespace samplehost {
class SampleListingFactory;
}

namespace rzhost {

// One element of a value list.
struct FilterItem {
  enum Kind { Value, Null, Range };
  Kind kind = Value;
  std::wstring value;                // Value
  std::optional<std::wstring> low;   // Range; empty optional: open
  std::optional<std::wstring> high;  // Range
  bool operator==(const FilterItem&) const = default;
};

struct ParsedFilter {
  enum Kind { In, NotIn, Contains, Dates, First, Last };
  Kind kind = In;
  std::wstring column;
  std::vector<FilterItem> items;  // In, NotIn
  std::wstring pattern;           // Contains
  CDateBoundary from, to;         // Dates
  std::wstring group;             // First, Last
};

// Reads one filter text (UTF-8). Throws UsageError with the reason.
ParsedFilter ParseFilter(const std::string& text);

// The dates the sample host's date columns hold (they are SQL Server
// datetime columns): every date a filter names, in a comparison, a range or
// a boundary of '@', must lie in this range once rounded to the second, as
// its SQL text writes it. (A comparison converts its date text to the
// column's type and fails on an earlier date, while DATEDIFF would take one;
// one rule for both keeps a filter from failing only when it runs.)
extern const char kDatabaseDateRange[];  // "1753-01-01 to 9999-12-31 23:59:59"
bool InDatabaseDateRange(const COleDateTime& date);

// How values of a database column of the sample host are typed.
enum class ValueKind { Text, Integer, Date };
ValueKind ColumnValueKind(const std::wstring& column);

// Owns the constraints made for a listing; they must outlive the listing
// factory's use of them (the factory's composites only borrow them).
using ConstraintPool = std::vector<std::unique_ptr<IDBConstraint>>;

// Makes the enabled constraint of `parsed` on the factory's columns, kept in
// `pool`, and returns it (a composite "or" when the value list mixes
// values, ranges and NULL). Throws UsageError for an unknown column (listing
// the valid names) or a value the column cannot take.
IDBConstraint* BuildFilter(const ParsedFilter& parsed, const samplehost::SampleListingFactory& factory,
                           ConstraintPool& pool);

// The database columns a listing must fetch for the constraint of `parsed` to
// work: the study key and both columns of a first/last filter; none else.
std::vector<const CDBColumn*> RequiredColumns(const ParsedFilter& parsed,
                                              const samplehost::SampleListingFactory& factory);

}  // namespace rzhost
