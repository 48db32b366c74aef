/*
 * Turns a --filter text into constraints on the sample host's columns in two steps. ParseFilter
 * reads the text into a ParsedFilter (a column, an operator, value items or date boundaries)
 * without touching the database. BuildFilter then looks the column up in the listing factory,
 * converts the value texts to variants by the column's kind and creates the constraint objects.
 * Each constraint is created enabled and owned by the caller's ConstraintPool, and the pointers
 * returned point into that pool. ItemScanner reads value lists, while ParseDates and ParseBound
 * read date bounds. Every fault is a UsageError naming the filter.
 */
#include "apps/host/Filter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "apps/host/CommandLine.h"
#include "apps/host/Sentence.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/com/Guid.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace rzhost {
namespace {

[[noreturn]] void Fail(const std::string& filter, const std::string& reason) {
  throw UsageError("filter '" + filter + "': " + reason);
}

bool IsNameChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_';
}

// Scanner of value lists: items separated by ',', each a piece or a range
// of two pieces; a piece is raw text or 'quoted text'.
class ItemScanner {
 public:
  // The scanner holds references to both strings. ParseFilter passes temporaries that live until
  // the end of the full expression that calls Items().
  ItemScanner(const std::wstring& text, const std::string& filter) : m_text(text), m_filter(filter) {}

  std::vector<FilterItem> Items() {
    std::vector<FilterItem> items;
    // Each pass reads one item and then needs a ',' or the end. "1,3..5,NULL" gives Value 1, Range
    // 3..5 and Null. "..5" is a range with only a high bound.
    while (true) {
      const Piece first = ReadPiece();
      FilterItem item;
      if (At(L"..")) {
        m_pos += 2;
        const Piece second = ReadPiece();
        if (!first.present && !second.present) Fail(m_filter, "a range needs at least one bound");
        item.kind = FilterItem::Range;
        if (first.present) item.low = first.text;
        if (second.present) item.high = second.text;
      } else if (!first.present) {
        Fail(m_filter, "empty value in the list");
      } else if (!first.quoted && rz::EqualsNoCase(first.text, L"NULL")) {
        item.kind = FilterItem::Null;
      } else {
        item.value = first.text;
      }
      items.push_back(std::move(item));
      if (m_pos >= m_text.size()) break;
      // An unquoted piece stops only at ',' or "..", so anything else here follows a quoted piece,
      // as in "'a'b".
      if (m_text[m_pos] != L',') Fail(m_filter, "expected ',' after a quoted value");
      ++m_pos;
    }
    return items;
  }

 private:
  struct Piece {
    std::wstring text;
    bool quoted = false;
    bool present = false;
  };

  bool At(const wchar_t* s) const { return m_text.compare(m_pos, std::wcslen(s), s) == 0; }
  void SkipBlanks() {
    while (m_pos < m_text.size() && m_text[m_pos] == L' ') ++m_pos;
  }

  Piece ReadPiece() {
    Piece piece;
    SkipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == L'\'') {
      ++m_pos;
      while (true) {
        if (m_pos >= m_text.size()) Fail(m_filter, "a quoted value is not closed");
        if (m_text[m_pos] == L'\'') {
          // Inside quotes, two quotes stand for one, as in SQL: 'it''s' reads it's.
          if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == L'\'') {
            piece.text += L'\'';
            m_pos += 2;
            continue;
          }
          ++m_pos;
          break;
        }
        piece.text += m_text[m_pos++];
      }
      // An empty pair '' is still present, so it gives an empty text value rather than the
      // empty-value error.
      piece.quoted = piece.present = true;
      SkipBlanks();
      return piece;
    }
    while (m_pos < m_text.size() && m_text[m_pos] != L',' && !At(L"..")) piece.text += m_text[m_pos++];
    while (!piece.text.empty() && piece.text.back() == L' ') piece.text.pop_back();
    // Leading blanks were skipped and trailing ones are dropped, so a piece of blanks is absent;
    // blanks inside it stay.
    piece.present = !piece.text.empty();
    return piece;
  }

  const std::wstring& m_text;
  const std::string& m_filter;
  size_t m_pos = 0;
};

// The unit of a relative boundary; None when `unit` names none.
CDateBoundary::DateBoundaryType ParseUnit(std::wstring unit) {
  unit = rz::ToLower(unit);
  // A trailing 's' is dropped so that plurals match ("Days" becomes "day"). A lone "s" is kept and
  // names no unit.
  if (unit.size() > 1 && unit.back() == L's') unit.pop_back();
  if (unit == L"year") return CDateBoundary::Year;
  if (unit == L"month") return CDateBoundary::Month;
  if (unit == L"week") return CDateBoundary::Week;
  if (unit == L"day") return CDateBoundary::Day;
  if (unit == L"hour") return CDateBoundary::Hour;
  if (unit == L"minute") return CDateBoundary::Minute;
  if (unit == L"second") return CDateBoundary::Second;
  return CDateBoundary::None;
}

// A signed count of at most nine digits.
std::optional<int> ParseCount(const std::wstring& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  // Nine digits at most keep the value within int. An empty text or a lone sign fails.
  if (i == text.size() || text.size() - i > 9) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (!std::iswdigit(text[j])) return std::nullopt;
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// "HH:MM" or "HH:MM:SS" as a time of day on the zero date.
std::optional<COleDateTime> ParseTimeOfDay(const std::wstring& text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t pos = 0;
  while (count < 3) {
    size_t digits = 0;
    int value = 0;
    // Each part takes at most two digits. "123:00" stops after "12" and then fails because '3' is
    // not ':'.
    while (pos < text.size() && std::iswdigit(text[pos]) && digits < 2)
      value = value * 10 + (text[pos++] - L'0'), ++digits;
    if (digits == 0) return std::nullopt;
    parts[count++] = value;
    if (pos == text.size()) break;
    if (text[pos++] != L':') return std::nullopt;
  }
  // A single part ("8") is refused, and "8:" has already failed because no digit follows the
  // colon.
  if (count < 2 || pos != text.size()) return std::nullopt;
  COleDateTime time;
  // 30 Dec 1899 is the zero automation date, so only the time-of-day fraction remains. A non-zero
  // return refuses out-of-range parts such as 25:00.
  if (time.SetDateTime(1899, 12, 30, parts[0], parts[1], parts[2]) != 0) return std::nullopt;
  return time;
}

// A date of a filter, or nothing when `text` is no date. A date the
// database's columns cannot hold is refused with UsageError, its message
// beginning with `where`.
std::optional<COleDateTime> ParseFilterDate(const std::wstring& text, const std::string& where) {
  COleDateTime date;
  if (!date.ParseDateTime(text)) return std::nullopt;
  if (!InDatabaseDateRange(date))
    throw UsageError(where + ": the date '" + rz::ToUtf8(text) +
                     "' is outside the dates the database holds (" + kDatabaseDateRange + ")");
  return date;
}

CDateBoundary ParseBound(const std::wstring& text, const std::string& filter) {
  // An empty side of a range is an open bound. ParseDates tests its type against None.
  if (text.empty()) return CDateBoundary();
  const size_t colon = text.find(L':');
  // A colon before a known unit makes a relative bound ("-7:day" gives Day, -7). Otherwise the
  // colon is taken as part of a time and parsing goes on.
  if (colon != std::wstring::npos) {
    const CDateBoundary::DateBoundaryType unit = ParseUnit(text.substr(colon + 1));
    if (unit != CDateBoundary::None) {
      const std::optional<int> count = ParseCount(text.substr(0, colon));
      if (!count) Fail(filter, "a relative date needs a whole count, as in -7:day");
      return CDateBoundary(unit, *count);
    }
  }
  // Without '-' or '/' the text can only be a time of day. With either it is read as a date, and a
  // colon then marks a date with a time. So "08:30" gives Time, "2021-07-03" gives Date and
  // "2021-07-03T08:30" gives DateTime.
  if (text.find(L'-') == std::wstring::npos && text.find(L'/') == std::wstring::npos) {
    if (std::optional<COleDateTime> time = ParseTimeOfDay(text))
      return CDateBoundary(*time, CDateBoundary::Time);
  } else {
    if (const std::optional<COleDateTime> date = ParseFilterDate(text, "filter '" + filter + "'"))
      return CDateBoundary(*date,
                           colon == std::wstring::npos ? CDateBoundary::Date : CDateBoundary::DateTime);
  }
  // Fail never returns, so the function needs no return statement after it.
  Fail(filter, "cannot read the date boundary '" + rz::ToUtf8(text) +
                   "' (use -7:day, 2021-07-03 or 2021-07-03T08:30)");
}

void ParseDates(const std::wstring& text, const std::string& filter, ParsedFilter& parsed) {
  const std::wstring lower = rz::ToLower(text);
  // last:N:UNIT spans from N units back to the current unit, and next:N:UNIT spans from the
  // current unit to N units ahead. last:7:day gives from Day -7 to Day 0. A negative N is refused
  // because the prefix already carries the direction.
  auto relative = [&](const std::wstring& rest, int sign) {
    const size_t colon = rest.find(L':');
    const std::optional<int> count = ParseCount(rest.substr(0, colon));
    const CDateBoundary::DateBoundaryType unit =
        colon == std::wstring::npos ? CDateBoundary::None : ParseUnit(rest.substr(colon + 1));
    if (!count || *count < 0 || unit == CDateBoundary::None)
      Fail(filter, "expected last:N:UNIT or next:N:UNIT, as in last:7:day");
    parsed.from = CDateBoundary(unit, sign < 0 ? -*count : 0);
    parsed.to = CDateBoundary(unit, sign < 0 ? 0 : *count);
  };
  if (lower.rfind(L"last:", 0) == 0) return relative(text.substr(5), -1);
  if (lower.rfind(L"next:", 0) == 0) return relative(text.substr(5), +1);
  if (lower.rfind(L"this:", 0) == 0) {
    const CDateBoundary::DateBoundaryType unit = ParseUnit(text.substr(5));
    if (unit == CDateBoundary::None) Fail(filter, "expected this:UNIT, as in this:month");
    parsed.from = parsed.to = CDateBoundary(unit, 0);
    return;
  }
  // Without "..", one boundary is set as both ends.
  const size_t dots = text.find(L"..");
  if (dots == std::wstring::npos) {
    if (text.empty()) Fail(filter, "expected a date boundary after '@'");
    parsed.from = parsed.to = ParseBound(text, filter);
    return;
  }
  // Each side is trimmed and may be empty, which leaves that end open: "2021-01-01.." has no upper
  // bound.
  parsed.from = ParseBound(rz::Trim(text.substr(0, dots)), filter);
  parsed.to = ParseBound(rz::Trim(text.substr(dots + 2)), filter);
  if (parsed.from.GetType() == CDateBoundary::None && parsed.to.GetType() == CDateBoundary::None)
    Fail(filter, "a date range needs at least one boundary");
}

std::string JoinNames(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + rz::ToUtf8(name);
  return text;
}

const CDBColumn* RequireColumn(const std::wstring& name, const samplehost::SampleListingFactory& factory) {
  const CDBColumn* column = factory.FindDBColumn(name);
  if (!column)
    throw UsageError("unknown filter column '" + rz::ToUtf8(name) +
                     "'; valid columns: " + JoinNames(factory.DBColumnNames()));
  return column;
}

// The variant of a value text for a column of this kind.
_variant_t TypedValue(const std::wstring& text, ValueKind kind, const std::wstring& column) {
  if (kind == ValueKind::Integer) {
    errno = 0;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    // The checks refuse empty text, overflow (errno), trailing characters and leading whitespace,
    // which wcstoll would otherwise skip.
    if (text.empty() || errno != 0 || *end != L'\0' || std::iswspace(text[0]))
      throw UsageError(rz::ToUtf8(column) + " holds whole numbers, not '" + rz::ToUtf8(text) + "'");
    // Values that fit 32 bits are stored as 32-bit variants, the rest as 64-bit ones.
    if (value >= INT32_MIN && value <= INT32_MAX) return _variant_t(static_cast<int32_t>(value));
    return _variant_t(static_cast<int64_t>(value));
  }
  if (kind == ValueKind::Date) {
    const std::optional<COleDateTime> date = ParseFilterDate(text, rz::ToUtf8(column));
    if (!date)
      throw UsageError(rz::ToUtf8(column) + " holds dates (YYYY-MM-DD[ HH:MM[:SS]]), not '" +
                       rz::ToUtf8(text) + "'");
    return _variant_t(*date);
  }
  return _variant_t(text);
}

// A new constraint, enabled (a constraint starts disabled, and a disabled
// one filters nothing), kept in `pool`.
template <class T>
T* Keep(ConstraintPool& pool, std::unique_ptr<T> owned) {
  T* raw = owned.get();
  // The constraint is enabled before it moves into the pool. `raw` stays valid because the pool
  // keeps the object.
  raw->SetEnabled(true);
  pool.push_back(std::move(owned));
  return raw;
}

template <class T, class... Args>
T* Make(ConstraintPool& pool, Args&&... args) {
  // Each constraint gets a freshly created identifier as its first constructor argument.
  return Keep(pool, std::make_unique<T>(CGuid::Create(), std::forward<Args>(args)...));
}

// A leaf constraint on a column of the factory, named in filter sentences
// as the host names the column.
template <class T, class... Args>
T* MakeShown(ConstraintPool& pool, const samplehost::SampleListingFactory& factory, Args&&... args) {
  // Keep is given T explicitly so that unique_ptr<Shown<T>> converts to unique_ptr<T> and a T* is
  // returned; deduction alone would give Shown<T>.
  return Keep<T>(pool, std::make_unique<Shown<T>>(factory, CGuid::Create(), std::forward<Args>(args)...));
}

}  // namespace

const char kDatabaseDateRange[] = "1753-01-01 to 9999-12-31 23:59:59";

bool InDatabaseDateRange(const COleDateTime& date) {
  // The year of the date rounded to the second, as every SQL text writes it;
  // -1 when that rounds past the last second.
  const int year = date.GetStatus() == COleDateTime::valid ? date.GetYear() : -1;
  // Both years are inclusive: every moment of 1753 and of 9999 passes.
  return year >= 1753 && year <= 9999;
}

ValueKind ColumnValueKind(const std::wstring& column) {
  // Names compare case-insensitively, and any column not listed is treated as text.
  static const wchar_t* const kIntegers[] = {L"StudyTypeID",    L"Duration",   L"StudyGroup",
                                             L"ReportedStatus", L"StudyFlags", L"Gender"};
  static const wchar_t* const kDates[] = {L"CreationTime", L"RecordTime", L"StudyModified", L"BirthDate",
                                          L"PatientModified"};
  for (const wchar_t* name : kIntegers)
    if (rz::EqualsNoCase(column, name)) return ValueKind::Integer;
  for (const wchar_t* name : kDates)
    if (rz::EqualsNoCase(column, name)) return ValueKind::Date;
  return ValueKind::Text;
}

ParsedFilter ParseFilter(const std::string& filter) {
  const std::wstring text = rz::FromUtf8(filter);
  ParsedFilter parsed;

  const std::wstring lower = rz::ToLower(text);
  // The prefix is matched case-insensitively, but the names are cut from the original text.
  // "first:CreationTime" gives the column CreationTime with the default group PatientGUID.
  const bool first = lower.rfind(L"first:", 0) == 0;
  if (first || lower.rfind(L"last:", 0) == 0) {
    parsed.kind = first ? ParsedFilter::First : ParsedFilter::Last;
    const std::wstring rest = text.substr(first ? 6 : 5);
    const size_t slash = rest.find(L'/');
    parsed.column = rest.substr(0, slash);
    parsed.group = slash == std::wstring::npos ? L"PatientGUID" : rest.substr(slash + 1);
    // Both names must be non-empty and made only of letters, digits and '_', so "first:A/" fails.
    for (const std::wstring* name : {&parsed.column, &parsed.group})
      if (name->empty() || !std::all_of(name->begin(), name->end(), IsNameChar))
        Fail(filter, "expected first:COLUMN or first:COLUMN/GROUP");
    return parsed;
  }

  // The column name runs up to the first character that cannot be in a name. "Age >= 5" gives
  // "Age" with the rest " >= 5", which matches no operator.
  size_t pos = 0;
  while (pos < text.size() && IsNameChar(text[pos])) ++pos;
  parsed.column = text.substr(0, pos);
  const std::wstring rest = text.substr(pos);
  auto expect = [&] {
    Fail(filter,
         "expected COLUMN=..., COLUMN!=..., COLUMN>=..., COLUMN<=..., COLUMN~..., COLUMN@... or "
         "first:/last:COLUMN (see --help)");
  };
  if (parsed.column.empty()) expect();

  if (rest.rfind(L"!=", 0) == 0) {
    parsed.kind = ParsedFilter::NotIn;
    parsed.items = ItemScanner(rest.substr(2), filter).Items();
    // An excluding list takes only values and NULL; any range item is refused.
    for (const FilterItem& item : parsed.items)
      if (item.kind == FilterItem::Range)
        Fail(filter, "a range cannot be excluded; list the ranges to keep with =");
  } else if (rest.rfind(L">=", 0) == 0 || rest.rfind(L"<=", 0) == 0) {
    // ">=v" and "<=v" become one-sided ranges: "Age>=5" equals "Age=5..".
    const std::vector<FilterItem> items = ItemScanner(rest.substr(2), filter).Items();
    // Only a single plain value is accepted here, so NULL, a range or a list fails.
    if (items.size() != 1 || items[0].kind != FilterItem::Value) Fail(filter, "'>=' and '<=' take one value");
    FilterItem range;
    range.kind = FilterItem::Range;
    (rest[0] == L'>' ? range.low : range.high) = items[0].value;
    parsed.items.push_back(range);
  } else if (rest.rfind(L"=", 0) == 0) {
    parsed.items = ItemScanner(rest.substr(1), filter).Items();
  } else if (rest.rfind(L"~", 0) == 0) {
    parsed.kind = ParsedFilter::Contains;
    // The pattern is passed on verbatim, blanks included.
    parsed.pattern = rest.substr(1);
  } else if (rest.rfind(L"@", 0) == 0) {
    parsed.kind = ParsedFilter::Dates;
    // Blanks around the date text are trimmed before ParseDates reads it.
    ParseDates(rz::Trim(rest.substr(1)), filter, parsed);
  } else {
    expect();
  }
  return parsed;
}

std::vector<const CDBColumn*> RequiredColumns(const ParsedFilter& parsed,
                                              const samplehost::SampleListingFactory& factory) {
  // Only first:/last: filters need extra columns: the study identifier plus the filter's column
  // and group, each of which must exist in the factory.
  if (parsed.kind != ParsedFilter::First && parsed.kind != ParsedFilter::Last) return {};
  return {RequireColumn(L"StudyGUID", factory), RequireColumn(parsed.column, factory),
          RequireColumn(parsed.group, factory)};
}

IDBConstraint* BuildFilter(const ParsedFilter& parsed, const samplehost::SampleListingFactory& factory,
                           ConstraintPool& pool) {
  // The column is looked up before the switch, so every kind fails on an unknown name with the
  // list of valid columns.
  const CDBColumn* column = RequireColumn(parsed.column, factory);
  const ValueKind kind = ColumnValueKind(parsed.column);

  switch (parsed.kind) {
    case ParsedFilter::Contains: {
      auto* like = MakeShown<CLikeConstraint>(pool, factory, column);
      like->SetPattern(parsed.pattern);
      return like;
    }
    case ParsedFilter::Dates: {
      if (kind != ValueKind::Date)
        throw UsageError("'@' filters need a date column; " + rz::ToUtf8(parsed.column) + " holds no dates");
      // A time of day would be compared with the zero date (30 Dec 1899)
      // and keep nothing: every date column of the host holds full dates.
      for (const CDateBoundary* bound : {&parsed.from, &parsed.to})
        if (bound->GetType() == CDateBoundary::Time)
          throw UsageError(rz::ToUtf8(parsed.column) +
                           " holds dates with times: a time of day alone cannot bound it; give a date and a "
                           "time, as in 2021-07-03T14:00..2021-07-03T16:00");
      auto* dates = MakeShown<CDateConstraint>(pool, factory, column);
      dates->SetFromBoundary(parsed.from);
      dates->SetToBoundary(parsed.to);
      return dates;
    }
    case ParsedFilter::First:
    case ParsedFilter::Last: {
      const CDBColumn* group = RequireColumn(parsed.group, factory);
      // The grouped condition runs on the listing's temporary table, whose
      // columns carry SELECT names; only these three study fields are
      // renamed for it.
      for (const CDBColumn* c : {column, group}) {
        // The alias compares without case, the field name with case.
        const std::wstring field = c->GetFieldName();
        if (!rz::EqualsNoCase(c->GetAliasTableName(), L"tblStudy") ||
            !(field == L"StudyGUID" || field == L"PatientGUID" || field == L"CreationTime"))
          throw UsageError("first:/last: work on StudyGUID, PatientGUID and CreationTime of the study; " +
                           rz::ToUtf8(c->GetAliasTableName()) + "." + rz::ToUtf8(c->GetFieldName()) +
                           " is not one");
      }
      return Make<CMinMaxConstraint>(pool, column, group, parsed.kind == ParsedFilter::First, true);
    }
    case ParsedFilter::NotIn: {
      // A NULL item turns the include-NULLs argument off: "X!=1,NULL" leaves out rows with 1 and
      // NULL rows, while "X!=1" keeps NULL rows.
      bool excludeNulls = false;
      std::vector<_variant_t> values;
      for (const FilterItem& item : parsed.items) {
        if (item.kind == FilterItem::Null)
          excludeNulls = true;
        else
          values.push_back(TypedValue(item.value, kind, parsed.column));
      }
      // Exclusive without values is the NULL test: "!=NULL" keeps non-NULL rows.
      auto* notIn = MakeShown<CValueConstraint>(pool, factory, column, false, !excludeNulls);
      for (const _variant_t& value : values) notIn->AddValue(value);
      return notIn;
    }
    case ParsedFilter::In:
      break;
  }

  // In: values, ranges and NULL, each its own constraint, joined by "or".
  std::vector<IDBConstraint*> parts;
  CValueConstraint* in = nullptr;
  CRangeConstraint* ranges = nullptr;
  bool withNulls = false;
  // One value constraint collects all plain values and one range constraint collects all ranges,
  // each made when first needed. "X=1,2,5..9,NULL" yields three parts under an Or composite.
  for (const FilterItem& item : parsed.items) {
    if (item.kind == FilterItem::Null) {
      withNulls = true;
    } else if (item.kind == FilterItem::Value) {
      if (!in) parts.push_back(in = MakeShown<CValueConstraint>(pool, factory, column, true, false));
      in->AddValue(TypedValue(item.value, kind, parsed.column));
    } else {
      if (!ranges) parts.push_back(ranges = MakeShown<CRangeConstraint>(pool, factory, column, true));
      _variant_t low, high;
      if (item.low) low = TypedValue(*item.low, kind, parsed.column);
      if (item.high) high = TypedValue(*item.high, kind, parsed.column);
      ranges->AddRange({low, high});
    }
  }
  // The inclusive value list ignores its include-NULLs flag; NULLs come in
  // through the exclusive, value-less NULL test.
  if (withNulls) parts.push_back(MakeShown<CValueConstraint>(pool, factory, column, false, true));
  // A single part is returned without a composite. The list is never empty, because ItemScanner
  // yields at least one item and each item adds a part or the NULL test.
  if (parts.size() == 1) return parts.front();
  // The composite has no column, so it is made with Make rather than MakeShown.
  auto* either = Make<CDBCompositeConstraint>(pool);
  either->SetCompositionOperator(CDBCompositeConstraint::Or);
  for (IDBConstraint* part : parts) either->AddConstraint(part);
  return either;
}

}  // namespace rzhost
