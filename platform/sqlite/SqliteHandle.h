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
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// What a file holds, judged by its first bytes.
struct FileHeader {
  enum Kind { kMissing, kUnreadable, kNotRegular, kEmpty, kNotDatabase, kDatabase };
  Kind kind = kMissing;
  bool wal = false;  // kDatabase: its last writer left it in write-ahead-log mode
  int error = 0;     // kUnreadable: errno
};

// Reads the header of the file at `path` (UTF-8) without writing to it. The
// bytes are read through SQLite's own file layer: closing a plain
// descriptor of the file would drop every POSIX lock this process holds on
// it, the locks of its open connections included, and another process could
// then take the database for unused (fold in and delete the write-ahead log
// under them). SQLite keeps such a descriptor open until the locks go.
inline FileHeader ReadFileHeader(const std::string& path) {
  FileHeader header;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    header.kind = errno == ENOENT ? FileHeader::kMissing : FileHeader::kUnreadable;
    header.error = errno;
    return header;
  }
  if (!S_ISREG(info.st_mode)) {
    header.kind = FileHeader::kNotRegular;
    return header;
  }
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  std::unique_ptr<char[]> storage(new char[static_cast<size_t>(vfs->szOsFile)]());
  sqlite3_file* file = reinterpret_cast<sqlite3_file*>(storage.get());
  int outFlags = 0;
  if (vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &outFlags) !=
      SQLITE_OK) {
    if (file->pMethods) file->pMethods->xClose(file);
    header.kind = FileHeader::kUnreadable;
    header.error = ::access(path.c_str(), R_OK) == 0 ? EIO : errno;
    return header;
  }
  sqlite3_int64 size = 0;
  unsigned char bytes[20] = {};
  const bool sized = file->pMethods->xFileSize(file, &size) == SQLITE_OK;
  const int read = size > 0 ? file->pMethods->xRead(file, bytes, sizeof bytes, 0) : SQLITE_IOERR_SHORT_READ;
  file->pMethods->xClose(file);
  if (sized && size == 0) {
    header.kind = FileHeader::kEmpty;
  } else if (read != SQLITE_OK || std::memcmp(bytes, "SQLite format 3", 16) != 0) {
    header.kind = FileHeader::kNotDatabase;
  } else {
    header.kind = FileHeader::kDatabase;
    header.wal = bytes[18] == 2 || bytes[19] == 2;  // file format write / read version
  }
  return header;
}

// The folder that holds `path` ("." for a bare file name).
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when a writer could create the files a database in write-ahead-log
// mode needs beside `path` (-wal, -shm) or finds them there, writable: the
// folder is writable by this process, or both exist and are.
inline bool SidecarsWritable(const std::string& path) {
  if (::access(FolderOf(path).c_str(), W_OK) == 0) return true;
  return ::access((path + "-wal").c_str(), W_OK) == 0 && ::access((path + "-shm").c_str(), W_OK) == 0;
}

// How a database file that is only read is opened.
//
// SQLite reads a database in write-ahead-log mode through two files beside
// it, -wal and -shm, which the first reader creates when they are missing
// (the last writer usually deletes them). Where the folder cannot take them
// (a folder the reader may not write, read-only media), reading fails unless
// the file is opened "immutable": then SQLite reads the main file alone and
// takes no locks. That is safe only while nobody writes the file: a writer
// would not know of the reader, and its checkpoints would change pages under
// it (wrong rows, or a "malformed" error), and its log would go unseen.
enum class Immutable {
  kNever,  // always share the file with writers (locks, -wal, -shm)
  // Immutable only when the file cannot be read otherwise and nobody can
  // write it: it lies on a file system mounted read-only, or in a folder
  // that grants nobody write access (a writer of a database in
  // write-ahead-log mode needs to create its log there; only the superuser,
  // or the folder's owner changing its mode, gets round that).
  kWhereSafe,
  // Immutable at once: the caller knows that nobody writes the file while
  // it is open (an archive, a copy, a snapshot).
  kAlways,
};

// True for the failures of a reader that cannot make or use the -wal and
// -shm files of a database in write-ahead-log mode.
inline bool IsSidecarFailure(int code) {
  return code == SQLITE_READONLY_DIRECTORY || code == SQLITE_READONLY_CANTINIT ||
         code == SQLITE_READONLY_RECOVERY || (code & 0xff) == SQLITE_CANTOPEN;
}

// A URI that opens `path` (UTF-8, not itself a URI) immutable, read-only.
inline std::string ImmutableUri(const std::string& path) {
  std::string uri = path.rfind("/", 0) == 0 ? "file://" : "file:";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c == 0x7f) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

// Opens the existing database file `path` (UTF-8; a "file:" URI is opened as
// given, without the immutable fallback) for reading only, with the extra
// open `flags` (SQLITE_OPEN_FULLMUTEX, SQLITE_OPEN_URI), and reads its
// schema, so that a file that cannot be read fails here and not at the
// first statement. `immutable` says when the file may be opened immutable;
// *usedImmutable tells whether it was. Throws Error with SQLite's reason,
// or, for a database whose folder cannot take its -wal and -shm files and
// that others may write, with a message that says so (Error::message():
// the reason without the path).
inline DatabasePtr OpenReadOnly(const std::string& path, int flags, Immutable immutable,
                                bool* usedImmutable = nullptr) {
  if (usedImmutable) *usedImmutable = false;
  const bool uri = (flags & SQLITE_OPEN_URI) != 0 && path.rfind("file:", 0) == 0;
  auto openImmutable = [&] {
    DatabasePtr db = Open(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | flags);
    Exec(db.get(), "SELECT count(*) FROM sqlite_master");
    if (usedImmutable) *usedImmutable = true;
    return db;
  };
  if (immutable == Immutable::kAlways && !uri) return openImmutable();
  DatabasePtr db = Open(path, SQLITE_OPEN_READONLY | flags);
  try {
    Exec(db.get(), "SELECT count(*) FROM sqlite_master");
    return db;
  } catch (const Error& e) {
    const int code = e.code();
    if (!IsSidecarFailure(code) || uri || immutable == Immutable::kNever) throw;
    struct statvfs fs {};
    struct stat folder {};
    const std::string dir = FolderOf(path);
    const bool readOnlyMedium = ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
    const bool nobodyWrites = ::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & 0222) == 0;
    if (readOnlyMedium || nobodyWrites) return openImmutable();
    const std::string why =
        "it is in write-ahead-log mode and its folder does not take the files (-wal, -shm) that reading it "
        "needs, while others may write it";
    throw Error("cannot read " + path + ": " + why, code, why);
  }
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
