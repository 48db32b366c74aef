/*
 * Fills the automatic-move list through rz_lists::RunList. The builder lambda makes the statement
 * from the four criteria, and the row lambda appends each row's first field, read as a GUID
 * string, to studyGuids.
 */
#include "RIZavazo/listing/DBExtendedLister.h"

#include "RIZavazo/listing/SpecialisedList.h"
#include "RIZavazo/listing/Variant2Data.h"

namespace {
CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/DBExtendedLister");
}  // namespace

bool CDBExtendedLister::GetAutoMoveStudyList(bool reviewed, bool reported, bool older, int days,
                                             std::vector<std::string>& studyGuids) {
  return rz_lists::RunList(
      m_base, s_log, m_lastError, L"CDBExtendedLister::GetAutoMoveStudyList",
      [&](COstrunQueryBuilder& b) {
        return b.FormatStudyListSQLQuery_AutoMove(reviewed, reported, older, days);
      },
      [&studyGuids](ado::Recordset& rs) {
        studyGuids.push_back(CVariant2Data::GetGUIDStringValue(rs.GetField(0L).GetValue()));
      });
}
