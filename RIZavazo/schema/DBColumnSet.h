// An ordered set of columns with the tables and aliases they need.
//
// The set formats a SELECT list, the custom-field pivot list and a plain FROM
// list from its columns and caches each text until the set changes (an empty
// cached text counts as not computed). Columns are borrowed: the set never
// deletes them except through DeleteColumns(). Copies share the column
// pointers. Not thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "RIZavazo/schema/DBColumn.h"
#include "platform/Export.h"

class RZ_API CDBColumnSet {
 public:
  // Alias table name -> real table name, ordinal (case-sensitive) order.
  using TableAliasesMap = std::map<std::wstring, std::wstring>;

  CDBColumnSet() = default;
  explicit CDBColumnSet(const CDBColumn* column);
  CDBColumnSet(const CDBColumnSet& other) = default;
  CDBColumnSet& operator=(const CDBColumnSet& other) = default;
  virtual ~CDBColumnSet();

  // Appends `column` unless a column of the same full name (without regard
  // to case) is present; then nothing at all changes. Null is ignored.
  void AddColumn(const CDBColumn* column);
  void AddColumnSet(const CDBColumnSet& other);

  // Removes the column with that identifier (and its table and alias when no
  // other column uses them); deletes it when `deleteColumn`. Cached texts
  // stay: call Invalidate() afterwards.
  void RemoveColumn(const NMarvoCom::CGuid& id, bool deleteColumn);
  void RemoveColumnSet(const CDBColumnSet& other, bool deleteColumn);

  // Empties columns, tables, aliases and cached texts; deletes nothing.
  void Clear();
  // Deletes every column object and empties the column list only.
  void DeleteColumns();
  // Empties the cached texts.
  void Invalidate();

  // REQUIRES: 0 <= index < GetColumnCount().
  const CDBColumn* GetColumn(int index) const { return m_columns[static_cast<size_t>(index)]; }
  // The column with that identifier, or null.
  const CDBColumn* GetColumn(const NMarvoCom::CGuid& id) const;
  int GetColumnCount() const { return static_cast<int>(m_columns.size()); }

  const std::vector<std::wstring>& GetTables() const { return m_tables; }
  int GetTableCount() const { return static_cast<int>(m_tables.size()); }
  const TableAliasesMap& GetTableAliases() const { return m_tableAliases; }

  // The SELECT portions of the columns joined by ",".
  std::wstring FormatSQLSelectPortion() const;
  // The non-empty custom pivot expressions joined by ","; cached regardless
  // of the version numbers passed.
  std::wstring FormatSQLSelectCustomPortion(int serverMajorVersion, int compatibilityLevel) const;
  // "real AS alias" (or the alias alone) per alias, in alias order, joined by ",".
  std::wstring FormatSQLFromPortion() const;

 private:
  std::vector<const CDBColumn*> m_columns;
  std::vector<std::wstring> m_tables;
  mutable std::wstring m_selectText;
  mutable std::wstring m_selectCustomText;
  mutable std::wstring m_fromText;
  TableAliasesMap m_tableAliases;
};
