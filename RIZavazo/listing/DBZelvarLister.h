// The synchronisation lists: which studies and patients changed since a
// time, and the full records of given studies and patients, for a companion
// product that keeps its own copy of them.
//
// CDBZelvarLister runs the fixed statements of COstrunQueryBuilder on the
// connection of a lister (its CRIZavazoBase: server version, compatibility
// level, listing factory and connection provider) and copies each row into a
// plain record. It owns nothing; the lister's base must outlive it.
//
// Every operation appends to the vector it is given (nothing is cleared) and
// returns true when the whole list was read. On failure it returns false and
// the records appended before the failure stay: a missing factory or
// connection provider, or a recordset that cannot be made, writes an
// event-log entry (0xC1010001, severity 3); a failing statement, or a GUID
// argument that is not a GUID (then no statement is sent), is logged as
// "<operation>- error getting data : <error>" at level 1 on "MVDB_RIZAVAZO".
// Nothing is thrown.
//
// GUIDs travel as narrow strings; those read back are lower case. Texts are
// UTF-8. Not thread-safe: use it on the thread that uses the lister.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/dates/OleDateTime.h"

struct CRIZavazoBase;

// A study's or a patient's GUID and when it last changed.
struct RZ_API CCXStudyInfoSyncDetail {
  std::string m_guid;
  COleDateTime m_lastModified;
  int32_t m_state = 0;  // not set by the lists
};

struct RZ_API CCXzelvarPatient {
  std::string PatientGUID;
  std::string Gender;
  COleDateTime BirthDate;
  std::string FirstName;
  std::string LastName;
  std::string MiddleName;
  std::string Address1;
  std::string City;
  std::string State;
  std::string Country;
  std::string Zip;
  std::string Telephone;
  COleDateTime LastModified;
};

struct RZ_API CCXzelvarStudy {
  std::string StudyGUID;
  std::string PatientGUID;
  std::string StudyTypeID;
  std::string StudyName;
  std::string EegNo;
  std::string ParentStudy;
  COleDateTime CreationTime;
  int32_t Duration = 0;
  int32_t RecordTime = 0;
  COleDateTime LastModified;
};

class RZ_API CDBZelvarLister {
 public:
  explicit CDBZelvarLister(CRIZavazoBase& base) : m_base(base) {}

  // Every study of group 1 into `studies`, then every patient into `patients`.
  bool GetLightStudyPatientList(std::vector<CCXStudyInfoSyncDetail>& studies,
                                std::vector<CCXStudyInfoSyncDetail>& patients);
  // With no patient GUIDs: the studies of group 1 changed since `since`;
  // else the studies of group 1 of those patients, whenever changed.
  bool GetStudyList(std::vector<CCXStudyInfoSyncDetail>& studies, uint32_t since,
                    const std::vector<std::string>& patientGuids);
  // The patients changed since `since`.
  bool GetPatientList(std::vector<CCXStudyInfoSyncDetail>& patients, uint32_t since);
  // Full records: see COstrunQueryBuilder::FormatStudiesSQLQuery (the low 32
  // bits of from and to are used).
  bool GetStudies(int64_t from, int64_t to, const std::string& patientGuid,
                  const std::vector<std::string>& studyGuids, std::vector<CCXzelvarStudy>& studies);
  // Full records of the given patients; every patient when none is given.
  bool GetPatients(const std::vector<std::string>& patientGuids, std::vector<CCXzelvarPatient>& patients);

  // What made the last operation return false (empty after a success), for
  // hosts that show errors without a log: its error line ("<operation>-
  // error getting data : <error>", never without the error), or why no
  // statement could run.
  const std::wstring& GetLastError() const { return m_lastError; }

 private:
  CRIZavazoBase& m_base;
  std::wstring m_lastError;
};
