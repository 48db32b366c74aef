/*
 * Keeps an ordered list of sort conditions, newest first, for building an ORDER BY clause and for
 * storing it in the registry. ToggleSortOrder and Trim keep at most m_maxSize conditions.
 * ToggleSortOrder, Trim and Reload mark the cached column set stale, so GetColumns rebuilds it
 * lazily. Save writes the conditions oldest first under numbered subkeys. Load replays them
 * through ToggleSortOrder in numeric order, so the condition written last ends up first. Reload
 * rebinds each condition to the current column objects by id.
 */
#include "RIZavazo/listing/DBOrderSet.h"

#include <climits>
#include <cwchar>
#include <map>
#include <set>

#include "platform/logging/Log.h"
#include "platform/text/WString.h"
#include "utilities/RegSetup.h"

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/OrderSet");

// Decimal text to integer as the C runtime's wide atoi reads it: leading
// blanks, an optional sign, the digits up to the first other character;
// 0 when there are none. Out-of-range values are clamped.
int DecimalToInt(const std::wstring& text) {
  // wcstoll stops at the first non-digit, so "12x" reads as 12 and "x" as 0; clamping keeps a huge
  // subkey name such as "99999999999" at INT_MAX rather than letting it wrap.
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

CDBLogicColumn* FindDBLogicColumn(const CLogicColumnSet& columns, const NMarvoCom::CGuid& id) {
  // Null when the column found for this id is not a CDBLogicColumn.
  return dynamic_cast<CDBLogicColumn*>(columns.GetColumn(id));
}

}  // namespace

bool CDBOrderSet::ToggleSortOrder(CDBLogicColumn* column, SortDirection direction) {
  if (column == nullptr) return false;
  const NMarvoCom::CGuid id = column->GetID();
  // Toggling the column already at the front flips its direction in place; toggling one further
  // back removes it, so it is added again at the front with the requested direction.
  for (auto it = m_conditions.begin(); it != m_conditions.end(); ++it) {
    if (it->column->GetID() != id) continue;
    if (it == m_conditions.begin()) {
      RZ_LOG(s_log, 0x20, L"CDBOrderSet::ToggleSortOrder - changing direction");
      it->direction = it->direction == Ascending ? Descending : Ascending;
      return true;
    }
    RZ_LOG(s_log, 0x20, L"CDBOrderSet::ToggleSortOrder - removing condition");
    m_conditions.erase(it);
    break;
  }
  // A new or moved condition goes to the front and becomes the primary sort key; Trim then drops
  // the oldest beyond m_maxSize.
  m_conditions.push_front(SortCondition{id, column, direction});
  m_columnsStale = true;
  Trim();
  return true;
}

void CDBOrderSet::SetMaxSize(int size) {
  m_maxSize = size;
  Trim();
}

void CDBOrderSet::Trim() {
  // A zero or negative maximum keeps no conditions: with m_maxSize 3 and five conditions the first
  // three stay, and with m_maxSize 0 none do.
  const size_t limit = m_maxSize > 0 ? static_cast<size_t>(m_maxSize) : 0;
  if (m_conditions.size() <= limit) return;
  m_columnsStale = true;
  m_conditions.resize(limit);
}

void CDBOrderSet::Clear() { m_conditions.clear(); }

const CDBColumnSet& CDBOrderSet::GetColumns() const {
  // The union of the conditions' database columns is rebuilt only after the list changed; the
  // const method updates the cache, so the cache members are mutable.
  if (m_columnsStale) {
    m_columnsStale = false;
    m_columns.Clear();
    for (const SortCondition& condition : m_conditions) {
      m_columns.AddColumnSet(condition.column->ColumnSet());
    }
  }
  return m_columns;
}

std::wstring CDBOrderSet::FormatORDERCondition(CDBColumnSet* columns, bool useSelectName) const {
  std::wstring result;
  std::set<NMarvoCom::CGuid> used;
  for (const SortCondition& condition : m_conditions) {
    const CDBLogicColumn* column = condition.column;
    const std::wstring custom =
        column->GetCustomWhereClause(columns, useSelectName, static_cast<int>(condition.direction));
    const CDBColumnSet& dbColumns = column->ColumnSet();
    const CDBColumn* first = dbColumns.GetColumnCount() > 0 ? dbColumns.GetColumn(0) : nullptr;
    // A column with neither an expression nor a database column cannot sort.
    if (custom.empty() && first == nullptr) continue;

    // Duplicates are judged by the first database column when the logic column has no custom
    // clause, otherwise by the logic column's own id, so two logic columns over one database
    // column sort once.
    const NMarvoCom::CGuid key =
        !column->HasCustomWhereClause() && first != nullptr ? first->GetID() : column->GetID();
    if (used.count(key) != 0) continue;
    // When a column set is given, a plain column sorts only if that set holds it; expressions are
    // kept either way.
    if (custom.empty() && columns != nullptr && columns->GetColumn(key) == nullptr) continue;
    used.insert(key);

    if (!result.empty()) result += L",";
    if (!custom.empty()) {
      result += custom;
    } else {
      result += useSelectName ? first->GetSELECTName() : first->GetFullName();
    }
    result += L" ";
    result += condition.direction == Ascending ? L"ASC" : L"DESC";
  }
  return result;
}

void CDBOrderSet::Save(const std::wstring& key) const {
  RegSetup root(HKEY_LOCAL_MACHINE, key);
  int number = 1;
  // The oldest condition is written as subkey 1, so Load, toggling in ascending number order,
  // pushes each one to the front and restores this order.
  for (auto it = m_conditions.rbegin(); it != m_conditions.rend(); ++it, ++number) {
    RegSetup sub = root.OpenSubkey(rz::Format(L"%d", number));
    sub.WriteText(L"Column", it->column->GetID().ToString());
    sub.WriteText(L"Dir", it->direction == Ascending ? L"ASC" : L"DESC");
  }
}

void CDBOrderSet::Load(const std::wstring& key, const CLogicColumnSet& columns) {
  RegSetup root(HKEY_LOCAL_MACHINE, key);
  // The map sorts the subkeys by number, so "10" follows "9"; names that read as zero or less are
  // skipped, and of two names with the same number the first found is kept.
  std::map<int, std::wstring> numbered;
  for (DWORD index = 0;; ++index) {
    std::optional<std::wstring> name = root.GetSubkeyName(index);
    if (!name) break;
    const int number = DecimalToInt(*name);
    if (number > 0) numbered.emplace(number, *name);
  }
  for (const auto& [number, name] : numbered) {
    RegSetup sub = root.OpenSubkey(name);
    const std::optional<NMarvoCom::CGuid> id = NMarvoCom::CGuid::Parse(sub.ReadText(L"Column", L""));
    if (!id || id->IsNull()) continue;
    CDBLogicColumn* column = FindDBLogicColumn(columns, *id);
    if (column == nullptr) continue;
    // Any text other than ASC in any case, including a missing value, reads as descending.
    const SortDirection direction =
        rz::EqualsNoCase(sub.ReadText(L"Dir", L""), L"ASC") ? Ascending : Descending;
    // Because this goes through ToggleSortOrder, a column already at the front has its direction
    // flipped rather than set.
    ToggleSortOrder(column, direction);
  }
}

void CDBOrderSet::Reload(const CLogicColumnSet& columns) {
  for (auto it = m_conditions.begin(); it != m_conditions.end();) {
    CDBLogicColumn* column = FindDBLogicColumn(columns, it->id);
    if (column != nullptr) {
      it->column = column;
      ++it;
    } else {
      // Conditions whose column is gone from the new set are dropped; the rest now point at the
      // new objects.
      it = m_conditions.erase(it);
    }
  }
  m_columnsStale = true;
}
