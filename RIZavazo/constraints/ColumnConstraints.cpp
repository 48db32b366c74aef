#include "RIZavazo/constraints/ColumnConstraints.h"

#include "platform/com/ComError.h"
#include "platform/text/WString.h"

namespace {
const CDBColumn* Required(const CDBColumn* column) {
  if (!column) throw _com_error(E_INVALIDARG);
  return column;
}

std::wstring ExistingValuesQuery(const CDBColumn* column) {
  return rz::Format(L"SELECT DISTINCT %s FROM %s", column->GetFieldName(), column->GetRealTableName());
}
}  // namespace

// ---------------------------------------------------------------------------
// CColumnConstraint

CColumnConstraint::CColumnConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive)
    : ADBConstraintBase(id), m_inclusive(inclusive) {
  m_columns.AddColumn(Required(column));
}

CColumnConstraint::~CColumnConstraint() = default;

std::wstring CColumnConstraint::GetConstrainedFieldDisplayName() {
  return GetConstrainedFieldDisplayNameByIndex(0);
}

std::wstring CColumnConstraint::GetConstrainedFieldDisplayNameByIndex(int index) {
  return Column(index)->GetFieldName();
}

int CColumnConstraint::AddColumn(const CDBColumn* column) {
  m_columns.AddColumn(Required(column));
  return m_columns.GetColumnCount() - 1;
}

void CColumnConstraint::SetInclusive(bool inclusive) {
  m_inclusive = inclusive;
  setDirty(true);
}

std::wstring CColumnConstraint::FieldSQLName() const { return Column(0)->GetFullName(); }

// ---------------------------------------------------------------------------
// CValueConstraint

CValueConstraint::CValueConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive,
                                   bool includeNULLs)
    : CColumnConstraint(id, column, inclusive),
      m_includeNULLs(includeNULLs),
      m_existingValuesQuery(ExistingValuesQuery(column)) {}

CValueConstraint::~CValueConstraint() = default;

void CValueConstraint::Load(std::wstring path) { CColumnConstraint::Load(std::move(path)); }

void CValueConstraint::Save(std::wstring path) const { CColumnConstraint::Save(std::move(path)); }

std::wstring CValueConstraint::ToString() { return CColumnConstraint::ToString(); }

std::wstring CValueConstraint::FormatExistingValuesSelectionQuery() const { return m_existingValuesQuery; }

void CValueConstraint::AddValue(const _variant_t& value) {
  if (m_values.Add(value)) setDirty(true);
}

void CValueConstraint::ClearValues() {
  m_values.Clear();
  setDirty(true);
}

void CValueConstraint::SetIncludeNULLs(bool includeNULLs) {
  m_includeNULLs = includeNULLs;
  setDirty(true);
}

std::wstring CValueConstraint::InternalFormatWHERECondition() {
  const std::wstring f = FieldSQLName();
  std::wstring r;
  if (!m_values.empty()) {
    r = rz::Format(L"((%s %s IN (", m_inclusive ? L"" : L"NOT", f);
    bool first = true;
    for (const _variant_t& v : m_values) {
      if (!first) r += L",";
      first = false;
      IMacroProcessor* macros = GetMacroProcessor();
      if (macros && v.vt() == VT_BSTR) {
        // Expand the text first and quote the result, so that an expansion
        // holding a quote stays inside its literal.
        r += FormatSQLValue(_variant_t(macros->Process(v.bstrVal())), true);
      } else if (macros) {
        r += macros->Process(FormatSQLValue(v, true));
      } else {
        r += FormatSQLValue(v, true);
      }
    }
    r += L"))";
  }
  if (m_inclusive) {
    if (!r.empty()) r += L")";
  } else if (!m_values.empty()) {
    r += rz::Format(m_includeNULLs ? L" OR %s IS NULL)" : L" AND %s IS NOT NULL)", f);
  } else {
    r = rz::Format(m_includeNULLs ? L"(%s IS NULL)" : L"(%s IS NOT NULL)", f);
  }
  return r;
}

// ---------------------------------------------------------------------------
// CStringValueConstraint

CStringValueConstraint::CStringValueConstraint(NMarvoCom::CGuid id, const CDBColumn* column)
    : CValueConstraint(id, column, true, false) {
  SetValue(L"");
}

CStringValueConstraint::~CStringValueConstraint() = default;

void CStringValueConstraint::SetValue(std::wstring value) {
  m_values.Clear();
  setDirty(true);
  m_values.Add(_variant_t(std::move(value)));
}

std::wstring CStringValueConstraint::GetValue() const {
  if (m_values.empty()) return L"";
  return m_values[0].ToString();
}

// ---------------------------------------------------------------------------
// CLikeConstraint

CLikeConstraint::CLikeConstraint(NMarvoCom::CGuid id, const CDBColumn* column)
    : CColumnConstraint(id, column, true), m_existingValuesQuery(ExistingValuesQuery(column)) {}

CLikeConstraint::~CLikeConstraint() = default;

void CLikeConstraint::Load(std::wstring path) { CColumnConstraint::Load(std::move(path)); }

void CLikeConstraint::Save(std::wstring path) const { CColumnConstraint::Save(std::move(path)); }

std::wstring CLikeConstraint::ToString() { return CColumnConstraint::ToString(); }

std::wstring CLikeConstraint::FormatExistingValuesSelectionQuery() const { return m_existingValuesQuery; }

void CLikeConstraint::SetPattern(std::wstring pattern) {
  m_pattern = std::move(pattern);
  setDirty(true);
}

std::wstring CLikeConstraint::InternalFormatWHERECondition() {
  const std::wstring f = FieldSQLName();
  if (m_pattern.empty()) return rz::Format(L"(%s IS NULL OR %s='')", f, f);
  std::wstring p = m_pattern;
  if (IMacroProcessor* macros = GetMacroProcessor()) p = macros->Process(p);
  return rz::Format(L"(%s LIKE N'%%%s%%')", f, EscapeSQLQuotes(std::move(p)));
}

// ---------------------------------------------------------------------------
// CRangeConstraint

CRangeConstraint::CRangeConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive)
    : CColumnConstraint(id, column, inclusive) {}

CRangeConstraint::~CRangeConstraint() = default;

void CRangeConstraint::Load(std::wstring path) { CColumnConstraint::Load(std::move(path)); }

void CRangeConstraint::Save(std::wstring path) const { CColumnConstraint::Save(std::move(path)); }

std::wstring CRangeConstraint::ToString() { return CColumnConstraint::ToString(); }

void CRangeConstraint::AddRange(const Range& range) {
  if (m_ranges.Add(range)) setDirty(true);
}

void CRangeConstraint::ClearValues() {
  m_ranges.Clear();
  setDirty(true);
}

std::wstring CRangeConstraint::InternalFormatWHERECondition() {
  const std::wstring f = FieldSQLName();
  auto bounded = [](const _variant_t& v) { return !v.IsEmpty() && !v.IsNull(); };
  std::wstring r;
  for (const Range& range : m_ranges) {
    std::wstring lo, hi;
    if (bounded(range.first)) lo = rz::Format(L"(%s>=%s)", f, FormatSQLValue(range.first, true));
    if (bounded(range.second)) hi = rz::Format(L"(%s<=%s)", f, FormatSQLValue(range.second, true));
    // A range without either bound adds no test, and no separator either.
    if (lo.empty() && hi.empty()) continue;
    r += r.empty() ? L"(" : L" OR ";
    if (!lo.empty() && !hi.empty()) {
      r += L"(" + lo + L" AND " + hi + L")";
    } else {
      r += lo.empty() ? hi : lo;
    }
  }
  if (!r.empty()) r += L")";
  return r;
}

// ---------------------------------------------------------------------------
// CMinMaxConstraint

CMinMaxConstraint::CMinMaxConstraint(NMarvoCom::CGuid id, const CDBColumn* column,
                                     const CDBColumn* groupColumn, bool min, bool inclusive)
    : CColumnConstraint(id, column, inclusive), m_min(min) {
  if (!groupColumn) throw _com_error(E_INVALIDARG);
  AddColumn(groupColumn);
}

CMinMaxConstraint::~CMinMaxConstraint() = default;

void CMinMaxConstraint::Load(std::wstring path) { CColumnConstraint::Load(std::move(path)); }

void CMinMaxConstraint::Save(std::wstring path) const { CColumnConstraint::Save(std::move(path)); }

std::wstring CMinMaxConstraint::ToString() { return CColumnConstraint::ToString(); }

void CMinMaxConstraint::SetMinOrMax(bool min) {
  m_min = min;
  setDirty(true);
}

std::wstring CMinMaxConstraint::InternalFormatWHERECondition() {
  const std::wstring v = Column(0)->GetFieldName();
  // The group column is the second one; with the same full name as the value
  // column the set holds only one.
  const std::wstring g = Column(m_columns.GetColumnCount() > 1 ? 1 : 0)->GetFieldName();
  const wchar_t* a = m_min ? L"MIN" : L"MAX";
  return rz::Format(
      L"__PVB__tblStudy.StudyGUID = (SELECT TOP 1 StudyGUID FROM tblStudy as tt\n"
      L"WHERE tt.%s = tblStudy.%s AND tt.%s =\n"
      L"   (SELECT %s(%s) AS %s FROM tblStudy AS kk\n"
      L"    WHERE (kk.%s = tblStudy.%s)))\n__PVE__",
      g, g, v, a, v, v, g, g);
}
