// The one small layer over SQLite's C API that the settings store, the
// sample-database generator, the SQLite provider with its dialect and the
// tests share: an owned connection, a prepared statement finalized on scope
// exit, and one error type that keeps SQLite's extended result code and
// message. Each user turns rz_sqlite::Error into its own layer's error where
// it has one.
//
// Header-only and not installed: every program that includes it gets its own
// copy, so nothing of it is exported from librizavazo.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rz_sqlite {

class Error : public std::runtime_error {
 public:
  // `message` is SQLite's own text; `what` when not given.
  Error(const std::string& what, int code, std::string message = {})
      : std::runtime_error(what), m_code(code), m_message(message.empty() ? what : std::move(message)) {}
  // SQLite's extended result code.
  int code() const { return m_code; }
  // SQLite's own text of the failure, without the step that failed.
  const std::string& message() const { return m_message; }
  // Another connection holds the lock that was needed.
  bool Busy() const { return (m_code & 0xff) == SQLITE_BUSY || (m_code & 0xff) == SQLITE_LOCKED; }

 private:
  int m_code;
  std::string m_message;
};

// Throws the connection's last error as "<what>: <message>".
[[noreturn]] inline void Fail(sqlite3* db, const std::string& what) {
  const std::string message = sqlite3_errmsg(db);
  throw Error(what + ": " + message, sqlite3_extended_errcode(db), message);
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
    const std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw Error(message + ": " + path, code, message);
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

// Runs statements whose failure the caller can only note, as when it ends a
// transaction while cleaning up; false when one failed.
inline bool TryExec(sqlite3* db, const char* sql) noexcept {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A prepared statement, finalized on scope exit; it can be moved, to be kept
// for reuse.
class Statement {
 public:
  // Prepares the first statement of `sql`; `flags` are those of
  // sqlite3_prepare_v3 (SQLITE_PREPARE_PERSISTENT for a statement kept long).
  // Text that holds no statement (blanks, a comment) leaves handle() null.
  Statement(sqlite3* db, std::string_view sql, unsigned flags = 0) : m_db(db) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &m_stmt, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(m_stmt);
      Fail(db, "prepare");
    }
  }
  Statement(Statement&& other) noexcept : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      sqlite3_finalize(m_stmt);
      m_db = other.m_db;
      m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
  }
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
  // An SQL function's argument, as it is.
  Statement& Bind(int i, sqlite3_value* value) {
    Check(sqlite3_bind_value(m_stmt, i, value));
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
  // Back to the start with no bindings, ready to run again (the error of an
  // earlier step, if any, is not reported again).
  void Reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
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
