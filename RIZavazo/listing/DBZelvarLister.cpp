/*
 * Fills the synchronisation records from the lister's connection. Each operation hands
 * rz_lists::RunList two lambdas: one asks a COstrunQueryBuilder for the statement, and a row
 * reader copies fields by position into a new record and appends it. The helpers below each
 * convert one field's variant, through CVariant2Data, into the record's narrow types. Field
 * positions must follow the SELECT column order the builder writes, so reordering columns there
 * means changing the readers here.
 */
#include "RIZavazo/listing/DBZelvarLister.h"

#include "RIZavazo/listing/SpecialisedList.h"
#include "RIZavazo/listing/Variant2Data.h"
#include "platform/text/WString.h"

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/DBZelvarLister");

// Field indexes are positions in the statement's SELECT list, counted from 0.
const _variant_t& Value(ado::Recordset& rs, long index) { return rs.GetField(index).GetValue(); }
std::string Guid(ado::Recordset& rs, long index) {
  return CVariant2Data::GetGUIDStringValue(Value(rs, index));
}
// The wide text of the variant is converted to UTF-8, so a non-ASCII character takes more than one
// byte in the result.
std::string Text(ado::Recordset& rs, long index) {
  return rz::ToUtf8(CVariant2Data::GetStringValue(Value(rs, index)));
}
COleDateTime Date(ado::Recordset& rs, long index) {
  return CVariant2Data::GetCOleDateTimeValue(Value(rs, index));
}
// Keeps the low 32 bits of the integer read and treats them as signed: 4294967295 comes back as
// -1, while 70000 stays 70000.
int32_t Number(ado::Recordset& rs, long index) {
  return static_cast<int32_t>(static_cast<uint32_t>(CVariant2Data::GetIntegerValue(Value(rs, index))));
}

// Reads fields 0 (GUID) and 1 (last modified) into `out`.
auto SyncDetails(std::vector<CCXStudyInfoSyncDetail>& out) {
  // The reader holds a reference to out, so the vector must outlive the RunList call the reader is
  // passed to, as it does in every caller here.
  return [&out](ado::Recordset& rs) {
    CCXStudyInfoSyncDetail detail;
    detail.m_guid = Guid(rs, 0);
    detail.m_lastModified = Date(rs, 1);
    out.push_back(std::move(detail));
  };
}

}  // namespace

bool CDBZelvarLister::GetLightStudyPatientList(std::vector<CCXStudyInfoSyncDetail>& studies,
                                               std::vector<CCXStudyInfoSyncDetail>& patients) {
  // Both lists log and report under this one operation name, so an error line does not tell which
  // of the two statements failed.
  const wchar_t* const operation = L"CDBZelvarLister::GetLightStudyPatientList";
  // When the study list fails, the patient list is not read: patients stays untouched while
  // studies may already hold some rows.
  if (!rz_lists::RunList(
          m_base, s_log, m_lastError, operation,
          [](COstrunQueryBuilder& b) { return b.FormatStudyListSQLQuery_LastModified(); },
          SyncDetails(studies)))
    return false;
  return rz_lists::RunList(
      m_base, s_log, m_lastError, operation,
      [](COstrunQueryBuilder& b) { return b.FormatPatientListSQLQuery_LastModified(); },
      SyncDetails(patients));
}

bool CDBZelvarLister::GetStudyList(std::vector<CCXStudyInfoSyncDetail>& studies, uint32_t since,
                                   const std::vector<std::string>& patientGuids) {
  // The empty braces pass no study GUIDs, so the builder filters by patient when patientGuids is
  // non-empty and by since otherwise.
  return rz_lists::RunList(
      m_base, s_log, m_lastError, L"CDBZelvarLister::GetStudyList",
      [&](COstrunQueryBuilder& b) { return b.FormatStudyListSQLQuery_LastModified(since, {}, patientGuids); },
      SyncDetails(studies));
}

bool CDBZelvarLister::GetPatientList(std::vector<CCXStudyInfoSyncDetail>& patients, uint32_t since) {
  return rz_lists::RunList(
      m_base, s_log, m_lastError, L"CDBZelvarLister::GetPatientList",
      [&](COstrunQueryBuilder& b) { return b.FormatPatientListSQLQuery_LastModified(since, {}); },
      SyncDetails(patients));
}

bool CDBZelvarLister::GetStudies(int64_t from, int64_t to, const std::string& patientGuid,
                                 const std::vector<std::string>& studyGuids,
                                 std::vector<CCXzelvarStudy>& studies) {
  return rz_lists::RunList(
      m_base, s_log, m_lastError, L"CDBZelvarLister::GetStudies",
      [&](COstrunQueryBuilder& b) {
        // Only the low 32 bits of from and to are kept; e.g. 4294967296 + 5 becomes 5.
        return b.FormatStudiesSQLQuery(static_cast<uint32_t>(from), static_cast<uint32_t>(to), patientGuid,
                                       studyGuids);
      },
      [&studies](ado::Recordset& rs) {
        CCXzelvarStudy study;
        // Indexes follow the order of COstrunQueryBuilder::StudyColumns.
        study.StudyGUID = Guid(rs, 0);
        study.PatientGUID = Guid(rs, 1);
        study.StudyTypeID = Text(rs, 2);
        study.StudyName = Text(rs, 3);
        study.EegNo = Text(rs, 4);
        study.ParentStudy = Guid(rs, 5);
        study.CreationTime = Date(rs, 6);
        study.Duration = Number(rs, 7);
        study.RecordTime = Number(rs, 8);
        study.LastModified = Date(rs, 10);  // field 9 (ArchGUID) is not read
        studies.push_back(std::move(study));
      });
}

bool CDBZelvarLister::GetPatients(const std::vector<std::string>& patientGuids,
                                  std::vector<CCXzelvarPatient>& patients) {
  return rz_lists::RunList(
      m_base, s_log, m_lastError, L"CDBZelvarLister::GetPatients",
      [&](COstrunQueryBuilder& b) { return b.FormatPatientsSQLQuery(patientGuids); },
      [&patients](ado::Recordset& rs) {
        CCXzelvarPatient patient;
        // Indexes 0 to 12 follow the order of COstrunQueryBuilder::PatientColumns, and all
        // thirteen fields are read.
        patient.PatientGUID = Guid(rs, 0);
        patient.Gender = Text(rs, 1);
        patient.BirthDate = Date(rs, 2);
        patient.FirstName = Text(rs, 3);
        patient.LastName = Text(rs, 4);
        patient.MiddleName = Text(rs, 5);
        patient.Address1 = Text(rs, 6);
        patient.City = Text(rs, 7);
        patient.State = Text(rs, 8);
        patient.Country = Text(rs, 9);
        patient.Zip = Text(rs, 10);
        patient.Telephone = Text(rs, 11);
        patient.LastModified = Date(rs, 12);
        patients.push_back(std::move(patient));
      });
}
