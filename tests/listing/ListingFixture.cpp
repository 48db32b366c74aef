/*
 * Builds the hand-made test database, records the log lines and SQL statements a test triggers,
 * and wraps a lister with its factory and connection provider so tests can read values by column
 * name. LogCapture and StatementRecorder install a lambda that captures this in their constructor
 * and remove it in their destructor. Listing wires the factory and provider into the lister when
 * it is built. Show then picks the columns, Refresh on the lister loads the rows, and Value or
 * Values read them back.
 */
#include "tests/listing/ListingFixture.h"

#include "apps/samplehost/SampleDatabase.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"
#include "tests/support/DialectDb.h"

using NMarvoCom::CGuid;

namespace listing_test {

// Pads n to the twelve digits of the last group, so StudyId(4) is the fourth study and
// StudyId(99), which has no row, still parses.
CGuid StudyId(int n) { return *CGuid::Parse(rz::Format(L"{5D000000-0000-4000-8000-%012d}", n)); }
CGuid PatientId(int n) { return *CGuid::Parse(rz::Format(L"{9A000000-0000-4000-8000-%012d}", n)); }

namespace {

// Rows only, no schema, so this must run after CreateSampleSchema. O''Brien doubles the quote as
// SQL requires, and study 1 has two Medication rows so multi-valued custom fields can be tested.
const char* const kRows = R"SQL(
INSERT INTO tblPatient(PatientGUID,Gender,BirthDate,FirstName,LastName,City) VALUES
 ('{9A000000-0000-4000-8000-000000000001}',1,'1950-03-01 00:00:00','Anna','Müller','Berlin'),
 ('{9A000000-0000-4000-8000-000000000002}',0,'1960-05-05 00:00:00','Bernd','Schmidt',NULL),
 ('{9A000000-0000-4000-8000-000000000003}',0,'1970-01-01 00:00:00','伟','张','Beijing'),
 ('{9A000000-0000-4000-8000-000000000004}',1,'1980-01-01 00:00:00','芳','王','上海'),
 ('{9A000000-0000-4000-8000-000000000005}',1,'1990-02-02 00:00:00','Claire','O''Brien','Paris');
INSERT INTO tblStudy(StudyGUID,PatientGUID,StudyName,CreationTime,Reviewer,StudyGroup,StudyFlags,SourceDB,Duration) VALUES
 ('{5D000000-0000-4000-8000-000000000001}','{9A000000-0000-4000-8000-000000000001}','Routine 1','2020-01-10 10:00:00','dr.adams',1,5,'LOCAL',600),
 ('{5D000000-0000-4000-8000-000000000002}','{9A000000-0000-4000-8000-000000000001}','Routine 2','2021-06-15 09:30:00',NULL,2,0,'LOCAL',700),
 ('{5D000000-0000-4000-8000-000000000003}','{9A000000-0000-4000-8000-000000000002}','Sleep 1','2019-03-03 08:00:00','dr.baker',1,4,'LOCAL',800),
 ('{5D000000-0000-4000-8000-000000000004}','{9A000000-0000-4000-8000-000000000003}','EMG 1','2022-07-07 12:00:00','dr.chen',3,1,'LOCAL',900),
 ('{5D000000-0000-4000-8000-000000000005}','{9A000000-0000-4000-8000-000000000003}','EMG 2','2018-11-11 11:11:11','dr.adams',3,2,'LOCAL',1000),
 ('{5D000000-0000-4000-8000-000000000006}','{9A000000-0000-4000-8000-000000000004}','Routine 3','2023-02-02 14:00:00',NULL,2,8,'REMOTE',1100),
 ('{5D000000-0000-4000-8000-000000000007}','{9A000000-0000-4000-8000-000000000005}','Long 1','2017-05-05 07:00:00','dr.baker',1,15,'LOCAL',1200);
INSERT INTO tblCustomFieldValues(ParentID,SourceDB,FieldName,FieldValue) VALUES
 ('{5D000000-0000-4000-8000-000000000001}','LOCAL','Diagnosis','Epilepsy'),
 ('{5D000000-0000-4000-8000-000000000001}','LOCAL','Ward','Neurology'),
 ('{5D000000-0000-4000-8000-000000000001}','LOCAL','Medication','Valproate'),
 ('{5D000000-0000-4000-8000-000000000001}','LOCAL','Medication','Levetiracetam'),
 ('{5D000000-0000-4000-8000-000000000002}','LOCAL','Diagnosis','Normal'),
 ('{5D000000-0000-4000-8000-000000000003}','LOCAL','Diagnosis','Syncope'),
 ('{5D000000-0000-4000-8000-000000000003}','LOCAL','Medication','Lamotrigine'),
 ('{5D000000-0000-4000-8000-000000000004}','LOCAL','Ward','ICU'),
 ('{5D000000-0000-4000-8000-000000000005}','LOCAL','Diagnosis','Epilepsy'),
 ('{5D000000-0000-4000-8000-000000000006}','LOCAL','Diagnosis','Narcolepsy'),
 ('{5D000000-0000-4000-8000-000000000007}','LOCAL','Diagnosis','Migraine');
)SQL";

}  // namespace

void CreateHandMadeDatabase(const std::string& path) {
  // The schema has to exist before the rows of kRows are inserted into it.
  samplehost::CreateSampleSchema(path);
  rz_test::DialectDb(path).Exec(kRows);
}

LogCapture::LogCapture() {
  // Turns on every component at every level, so no line a test counts is filtered out.
  CMVLogManager::SetMask(L"*", 0xFFFFFFFFu);
  // Only the message text is kept and the other arguments are dropped. The lambda captures this,
  // so the destructor has to take the sink away again.
  CMVLogManager::SetSink([this](const std::wstring&, uint32_t, const char*, int, const std::wstring& text) {
    m_lines.push_back(text);
  });
  CMVLogManager::SetEnabled(true);
}

LogCapture::~LogCapture() {
  // Disables logging first and then removes the sink, so no later call reaches the m_lines of a
  // destroyed capture.
  CMVLogManager::SetEnabled(false);
  CMVLogManager::SetSink({});
}

int LogCapture::Count(const std::wstring& text) const {
  int n = 0;
  // Compares whole lines, so any trailing newline in a logged line must also be in text.
  for (const std::wstring& line : m_lines) n += line == text ? 1 : 0;
  return n;
}

int LogCapture::CountPrefix(const std::wstring& prefix) const {
  int n = 0;
  // rfind from position 0 only looks at the start of the line, which makes this a starts-with
  // check; an empty prefix counts every line.
  for (const std::wstring& line : m_lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

StatementRecorder::StatementRecorder() {
  ado::SetStatementListener(
      [this](const std::wstring& sql, const std::wstring&) { m_statements.push_back(sql); });
}

// Removes the listener whose lambda captures this, so nothing writes into a destroyed recorder.
StatementRecorder::~StatementRecorder() { ado::SetStatementListener({}); }

int StatementRecorder::CountContaining(const std::wstring& text) const {
  int n = 0;
  // Counts statements, not occurrences: a statement that holds text twice adds one.
  for (const std::wstring& sql : m_statements) n += sql.find(text) != std::wstring::npos ? 1 : 0;
  return n;
}

FaultyConnectionProvider::FaultyConnectionProvider(const std::string& path) {
  // Opens one connection through the fault plan's connection string wrapped around the sample one.
  // faults has a default member initializer, so it is already built when this body runs.
  m_connection = ado::Connection::Create();
  m_connection->Open(faults->ConnectionString(samplehost::SampleConnectionString(path)));
}

// Nothing stays held: a lister's counting thread may wait at a hold.
FaultyConnectionProvider::~FaultyConnectionProvider() { faults->Clear(); }

ado::ConnectionPtr FaultyConnectionProvider::GetActiveConnection() {
  // Every request returns the same connection; calls only tallies the requests.
  ++calls;
  return m_connection;
}

std::wstring Text(const _variant_t& value) {
  // NULL is tested before empty, so each of the two gets its own marker.
  if (value.IsNull()) return L"<NULL>";
  if (value.IsEmpty()) return L"<EMPTY>";
  return value.ToString();
}

// Members are built in declaration order (provider, lister, factory), so lister already exists
// when the factory receives its address.
Listing::Listing(const std::string& path) : provider(path), factory(&lister) {
  lister.SetFactory(&factory);
  lister.SetConnectionProvider(&provider);
  // Until Show is called, the lister fetches only the factory's required columns and shows no
  // logical column.
  lister.SetRequiredDatabaseColumns(factory.RequiredColumns());
}

Listing::~Listing() = default;

void Listing::Show(std::initializer_list<const wchar_t*> logicColumns,
                   std::initializer_list<const wchar_t*> requiredColumns) {
  // required starts from the factory's set, so extra columns add to it instead of replacing it;
  // Show({L"StudyName"}, {L"StudyGUID"}) fetches both the factory's columns and StudyGUID.
  CRIZavazo::GuidSet ids, required = factory.RequiredColumns();
  for (const wchar_t* name : logicColumns) ids.insert(Id(name));
  for (const wchar_t* name : requiredColumns) required.insert(Column(name)->GetID());
  lister.SetColumns(ids);
  lister.SetRequiredDatabaseColumns(required);
}

CGuid Listing::Id(const wchar_t* logicColumn) const {
  const auto id = factory.LogicColumnId(logicColumn);
  // Throws instead of returning an empty id, so a misspelled column name fails the test at once.
  if (!id) throw std::invalid_argument("no logical column " + rz::ToUtf8(logicColumn));
  return *id;
}

const CDBColumn* Listing::Column(const wchar_t* dbColumn) const {
  const CDBColumn* column = factory.FindDBColumn(dbColumn);
  if (!column) throw std::invalid_argument("no database column " + rz::ToUtf8(dbColumn));
  return column;
}

// Reads from the current row; an unknown name throws through Id.
std::wstring Listing::Value(const wchar_t* logicColumn) { return Text(*lister.GetData(Id(logicColumn))); }

std::vector<std::wstring> Listing::Values(const wchar_t* logicColumn) {
  std::vector<std::wstring> values;
  // Seeks each row in turn, so afterwards the current row is the last one, or is unchanged when
  // there are no rows.
  for (int row = 0; row < lister.GetRowCount(); ++row) {
    lister.Seek(row);
    values.push_back(Value(logicColumn));
  }
  return values;
}

}  // namespace listing_test
