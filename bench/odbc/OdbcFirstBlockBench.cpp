// Opening a static result over 10k, 100k and 1M rows and reading its first
// block of 30 rows, through the ODBC provider (driver manager and Debian's
// SQLite ODBC driver) beside the SQLite provider, on the same database file,
// and beside the raw cost of the same static cursor through the ODBC API
// (BM_RawOdbcFirstBlock): the ratio of BM_OdbcFirstBlock to it is the
// provider's and the seam's overhead. The SQLite ODBC driver reads a whole
// result into memory when it opens a static cursor, so both ODBC timings grow
// with the result; the provider itself fetches one block.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"

namespace {

constexpr const char* kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// Kept until the process ends (never destroyed), then removed with its files.
const std::filesystem::path* g_workDirectory = nullptr;

std::filesystem::path WorkDirectory() {
  static std::filesystem::path directory = [] {
    char pattern[] = "/tmp/rz-odbc-bench-XXXXXX";
    std::filesystem::path path = mkdtemp(pattern);
    g_workDirectory = new std::filesystem::path(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*g_workDirectory, ignored);
    });
    std::ofstream(path / "odbcinst.ini") << "[SQLite3 Test]\nDriver=" << kDriver << "\n";
    std::ofstream(path / "odbc.ini") << "";
    setenv("ODBCSYSINI", path.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (path / "odbc.ini").c_str(), 1);
    return path;
  }();
  return directory;
}

// A database file with `rows` rows, generated once per size.
std::string Database(int64_t rows) {
  static std::map<int64_t, std::string> files;
  auto found = files.find(rows);
  if (found != files.end()) return found->second;
  std::string path = (WorkDirectory() / ("rows" + std::to_string(rows) + ".db")).string();
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), born DATETIME, score DOUBLE);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, '1980-01-02 03:04:05', ?)", -1, &insert, nullptr);
  for (int64_t i = 0; i < rows; ++i) {
    std::string name = "Name " + std::to_string(i * 7919 % rows);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, static_cast<double>(i) / 3.0);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return files[rows] = path;
}

void FirstBlock(benchmark::State& state, const std::wstring& connectionString) {
  auto connection = ado::Connection::Create();
  connection->Open(connectionString);
  for (auto _ : state) {
    auto command = ado::Command::Create();
    command->PutCommandText(L"SELECT id, name, born, score FROM t ORDER BY id");
    command->PutRefActiveConnection(connection);
    auto recordset = ado::Recordset::Create();
    recordset->PutCacheSize(30);
    recordset->Open(command, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
    CVariantArray2D rows = recordset->GetRows(30);
    if (rows.Rows() != 30) state.SkipWithError("fewer than 30 rows");
    benchmark::DoNotOptimize(rows);
    recordset->Close();
  }
}

void BM_OdbcFirstBlock(benchmark::State& state) {
  if (!std::filesystem::exists(kDriver)) return state.SkipWithError("SQLite ODBC driver not installed");
  FirstBlock(state, L"Driver={SQLite3 Test};Database=" + rz::FromUtf8(Database(state.range(0))) + L";");
}

void BM_SqliteFirstBlock(benchmark::State& state) {
  FirstBlock(state,
             L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(Database(state.range(0))));
}

void BM_RawOdbcFirstBlock(benchmark::State& state) {
  if (!std::filesystem::exists(kDriver)) return state.SkipWithError("SQLite ODBC driver not installed");
  const std::string connect = "Driver={SQLite3 Test};Database=" + Database(state.range(0)) + ";";
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT)))
    return state.SkipWithError("cannot connect");
  constexpr SQLULEN kRows = 30;
  SQLBIGINT ids[kRows];
  SQLLEN indicators[kRows];
  SQLULEN fetched = 0;
  for (auto _ : state) {
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, name, born, score FROM t ORDER BY id", SQL_NTS);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids, 0, indicators);
    SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1);
    if (fetched != kRows) state.SkipWithError("fewer than 30 rows");
    benchmark::DoNotOptimize(ids);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace

BENCHMARK(BM_RawOdbcFirstBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OdbcFirstBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteFirstBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
