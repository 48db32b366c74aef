// A first listing with librizavazo: the patients of a small SQLite database
// whose last name contains "er", sorted by last name, with the counts and the
// filter in words.
//
//   listing [DATABASE]    (default: example.db, made on first use)
//
// What a host wires, step by step, is marked (1) to (6).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/data/ErrorText.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/LogicColumn.h"
#include "RIZavazo/listing/LogicColumnFactory.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/com/Guid.h"

using NMarvoCom::CGuid;

namespace {

// Fixed identifiers: of the database columns, and of the logical columns
// the program shows.
const CGuid kLastNameColumn = *CGuid::Parse(L"{E0000000-0000-4000-8000-000000000001}");
const CGuid kFirstNameColumn = *CGuid::Parse(L"{E0000000-0000-4000-8000-000000000002}");
const CGuid kCityColumn = *CGuid::Parse(L"{E0000000-0000-4000-8000-000000000003}");
const CGuid kLastName = *CGuid::Parse(L"{E0000000-0000-4000-8000-000000000011}");
const CGuid kFirstName = *CGuid::Parse(L"{E0000000-0000-4000-8000-000000000012}");
const CGuid kCity = *CGuid::Parse(L"{E0000000-0000-4000-8000-000000000013}");

// (1) The listing factory: the database structure, the logical columns and
// the constraint composites. A host derives from CLogicColumnFactory to
// fill it (its AddColumn is protected) and implements IDBListingFactory.
class PatientFactory : public IDBListingFactory, public CLogicColumnFactory {
 public:
  PatientFactory() : m_user(CGuid::Create()), m_background(CGuid::Create()), m_both(CGuid::Create()) {
    const CDBColumn* last = m_struct.AddColumn(kLastNameColumn, L"tblPatient", L"LastName");
    const CDBColumn* first = m_struct.AddColumn(kFirstNameColumn, L"tblPatient", L"FirstName");
    const CDBColumn* city = m_struct.AddColumn(kCityColumn, L"tblPatient", L"City");
    // Each logical column shows one database column's value as it is. Its
    // data provider, the lister, is set once the lister exists (step 4).
    for (auto [id, column] : {std::pair{kLastName, last}, {kFirstName, first}, {kCity, city}})
      m_shown.push_back(static_cast<CDBLogicColumn*>(
          AddColumn(std::make_unique<CPassThroughDBLogicColumn>(id, column, nullptr))));
    // The composite of user and background constraints holds the other two.
    m_both.AddConstraint(&m_user);
    m_both.AddConstraint(&m_background);
  }

  const CLogicColumnSet& GetLogicColumns() override { return GetColumnSet(); }
  CDBStruct* GetDBStruct() override { return &m_struct; }
  CDBCompositeConstraint* GetConstraints() override { return &m_user; }
  CDBCompositeConstraint* GetBackgroundConstraints() override { return &m_background; }
  CDBCompositeConstraint* GetUserAndBackgroundConstraints() override { return &m_both; }

  void SetDataProvider(IDBColumnDataProvider* provider) {
    for (CDBLogicColumn* column : m_shown) column->SetDataProvider(provider);
  }
  const CDBColumn* Column(const CGuid& id) const { return m_struct.GetAllColumns().GetColumn(id); }

 private:
  CDBStruct m_struct;
  CDBCompositeConstraint m_user, m_background, m_both;
  std::vector<CDBLogicColumn*> m_shown;
};

// Text of the command line, in the process's locale (UTF-8, set by main).
std::wstring Wide(const char* text) {
  std::wstring wide(std::strlen(text), L'\0');
  const size_t length = std::mbstowcs(wide.data(), text, wide.size());
  wide.resize(length == static_cast<size_t>(-1) ? 0 : length);
  return wide;
}

// (2) The connection provider: an open connection for every statement.
class Connection : public IRIZavazoConnProvider {
 public:
  explicit Connection(const char* path) {
    m_connection = ado::Connection::Create();
    // ReadWriteCreate: the example makes its database on first use.
    m_connection->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + Wide(path));
  }
  ado::ConnectionPtr GetActiveConnection() override { return m_connection; }

 private:
  ado::ConnectionPtr m_connection;
};

// A few patients to list, on first use. The statements are SQL Server's,
// which the SQLite provider translates.
void FillOnFirstUse(IRIZavazoConnProvider& provider) {
  ado::ConnectionPtr connection = provider.GetActiveConnection();
  try {
    connection->Execute(L"SELECT COUNT(*) FROM tblPatient");
    return;
  } catch (const std::exception&) {
    // No table yet.
  }
  connection->Execute(
      L"CREATE TABLE tblPatient (LastName NVARCHAR(64), FirstName NVARCHAR(64), City NVARCHAR(64))");
  connection->Execute(
      L"INSERT INTO tblPatient (LastName, FirstName, City) VALUES (N'Weber', N'Anna', N'Wien'), "
      L"(N'Fischer', N'Bernd', N'Berlin'), (N'Rossi', N'Claire', N'Roma'), (N'Becker', N'David', "
      L"N'Hamburg'), "
      L"(N'Meyer', N'Elena', N'München'), (N'Smith', N'Frank', N'London')");
}

std::wstring Text(const _variant_t& value) { return value.IsNull() ? std::wstring() : value.ToString(); }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");  // wide text in and out as UTF-8
  try {
    Connection connection(argc > 1 ? argv[1] : "example.db");
    FillOnFirstUse(connection);
    PatientFactory factory;

    // (3) The filter: a leaf constraint in the user constraints. Every leaf
    // constraint starts disabled, and a disabled one filters nothing.
    CLikeConstraint lastNameLike(CGuid::Create(), factory.Column(kLastNameColumn));
    lastNameLike.SetPattern(L"er");
    lastNameLike.SetEnabled(true);
    factory.GetConstraints()->AddConstraint(&lastNameLike);

    // (4) The lister, and the lister as the columns' data provider.
    CRIZavazo lister;
    factory.SetDataProvider(&lister);
    lister.SetFactory(&factory);
    lister.SetConnectionProvider(&connection);
    const std::vector<CGuid> shown = {kLastName, kFirstName, kCity};
    lister.SetColumns({shown.begin(), shown.end()});
    // The name pick lists read LastName and FirstName from the listing's
    // tables: fetch them whatever is shown.
    lister.SetRequiredDatabaseColumns({kLastNameColumn, kFirstNameColumn});
    // (5) The sort order: a toggle puts its column first.
    lister.ToggleSortOrder(kLastName, CDBOrderSet::Ascending);

    // (6) Refresh, then read the rows by logical column.
    lister.Refresh(true);
    for (const RefreshError& error : lister.GetRefreshErrors())
      std::fprintf(stderr, "listing: %ls\n", error.text.c_str());
    std::printf("Rows: %d of %d\nFilter: %ls\n", lister.GetRowCount(), lister.GetBkgTotalCount(),
                lister.GetFilterText().c_str());
    for (int row = 0; row < lister.GetRowCount(); ++row) {
      lister.Seek(row);
      std::wstring line;
      for (const CGuid& id : shown) line += (line.empty() ? L"" : L"  ") + Text(*lister.GetData(id));
      std::printf("%ls\n", line.c_str());
    }
    factory.SetDataProvider(nullptr);
    return lister.GetRefreshErrors().empty() ? 0 : 1;
  } catch (...) {
    std::fprintf(stderr, "listing: %s\n", rz::DescribeError(std::current_exception()).c_str());
    return 1;
  }
}
