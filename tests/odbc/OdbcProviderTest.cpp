// The ODBC provider through the real driver manager and Debian's SQLite ODBC
// driver: values both ways, block reading, row counts, long values, updates
// and errors, for static (scrollable) and forward-only reading alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"
#include "providers/odbc/OdbcProvider.h"
#include "providers/odbc/OdbcValues.h"
#include "tests/odbc/OdbcTestSupport.h"

using ado::provider::IConnection;
using ado::provider::ICursor;
using ado::provider::ParamBinding;
using odbc_provider::OdbcOptions;
using odbc_provider::OdbcProvider;

namespace {

// Runs a statement that yields no rows and returns the count the provider writes through affected.
// The starting value of -2 comes back unchanged if the provider never writes it. A non-null cursor
// fails the test and reports the SQL text in UTF-8.
long Exec(IConnection& connection, const std::wstring& sql, const std::vector<ParamBinding>& params = {}) {
  long affected = -2;
  auto cursor = connection.Prepare(sql)->Execute(params, false, &affected);
  EXPECT_EQ(cursor, nullptr) << rz::ToUtf8(sql);
  return affected;
}

// Runs a row-returning statement. updatable asks for a cursor whose Update works, and nullptr
// skips the affected count. A null cursor fails the test but is still returned to the caller.
std::unique_ptr<ICursor> Query(IConnection& connection, const std::wstring& sql, bool updatable = false,
                               const std::vector<ParamBinding>& params = {}) {
  auto cursor = connection.Prepare(sql)->Execute(params, updatable, nullptr);
  EXPECT_NE(cursor, nullptr) << rz::ToUtf8(sql);
  return cursor;
}

// Fetch appends values row by row, each row holding ColumnCount entries. So 3 rows of 7 columns
// give 21 entries, and entry r*cols+c is row r, column c. The row count Fetch returns is dropped
// here; callers read the vector's size instead.
std::vector<_variant_t> Rows(ICursor& cursor, size_t first, size_t count) {
  std::vector<_variant_t> out;
  cursor.Fetch(first, count, out);
  return out;
}

// A size of 0 is passed for fixed-width types. Text parameters give a size such as 64.
ParamBinding Param(ado::DataTypeEnum type, _variant_t value, long size = 0) {
  ParamBinding binding;
  binding.type = type;
  binding.size = size;
  binding.value = std::move(value);
  return binding;
}

// ---------------------------------------------------------------------------

TEST(OdbcProviderAccepts, ChoosesByConnectionStringKeywords) {
  // Accepts recognises the ODBC keywords Driver, DSN and Server, whatever their case or
  // surrounding spaces. A braced value is one value: "DSN={a;b}" is accepted, but "Driver=" inside
  // "Database={...}" does not count. Strings with Provider=, bare paths and OLE DB style Data
  // Source strings are refused.
  const struct {
    const wchar_t* text;
    bool accepted;
  } cases[] = {
      {L"Driver={ODBC Driver 18 for SQL Server};Server=db1;Database=x", true},
      {L"DSN=clinic;UID=a", true},
      {L"Server=db1;Trusted_Connection=yes", true},
      {L" driver = {FreeTDS} ; server=db1", true},
      {L"Database=x;DSN={a;b}", true},
      {L"Provider=SQLite;Data Source=/tmp/x.db", false},
      {L"Provider=SQLOLEDB;Server=db1", false},
      {L"/var/lib/clinic.db", false},
      {L"Data Source=db1;Initial Catalog=x", false},
      {L"Database={Driver=x}", false},
  };
  // Default options. Accepts depends only on the text.
  OdbcProvider provider;
  for (const auto& c : cases) EXPECT_EQ(provider.Accepts(c.text), c.accepted) << rz::ToUtf8(c.text);
}

TEST(OdbcConnectionString, AsksForTheImpersonatedDomainAccount) {
  // The password holds a semicolon, so the expected strings carry it braced as {pa;ss}.
  const rz::ImpersonatedAccount account{L"svc", L"CORP", L"pa;ss"};
  const struct {
    const wchar_t* text;
    const rz::ImpersonatedAccount* account;
    const wchar_t* expected;
  } cases[] = {
      // Not impersonating: unchanged.
      {L"Driver={FreeTDS};Server=db1;Trusted_Connection=yes", nullptr,
       L"Driver={FreeTDS};Server=db1;Trusted_Connection=yes"},
      // FreeTDS: the domain login with its password, the integrated markers and any login dropped.
      {L"Driver={FreeTDS};Server=db1;Port=1433;Trusted_Connection=yes;UID=x;PWD=y", &account,
       L"Driver={FreeTDS};Server=db1;Port=1433;UID=CORP\\svc;PWD={pa;ss};"},
      {L"DSN=clinic;Integrated Security=SSPI;", &account, L"DSN=clinic;UID=CORP\\svc;PWD={pa;ss};"},
      // Microsoft's driver: Kerberos integrated authentication, no login in the string.
      {L"Driver={ODBC Driver 18 for SQL Server};Server=db1,1433;Database=Clinic;Encrypt=yes;UID=x;PWD=y;"
       L"Authentication=SqlPassword",
       &account,
       L"Driver={ODBC Driver 18 for SQL "
       L"Server};Server=db1,1433;Database=Clinic;Encrypt=yes;Trusted_Connection=yes;"},
      {L"Driver=/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.so;Server=db1;Trusted_Connection=yes;",
       &account,
       L"Driver={/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.so};Server=db1;Trusted_Connection=yes;"},
  };
  // User and password are empty here, so only the account can add a login.
  for (const auto& c : cases)
    EXPECT_EQ(odbc_provider::DriverConnectionString(c.text, L"", L"", c.account), c.expected)
        << rz::ToUtf8(c.text);
  // A user and password given to Open are still appended.
  EXPECT_EQ(odbc_provider::DriverConnectionString(L"DSN=a", L"u", L"p", nullptr), L"DSN=a;UID=u;PWD=p;");
  // The seam's own keys never reach the driver.
  EXPECT_EQ(
      odbc_provider::DriverConnectionString(
          L"Driver={My Driver};Connect Timeout=3;Server=db1;Command Timeout=0;PWD={a;b}", L"", L"", nullptr),
      L"Driver={My Driver};Server=db1;PWD={a;b};");
  // Command Timeout is removed while impersonating too, before the domain login is appended.
  EXPECT_EQ(odbc_provider::DriverConnectionString(L"DSN=clinic;Command Timeout=9", L"", L"", &account),
            L"DSN=clinic;UID=CORP\\svc;PWD={pa;ss};");
}

// A DATE counts days from 1899-12-30 plus a fraction of the day. For negative values the whole
// part goes back, but the fraction still runs forward, so -1.25 is the 29th at 06:00. 44380 is
// 2021-07-03, and 9.123 seconds give 123 ms. 0.9999999999 of a day falls short of midnight by
// under a millisecond, so it rounds into the next day.
TEST(OdbcValues, TimestampsRoundTripToTheMillisecond) {
  const struct {
    DATE date;
    int year, month, day, hour, minute, second, ms;
  } cases[] = {
      {0.0, 1899, 12, 30, 0, 0, 0, 0},
      {-1.25, 1899, 12, 29, 6, 0, 0, 0},  // before 1899 the fraction still counts forward
      {44380.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0, 2021, 7, 3, 14, 5, 9, 0},
      {44380.0 + (14 * 3600 + 5 * 60 + 9.123) / 86400.0, 2021, 7, 3, 14, 5, 9, 123},
      {44380.0 + 0.9999999999, 2021, 7, 4, 0, 0, 0, 0},  // rounds into the next day
  };
  for (const auto& c : cases) {
    // ToTimestamp rounds to the nearest millisecond, as the last case shows.
    SQL_TIMESTAMP_STRUCT ts = odbc_provider::ToTimestamp(c.date);
    EXPECT_EQ(ts.year, c.year) << c.date;
    EXPECT_EQ(ts.month, c.month) << c.date;
    EXPECT_EQ(ts.day, c.day) << c.date;
    EXPECT_EQ(ts.hour, c.hour) << c.date;
    EXPECT_EQ(ts.minute, c.minute) << c.date;
    EXPECT_EQ(ts.second, c.second) << c.date;
    // The ODBC fraction field counts nanoseconds, so 123 ms is 123,000,000.
    EXPECT_EQ(ts.fraction, static_cast<SQLUINTEGER>(c.ms) * 1000000u) << c.date;
    // 0.5 / 86400000 of a day is half a millisecond, the most that rounding to milliseconds can
    // lose.
    EXPECT_NEAR(odbc_provider::FromTimestamp(ts), c.date, 0.5 / 86400000.0) << c.date;
  }
  // A billion days lies far beyond any year a timestamp can hold, so conversion throws instead of
  // wrapping.
  EXPECT_THROW(odbc_provider::ToTimestamp(1e9), _com_error);
}

TEST(OdbcHandles, SqlStateClass42IsAnErrorInTheCommand) {
  // Only SQLSTATE class 42 maps to DB_E_ERRORSINCOMMAND. Every other state, including an empty
  // one, becomes E_FAIL.
  EXPECT_EQ(odbc_provider::HResultForState(L"42S02"), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(odbc_provider::HResultForState(L"42000"), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(odbc_provider::HResultForState(L"HY000"), E_FAIL);
  EXPECT_EQ(odbc_provider::HResultForState(L"23000"), E_FAIL);
  EXPECT_EQ(odbc_provider::HResultForState(L""), E_FAIL);
}

TEST(OdbcValues, NumericTextKeepsIntegersExact) {
  // Integer text that fits 32 bits becomes int32. Larger integers become 64-bit, and text with a
  // decimal point becomes a double, so "12.50" equals 12.5.
  EXPECT_EQ(odbc_provider::NumericTextToVariant(L"12"), _variant_t(int32_t{12}));
  EXPECT_EQ(odbc_provider::NumericTextToVariant(L"-5000000000"), _variant_t(-5000000000LL));
  EXPECT_EQ(odbc_provider::NumericTextToVariant(L"12.50"), _variant_t(12.5));
}

// ---------------------------------------------------------------------------

struct Mode {
  // Used as the suffix of each parameterised test's name.
  const char* name;
  bool forwardOnly;
  bool noUpdateTransactions;
};

// Runs each test on a fresh database with static cursors, read forward only,
// and with updates for drivers whose commit closes cursors.
class OdbcProviderTest : public ::testing::TestWithParam<Mode> {
 protected:
  // Each test gets a fresh database and provider. blockRows of 16 keeps blocks small, so 100 or
  // 1000 rows span many blocks; the block-cost checks below depend on that number.
  void SetUp() override {
    if (!odbc_test::DriverAvailable())
      GTEST_SKIP() << "SQLite ODBC driver not installed at " << odbc_test::kDriverPath;
    OdbcOptions options;
    options.forwardOnly = GetParam().forwardOnly;
    options.noUpdateTransactions = GetParam().noUpdateTransactions;
    options.blockRows = 16;
    provider = std::make_unique<OdbcProvider>(options);
    // The connection string is kept so a second connection can open the same database.
    connectionString = odbc_test::NewDatabase();
    connection = provider->Open(connectionString, L"", L"");
  }
  bool ForwardOnly() const { return GetParam().forwardOnly; }

  // Fills table n with ids 0 to rows-1 and labels "row i". BEGIN and COMMIT put all the inserts in
  // one transaction, and the insert is prepared once and executed per row.
  void MakeNumbers(int rows) {
    Exec(*connection, L"CREATE TABLE n (id INTEGER PRIMARY KEY, label VARCHAR(20))");
    Exec(*connection, L"BEGIN");
    auto insert = connection->Prepare(L"INSERT INTO n VALUES (?, ?)");
    for (int i = 0; i < rows; ++i)
      insert->Execute({Param(ado::adInteger, int32_t{i}), Param(ado::adBSTR, rz::Format(L"row %d", i))},
                      false, nullptr);
    Exec(*connection, L"COMMIT");
  }

  // Members are destroyed in reverse order, so the connection goes before the provider that opened
  // it.
  std::unique_ptr<OdbcProvider> provider;
  std::wstring connectionString;
  std::unique_ptr<IConnection> connection;
};

// Every TEST_P runs three times, named Static, ForwardOnly and UpdatesWithoutTransaction after
// Mode::name.
INSTANTIATE_TEST_SUITE_P(Modes, OdbcProviderTest,
                         ::testing::Values(Mode{"Static", false, false}, Mode{"ForwardOnly", true, false},
                                           Mode{"UpdatesWithoutTransaction", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OdbcProviderTest, CapabilitiesDescribeTheDriver) {
  const auto& caps = connection->GetCapabilities();
  // Scrolling follows the forwardOnly option, while updatable stays true in every mode.
  EXPECT_EQ(caps.scrollable, !ForwardOnly());
  EXPECT_FALSE(caps.sqlServerDialect);  // the DBMS is SQLite
  EXPECT_FALSE(caps.batches);
  EXPECT_TRUE(caps.updatable);
}

TEST_P(OdbcProviderTest, TypedParametersAndValuesRoundTrip) {
  Exec(*connection,
       L"CREATE TABLE v (id INTEGER PRIMARY KEY, t VARCHAR(50), s SMALLINT, i INTEGER, d DATETIME, "
       L"r DOUBLE, b BLOB, big BIGINT)");
  // The text mixes accented, CJK and non-BMP characters with single quotes. It checks that values
  // travel intact through parameters.
  const std::wstring text = L"Müller 张伟 \U0001F600 'quoted'";
  // 9.25 seconds puts 250 ms in the time, so millisecond precision is exercised.
  const DATE when = 44380.0 + (14 * 3600 + 5 * 60 + 9.25) / 86400.0;
  EXPECT_EQ(
      1, Exec(*connection, L"INSERT INTO v (id, t, s, i, d) VALUES (1, ?, ?, ?, ?)",
              {Param(ado::adBSTR, text, 64), Param(ado::adSmallInt, int16_t{-7}),
               Param(ado::adInteger, int32_t{123456}), Param(ado::adDBTimeStamp, _variant_t::Date(when))}));
  // NULLs of every parameter type, and a number bound to a text parameter.
  Exec(*connection, L"INSERT INTO v (id, t, s, i, d) VALUES (2, ?, ?, ?, ?)",
       {Param(ado::adBSTR, _variant_t::Null(), 64), Param(ado::adSmallInt, _variant_t::Null()),
        Param(ado::adInteger, _variant_t::Null()), Param(ado::adDBTimeStamp, _variant_t::Null())});
  // Binding int32 42 to a text parameter stores the text "42", as entry 14 shows. The literal
  // 5000000000 does not fit 32 bits.
  Exec(*connection, L"INSERT INTO v (id, t, r, b, big) VALUES (3, ?, 2.5, x'00ff10', 5000000000)",
       {Param(ado::adBSTR, int32_t{42}, 64)});

  auto cursor = Query(*connection, L"SELECT t, s, i, d, r, b, big FROM v ORDER BY id");
  ASSERT_EQ(cursor->ColumnCount(), 7u);
  EXPECT_EQ(cursor->Column(0).name, L"t");
  // A DATETIME column reports VT_DATE as its declared type, though SQLite stores it untyped.
  EXPECT_EQ(cursor->Column(3).declaredType, VT_DATE);
  auto rows = Rows(*cursor, 0, 3);
  // Three rows of seven columns give 21 values.
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows[0], _variant_t(text));
  EXPECT_EQ(rows[1], _variant_t(int16_t{-7}));
  EXPECT_EQ(rows[2], _variant_t(int32_t{123456}));
  ASSERT_EQ(rows[3].vt(), VT_DATE);
  EXPECT_NEAR(rows[3].date(), when, 0.5 / 86400000.0);
  // Row 2 fills entries 7 to 13. r, b and big were never inserted, so they are NULL too.
  for (int c = 0; c < 7; ++c) EXPECT_TRUE(rows[7 + c].IsNull()) << "column " << c;
  // Row 3 starts at entry 14. 18, 19 and 20 are r, b and big, and big comes back as a 64-bit
  // integer.
  EXPECT_EQ(rows[14], _variant_t(L"42"));
  EXPECT_EQ(rows[18], _variant_t(2.5));
  EXPECT_EQ(rows[19], _variant_t(std::vector<uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(rows[20], _variant_t(5000000000LL));
}

TEST_P(OdbcProviderTest, ParameterThatDoesNotConvertThrows) {
  Exec(*connection, L"CREATE TABLE p (s SMALLINT)");
  auto statement = connection->Prepare(L"INSERT INTO p VALUES (?)");
  // 70000 exceeds SMALLINT's upper bound of 32767, and "abc" is no number. Both fail while
  // binding, and afterwards the same statement still executes.
  EXPECT_THROW(statement->Execute({Param(ado::adSmallInt, int32_t{70000})}, false, nullptr), _com_error);
  EXPECT_THROW(statement->Execute({Param(ado::adSmallInt, _variant_t(L"abc"))}, false, nullptr), _com_error);
  long affected = 0;
  statement->Execute({Param(ado::adSmallInt, int32_t{5})}, false, &affected);  // the statement still works
  EXPECT_EQ(affected, 1);
}

TEST_P(OdbcProviderTest, ReadsBlocksOnDemandAtAnyPosition) {
  MakeNumbers(1000);
  auto cursor = Query(*connection, L"SELECT id, label FROM n ORDER BY id");
  // RowsFetchedFromDriver is a running total shared by every cursor, so only differences are
  // compared.
  const uint64_t before = odbc_provider::RowsFetchedFromDriver();
  auto first = Rows(*cursor, 0, 10);
  // Ten rows of two columns. Entry 18 is the id of row 9.
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[18], _variant_t(int32_t{9}));
  EXPECT_LE(odbc_provider::RowsFetchedFromDriver() - before, 16u) << "the first rows cost one block";

  // Entry 2*r holds the id of row 500+r.
  auto middle = Rows(*cursor, 500, 40);  // spans three blocks
  ASSERT_EQ(middle.size(), 80u);
  for (int r = 0; r < 40; ++r) EXPECT_EQ(middle[2 * r], _variant_t(int32_t{500 + r}));
  // Reading rows that lie before the last position works in forward-only mode as well.
  auto back = Rows(*cursor, 3, 1);  // earlier rows again
  EXPECT_EQ(back[1], _variant_t(L"row 3"));
  std::vector<_variant_t> tail;
  // Fetch returns the rows it delivered. 990 plus 30 passes the 1000 rows, so only 10 come back.
  EXPECT_EQ(cursor->Fetch(990, 30, tail), 10u);  // cut short at the end
  EXPECT_EQ(tail.back(), _variant_t(L"row 999"));
  EXPECT_EQ(cursor->RowCount(), 1000u);
  std::vector<_variant_t> none;
  // A fetch starting at the row count yields nothing and does not throw.
  EXPECT_EQ(cursor->Fetch(1000, 5, none), 0u);
}

TEST_P(OdbcProviderTest, RowCountAtBlockBoundaries) {
  MakeNumbers(100);
  // The counts sit on both sides of 16-row block edges, plus the empty result. Counting must not
  // spoil later reads, forward-only mode included.
  for (int count : {0, 1, 15, 16, 17, 32, 33, 64, 100}) {
    auto cursor = Query(*connection, rz::Format(L"SELECT id FROM n WHERE id < %d", count));
    EXPECT_EQ(cursor->RowCount(), static_cast<size_t>(count));
    auto rows = Rows(*cursor, 0, 200);  // still readable after counting
    EXPECT_EQ(rows.size(), static_cast<size_t>(count));
  }
}

TEST_P(OdbcProviderTest, LongValuesArriveWhole) {
  // SQLite does not enforce VARCHAR lengths, so id 7 stores 16 characters in short. The provider
  // must return them whole rather than cut them to the declared size.
  Exec(*connection, L"CREATE TABLE l (id INTEGER PRIMARY KEY, short VARCHAR(4), note TEXT, b BLOB)");
  const std::wstring longText(10000, L'x');
  std::vector<uint8_t> blob(3000);
  // i * 7 wraps modulo 256, giving a varied byte pattern.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  for (int id = 1; id <= 20; ++id)
    Exec(*connection, L"INSERT INTO l VALUES (?, ?, ?, NULL)",
         {Param(ado::adInteger, int32_t{id}), Param(ado::adBSTR, id == 7 ? L"longer than four" : L"ok"),
          Param(ado::adBSTR, id == 9 ? longText : L"n")});
  // The blob is written through an updatable cursor's Update, not through a parameter. Row 0 of
  // that cursor is the single row with id 9.
  auto update = connection->Prepare(L"SELECT id, b FROM l WHERE id = 9");
  auto blobRows = update->Execute({}, true, nullptr);
  blobRows->Update(0, {{1, _variant_t(blob)}});

  auto cursor = Query(*connection, L"SELECT short, note, b FROM l ORDER BY id");
  auto rows = Rows(*cursor, 0, 20);
  ASSERT_EQ(rows.size(), 60u);
  // Row index 6 is id 7. Entries 8*3+1 and 8*3+2 are the note and blob of id 9.
  EXPECT_EQ(rows[6 * 3], _variant_t(L"longer than four"));
  EXPECT_EQ(rows[8 * 3 + 1], _variant_t(longText));
  EXPECT_EQ(rows[8 * 3 + 2], _variant_t(blob));
  EXPECT_EQ(rows[0], _variant_t(L"ok"));
}

TEST_P(OdbcProviderTest, UpdateReachesTheRowByItsKey) {
  MakeNumbers(40);
  // Column 1 comes from the primary key, so it is the key. twice is an expression with no base
  // column.
  auto cursor = Query(*connection, L"SELECT label, id, id * 2 AS twice FROM n ORDER BY id", true);
  EXPECT_TRUE(cursor->Column(1).isKey);
  EXPECT_FALSE(cursor->Column(0).isKey);
  EXPECT_EQ(cursor->Column(0).baseTable, L"n");
  // Only the first block is read. Rows 30 and 31 lie beyond the 16 rows that read costs, yet
  // Update addresses them by position.
  Rows(*cursor, 0, 5);
  cursor->Update(30, {{0, _variant_t(L"changed")}});
  cursor->Update(31, {{0, _variant_t::Null()}});
  EXPECT_EQ(Rows(*cursor, 30, 1)[0], _variant_t(L"changed"));  // the cursor shows its own change
  EXPECT_TRUE(Rows(*cursor, 31, 1)[0].IsNull());
  EXPECT_EQ(Rows(*cursor, 29, 1)[0], _variant_t(L"row 29"));

  // A separate query shows the changes reached the table, not just the cursor's copy.
  auto check = Query(*connection, L"SELECT label FROM n WHERE id IN (30, 31) ORDER BY id");
  auto stored = Rows(*check, 0, 2);
  EXPECT_EQ(stored[0], _variant_t(L"changed"));
  EXPECT_TRUE(stored[1].IsNull());

  try {
    // Column 2 is the expression twice. The error is adErrFeatureNotAvailable, and its description
    // names the column.
    cursor->Update(2, {{2, _variant_t(int32_t{1})}});
    FAIL() << "an expression column cannot be updated";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), adErrFeatureNotAvailable);
    EXPECT_NE(e.Description().find(L"twice"), std::wstring::npos) << rz::ToUtf8(e.Description());
  }
}

TEST_P(OdbcProviderTest, UpdatesAreOptimisticAndAllOrNothing) {
  // Without a key, a row is found by matching every value the cursor read. Ordered by a, row 0 is
  // 'other' and rows 1 and 2 are the identical 'same' pair.
  Exec(*connection, L"CREATE TABLE k (a VARCHAR(10), b INTEGER)");  // no primary key
  Exec(*connection, L"INSERT INTO k VALUES ('same', 1), ('same', 1), ('other', 2)");
  auto cursor = Query(*connection, L"SELECT a, b FROM k ORDER BY a", true);
  auto expectFailure = [&](size_t row, const wchar_t* start) {
    try {
      cursor->Update(row, {{1, _variant_t(int32_t{9})}});
      ADD_FAILURE() << "update of row " << row << " should fail";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
      // rfind with position 0 returns 0 only when the description begins with start.
      EXPECT_EQ(e.Description().rfind(start, 0), 0u) << rz::ToUtf8(e.Description());
    }
  };
  // Both 'same' rows match the old values, so the update is refused rather than changing two rows.
  expectFailure(1, L"Key column information is insufficient");  // two rows match: nothing changes
  auto other = provider->Open(connectionString, L"", L"");
  // Another connection changes row 'other' after it was read, so its old values no longer match
  // any row.
  Exec(*other, L"UPDATE k SET b = 3 WHERE a = 'other'");
  expectFailure(0, L"Row cannot be located for updating");  // changed since it was read
  auto check = Query(*connection, L"SELECT b FROM k ORDER BY b");
  auto stored = Rows(*check, 0, 3);
  // b values 1, 1 and 3 show that neither failed update changed anything.
  EXPECT_EQ(stored, (std::vector<_variant_t>{int32_t{1}, int32_t{1}, int32_t{3}}));

  auto readOnly = Query(*connection, L"SELECT a, b FROM k");
  // A cursor opened without updatable refuses Update.
  EXPECT_THROW(readOnly->Update(0, {{1, _variant_t(int32_t{9})}}), _com_error);
}

// One prepared statement yields two independent cursors. The second execution leaves the first
// one's rows and count intact: 40 rows from id 10, 10 rows from id 40.
TEST_P(OdbcProviderTest, StatementRunsAgainWhileItsCursorIsOpen) {
  MakeNumbers(50);
  auto statement = connection->Prepare(L"SELECT id FROM n WHERE id >= ? ORDER BY id");
  auto a = statement->Execute({Param(ado::adInteger, int32_t{10})}, false, nullptr);
  auto b = statement->Execute({Param(ado::adInteger, int32_t{40})}, false, nullptr);
  EXPECT_EQ(Rows(*a, 0, 1)[0], _variant_t(int32_t{10}));
  EXPECT_EQ(Rows(*b, 0, 1)[0], _variant_t(int32_t{40}));
  EXPECT_EQ(a->RowCount(), 40u);
  EXPECT_EQ(b->RowCount(), 10u);
}

TEST_P(OdbcProviderTest, RowsAffectedByChanges) {
  MakeNumbers(10);
  EXPECT_EQ(Exec(*connection, L"UPDATE n SET label = 'x' WHERE id < 4"), 4);
  // An UPDATE that matches nothing reports 0, not -1.
  EXPECT_EQ(Exec(*connection, L"UPDATE n SET label = 'x' WHERE id > 100"), 0);
  EXPECT_EQ(Exec(*connection, L"DELETE FROM n"), 10);
}

TEST_P(OdbcProviderTest, FailuresCarryTheDriversDiagnostics) {
  try {
    connection->Prepare(L"SELECT * FROM missing_table")->Execute({}, false, nullptr);
    FAIL() << "no such table";
  } catch (const _com_error& e) {
    // Either HRESULT that HResultForState can give is accepted. The description must carry the
    // SQLSTATE, the native error and the driver's message naming the table.
    EXPECT_TRUE(e.Error() == E_FAIL || e.Error() == DB_E_ERRORSINCOMMAND);
    const std::wstring text = e.Description();
    EXPECT_NE(text.find(L"SQLSTATE "), std::wstring::npos) << rz::ToUtf8(text);
    EXPECT_NE(text.find(L"native error"), std::wstring::npos) << rz::ToUtf8(text);
    EXPECT_NE(text.find(L"missing_table"), std::wstring::npos) << rz::ToUtf8(text);
  }
}

TEST(OdbcProviderOpen, UnknownDriverFailsWithoutShowingThePassword) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  odbc_test::NewDatabase();  // registers the test driver list
  OdbcProvider provider;
  try {
    // The password holds a semicolon, so it would be braced if it reached the connection string.
    // It must not appear in the error text, though the driver name does.
    provider.Open(L"Driver={No Such Driver};Server=x", L"user", L"s3cret;pwd");
    FAIL() << "the driver does not exist";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
    const std::wstring text = e.Description();
    EXPECT_NE(text.find(L"No Such Driver"), std::wstring::npos) << rz::ToUtf8(text);
    EXPECT_NE(text.find(L"SQLSTATE "), std::wstring::npos) << rz::ToUtf8(text);
    EXPECT_EQ(text.find(L"s3cret"), std::wstring::npos) << rz::ToUtf8(text);
  }
}

TEST(OdbcProviderOpen, TimeoutThatIsNoNumberIsAnInvalidArgument) {
  OdbcProvider provider;
  try {
    // The braced timeout value swallows "PWD=s3cret". The error names the key but must not echo
    // the value.
    provider.Open(L"Driver={Any};Connect Timeout={5;PWD=s3cret}", L"", L"");
    FAIL() << "the timeout is not a number";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), adErrInvalidArgument);
    const std::wstring text = e.Description();
    EXPECT_NE(text.find(L"Connect Timeout"), std::wstring::npos) << rz::ToUtf8(text);
    EXPECT_EQ(text.find(L"s3cret"), std::wstring::npos) << rz::ToUtf8(text);
  }
}

}  // namespace

// Through the seam: the connection string picks this provider, and every
// execution is announced once with its text as sent.
TEST(OdbcProviderSeam, ChosenByConnectionStringAndAnnouncesStatements) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  // The listener captures the local seen by reference. Clearing it before the test returns keeps
  // later executions from touching a destroyed vector.
  ado::SetStatementListener(
      [&](const std::wstring& sql, const std::wstring& sent) { seen.emplace_back(sql, sent); });
  auto connection = ado::Connection::Create();
  connection->Open(odbc_test::NewDatabase());
  EXPECT_FALSE(connection->GetCapabilities().sqlServerDialect);
  connection->Execute(L"CREATE TABLE s (a INTEGER)", nullptr, 0x81);
  auto rs = connection->Execute(L"SELECT a FROM s");
  ado::SetStatementListener({});
  // One announcement per Execute. Opening the connection announces nothing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, L"CREATE TABLE s (a INTEGER)");
  EXPECT_EQ(seen[0].second, seen[0].first);
  EXPECT_EQ(seen[1].second, L"SELECT a FROM s");
  EXPECT_TRUE(rs->IsEOF());
}

// A listing's window (a jump, then the window's rows) costs one block of
// the recordset's cache size, and reading on costs each row once.
TEST(OdbcProviderSeam, ReadsEachRowOnceInBlocksOfTheCacheSize) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  auto connection = ado::Connection::Create();
  connection->Open(odbc_test::NewDatabase());
  connection->Execute(L"CREATE TABLE n (id INTEGER PRIMARY KEY, label VARCHAR(20))", nullptr, 0x81);
  connection->Execute(
      L"WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 999) "
      L"INSERT INTO n SELECT x, 'row ' || x FROM c",
      nullptr, 0x81);
  auto open = [&](long cacheSize) {
    auto command = ado::Command::Create();
    command->PutCommandText(L"SELECT id, label FROM n ORDER BY id");
    command->PutRefActiveConnection(connection);
    auto rs = ado::Recordset::Create();
    // The cache size sets how many rows one driver fetch brings.
    rs->PutCacheSize(cacheSize);
    rs->Open(command, ado::adOpenStatic, ado::adLockReadOnly);
    return rs;
  };
  const _variant_t first(static_cast<int32_t>(ado::adBookmarkFirst));
  const _variant_t current(static_cast<int32_t>(ado::adBookmarkCurrent));

  auto window = open(50);
  uint64_t before = odbc_provider::RowsFetchedFromDriver();
  // Moving 500 from the first row and reading 31 rows covers rows 500 to 530, all inside one
  // 50-row block.
  window->Move(500, first);
  CVariantArray2D rows = window->GetRows(31, current);
  ASSERT_EQ(31u, rows.Rows());
  // At takes the column first and the row second, so (0, 30) is the id of the window's last row.
  EXPECT_EQ(530, rows.At(0, 30).ToInt32());
  EXPECT_EQ(50u, odbc_provider::RowsFetchedFromDriver() - before);

  auto all = open(100);
  // Opening already fetched the first 100-row block before the counter was read. Subtracting 100
  // counts that block in the total.
  before = odbc_provider::RowsFetchedFromDriver() - 100;  // the first block came with Open
  size_t read = 0;
  while (!all->IsEOF()) {
    rows = all->GetRows(100, current);
    // Each batch starts where the previous one ended.
    ASSERT_EQ(static_cast<int32_t>(read), rows.At(0, 0).ToInt32());
    read += rows.Rows();
  }
  EXPECT_EQ(1000u, read);
  // 1000 rows fetched for 1000 rows read means no row was fetched twice.
  EXPECT_EQ(1000u, odbc_provider::RowsFetchedFromDriver() - before);
}

namespace {

// The ODBC provider with one active result per connection forced, chosen
// through the seam by "Provider=RZOneResult;" in front of an ODBC string.
class OneResultProvider : public ado::provider::IProvider {
 public:
  // Wraps a normal ODBC provider whose options force a single active result.
  OneResultProvider()
      : m_inner([] {
          OdbcOptions options;
          options.singleActiveResult = true;
          return options;
        }()) {}
  std::wstring Name() const override { return L"ODBC, one active result"; }
  // Only strings beginning with the prefix are claimed, so plain ODBC strings still reach the
  // ordinary ODBC provider.
  bool Accepts(const std::wstring& text) const override { return text.rfind(kPrefix, 0) == 0; }
  std::unique_ptr<IConnection> Open(const std::wstring& text, const std::wstring& user,
                                    const std::wstring& password) override {
    // The prefix is stripped before the inner provider parses the rest.
    return m_inner.Open(text.substr(std::wcslen(kPrefix)), user, password);
  }
  static constexpr const wchar_t* kPrefix = L"Provider=RZOneResult;";

 private:
  OdbcProvider m_inner;
};

}  // namespace

TEST(OdbcProviderSeam, WithOneActiveResultPerConnectionNoResultStaysOpenBetweenCalls) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  // A function-local static is initialised once, so repeated runs of this test register the
  // provider only once.
  static const bool registered = [] {
    ado::provider::RegisterProvider(std::make_shared<OneResultProvider>());
    return true;
  }();
  ASSERT_TRUE(registered);
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one active result" : "several active results");
    auto connection = ado::Connection::Create();
    connection->Open((single ? std::wstring(OneResultProvider::kPrefix) : L"") + odbc_test::NewDatabase());
    // Multiple active results are reported only when the prefix was not used.
    EXPECT_EQ(!single, connection->GetCapabilities().multipleActiveResults);
    connection->Execute(L"CREATE TABLE n (id INTEGER PRIMARY KEY, label VARCHAR(20))", nullptr, 0x81);
    connection->Execute(
        L"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) "
        L"INSERT INTO n SELECT x, 'row ' || x FROM c",
        nullptr, 0x81);
    // OpenResults counts results currently held open by the driver. Changes are measured from this
    // baseline.
    const int64_t before = odbc_provider::OpenResults();

    auto command = ado::Command::Create();
    command->PutCommandText(L"SELECT id, label FROM n ORDER BY id");
    command->PutRefActiveConnection(connection);
    auto rs = ado::Recordset::Create();
    rs->Open(command, ado::adOpenStatic, ado::adLockOptimistic);
    EXPECT_EQ(1, rs->GetField(0L).GetValue().ToInt32());
    // With one active result, the open recordset holds no driver result. Otherwise it keeps
    // exactly one.
    EXPECT_EQ(before + (single ? 0 : 1), odbc_provider::OpenResults());

    // Other statements run on the connection while the recordset is open,
    // and the recordset still moves and updates.
    EXPECT_EQ(300, connection->Execute(L"SELECT COUNT(*) FROM n")->GetField(0L).GetValue().ToInt32());
    // The COUNT query's result was closed after reading, so the count is back where it was.
    EXPECT_EQ(before + (single ? 0 : 1), odbc_provider::OpenResults());
    // Ids start at 1 here, so moving 249 from the first row lands on id 250.
    rs->Move(249, _variant_t(static_cast<int32_t>(ado::adBookmarkFirst)));
    EXPECT_EQ(250, rs->GetField(0L).GetValue().ToInt32());
    rs->GetField(1L).PutValue(_variant_t(L"changed"));
    // Update writes the changed label to the table, as the next query confirms.
    rs->Update();
    EXPECT_EQ(L"changed",
              connection->Execute(L"SELECT label FROM n WHERE id = 250")->GetField(0L).GetValue().ToString());
    // The record count still covers all 300 rows after the other statements ran.
    EXPECT_EQ(300, rs->GetRecordCount());
    rs->Close();
    // Closing the recordset releases its result, returning the count to the baseline.
    EXPECT_EQ(before, odbc_provider::OpenResults());
  }
}
