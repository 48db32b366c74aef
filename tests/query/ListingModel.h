// A small listing model over the sample schema (studies, their patients,
// custom fields pivoted through _tblCF), and the table of statement cases
// that the text tests and the database tests share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/listing/DBOrderSet.h"
#include "RIZavazo/listing/LogicColumn.h"
#include "RIZavazo/listing/QueryBuilder.h"
#include "RIZavazo/schema/DBStruct.h"

namespace querytest {

NMarvoCom::CGuid Id(uint32_t n);

// A constraint with a fixed WHERE text, for texts no library constraint writes.
class TextConstraint : public ADBConstraintBase {
 public:
  TextConstraint(NMarvoCom::CGuid id, std::wstring text);

 protected:
  std::wstring InternalFormatWHERECondition() override { return m_text; }

 private:
  std::wstring m_text;
};

// The structure: study and patient columns, two custom fields (one of a
// single value, one of several), the pivot key, and the joins study ->
// patient and study -> _tblCF.
struct ListingModel {
  ListingModel();

  CDBStruct db;
  const CDBColumn* studyGuid;
  const CDBColumn* studyPatient;
  const CDBColumn* creationTime;
  const CDBColumn* studyName;
  const CDBColumn* patientGuid;
  const CDBColumn* lastName;
  const CDBColumn* firstName;
  const CDBColumn* diagnosis;  // custom field "Diagnosis", one value
  const CDBColumn* tags;       // custom field "Tags", several values
  const CDBColumn* pivotKey;   // _tblCF.tblStudy_StudyGUID

  // Sort conditions are made over these.
  CPassThroughDBLogicColumn creationLogic;
  CPassThroughDBLogicColumn lastNameLogic;
};

enum class Display { Studies, StudiesAndPivotKey, CustomFields, NoDisplay };
enum class Filter {
  None,
  LikeSmith,          // last name contains "Smith"
  LikeSmithDisabled,  // the same, switched off
  FirstStudy,         // the first study of each patient (grouped)
  FirstAndLastStudy,  // two grouped conditions: first and last study
  UnmatchedMarker,    // "__PVB__" without its end
};
enum class Sort { None, ByCreation, ByLastName };
enum class Kind { Data, Count, PatientNames };

struct StatementCase {
  const char* name;
  Display display;
  Filter filter;
  Sort sort;
  bool countColumn;  // count distinct patients
  int version;
  int level;
  Kind kind;
  std::wstring sql;  // the expected text
  bool runnable;     // false: the text is not meant to run
  // Expected result: study identifiers (Data), "Last|First" (PatientNames)
  // or the count (Count); compared in order when the statement sorts.
  std::vector<std::wstring> rows;
  bool ordered;
};

const std::vector<StatementCase>& StatementCases();

// Builds the listing request of a case and asks its builder for the text.
class CaseBuilder {
 public:
  CaseBuilder(ListingModel& model, const StatementCase& c);
  std::wstring Statement();

 private:
  CDBColumnSet m_display;
  std::vector<std::unique_ptr<IDBConstraint>> m_constraints;
  IDBConstraint* m_filter = nullptr;
  CDBOrderSet m_order;
  std::unique_ptr<CQueryBuilder> m_builder;
  Kind m_kind;
};

}  // namespace querytest
