// CSQLHelper over the SQLite provider: the command cache, parameter types,
// the exception kind and log line of each failing stage, ToString.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RIZavazo/data/SQLHelper.h"
#include "platform/logging/Log.h"
#include "platform/system/System.h"
#include "platform/text/WString.h"
#include "tests/support/FaultProvider.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace ado;

// Opens the protected parts for the tests.
struct Probe : CSQLHelper {
  using CSQLHelper::GetCachedCommand;
  using CSQLHelper::m_cache;
  // Takes the cache's own mutex, so the count is consistent with lookups made at the same time
  // from other threads, as in the thread started by the first test.
  static size_t CacheSize() {
    std::lock_guard<std::mutex> lock(m_cache.lock);
    return m_cache.commands.size();
  }
};

// One call of the log sink as captured; the tests pick out level 1 for failure lines and level
// 0x20 for the statement trace.
struct LogLine {
  std::wstring component;
  uint32_t level;
  std::string file;
  std::wstring text;
};

class SQLHelperTest : public ::testing::Test {
 protected:
  // The client cursor location and the three rows, ids 1 to 3 named a, b and c, are what the
  // counts and values expected below rest on.
  void SetUp() override {
    dir = folder.Path().string();
    conn = Connection::Create();
    conn->PutCursorLocation(adUseClient);
    conn->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(dir + "/db.db"));
    conn->Execute(L"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    conn->Execute(L"INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    // The command cache is static and outlives each test, so it is emptied first; otherwise the
    // cache sizes checked below would include commands from earlier tests.
    CSQLHelper::EmptyCache();
    // The sink captures this and appends to lines, so it must be removed in TearDown before the
    // fixture goes away.
    CMVLogManager::SetSink([this](const std::wstring& component, uint32_t level, const char* file, int,
                                  const std::wstring& text) {
      lines.push_back({component, level, file, text});
    });
    // The mask "*" with every bit set lets all components and levels through, so level 1 and level
    // 0x20 lines both reach the sink.
    CMVLogManager::SetMask(L"*", 0xffffffff);
    CMVLogManager::SetEnabled(true);
  }
  // Disabling and unsetting the sink comes before anything else, so no later log call writes into
  // a destroyed fixture; the capacity is restored because some tests change it.
  void TearDown() override {
    CMVLogManager::SetEnabled(false);
    CMVLogManager::SetSink(nullptr);
    CSQLHelper::EmptyCache();
    CSQLHelper::SetCacheCapacity(CSQLHelper::kDefaultCacheCapacity);
    conn.reset();
  }

  // Log lines at level 1 (the failure lines).
  std::vector<std::wstring> FailureLines() const {
    std::vector<std::wstring> out;
    for (const LogLine& l : lines)
      if (l.level == 1) out.push_back(l.text);
    return out;
  }

  rz_test::TempFolder folder{"sqlhelper"};
  std::string dir;
  ConnectionPtr conn;
  std::vector<LogLine> lines;
};

// Commands are cached per SQL text and per calling thread. The same text on the same thread
// returns the same pointer, and another thread gets its own command, which makes two entries for
// one text.
TEST_F(SQLHelperTest, OneCommandPerSqlTextAndThread) {
  const std::wstring sql = L"SELECT name FROM t WHERE id = ?";
  const std::vector<_variant_t> params{_variant_t(2)};
  CommandPtr first = Probe::GetCachedCommand(sql, &params);
  EXPECT_EQ(first, Probe::GetCachedCommand(sql, &params));
  CommandPtr other;
  // The thread is joined at once, so other is set before the checks that follow.
  std::thread([&] { other = Probe::GetCachedCommand(sql, &params); }).join();
  ASSERT_TRUE(other);
  EXPECT_NE(first, other);
  EXPECT_EQ(2u, Probe::CacheSize());

  // The cached, prepared command serves executions with new values.
  EXPECT_EQ(L"b",
            CSQLHelper::ExecuteRecordset(conn, sql, 50, &params, false)->GetField(0L).GetValue().ToString());
  // The same cached command runs again with 3 instead of 2, so the values bound on the first call
  // do not stick.
  const std::vector<_variant_t> three{_variant_t(3)};
  EXPECT_EQ(L"c",
            CSQLHelper::ExecuteRecordset(conn, sql, 50, &three, false)->GetField(0L).GetValue().ToString());
  EXPECT_EQ(first, Probe::GetCachedCommand(sql, &params));
  // The cached command is prepared and names its parameters by position, so the first one is P0.
  EXPECT_TRUE(first->GetPrepared());
  EXPECT_EQ(L"P0", first->GetParameter(0).GetName());

  CSQLHelper::EmptyCache();
  EXPECT_EQ(0u, Probe::CacheSize());
  EXPECT_NE(first, Probe::GetCachedCommand(sql, &params)) << "after EmptyCache a new command is built";
}

TEST_F(SQLHelperTest, DistinctTextsNeverShareACommand) {
  // Texts that differ only after a NUL, or that end in what looks like a
  // thread id, each get their own command.
  const std::wstring tid = rz::Format(L"%x", GetCurrentThreadId());
  // Each length also counts the literal's final NUL, for example 8 + 1 + 6 = 15 characters plus it
  // makes 16, so both strings keep the tail after the embedded NUL.
  const std::wstring texts[] = {
      std::wstring(L"SELECT 1\0 first", 16),
      std::wstring(L"SELECT 1\0 second", 17),
      L"SELECT 1",
      L"SELECT 1" + tid,
      L"SELECT 1" + tid.substr(1),
  };
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(rz::ToUtf8(text));
    EXPECT_EQ(text, Probe::GetCachedCommand(text, nullptr)->GetCommandText());
  }
  // Five distinct texts give five entries, with no two sharing a command.
  EXPECT_EQ(std::size(texts), Probe::CacheSize());
}

TEST_F(SQLHelperTest, CacheKeepsTheMostRecentlyUsedCommandsUpToItsCapacity) {
  EXPECT_EQ(CSQLHelper::kDefaultCacheCapacity, CSQLHelper::GetCacheCapacity());
  // Every edit of a filter value is a new text: the cache stays bounded.
  for (int i = 0; i < 3 * static_cast<int>(CSQLHelper::kDefaultCacheCapacity); ++i)
    EXPECT_EQ(i, CSQLHelper::ExecuteGetCount(conn, rz::Format(L"SELECT %d", i), nullptr));
  EXPECT_EQ(CSQLHelper::kDefaultCacheCapacity, Probe::CacheSize());

  // Lowering the capacity evicts at once, before any further call.
  CSQLHelper::SetCacheCapacity(3);
  EXPECT_EQ(3u, Probe::CacheSize());
  CSQLHelper::EmptyCache();
  auto run = [&](const wchar_t* sql) { return CSQLHelper::ExecuteGetCount(conn, sql, nullptr); };
  run(L"SELECT 1");
  run(L"SELECT 2");
  run(L"SELECT 3");
  // The weak_ptr does not keep the command alive, so it expires exactly when the cache drops its
  // entry.
  const std::weak_ptr<Command> two = Probe::GetCachedCommand(L"SELECT 2", nullptr);
  const CommandPtr one = Probe::GetCachedCommand(L"SELECT 1", nullptr);  // now the most recent
  run(L"SELECT 3");
  // Trace, with the most recent last: 1,2,3; the lookup of 2 gives 1,3,2; the lookup of 1 gives
  // 3,2,1; running 3 gives 2,1,3; running 4 evicts 2 and leaves 1,3,4.
  run(L"SELECT 4");  // drops SELECT 2, the least recently used
  EXPECT_EQ(3u, Probe::CacheSize());
  EXPECT_TRUE(two.expired());
  EXPECT_EQ(one, Probe::GetCachedCommand(L"SELECT 1", nullptr));

  // Capacity 0: nothing is cached, statements still run.
  CSQLHelper::SetCacheCapacity(0);
  // Capacity 0 empties the cache, and later calls build a command that is not kept.
  EXPECT_EQ(0u, Probe::CacheSize());
  EXPECT_EQ(5, run(L"SELECT 5"));
  EXPECT_EQ(0u, Probe::CacheSize());
}

TEST_F(SQLHelperTest, CommandsOfClosedOrDroppedConnectionsAreReleased) {
  auto open = [&] {
    ConnectionPtr c = Connection::Create();
    c->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(dir + "/db.db"));
    return c;
  };
  const std::wstring sql = L"SELECT COUNT(*) FROM t WHERE id > ?";
  const std::vector<_variant_t> params{_variant_t(1)};

  // The cache does not keep a connection alive.
  ConnectionPtr dropped = open();
  // ids 2 and 3 are greater than 1, so the count is 2.
  EXPECT_EQ(2, CSQLHelper::ExecuteGetCount(dropped, sql, &params));
  const std::weak_ptr<Connection> watch = dropped;
  dropped.reset();
  EXPECT_TRUE(watch.expired());

  // A closed connection's commands go at the next call.
  ConnectionPtr closed = open();
  EXPECT_EQ(1, CSQLHelper::ExecuteRecordset(closed, L"SELECT name FROM t WHERE id = 1", 50, nullptr, false)
                   ->GetRecordCount());
  const std::weak_ptr<Command> command = Probe::GetCachedCommand(L"SELECT name FROM t WHERE id = 1", nullptr);
  // Closing alone does not evict; the eviction shows only after the call on conn at the next line.
  closed->Close();
  EXPECT_EQ(3, CSQLHelper::ExecuteGetCount(conn, L"SELECT COUNT(*) FROM t", nullptr));
  EXPECT_TRUE(command.expired());
  // The command for sql, cached on the dropped connection, is gone as well, so only the COUNT(*)
  // command on conn stays.
  EXPECT_EQ(1u, Probe::CacheSize()) << "only the command that ran on the open connection";

  // A cached command still serves another connection of the same thread.
  EXPECT_EQ(2, CSQLHelper::ExecuteGetCount(conn, sql, &params));
  // This call adds a second entry, because the command for sql was evicted with its connection
  // above.
  EXPECT_EQ(2u, Probe::CacheSize());
}

// The first call on a text fixes each parameter's type and size. A NULL becomes adBSTR of size 64,
// and integers map to adSmallInt or adInteger by their width.
TEST_F(SQLHelperTest, ParameterTypesComeFromTheFirstCall) {
  struct Case {
    _variant_t value;
    DataTypeEnum type;
    long size;
  } cases[] = {
      {_variant_t::Null(), adBSTR, 64},
      {_variant_t(L"x"), adBSTR, 64},
      {_variant_t(static_cast<int16_t>(1)), adSmallInt, 2},
      {_variant_t(1), adInteger, 4},
      {_variant_t(COleDateTime(2021, 7, 3, 0, 0, 0)), adDBTimeStamp, 8},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::vector<_variant_t> params{c.value};
    // The counter makes each text unique, so every case builds a fresh command and its value is
    // the first one seen.
    CommandPtr cmd = Probe::GetCachedCommand(L"SELECT ? AS v" + std::to_wstring(++n), &params);
    ASSERT_EQ(1, cmd->GetParameterCount());
    EXPECT_EQ(c.type, cmd->GetParameter(0).GetType()) << n;
    EXPECT_EQ(c.size, cmd->GetParameter(0).GetSize()) << n;
    EXPECT_EQ(adParamInput, cmd->GetParameter(0).GetDirection());
  }

  // A first NULL makes the position text; a later integer is bound as text.
  conn->Execute(L"INSERT INTO t (id, name) VALUES (4, '42')");
  const std::wstring sql = L"SELECT id FROM t WHERE name = ?";
  const std::vector<_variant_t> null{_variant_t::Null()};
  // No row has a NULL name, so the recordset is empty, but this call has already fixed the
  // parameter as text.
  EXPECT_TRUE(CSQLHelper::ExecuteRecordset(conn, sql, 50, &null, false)->IsEOF());
  const std::vector<_variant_t> two{_variant_t(42)};
  // 42 is bound as text and matches the name '42' inserted for id 4.
  RecordsetPtr rs = CSQLHelper::ExecuteRecordset(conn, sql, 50, &two, false);
  EXPECT_EQ(4, rs->GetField(0L).GetValue().ToInt32());
  CommandPtr cmd = Probe::GetCachedCommand(sql, &two);
  EXPECT_EQ(adBSTR, cmd->GetParameter(0).GetType());
  EXPECT_EQ(VT_BSTR, cmd->GetParameter(0).GetValue().vt());

  // A text value sets the size to its length.
  const std::vector<_variant_t> text{_variant_t(L"abcdefg")};
  CSQLHelper::ExecuteRecordset(conn, sql, 50, &text, false);
  // The size follows the text's length, 7 for abcdefg, instead of staying at the 64 set by the
  // first call.
  EXPECT_EQ(7, cmd->GetParameter(0).GetSize());
}

TEST_F(SQLHelperTest, UnsupportedParameterTypesFailBeforeAnythingRuns) {
  int executions = 0;
  // Counts the statements that reach the provider; it must stay zero.
  SetStatementListener([&](const std::wstring&, const std::wstring&) { ++executions; });
  // An empty variant, a double, a float, a currency, a bool, and 5000000000, which does not fit in
  // 32 bits.
  const _variant_t unsupported[] = {_variant_t(),          _variant_t(2.5),  _variant_t(1.5f),
                                    _variant_t(CY{10000}), _variant_t(true), _variant_t(5000000000LL)};
  for (const _variant_t& v : unsupported) {
    // The first parameter is valid, so a single unsupported value anywhere in the list is enough
    // to reject the call.
    const std::vector<_variant_t> params{_variant_t(1), v};
    try {
      CSQLHelper::ExecuteRecordset(conn, L"SELECT name FROM t WHERE id = ? OR id = ?", 50, &params, false);
      ADD_FAILURE() << "no exception for variant type " << v.vt();
    } catch (const CSQLHelper::CSQLException& e) {
      EXPECT_EQ(CSQLHelper::InvalidParameters, e.GetType());
      // The exception carries no COM error code, only its kind.
      EXPECT_EQ(0, e.GetError().Error());
    }
    EXPECT_THROW(CSQLHelper::ExecuteNonQuery(conn, L"DELETE FROM t WHERE id = ? OR id = ?", &params),
                 CSQLHelper::CSQLException);
  }
  SetStatementListener(nullptr);
  EXPECT_EQ(0, executions);
  // Rejection happens before any command is cached, and no failure line is logged because the
  // exception is not a DatabaseError.
  EXPECT_EQ(0u, Probe::CacheSize());
  EXPECT_TRUE(FailureLines().empty());
}

// Each stage of a call, failed by the provider (through a fault plan) or by
// what the call asks: the kind of the exception, the error it carries, and
// the failure line that only database errors log.
TEST_F(SQLHelperTest, EachStageFailsWithItsKindAndLogLine) {
  using rz_test::FaultOp;
  const std::shared_ptr<rz_test::FaultPlan> faults = rz_test::FaultPlan::Create();
  ConnectionPtr faulty = Connection::Create();
  faulty->Open(faults->ConnectionString(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" +
                                        rz::FromUtf8(dir + "/db.db")));
  struct Case {
    const char* stage;
    bool query;
    std::optional<FaultOp> fault = std::nullopt;  // the provider operation that fails
    // 50 is the cache size used in the good cases; 0 is rejected as a ComponentError.
    long cacheSize = 50;
    // A text bound to the parameter that the cached command made integer
    // for the number of an earlier call.
    bool textForNumber = false;
    CSQLHelper::ExceptionType kind = CSQLHelper::DatabaseError;
    HRESULT hr = E_FAIL;
  };
  const Case cases[] = {
      {.stage = "prepare", .query = true, .fault = FaultOp::kPrepare},
      {.stage = "execute", .query = true, .fault = FaultOp::kExecute},
      {.stage = "first rows", .query = true, .fault = FaultOp::kFetch},
      {.stage = "cache size",
       .query = true,
       .cacheSize = 0,
       .kind = CSQLHelper::ComponentError,
       .hr = adErrInvalidArgument},
      {.stage = "parameter value",
       .query = true,
       .textForNumber = true,
       .kind = CSQLHelper::InvalidParameters,
       .hr = DISP_E_TYPEMISMATCH},
      {.stage = "prepare", .query = false, .fault = FaultOp::kPrepare},
      {.stage = "execute", .query = false, .fault = FaultOp::kExecute},
      {.stage = "parameter value",
       .query = false,
       .textForNumber = true,
       .kind = CSQLHelper::InvalidParameters,
       .hr = DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + (c.query ? " (query)" : " (non-query)"));
    CSQLHelper::EmptyCache();
    auto run = [&](const _variant_t& value) {
      const std::vector<_variant_t> params{value};
      if (c.query)
        CSQLHelper::ExecuteRecordset(faulty, L"SELECT name FROM t WHERE id = ?", c.cacheSize, &params, false);
      else
        CSQLHelper::ExecuteNonQuery(faulty, L"UPDATE t SET name = 'z' WHERE id = ?", &params);
    };
    // The integer call fixes the parameter as integer, so binding "one" next fails with a type
    // mismatch.
    if (c.textForNumber) run(_variant_t(1));
    // Only the kind of the operation is given, so the fault strikes once.
    if (c.fault) faults->Fail({.op = *c.fault}, E_FAIL, L"injected");
    // Clearing keeps only the lines of the failing call, so the count of failure lines is exact.
    lines.clear();
    try {
      run(c.textForNumber ? _variant_t(L"one") : _variant_t(1));
      ADD_FAILURE() << "no exception";
    } catch (const CSQLHelper::CSQLException& e) {
      EXPECT_EQ(c.kind, e.GetType());
      EXPECT_EQ(c.hr, e.GetError().Error());
      if (c.fault) {
        EXPECT_EQ(L"injected", e.GetError().Description());
      }
      const std::vector<std::wstring> failures = FailureLines();
      // Only a DatabaseError logs, and it logs exactly one line: the method name, "failed: ", then
      // the provider's description.
      if (c.kind == CSQLHelper::DatabaseError) {
        ASSERT_EQ(1u, failures.size());
        EXPECT_EQ(std::wstring(c.query ? L"CSQLHelper::ExecuteRecordset failed: "
                                       : L"CSQLHelper::ExecuteNonQuery failed: ") +
                      e.GetError().Description(),
                  failures[0]);
      } else {
        EXPECT_TRUE(failures.empty());
      }
    }
    // A count of zero in the cases without a fault shows that the cache-size and parameter errors
    // fail before the provider is reached.
    EXPECT_EQ(c.fault ? 1 : 0, faults->Struck());
    // Clearing the plan keeps a rule that did not strike from carrying into the next case.
    faults->Clear();
    // Every captured line belongs to the SQL helper's component, and failure lines report this
    // fixed file text.
    for (const LogLine& l : lines) {
      EXPECT_EQ(L"MVDB_RIZAVAZO_SQLHELPER", l.component);
      if (l.level == 1) {
        EXPECT_EQ("MVDB/RIZavazo/SQLHelper", l.file);
      }
    }
  }

  // A real database error carries the provider's description.
  lines.clear();
  try {
    // This runs on conn, which has no fault plan, so the description comes from SQLite itself.
    CSQLHelper::ExecuteRecordset(conn, L"SELECT x FROM nosuchtable", 50, nullptr, false);
    ADD_FAILURE() << "no exception";
  } catch (const CSQLHelper::CSQLException& e) {
    EXPECT_EQ(CSQLHelper::DatabaseError, e.GetType());
    EXPECT_NE(std::wstring::npos, e.GetError().Description().find(L"nosuchtable"));
    ASSERT_EQ(1u, FailureLines().size());
    EXPECT_EQ(L"CSQLHelper::ExecuteRecordset failed: " + e.GetError().Description(), FailureLines()[0]);
  }
  // The statement is traced at level 0x20 before it runs.
  bool traced = false;
  // The trace line is the method name, a colon, and the SQL text.
  for (const LogLine& l : lines)
    traced |= l.level == 0x20 && l.text == L"CSQLHelper::ExecuteRecordset: SELECT x FROM nosuchtable";
  EXPECT_TRUE(traced);
}

// A null command fails as a ComponentError. A valid command with a null connection fails as an
// InvalidConnection. Both carry E_POINTER for queries and non-queries alike, and neither logs a
// failure line.
TEST_F(SQLHelperTest, NullCommandAndConnection) {
  CommandPtr cmd = Probe::GetCachedCommand(L"SELECT 1", nullptr);
  struct Case {
    bool nullCommand;
    CSQLHelper::ExceptionType kind;
  } cases[] = {{true, CSQLHelper::ComponentError}, {false, CSQLHelper::InvalidConnection}};
  for (const Case& c : cases) {
    for (bool query : {true, false}) {
      try {
        if (query)
          CSQLHelper::ExecuteRecordsetCmd(nullptr, c.nullCommand ? nullptr : cmd, 50, nullptr, false);
        else
          CSQLHelper::ExecuteNonQuery(nullptr, c.nullCommand ? CommandPtr() : cmd, nullptr);
        ADD_FAILURE() << "no exception";
      } catch (const CSQLHelper::CSQLException& e) {
        EXPECT_EQ(c.kind, e.GetType());
        EXPECT_EQ(E_POINTER, e.GetError().Error());
      }
    }
  }
  EXPECT_TRUE(FailureLines().empty());
}

TEST_F(SQLHelperTest, ExecuteGetCountAndNonQuery) {
  // ExecuteGetCount returns the first value of the result, not the number of rows: here the count
  // is 3.
  EXPECT_EQ(3, CSQLHelper::ExecuteGetCount(conn, L"SELECT COUNT(*) FROM t", nullptr));
  // With no rows the result is 0.
  EXPECT_EQ(0, CSQLHelper::ExecuteGetCount(conn, L"SELECT id FROM t WHERE id > 100", nullptr));
  const std::vector<_variant_t> name{_variant_t(L"b")};
  // The value is the id of 'b', which is 2, not the single matching row.
  EXPECT_EQ(2, CSQLHelper::ExecuteGetCount(conn, L"SELECT id FROM t WHERE name = ?", &name));
  const std::vector<_variant_t> params{_variant_t(L"q"), _variant_t(1)};
  // ExecuteNonQuery returns the number of rows changed: ids 2 and 3.
  EXPECT_EQ(2, CSQLHelper::ExecuteNonQuery(conn, L"UPDATE t SET name = ? WHERE id > ?", &params));
  EXPECT_EQ(2, CSQLHelper::ExecuteGetCount(conn, L"SELECT COUNT(*) FROM t WHERE name = 'q'", nullptr));
  // A NULL count is the COM error of its conversion, not a CSQLException.
  EXPECT_THROW(CSQLHelper::ExecuteGetCount(conn, L"SELECT MAX(id) FROM t WHERE id > 100", nullptr),
               _com_error);

  // With a cache size of 1 and the last argument true, the recordset accepts PutValue and Update,
  // and the change reaches the table.
  RecordsetPtr rs =
      CSQLHelper::ExecuteRecordset(conn, L"SELECT id, name FROM t WHERE id = 1", 1, nullptr, true);
  rs->GetField(L"name").PutValue(_variant_t(L"updated"));
  rs->Update();
  EXPECT_EQ(1, CSQLHelper::ExecuteGetCount(conn, L"SELECT COUNT(*) FROM t WHERE name = 'updated'", nullptr));
}

// Each kind from 0 to 4 has its own text after the prefix; values outside that range, such as 5
// and -1, give "Unexpected error type".
TEST(SQLExceptionTest, ToStringForms) {
  const std::wstring prefix = L"CSQLHelper::CSQLException : ";
  struct Case {
    int kind;
    const wchar_t* text;
  } cases[] = {
      {0, L"Invalid connection"},     {1, L"Invalid parameters passed to a SQL command"},
      {2, L"Database error"},         {3, L"Component error"},
      {4, L"Unknown error"},          {5, L"Unexpected error type"},
      {-1, L"Unexpected error type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prefix + c.text,
              CSQLHelper::CSQLException(static_cast<CSQLHelper::ExceptionType>(c.kind)).ToString());

  const _com_error described(DB_E_ERRORSINCOMMAND, L"no such table: x");
  const CSQLHelper::CSQLException withError(described, CSQLHelper::DatabaseError);
  // The kind, the system message and the description read as separate parts.
  EXPECT_EQ(prefix + L"Database error: " + described.ErrorMessage() + L" (no such table: x)",
            withError.ToString());
  const _com_error bare(E_POINTER);
  EXPECT_EQ(prefix + L"Component error: " + bare.ErrorMessage(),
            CSQLHelper::CSQLException(bare, CSQLHelper::ComponentError).ToString());
  // A description is appended in parentheses after the system message, here " (d)".
  EXPECT_EQ(
      prefix + L"Unknown error: " + _com_error(static_cast<HRESULT>(0x80040E37u)).ErrorMessage() + L" (d)",
      CSQLHelper::CSQLException(_com_error(static_cast<HRESULT>(0x80040E37u), L"d"), CSQLHelper::UnknownError)
          .ToString());

  // Copies keep the kind, the code and the description.
  CSQLHelper::CSQLException copy(withError);
  CSQLHelper::CSQLException moved(std::move(copy));
  // This starts as UnknownError, so the checks below show that assignment replaces the kind as
  // well as the error.
  CSQLHelper::CSQLException assigned(CSQLHelper::UnknownError);
  assigned = moved;
  EXPECT_EQ(CSQLHelper::DatabaseError, assigned.GetType());
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, assigned.GetError().Error());
  EXPECT_EQ(withError.ToString(), assigned.ToString());
}

}  // namespace
