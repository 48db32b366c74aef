#include "providers/postgresql/PgCursor.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "RIZavazo/data/ado/UpdatePlan.h"
#include "platform/com/ComError.h"
#include "platform/com/Guid.h"
#include "platform/text/WString.h"
#include "providers/postgresql/dialect/PgPlanRewrite.h"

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

// A name between double quotes, as PostgreSQL reads it exactly.
std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The text of an array of text values, for a parameter the server reads as
// an array of the type it is compared with.
std::string ArrayText(const std::vector<std::string>& values) {
  std::string out = "{";
  for (const std::string& value : values) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The array type in which keys of `type` are sent for a read by key: text
// for text and varchar (compared under the column's collation), the type's
// own array for bpchar, integers and uuid; 0 for any other (sent untyped).
Oid KeyArrayType(Oid type) {
  switch (type) {
    case 25:    // text
    case 1043:  // varchar
      return 1009;
    case 1042:  // bpchar: compared with its padding
      return 1014;
    case 21:
      return 1005;
    case 23:
      return 1007;
    case 20:
      return 1016;
    case 2950:
      return 2951;
    default:
      return 0;
  }
}

// What the server expects a cursor of `declare` (EXPLAIN of a DECLARE) to
// cost for the part of its rows a cursor is planned to read (the default
// cursor_tuple_fraction, 0.1); nothing when the plan does not say.
std::optional<double> CursorCost(PgSession& session, const std::string& declare,
                                 const std::vector<Param>& params) {
  ResultPtr plan = session.Exec(L"executing a statement", "EXPLAIN " + declare, params);
  if (PQntuples(plan.get()) < 1 || PQnfields(plan.get()) < 1) return std::nullopt;
  const std::string top = PQgetvalue(plan.get(), 0, 0);
  const size_t at = top.find("(cost=");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double startup = std::strtod(top.c_str() + at + 6, &end);
  if (!end || end[0] != '.' || end[1] != '.') return std::nullopt;
  const double total = std::strtod(end + 2, nullptr);
  return startup + 0.1 * (total - startup);
}

// The column of a described result that can stand for its row: by itself
// the primary key of its base table, under a name no other column has; -1
// when none is.
int KeyColumn(PgCatalog& catalog, const PGresult* result) {
  const int fields = PQnfields(result);
  for (int i = 0; i < fields; ++i) {
    const int attribute = PQftablecol(result, i);
    if (attribute <= 0) continue;
    const TableInfo* table = catalog.Table(PQftable(result, i), attribute);
    if (!table || table->key.size() != 1 || !table->key.count(attribute)) continue;
    bool unique = true;
    for (int j = 0; j < fields; ++j)
      if (j != i && std::string_view(PQfname(result, j)) == PQfname(result, i)) unique = false;
    if (unique) return i;
  }
  return -1;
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
                   bool updatable, std::string query, std::vector<Param> params, int keyColumn)
    : m_info(std::move(info)),
      m_session(std::move(reader)),
      m_onReader(true),
      m_query(std::move(query)),
      m_params(std::move(params)),
      m_keyColumn(keyColumn),
      m_name(std::move(name)),
      m_updatable(updatable) {
  m_info->readCursors.insert(this);
  ReadFirstBlock();
}

std::unique_ptr<PgCursor> PgCursor::OnReader(std::shared_ptr<ConnectionInfo> info,
                                             const pg_dialect::Statement& statement,
                                             const std::vector<Param>& params, bool updatable) {
  const std::string& query = statement.sql;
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
  std::string declared = query;
  int keyColumn = -1;
  ResultPtr whole;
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
    if (!updatable && statement.oneRow) {
      whole = reader->Exec(L"executing a statement", query, params);
    } else if (!updatable && statement.pickList) {
      whole =
          reader->Exec(L"executing a statement", query + "\nLIMIT " + std::to_string(kWholeRows + 1), params);
      if (PQntuples(whole.get()) > kWholeRows) whole.reset();  // too many: read through a cursor after all
    }
    if (whole) reader->Exec(L"ending a read", "COMMIT");
    // Keys first: the result's shape tells whether its rows carry a key,
    // which then breaks the ties of its sort, so that the keys' cursor and
    // the rows' give each row the same place.
    // A result in no order of its own is ordered by the key where the
    // server expects that to cost no more.
    if (const std::optional<pg_dialect::SortEnd> order =
            updatable || whole ? std::nullopt : statement.sortEnd) {
      ResultPtr shape =
          reader->Exec(L"executing a statement", "SELECT * FROM (" + query + "\n) rz_shape LIMIT 0", params);
      keyColumn = KeyColumn(info->catalog, shape.get());
      if (keyColumn >= 0) {
        const std::string key = QuoteName(PQfname(shape.get(), keyColumn));
        if (order->sorted) {
          declared = query + "\n, " + key + (order->descending ? " DESC" : "");
        } else {
          declared = query + "\nORDER BY " + key;
          const std::string cursor = "DECLARE rz_plan SCROLL CURSOR FOR ";
          const std::optional<double> as = CursorCost(*reader, cursor + query, params);
          const std::optional<double> byKey = CursorCost(*reader, cursor + declared, params);
          if (!as || !byKey || *byKey > *as * 1.1) {
            declared = query;
            keyColumn = -1;
          }
        }
      }
    }
    if (!whole) {
      name = reader->NextCursorName();
      reader->Exec(L"executing a statement", "DECLARE " + name + " SCROLL CURSOR FOR " + declared, params);
    }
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
  if (whole) {
    info->readers->Give(reader);
    return std::make_unique<PgCursor>(std::move(info), std::move(whole), false);
  }
  return std::unique_ptr<PgCursor>(new PgCursor(std::move(info), std::move(reader), std::move(name),
                                                updatable, declared, params, keyColumn));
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
  m_keysName.clear();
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
  std::vector<int> order(static_cast<size_t>(PQntuples(result)));
  for (size_t r = 0; r < order.size(); ++r) order[r] = static_cast<int>(r);
  Keep(result, first, order);
  m_position = first + m_blockRows;
}

void PgCursor::Keep(const PGresult* result, size_t first, const std::vector<int>& order) {
  const int fields = PQnfields(result);
  m_block.clear();
  m_block.reserve(order.size() * static_cast<size_t>(fields));
  for (int r : order)
    for (int c = 0; c < fields; ++c)
      m_block.push_back(
          PQgetisnull(result, r, c)
              ? _variant_t::Null()
              : ValueFromText(m_types[static_cast<size_t>(c)],
                              std::string_view(PQgetvalue(result, r, c),
                                               static_cast<size_t>(PQgetlength(result, r, c)))));
  m_blockFirst = first;
  m_blockRows = order.size();
}

ResultPtr PgCursor::Run(std::wstring_view what, const std::string& sql, const std::vector<Param>& params) {
  try {
    return m_session->Exec(what, sql, params);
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
      m_keysName.clear();  // declared after the savepoint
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
  if (FarFromCursor(row)) {
    bool loaded = false;
    if (LoadByKeys(row, rows, loaded)) return loaded;
  }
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

bool PgCursor::FarFromCursor(size_t row) const {
  // Nearer than this the result's own cursor moves there for less than the
  // keys and a read by key cost.
  const size_t near = std::max(kMinBlock, m_info->blockRows);
  return m_keyColumn >= 0 && (m_position == kUnknown || row + near < m_position || row > m_position + near);
}

void PgCursor::KeysTo(size_t row) {
  if (m_keysName.empty()) {
    std::string name = m_session->NextCursorName();
    // The keys without the joins they do not need, where the bridge can
    // write that (the server would still read the columns of a join it
    // leaves out itself); else the query's own keys.
    const std::string key = rz::ToUtf8(m_columns.at(static_cast<size_t>(m_keyColumn)).name);
    const std::optional<std::string> keys = pg_dialect::KeysStatement(m_query, key, &m_info->catalog);
    Run(L"positioning a result",
        "DECLARE " + name + " SCROLL CURSOR FOR " +
            (keys ? *keys : "SELECT " + QuoteName(key) + " FROM (" + m_query + "\n) rz_keys"),
        m_params);
    m_keysName = std::move(name);
    m_keysPosition = 0;
  }
  if (row == m_keysPosition) return;
  Run(L"positioning a result", "MOVE ABSOLUTE " + std::to_string(row) + " FROM " + m_keysName);
  m_keysPosition = row;
}

bool PgCursor::LoadByKeys(size_t row, size_t rows, bool& loaded) {
  KeysTo(row);
  ResultPtr keys = Run(L"reading rows", "FETCH FORWARD " + std::to_string(rows) + " FROM " + m_keysName);
  const int n = PQntuples(keys.get());
  m_keysPosition = static_cast<size_t>(n) == rows ? row + rows : kUnknown;
  if (static_cast<size_t>(n) < rows) {
    m_countKnown = true;
    m_count = row + static_cast<size_t>(n);
  }
  loaded = n > 0;
  if (n == 0) return true;
  // Each key names one row: the block's rows are read by their keys and
  // put in the keys' order.
  const std::string key = QuoteName(rz::ToUtf8(m_columns.at(static_cast<size_t>(m_keyColumn)).name));
  std::vector<std::string> texts;
  std::unordered_map<std::string, int> slots;
  for (int r = 0; r < n; ++r) {
    if (PQgetisnull(keys.get(), r, 0) || !slots.emplace(PQgetvalue(keys.get(), r, 0), r).second) {
      m_keyColumn = -1;
      return false;
    }
    texts.emplace_back(PQgetvalue(keys.get(), r, 0));
  }
  std::vector<Param> params = m_params;
  const Oid arrayType = KeyArrayType(m_types.at(static_cast<size_t>(m_keyColumn)));
  params.push_back(Param{arrayType, ArrayText(texts)});
  const std::string keysParam = "$" + std::to_string(params.size());
  // One key at a time, the statement's own rows of that key: the server
  // then carries the key into the derived tables it joins on it (an
  // aggregate of custom fields), where "= ANY" would compute them whole.
  ResultPtr found =
      Run(L"reading rows",
          arrayType ? "SELECT rz_rows.* FROM unnest(" + keysParam +
                          ") AS rz_keys(k) CROSS JOIN LATERAL (SELECT * FROM (" + m_query +
                          "\n) rz_one WHERE " + key + " = rz_keys.k OFFSET 0) rz_rows"
                    : "SELECT * FROM (" + m_query + "\n) rz_rows WHERE " + key + " = ANY(" + keysParam + ")",
          params);
  std::vector<int> order(static_cast<size_t>(n), -1);
  bool single = PQntuples(found.get()) == n && PQnfields(found.get()) == static_cast<int>(m_columns.size());
  for (int r = 0; single && r < n; ++r) {
    const auto slot = PQgetisnull(found.get(), r, m_keyColumn)
                          ? slots.end()
                          : slots.find(PQgetvalue(found.get(), r, m_keyColumn));
    if (slot == slots.end() || order[static_cast<size_t>(slot->second)] >= 0)
      single = false;
    else
      order[static_cast<size_t>(slot->second)] = r;
  }
  if (!single) {
    // A key that more than one row has, or that reads back otherwise: the
    // result is read through its own cursor from now on.
    m_keyColumn = -1;
    return false;
  }
  Keep(found.get(), row, order);
  return true;
}

PgCursor::FindStatus PgCursor::FindEqual(size_t column, const _variant_t& value, size_t from, size_t* row) {
  if (m_gone) throw _com_error(E_FAIL, m_goneWhy);
  if (m_keyColumn < 0 || column != static_cast<size_t>(m_keyColumn) || m_whole || m_name.empty() ||
      value.vt() != VT_BSTR)
    return FindStatus::kUnsupported;
  // The key is compared as Recordset::Find compares a GUID: by its digits.
  const std::optional<NMarvoCom::CGuid> probe = NMarvoCom::CGuid::Parse(value.bstrVal());
  if (!probe) return FindStatus::kUnsupported;
  if (m_countKnown && from >= m_count) return FindStatus::kNotFound;
  constexpr size_t kStep = 8192;
  KeysTo(from);
  for (size_t at = from;;) {
    ResultPtr keys = Run(L"finding a row", "FETCH FORWARD " + std::to_string(kStep) + " FROM " + m_keysName);
    const size_t n = static_cast<size_t>(PQntuples(keys.get()));
    m_keysPosition = n == kStep ? at + n : kUnknown;
    for (size_t r = 0; r < n; ++r) {
      if (PQgetisnull(keys.get(), static_cast<int>(r), 0)) continue;
      const char* text = PQgetvalue(keys.get(), static_cast<int>(r), 0);
      std::optional<NMarvoCom::CGuid> key = NMarvoCom::CGuid::ParseRegistryForm(text);
      if (!key) key = NMarvoCom::CGuid::Parse(rz::FromUtf8(text));
      if (!key) return FindStatus::kUnsupported;
      if (*key == *probe) {
        *row = at + r;
        return FindStatus::kFound;
      }
    }
    at += n;
    if (n < kStep) {
      m_countKnown = true;
      m_count = at;
      return FindStatus::kNotFound;
    }
  }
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
  if (m_keyColumn >= 0) {
    // The keys alone: the same number of rows for far less work.
    if (m_keysName.empty() || m_keysPosition == kUnknown) KeysTo(0);
    ResultPtr moved = Run(L"counting rows", "MOVE FORWARD ALL FROM " + m_keysName);
    m_count = m_keysPosition + AffectedRows(moved.get());
    m_countKnown = true;
    m_keysPosition = m_count;
    return m_count;
  }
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
