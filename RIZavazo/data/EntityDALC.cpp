/*
 * Maps one entity, described by CEntityDesc as a set of column GUIDs over a CDBStruct, onto rows
 * of its table through ADO. CRecordsetAdapter holds the entity's values keyed by column GUID.
 * Callers fill it with SetColumnValue, and CEntityDALC builds SQL from the description and those
 * values: Load selects the row by its key, Save updates the row or inserts it first, and Delete
 * and List turn every held value into a WHERE condition. Load and Save copy the key value into
 * m_keyParams, which SaveRow and UndoInsert then bind. Errors from the SQL helper and ADO are
 * rethrown as CDALCException with a kind and a message.
 */
#include "RIZavazo/data/EntityDALC.h"

#include "platform/logging/Log.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO_ENTITIES", "MVDB/RIZavazo/EntityDALC");

using CDALCException = CEntityDALC::CDALCException;

// Stands where a name is expected but the GUID is not in the description, so a message or
// statement still shows which GUID was unknown.
std::wstring UnknownColumn(const CGuid& id) { return L"UnknownColumn " + id.ToString(); }

// The text of a key value in messages.
std::wstring ValueText(const _variant_t& value) {
  if (value.IsNull()) return L"NULL";
  try {
    // ToString throws for variant types that have no text form; the message then gives the type
    // number instead.
    return value.ToString();
  } catch (const _com_error&) {
    return L"(value of type " + std::to_wstring(value.vt()) + L")";
  }
}

}  // namespace

// ------------------------------------------------------------------ CEntityDesc

CEntityDesc::CEntityDesc(const CDBStruct* dbStruct, const GuidSet& columns, const CGuid& idColumn,
                         const GuidSet& insertColumns, const CGuid& unused)
    : m_struct(dbStruct), m_columns(columns), m_insertColumns(insertColumns), m_idColumn(idColumn) {
  (void)unused;  // accepted for the callers' sake; the description keeps the null identifier
  // Without a CDBStruct, both column sets stay default-constructed.
  if (m_struct) m_columnSet = m_struct->BuildColumnSet(m_columns);
  // An empty insert list becomes the key column alone, so the built INSERT names at least the key.
  if (m_insertColumns.empty()) m_insertColumns.insert(m_idColumn);
  if (m_struct) m_insertSet = m_struct->BuildColumnSet(m_insertColumns);
}

CEntityDesc::~CEntityDesc() = default;

const CDBColumn* CEntityDesc::GetIDColumn() const { return m_columnSet.GetColumn(m_idColumn); }

std::wstring CEntityDesc::GetColumnFieldName(const CGuid& id) const {
  const CDBColumn* column = m_columnSet.GetColumn(id);
  return column ? column->GetFieldName() : UnknownColumn(id);
}

std::wstring CEntityDesc::GetColumnName(const CGuid& id) const {
  const CDBColumn* column = m_columnSet.GetColumn(id);
  return column ? column->GetFullName() : UnknownColumn(id);
}

std::wstring CEntityDesc::GetColumnSELECTName(const CGuid& id) const {
  const CDBColumn* column = m_columnSet.GetColumn(id);
  return column ? column->GetSELECTName() : UnknownColumn(id);
}

// Compares case-insensitively against the field, full and SELECT names in turn, and the first
// column in set order wins. A null CGuid means no match, which LoadRecord and SaveRecord use to
// skip recordset fields outside the description.
CGuid CEntityDesc::GetColumnIDByName(const std::wstring& name) const {
  for (int i = 0; i < m_columnSet.GetColumnCount(); ++i) {
    const CDBColumn* column = m_columnSet.GetColumn(i);
    if (rz::EqualsNoCase(column->GetFieldName(), name) || rz::EqualsNoCase(column->GetFullName(), name) ||
        rz::EqualsNoCase(column->GetSELECTName(), name))
      return column->GetID();
  }
  return CGuid();
}

// ------------------------------------------------------------ CRecordsetAdapter

const _variant_t* CRecordsetAdapter::GetColumnValue(const GUID& column) {
  // The pointer points into m_data and stays valid until that entry is erased or the map is
  // cleared. An unset column throws FieldNotFound, so Load, Save and Insert fail when the key or
  // an insert value is missing.
  auto it = m_data.find(CGuid(column));
  if (it == m_data.end()) throw CDALCException(CEntityDALC::FieldNotFound, m_desc->GetColumnName(column));
  return &it->second;
}

void CRecordsetAdapter::DeleteColumnValue(const GUID& column) { m_data.erase(CGuid(column)); }

void CRecordsetAdapter::SetColumnValue(const GUID& column, const _variant_t& value) {
  m_data[CGuid(column)] = value;
}

void CRecordsetAdapter::LoadRecord(const ado::RecordsetPtr& recordset, bool byPosition) {
  // Clearing first keeps values of a previous entity from surviving into the new one.
  m_data.clear();
  // Each recordset field is mapped back to a column by name and unknown fields are skipped, so the
  // recordset may hold more or fewer fields than the description.
  if (byPosition) {
    const long count = recordset->GetFieldCount();
    for (long i = 0; i < count; ++i) {
      ado::Field& field = recordset->GetField(i);
      const CGuid id = m_desc->GetColumnIDByName(field.GetName());
      if (id.IsNull()) continue;
      m_data[id] = field.GetValue();
    }
    return;
  }
  // Every described column must be in the recordset; a missing one throws FieldNotFound with its
  // name and the ADO description.
  for (const CGuid& id : m_desc->GetColumns()) {
    const std::wstring name = m_desc->GetColumnSELECTName(id);
    try {
      m_data[id] = recordset->GetField(name).GetValue();
    } catch (const _com_error& e) {
      throw CDALCException(CEntityDALC::FieldNotFound, rz::Format(L"%s : %s", name, e.Description()));
    }
  }
}

void CRecordsetAdapter::SaveRecord(const ado::RecordsetPtr& recordset, bool byPosition) {
  // The key column is never written, since the recordset row was located by it.
  const CGuid key = m_desc->GetIDColumnId();
  auto fail = [](const std::wstring& name, const _com_error& e) {
    const std::wstring message = rz::Format(L"Error setting field %s : %s", name, e.Description());
    RZ_LOG(s_log, 4, L"%s", message);
    return CDALCException(CEntityDALC::ADOError, message);
  };
  if (!byPosition) {
    for (const auto& [id, value] : m_data) {
      if (id == key) continue;
      const std::wstring name = m_desc->GetColumnSELECTName(id);
      try {
        ado::Field& field = recordset->GetField(name);
        // Byte arrays (VT_ARRAY | VT_UI1) go through AppendChunk, ADO's path for long binary data;
        // everything else goes through PutValue.
        if (value.vt() == (VT_ARRAY | VT_UI1))
          field.AppendChunk(value);
        else
          field.PutValue(value);
      } catch (const _com_error& e) {
        throw fail(name, e);
      }
    }
    return;
  }
  // Here the recordset's fields drive the loop. Only fields that map to a column with a held value
  // are written, so unset columns keep what the row had.
  const long count = recordset->GetFieldCount();
  for (long i = 0; i < count; ++i) {
    ado::Field& field = recordset->GetField(i);
    const std::wstring name = field.GetName();
    const CGuid id = m_desc->GetColumnIDByName(name);
    if (id.IsNull() || id == key) continue;
    auto it = m_data.find(id);
    if (it == m_data.end()) continue;
    try {
      field.PutValue(it->second);
    } catch (const _com_error& e) {
      throw fail(name, e);
    }
  }
}

// ------------------------------------------------------------- CDALCException

CEntityDALC::CDALCException::CDALCException(const CSQLHelper::CSQLException& e)
    : m_kind(SQLError), m_sqlException(e), m_what(Reason()) {}  // NOLINT(bugprone-throw-keyword-missing)

CEntityDALC::CDALCException::CDALCException(ExceptionType kind, std::wstring message)
    : m_kind(kind),
      m_message(std::move(message)),
      // NOLINTNEXTLINE(bugprone-throw-keyword-missing): a member, not a throw
      m_sqlException(CSQLHelper::UnknownError),
      m_what(Reason()) {}

// ToString's SQLError branch shows only the SQL exception, so a message given with SQLError, such
// as "Query format error", is appended here. The UTF-8 text is held by a shared pointer, so copies
// of the exception share one string.
std::shared_ptr<const std::string> CEntityDALC::CDALCException::Reason() const {
  std::wstring text = ToString();
  if (m_kind == SQLError && !m_message.empty()) text += L" (" + m_message + L")";
  return std::make_shared<const std::string>(rz::ToUtf8(text));
}

std::wstring CEntityDALC::CDALCException::ToString() const {
  std::wstring text;
  switch (m_kind) {
    case RequiredFieldNotFound:
      text = rz::Format(L"Required field %s not found", m_message);
      break;
    case FieldNotFound:
      text = rz::Format(L"Field %s not found", m_message);
      break;
    case MoreThanOneRecord:
      text = rz::Format(L"Expected one record and got more for key %s", m_message);
      break;
    // This kind ignores the message.
    case RowNotAffected:
      text = L"Command was expected to affect one row but didn't; ";
      break;
    case SQLError:
      text = rz::Format(L"SQL error : %s", m_sqlException.ToString());
      break;
    case EntityNotFound:
      text = rz::Format(L"Entity not found : %s", m_message);
      break;
    case ADOError:
      text = rz::Format(L"ADO error : %s", m_message);
      break;
    case UnknownError:
      text = L"Unknown error";
      break;
    default:
      text = L"Unexpected error type";
      break;
  }
  return L"Data access layer error : " + text;
}

// ----------------------------------------------------------------- CEntityDALC

CEntityDALC::CEntityDALC(const CEntityDesc* desc, IDBConnectionProvider* provider)
    : m_desc(desc), m_provider(provider), m_adapter(desc), m_keyParams(1) {
  // Built once per object: a SELECT with a single ? for the key, matched by m_keyParams, which has
  // room for exactly that one value.
  const CDBColumnSet& columns = m_desc->GetColumnSet();
  m_selectStatement =
      rz::Format(L"SELECT %s FROM %s WHERE %s = ?", columns.FormatSQLSelectPortion(),
                 columns.FormatSQLFromPortion(), m_desc->GetColumnName(m_desc->GetIDColumnId()));

  const CDBColumnSet& insert = m_desc->GetInsertSet();
  std::wstring names;
  std::wstring fields;
  std::wstring values;
  // The three lists grow in step. With two insert columns, values becomes "?,?": one placeholder
  // per column, in insert-set order.
  for (int i = 0; i < insert.GetColumnCount(); ++i) {
    if (i) {
      names += L",";
      fields += L",";
      values += L",";
    }
    names += insert.GetColumn(i)->GetFullName();
    fields += insert.GetColumn(i)->GetFieldName();
    values += L"?";
  }
  const CDBColumn* key = m_desc->GetIDColumn();
  // Without a key column the table name is left empty; Save and List return before using these
  // statements in that case.
  const std::wstring table = key ? key->GetRealTableName() : std::wstring();
  m_insertStatement = rz::Format(L"INSERT INTO %s (%s) VALUES (%s)", table, names, values);
  // The portable form uses bare field names; Insert picks one of the two forms on each call.
  m_portableInsertStatement = rz::Format(L"INSERT INTO %s (%s) VALUES (%s)", table, fields, values);
}

CEntityDALC::~CEntityDALC() = default;

const _variant_t* CEntityDALC::GetColumnValue(const GUID& column) { return m_adapter.GetColumnValue(column); }
void CEntityDALC::SetColumnValue(const GUID& column, const _variant_t& value) {
  m_adapter.SetColumnValue(column, value);
}
void CEntityDALC::DeleteColumnValue(const GUID& column) { m_adapter.DeleteColumnValue(column); }

void CEntityDALC::BeginOperation() { m_adapter.Clear(); }

// With no provider the connection is null, and it is passed on to the helper as it is.
ado::ConnectionPtr CEntityDALC::Connection() { return m_provider ? m_provider->GetConnection() : nullptr; }

// Only the helper's CSQLException is translated; a _com_error raised elsewhere passes through
// unchanged.
ado::RecordsetPtr CEntityDALC::ExecuteRecordset(const std::wstring& sql, long cacheSize,
                                                const std::vector<_variant_t>* params, bool updatable) {
  try {
    return CSQLHelper::ExecuteRecordset(Connection(), sql, cacheSize, params, updatable);
  } catch (const CSQLHelper::CSQLException& e) {
    throw CDALCException(e);
  }
}

int32_t CEntityDALC::ExecuteNonQuery(const std::wstring& sql, const std::vector<_variant_t>* params) {
  try {
    return CSQLHelper::ExecuteNonQuery(Connection(), sql, params);
  } catch (const CSQLHelper::CSQLException& e) {
    throw CDALCException(e);
  }
}

int32_t CEntityDALC::ExecuteSQLfValues(const wchar_t* format, const rz::detail::FormatValue* values,
                                       size_t count) {
  // A null format, or values that did not fill it, are rejected before anything runs. `shown`
  // keeps the log call from reading a null format.
  bool complete = true;
  const std::wstring text = rz::detail::FormatValues(format, values, count, &complete);
  const wchar_t* shown = format ? format : L"";
  if (!format || !complete) {
    RZ_LOG(s_log, 8, L"Query format error: %s", shown);
    throw CDALCException(SQLError, L"Query format error");
  }
  // The limit applies to the formatted text and is checked only after formatting succeeded.
  if (text.size() >= kMaxSQLfLength) {
    RZ_LOG(s_log, 8, L"Query too long: %s", shown);
    throw CDALCException(SQLError, L"Query is too long");
  }
  return ExecuteNonQuery(text, nullptr);
}

void CEntityDALC::Insert() {
  std::vector<_variant_t> params;
  // One parameter per insert column, taken from the adapter. A column without a value throws
  // FieldNotFound before any SQL runs.
  for (const CGuid& id : m_desc->GetInsertColumns()) params.push_back(*m_adapter.GetColumnValue(id));
  // Table-qualified insert columns are the server's dialect; an engine that
  // does not run it gets the same statement with bare field names.
  ado::ConnectionPtr connection = Connection();
  // Defaults to the server dialect when there is no connection or the capabilities cannot be read.
  bool serverDialect = true;
  if (connection) {
    try {
      serverDialect = connection->GetCapabilities().sqlServerDialect;
    } catch (const _com_error&) {
      // A closed connection: the helper reports it below.
    }
  }
  try {
    CSQLHelper::ExecuteNonQuery(connection, serverDialect ? m_insertStatement : m_portableInsertStatement,
                                &params);
  } catch (const CSQLHelper::CSQLException& e) {
    throw CDALCException(e);
  }
}

bool CEntityDALC::Load() {
  // The key must have been set with SetColumnValue; its value is copied into the single bound
  // parameter.
  m_keyParams[0] = *m_adapter.GetColumnValue(m_desc->GetIDColumnId());
  ado::RecordsetPtr recordset = ExecuteRecordset(m_selectStatement, 1, &m_keyParams, false);
  try {
    // With no row, the adapter is cleared so that no stale values remain, and the result is false.
    if (recordset->IsEOF()) {
      m_adapter.Clear();
      return false;
    }
    recordset->MoveFirst();
    // Loading by position keeps only recordset fields that map to described columns.
    m_adapter.LoadRecord(recordset, true);
    // Moving on checks for a second row with the same key. If there is one, MoreThanOneRecord
    // names the key value, and by then the first row is already in the adapter.
    recordset->MoveNext();
    if (recordset->IsEOF()) return true;
  } catch (const _com_error& e) {
    throw CDALCException(ADOError, e.Description());
  }
  throw CDALCException(MoreThanOneRecord, ValueText(m_keyParams[0]));
}

void CEntityDALC::SaveRow(bool& inserted) {
  // Uses the key that Save placed in m_keyParams. The recordset is opened updatable because the
  // row is edited in place.
  ado::RecordsetPtr recordset = ExecuteRecordset(m_selectStatement, 1, &m_keyParams, true);
  if (recordset->IsEOF()) {
    recordset->Close();
    Insert();
    // Set through the reference right after the insert succeeds, so that if anything below throws,
    // Save's handlers remove the new row.
    inserted = true;
    recordset = ExecuteRecordset(m_selectStatement, 1, &m_keyParams, true);
    if (recordset->IsEOF())
      throw CDALCException(
          EntityNotFound, rz::Format(L"It should have been created but is not found: %s", m_selectStatement));
  }
  recordset->MoveFirst();
  // Only non-key columns held in the adapter are written, by SELECT name. Columns the adapter
  // lacks keep the values from the INSERT or those already stored.
  m_adapter.SaveRecord(recordset, false);
  recordset->Update();
  // The row is complete now: a recordset that fails to close is dropped all
  // the same, and the save stands.
  try {
    recordset->Close();
  } catch (const _com_error& e) {
    RZ_LOG(s_log, 4, L"Closing the recordset of a saved entity failed: %s", e.Description());
  }
}

void CEntityDALC::UndoInsert() {
  const CDBColumn* key = m_desc->GetIDColumn();
  // The key column is assumed present, since Save returns early without one.
  const std::wstring sql =
      rz::Format(L"DELETE FROM %s WHERE %s = ?", key->GetRealTableName(), key->GetFullName());
  // Failures are only logged, so the exception Save rethrows is the one that made the save fail.
  try {
    CSQLHelper::ExecuteNonQuery(Connection(), sql, &m_keyParams);
  } catch (const CSQLHelper::CSQLException& e) {
    RZ_LOG(s_log, 1, L"Save failed and the row it inserted for key %s could not be removed: %s",
           ValueText(m_keyParams[0]), e.ToString());
  } catch (const _com_error& e) {
    RZ_LOG(s_log, 1, L"Save failed and the row it inserted for key %s could not be removed: %s",
           ValueText(m_keyParams[0]), e.Description());
  }
}

void CEntityDALC::Save() {
  // Without a key column there is no row to locate, so Save does nothing.
  if (!m_desc->GetIDColumn()) return;
  m_keyParams[0] = *m_adapter.GetColumnValue(m_desc->GetIDColumnId());
  bool inserted = false;
  // Both handlers remove a row this save inserted before reporting, so a failed save leaves no
  // half-written new row; changes to an existing row are not undone here.
  try {
    SaveRow(inserted);
  } catch (const CDALCException&) {
    if (inserted) UndoInsert();
    throw;
  } catch (const _com_error& e) {
    if (inserted) UndoInsert();
    const std::wstring message = rz::Format(L"Error saving entity : %s", e.Description());
    RZ_LOG(s_log, 4, L"%s", message);
    throw CDALCException(ADOError, message);
  }
}

// Each held value becomes one condition in the map's key order, and parameters are pushed in the
// same order as their placeholders. NULL becomes IS NULL with no parameter, because "= NULL"
// matches nothing in SQL. Example: {A: 5, B: NULL} gives " WHERE <A> = ? AND <B> IS NULL" with
// params [5]; no values give an empty string.
std::wstring CEntityDALC::Conditions(std::vector<_variant_t>& params) const {
  std::wstring where;
  for (const auto& [id, value] : m_adapter.GetData()) {
    where += where.empty() ? L" WHERE " : L" AND ";
    if (value.IsNull()) {
      where += rz::Format(L"%s IS NULL", m_desc->GetColumnName(id));
    } else {
      where += rz::Format(L"%s = ?", m_desc->GetColumnName(id));
      params.push_back(value);
    }
  }
  return where;
}

int32_t CEntityDALC::Delete() {
  const CDBColumn* key = m_desc->GetIDColumn();
  if (!key) return 0;
  // With no values, Conditions would give no WHERE and the DELETE would remove every row of the
  // table, so an empty adapter throws instead.
  if (m_adapter.GetData().empty()) throw CDALCException(RequiredFieldNotFound, key->GetFullName());
  std::vector<_variant_t> params;
  const std::wstring where = Conditions(params);
  return ExecuteNonQuery(rz::Format(L"DELETE FROM %s%s", key->GetRealTableName(), where), &params);
}

ado::RecordsetPtr CEntityDALC::List() {
  // An empty adapter lists every row. Params are passed as null when no condition binds a value.
  if (!m_desc->GetIDColumn()) return nullptr;
  std::vector<_variant_t> params;
  const std::wstring where = Conditions(params);
  const CDBColumnSet& columns = m_desc->GetColumnSet();
  return ExecuteRecordset(rz::Format(L"SELECT %s FROM %s%s", columns.FormatSQLSelectPortion(),
                                     columns.FormatSQLFromPortion(), where),
                          50, params.empty() ? nullptr : &params, false);
}

void CEntityDALC::LoadPickList(std::map<std::wstring, std::wstring>& map, const std::wstring& field,
                               const std::wstring& table) {
  // Cleared before the query, so a throw leaves the map empty or partly filled. Each distinct
  // non-NULL value maps to its own text; `field` and `table` go into the SQL as given.
  map.clear();
  ado::RecordsetPtr recordset =
      ExecuteRecordset(rz::Format(L"SELECT DISTINCT %s FROM %s", field, table), 100, nullptr, false);
  try {
    while (!recordset->IsEOF()) {
      const _variant_t& value = recordset->GetField(0L).GetValue();
      if (!value.IsNull()) {
        const std::wstring text = value.ToString();
        map[text] = text;
      }
      recordset->MoveNext();
    }
    recordset->Close();
  } catch (const _com_error& e) {
    throw CDALCException(ADOError, e.Description());
  }
}

void CEntityDALC::LoadPickList(std::map<std::wstring, std::wstring>& map, const CGuid& column) {
  const CDBColumn* found = m_desc->GetColumnSet().GetColumn(column);
  // An unknown column returns here before the map is cleared, so the map keeps its earlier
  // contents.
  if (!found) return;
  LoadPickList(map, found->GetFieldName(), found->GetRealTableName());
}
