// Shared helpers of the constraint tests.
#pragma once

#include <string>

#include "RIZavazo/schema/DBColumn.h"
#include "platform/text/WString.h"
#include "tests/support/Ids.h"

namespace rz_test {

// A WHERE text as the query builder passes it on: grouped-condition markers
// removed.
inline std::wstring WithoutMarkers(std::wstring where) {
  rz::ReplaceAll(where, L"__PVB__", L"");
  rz::ReplaceAll(where, L"__PVE__", L"");
  return where;
}

// Columns of the sample tables.
struct Columns {
  CDBColumn studyGuid{G(1), L"tblStudy", L"StudyGUID", L"", L"", false};
  CDBColumn studyGroup{G(2), L"tblStudy", L"StudyGroup", L"", L"", false};
  CDBColumn studyName{G(3), L"tblStudy", L"StudyName", L"", L"", false};
  CDBColumn creationTime{G(4), L"tblStudy", L"CreationTime", L"", L"", false};
  CDBColumn patientGuid{G(5), L"tblStudy", L"PatientGUID", L"", L"", false};
  CDBColumn lastName{G(6), L"tblPatient", L"LastName", L"", L"", false};
  CDBColumn duration{G(7), L"tblStudy", L"Duration", L"", L"", false};
};

}  // namespace rz_test
