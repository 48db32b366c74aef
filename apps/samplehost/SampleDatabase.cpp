#include "apps/samplehost/SampleDatabase.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/data/ado/Ado.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteFunctions.h"

namespace samplehost {
namespace {

const char* const kSchema = R"SQL(
CREATE TABLE tblPatient (
  PatientGUID TEXT NOT NULL PRIMARY KEY COLLATE RZ_CI,
  Gender INTEGER,
  BirthDate DATETIME,
  FirstName TEXT COLLATE RZ_CI,
  LastName TEXT COLLATE RZ_CI,
  MiddleName TEXT COLLATE RZ_CI,
  Address1 TEXT COLLATE RZ_CI,
  City TEXT COLLATE RZ_CI,
  State TEXT COLLATE RZ_CI,
  Country TEXT COLLATE RZ_CI,
  Zip TEXT COLLATE RZ_CI,
  Telephone TEXT COLLATE RZ_CI,
  RefPhys TEXT COLLATE RZ_CI,
  BillingID TEXT COLLATE RZ_CI,
  LastModified DATETIME
);
CREATE TABLE tblStudy (
  StudyGUID TEXT NOT NULL PRIMARY KEY COLLATE RZ_CI,
  PatientGUID TEXT NOT NULL COLLATE RZ_CI REFERENCES tblPatient(PatientGUID),
  StudyTypeID INTEGER,
  StudyTypeName TEXT COLLATE RZ_CI,
  StudyName TEXT COLLATE RZ_CI,
  EegNo TEXT COLLATE RZ_CI,
  ParentStudy TEXT COLLATE RZ_CI,
  CreationTime DATETIME,
  Duration INTEGER,
  RecordTime DATETIME,
  ArchGUID TEXT COLLATE RZ_CI,
  LastModified DATETIME,
  StudyGroup INTEGER,
  Reviewer TEXT COLLATE RZ_CI,
  ToBeReviewedBy TEXT COLLATE RZ_CI,
  ReportedStatus INTEGER,
  Creator TEXT COLLATE RZ_CI,
  OrderName TEXT COLLATE RZ_CI,
  VisitName TEXT COLLATE RZ_CI,
  SourceDB TEXT COLLATE RZ_CI,
  StudyFlags INTEGER
);
CREATE TABLE tblCustomFieldValues (
  ParentID TEXT NOT NULL COLLATE RZ_CI,
  SourceDB TEXT COLLATE RZ_CI,
  FieldName TEXT NOT NULL COLLATE RZ_CI,
  FieldValue TEXT COLLATE RZ_CI
);
CREATE TABLE tblVersion (
  SchemaVersion TEXT
);
)SQL";

// Indexes where listings sort and filter; built after the rows are in. The
// study indexes a listing sorts or filters by carry the study's key, so that
// the keys of a window are read from the index alone (the rows of the window
// are then read by key); patients by name and birth date carry theirs, so
// that a listing sorted by a patient column goes from patients to their
// studies. Custom field values are indexed both ways: by study, for the
// values of a row, and by field and value, for the studies a condition on a
// field keeps. ixStudySource answers the study key and source that custom
// field values are joined on. An index that ends on its table's key is
// declared UNIQUE (it is): SQLite then knows that each of its entries is one
// row, and reads the rows joined to each entry in the order of their own
// index without sorting them. ixStudyGroup stays narrow: SQLite counts the
// rows of a table over its narrowest index.
const char* const kIndexes = R"SQL(
CREATE UNIQUE INDEX ixStudyPatient ON tblStudy(PatientGUID, CreationTime, StudyGUID);
CREATE UNIQUE INDEX ixStudyCreation ON tblStudy(CreationTime, StudyGUID);
CREATE INDEX ixStudyGroup ON tblStudy(StudyGroup);
CREATE UNIQUE INDEX ixStudyReviewer ON tblStudy(Reviewer, StudyGUID);
CREATE UNIQUE INDEX ixStudyName ON tblStudy(StudyName, StudyGUID);
CREATE UNIQUE INDEX ixStudyType ON tblStudy(StudyTypeName, StudyGUID);
CREATE UNIQUE INDEX ixStudySource ON tblStudy(StudyGUID, SourceDB);
CREATE UNIQUE INDEX ixPatientName ON tblPatient(LastName, FirstName, PatientGUID);
CREATE UNIQUE INDEX ixPatientFirstName ON tblPatient(FirstName, PatientGUID);
CREATE UNIQUE INDEX ixPatientBirth ON tblPatient(BirthDate, PatientGUID);
CREATE INDEX ixCustomParent ON tblCustomFieldValues(ParentID, FieldName, SourceDB, FieldValue);
CREATE INDEX ixCustomValue ON tblCustomFieldValues(FieldName, FieldValue, ParentID, SourceDB);
)SQL";

// The same schema in SQL Server's dialect, for databases reached through the
// data-access seam (a server, or SQLite through its dialect bridge): the
// database's default collation (case-insensitive) for text, DATETIME for
// dates. The tables a previous generation left are dropped first.
const wchar_t* const kSeamSchema[] = {
    L"IF OBJECT_ID('tblCustomFieldValues') IS NOT NULL DROP TABLE tblCustomFieldValues",
    L"IF OBJECT_ID('tblStudy') IS NOT NULL DROP TABLE tblStudy",
    L"IF OBJECT_ID('tblPatient') IS NOT NULL DROP TABLE tblPatient",
    L"IF OBJECT_ID('tblVersion') IS NOT NULL DROP TABLE tblVersion",
    L"CREATE TABLE tblPatient (PatientGUID NVARCHAR(38) NOT NULL PRIMARY KEY, Gender INT, BirthDate "
    L"DATETIME, "
    L"FirstName NVARCHAR(64), LastName NVARCHAR(64), MiddleName NVARCHAR(64), Address1 NVARCHAR(128), "
    L"City NVARCHAR(64), State NVARCHAR(64), Country NVARCHAR(64), Zip NVARCHAR(16), Telephone NVARCHAR(32), "
    L"RefPhys NVARCHAR(64), BillingID NVARCHAR(32), LastModified DATETIME)",
    L"CREATE TABLE tblStudy (StudyGUID NVARCHAR(38) NOT NULL PRIMARY KEY, "
    L"PatientGUID NVARCHAR(38) NOT NULL REFERENCES tblPatient(PatientGUID), StudyTypeID INT, "
    L"StudyTypeName NVARCHAR(64), StudyName NVARCHAR(128), EegNo NVARCHAR(32), ParentStudy NVARCHAR(38), "
    L"CreationTime DATETIME, Duration INT, RecordTime DATETIME, ArchGUID NVARCHAR(38), LastModified "
    L"DATETIME, "
    L"StudyGroup INT, Reviewer NVARCHAR(64), ToBeReviewedBy NVARCHAR(64), ReportedStatus INT, "
    L"Creator NVARCHAR(64), OrderName NVARCHAR(64), VisitName NVARCHAR(64), SourceDB NVARCHAR(64), "
    L"StudyFlags INT)",
    L"CREATE TABLE tblCustomFieldValues (ParentID NVARCHAR(38) NOT NULL, SourceDB NVARCHAR(64), "
    L"FieldName NVARCHAR(64) NOT NULL, FieldValue NVARCHAR(256))",
    L"CREATE TABLE tblVersion (SchemaVersion NVARCHAR(16))",
    L"INSERT INTO tblVersion (SchemaVersion) VALUES ('1.0')",
};

// The generator's connection. Closing is explicit, so that the write-ahead
// log is folded into the file before it is renamed into place.
class Db {
 public:
  explicit Db(const std::string& path)
      : m_db(rz_sqlite::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
    sqlite_dialect::RegisterFunctions(m_db.get());
  }
  // Closes the connection; throws when statements are still open.
  void Close() {
    if (!m_db) return;
    if (sqlite3_close(m_db.get()) != SQLITE_OK)
      throw std::runtime_error("sample database: cannot close the database");
    (void)m_db.release();
  }
  void Exec(const char* sql) { rz_sqlite::Exec(m_db.get(), sql); }
  sqlite3* get() const { return m_db.get(); }

 private:
  rz_sqlite::DatabasePtr m_db;
};

// The rows of one INSERT, written with SQLite's C API into the file being
// built. The generator's row functions take this or SeamRows alike.
class SqliteRows {
 public:
  SqliteRows(Db& db, const char* sql) : m_statement(db.get(), sql) {}
  template <class V>
  SqliteRows& Bind(int i, const V& value) {
    m_statement.Bind(i, value);
    return *this;
  }
  SqliteRows& BindNull(int i) {
    m_statement.BindNull(i);
    return *this;
  }
  SqliteRows& BindDate(int i, int64_t unixTime);
  void RunAndReset() { m_statement.RunAndReset(); }
  void Finish() {}

 private:
  rz_sqlite::Statement m_statement;
};

// The rows of one INSERT, written through the data-access seam: a few dozen
// rows a statement, each value bound as a parameter of its type, so that
// any provider (a server's too) takes them as fast as its round trips
// allow.
class SeamRows {
 public:
  SeamRows(ado::ConnectionPtr connection, const char* sql);
  template <class V>
  SeamRows& Bind(int i, const V& value) {
    return Put(i, ado::adBSTR, _variant_t(rz::FromUtf8(value)));
  }
  SeamRows& Bind(int i, int64_t value) {
    return Put(i, ado::adInteger, _variant_t(static_cast<int32_t>(value)));
  }
  SeamRows& BindNull(int i) { return Put(i, ado::adBSTR, _variant_t::Null()); }
  SeamRows& BindDate(int i, int64_t unixTime);
  void RunAndReset();
  // Writes the rows still waiting; call once after the last row.
  void Finish();

 private:
  SeamRows& Put(int i, ado::DataTypeEnum type, _variant_t value) {
    m_row.at(static_cast<size_t>(i - 1)) = {type, std::move(value)};
    return *this;
  }
  std::wstring Text(size_t rows) const;

  ado::ConnectionPtr m_connection;
  std::wstring m_head;   // "INSERT INTO t(cols) VALUES "
  std::wstring m_tuple;  // "(?,?,...)"
  size_t m_rowsPerStatement;
  std::vector<std::pair<ado::DataTypeEnum, _variant_t>> m_row;
  std::vector<std::pair<ado::DataTypeEnum, _variant_t>> m_waiting;
  ado::CommandPtr m_full;  // the prepared statement of a whole batch
};

// A small, portable generator (splitmix64), so that a seed gives the same
// database on every platform and library version.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
  template <size_t N>
  const char* Pick(const std::array<const char*, N>& items) {
    return items[static_cast<size_t>(Below(static_cast<int64_t>(N)))];
  }
  std::string Guid() {
    uint64_t a = Next(), b = Next();
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>((a & 0x0FFF) | 0x4000),
                  static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
  }

 private:
  uint64_t m_state;
};

const std::array<const char*, 26> kLatinFirst = {
    "Anna",   "Bernd", "Claire", "David", "Elena",  "François", "Günter", "Hannah",  "Ivan",
    "Julia",  "Klaus", "Laura",  "Marco", "Nina",   "Oliver",   "Paula",  "Quentin", "Rosa",
    "Stefan", "Tanja", "Ulrich", "Vera",  "Walter", "Xenia",    "Yusuf",  "Zoë"};
const std::array<const char*, 26> kLatinLast = {
    "Müller",   "Schmidt", "Schneider", "Fischer", "Weber",  "Meyer",   "Wagner",   "Becker",   "Schulz",
    "Hoffmann", "Martin",  "Bernard",   "Dubois",  "Rossi",  "Russo",   "García",   "Martínez", "López",
    "Smith",    "Johnson", "Brown",     "Ivanov",  "Petrov", "O'Brien", "Nakamura", "Tanaka"};
const std::array<const char*, 20> kChineseLast = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                                  "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
const std::array<const char*, 22> kChineseFirst = {"伟", "芳",   "娜", "敏", "静", "丽",  "强", "磊",
                                                   "军", "洋",   "勇", "艳", "杰", "娟",  "涛", "明",
                                                   "超", "秀英", "霞", "平", "刚", "桂英"};
const std::array<const char*, 12> kCities = {"Berlin", "München", "Hamburg", "Paris", "Lyon",  "Roma",
                                             "Madrid", "London",  "Beijing", "上海",  "Tokyo", "Wien"};
const std::array<const char*, 8> kCountries = {"DE", "DE", "FR", "IT", "ES", "GB", "CN", "JP"};
const std::array<const char*, 6> kReviewers = {"dr.adams",  "dr.baker", "dr.chen",
                                               "dr.dupont", "dr.ito",   "dr.weber"};
const std::array<const char*, 4> kStudyTypes = {"Routine EEG", "Long-term EEG", "Sleep study", "EMG"};
const std::array<const char*, 5> kVisits = {"Baseline", "Follow-up 1", "Follow-up 2", "Pre-op", "Post-op"};
const std::array<const char*, 6> kDiagnoses = {"Epilepsy",     "Syncope",    "Migraine",
                                               "Sleep apnoea", "Narcolepsy", "Normal"};
const std::array<const char*, 4> kWards = {"Neurology", "Paediatrics", "ICU", "Outpatients"};
const std::array<const char*, 6> kMedications = {"Levetiracetam", "Valproate",  "Lamotrigine",
                                                 "Carbamazepine", "Topiramate", "None"};

// "YYYY-MM-DD HH:MM:SS" of a Unix time.
std::string DateText(int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

SqliteRows& SqliteRows::BindDate(int i, int64_t unixTime) {
  m_statement.Bind(i, DateText(unixTime));
  return *this;
}

SeamRows::SeamRows(ado::ConnectionPtr connection, const char* sql) : m_connection(std::move(connection)) {
  const std::wstring text = rz::FromUtf8(sql);
  const size_t values = text.find(L"VALUES ");
  m_head = text.substr(0, values + 7);
  m_tuple = text.substr(values + 7);
  const size_t columns = static_cast<size_t>(std::count(m_tuple.begin(), m_tuple.end(), L'?'));
  m_row.resize(columns);
  // SQL Server takes at most 2100 parameters a statement.
  m_rowsPerStatement = std::max<size_t>(1, std::min<size_t>(100, 2000 / columns));
}

SeamRows& SeamRows::BindDate(int i, int64_t unixTime) {
  // OLE automation dates count days from 30 December 1899, 25569 days
  // before 1970.
  return Put(i, ado::adDBTimeStamp, _variant_t::Date(static_cast<double>(unixTime) / 86400.0 + 25569.0));
}

std::wstring SeamRows::Text(size_t rows) const {
  std::wstring text = m_head;
  for (size_t r = 0; r < rows; ++r) text += (r ? L"," : L"") + m_tuple;
  return text;
}

void SeamRows::RunAndReset() {
  m_waiting.insert(m_waiting.end(), m_row.begin(), m_row.end());
  if (m_waiting.size() >= m_rowsPerStatement * m_row.size()) Finish();
}

void SeamRows::Finish() {
  if (m_waiting.empty()) return;
  const size_t rows = m_waiting.size() / m_row.size();
  const bool full = rows == m_rowsPerStatement;
  ado::CommandPtr command = full ? m_full : nullptr;
  if (!command) {
    command = ado::Command::Create();
    command->PutRefActiveConnection(m_connection);
    command->PutCommandText(Text(rows));
    command->PutPrepared(full);
    for (const auto& [type, value] : m_waiting)
      command->AppendParameter(command->CreateParameter(L"", type, ado::adParamInput, 0));
    if (full) m_full = command;
  }
  for (size_t i = 0; i < m_waiting.size(); ++i)
    command->GetParameter(static_cast<long>(i)).PutValue(m_waiting[i].second);
  command->Execute(nullptr, static_cast<long>(ado::adCmdText) | ado::adExecuteNoRecords);
  m_waiting.clear();
}

constexpr int64_t kDay = 86400;
constexpr int64_t kYear = 365 * kDay;

// The time line of a generated database: studies and changes in the sixteen
// years before `end`, patients born 5 to 95 years before it.
struct Period {
  explicit Period(LocalSeconds asOf) : end(asOf), today(asOf - ((asOf % kDay) + kDay) % kDay) {}
  static constexpr int64_t kSpanDays = 16 * 365 + 4;
  LocalSeconds end;    // no generated date is later
  LocalSeconds today;  // midnight at the start of end's day
  LocalSeconds Start() const { return end - kSpanDays * kDay; }
  // A day (at midnight) of the span, the last one the day before today.
  LocalSeconds Day(int64_t index) const { return today - (kSpanDays - index) * kDay; }
  LocalSeconds Birth(int64_t daysBack) const { return today - 5 * kYear - daysBack * kDay; }
  LocalSeconds AtMost(LocalSeconds t) const { return std::min(t, end); }
};

// Calls the caller's progress callback about 200 times over a generation.
class Progress {
 public:
  Progress(std::function<void(int64_t, int64_t)> callback, int64_t total)
      : m_callback(std::move(callback)), m_total(total), m_step(std::max<int64_t>(1, total / 200)) {}
  // One more row is in.
  void Tick() {
    ++m_done;
    if (m_callback && (m_done % m_step == 0 || m_done == m_total)) m_callback(m_done, m_total);
  }

 private:
  std::function<void(int64_t, int64_t)> m_callback;
  int64_t m_total;
  int64_t m_step;
  int64_t m_done = 0;
};

// Inserts `count` patients, about `chineseShare` of them with Chinese names;
// returns their GUIDs.
template <class Rows, class Target>
std::vector<std::string> InsertPatients(Target& target, Random& rng, int64_t count, double chineseShare,
                                        const Period& period, Progress& progress) {
  std::vector<std::string> guids;
  guids.reserve(static_cast<size_t>(count));
  Rows insert(target,
              "INSERT INTO tblPatient(PatientGUID,Gender,BirthDate,FirstName,LastName,MiddleName,Address1,"
              "City,State,Country,Zip,Telephone,RefPhys,BillingID,LastModified) "
              "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (int64_t p = 0; p < count; ++p) {
    std::string guid = rng.Guid();
    const bool chinese = rng.Chance(chineseShare);
    std::string first = chinese ? rng.Pick(kChineseFirst) : rng.Pick(kLatinFirst);
    std::string last = chinese ? rng.Pick(kChineseLast) : rng.Pick(kLatinLast);
    const int64_t birth = period.Birth(rng.Below(int64_t{90} * 365));
    insert.Bind(1, guid).Bind(2, rng.Below(3)).BindDate(3, birth).Bind(4, first).Bind(5, last);
    if (rng.Chance(0.2))
      insert.Bind(6,
                  chinese ? std::string(rng.Pick(kChineseFirst)) : std::string(1, char('A' + rng.Below(26))));
    else
      insert.BindNull(6);
    insert.Bind(7, std::to_string(1 + rng.Below(200)) + " Main Street");
    const int64_t city = rng.Below(static_cast<int64_t>(kCities.size()));
    insert.Bind(8, kCities[static_cast<size_t>(city)]).BindNull(9);
    insert.Bind(10, rng.Pick(kCountries)).Bind(11, std::to_string(10000 + rng.Below(89999)));
    insert.Bind(12, "+49 30 " + std::to_string(1000000 + rng.Below(8999999)));
    insert.Bind(13, rng.Pick(kReviewers)).Bind(14, "B" + std::to_string(100000 + p));
    insert.BindDate(15, period.Day(rng.Below(Period::kSpanDays)));
    insert.RunAndReset();
    guids.push_back(std::move(guid));
    progress.Tick();
  }
  insert.Finish();
  return guids;
}

// The custom field values of one study: a diagnosis, half the time a ward,
// and up to three medications.
template <class Rows>
void InsertCustomFields(Rows& custom, Random& rng, const std::string& study, const std::string& source) {
  custom.Bind(1, study).Bind(2, source);
  custom.Bind(3, "Diagnosis").Bind(4, rng.Pick(kDiagnoses)).RunAndReset();
  if (rng.Chance(0.5))
    custom.Bind(1, study).Bind(2, source).Bind(3, "Ward").Bind(4, rng.Pick(kWards)).RunAndReset();
  for (int64_t m = rng.Below(4); m > 0; --m)
    custom.Bind(1, study).Bind(2, source).Bind(3, "Medication").Bind(4, rng.Pick(kMedications)).RunAndReset();
}

// Inserts `count` studies of the patients (some the follow-up of the study
// before), each with its custom field values.
template <class Rows, class Target>
void InsertStudies(Target& target, Random& rng, const std::vector<std::string>& patientGuids, int64_t count,
                   const Period& period, Progress& progress) {
  Rows study(
      target,
      "INSERT INTO tblStudy(StudyGUID,PatientGUID,StudyTypeID,StudyTypeName,StudyName,EegNo,ParentStudy,"
      "CreationTime,Duration,RecordTime,ArchGUID,LastModified,StudyGroup,Reviewer,ToBeReviewedBy,"
      "ReportedStatus,Creator,OrderName,VisitName,SourceDB,StudyFlags) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  Rows custom(target,
              "INSERT INTO tblCustomFieldValues(ParentID,SourceDB,FieldName,FieldValue) VALUES (?,?,?,?)");
  const std::string source = rz::ToUtf8(kSourceDB);
  const int64_t patients = static_cast<int64_t>(patientGuids.size());
  std::string previousStudy;
  for (int64_t s = 0; s < count; ++s) {
    std::string guid = rng.Guid();
    const int64_t type = rng.Below(static_cast<int64_t>(kStudyTypes.size()));
    // Spread over the whole span, with a few more in the last week and on
    // the last day, so that "today" and "this week" find studies at any
    // hour.
    const bool lastDay = rng.Chance(0.002) && period.end > period.today;
    const bool lastWeek = rng.Chance(0.01);
    const int64_t from = lastDay ? period.today : lastWeek ? period.end - 7 * kDay : period.Start();
    const int64_t created = from + rng.Below(period.end - from);
    const int64_t duration = 600 + rng.Below(int64_t{3} * 3600);
    study.Bind(1, guid).Bind(2, patientGuids[static_cast<size_t>(rng.Below(patients))]);
    study.Bind(3, type + 1).Bind(4, kStudyTypes[static_cast<size_t>(type)]);
    study.Bind(5, std::string(kStudyTypes[static_cast<size_t>(type)]) + " " + std::to_string(s + 1));
    study.Bind(6, "E" + std::to_string(100000 + s));
    if (!previousStudy.empty() && rng.Chance(0.05))
      study.Bind(7, previousStudy);
    else
      study.BindNull(7);
    study.BindDate(8, created).Bind(9, duration);
    study.BindDate(10, period.AtMost(created + 60 + rng.Below(3600)));
    study.Bind(11, rng.Guid()).BindDate(12, period.AtMost(created + rng.Below(30) * kDay));
    study.Bind(13, 1 + rng.Below(5));
    if (rng.Chance(0.9))
      study.Bind(14, rng.Pick(kReviewers));
    else
      study.BindNull(14);
    if (rng.Chance(0.3))
      study.Bind(15, rng.Pick(kReviewers));
    else
      study.BindNull(15);
    study.Bind(16, rng.Below(4)).Bind(17, rng.Pick(kReviewers));
    study.Bind(18, "ORD-" + std::to_string(rng.Below(100000))).Bind(19, rng.Pick(kVisits));
    study.Bind(20, source).Bind(21, rng.Below(16));
    study.RunAndReset();
    InsertCustomFields(custom, rng, guid, source);
    previousStudy = std::move(guid);
    progress.Tick();
  }
  study.Finish();
  custom.Finish();
}

// Builds the indexes and statistics, makes the file durable and closes it:
// the last connection folds the write-ahead log in and removes it.
void CompleteAndClose(Db& db, const GeneratorOptions& options) {
  if (options.phase) options.phase("indexes");
  db.Exec(kIndexes);
  if (options.phase) options.phase("analysis");
  db.Exec("ANALYZE");
  db.Exec("PRAGMA synchronous=FULL");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db.Close();
}

// Replaces the database at `path` with the complete one at `building`.
void MoveIntoPlace(const std::string& building, const std::string& path) {
  // A log left by the database being replaced would otherwise be applied to
  // the new file.
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  if (std::rename(building.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot move the new database to " + path + ": " + std::strerror(errno));
}

// The files of a database being built.
constexpr const char* kBuildingSuffixes[] = {"", "-wal", "-shm", "-journal"};

// The files the signal handler removes: fixed buffers, since a handler may
// neither allocate nor lock. One generation of a process at a time arms it.
constexpr size_t kMaxPath = 4096;
char g_removeOnSignal[std::size(kBuildingSuffixes)][kMaxPath];
std::atomic<bool> g_armed{false};

extern "C" void RemoveBuildingFilesAndEnd(int signal) {
  if (g_armed.load()) {
    for (const char* file : g_removeOnSignal) unlink(file);
  }
  // SA_RESETHAND has restored the default action: the signal, pending until
  // the handler returns, then ends the process as it would have.
  raise(signal);
}

// While it lives, SIGINT and SIGTERM remove the files of the database being
// built at once, then end the process as they would have. Signals that the
// process handles, ignores or blocks itself are left to it.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& building) {
    if (building.size() + 16 > kMaxPath || g_armed.exchange(true)) return;
    m_armed = true;
    for (size_t i = 0; i < std::size(kBuildingSuffixes); ++i)
      std::snprintf(g_removeOnSignal[i], kMaxPath, "%s%s", building.c_str(), kBuildingSuffixes[i]);
    struct sigaction action {};
    action.sa_handler = RemoveBuildingFilesAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction previous {};
      m_installed[i] = sigaction(kSignals[i], nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
                       !(previous.sa_flags & SA_SIGINFO) && sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }
  ~RemoveOnSignal() {
    if (!m_armed) return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
      if (m_installed[i]) sigaction(kSignals[i], &fallback, nullptr);
    g_armed.store(false);
  }
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
  bool m_armed = false;
  bool m_installed[std::size(kSignals)] = {};
};

}  // namespace

void CreateSampleSchema(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  Db db(path);
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec(kSchema);
  db.Exec(kIndexes);
  db.Exec("INSERT INTO tblVersion(SchemaVersion) VALUES ('1.0')");
}

void RemoveGenerationLeftovers(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = target.filename().string() + kGeneratingSuffix;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<name>.generating-<pid>" and the journal files beside it.
    const std::string rest = name.substr(prefix.size());
    char* digitsEnd = nullptr;
    const long pid = std::strtol(rest.c_str(), &digitsEnd, 10);
    if (digitsEnd == rest.c_str() || pid <= 0) continue;
    if (pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) == 0)
      continue;  // still at work
    if (pid != static_cast<long>(getpid()) && errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

LocalSeconds LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<LocalSeconds>(timegm(&tm));
}

void GenerateSampleDatabase(const std::string& path, const GeneratorOptions& options) {
  if (options.studies < 0) throw std::runtime_error("sample database: negative number of studies");
  // The database is built beside the target and renamed into place only when
  // complete, so that an interrupted run never leaves a half-built database
  // where a listing would find it; what it leaves, the next run removes.
  RemoveGenerationLeftovers(path);
  const std::string building = path + kGeneratingSuffix + std::to_string(getpid());
  auto removeBuilding = [&] {
    for (const char* suffix : kBuildingSuffixes) std::remove((building + suffix).c_str());
  };
  const RemoveOnSignal removeOnSignal(building);
  try {
    removeBuilding();
    Db db(building);
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA synchronous=OFF");
    db.Exec(kSchema);
    db.Exec("INSERT INTO tblVersion(SchemaVersion) VALUES ('1.0')");
    db.Exec("BEGIN");
    Random rng(options.seed);
    const Period period(options.asOf.value_or(LocalNow()));
    const int64_t patients = options.studies > 0 ? std::max<int64_t>(1, options.studies / 10) : 0;
    Progress progress(options.progress, patients + options.studies);
    const std::vector<std::string> patientGuids =
        InsertPatients<SqliteRows>(db, rng, patients, options.chineseShare, period, progress);
    InsertStudies<SqliteRows>(db, rng, patientGuids, options.studies, period, progress);
    db.Exec("COMMIT");
    CompleteAndClose(db, options);
    MoveIntoPlace(building, path);
  } catch (...) {
    removeBuilding();
    throw;
  }
}

void GenerateSampleData(const ado::ConnectionPtr& connection, const GeneratorOptions& options) {
  if (options.studies < 0) throw std::runtime_error("sample database: negative number of studies");
  const auto run = [&](const std::wstring& sql) { CSQLHelper::ExecuteNonQuery(connection, sql, nullptr); };
  // One transaction: a generation that fails leaves the database as it was.
  connection->BeginTrans();
  try {
    for (const wchar_t* sql : kSeamSchema) run(sql);
    Random rng(options.seed);
    const Period period(options.asOf.value_or(LocalNow()));
    const int64_t patients = options.studies > 0 ? std::max<int64_t>(1, options.studies / 10) : 0;
    Progress progress(options.progress, patients + options.studies);
    const std::vector<std::string> patientGuids =
        InsertPatients<SeamRows>(connection, rng, patients, options.chineseShare, period, progress);
    InsertStudies<SeamRows>(connection, rng, patientGuids, options.studies, period, progress);
    if (options.phase) options.phase("indexes");
    const std::wstring indexes = rz::FromUtf8(kIndexes);
    for (size_t start = 0; start < indexes.size();) {
      size_t end = indexes.find(L';', start);
      if (end == std::wstring::npos) end = indexes.size();
      const std::wstring statement = rz::Trim(indexes.substr(start, end - start));
      if (!statement.empty()) run(statement);
      start = end + 1;
    }
    // The planner's statistics of what was just loaded: a server plans the
    // first listings with them, not with the guesses it makes for new tables.
    if (options.phase) options.phase("analysis");
    for (const wchar_t* table : {L"tblPatient", L"tblStudy", L"tblCustomFieldValues"})
      run(std::wstring(L"UPDATE STATISTICS ") + table);
    connection->CommitTrans();
  } catch (...) {
    try {
      connection->RollbackTrans();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one to report
    }
    throw;
  }
}

std::function<void(int64_t, int64_t)> TerminalProgressBar(const std::string& label) {
  if (!isatty(STDERR_FILENO)) return {};
  return [label](int64_t done, int64_t total) {
    const int width = 40;
    const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label.c_str(),
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(),
                 total > 0 ? static_cast<int>(100 * done / total) : 100);
    if (done >= total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

std::function<void(const std::string&)> TerminalPhaseLines(const std::string& label) {
  if (!isatty(STDERR_FILENO)) return {};
  return [label](const std::string& phase) {
    const char* text = phase == "indexes"    ? "building the indexes"
                       : phase == "analysis" ? "analysing the tables"
                                             : phase.c_str();
    std::fprintf(stderr, "%s: %s...\n", label.c_str(), text);
    std::fflush(stderr);
  };
}

}  // namespace samplehost
