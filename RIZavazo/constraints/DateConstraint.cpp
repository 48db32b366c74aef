/*
 * CDateBoundary holds one side of a date filter as a type and a double value. The value is a
 * signed count of units from now for Year, Month, Day, Hour, Minute, Second and Week, and an
 * automation date for Date, Time and DateTime. It turns itself into a SQL Server DATEDIFF
 * condition, into a concrete moment against a reference, into text through
 * DBFilterTranslatorWrapper, and into registry values. CDateConstraint owns a from and a to
 * boundary over one column. It joins their conditions into a parenthesized WHERE fragment and
 * marks itself dirty only when a setter changes a boundary.
 */
#include "RIZavazo/constraints/DateConstraint.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>

#include "RIZavazo/constraints/DBFilterTranslator.h"
#include "platform/com/ComError.h"
#include "platform/dates/Calendar.h"
#include "platform/text/WString.h"
#include "utilities/RegSetup.h"

namespace {
// Offsets beyond this many days leave the range of automation dates.
constexpr double kMaxDayOffset = 3615897.0;

// Integer division rounded toward negative infinity. For example, FloorDiv(-1, 12) is -1 where -1
// / 12 is 0, so month arithmetic borrows a year.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

COleDateTime InvalidDate() {
  // Marked invalid so that callers can detect the failure through GetStatus.
  COleDateTime d;
  d.SetStatus(COleDateTime::invalid);
  return d;
}

// The DATEDIFF datepart for each type. Date compares whole days and Time and DateTime compare
// minutes, so seconds in an absolute boundary do not narrow the condition.
const wchar_t* UnitOf(CDateBoundary::DateBoundaryType type) {
  switch (type) {
    case CDateBoundary::Year:
      return L"yyyy";
    case CDateBoundary::Month:
      return L"mm";
    case CDateBoundary::Day:
      return L"dd";
    case CDateBoundary::Hour:
      return L"hh";
    case CDateBoundary::Minute:
      return L"mi";
    case CDateBoundary::Second:
      return L"ss";
    case CDateBoundary::Week:
      return L"wk";
    case CDateBoundary::Date:
      return L"dd";
    case CDateBoundary::Time:
    case CDateBoundary::DateTime:
      return L"mi";
    default:
      return nullptr;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// CDateBoundary

CDateBoundary::CDateBoundary(const COleDateTime& dateTime, DateBoundaryType type)
    : m_type(type), m_value(dateTime.m_dt) {
  // A valid date closer to the zero date than kHalfSecondInDays turns the boundary into None,
  // whatever type was given. It then yields neither a condition nor text.
  if (dateTime.GetStatus() == COleDateTime::valid && std::fabs(dateTime.m_dt) < kHalfSecondInDays)
    m_type = None;
}

std::wstring CDateBoundary::ToString(std::wstring column, BoundarySide side, rz::LANGID language) const {
  return DBFilterTranslatorWrapper::TranslateDateBoundary(std::move(column), m_type, m_value, side, language);
}

int CDateBoundary::TruncateCount(double value) {
  // NaN counts as 0. Other values truncate toward zero and clamp to the int range, e.g. -2.9 gives
  // -2 and 1e12 gives INT_MAX.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(t);
}

std::wstring CDateBoundary::FormatCondition(const std::wstring& column, BoundarySide side) const {
  const wchar_t* unit = UnitOf(m_type);
  if (!unit) return L"";
  // For example, Day, From and count -7 give (DATEDIFF(dd,GETDATE(),col)>=-7): the column lies at
  // most seven days before now.
  if (m_type >= Year && m_type <= Week) {
    return rz::Format(side == From ? L"(DATEDIFF(%s,GETDATE(),%s)>=%d)" : L"(DATEDIFF(%s,GETDATE(),%s)<=%d)",
                      unit, column, TruncateCount(m_value));
  }
  // The formats '%m/%d/%Y', '12-30-1899 %H:%M:%S' and '%m/%d/%Y %H:%M:%S',
  // with the year always in four digits (the years 100 to 999 too, so that
  // the server reads the text as a date).
  const COleDateTime dt(m_value);
  std::tm tm{};
  std::wstring text;
  // GetAsTm stores years since 1900 and a zero-based month, hence the +1900 and +1.
  if (dt.GetStatus() == COleDateTime::valid && dt.GetAsTm(tm)) {
    const std::wstring date = rz::Format(L"%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    const std::wstring time = rz::Format(L"%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = m_type == Date   ? L"'" + date + L"'"
           : m_type == Time ? L"'12-30-1899 " + time + L"'"
                            : L"'" + date + L" " + time + L"'";
  } else {
    // Quoted, so that the statement stays well-formed and fails as a date
    // conversion on the server.
    text = L"'Invalid DateTime'";
  }
  // From gives "<=0", e.g. DATEDIFF(dd,col,'<date>')<=0, which holds when the column's day is on
  // or after the boundary's. To gives ">=0".
  return rz::Format(L"DATEDIFF(%s,%s,%s)%s=0", unit, column, text, side == From ? L"<" : L">");
}

COleDateTime CDateBoundary::GetDateTime(const COleDateTime& reference, BoundarySide side) const {
  const int n = TruncateCount(m_value);
  switch (m_type) {
    case Year: {
      const int year = reference.GetYear() + n;
      const int month = reference.GetMonth();
      int day = reference.GetDay();
      // A 29 February reference becomes the 28th when the target year is not a leap year.
      if (month == 2 && day == 29 && !rz::IsLeapYear(year)) day = 28;
      return COleDateTime(year, month, day, reference.GetHour(), reference.GetMinute(),
                          reference.GetSecond());
    }
    case Month: {
      if (reference.GetStatus() != COleDateTime::valid) return InvalidDate();
      // For example, a March reference with n -5 gives months -3. FloorDiv gives -1, so the year
      // is the previous one and the month is -3 + 12 + 1 = 10.
      const int months = reference.GetMonth() - 1 + n;  // zero-based, may be negative
      const int year = reference.GetYear() + FloorDiv(months, 12);
      const int month = months - FloorDiv(months, 12) * 12 + 1;
      int day = reference.GetDay();
      // Clamps to the month's length, e.g. 31 January plus one month lands on the last day of
      // February.
      day = std::min(day, rz::DaysInMonth(year, month));
      return COleDateTime(year, month, day, reference.GetHour(), reference.GetMinute(),
                          reference.GetSecond());
    }
    case Day:
    case Hour:
    case Minute:
    case Second: {
      const double perDay = m_type == Day ? 1.0 : m_type == Hour ? 24.0 : m_type == Minute ? 1440.0 : 86400.0;
      // For example, Hour with n -36 gives -1.5 days.
      const double days = n / perDay;
      // Offsets outside the automation date range return an invalid date instead of a span.
      if (std::fabs(days) > kMaxDayOffset) return InvalidDate();
      return reference + COleDateTimeSpan(days);
    }
    case Week: {
      if (reference.GetStatus() != COleDateTime::valid) return reference;
      const int d = reference.GetDayOfWeek();  // 1 Sunday .. 7 Saturday
      if (side == From) {
        // The week runs from Monday to Sunday; a Sunday belongs to the week
        // that began six days before.
        if (d == 2) return reference;
        // For example, a Wednesday (d 4) moves by -2 to Monday, and a Sunday moves by -6.
        return reference + COleDateTimeSpan(static_cast<double>(d == 1 ? -6 : 2 - d));
      }
      if (d == 1) return reference;
      // The To side ends on the Sunday, e.g. a Wednesday moves by +4.
      return reference + COleDateTimeSpan(static_cast<double>(8 - d));
    }
    case Date:
    case Time:
    case DateTime:
      // Absolute types ignore the reference.
      return COleDateTime(m_value);
    default:
      return reference;
  }
}

void CDateBoundary::Load(std::wstring path) {
  RegSetup key(HKEY_LOCAL_MACHINE, path);
  // A missing Type value keeps the current type.
  m_type = static_cast<DateBoundaryType>(key.ReadNumber(L"Type", static_cast<DWORD>(m_type)));
  // Decimal text to number; text that is no number reads as 0.
  _variant_t value(key.ReadText(L"Value", L"0"));
  m_value = SUCCEEDED(VariantChangeType(&value, &value, 0, VT_R8)) ? value.dblVal() : 0.0;
}

void CDateBoundary::Save(std::wstring path) const {
  RegSetup key(HKEY_LOCAL_MACHINE, path);
  key.WriteNumber(L"Type", static_cast<DWORD>(m_type));
  // %.20g writes enough digits for Load to read back the same double.
  key.WriteText(L"Value", rz::Format(L"%.20g", m_value));
}

// ---------------------------------------------------------------------------
// CDateConstraint

CDateConstraint::CDateConstraint(NMarvoCom::CGuid id, const CDBColumn* column)
    : CColumnConstraint(id, column, true) {}

CDateConstraint::~CDateConstraint() = default;

void CDateConstraint::Load(std::wstring path) {
  CColumnConstraint::Load(path);
  // Loaded in place: the dirty flag the base load sets covers them.
  m_from.Load(RegSetup::JoinPath(path, L"From\\"));
  m_to.Load(RegSetup::JoinPath(path, L"To\\"));
}

void CDateConstraint::Save(std::wstring path) const {
  CColumnConstraint::Save(path);
  m_from.Save(RegSetup::JoinPath(path, L"From\\"));
  m_to.Save(RegSetup::JoinPath(path, L"To\\"));
}

std::wstring CDateConstraint::ToString(rz::LANGID language) {
  return DBFilterTranslatorWrapper::TranslateDateConstraint(GetConstrainedFieldDisplayName(), m_from, m_to,
                                                            language);
}

void CDateConstraint::SetFromBoundary(CDateBoundary boundary) {
  // An unchanged boundary leaves the dirty flag untouched.
  if (boundary == m_from) return;
  m_from = boundary;
  setDirty(true);
}

void CDateConstraint::SetToBoundary(CDateBoundary boundary) {
  if (boundary == m_to) return;
  m_to = boundary;
  setDirty(true);
}

std::wstring CDateConstraint::InternalFormatWHERECondition() {
  const std::wstring f = FieldSQLName();
  const std::wstring from = m_from.FormatCondition(f, CDateBoundary::From);
  const std::wstring to = m_to.FormatCondition(f, CDateBoundary::To);
  std::wstring r = from;
  if (!from.empty() && !to.empty()) r += L" AND ";
  r += to;
  // Both sides give "(A AND B)", one side gives "(A)", and neither gives an empty string.
  return r.empty() ? r : L"(" + r + L")";
}
