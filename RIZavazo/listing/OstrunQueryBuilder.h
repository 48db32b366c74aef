// COstrunQueryBuilder: the fixed statements of the synchronisation and
// automatic-move lists (CDBZelvarLister, CDBExtendedLister).
//
// The statements use none of the builder's listing fields. A time argument
// is a count of seconds since 1970-01-01 UTC, written as local time
// "YYYY-MM-DD HH:MM:SS". GUID lists are vectors of narrow strings; each GUID
// is written between single quotes exactly as given (surrounding blanks
// dropped). GUIDs come from outside the product, so every GUID argument must
// be a GUID text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", with or without
// braces, digits in either case): anything else throws _com_error
// (E_INVALIDARG) whose description names the argument, and no text is made.
//
// Value type; the join structure is borrowed and not used by these
// statements. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RIZavazo/listing/QueryBuilder.h"
#include "platform/Export.h"

class RZ_API COstrunQueryBuilder : public CQueryBuilder {
 public:
  COstrunQueryBuilder(int serverMajorVersion, int compatibilityLevel, CDBJoinStructure* joinStructure);
  ~COstrunQueryBuilder() override;

  // GUID and LastModified of every study of group 1.
  std::wstring FormatStudyListSQLQuery_LastModified();
  // With no GUIDs: the studies of group 1 changed since `time`. With study
  // and/or patient GUIDs: the studies of group 1 among them (time not used).
  std::wstring FormatStudyListSQLQuery_LastModified(uint32_t time, const std::vector<std::string>& studyGuids,
                                                    const std::vector<std::string>& patientGuids);
  // GUID and LastModified of every patient.
  std::wstring FormatPatientListSQLQuery_LastModified();
  // With no GUIDs: the patients changed since `time`; else those patients.
  std::wstring FormatPatientListSQLQuery_LastModified(uint32_t time,
                                                      const std::vector<std::string>& patientGuids);
  // The full study records of group 1 changed since `from` (when not 0), of
  // one patient (when given; with or without surrounding single quotes) and
  // among the given studies (when any); every study when all are empty.
  // `to` bounds nothing: alone it gives the studies of group 1.
  std::wstring FormatStudiesSQLQuery(uint32_t from, uint32_t to, const std::string& patientGuid,
                                     const std::vector<std::string>& studyGuids);
  // The full patient records of the given patients; every patient when none.
  std::wstring FormatPatientsSQLQuery(const std::vector<std::string>& patientGuids);
  // GUIDs of the studies that qualify for an automatic move: reviewed
  // (a reviewer set), reported (ReportedStatus 1), older than `days` days
  // (when `older` and days > 0). Empty when no condition is asked for.
  std::wstring FormatStudyListSQLQuery_AutoMove(bool reviewed, bool reported, bool older, int days);

  // The patient and study columns of the full records, in their order.
  static const std::vector<std::wstring>& PatientColumns();
  static const std::vector<std::wstring>& StudyColumns();
};
