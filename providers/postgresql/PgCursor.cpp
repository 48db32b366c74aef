#include "providers/postgresql/PgCursor.h"

#include <algorithm>
#include <cstdlib>

#include "RIZavazo/data/ado/UpdatePlan.h"
#include "platform/com/ComError.h"
#include "platform/text/WString.h"

namespace pg_provider {

namespace {

constexpr size_t kMinBlock = 64;
constexpr size_t kUnknown = static_cast<size_t>(-1);

// `text` with its '?' markers numbered $1, $2, ... (none is inside a quoted
// name or a string: the update plan writes names between double quotes).
std::string Numbered(const std::wstring& text) {
  std::wstring out;
  int count = 0;
  wchar_t quote = 0;
  for (wchar_t c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == L'"' || c == L'\'') {
      quote = c;
      out += c;
    } else if (c == L'?') {
      out += L"$" + std::to_wstring(++count);
    } else {
      out += c;
    }
  }
  return rz::ToUtf8(out);
}

constexpr const wchar_t* kRolledBack =
    L"PostgreSQL: the result ended with the rollback of the transaction that opened it";

// A snapshot's name as pg_export_snapshot gives it: hexadecimal digits and '-'.
bool IsSnapshotName(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
}

size_t AffectedRows(const PGresult* result) {
  const char* text = PQcmdTuples(const_cast<PGresult*>(result));
  return text && *text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : 0;
}

}  // namespace

PgCursor::PgCursor(std::shared_ptr<ConnectionInfo> info, std::string name, bool updatable)
    : m_info(std::move(info)), m_session(m_info->session), m_name(std::move(name)), m_updatable(updatable) {
  if (m_session->InBlock()) m_session->AddBlockCursor(this);
  ReadFirstBlock();
}

PgCursor::PgCursor(std::shared_ptr<ConnectionInfo> info, std::shared_ptr<PgSession> reader, std::string name,
                   bool updatable, std::string query, std::vector<Param> params)
    : m_info(std::move(info)),
      m_session(std::move(reader)),
      m_onReader(true),
      m_query(std::move(query)),
      m_params(std::move(params)),
      m_name(std::move(name)),
      m_updatable(updatable) {
  m_info->readCursors.insert(this);
  ReadFirstBlock();
}

std::unique_ptr<PgCursor> PgCursor::OnReader(std::shared_ptr<ConnectionInfo> info, const std::string& query,
                                             const std::vector<Param>& params, bool updatable) {
  // A server that ended the main connection says so here, as it would for
  // a statement run there.
  info->session->CheckAlive();
  std::shared_ptr<PgSession> reader;
  try {
    reader = info->readers->Take();
  } catch (const _com_error& e) {
    // A server that refuses one more connection (max_connections, a
    // database's or login's limit): the result stays on the main one.
    if (e.Error() == E_FAIL) return nullptr;
    throw;
  }
  std::string name;
  try {
    // REPEATABLE READ: a cursor declared again in the transaction (see
    // Reopen) reads the same snapshot.
    std::string begin =
        std::string(updatable ? "BEGIN" : "BEGIN READ ONLY") + " ISOLATION LEVEL REPEATABLE READ";
    if (!info->scopeSnapshot.empty()) {
      if (!IsSnapshotName(info->scopeSnapshot))
        throw _com_error(E_FAIL, L"PostgreSQL: the server named its snapshot in an unknown form");
      begin += "; SET TRANSACTION SNAPSHOT '" + info->scopeSnapshot + "'";
    }
    reader->Exec(L"starting a read", begin + "; SAVEPOINT rz_read");
    name = reader->NextCursorName();
    reader->Exec(L"executing a statement", "DECLARE " + name + " SCROLL CURSOR FOR " + query, params);
  } catch (...) {
    if (!reader->Lost()) {
      try {
        reader->Exec(L"ending a read", "ROLLBACK");
      } catch (...) {
        // The statement's own error is the one to report; the pool closes
        // a connection left in a transaction.
      }
    }
    info->readers->Give(reader);
    throw;
  }
  return std::unique_ptr<PgCursor>(
      new PgCursor(std::move(info), std::move(reader), std::move(name), updatable, query, params));
}

void PgCursor::ReadFirstBlock() {
  try {
    ResultPtr first =
        m_session->Exec(L"reading rows", "FETCH FORWARD " + std::to_string(kMinBlock) + " FROM " + m_name);
    Describe(first.get());
    Keep(first.get(), 0);
    if (m_blockRows < kMinBlock) {
      m_countKnown = true;
      m_count = m_blockRows;
      if (m_onReader) {
        // All of it: the read connection is free for the next result.
        m_whole = true;
        Close();
      }
    }
  } catch (...) {
    Close();
    throw;
  }
}

PgCursor::PgCursor(std::shared_ptr<ConnectionInfo> info, ResultPtr rows, bool updatable)
    : m_info(std::move(info)), m_session(m_info->session), m_updatable(updatable) {
  Describe(rows.get());
  Keep(rows.get(), 0);
  m_whole = true;
  m_countKnown = true;
  m_count = m_blockRows;
}

PgCursor::~PgCursor() { Close(); }

void PgCursor::Close() noexcept {
  if (!m_onReader) {
    m_info->session->RemoveBlockCursor(this);
    if (m_name.empty()) return;
    const std::string name = std::move(m_name);
    m_name.clear();
    if (m_session->Lost()) return;
    try {
      m_session->Exec(L"closing a result", "CLOSE " + name);
    } catch (...) {
      // Gone with its transaction, or the connection is: nothing is left open.
    }
    return;
  }
  if (!m_info->readCursors.erase(this)) return;
  m_name.clear();
  if (!m_session->Lost()) {
    try {
      // Ends the cursor with its transaction (a transaction that failed
      // rolls back). What a function of the query wrote is kept.
      m_session->Exec(L"ending a read", "COMMIT");
    } catch (...) {
      // The pool closes a connection left in a transaction.
    }
  }
  m_info->readers->Give(m_session);
}

void PgCursor::Describe(const PGresult* result) {
  const int fields = PQnfields(result);
  m_columns.resize(static_cast<size_t>(fields));
  m_qualifiers.resize(static_cast<size_t>(fields));
  m_types.resize(static_cast<size_t>(fields));
  for (int i = 0; i < fields; ++i) {
    ado::provider::ColumnInfo& column = m_columns[static_cast<size_t>(i)];
    column.name = rz::FromUtf8(PQfname(result, i));
    m_types[static_cast<size_t>(i)] = PQftype(result, i);
    column.declaredType = VariantTypeOf(PQftype(result, i));
    const int attribute = PQftablecol(result, i);
    if (attribute <= 0) continue;
    const TableInfo* table = m_info->catalog.Table(PQftable(result, i), attribute);
    if (!table) continue;
    column.baseTable = table->name;
    column.baseColumn = table->columns.at(attribute);
    column.isKey = table->key.count(attribute) > 0;
    m_qualifiers[static_cast<size_t>(i)] = table->schema;
  }
}

void PgCursor::Keep(const PGresult* result, size_t first) {
  const int rows = PQntuples(result);
  const int fields = PQnfields(result);
  m_block.clear();
  m_block.reserve(static_cast<size_t>(rows) * static_cast<size_t>(fields));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < fields; ++c)
      m_block.push_back(
          PQgetisnull(result, r, c)
              ? _variant_t::Null()
              : ValueFromText(m_types[static_cast<size_t>(c)],
                              std::string_view(PQgetvalue(result, r, c),
                                               static_cast<size_t>(PQgetlength(result, r, c)))));
  m_blockFirst = first;
  m_blockRows = static_cast<size_t>(rows);
  m_position = first + m_blockRows;
}

ResultPtr PgCursor::Run(std::wstring_view what, const std::string& sql) {
  try {
    return m_session->Exec(what, sql);
  } catch (const _com_error& e) {
    if (m_onReader && (e.Error() == DB_E_CANCELED || e.Error() == DB_E_ABORTLIMITREACHED)) Reopen();
    throw;
  }
}

void PgCursor::Reopen() noexcept {
  // The server leaves a cursor that a cancel stopped unusable, and its
  // transaction failed: back to the savepoint before the cursor, and the
  // same query again, which the transaction's snapshot gives the same rows.
  if (!m_session->Lost()) {
    try {
      m_session->Exec(L"reading rows again", "ROLLBACK TO SAVEPOINT rz_read");
      std::string name = m_session->NextCursorName();
      m_session->Exec(L"reading rows again", "DECLARE " + name + " SCROLL CURSOR FOR " + m_query, m_params);
      m_name = std::move(name);
      m_position = 0;
      return;
    } catch (...) {
      // Not readable again: said at the next read.
    }
  }
  Close();
  m_gone = true;
  m_goneWhy = L"PostgreSQL: a result whose reading was stopped cannot be read again";
}

void PgCursor::MoveTo(size_t row) {
  if (row == m_position) return;
  Run(L"positioning a result", "MOVE ABSOLUTE " + std::to_string(row) + " FROM " + m_name);
  m_position = row;
}

void PgCursor::Abandon() noexcept {
  m_info->session->RemoveBlockCursor(this);
  if (m_name.empty()) return;
  m_name.clear();
  m_gone = true;
  m_goneWhy = kRolledBack;
}

void PgCursor::Settle() noexcept {
  if (!m_onReader || m_name.empty()) return;
  try {
    ReadAll();
  } catch (const _com_error& e) {
    Close();
    m_gone = true;
    m_goneWhy = std::wstring(e.Description());
  } catch (...) {
    Close();
    m_gone = true;
    m_goneWhy = L"PostgreSQL: reading the rest of a result failed";
  }
}

bool PgCursor::Load(size_t row, size_t want) {
  if (m_gone) throw _com_error(E_FAIL, m_goneWhy);
  if (m_whole || m_name.empty() || (m_countKnown && row >= m_count)) return false;
  const size_t rows = std::clamp(want, kMinBlock, std::max(kMinBlock, m_info->blockRows));
  MoveTo(row);
  ResultPtr result = Run(L"reading rows", "FETCH FORWARD " + std::to_string(rows) + " FROM " + m_name);
  Keep(result.get(), row);
  if (m_blockRows == 0 && row > 0) {
    // Past the end: where that is is not known, nor where the server's
    // cursor now stands.
    m_position = kUnknown;
    return false;
  }
  if (m_blockRows < rows) {
    m_countKnown = true;
    m_count = row + m_blockRows;
  }
  return m_blockRows > 0;
}

size_t PgCursor::Fetch(size_t first, size_t count, std::vector<_variant_t>& out) {
  const size_t fields = m_columns.size();
  size_t done = 0;
  while (done < count) {
    const size_t row = first + done;
    if (row < m_blockFirst || row >= m_blockFirst + m_blockRows) {
      if (!Load(row, count - done)) break;
    }
    const size_t end = std::min(m_blockFirst + m_blockRows, first + count);
    for (size_t r = row; r < end; ++r) {
      const size_t at = (r - m_blockFirst) * fields;
      const auto changed = m_changes.find(r);
      for (size_t c = 0; c < fields; ++c) {
        if (changed != m_changes.end()) {
          const auto value = changed->second.find(c);
          if (value != changed->second.end()) {
            out.push_back(value->second);
            continue;
          }
        }
        out.push_back(m_block[at + c]);
      }
    }
    done += end - row;
  }
  return done;
}

size_t PgCursor::RowCount() {
  if (m_countKnown) return m_count;
  if (m_gone) throw _com_error(E_FAIL, m_goneWhy);
  if (m_whole || m_name.empty()) return m_blockFirst + m_blockRows;
  if (m_position == kUnknown) MoveTo(0);
  ResultPtr moved = Run(L"counting rows", "MOVE FORWARD ALL FROM " + m_name);
  m_count = m_position + AffectedRows(moved.get());
  m_countKnown = true;
  m_position = m_count;
  return m_count;
}

void PgCursor::ReadAll() {
  if (m_gone) throw _com_error(E_FAIL, m_goneWhy);
  if (m_whole || m_name.empty()) return;
  MoveTo(0);
  ResultPtr all = Run(L"reading rows", "FETCH FORWARD ALL FROM " + m_name);
  Keep(all.get(), 0);
  m_whole = true;
  m_countKnown = true;
  m_count = m_blockRows;
  Close();
}

void PgCursor::Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) {
  if (!m_updatable) ado::provider::errors::NotUpdatable();
  std::vector<_variant_t> original;
  if (Fetch(row, 1, original) != 1) ado::provider::errors::RowNotFound();
  const std::vector<ado::provider::TableUpdate> plan =
      ado::provider::PlanUpdate(m_columns, m_qualifiers, changes, original);
  PgSession& session = *m_info->session;
  auto write = [&] {
    for (const ado::provider::TableUpdate& table : plan) {
      const ado::provider::UpdateSql update =
          ado::provider::WriteUpdate(table, m_columns, changes, original, L"\"");
      std::vector<Param> params;
      for (const auto& marker : update.markers) params.push_back(ParamFromValue(marker.value));
      ResultPtr result = session.Exec(L"updating a row", Numbered(update.text), params);
      ado::provider::CheckOneRowChanged(static_cast<long long>(AffectedRows(result.get())));
    }
  };
  if (session.InBlock()) {
    session.Statement(write);
  } else {
    // All of the row's tables or none.
    session.Exec(L"starting an update", "BEGIN");
    try {
      write();
      session.Exec(L"committing an update", "COMMIT");
    } catch (...) {
      if (!session.Lost()) {
        try {
          session.Exec(L"rolling back an update", "ROLLBACK");
        } catch (...) {
          // The error that ended the update is the one to report.
        }
      }
      throw;
    }
  }
  for (const auto& [column, value] : changes) m_changes[row][column] = value;
}

}  // namespace pg_provider
