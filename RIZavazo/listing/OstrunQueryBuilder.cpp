/*
 * Builds the fixed SQL texts of the synchronisation and auto-move lists. CheckedGuid and GuidList
 * validate and quote GUID arguments before any text is returned, so a bad GUID throws
 * _com_error(E_INVALIDARG) instead of giving a statement. Times become quoted local date-time
 * literals through TimeText. The full-record queries take their SELECT lists from PatientColumns
 * and StudyColumns, whose order is the field order the lister's readers rely on.
 */
#include "RIZavazo/listing/OstrunQueryBuilder.h"

#include <ctime>

#include "platform/com/ComError.h"
#include "platform/com/Guid.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

namespace {

// The GUID text as it goes between quotes; throws when it is not a GUID.
std::wstring CheckedGuid(const std::string& text, const wchar_t* argument) {
  const std::wstring wide = rz::FromUtf8(text);
  // Only the parse result is checked; what goes into the SQL is the caller's own text after
  // rz::Trim, not a reformatted GUID, so its letter case and braces pass through as given.
  if (!NMarvoCom::CGuid::Parse(wide))
    throw _com_error(E_INVALIDARG,
                     rz::Format(L"COstrunQueryBuilder: %s holds a value that is not a GUID", argument));
  return rz::Trim(wide);
}

// "'g1','g2',..." (separator between the quoted GUIDs).
std::wstring GuidList(const std::vector<std::string>& guids, const wchar_t* argument,
                      const wchar_t* separator) {
  std::wstring list;
  for (size_t i = 0; i < guids.size(); ++i) {
    // The separator goes before every element but the first; an empty vector gives an empty string
    // and checks nothing.
    if (i) list += separator;
    list += L"'" + CheckedGuid(guids[i], argument) + L"'";
  }
  return list;
}

// Seconds since 1970 UTC as local "%Y-%m-%d %H:%M:%S".
std::wstring TimeText(uint32_t seconds) {
  return COleDateTime::FromUnixTime(seconds).Format(L"%Y-%m-%d %H:%M:%S");
}

std::wstring Columns(const wchar_t* table, const std::vector<std::wstring>& names) {
  std::wstring text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += L", ";
    text += std::wstring(table) + L"." + names[i];
  }
  return text;
}

}  // namespace

// Only the version numbers and the join structure reach CQueryBuilder; the statements built here
// use none of the base's other members.
COstrunQueryBuilder::COstrunQueryBuilder(int serverMajorVersion, int compatibilityLevel,
                                         CDBJoinStructure* joinStructure)
    : CQueryBuilder(serverMajorVersion, compatibilityLevel, nullptr, nullptr, nullptr, joinStructure,
                    nullptr) {}

COstrunQueryBuilder::~COstrunQueryBuilder() = default;

const std::vector<std::wstring>& COstrunQueryBuilder::PatientColumns() {
  // Built once on first use; positions here are the field indexes CDBZelvarLister::GetPatients
  // reads, from 0 (PatientGUID) to 12 (LastModified).
  static const std::vector<std::wstring> columns = {
      L"PatientGUID", L"Gender", L"BirthDate", L"FirstName", L"LastName",  L"MiddleName",  L"Address1",
      L"City",        L"State",  L"Country",   L"Zip",       L"Telephone", L"LastModified"};
  return columns;
}

const std::vector<std::wstring>& COstrunQueryBuilder::StudyColumns() {
  // ArchGUID is selected at position 9 though the study reader skips it; removing it would move
  // LastModified away from index 10, where the reader expects it.
  static const std::vector<std::wstring> columns = {
      L"StudyGUID",    L"PatientGUID", L"StudyTypeID", L"StudyName", L"EegNo",       L"ParentStudy",
      L"CreationTime", L"Duration",    L"RecordTime",  L"ArchGUID",  L"LastModified"};
  return columns;
}

std::wstring COstrunQueryBuilder::FormatStudyListSQLQuery_LastModified() {
  return L"SELECT tblStudy.StudyGUID, tblStudy.LastModified FROM tblStudy WHERE tblStudy.StudyGroup = 1";
}

std::wstring COstrunQueryBuilder::FormatStudyListSQLQuery_LastModified(
    uint32_t time, const std::vector<std::string>& studyGuids, const std::vector<std::string>& patientGuids) {
  // With neither list the time filter applies; with any list the time is left out of the statement
  // and tblPatient is joined in.
  if (studyGuids.empty() && patientGuids.empty())
    return rz::Format(
        L"SELECT tblStudy.StudyGUID AS StudyGUID, tblStudy.LastModified FROM tblStudy WHERE "
        L"tblStudy.StudyGroup = 1 AND tblStudy.LastModified >= '%s'",
        TimeText(time));
  // Every GUID of both lists is checked here, before the statement text is started.
  const std::wstring studies = GuidList(studyGuids, L"the study GUID list", L",");
  const std::wstring patients = GuidList(patientGuids, L"the patient GUID list", L",");
  std::wstring sql =
      L"SELECT tblStudy.StudyGUID AS StudyGUID, tblStudy.LastModified FROM (tblStudy JOIN tblPatient ON "
      L"tblStudy.PatientGUID=tblPatient.PatientGUID) WHERE tblStudy.StudyGroup = 1 AND ";
  // E.g. one study and one patient give "... WHERE tblStudy.StudyGroup = 1 AND tblStudy.StudyGUID
  // IN ('<s>') AND tblStudy.PatientGUID IN ('<p>')".
  if (!studyGuids.empty()) sql += L"tblStudy.StudyGUID IN (" + studies + L")";
  if (!patientGuids.empty())
    sql +=
        (studyGuids.empty() ? L"" : L" AND ") + std::wstring(L"tblStudy.PatientGUID IN (") + patients + L")";
  return sql;
}

std::wstring COstrunQueryBuilder::FormatPatientListSQLQuery_LastModified() {
  return L"SELECT tblPatient.PatientGUID, tblPatient.LastModified FROM tblPatient";
}

std::wstring COstrunQueryBuilder::FormatPatientListSQLQuery_LastModified(
    uint32_t time, const std::vector<std::string>& patientGuids) {
  // An empty list means the statement filters by time; otherwise the time is not used.
  if (patientGuids.empty())
    return rz::Format(
        L"SELECT tblPatient.PatientGUID, tblPatient.LastModified FROM tblPatient WHERE "
        L"tblPatient.LastModified >= '%s'",
        TimeText(time));
  return L"SELECT tblPatient.PatientGUID, tblPatient.LastModified FROM tblPatient WHERE "
         L"tblPatient.PatientGUID in (" +
         GuidList(patientGuids, L"the patient GUID list", L",") + L")";
}

std::wstring COstrunQueryBuilder::FormatStudiesSQLQuery(uint32_t from, uint32_t to,
                                                        const std::string& patientGuid,
                                                        const std::vector<std::string>& studyGuids) {
  std::wstring patient;
  if (!patientGuid.empty()) {
    // Taken bare or as a SQL operand, quoted ('g') or as a Unicode literal
    // (N'g'); always written quoted.
    std::string bare = patientGuid;
    // Trace: "N'x'" gives open 1, then substr(2, 1) leaves x; "'x'" gives open 0, then substr(1,
    // 1) leaves x; text without quotes, or "N'" alone (too short for open), is kept unchanged.
    const size_t open = bare.size() >= 3 && (bare[0] == 'N' || bare[0] == 'n') && bare[1] == '\'' ? 1 : 0;
    if (bare.size() >= open + 2 && bare[open] == '\'' && bare.back() == '\'')
      bare = bare.substr(open + 1, bare.size() - open - 2);
    patient = L"'" + CheckedGuid(bare, L"the patient GUID") + L"'";
  }
  const std::wstring studies = GuidList(studyGuids, L"the study GUID list", L",");

  std::wstring sql = L"SELECT " + Columns(L"tblStudy", StudyColumns()) + L" FROM tblStudy ";
  // Only when every filter is absent is the WHERE dropped, which returns the studies of every
  // group; any filter also restricts the result to group 1.
  if (from == 0 && to == 0 && patientGuid.empty() && studyGuids.empty()) return sql;
  sql += L"WHERE tblStudy.StudyGroup = 1";
  // Each condition joins the ones before with " AND "; a "to" time alone
  // leaves the group condition on its own.
  if (from != 0) sql += rz::Format(L" AND tblStudy.LastModified >= '%s'", TimeText(from));
  if (!patient.empty()) sql += L" AND tblStudy.PatientGUID=" + patient;
  if (!studyGuids.empty()) sql += L" AND tblStudy.StudyGUID IN (" + studies + L")";
  return sql;
}

std::wstring COstrunQueryBuilder::FormatPatientsSQLQuery(const std::vector<std::string>& patientGuids) {
  std::wstring sql = L"SELECT " + Columns(L"tblPatient", PatientColumns()) + L" FROM tblPatient";
  if (!patientGuids.empty())
    sql += L" WHERE tblPatient.PatientGUID in (" + GuidList(patientGuids, L"the patient GUID list", L", ") +
           L")";
  return sql;
}

std::wstring COstrunQueryBuilder::FormatStudyListSQLQuery_AutoMove(bool reviewed, bool reported, bool older,
                                                                   int days) {
  // b, r and s are the statement head and the two column names; each combination of reviewed and
  // reported picks one template, with or without d.
  const wchar_t* const b = L"SELECT tblStudy.StudyGUID FROM tblStudy WHERE";
  const wchar_t* const r = L"tblStudy.Reviewer";
  const wchar_t* const s = L"tblStudy.ReportedStatus";
  const bool hasD = older && days > 0;
  const std::wstring d =
      hasD ? rz::Format(L"(DATEDIFF(DAY, tblStudy.CreationTime, {fn NOW()}) > %d)", days) : L"";
  // Every branch that writes the flag runs only with reported true, so the condition always reads
  // ReportedStatus = 1.
  const int flag = reported ? 1 : 0;
  // No criterion at all gives an empty string rather than an unfiltered SELECT; older with days of
  // 0 or less counts as no criterion.
  if (!reviewed && !reported) return hasD ? rz::Format(L"%s %s", b, d) : std::wstring();
  if (!reviewed)
    return hasD ? rz::Format(L"%s %s = %i AND %s", b, s, flag, d) : rz::Format(L"%s %s = %i", b, s, flag);
  if (!reported) return hasD ? rz::Format(L"%s %s <> '' AND %s", b, r, d) : rz::Format(L"%s %s <> ''", b, r);
  // E.g. reviewed, reported, older and days 30 give "SELECT tblStudy.StudyGUID FROM tblStudy WHERE
  // tblStudy.Reviewer <> '' AND tblStudy.ReportedStatus = 1 AND (DATEDIFF(DAY,
  // tblStudy.CreationTime, {fn NOW()}) > 30)".
  return hasD ? rz::Format(L"%s %s <> '' AND %s = %i AND %s", b, r, s, flag, d)
              : rz::Format(L"%s %s <> '' AND %s = %i", b, r, s, flag);
}
