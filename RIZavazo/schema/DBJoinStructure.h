// The join graph of the database and the FROM clause written from it.
//
// A CJoin links a column of one table (the side already in the clause) to a
// column of another (the side it brings in). CDBJoinStructure keeps the joins
// in the order the host declared them and writes, for the aliases a listing
// needs, the FROM clause: only joins whose two tables are needed, nested in
// parentheses as a tree grown from the first needed join, then the tables no
// join reached as a comma list. With fast joins, custom-field tables (aliases
// beginning with "CFT") are dropped and joins to the pivot "_tblCF" are kept.
// Texts are cached per alias map. Joins borrow their columns from the
// CDBStruct. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RIZavazo/schema/DBColumn.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"

enum JoinType : int32_t {
  InnerJoin = 0,       // "JOIN"
  LeftOuterJoin = 1,   // "LEFT OUTER JOIN"
  RightOuterJoin = 2,  // "RIGHT OUTER JOIN"
  FullOuterJoin = 3,   // "FULL OUTER JOIN"
};

// The keyword of a join type; empty for a value outside 0..3.
RZ_API std::wstring JoinKeyword(JoinType type);

class RZ_API CJoin {
 public:
  CJoin(NMarvoCom::CGuid id, const CDBColumn* column1, const CDBColumn* column2, JoinType joinType,
        std::wstring additionalCondition);
  CJoin(const CJoin&) = default;
  CJoin(CJoin&&) = default;
  CJoin& operator=(const CJoin&) = default;
  CJoin& operator=(CJoin&&) = default;

  NMarvoCom::CGuid GetId() const { return m_id; }
  const CDBColumn* Column1() const { return m_column1; }
  const CDBColumn* Column2() const { return m_column2; }
  JoinType GetJoinType() const { return m_joinType; }
  // Empty, or an SQL condition ANDed to the column equality.
  std::wstring GetAdditionalCondition() const { return m_additionalCondition; }

 private:
  NMarvoCom::CGuid m_id;
  const CDBColumn* m_column1;
  const CDBColumn* m_column2;
  JoinType m_joinType;
  std::wstring m_additionalCondition;
};

class RZ_API CDBJoinStructure {
 public:
  CDBJoinStructure() = default;
  CDBJoinStructure(const CDBJoinStructure&) = default;
  CDBJoinStructure& operator=(const CDBJoinStructure&) = default;
  virtual ~CDBJoinStructure();

  // Appends a join under a new identifier and empties the FROM cache.
  // Throws NMarvoCom::CCheckException, before changing anything, when no
  // identifier can be created. The columns are borrowed.
  void AddJoin(const CDBColumn* column1, const CDBColumn* column2, JoinType joinType,
               std::wstring additionalCondition);

  // A change of the flag empties the FROM cache.
  void SetFastJoins(bool fastJoins);
  bool GetFastJoins() const { return m_fastJoins; }

  // The FROM clause for the tables of `columns` (cached per alias map).
  std::wstring FormatSQLFromPortion(const CDBColumnSet& columns) const;

  // Removes every join with a side of the same full name (exact comparison);
  // empties the FROM cache when a join went.
  void HandleColumnRemoval(const CDBColumn* column);

  const std::vector<CJoin>& GetJoins() const { return m_joins; }

 private:
  std::vector<CJoin> m_joins;
  mutable std::map<CDBColumnSet::TableAliasesMap, std::wstring> m_fromCache;
  bool m_fastJoins = true;
};
