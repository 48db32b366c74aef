// The sample host: what a host application hands a lister for the sample
// database of SampleDatabase.h.
//
//  - SampleListingFactory knows the database structure (the columns of
//    tblStudy and tblPatient, three custom fields, the custom-field pivot
//    _tblCF and the joins), the logical columns a listing can show, and three
//    constraint composites: the user constraints, the background constraints
//    and one holding both. Columns and logical columns have fixed
//    identifiers and short names ("LastName", "CreationTime", "Diagnosis")
//    by which a command line names them.
//  - SampleConnectionProvider opens the sample database through the
//    data-access seam and hands out that one connection.
//
// Ownership: the factory owns its database columns (through its CDBStruct),
// its logical columns (through CLogicColumnFactory) and its three
// composites; the leaf constraints a host adds to the composites stay the
// host's and must outlive the factory's use. Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/listing/LogicColumn.h"
#include "RIZavazo/listing/LogicColumnFactory.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/com/Guid.h"
#include "platform/resources/Resources.h"

namespace samplehost {

// Bits of tblStudy.StudyFlags, each shown by a logical column of its own.
enum StudyFlag : int {
  kFlagUrgent = 1,    // "Urgent"
  kFlagArchived = 2,  // "Archived"
  kFlagReviewed = 4,  // "Reviewed"
  kFlagExported = 8,  // "Exported"
};

class SampleListingFactory : public IDBListingFactory, public CLogicColumnFactory {
 public:
  // `provider` feeds the database logical columns their values; normally the
  // lister, which may also be set later with SetDataProvider.
  explicit SampleListingFactory(IDBColumnDataProvider* provider = nullptr);
  ~SampleListingFactory() override;
  SampleListingFactory(const SampleListingFactory&) = delete;
  SampleListingFactory& operator=(const SampleListingFactory&) = delete;

  const CLogicColumnSet& GetLogicColumns() override { return GetColumnSet(); }
  CDBStruct* GetDBStruct() override { return &m_struct; }
  CDBCompositeConstraint* GetConstraints() override { return &m_user; }
  CDBCompositeConstraint* GetBackgroundConstraints() override { return &m_background; }
  CDBCompositeConstraint* GetUserAndBackgroundConstraints() override { return &m_both; }

  // The database columns every listing of the sample host fetches, for
  // SetRequiredDatabaseColumns: the study key (so that GetItemIndex can find
  // a study) and the patient's last and first name, which the statement of
  // the name pick lists reads; without them in the FROM clause that
  // statement fails and the name pick lists stay empty (the refresh logs the
  // failure and still lists the rows).
  CRIZavazo::GuidSet RequiredColumns() const;

  // Points every database logical column at `provider` (borrowed).
  void SetDataProvider(IDBColumnDataProvider* provider);

  // Lookups by short name, without regard to case; null / empty when the
  // name is unknown.
  const CDBColumn* FindDBColumn(std::wstring_view name) const;
  CDBLogicColumn* FindLogicColumn(std::wstring_view name) const;
  std::optional<NMarvoCom::CGuid> LogicColumnId(std::wstring_view name) const;
  // The short name of a logical column; empty for an unknown identifier.
  std::wstring LogicColumnName(const NMarvoCom::CGuid& id) const;
  // The name of a database column in filter texts in `language` (0: the
  // resource language; one the library does not carry: English): the short
  // name in English, a display word in the other seven languages. Empty for
  // the columns whose field names the library's own translation table
  // carries (CreationTime, City, Reviewer, ...), which keep the library's
  // words, and for columns of other factories.
  std::wstring DisplayName(const CDBColumn* column, rz::LANGID language) const;
  // All short names, in declaration order.
  std::vector<std::wstring> DBColumnNames() const;
  std::vector<std::wstring> LogicColumnNames() const;

  // A custom field of the studies: its short name (that of its database
  // column) and whether a study may hold several values of it.
  struct CustomFieldDef {
    std::wstring name;
    bool multiValue;
  };
  // The custom fields, in declaration order.
  std::vector<CustomFieldDef> CustomFields() const;

 private:
  struct Named {
    std::wstring name;
    const CDBColumn* dbColumn;    // set for database columns
    CDBLogicColumn* logicColumn;  // set for logical columns
  };

  CDBStruct m_struct;
  CDBCompositeConstraint m_user;
  CDBCompositeConstraint m_background;
  CDBCompositeConstraint m_both;
  std::vector<Named> m_dbColumns;
  std::vector<Named> m_logicColumns;
};

// The connection string of the sample database at `path`.
std::wstring SampleConnectionString(const std::string& path);

// Opens the database on first use and hands out that connection; opens it
// again when it has been closed. Failures to open throw _com_error.
class SampleConnectionProvider : public IRIZavazoConnProvider {
 public:
  explicit SampleConnectionProvider(const std::string& path);
  ~SampleConnectionProvider() override;

  ado::ConnectionPtr GetActiveConnection() override;
  const std::wstring& GetConnectionString() const { return m_connectionString; }

 private:
  std::wstring m_connectionString;
  ado::ConnectionPtr m_connection;
};

}  // namespace samplehost
