/*
 * Implements ADO-style Connection, Command, Parameter, Recordset and Field objects over providers
 * registered at run time. Connection::Open picks the first registered provider that accepts the
 * connection string and keeps its native connection. Command::Impl::Run prepares and executes the
 * text on that connection, and its cursor and statement are handed to Recordset::Attach. A
 * Recordset reads the cursor in blocks, tracks the current row with pos, bof and eof, and keeps
 * values put through Field as pending edits. Those edits are written by Update or before any move.
 * A process-wide counter of opens lets a prepared command notice that its connection was reopened,
 * and one process-wide listener receives statement texts.
 */
#include "RIZavazo/data/ado/Ado.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>
#include <mutex>

#include "RIZavazo/data/ado/Criteria.h"
#include "RIZavazo/data/ado/ProviderModules.h"
#include "platform/text/WString.h"

namespace ado {

namespace {

// The texts ADO gives for its own errors.
const wchar_t kNoCurrentRecord[] =
    L"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
    L"current "
    L"record.";
const wchar_t kObjectClosed[] = L"Operation is not allowed when the object is closed.";
const wchar_t kObjectOpen[] = L"Operation is not allowed when the object is open.";
const wchar_t kItemNotFound[] =
    L"Item cannot be found in the collection corresponding to the requested name or ordinal.";
const wchar_t kNotUpdatable[] =
    L"Current Recordset does not support updating. This may be a limitation of the provider, or of the "
    L"selected "
    L"locktype.";
const wchar_t kInvalidConnection[] =
    L"The connection cannot be used to perform this operation. It is either closed or invalid in this "
    L"context.";
// HRESULT that Command::Impl::Run raises when the command has no active connection or that
// connection is closed.
constexpr HRESULT kErrInvalidConnection = static_cast<HRESULT>(0x800A0E7Du);

// Every error this layer raises becomes a _com_error carrying the HRESULT and text; because it is
// noreturn, callers such as GetField(name) and StartRow may end without a return statement.
[[noreturn]] void Fail(HRESULT hr, const wchar_t* text) { throw _com_error(hr, text); }

// Read without the mutex, so NotifyStatement skips locking entirely while no listener is set; the
// function itself is only read or written under g_listenerMutex.
std::atomic<bool> g_listenerSet{false};
std::mutex g_listenerMutex;
StatementListener g_listener;

// Providers are kept in registration order, and Connection::Open takes the first that accepts, so
// that order decides which provider wins.
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<provider::IProvider>> providers;
};
// Function-local static, so the registry is constructed on its first call, whichever caller comes
// first.
Registry& Providers() {
  static Registry registry;
  return registry;
}

// Each successful Connection::Open takes the next value, starting at 1. A Command compares it with
// the value saved at prepare time to detect a reopened or different connection.
std::atomic<uint64_t> g_openCount{0};

// A value converted to a parameter's declared type; NULL and empty stay NULL.
_variant_t ToParameterType(DataTypeEnum type, const _variant_t& value) {
  if (value.IsNull() || value.IsEmpty()) return _variant_t::Null();
  _variant_t result(value);
  switch (type) {
    case adBSTR:
      result.ChangeType(VT_BSTR);
      break;
    case adSmallInt:
      result.ChangeType(VT_I2);
      break;
    case adInteger:
      result.ChangeType(VT_I4);
      break;
    case adDBTimeStamp:
      result.ChangeType(VT_DATE);
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

namespace provider::errors {
// Helpers that providers call to raise the same errors as this layer; each throws and never
// returns.
void NoCurrentRecord() { Fail(adErrNoCurrentRecord, kNoCurrentRecord); }
void NotUpdatable() { Fail(adErrFeatureNotAvailable, kNotUpdatable); }
void NotATableColumn(const std::wstring& field) {
  throw _com_error(adErrFeatureNotAvailable,
                   L"Field '" + field + L"' cannot be updated: it is not a column of a table.");
}
void RowNotFound() {
  Fail(E_FAIL,
       L"Row cannot be located for updating. Some values may have been changed since it was last read.");
}
void TooManyRows() {
  Fail(E_FAIL,
       L"Key column information is insufficient or incorrect. Too many rows were affected by update.");
}
void NoTransactions() {
  Fail(adErrFeatureNotAvailable, L"Object or provider is not capable of performing requested operation.");
}
void Cancelled(const std::wstring& what) { throw _com_error(DB_E_CANCELED, L"Operation cancelled: " + what); }
}  // namespace provider::errors

// Replaces the listener under the mutex; the flag records whether a callable is now set, so
// passing an empty function turns notification off.
void SetStatementListener(StatementListener listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  g_listener = std::move(listener);
  g_listenerSet.store(static_cast<bool>(g_listener), std::memory_order_relaxed);
}

namespace provider {
void RegisterProvider(std::shared_ptr<IProvider> provider) {
  Registry& registry = Providers();
  std::lock_guard<std::mutex> lock(registry.lock);
  registry.providers.push_back(std::move(provider));
}

// The listener is copied under the lock and called outside it, so a listener that runs long or
// calls SetStatementListener does not block or deadlock on the non-recursive g_listenerMutex.
void NotifyStatement(const std::wstring& sql, const std::wstring& providerSql) {
  if (!g_listenerSet.load(std::memory_order_relaxed)) return;
  StatementListener listener;
  {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    listener = g_listener;
  }
  if (listener) listener(sql, providerSql);
}
}  // namespace provider

// ---------------------------------------------------------------- Connection

struct Connection::Impl {
  CursorLocationEnum cursorLocation = adUseServer;
  std::wstring connectionString;
  // Non-null exactly while the connection is open; GetState, Close and Native all test this.
  std::unique_ptr<provider::IConnection> native;
  uint64_t openId = 0;  // distinguishes one Open from the next
};

Connection::Connection() : m_impl(std::make_unique<Impl>()) {}
Connection::~Connection() = default;

ConnectionPtr Connection::Create() { return ConnectionPtr(new Connection()); }

void Connection::PutCursorLocation(CursorLocationEnum location) { m_impl->cursorLocation = location; }
CursorLocationEnum Connection::GetCursorLocation() const { return m_impl->cursorLocation; }

// options is ignored. The registry lock is taken separately for each search, never around the
// provider's own Open.
void Connection::Open(const std::wstring& connectionString, const std::wstring& user,
                      const std::wstring& password, long /*options*/) {
  // Opening an open connection fails rather than replacing the native connection.
  if (m_impl->native) Fail(adErrObjectOpen, kObjectOpen);
  // Returns a shared_ptr, so the chosen provider stays alive after the registry lock is released.
  auto accepting = [&connectionString]() -> std::shared_ptr<provider::IProvider> {
    Registry& registry = Providers();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& p : registry.providers) {
      if (p->Accepts(connectionString)) return p;
    }
    return nullptr;
  };
  std::shared_ptr<provider::IProvider> chosen = accepting();
  if (!chosen) {
    // Providers other than the built-in one come as modules, loaded when
    // first needed.
    provider::LoadProviderModules();
    chosen = accepting();
  }
  if (!chosen) Fail(adErrProviderNotFound, L"Provider cannot be found. It may not be properly installed.");
  // If the provider's Open throws, native stays null and the connection string and openId keep
  // their previous values; both are set only after success.
  m_impl->native = chosen->Open(connectionString, user, password);
  m_impl->connectionString = connectionString;
  // A new id on every Open means a command prepared before Close and reopen prepares again, even
  // with the same text.
  m_impl->openId = ++g_openCount;
}

// options is passed on to Command::Execute, so adExecuteNoRecords yields a null recordset here
// too.
RecordsetPtr Connection::Execute(const std::wstring& commandText, long* recordsAffected, long options) {
  CommandPtr command = Command::Create();
  command->PutCommandText(commandText);
  // The aliasing constructor with an empty owner gives a pointer without a control block, so
  // destroying the temporary command never deletes this connection.
  ConnectionPtr self(std::shared_ptr<Connection>{},
                     this);  // non-owning: the command lives only for this call
  command->PutRefActiveConnection(self);
  return command->Execute(recordsAffected, options);
}

// The transaction calls go through Native, so a closed connection fails with adErrObjectClosed
// before the provider is reached.
void Connection::BeginTrans() { Native().BeginTransaction(); }

void Connection::CommitTrans() { Native().CommitTransaction(); }

void Connection::RollbackTrans() { Native().RollbackTransaction(); }

namespace provider {
// Defaults for providers without transactions: each raises the "not capable" error.
void IConnection::BeginTransaction() { errors::NoTransactions(); }
void IConnection::CommitTransaction() { errors::NoTransactions(); }
void IConnection::RollbackTransaction() { errors::NoTransactions(); }
}  // namespace provider

// Closing twice fails. The connection string is kept, so GetConnectionString still returns it
// after Close.
void Connection::Close() {
  if (!m_impl->native) Fail(adErrObjectClosed, kObjectClosed);
  m_impl->native.reset();
}

ObjectStateEnum Connection::GetState() const { return m_impl->native ? adStateOpen : adStateClosed; }
const std::wstring& Connection::GetConnectionString() const { return m_impl->connectionString; }

const provider::Capabilities& Connection::GetCapabilities() const { return Native().GetCapabilities(); }
void Connection::BeginSnapshot() { Native().BeginSnapshot(); }
// Unlike BeginSnapshot, which throws through Native when closed, EndSnapshot and Cancel do nothing
// on a closed connection.
void Connection::EndSnapshot() {
  if (m_impl->native) m_impl->native->EndSnapshot();
}
void Connection::Cancel() {
  if (m_impl->native) m_impl->native->Cancel();
}

provider::IConnection& Connection::Native() const {
  if (!m_impl->native) Fail(adErrObjectClosed, kObjectClosed);
  return *m_impl->native;
}

// ----------------------------------------------------------------- Parameter

void Parameter::PutSize(long size) { m_size = size; }

// The value is converted when it is put, so GetValue returns the converted value; NULL and empty
// are stored as Null.
void Parameter::PutValue(const _variant_t& value) { m_value = ToParameterType(m_type, value); }

// ------------------------------------------------------------------- Command

struct Command::Impl {
  std::wstring text;
  CommandTypeEnum type = adCmdText;
  // When false, Run drops the statement after each execution, so the next one prepares again.
  bool prepared = false;
  ConnectionPtr active;
  std::vector<ParameterPtr> parameters;
  // The provider's statement, prepared for `preparedText` on the connection
  // opened as `preparedOpenId`.
  std::shared_ptr<provider::IStatement> statement;
  std::wstring preparedText;
  uint64_t preparedOpenId = 0;

  // Runs the command text with the parameters on the active connection.
  std::unique_ptr<provider::ICursor> Run(bool updatable, long* rowsAffected,
                                         std::shared_ptr<provider::IStatement>& statementOut) {
    // Precondition: an active connection that is open.
    if (!active || active->GetState() != adStateOpen) Fail(kErrInvalidConnection, kInvalidConnection);
    const uint64_t openId = active->m_impl->openId;
    // Prepares again when there is no statement, when the text changed since the last prepare, or
    // when the connection was reopened or replaced (openId differs).
    if (!statement || preparedText != text || preparedOpenId != openId) {
      // The old statement is released before Prepare. If Prepare throws, statement stays null and
      // the next Run prepares from scratch.
      statement.reset();
      statement = std::shared_ptr<provider::IStatement>(active->Native().Prepare(text));
      preparedText = text;
      preparedOpenId = openId;
    }
    std::vector<provider::ParamBinding> bindings;
    bindings.reserve(parameters.size());
    // Bindings follow append order, since parameters are bound by position.
    for (const ParameterPtr& p : parameters)
      bindings.push_back(
          provider::ParamBinding{p->GetType(), p->GetSize(), ToParameterType(p->GetType(), p->GetValue())});
    // Handed out before execution, so the recordset can keep the statement alive even after an
    // unprepared command resets its own pointer below.
    statementOut = statement;
    std::unique_ptr<provider::ICursor> cursor = statement->Execute(bindings, updatable, rowsAffected);
    // A connection that carries one active result never keeps one between calls.
    if (cursor && !active->GetCapabilities().multipleActiveResults) cursor->ReadAll();
    if (!prepared) statement.reset();  // an unprepared command prepares on every execution
    return cursor;
  }
};

Command::Command() : m_impl(std::make_unique<Impl>()) {}
Command::~Command() = default;

CommandPtr Command::Create() { return CommandPtr(new Command()); }

void Command::PutCommandText(const std::wstring& text) { m_impl->text = text; }
const std::wstring& Command::GetCommandText() const { return m_impl->text; }
void Command::PutCommandType(CommandTypeEnum type) { m_impl->type = type; }
CommandTypeEnum Command::GetCommandType() const { return m_impl->type; }
void Command::PutPrepared(bool prepared) { m_impl->prepared = prepared; }
bool Command::GetPrepared() const { return m_impl->prepared; }
void Command::PutRefActiveConnection(const ConnectionPtr& connection) { m_impl->active = connection; }
ConnectionPtr Command::GetActiveConnection() const { return m_impl->active; }

// Only adBSTR, adSmallInt, adInteger and adDBTimeStamp are accepted, matching the types
// ToParameterType converts. direction is stored but not checked.
ParameterPtr Command::CreateParameter(const std::wstring& name, DataTypeEnum type,
                                      ParameterDirectionEnum direction, long size, const _variant_t& value) {
  switch (type) {
    case adBSTR:
    case adSmallInt:
    case adInteger:
    case adDBTimeStamp:
      break;
    default:
      Fail(adErrInvalidArgument,
           L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
           L"another.");
  }
  ParameterPtr p(new Parameter(name, type, direction, size));
  // An empty value is skipped, so the parameter keeps its default value until PutValue is called.
  if (!value.IsEmpty()) p->PutValue(value);
  return p;
}

// Only null is rejected; the same parameter appended twice is bound at two positions.
void Command::AppendParameter(const ParameterPtr& parameter) {
  if (!parameter)
    Fail(adErrInvalidArgument,
         L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
         L"another.");
  m_impl->parameters.push_back(parameter);
}

long Command::GetParameterCount() const { return static_cast<long>(m_impl->parameters.size()); }

Parameter& Command::GetParameter(long index) {
  if (index < 0 || static_cast<size_t>(index) >= m_impl->parameters.size())
    Fail(adErrItemNotFound, kItemNotFound);
  return *m_impl->parameters[static_cast<size_t>(index)];
}

// Always runs read-only. affected starts at -1, so it stays -1 when the provider does not report a
// count.
RecordsetPtr Command::Execute(long* recordsAffected, long options) {
  std::shared_ptr<provider::IStatement> statement;
  long affected = -1;
  std::unique_ptr<provider::ICursor> cursor = m_impl->Run(false, &affected, statement);
  if (recordsAffected) *recordsAffected = affected;
  // The default options adCmdText lack the 0x80 bit. With adExecuteNoRecords the cursor is
  // discarded here, when it goes out of scope at return.
  if ((options & adExecuteNoRecords) == adExecuteNoRecords) return nullptr;
  RecordsetPtr rs(new Recordset());
  // A null cursor leaves the new recordset closed (see Attach).
  rs->Attach(std::move(cursor), std::move(statement), false);
  return rs;
}

// ----------------------------------------------------------------- Recordset

struct Recordset::Impl {
  // Rows requested per Fetch in LoadRow; PutCacheSize keeps it at least 1.
  long cacheSize = 1;
  std::unique_ptr<provider::ICursor> cursor;
  std::shared_ptr<provider::IStatement> statement;  // kept while its cursor lives
  bool updatable = false;
  // Each Field holds a back pointer to its Recordset. Held by unique_ptr, so references returned
  // by GetField keep their address while this vector exists, until Attach or Close clears it.
  std::vector<std::unique_ptr<Field>> fields;

  // Position: the current row from 0; bof/eof when there is none.
  long pos = -1;
  // Both flags are true for an empty result; bof with pos -1 also means before the first row.
  bool bof = true;
  bool eof = true;

  // Rows [bufFirst, bufFirst + bufRows) of the cursor, row after row; the
  // next block is read into `spare`, which keeps its memory between blocks.
  std::vector<_variant_t> buffer;
  std::vector<_variant_t> spare;
  size_t bufFirst = 0;
  size_t bufRows = 0;

  // Values put in the current row and not yet written.
  std::vector<std::pair<size_t, _variant_t>> edits;
  std::vector<size_t> chunked;  // fields whose value AppendChunk has started

  bool open() const { return cursor != nullptr; }
  size_t columns() const { return fields.size(); }

  void RequireOpen() const {
    if (!open()) Fail(adErrObjectClosed, kObjectClosed);
  }

  // Makes the block from `row` the buffer unless it holds `row` already;
  // false when the result ends before `row`. A failed fetch throws and
  // leaves the buffer as it was.
  bool LoadRow(size_t row) {
    // Example: with bufFirst 10 and bufRows 5, row 14 is a hit, while row 15 fetches cacheSize
    // rows starting at 15.
    if (row >= bufFirst && row < bufFirst + bufRows) return true;
    spare.clear();
    const size_t got = cursor->Fetch(row, static_cast<size_t>(std::max(cacheSize, 1L)), spare);
    buffer.swap(spare);
    bufFirst = row;
    bufRows = got;
    // When nothing is fetched, bufRows becomes 0, so every later LoadRow fetches again.
    return got > 0;
  }

  // Makes `row` current; before the first row gives BOF, past the last EOF.
  // The row is read before the position changes: when reading fails, the
  // recordset stays where it was.
  void SetPos(long row) {
    // Row 0 is also read for a position before the start, so eof can tell an empty result from a
    // non-empty one.
    const bool loaded = LoadRow(row < 0 ? 0 : static_cast<size_t>(row));
    // Example with 3 rows: SetPos(-1) gives pos -1, bof true, eof false. SetPos(3) reads nothing
    // and gives pos 3 with eof. On an empty result SetPos(0) sets both flags.
    if (row < 0) {
      pos = -1;
      bof = true;
      eof = !loaded;
      return;
    }
    pos = row;
    bof = false;
    eof = !loaded;
    if (eof && row == 0) bof = true;  // empty result
  }

  // Valid only while bof and eof are false and pos lies in the buffer, which SetPos ensures.
  // Example: pos 12, bufFirst 10, 3 columns gives index 6.
  const _variant_t* CurrentRow() const { return &buffer[(static_cast<size_t>(pos) - bufFirst) * columns()]; }

  void RequireCurrent() const {
    RequireOpen();
    if (bof || eof) Fail(adErrNoCurrentRecord, kNoCurrentRecord);
  }

  _variant_t* Edit(size_t field) {
    for (auto& e : edits)
      if (e.first == field) return &e.second;
    return nullptr;
  }

  // The provider's Update runs first; the buffered row is patched only after it succeeds, so
  // GetValue shows the new values without a refetch. If Update throws, the edits are kept.
  void WriteEdits() {
    if (edits.empty()) return;
    RequireCurrent();
    const size_t row = static_cast<size_t>(pos);
    cursor->Update(row, edits);
    if (LoadRow(row)) {
      _variant_t* values = &buffer[(row - bufFirst) * columns()];
      for (auto& e : edits) values[e.first] = e.second;
    }
    edits.clear();
    chunked.clear();
  }

  // Before leaving the current row, as ADO does, the values put are written.
  void BeforeMove() {
    RequireOpen();
    // If writing fails, the exception leaves before SetPos, so the recordset does not move.
    if (!edits.empty()) WriteEdits();
  }

  // An empty variant means the current row. The result can be -1 at BOF, past the last row at EOF,
  // or -1 for adBookmarkLast on an empty result.
  long StartRow(const _variant_t& start) {
    const int32_t bookmark = start.IsEmpty() ? adBookmarkCurrent : start.ToInt32();
    switch (bookmark) {
      case adBookmarkFirst:
        return 0;
      case adBookmarkLast:
        return static_cast<long>(cursor->RowCount()) - 1;
      case adBookmarkCurrent:
        return pos;
      default:
        Fail(adErrInvalidArgument,
             L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
             L"another.");
    }
  }
};

Recordset::Recordset() : m_impl(std::make_unique<Impl>()) {}
Recordset::~Recordset() = default;

RecordsetPtr Recordset::Create() { return RecordsetPtr(new Recordset()); }

void Recordset::PutCacheSize(long rows) {
  if (rows < 1)
    Fail(adErrInvalidArgument,
         L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
         L"another.");
  m_impl->cacheSize = rows;
}
long Recordset::GetCacheSize() const { return m_impl->cacheSize; }

// Clears all prior state first. The statement is kept only together with a cursor, because it must
// live as long as the cursor.
void Recordset::Attach(std::unique_ptr<provider::ICursor> cursor,
                       std::shared_ptr<provider::IStatement> statement, bool updatable) {
  Impl& m = *m_impl;
  m.fields.clear();
  m.edits.clear();
  m.chunked.clear();
  m.buffer.clear();
  m.bufFirst = m.bufRows = 0;
  m.cursor = std::move(cursor);
  m.statement = m.cursor ? std::move(statement) : nullptr;
  m.updatable = updatable;
  if (!m.cursor) return;  // the command returned no rows: the recordset stays closed
  // One Field per provider column, each pointing back at this recordset.
  for (size_t i = 0; i < m.cursor->ColumnCount(); ++i) m.fields.emplace_back(new Field(this, i));
  try {
    m.SetPos(0);
  } catch (...) {
    // A result whose first rows cannot be read does not open.
    m.fields.clear();
    m.cursor.reset();
    m.statement.reset();
    throw;
  }
}

// cursorType and options are ignored; any lock type other than adLockReadOnly makes the result
// updatable.
void Recordset::Open(const CommandPtr& source, CursorTypeEnum /*cursorType*/, LockTypeEnum lockType,
                     long /*options*/) {
  if (m_impl->open()) Fail(adErrObjectOpen, kObjectOpen);
  if (!source)
    Fail(adErrInvalidArgument,
         L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
         L"another.");
  const bool updatable = lockType != adLockReadOnly;
  std::shared_ptr<provider::IStatement> statement;
  // A recordset does not report affected rows, so no counter is passed.
  std::unique_ptr<provider::ICursor> cursor = source->m_impl->Run(updatable, nullptr, statement);
  Attach(std::move(cursor), std::move(statement), updatable);
}

ObjectStateEnum Recordset::GetState() const { return m_impl->open() ? adStateOpen : adStateClosed; }

// Closing a closed recordset fails. Position is reset so a later Attach starts clean; spare's
// memory is released too.
void Recordset::Close() {
  Impl& m = *m_impl;
  m.RequireOpen();
  m.fields.clear();
  m.edits.clear();
  m.buffer.clear();
  m.spare.clear();
  m.bufFirst = m.bufRows = 0;
  m.cursor.reset();
  m.statement.reset();
  m.pos = -1;
  m.bof = m.eof = true;
}

bool Recordset::IsEOF() const {
  m_impl->RequireOpen();
  return m_impl->eof;
}
bool Recordset::IsBOF() const {
  m_impl->RequireOpen();
  return m_impl->bof;
}

void Recordset::MoveFirst() {
  m_impl->BeforeMove();
  m_impl->SetPos(0);
}

void Recordset::MoveNext() {
  Impl& m = *m_impl;
  m.BeforeMove();
  if (m.eof) Fail(adErrNoCurrentRecord, kNoCurrentRecord);
  // At BOF the next row is 0; at EOF moving forward fails instead.
  m.SetPos(m.bof ? 0 : m.pos + 1);
}

// Example: at pos 4, Move(-2) goes to row 2, and Move(3, adBookmarkFirst) goes to row 3. Going
// past either end lands at EOF or BOF through SetPos, e.g. pos 1 with Move(-5) gives SetPos(-4),
// which is BOF.
void Recordset::Move(long numRecords, const _variant_t& start) {
  Impl& m = *m_impl;
  m.BeforeMove();
  if (m.bof && m.eof) Fail(adErrNoCurrentRecord, kNoCurrentRecord);  // empty
  long base = m.StartRow(start);
  // At BOF (base -1) a backward move fails; a forward one from -1 still counts from before row 0.
  if (base < 0 && numRecords < 0) Fail(adErrNoCurrentRecord, kNoCurrentRecord);
  m.SetPos(base + numRecords);
}

long Recordset::GetAbsolutePosition() const {
  const Impl& m = *m_impl;
  m.RequireOpen();
  // BOF is tested first, so an empty result (both flags set) reports adPosBOF.
  if (m.bof) return adPosBOF;
  if (m.eof) return adPosEOF;
  return m.pos + 1;
}

void Recordset::PutAbsolutePosition(long position) {
  Impl& m = *m_impl;
  m.BeforeMove();
  if (position < 1)
    Fail(adErrInvalidArgument,
         L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
         L"another.");
  // 1-based: position 1 is row 0. A position past the last row gives EOF.
  m.SetPos(position - 1);
}

long Recordset::GetRecordCount() const {
  m_impl->RequireOpen();
  return static_cast<long>(m_impl->cursor->RowCount());
}

// Reads from the cursor directly, not through the block buffer. On EOF RequireCurrent fails before
// anything is read.
CVariantArray2D Recordset::GetRows(long rows, const _variant_t& start) {
  Impl& m = *m_impl;
  m.BeforeMove();
  const long first = m.StartRow(start);
  if (first != m.pos) m.SetPos(first);
  m.RequireCurrent();
  std::vector<_variant_t> values;
  size_t got = 0;
  const size_t begin = static_cast<size_t>(m.pos);
  if (rows >= 0) {
    got = m.cursor->Fetch(begin, static_cast<size_t>(rows), values);
  } else {
    // All remaining rows are read in chunks of 1024 into the same vector until a short chunk.
    // Example: 2500 rows left gives 1024, 1024, then 452, so got is 2500.
    constexpr size_t kChunk = 1024;
    for (;;) {
      const size_t n = m.cursor->Fetch(begin + got, kChunk, values);
      got += n;
      if (n < kChunk) break;
    }
  }
  CVariantArray2D result;
  result.Reset(m.columns(), got);
  result.Values().swap(values);
  // The current row becomes the one after the last row read.
  if (rows >= 0 && got == static_cast<size_t>(rows)) {
    m.SetPos(static_cast<long>(begin + got));
  } else {
    m.pos = static_cast<long>(begin + got);
    m.bof = false;
    m.eof = true;
  }
  return result;
}

// Forward searches at EOF from the current row return at once. The start row is then moved by
// skipRecords in the search direction. Example: pos 5, skip 1 forward starts at row 6.
void Recordset::Find(const std::wstring& criteria, long skipRecords, SearchDirectionEnum direction,
                     const _variant_t& start) {
  Impl& m = *m_impl;
  m.BeforeMove();
  const Criterion criterion = ParseCriterion(criteria);
  long field = -1;
  // The field is matched by name without regard to case; the first match wins.
  for (size_t i = 0; i < m.columns(); ++i)
    if (rz::EqualsNoCase(m.cursor->Column(i).name, criterion.field)) {
      field = static_cast<long>(i);
      break;
    }
  if (field < 0) Fail(adErrItemNotFound, kItemNotFound);

  const bool forward = direction != adSearchBackward;
  long row = m.StartRow(start);
  // At BOF a forward search starts at row 0, while a backward one starts at -1, skips the loop and
  // ends at BOF.
  if (row < 0) row = forward ? 0 : -1;
  if (m.eof && (start.IsEmpty() || start.ToInt32() == adBookmarkCurrent) && forward) return;  // nothing ahead
  row += forward ? skipRecords : -skipRecords;

  const size_t cols = m.columns();
  constexpr size_t kBlock = 256;
  std::vector<_variant_t> values;
  if (forward) {
    if (row < 0) row = 0;
    // Equality first asks the provider's FindEqual. kNotFound leaves EOF just past the last row,
    // and kUnsupported falls through to the block scan.
    if (criterion.op == Criterion::Eq) {
      size_t found = 0;
      switch (m.cursor->FindEqual(static_cast<size_t>(field), criterion.value, static_cast<size_t>(row),
                                  &found)) {
        case provider::ICursor::FindStatus::kFound:
          m.SetPos(static_cast<long>(found));
          return;
        case provider::ICursor::FindStatus::kNotFound:
          m.pos = static_cast<long>(m.cursor->RowCount());
          m.bof = false;
          m.eof = true;
          return;
        case provider::ICursor::FindStatus::kUnsupported:
          break;
      }
    }
    // Scans blocks of 256 rows; a block shorter than 256 means the end was reached without a
    // match.
    for (size_t first = static_cast<size_t>(row);;) {
      values.clear();
      const size_t n = m.cursor->Fetch(first, kBlock, values);
      for (size_t r = 0; r < n; ++r)
        if (criterion.Matches(values[r * cols + static_cast<size_t>(field)])) {
          m.SetPos(static_cast<long>(first + r));
          return;
        }
      if (n < kBlock) {
        m.pos = static_cast<long>(first + n);
        m.bof = false;
        m.eof = true;
        return;
      }
      first += n;
    }
  }
  // Backward scan in windows of up to 256 rows ending at `row`, each examined from its end.
  // Example: row 300 reads rows 45..300, then row 44 reads rows 0..44.
  while (row >= 0) {
    const size_t first = row + 1 >= static_cast<long>(kBlock) ? static_cast<size_t>(row + 1) - kBlock : 0;
    values.clear();
    const size_t n = m.cursor->Fetch(first, static_cast<size_t>(row) - first + 1, values);
    for (size_t r = n; r-- > 0;)
      if (criterion.Matches(values[r * cols + static_cast<size_t>(field)])) {
        m.SetPos(static_cast<long>(first + r));
        return;
      }
    row = static_cast<long>(first) - 1;
  }
  // No match backwards: before the first row, with eof false.
  m.pos = -1;
  m.bof = true;
  m.eof = false;
}

long Recordset::GetFieldCount() const {
  m_impl->RequireOpen();
  return static_cast<long>(m_impl->fields.size());
}

Field& Recordset::GetField(long index) {
  Impl& m = *m_impl;
  m.RequireOpen();
  if (index < 0 || static_cast<size_t>(index) >= m.fields.size()) Fail(adErrItemNotFound, kItemNotFound);
  return *m.fields[static_cast<size_t>(index)];
}

// With duplicate column names the first one wins.
Field& Recordset::GetField(const std::wstring& name) {
  Impl& m = *m_impl;
  m.RequireOpen();
  for (size_t i = 0; i < m.fields.size(); ++i)
    if (rz::EqualsNoCase(m.cursor->Column(i).name, name)) return *m.fields[i];
  Fail(adErrItemNotFound, kItemNotFound);
}

// A read-only recordset fails even with nothing to write; with no edits WriteEdits does nothing.
void Recordset::Update() {
  Impl& m = *m_impl;
  m.RequireOpen();
  if (!m.updatable) Fail(adErrFeatureNotAvailable, kNotUpdatable);
  m.WriteEdits();
}

// --------------------------------------------------------------------- Field

const std::wstring& Field::GetName() const { return m_owner->m_impl->cursor->Column(m_index).name; }

VARTYPE Field::GetDeclaredType() const { return m_owner->m_impl->cursor->Column(m_index).declaredType; }

const _variant_t& Field::GetValue() const {
  Recordset::Impl& m = *m_owner->m_impl;
  m.RequireCurrent();
  // A pending edit takes precedence over the buffered row.
  if (const _variant_t* edited = m.Edit(m_index)) return *edited;
  return m.CurrentRow()[m_index];
}

void Field::PutValue(const _variant_t& value) {
  Recordset::Impl& m = *m_owner->m_impl;
  m.RequireCurrent();
  if (!m.updatable) Fail(adErrFeatureNotAvailable, kNotUpdatable);
  if (_variant_t* edited = m.Edit(m_index))
    *edited = value;
  else
    m.edits.emplace_back(m_index, value);
  // Removing the field from chunked makes a following AppendChunk replace this value instead of
  // appending to it.
  m.chunked.erase(std::remove(m.chunked.begin(), m.chunked.end(), m_index), m.chunked.end());
}

// The first chunk since the last PutValue or write replaces the value; later chunks append. Two
// byte arrays are joined as bytes, and anything else is joined as text, e.g. "ab" then "cd" gives
// "abcd".
void Field::AppendChunk(const _variant_t& chunk) {
  Recordset::Impl& m = *m_owner->m_impl;
  m.RequireCurrent();
  if (!m.updatable) Fail(adErrFeatureNotAvailable, kNotUpdatable);
  _variant_t* edited = m.Edit(m_index);
  const bool started = std::find(m.chunked.begin(), m.chunked.end(), m_index) != m.chunked.end();
  if (!edited || !started) {
    // The first chunk replaces the value.
    if (edited)
      *edited = chunk;
    else
      m.edits.emplace_back(m_index, chunk);
    m.chunked.push_back(m_index);
    return;
  }
  if (edited->vt() == (VT_ARRAY | VT_UI1) && chunk.vt() == (VT_ARRAY | VT_UI1)) {
    std::vector<uint8_t> bytes = edited->bytes();
    bytes.insert(bytes.end(), chunk.bytes().begin(), chunk.bytes().end());
    *edited = _variant_t(std::move(bytes));
  } else {
    *edited = _variant_t(edited->ToString() + chunk.ToString());
  }
}

}  // namespace ado
