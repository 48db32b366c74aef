/*
 * Holds the joins between columns and writes the FROM clause that links the tables of a given
 * column set. It keeps the joins whose aliases the set uses and nests them into one parenthesised
 * join chain. Any remaining aliases follow as a comma list. Results are cached by the set's alias
 * map; AddJoin, HandleColumnRemoval and SetFastJoins clear that cache when they change anything.
 */
#include "RIZavazo/schema/DBJoinStructure.h"

#include <algorithm>

#include "platform/logging/Log.h"
#include "platform/text/WString.h"

namespace {
CLogSite g_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/DBJoinStructure");

constexpr const wchar_t* kPivotAlias = L"_tblCF";
}  // namespace

std::wstring JoinKeyword(JoinType type) {
  switch (type) {
    case InnerJoin:
      return L"JOIN";
    case LeftOuterJoin:
      return L"LEFT OUTER JOIN";
    case RightOuterJoin:
      return L"RIGHT OUTER JOIN";
    case FullOuterJoin:
      return L"FULL OUTER JOIN";
  }
  return L"";
}

CJoin::CJoin(NMarvoCom::CGuid id, const CDBColumn* column1, const CDBColumn* column2, JoinType joinType,
             std::wstring additionalCondition)
    : m_id(id),
      m_column1(column1),
      m_column2(column2),
      m_joinType(joinType),
      m_additionalCondition(std::move(additionalCondition)) {}

CDBJoinStructure::~CDBJoinStructure() = default;

void CDBJoinStructure::AddJoin(const CDBColumn* column1, const CDBColumn* column2, JoinType joinType,
                               std::wstring additionalCondition) {
  GUID guid;
  const HRESULT hr = CoCreateGuid(&guid);
  // A failure throws before anything is added, so the join list and cache stay as they were.
  if (FAILED(hr)) throw NMarvoCom::CCheckException(hr);
  m_joins.emplace_back(NMarvoCom::CGuid(guid), column1, column2, joinType, std::move(additionalCondition));
  m_fromCache.clear();
}

// Both changes alter the text written for an alias map already cached, so
// the cache goes with them.
void CDBJoinStructure::SetFastJoins(bool fastJoins) {
  if (fastJoins == m_fastJoins) return;
  m_fastJoins = fastJoins;
  m_fromCache.clear();
}

void CDBJoinStructure::HandleColumnRemoval(const CDBColumn* column) {
  if (!column) return;
  const std::wstring name = column->GetFullName();
  // Matching is by exact full name; a join loses its place if either side is the removed column.
  const size_t removed = std::erase_if(m_joins, [&](const CJoin& j) {
    return (j.Column1() && j.Column1()->GetFullName() == name) ||
           (j.Column2() && j.Column2()->GetFullName() == name);
  });
  if (removed > 0) m_fromCache.clear();
}

std::wstring CDBJoinStructure::FormatSQLFromPortion(const CDBColumnSet& columns) const {
  const CDBColumnSet::TableAliasesMap& key = columns.GetTableAliases();
  auto cached = m_fromCache.find(key);
  if (cached != m_fromCache.end()) return cached->second;

  // The copy loses joined and dropped aliases while the untouched key still identifies the cache
  // entry.
  CDBColumnSet::TableAliasesMap aliases = key;
  RZ_LOG(g_log, 1, L"CDBJoinStructure::FormatSQLFromPortion - TableAliasesMap===== begin");
  bool customFieldTables = false;
  for (auto it = aliases.begin(); it != aliases.end();) {
    RZ_LOG(g_log, 1, L"CDBJoinStructure::FormatSQLFromPortion - map[%s] %s", it->first, it->second);
    if (m_fastJoins && rz::StartsWithNoCase(it->first, L"CFT")) {
      // Custom-field tables are reached through the pivot instead.
      it = aliases.erase(it);
      customFieldTables = true;
    } else {
      ++it;
    }
  }
  RZ_LOG(g_log, 1, L"CDBJoinStructure::FormatSQLFromPortion - TableAliasesMap===== end");

  std::wstring text;
  if (!m_joins.empty()) {
    std::vector<const CJoin*> needed;
    for (const CJoin& j : m_joins) {
      const std::wstring alias1 = j.Column1()->GetAliasTableName();
      const std::wstring alias2 = j.Column2()->GetAliasTableName();
      const bool bothPresent = aliases.count(alias1) && aliases.count(alias2);
      // Under fast joins, once a CFT alias was dropped, a join touching the pivot alias _tblCF is
      // kept whether or not both its aliases are in the set.
      const bool pivot = customFieldTables && (alias2 == kPivotAlias || alias1 == kPivotAlias);
      if (bothPresent || pivot) {
        needed.push_back(&j);
      } else {
        RZ_LOG(g_log, 1, L"CDBJoinStructure::FormatSQLFromPortion eliminate join %s <-> %s",
               j.Column1()->GetFullName(), j.Column2()->GetFullName());
      }
    }

    std::wstring prefix;
    std::vector<std::wstring> joined;
    size_t i = 0;
    while (!needed.empty()) {
      // Each written join ends with ")", so one "(" per join is collected and put in front at the
      // end. Example: joins A-B then B-C give ((A JOIN B ON A.k=B.k) JOIN C ON B.k=C.k), with a
      // line break after each ")".
      prefix += L"(";
      const CJoin& j = *needed[i];
      const CDBColumn* c1 = j.Column1();
      const CDBColumn* c2 = j.Column2();
      if (text.empty()) {
        text = c1->IsTableAliased() ? rz::Format(L"%s AS %s", c1->GetRealTableName(), c1->GetAliasTableName())
                                    : rz::Format(L"%s", c1->GetRealTableName());
      }
      std::wstring condition = rz::Format(L"%s=%s", c1->GetFullName(), c2->GetFullName());
      if (!j.GetAdditionalCondition().empty()) condition += L" AND " + j.GetAdditionalCondition();
      const std::wstring keyword = JoinKeyword(j.GetJoinType());
      if (c2->IsTableAliased()) {
        text += rz::Format(L" %s %s AS %s ON %s)\n", keyword, c2->GetRealTableName(), c2->GetAliasTableName(),
                           condition);
      } else {
        text += rz::Format(L" %s %s ON %s)\n", keyword, c2->GetRealTableName(), condition);
      }
      joined.push_back(c1->GetAliasTableName());
      joined.push_back(c2->GetAliasTableName());
      // Joined aliases leave the copy so they are not listed again as plain tables below.
      aliases.erase(c1->GetAliasTableName());
      aliases.erase(c2->GetAliasTableName());
      needed.erase(needed.begin() + static_cast<std::ptrdiff_t>(i));

      // Grow the tree: the next join must start from a table already written.
      auto next = std::find_if(needed.begin(), needed.end(), [&](const CJoin* n) {
        const std::wstring a = n->Column1()->GetAliasTableName();
        return std::any_of(joined.begin(), joined.end(),
                           [&](const std::wstring& s) { return rz::EqualsNoCase(s, a); });
      });
      // The loop stops when no remaining join starts from a written alias. Those joins are not
      // written, and any of their aliases still in the copy are listed plainly.
      if (next == needed.end()) break;
      i = static_cast<size_t>(next - needed.begin());
    }
    text = prefix + text;
  }

  if (!aliases.empty()) {
    // Leftover aliases follow the join tree as a comma list in map order, written as "real AS
    // alias" where the two names differ.
    if (!text.empty()) text += L",";
    bool first = true;
    for (const auto& [alias, table] : aliases) {
      if (!first) text += L",";
      first = false;
      text += alias != table ? rz::Format(L"%s AS %s", table, alias) : alias;
    }
  }
  // The entry is keyed by the unmodified alias map, so the same map gets this text back until a
  // change clears the cache.
  m_fromCache.emplace(key, text);
  return text;
}
