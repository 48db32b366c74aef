/*
 * Builds the SQL WHERE fragments, the filter texts shown to the user and the registry persistence
 * of the leaf column constraints. Each class renders its condition in
 * InternalFormatWHERECondition, which the base class calls only while the constraint is dirty, so
 * every setter and Load marks dirty to force a new rendering. Load and Save first call the parent
 * class, which stores the enabled flag, then read or write their own state under the same key.
 * Value lists live in numbered "Value<i>" subkeys of a "Values" subkey, each holding a text and
 * its VARTYPE.
 */
#include "RIZavazo/constraints/ColumnConstraints.h"

#include "RIZavazo/constraints/NameSearch.h"
#include "RIZavazo/constraints/RIZavazoTranslationHelper.h"
#include "platform/com/ComError.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"
#include "platform/text/Pinyin.h"
#include "platform/text/WString.h"
#include "utilities/RegSetup.h"

namespace {
// Log site under which values that fail to convert during Load are reported.
CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/DBConstraint");

// The current-user macro of hosts, and how filter texts show it.
constexpr wchar_t kCurrentUserMacro[] = L"%cu%";
// Only the single-value text replaces the macro with this. The like text uses it only when the
// whole pattern equals the macro.
constexpr wchar_t kCurrentUserText[] = L"<Current User>";

// Looks up the display form of a field name in the given language through the shared translation
// helper.
std::wstring Translate(const std::wstring& key, rz::LANGID language) {
  return CRIZavazoTranslationHelper::getRIZavazoTranslationHelper()->Translate(key.c_str(), language);
}

// The literal of a value in filter texts: as in SQL, without the N prefix.
std::wstring Literal(const _variant_t& value) { return FormatSQLValue(value, false); }

// The stored text of a value; _com_error when it has none (NULL).
std::wstring StoredText(const _variant_t& value) {
  // Converts to VT_BSTR. A NULL value has no BSTR form, so the failed HRESULT becomes a _com_error
  // that stops Save.
  _variant_t text;
  const HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) throw _com_error(hr);
  return text.bstrVal();
}

// Reads the value `valueName` of type `typeName` from `sub`, a subkey of
// the Values key; false, with the error logged, when the text does not
// convert to the stored type.
bool ReadStoredValue(RegSetup& sub, const wchar_t* valueName, const wchar_t* typeName, const RegSetup& values,
                     const std::wstring& subkeyName, _variant_t& out) {
  const std::wstring text = sub.ReadText(valueName, L"");
  const DWORD type = sub.ReadNumber(typeName, VT_EMPTY);
  _variant_t value(text);
  try {
    // VARTYPE is 16 bits wide, so a stored number above 0xffff is refused as a bad type rather
    // than truncated into another type.
    if (type > 0xffff) throw _com_error(DISP_E_BADVARTYPE);
    value.ChangeType(static_cast<VARTYPE>(type));
  } catch (const _com_error& e) {
    // Only this entry is dropped after logging; the caller adds nothing for it and goes on with
    // the next subkey.
    RZ_LOG(s_log, 4, L"Error setting VARTYPE for constraint value loaded from %s%s : %s",
           RegSetup::JoinPath(values.GetPath(), L""), subkeyName, e.Description());
    return false;
  }
  // out is written only on success, so a failed read leaves the caller's variant as it was.
  out = std::move(value);
  return true;
}
// Every constructor and AddColumn pass columns through this guard, so no stored column pointer is
// null.
const CDBColumn* Required(const CDBColumn* column) {
  if (!column) throw _com_error(E_INVALIDARG);
  return column;
}

// Built once from the column's field name and real table name. For example, field F of table T
// gives "SELECT DISTINCT F FROM T".
std::wstring ExistingValuesQuery(const CDBColumn* column) {
  return rz::Format(L"SELECT DISTINCT %s FROM %s", column->GetFieldName(), column->GetRealTableName());
}
}  // namespace

// ---------------------------------------------------------------------------
// CColumnConstraint

CColumnConstraint::CColumnConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive)
    : ADBConstraintBase(id), m_inclusive(inclusive) {
  // The constrained column is always index 0, and later AddColumn calls append after it.
  m_columns.AddColumn(Required(column));
}

CColumnConstraint::~CColumnConstraint() = default;

std::wstring CColumnConstraint::GetConstrainedFieldDisplayName() {
  return GetConstrainedFieldDisplayNameByIndex(0);
}

std::wstring CColumnConstraint::GetConstrainedFieldDisplayNameByIndex(int index) {
  // A custom field is named by its custom name; its field name is that of
  // the value column every custom field shares.
  const CDBColumn* column = Column(index);
  return column->GetCustomName().empty() ? column->GetFieldName() : column->GetCustomName();
}

// Returns the count minus one. This is the new column's index when the set grew; when the set
// already held the column, it is the index of the last column instead.
int CColumnConstraint::AddColumn(const CDBColumn* column) {
  m_columns.AddColumn(Required(column));
  return m_columns.GetColumnCount() - 1;
}

// Marks dirty even when the flag does not change.
void CColumnConstraint::SetInclusive(bool inclusive) {
  m_inclusive = inclusive;
  setDirty(true);
}

// Value, like and range conditions use the qualified full name. The min/max condition uses bare
// field names, because it qualifies them with its own aliases.
std::wstring CColumnConstraint::FieldSQLName() const { return Column(0)->GetFullName(); }

// ---------------------------------------------------------------------------
// CValueConstraint

CValueConstraint::CValueConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive,
                                   bool includeNULLs)
    : CColumnConstraint(id, column, inclusive),
      m_includeNULLs(includeNULLs),
      m_existingValuesQuery(ExistingValuesQuery(column)) {}

CValueConstraint::~CValueConstraint() = default;

// Clears the current values before reading, so loading replaces the list rather than merging into
// it. IncludeNULLS defaults to the opposite of the inclusive flag, so an exclusive constraint with
// no stored flag lets NULLs through.
void CValueConstraint::Load(std::wstring path) {
  CColumnConstraint::Load(path);
  m_values.Clear();
  setDirty(true);
  RegSetup key(HKEY_LOCAL_MACHINE, path);
  m_includeNULLs = key.ReadFlag(L"IncludeNULLS", !m_inclusive);
  RegSetup values = key.OpenSubkey(L"Values");
  // Enumerates subkeys by index until GetSubkeyName yields nothing. Subkey names are never parsed,
  // so any names load.
  for (DWORD i = 0;; ++i) {
    const std::optional<std::wstring> name = values.GetSubkeyName(i);
    if (!name) break;
    RegSetup sub = values.OpenSubkey(*name);
    _variant_t value;
    // AddValue drops duplicates, so two subkeys holding the same value give one entry.
    if (ReadStoredValue(sub, L"Value", L"VarType", values, *name, value)) AddValue(value);
  }
}

// Rewrites the values from scratch: old subkeys are deleted, then the list is written as Value0,
// Value1, ... in list order.
void CValueConstraint::Save(std::wstring path) const {
  CColumnConstraint::Save(path);
  RegSetup key(HKEY_LOCAL_MACHINE, path);
  key.WriteFlag(L"IncludeNULLS", m_includeNULLs);
  RegSetup values = key.OpenSubkey(L"Values");
  values.DeleteSubkeys();
  int i = 0;
  for (const _variant_t& value : m_values) {
    // The text is taken before the subkey is opened, so a NULL value throws without first creating
    // its subkey.
    const std::wstring text = StoredText(value);
    RegSetup sub = values.OpenSubkey(rz::Format(L"Value%d", i++));
    sub.WriteText(L"Value", text);
    sub.WriteNumber(L"VarType", value.vt());
  }
}

std::wstring CValueConstraint::ToString(rz::LANGID language) {
  const std::wstring n = Translate(GetConstrainedFieldDisplayName(), language);
  CRIZavazoTranslationHelper* helper = CRIZavazoTranslationHelper::getRIZavazoTranslationHelper();
  if (m_values.empty()) {
    // Exclusive without values is the NULL test; inclusive it tests nothing.
    if (m_inclusive) return L"";
    return rz::Format(L"%s%s%s", n, m_includeNULLs ? L"=" : L"<>", L"NULL");
  }
  if (m_values.size() == 1) {
    // TranslateV may turn a stored value into its display form before it becomes a literal; the
    // current-user macro is then shown as readable text.
    std::wstring literal = Literal(helper->TranslateV(m_values[0], language));
    rz::ReplaceAll(literal, kCurrentUserMacro, kCurrentUserText);
    return rz::Format(L"%s%s%s", n, m_inclusive ? L"=" : L"<>", literal);
  }
  // With several values, the text is the field, resource string 140 (inclusive) or 141, then the
  // comma-separated literals and a closing ";".
  std::wstring text = rz::Format(L"%s %s ", n, rz::ResourceText(m_inclusive ? 140 : 141, language));
  bool first = true;
  for (const _variant_t& value : m_values) {
    if (!first) text += L",";
    first = false;
    text += Literal(helper->TranslateV(value, language));
  }
  return text + L";";
}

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

// Example with field X and values 1 and 2: inclusive gives "(( X IN (1,2)))". Exclusive gives
// "((NOT X IN (1,2))" followed by " OR X IS NULL)" when NULLs are included, or " AND X IS NOT
// NULL)" otherwise. The explicit NULL clause decides NULL rows, since NOT IN is never true for
// them. Without values, inclusive gives "" and exclusive gives "(X IS NULL)" or "(X IS NOT NULL)".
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
        // A non-text value reaches the processor already formatted as an SQL literal, and the
        // output is used as it comes back.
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
  // Starts with one empty text value, so the list stays non-empty until ClearValues. The inclusive
  // WHERE text is then an IN test on that empty text.
  SetValue(L"");
}

CStringValueConstraint::~CStringValueConstraint() = default;

// Clears and adds directly instead of through AddValue, so every call marks dirty, even with the
// same text.
void CStringValueConstraint::SetValue(std::wstring value) {
  m_values.Clear();
  setDirty(true);
  m_values.Add(_variant_t(std::move(value)));
}

// Only the first value counts, converted with its own ToString.
std::wstring CStringValueConstraint::GetValue() const {
  if (m_values.empty()) return L"";
  return m_values[0].ToString();
}

// ---------------------------------------------------------------------------
// CLikeConstraint

CLikeConstraint::CLikeConstraint(NMarvoCom::CGuid id, const CDBColumn* column)
    : CColumnConstraint(id, column, true), m_existingValuesQuery(ExistingValuesQuery(column)) {}

CLikeConstraint::~CLikeConstraint() = default;

// A missing Pattern reads as empty, which makes the condition the NULL-or-empty test.
void CLikeConstraint::Load(std::wstring path) {
  CColumnConstraint::Load(path);
  m_pattern = RegSetup(HKEY_LOCAL_MACHINE, path).ReadText(L"Pattern", L"");
}

void CLikeConstraint::Save(std::wstring path) const {
  CColumnConstraint::Save(path);
  RegSetup(HKEY_LOCAL_MACHINE, path).WriteText(L"Pattern", m_pattern);
}

std::wstring CLikeConstraint::ToString(rz::LANGID language) {
  const std::wstring n = Translate(GetConstrainedFieldDisplayName(), language);
  if (m_pattern.empty()) return rz::Format(rz::ResourceText(142, language).c_str(), n);
  // Under Chinese resources (string 189, the language's name) a name column
  // is searched by pinyin too; the text says so, and on a surname column
  // names the surname readings.
  const CDBColumn* column = Column(0);
  // All three tests must pass. Otherwise the plain text of resource string 143 is used.
  if (column && rz::EqualsNoCase(rz::ResourceText(189, language), L"Chinese") &&
      CNameSearchColumns::IsNameColumn(column->GetFullName()) &&
      rz::pinyin::ReadNameSearchPattern(L"%" + m_pattern + L"%"))
    return rz::Format(
        rz::ResourceText(CNameSearchColumns::IsSurnameColumn(column->GetFullName()) ? 202 : 201, language)
            .c_str(),
        n, m_pattern);
  // The current-user text replaces the pattern only when the whole pattern is the macro.
  return rz::Format(rz::ResourceText(143, language).c_str(), n,
                    m_pattern == kCurrentUserMacro ? std::wstring(kCurrentUserText) : m_pattern);
}

std::wstring CLikeConstraint::FormatExistingValuesSelectionQuery() const { return m_existingValuesQuery; }

void CLikeConstraint::SetPattern(std::wstring pattern) {
  m_pattern = std::move(pattern);
  setDirty(true);
}

// Example: pattern ab'c on field X gives "(X LIKE N'%ab''c%')"; each %% in the format becomes a
// single %. Macros are expanded before quotes are doubled, so quotes that come from an expansion
// are doubled too.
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

// Old ranges are cleared first. Both bounds of an entry must convert; if either fails, the whole
// range is skipped.
void CRangeConstraint::Load(std::wstring path) {
  CColumnConstraint::Load(path);
  m_ranges.Clear();
  setDirty(true);
  RegSetup values = RegSetup(HKEY_LOCAL_MACHINE, path).OpenSubkey(L"Values");
  for (DWORD i = 0;; ++i) {
    const std::optional<std::wstring> name = values.GetSubkeyName(i);
    if (!name) break;
    RegSetup sub = values.OpenSubkey(*name);
    Range range;
    if (ReadStoredValue(sub, L"Value1", L"VarType1", values, *name, range.first) &&
        ReadStoredValue(sub, L"Value2", L"VarType2", values, *name, range.second))
      AddRange(range);
  }
}

// Same layout as the value list, but each subkey holds a pair: Value1/VarType1 for the lower bound
// and Value2/VarType2 for the upper.
void CRangeConstraint::Save(std::wstring path) const {
  CColumnConstraint::Save(path);
  RegSetup values = RegSetup(HKEY_LOCAL_MACHINE, path).OpenSubkey(L"Values");
  values.DeleteSubkeys();
  int i = 0;
  for (const Range& range : m_ranges) {
    const std::wstring from = StoredText(range.first);
    const std::wstring to = StoredText(range.second);
    RegSetup sub = values.OpenSubkey(rz::Format(L"Value%d", i++));
    sub.WriteText(L"Value1", from);
    sub.WriteText(L"Value2", to);
    sub.WriteNumber(L"VarType1", range.first.vt());
    sub.WriteNumber(L"VarType2", range.second.vt());
  }
}

// Ranges without either bound are skipped, and the rest are joined with resource string 144, the
// joiner the composite uses for Or. For example, (1,5) and (empty,10) on field F give "1<=F<=5",
// string 144, then "(F<=10)".
std::wstring CRangeConstraint::ToString(rz::LANGID language) {
  const std::wstring n = Translate(GetConstrainedFieldDisplayName(), language);
  auto bounded = [](const _variant_t& v) { return !v.IsEmpty() && !v.IsNull(); };
  std::wstring text;
  for (const Range& range : m_ranges) {
    const bool from = bounded(range.first), to = bounded(range.second);
    if (!from && !to) continue;
    if (!text.empty()) text += rz::ResourceText(144, language);
    if (from && to)
      text += rz::Format(L"%s<=%s<=%s", Literal(range.first), n, Literal(range.second));
    else if (from)
      text += rz::Format(L"(%s>=%s)", n, Literal(range.first));
    else
      text += rz::Format(L"(%s<=%s)", n, Literal(range.second));
  }
  return text;
}

void CRangeConstraint::AddRange(const Range& range) {
  if (m_ranges.Add(range)) setDirty(true);
}

void CRangeConstraint::ClearValues() {
  m_ranges.Clear();
  setDirty(true);
}

// Example with field X and ranges (1,5) and (empty,10): the result is "(((X>=1) AND (X<=5)) OR
// (X<=10))". With no bounded range the result is "", which the composite skips.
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
  // The group column follows the value column at index 1.
  AddColumn(groupColumn);
}

CMinMaxConstraint::~CMinMaxConstraint() = default;

void CMinMaxConstraint::Load(std::wstring path) {
  CColumnConstraint::Load(path);
  // Any nonzero MinOrMax reads as min. The current m_min is the default when the value is missing.
  m_min = RegSetup(HKEY_LOCAL_MACHINE, path).ReadNumber(L"MinOrMax", m_min ? 1 : 0) != 0;
}

void CMinMaxConstraint::Save(std::wstring path) const {
  CColumnConstraint::Save(path);
  RegSetup(HKEY_LOCAL_MACHINE, path).WriteNumber(L"MinOrMax", m_min ? 1 : 0);
}

// Resource string 159 is filled with the min or max word (160 or 161), the value field and the
// group field. The group field falls back to index 0 when the set holds only one column.
std::wstring CMinMaxConstraint::ToString(rz::LANGID language) {
  return rz::Format(
      rz::ResourceText(159, language).c_str(), rz::ResourceText(m_min ? 160 : 161, language),
      Translate(GetConstrainedFieldDisplayNameByIndex(0), language),
      Translate(GetConstrainedFieldDisplayNameByIndex(m_columns.GetColumnCount() > 1 ? 1 : 0), language));
}

void CMinMaxConstraint::SetMinOrMax(bool min) {
  m_min = min;
  setDirty(true);
}

// Example with value field V, group field G and MIN: a row passes when its StudyGUID equals that
// of one study (TOP 1) whose G matches the row's G and whose V equals the least V in that group.
// When several studies tie on V, only one of them passes.
std::wstring CMinMaxConstraint::InternalFormatWHERECondition() {
  // Bare field names are used because the query qualifies them with tblStudy, tt and kk itself.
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
