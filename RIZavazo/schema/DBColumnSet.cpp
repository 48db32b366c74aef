/*
 * Keeps columns in insertion order, deduplicated by full name without regard to case, alongside
 * the real tables and the alias-to-table map they need. It builds comma-joined SELECT, pivot and
 * FROM texts from them on demand. Each text is cached in a mutable field. AddColumn clears only
 * the caches its change affects, while RemoveColumn leaves them for the caller's Invalidate.
 * Column objects are deleted only when RemoveColumn or DeleteColumns is told to.
 */
#include "RIZavazo/schema/DBColumnSet.h"

#include <algorithm>

#include "platform/text/WString.h"

CDBColumnSet::CDBColumnSet(const CDBColumn* column) { AddColumn(column); }

CDBColumnSet::~CDBColumnSet() = default;

void CDBColumnSet::AddColumn(const CDBColumn* column) {
  if (!column) return;
  const std::wstring& fullName = column->GetFullName();
  for (const CDBColumn* c : m_columns) {
    if (rz::EqualsNoCase(c->GetFullName(), fullName)) return;
  }
  m_columns.push_back(column);
  // A new column changes both column-driven texts, but the FROM text only changes when a new table
  // or alias arrives below.
  m_selectText.clear();
  m_selectCustomText.clear();

  const std::wstring& table = column->GetRealTableName();
  const bool haveTable = std::any_of(m_tables.begin(), m_tables.end(),
                                     [&](const std::wstring& t) { return rz::EqualsNoCase(t, table); });
  if (!haveTable) {
    m_tables.push_back(table);
    m_fromText.clear();
  }
  // An existing alias entry is never replaced.
  if (m_tableAliases.try_emplace(column->GetAliasTableName(), table).second) m_fromText.clear();
}

void CDBColumnSet::AddColumnSet(const CDBColumnSet& other) {
  if (&other == this) return;
  for (const CDBColumn* c : other.m_columns) AddColumn(c);
}

void CDBColumnSet::RemoveColumn(const NMarvoCom::CGuid& id, bool deleteColumn) {
  auto it =
      std::find_if(m_columns.begin(), m_columns.end(), [&](const CDBColumn* c) { return c->GetID() == id; });
  if (it == m_columns.end()) return;
  const CDBColumn* column = *it;
  const std::wstring table = column->GetRealTableName();
  const std::wstring alias = column->GetAliasTableName();
  // The counts include the column being removed, so a count below 2 means no other column still
  // uses that table or alias.
  int tableUses = 0;
  int aliasUses = 0;
  for (const CDBColumn* c : m_columns) {
    if (rz::EqualsNoCase(c->GetRealTableName(), table)) ++tableUses;
    if (rz::EqualsNoCase(c->GetAliasTableName(), alias)) ++aliasUses;
  }
  m_columns.erase(it);
  if (tableUses < 2) {
    auto t = std::find_if(m_tables.begin(), m_tables.end(),
                          [&](const std::wstring& name) { return rz::EqualsNoCase(name, table); });
    if (t != m_tables.end()) m_tables.erase(t);
  }
  if (aliasUses < 2) m_tableAliases.erase(alias);
  // Deletion comes last; table and alias were copied by value above, so nothing reads the column
  // after it is freed.
  if (deleteColumn) delete column;
}

void CDBColumnSet::RemoveColumnSet(const CDBColumnSet& other, bool deleteColumn) {
  // Work on a copy: `other` may be this set.
  const std::vector<const CDBColumn*> columns = other.m_columns;
  for (const CDBColumn* c : columns) RemoveColumn(c->GetID(), deleteColumn);
}

void CDBColumnSet::Clear() {
  m_columns.clear();
  m_tables.clear();
  m_tableAliases.clear();
  Invalidate();
}

// Tables, aliases and cached texts stay, so the FROM text still names the old tables until Clear
// runs.
void CDBColumnSet::DeleteColumns() {
  for (const CDBColumn* c : m_columns) delete c;
  m_columns.clear();
}

void CDBColumnSet::Invalidate() {
  m_selectText.clear();
  m_selectCustomText.clear();
  m_fromText.clear();
}

const CDBColumn* CDBColumnSet::GetColumn(const NMarvoCom::CGuid& id) const {
  for (const CDBColumn* c : m_columns) {
    if (c->GetID() == id) return c;
  }
  return nullptr;
}

std::wstring CDBColumnSet::FormatSQLSelectPortion() const {
  if (!m_selectText.empty()) return m_selectText;
  std::wstring text;
  for (const CDBColumn* c : m_columns) {
    if (!text.empty()) text += L",";
    text += c->GetSELECTPortion();
  }
  m_selectText = text;
  return text;
}

std::wstring CDBColumnSet::FormatSQLSelectCustomPortion(int serverMajorVersion,
                                                        int compatibilityLevel) const {
  // The cache ignores the arguments: a text built for server 14 at level 110 is returned even when
  // later asked for server 13, until the set changes or is invalidated.
  if (!m_selectCustomText.empty()) return m_selectCustomText;
  std::wstring text;
  for (const CDBColumn* c : m_columns) {
    std::wstring piece = c->GetSELECTCustomPortion(serverMajorVersion, compatibilityLevel);
    if (piece.empty()) continue;
    if (!text.empty()) text += L",";
    text += piece;
  }
  m_selectCustomText = text;
  return text;
}

std::wstring CDBColumnSet::FormatSQLFromPortion() const {
  if (!m_fromText.empty()) return m_fromText;
  std::wstring text;
  for (const auto& [alias, table] : m_tableAliases) {
    if (!text.empty()) text += L",";
    // Example: alias S for real table tblStudy gives "tblStudy AS S"; alias tblStudy for tblStudy
    // gives just "tblStudy". This comparison is case-sensitive.
    text += alias != table ? rz::Format(L"%s AS %s", table, alias) : alias;
  }
  m_fromText = text;
  return text;
}
