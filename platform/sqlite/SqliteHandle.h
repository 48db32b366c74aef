// The one small layer over SQLite's C API that the settings store, the
// sample-database generator, the SQLite provider and the tests share: an
// owned connection, a prepared statement finalized on scope exit, and one
// error type that keeps SQLite's extended result code. Each user turns
// rz_sqlite::Error into its own layer's error where it has one.
//
// Header-only and not installed: every program that includes it gets its own
// copy, so nothing of it is exported from librizavazo.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rz_sqlite {

class Error : public std::runtime_error {
 public:
  Error(const std::string& what, int code) : std::runtime_error(what), m_code(code) {}
  // SQLite's extended result code.
  int code() const { return m_code; }
  // Another connection holds the lock that was needed.
  bool Busy() const { return (m_code & 0xff) == SQLITE_BUSY || (m_code & 0xff) == SQLITE_LOCKED; }

 private:
  int m_code;
};

// Throws the connection's last error as "<what>: <message>".
[[noreturn]] inline void Fail(sqlite3* db, const std::string& what) {
  throw Error(what + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// An owned connection; closing waits for nothing (sqlite3_close_v2).
using DatabasePtr = std::unique_ptr<sqlite3, Closer>;

// Opens `path` (UTF-8) with SQLite's open flags; throws Error with the reason
// and the path when it cannot.
inline DatabasePtr Open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  DatabasePtr db(raw);
  if (rc != SQLITE_OK) {
    const int code = raw ? sqlite3_extended_errcode(raw) : rc;
    throw Error(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ": " + path, code);
  }
  return db;
}

// Runs one or more statements that return no rows.
inline void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw Error(text, sqlite3_extended_errcode(db));
  }
}

// A prepared statement, finalized on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(m_stmt);
      Fail(db, "prepare");
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(m_stmt); }

  Statement& Bind(int i, const std::string& text) {
    Check(sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int i, int64_t n) {
    Check(sqlite3_bind_int64(m_stmt, i, n));
    return *this;
  }
  Statement& BindBlob(int i, const std::vector<uint8_t>& bytes) {
    Check(sqlite3_bind_blob(m_stmt, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindNull(int i) {
    Check(sqlite3_bind_null(m_stmt, i));
    return *this;
  }
  // True when a row is ready.
  bool Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(m_db, "step");
  }
  // Steps to the end.
  void Run() {
    while (Step()) {
    }
  }
  // Steps to the end, then makes the statement ready to run again with new
  // bindings.
  void RunAndReset() {
    Run();
    sqlite3_reset(m_stmt);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
  bool IsNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
  std::string Text(int col) const {
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col))) : std::string();
  }
  std::vector<uint8_t> Blob(int col) const {
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(m_stmt, col)) : std::vector<uint8_t>();
  }
  sqlite3_stmt* handle() const { return m_stmt; }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(m_db, "bind");
  }
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace rz_sqlite
