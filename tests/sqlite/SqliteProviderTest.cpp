// What the SQLite provider guarantees beyond the conformance suite: lazy
// reading, WAL snapshots, declared types, blobs, updates without a key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteProvider.h"
#include "tests/sqlite/SqliteTestSupport.h"
#include "tests/support/Reader.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace ado;

const _variant_t kFirst(static_cast<int32_t>(adBookmarkFirst));
const _variant_t kCurrent(static_cast<int32_t>(adBookmarkCurrent));
constexpr long kNoRecords = static_cast<long>(adCmdText) | adExecuteNoRecords;

// A raw SQLite connection to the same file, as another process would hold.
class RawDb {
 public:
  explicit RawDb(const std::wstring& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(rz::ToUtf8(path).c_str(), &m_db));
    sqlite3_busy_timeout(m_db, 0);  // a writer that would be blocked fails at once
  }
  ~RawDb() { sqlite3_close(m_db); }
  int Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }

 private:
  sqlite3* m_db = nullptr;
};

class SqliteProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = sqlite_test::NewDatabasePath();
    conn = Connection::Create();
    conn->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + path);
  }

  // t(id 1..n, v = id), written in one transaction.
  void MakeRows(int n) {
    RawDb raw(path);
    ASSERT_EQ(SQLITE_OK,
              raw.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, name TEXT);"
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                       std::to_string(n) + ") INSERT INTO t SELECT x, x, 'n' || x FROM c;"));
  }

  RecordsetPtr Query(const std::wstring& sql, bool updatable = false, long cacheSize = 50) {
    CommandPtr cmd = Command::Create();
    cmd->PutCommandText(sql);
    cmd->PutRefActiveConnection(conn);
    RecordsetPtr rs = Recordset::Create();
    rs->PutCacheSize(cacheSize);
    rs->Open(cmd, adOpenStatic, updatable ? adLockOptimistic : adLockReadOnly, adCmdText);
    return rs;
  }

  std::wstring path;
  ConnectionPtr conn;
};

TEST_F(SqliteProviderTest, OpeningALargeResultReadsAboutOneBlock) {
  MakeRows(200000);
  const uint64_t before = sqlite_provider::RowsStepped();
  RecordsetPtr rs = Query(L"SELECT id, v, name FROM t ORDER BY id", false, 50);
  CVariantArray2D block = rs->GetRows(30, kCurrent);
  ASSERT_EQ(30u, block.Rows());
  EXPECT_EQ(1, block.At(0, 0).ToInt32());
  EXPECT_LE(sqlite_provider::RowsStepped() - before, 128u) << "rows stepped to show the first block";

  // The count comes from a count statement, not from stepping the cursor.
  const uint64_t beforeCount = sqlite_provider::RowsStepped();
  EXPECT_EQ(200000, rs->GetRecordCount());
  EXPECT_EQ(beforeCount, sqlite_provider::RowsStepped());

  // A block far down steps past the rows before it without keeping them, and
  // the rows already read are served again without stepping.
  rs->Move(150000, kFirst);
  block = rs->GetRows(30, kCurrent);
  EXPECT_EQ(150001, block.At(0, 0).ToInt32());
  const uint64_t afterJump = sqlite_provider::RowsStepped();
  rs->Move(0, kFirst);
  block = rs->GetRows(30, kCurrent);
  EXPECT_EQ(1, block.At(0, 0).ToInt32());
  EXPECT_EQ(afterJump, sqlite_provider::RowsStepped());

  // Memory follows the rows visited (the three blocks they lie in), not the
  // result's size, and is given back when the recordset closes.
  EXPECT_LE(sqlite_provider::ResidentRows(), 3 * 64u);
  EXPECT_GT(sqlite_provider::ResidentBytes(), 0u);
  rs->Close();
  EXPECT_EQ(0u, sqlite_provider::ResidentRows());
  EXPECT_EQ(0u, sqlite_provider::ResidentBytes());
}

TEST_F(SqliteProviderTest, AnOpenListingKeepsItsSnapshotAndNeverBlocksWriters) {
  MakeRows(20000);  // more rows than a cursor keeps, so going back re-runs the statement
  RecordsetPtr rs = Query(L"SELECT id, v FROM t ORDER BY id");
  EXPECT_EQ(1, rs->GetField(L"v").GetValue().ToInt32());

  // Another process writes and commits at once while the listing is open.
  RawDb writer(path);
  ASSERT_EQ(SQLITE_OK, writer.Exec("UPDATE t SET v = v + 1000000; INSERT INTO t (id, v) VALUES (30000, 0);"));
  // So does a statement of the listing's own connection.
  long affected = 0;
  conn->Execute(L"DELETE FROM t WHERE id <= 10", &affected, kNoRecords);
  EXPECT_EQ(10, affected);

  EXPECT_EQ(20000, rs->GetRecordCount());
  rs->Move(19990, kFirst);
  CVariantArray2D block = rs->GetRows(50, kCurrent);
  ASSERT_EQ(10u, block.Rows());
  EXPECT_EQ(19991, block.At(1, 0).ToInt32());
  rs->Move(5000, kFirst);  // a block never read, before the statement's position
  EXPECT_EQ(5001, rs->GetField(L"v").GetValue().ToInt32());
  rs->Move(0, kFirst);
  EXPECT_EQ(1, rs->GetField(L"id").GetValue().ToInt32());
  rs->Find(L"id=30000", 0, adSearchForward, kFirst);
  EXPECT_TRUE(rs->IsEOF());

  // A new listing sees the writes.
  RecordsetPtr fresh = Query(L"SELECT id, v FROM t ORDER BY id");
  EXPECT_EQ(19991, fresh->GetRecordCount());
  EXPECT_EQ(1000011, fresh->GetField(L"v").GetValue().ToInt32());
  rs->Close();
  EXPECT_EQ(SQLITE_OK, writer.Exec("DELETE FROM t WHERE id = 30000"));
}

// Studies with GUID keys, each with a patient, as the sample host keeps them:
// study i has key {00000000-0000-0000-0000-<i in 12 hex digits>}, n = i.
std::string GuidOf(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-%012X}", i);
  return text;
}

TEST_F(SqliteProviderTest, PassedRowsAreReadBackByKeyNotByRerunningTheStatement) {
  constexpr int kRows = 40000;  // more than the blocks a cursor keeps
  RawDb raw(path);
  ASSERT_EQ(SQLITE_OK, raw.Exec("CREATE TABLE p (pid TEXT PRIMARY KEY, name TEXT);"
                                "CREATE TABLE s (sid TEXT PRIMARY KEY, pid TEXT, n INTEGER);"
                                "INSERT INTO p VALUES ('P1', 'Ann'), ('P2', 'Bob');"
                                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                                std::to_string(kRows) +
                                ") INSERT INTO s SELECT printf('{00000000-0000-0000-0000-%012X}', x), "
                                "'P' || (x % 2 + 1), x FROM c;"));
  EXPECT_TRUE(conn->GetCapabilities().keysetCursors);
  const std::wstring sql = L"SELECT s.n, p.name, s.sid FROM s LEFT JOIN p ON s.pid = p.pid ORDER BY s.n DESC";
  auto rowN = [](int row) { return kRows - row; };
  auto check = [&](const RecordsetPtr& rs, int row) {
    rs->Move(row, kFirst);
    ASSERT_FALSE(rs->IsEOF()) << row;
    EXPECT_EQ(rowN(row), rs->GetField(L"n").GetValue().ToInt32()) << row;
    EXPECT_EQ(rowN(row) % 2 ? L"Bob" : L"Ann", rs->GetField(L"name").GetValue().ToString()) << row;
    EXPECT_EQ(rz::FromUtf8(GuidOf(rowN(row))), rs->GetField(L"sid").GetValue().ToString()) << row;
  };

  // A jump forward steps once; one screen up and every row before is a read by key.
  RecordsetPtr rs = Query(sql);
  check(rs, 30000);
  const uint64_t stepped = sqlite_provider::RowsStepped();
  const uint64_t byKey = sqlite_provider::RowsReadByKey();
  for (int row : {29990, 29950, 12345, 0, 1, 29999}) check(rs, row);
  EXPECT_EQ(stepped, sqlite_provider::RowsStepped()) << "passed rows were stepped again";
  EXPECT_GT(sqlite_provider::RowsReadByKey(), byKey);
  // The keyset costs 16 bytes a GUID; the rows stepped past are not kept.
  EXPECT_LE(sqlite_provider::KeyBytes(), 2 * 16u * 30064u);
  EXPECT_LE(sqlite_provider::ResidentRows(), 16 * 64u) << "only the blocks visited are kept";

  // Find of a passed row uses the keys (any letter case, braces or none); of
  // a later row steps on without keeping what it passes.
  rs->Find(L"sid=" + rz::ToLower(rz::FromUtf8(GuidOf(rowN(20000)))), 0, adSearchForward, kFirst);
  EXPECT_EQ(20001, rs->GetAbsolutePosition());
  EXPECT_EQ(stepped, sqlite_provider::RowsStepped());
  const std::string later = GuidOf(rowN(39000));
  rs->Find(L"sid=" + rz::FromUtf8(later.substr(1, 36)), 0, adSearchForward, kFirst);
  EXPECT_EQ(39001, rs->GetAbsolutePosition());
  EXPECT_LE(sqlite_provider::ResidentRows(), 20 * 64u);
  rs->Find(L"sid={00000000-0000-0000-0000-FFFFFFFFFFFF}", 0, adSearchForward, kFirst);
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(kRows, rs->GetRecordCount());
  check(rs, 39999);
  check(rs, 100);
  rs->Close();
  EXPECT_EQ(0u, sqlite_provider::KeyBytes());

  // Results whose key does not single out a row, or that have none, give the
  // same rows by re-running the statement.
  for (const wchar_t* other : {L"SELECT p.pid, s.n FROM s JOIN p ON s.pid = p.pid ORDER BY s.n DESC",
                               L"SELECT n % 20000 AS k, count(*) AS c FROM s GROUP BY k ORDER BY k DESC"}) {
    RecordsetPtr o = Query(other);
    o->Move(19999, kFirst);
    ASSERT_FALSE(o->IsEOF()) << rz::ToUtf8(other);
    const int32_t far = o->GetField(1L).GetValue().ToInt32();
    o->Move(3, kFirst);
    EXPECT_EQ(std::wstring(other).find(L"GROUP") == std::wstring::npos ? kRows - 3 : 2,
              o->GetField(1L).GetValue().ToInt32())
        << rz::ToUtf8(other);
    o->Move(19999, kFirst);
    EXPECT_EQ(far, o->GetField(1L).GetValue().ToInt32());
  }
}

// A read-only result with a key is stepped as its keys alone and read by
// key a block at a time, in the order of its keys. Whatever the order and
// the jumps, every row of the statement comes exactly once, a row keeps its
// place, and Find finds a row where it stands; a key that two rows share
// falls back to stepping the statement itself, with the same rows.
TEST_F(SqliteProviderTest, RowsReadKeysFirstAreTheStatementsRowsInOneOrder) {
  RawDb raw(path);
  ASSERT_EQ(SQLITE_OK,
            raw.Exec("CREATE TABLE p (pid TEXT PRIMARY KEY, name TEXT);"
                     "CREATE TABLE s (sid TEXT NOT NULL PRIMARY KEY, pid TEXT, n INTEGER, g INTEGER);"
                     "CREATE INDEX sg ON s(g, sid); CREATE INDEX sp ON s(pid);"
                     "INSERT INTO p VALUES ('P1', 'Ann'), ('P2', 'Bob');"
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                     "INSERT INTO s SELECT printf('{00000000-0000-0000-0000-%012X}', (x * 7919) % 3001), "
                     "'P' || (x % 3 + 1), x, x % 5 FROM c;"));
  const struct {
    const wchar_t* sql;
    const char* direct;  // the same rows, in any order
  } cases[] = {
      {L"SELECT s.n, p.name, s.sid FROM s LEFT JOIN p ON s.pid = p.pid",
       "SELECT s.n, p.name, s.sid FROM s LEFT JOIN p ON s.pid = p.pid"},
      {L"SELECT s.n, s.sid FROM s WHERE s.g IN (1, 3) ORDER BY s.g DESC",
       "SELECT s.n, s.sid FROM s WHERE s.g IN (1, 3)"},
      {L"SELECT s.n, (SELECT COUNT(*) FROM s AS o WHERE o.g = s.g) AS c, s.sid FROM s ORDER BY c, s.n",
       "SELECT s.n, (SELECT COUNT(*) FROM s AS o WHERE o.g = s.g), s.sid FROM s"},
      // p.pid repeats: it is no key of the result.
      {L"SELECT s.n, p.pid FROM s JOIN p ON s.pid = p.pid ORDER BY p.pid",
       "SELECT s.n, p.pid FROM s JOIN p ON s.pid = p.pid"},
  };
  auto text = [](const _variant_t& v) { return v.IsNull() ? std::string("NULL") : rz::ToUtf8(v.ToString()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(c.sql));
    std::vector<std::string> expected;
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(rz::ToUtf8(path).c_str(), &db));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, c.direct, -1, &st, nullptr));
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        const unsigned char* v = sqlite3_column_text(st, k);
        row += (v ? reinterpret_cast<const char*>(v) : "NULL") + std::string("|");
      }
      expected.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);

    RecordsetPtr rs = Query(c.sql);
    const long fields = rs->GetFieldCount();
    auto rowAt = [&](long row) {
      rs->Move(row, kFirst);
      std::string r;
      for (long k = 0; k < fields; ++k) r += text(rs->GetField(k).GetValue()) + "|";
      return r;
    };
    const long count = rs->GetRecordCount();
    ASSERT_EQ(static_cast<size_t>(count), expected.size());
    // Jumps first, then every row in turn: a row read twice is the same row.
    const std::string far = rowAt(count - 5), middle = rowAt(count / 2), second = rowAt(1);
    std::vector<std::string> all;
    for (long row = 0; row < count; ++row) all.push_back(rowAt(row));
    EXPECT_EQ(all[static_cast<size_t>(count - 5)], far);
    EXPECT_EQ(all[static_cast<size_t>(count / 2)], middle);
    EXPECT_EQ(all[1], second);
    if (fields == 3) {
      // A fresh listing of the statement finds a row where this one showed it.
      const long row = count * 3 / 4;
      RecordsetPtr fresh = Query(c.sql);
      fresh->Find(L"sid=" + rz::FromUtf8(all[static_cast<size_t>(row)].substr(
                                all[static_cast<size_t>(row)].rfind('{'), 38)),
                  0, adSearchForward, kFirst);
      ASSERT_FALSE(fresh->IsEOF());
      EXPECT_EQ(row + 1, fresh->GetAbsolutePosition());
    }
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
  }
}

std::string FileBytes(const std::wstring& path) {
  std::ifstream in(rz::ToUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cancel from another thread stops a statement that would run for minutes;
// the connection, and a result it keeps open meanwhile, read on as usual.
TEST_F(SqliteProviderTest, CancelStopsTheRunningStatementOnly) {
  MakeRows(2000);
  ASSERT_TRUE(conn->GetCapabilities().cancel);
  RecordsetPtr kept = Query(L"SELECT id FROM t ORDER BY id", false, 10);
  kept->Move(5, kFirst);
  ASSERT_EQ(6, kept->GetField(0L).GetValue().ToInt32());

  std::atomic<bool> done{false};
  HRESULT hr = S_OK;
  std::thread slow([&] {
    try {
      conn->Execute(L"SELECT COUNT(*) FROM t a, t b, t c")->GetField(0L).GetValue();
    } catch (const _com_error& e) {
      hr = e.Error();
    }
    done = true;
  });
  // A Cancel before the statement starts does nothing: call until it stops.
  for (int i = 0; i < 60000 && !done; ++i) {
    conn->Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  slow.join();
  EXPECT_EQ(DB_E_CANCELED, hr);

  EXPECT_EQ(2000, conn->Execute(L"SELECT COUNT(*) FROM t")->GetField(0L).GetValue().ToInt32());
  kept->Move(1500, kFirst);
  EXPECT_EQ(1501, kept->GetField(0L).GetValue().ToInt32());
}

TEST(SqliteProviderOpen, ReadingNeverChangesTheFile) {
  // An existing database keeps its rollback journal; opened read-only it is
  // not written at all, and a write through it fails.
  const std::wstring path = sqlite_test::NewDatabasePath();
  {
    RawDb raw(path);
    ASSERT_EQ(SQLITE_OK, raw.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1), (2);"));
  }
  const std::string before = FileBytes(path);
  for (const std::wstring& text :
       {L"Provider=SQLite;Data Source=" + path, L"Provider=SQLite;Mode=Read;Data Source=" + path}) {
    ConnectionPtr c = Connection::Create();
    c->Open(text);
    EXPECT_EQ(L"delete", c->Execute(L"PRAGMA journal_mode")->GetField(0L).GetValue().ToString())
        << rz::ToUtf8(text);
    EXPECT_EQ(2, c->Execute(L"SELECT COUNT(*) FROM t")->GetField(0L).GetValue().ToInt32());
  }
  EXPECT_EQ(before, FileBytes(path));
  EXPECT_FALSE(std::filesystem::exists(rz::ToUtf8(path) + "-wal"));
  ConnectionPtr reader = Connection::Create();
  reader->Open(L"Provider=SQLite;Mode=Read;Data Source=" + path);
  EXPECT_THROW(reader->Execute(L"INSERT INTO t VALUES (3)", nullptr, kNoRecords), _com_error);
  EXPECT_EQ(before, FileBytes(path));

  // A file the library creates is put in WAL mode.
  const std::wstring fresh = sqlite_test::NewDatabasePath();
  ConnectionPtr created = Connection::Create();
  created->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + fresh);
  EXPECT_EQ(L"wal", created->Execute(L"PRAGMA journal_mode")->GetField(0L).GetValue().ToString());
}

TEST(SqliteProviderOpen, CacheAndMemoryMapFollowTheConnectionString) {
  const std::wstring path = sqlite_test::NewDatabasePath();
  const struct {
    const wchar_t* options;
    int64_t cache;  // PRAGMA cache_size (negative: KiB)
    int64_t mmap;
  } cases[] = {{L"", -8192, 0}, {L"Cache MB=32;Mmap MB=256;", -32768, 256LL << 20}};
  for (const auto& c : cases) {
    ConnectionPtr conn = Connection::Create();
    conn->Open(std::wstring(L"Provider=SQLite;Mode=ReadWriteCreate;") + c.options + L"Data Source=" + path);
    EXPECT_EQ(c.cache, conn->Execute(L"PRAGMA cache_size")->GetField(0L).GetValue().ToInt64())
        << rz::ToUtf8(c.options);
    EXPECT_EQ(c.mmap, conn->Execute(L"PRAGMA mmap_size")->GetField(0L).GetValue().ToInt64())
        << rz::ToUtf8(c.options);
  }
  EXPECT_THROW(Connection::Create()->Open(L"Provider=SQLite;Cache MB=lots;Data Source=" + path), _com_error);
}

TEST(SqliteProviderOpen, RefusesFilesThatAreNoDatabaseWithoutWritingThem) {
  const struct {
    const char* content;
    const wchar_t* message;
  } cases[] = {{"", L"empty"}, {"name,value\n1,2\n", L"not a SQLite database"}};
  for (const auto& c : cases) {
    const std::wstring path = sqlite_test::NewDatabasePath();
    std::ofstream(rz::ToUtf8(path), std::ios::binary) << c.content;
    ConnectionPtr conn = Connection::Create();
    try {
      conn->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + path);
      ADD_FAILURE() << "opened " << c.content;
    } catch (const _com_error& e) {
      EXPECT_NE(std::wstring::npos, e.Description().find(c.message)) << rz::ToUtf8(e.Description());
    }
    EXPECT_EQ(c.content, FileBytes(path));
  }
  // A missing file is created only when the string asks for it.
  const std::wstring missing = sqlite_test::NewDatabasePath();
  for (const wchar_t* mode :
       {L"", L"Mode=Read;", L"Mode=ReadWrite;", L"Mode=ReadWriteCreate;Immutable=yes;"}) {
    try {
      Connection::Create()->Open(L"Provider=SQLite;" + std::wstring(mode) + L"Data Source=" + missing);
      ADD_FAILURE() << "opened with " << rz::ToUtf8(mode);
    } catch (const _com_error& e) {
      EXPECT_EQ(L"The database file does not exist: " + missing, e.Description()) << rz::ToUtf8(mode);
    }
    EXPECT_FALSE(std::filesystem::exists(rz::ToUtf8(missing))) << rz::ToUtf8(mode);
  }
  EXPECT_THROW(Connection::Create()->Open(L"Provider=SQLite;Mode=Write;Data Source=" + missing), _com_error);
  EXPECT_THROW(Connection::Create()->Open(L"Provider=SQLite;Immutable=maybe;Data Source=" + missing),
               _com_error);
}

TEST(SqliteProviderOpen, AWalDatabaseInAFolderThatTakesNoFilesListsUnchanged) {
  // A database its last writer left in WAL mode, the -wal and -shm files
  // gone with it, in a folder the reader may not write: the reader cannot
  // make the files that sharing the database needs.
  rz_test::TempFolder top("wal");
  const std::string folder = top.File("ro");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::wstring path = rz::FromUtf8(folder + "/w.db");
  {
    RawDb raw(path);
    ASSERT_EQ(SQLITE_OK, raw.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY);"
                                  "INSERT INTO t VALUES (1), (2), (3);"));
  }
  ASSERT_FALSE(std::filesystem::exists(rz::ToUtf8(path) + "-wal"));
  ASSERT_EQ(0, chmod(rz::ToUtf8(path).c_str(), 0644));
  const std::string before = FileBytes(path);
  auto list = [&](const std::wstring& options) {
    return rz_test::RunAsReader([&] {
      try {
        ConnectionPtr c = Connection::Create();
        c->Open(L"Provider=SQLite;" + options + L"Data Source=" + path);
        return "rows " +
               std::to_string(c->Execute(L"SELECT COUNT(*) FROM t")->GetField(0L).GetValue().ToInt32());
      } catch (const _com_error& e) {
        return rz::ToUtf8(e.Description());
      }
    });
  };

  // Nobody may write the folder, so nobody can write the database while it
  // is read: it is read immutable, by default and with Mode=Read.
  ASSERT_TRUE(rz_test::SetFolderMode(folder, 0555));
  EXPECT_EQ("rows 3", list(L""));
  EXPECT_EQ("rows 3", list(L"Mode=Read;"));
  // Immutable=no refuses the only way to read it; Immutable=yes asks for it.
  EXPECT_NE(std::string::npos, list(L"Immutable=no;").find("readonly")) << list(L"Immutable=no;");
  EXPECT_EQ("rows 3", list(L"Immutable=yes;"));

  // A folder its owner may write: the owner could write the database
  // meanwhile, so it is not read immutable unless the string says so.
  if (rz_test::ReaderIsAnotherUser()) {
    ASSERT_TRUE(rz_test::SetFolderMode(folder, 0755));
    const std::string refused = list(L"");
    EXPECT_NE(std::string::npos, refused.find("write-ahead-log mode")) << refused;
    EXPECT_NE(std::string::npos, refused.find("while others may write it")) << refused;
    EXPECT_EQ("rows 3", list(L"Immutable=yes;"));
  }
  ASSERT_TRUE(rz_test::SetFolderMode(folder, 0755));
  EXPECT_EQ(before, FileBytes(path));
  EXPECT_EQ(std::vector<std::filesystem::path>{rz::ToUtf8(path)},
            std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder), {}));
}

// True when another process sees a lock on the byte range where SQLite's
// connections keep their shared locks of the database file.
bool SharedLockSeenByAnotherProcess(const std::wstring& path) {
  const std::string file = rz::ToUtf8(path);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(file.c_str(), O_RDONLY);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002;  // SQLite's shared range: PENDING_BYTE + 2, 510 bytes
    lock.l_len = 510;
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(SqliteProviderOpen, OpeningAnotherConnectionKeepsTheLocksOfTheOpenOnes) {
  // A connection to a WAL database holds a shared lock of the file for its
  // life; a process that sees none takes itself for the last user and folds
  // in and deletes the write-ahead log under the others.
  const std::wstring path = sqlite_test::NewDatabasePath();
  ConnectionPtr first = Connection::Create();
  first->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + path);
  first->Execute(L"CREATE TABLE t (id INTEGER PRIMARY KEY)", nullptr, kNoRecords);
  EXPECT_EQ(0, first->Execute(L"SELECT COUNT(*) FROM t")->GetField(0L).GetValue().ToInt32());
  ASSERT_TRUE(SharedLockSeenByAnotherProcess(path));
  ConnectionPtr second = Connection::Create();
  second->Open(L"Provider=SQLite;Data Source=" + path);
  EXPECT_TRUE(SharedLockSeenByAnotherProcess(path));
}

TEST_F(SqliteProviderTest, DeclaredDateColumnsGiveDates) {
  RawDb raw(path);
  ASSERT_EQ(SQLITE_OK, raw.Exec("CREATE TABLE s (id INTEGER PRIMARY KEY, created DATETIME, note TEXT);"
                                "INSERT INTO s VALUES (1, '2021-07-03 14:05:09', 'text'),"
                                "(2, 44380.5, 'number'), (3, 'not a date', 'bad'), (4, NULL, 'null');"));
  RecordsetPtr rs = Query(L"SELECT id, created, note FROM s ORDER BY id");
  EXPECT_EQ(VT_DATE, rs->GetField(L"created").GetDeclaredType());
  CVariantArray2D all = rs->GetRows(adGetRowsRest, kFirst);
  ASSERT_EQ(4u, all.Rows());
  EXPECT_EQ(VT_DATE, all.At(1, 0).vt());
  EXPECT_EQ(L"2021-07-03 14:05:09", COleDateTime(all.At(1, 0).date()).ToIsoString());
  EXPECT_EQ(VT_DATE, all.At(1, 1).vt());
  EXPECT_DOUBLE_EQ(44380.5, all.At(1, 1).date());
  EXPECT_EQ(VT_BSTR, all.At(1, 2).vt()) << "text that is no date stays text";
  EXPECT_EQ(VT_NULL, all.At(1, 3).vt());
}

TEST_F(SqliteProviderTest, DatesSurviveTheTemporaryTableBatch) {
  RawDb raw(path);
  ASSERT_EQ(
      SQLITE_OK,
      raw.Exec(
          "CREATE TABLE tblStudy (StudyGUID TEXT, CreationTime DATETIME);"
          "INSERT INTO tblStudy VALUES ('{A}', '2020-01-02 03:04:05'), ('{B}', '2021-07-03 14:05:09');"));
  RecordsetPtr rs = Query(
      L"IF OBJECT_ID('TempDB..#_tblGR','U') IS NOT NULL DROP TABLE #_tblGR\n"
      L"SELECT * INTO #_tblGR FROM (\nSELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, tblStudy.CreationTime "
      L"AS "
      L"tblStudy_CreationTime \nFROM tblStudy\n) _U\nSELECT * FROM #_tblGR\nORDER BY tblStudy_CreationTime "
      L"DESC\n");
  ASSERT_EQ(2, rs->GetRecordCount());
  EXPECT_EQ(L"{B}", rs->GetField(L"tblStudy_StudyGUID").GetValue().ToString());
  const _variant_t& created = rs->GetField(L"tblStudy_CreationTime").GetValue();
  ASSERT_EQ(VT_DATE, created.vt());
  EXPECT_EQ(L"2021-07-03 14:05:09", COleDateTime(created.date()).ToIsoString());
  rs->Close();
  // The batch runs again on the same database: the temporary table is replaced.
  EXPECT_EQ(2, Query(L"IF OBJECT_ID('TempDB..#_tblGR','U') IS NOT NULL DROP TABLE #_tblGR\n"
                     L"SELECT * INTO #_tblGR FROM (\nSELECT StudyGUID FROM tblStudy\n) _U\nSELECT COUNT(*) "
                     L"FROM #_tblGR\n")
                   ->GetField(0L)
                   .GetValue()
                   .ToInt32());
}

TEST_F(SqliteProviderTest, BlobsAndUpdatesWithoutAKey) {
  RawDb raw(path);
  ASSERT_EQ(SQLITE_OK,
            raw.Exec("CREATE TABLE b (name TEXT, data BLOB, n INTEGER);"
                     "INSERT INTO b VALUES ('one', x'0102', 1), ('two', NULL, 2), ('dup', NULL, 3),"
                     "('dup', NULL, 3);"));
  RecordsetPtr rs = Query(L"SELECT name, data, n FROM b WHERE name = 'one'", true);
  const _variant_t& data = rs->GetField(L"data").GetValue();
  ASSERT_EQ(VT_ARRAY | VT_UI1, data.vt());
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), data.bytes());
  rs->GetField(L"data").AppendChunk(_variant_t(std::vector<uint8_t>{9}));
  rs->GetField(L"data").AppendChunk(_variant_t(std::vector<uint8_t>{8, 7}));
  rs->Update();  // no primary key: located by the row's other values
  EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}),
            Query(L"SELECT data FROM b WHERE name = 'one'")->GetField(0L).GetValue().bytes());

  // A row changed by someone else since it was read is not overwritten.
  RecordsetPtr stale = Query(L"SELECT name, n FROM b WHERE name = 'two'", true);
  ASSERT_EQ(SQLITE_OK, raw.Exec("UPDATE b SET n = 20 WHERE name = 'two'"));
  stale->GetField(L"n").PutValue(_variant_t(200));
  try {
    stale->Update();
    ADD_FAILURE() << "a changed row was overwritten";
  } catch (const _com_error& e) {
    EXPECT_NE(std::wstring::npos, e.Description().find(L"Row cannot be located for updating"));
  }
  // Two identical rows cannot be told apart: nothing is changed.
  RecordsetPtr dup = Query(L"SELECT name, n FROM b WHERE name = 'dup'", true);
  dup->GetField(L"n").PutValue(_variant_t(4));
  EXPECT_THROW(dup->Update(), _com_error);
  EXPECT_EQ(0, Query(L"SELECT COUNT(*) FROM b WHERE n = 4")->GetField(0L).GetValue().ToInt32());
  // Expressions cannot be updated.
  RecordsetPtr expr = Query(L"SELECT n + 1 AS m FROM b", true);
  expr->GetField(L"m").PutValue(_variant_t(5));
  EXPECT_THROW(expr->Update(), _com_error);
}

TEST(SqliteProviderConnectionString, SelectsTheProviderAndItsFile) {
  sqlite_provider::SqliteProvider provider;
  struct Case {
    const wchar_t* text;
    bool accepted;
    const wchar_t* dataSource;
  } cases[] = {
      {L"Provider=SQLite;Data Source=/tmp/a.db", true, L"/tmp/a.db"},
      {L"provider = sqlite ; data source = /tmp/b c.db ;", true, L"/tmp/b c.db"},
      {L"/var/lib/rizavazo/sample.db", true, L"/var/lib/rizavazo/sample.db"},
      {L"Provider=SQLOLEDB;Data Source=server", false, L"server"},
      {L"Driver={SQLite3};Database=/tmp/a.db", false, L"/tmp/a.db"},
      {L"Provider=SQLite;Data Source={/tmp/a;b=c.db}", true, L"/tmp/a;b=c.db"},
      {L"Provider=SQLite;Data Source={/tmp/x}}y.db};Cache MB=8", true, L"/tmp/x}y.db"},
      {L"", false, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, provider.Accepts(c.text)) << rz::ToUtf8(c.text);
    EXPECT_EQ(std::wstring(c.dataSource), sqlite_provider::DataSourceOf(c.text)) << rz::ToUtf8(c.text);
  }
  EXPECT_THROW(provider.Open(L"Provider=SQLite", L"", L""), _com_error);
  EXPECT_THROW(provider.Open(L"/no/such/folder/x.db", L"", L""), _com_error);

  ConnectionPtr memory = Connection::Create();
  memory->Open(L":memory:");
  EXPECT_FALSE(memory->GetCapabilities().stableSnapshot);
  memory->Execute(L"CREATE TABLE m (x INTEGER)", nullptr, kNoRecords);
  memory->Execute(L"INSERT INTO m VALUES (1), (2)", nullptr, kNoRecords);
  EXPECT_EQ(2, memory->Execute(L"SELECT COUNT(*) FROM m")->GetField(0L).GetValue().ToInt32());
}

TEST_F(SqliteProviderTest, EveryExecutionIsReportedWithItsTranslation) {
  MakeRows(5);
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  SetStatementListener(
      [&](const std::wstring& sql, const std::wstring& providerSql) { seen.emplace_back(sql, providerSql); });
  RecordsetPtr rs = Query(L"SELECT TOP 2 id FROM t ORDER BY id");
  SetStatementListener(nullptr);
  EXPECT_EQ(2, rs->GetRecordCount());
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(L"SELECT TOP 2 id FROM t ORDER BY id", seen[0].first);
  EXPECT_NE(std::wstring::npos, rz::ToUpper(seen[0].second).find(L"LIMIT")) << rz::ToUtf8(seen[0].second);

  try {
    Query(L"SELECT id FROM t FOR XML AUTO");
    ADD_FAILURE() << "an untranslatable statement ran";
  } catch (const _com_error& e) {
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, e.Error());
    EXPECT_FALSE(e.Description().empty());
  }
}

}  // namespace
