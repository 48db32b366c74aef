// The SQL text of one listing.
//
// A CQueryBuilder turns a listing request (display columns, filter
// constraint, sort order, join structure, optional count column) into the
// data statement, the count statement and the statement of distinct patient
// names. Two things need more than pasting clauses together:
//
//  - Custom fields are pivoted by a derived table named _tblCF: the join
//    structure writes a plain "JOIN _tblCF" and the builder puts the pivot
//    subquery in its place.
//  - A constraint may mark part of its WHERE text as a grouped condition,
//    between "__PVB__" and "__PVE__" (keep the first study of each patient,
//    for instance). It must see only the rows the rest of the filter kept, so
//    the statement then becomes a batch: the filtered rows go into the
//    temporary table #_tblGR (#_tblGRC for counting) and the grouped
//    condition selects from it.
//
// The builder is a short-lived value: the lister fills one per refresh, asks
// for texts, and drops it. Every pointer is borrowed and must outlive the
// builder; display columns and join structure are required for the data and
// count statements (the join structure for every statement). Builders cache
// nothing; several statements may be asked for in any order. Not
// thread-safe (the column sets and join structure cache their texts).
#pragma once

#include <string>
#include <utility>

#include "platform/Export.h"
#include "platform/resources/Resources.h"

class CDBColumn;
class CDBColumnSet;
class CDBJoinStructure;
class CDBOrderSet;
class IDBConstraint;

class RZ_API CQueryBuilder {
 public:
  // `serverMajorVersion` and `compatibilityLevel` choose the form of the
  // custom-field pivot (see CDBColumn::GetSELECTCustomPortion). `constraint`,
  // `sortOrder` and `countColumn` may be null.
  CQueryBuilder(int serverMajorVersion, int compatibilityLevel, CDBColumnSet* displayColumns,
                IDBConstraint* constraint, CDBOrderSet* sortOrder, CDBJoinStructure* joinStructure,
                const CDBColumn* countColumn);
  CQueryBuilder(const CQueryBuilder&) = default;
  CQueryBuilder& operator=(const CQueryBuilder&) = default;
  virtual ~CQueryBuilder();

  // The data statement (count == false) or the count statement (true).
  // The count statement counts distinct values of the count column when one
  // is set, and never sorts.
  std::wstring FormatSQLQuery(bool count);
  std::wstring FormatCOUNTQuery() { return FormatSQLQuery(true); }
  // "SELECT DISTINCT LastName,FirstName FROM ..." under the same filter,
  // without sorting and without the grouped condition.
  std::wstring FormatPatientNameSQLQuery();

  // The database the statements are for (the lister's connection target):
  // the language rewrite of name conditions then applies only when that
  // database has the rewrite's function. Without it, the process-wide flag
  // decides.
  void SetDatabaseTarget(std::wstring target) {
    m_databaseTarget = std::move(target);
    m_hasDatabaseTarget = true;
  }

  // The language whose sorting method rewrites the name conditions of the
  // data and count statements (0, the default: the resource language).
  void SetLanguage(rz::LANGID language) { m_language = language; }
  rz::LANGID GetLanguage() const { return m_language; }

  // The statement whose single row's first field is the server's major version.
  static std::wstring FormatSQLServerVersionQuery();
  // The statement whose single row's first field is the database's
  // compatibility level.
  static std::wstring FormatDBCompatibilityLevelQuery();

 private:
  struct Prepared;
  // Needed columns, FROM text and WHERE text, common to every statement.
  void Prepare(Prepared& out);
  std::wstring FormatSQLSelectPortionCustom(const CDBColumnSet& columns);
  // The pivot subquery of the custom fields among `columns`; empty when
  // there are none.
  std::wstring FormatSQLCustomFieldsQuery(const CDBColumnSet& columns);

  CDBColumnSet* m_displayColumns;
  IDBConstraint* m_constraint;
  CDBOrderSet* m_sortOrder;
  CDBJoinStructure* m_joinStructure;
  const CDBColumn* m_countColumn;
  int m_serverMajorVersion;
  int m_compatibilityLevel;
  std::wstring m_databaseTarget;
  bool m_hasDatabaseTarget = false;
  rz::LANGID m_language = 0;
};
