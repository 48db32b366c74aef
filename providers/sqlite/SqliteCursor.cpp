// The cursor of one SQLite result and its keyset (see SqliteCursor.h).
#include "providers/sqlite/SqliteCursor.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "RIZavazo/data/ado/UpdatePlan.h"
#include "platform/com/Guid.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteProvider.h"
#include "providers/sqlite/SqliteValues.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "providers/sqlite/dialect/PlanRewrite.h"

namespace sqlite_provider {

using ado::provider::ColumnInfo;
using ado::provider::ICursor;
using ado::provider::ParamBinding;
using NMarvoCom::CGuid;

namespace {

std::atomic<uint64_t> g_rowsStepped{0};
std::atomic<uint64_t> g_residentRows{0};
std::atomic<uint64_t> g_residentBytes{0};
std::atomic<uint64_t> g_keyBytes{0};
std::atomic<uint64_t> g_rowsReadByKey{0};

constexpr size_t kBlockRows = 64;    // rows stepped and kept together
constexpr size_t kKeptBlocks = 256;  // blocks a cursor keeps

std::string Quote(const std::wstring& name) { return rz::SqlQuoted(rz::ToUtf8(name), '"'); }

// ------------------------------------------------------------------ keyset

// The keys of the rows a cursor has stepped, in row order, in as few bytes as
// their form allows: 8 a row for integer keys, 16 for GUID text in the
// registry form that CGuid writes back byte for byte
// ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case), the text itself
// otherwise.
class KeySet {
 public:
  size_t size() const { return m_size; }
  size_t bytes() const {
    return m_integers.capacity() * sizeof(int64_t) + m_guids.capacity() * sizeof(CGuid) + m_text.capacity() +
           m_ends.capacity() * sizeof(uint64_t);
  }

  // Appends the key in column `col` of the statement's current row; false
  // when the value cannot serve as a key (NULL, a real, a blob, or not of
  // the storage class of the first key).
  bool Append(sqlite3_stmt* stmt, int col) {
    const int type = sqlite3_column_type(stmt, col);
    if (m_kind == Kind::kNone)
      m_kind = type == SQLITE_INTEGER ? Kind::kInteger : type == SQLITE_TEXT ? Kind::kGuid : Kind::kNone;
    if (m_kind == Kind::kInteger) {
      if (type != SQLITE_INTEGER) return false;
      m_integers.push_back(sqlite3_column_int64(stmt, col));
    } else if (m_kind == Kind::kGuid || m_kind == Kind::kText) {
      if (type != SQLITE_TEXT) return false;
      const std::string_view text = ColumnText(stmt, col);
      std::optional<CGuid> guid;
      if (m_kind == Kind::kGuid && !(guid = CGuid::ParseRegistryForm(text))) ToText();
      if (m_kind == Kind::kGuid) {
        m_guids.push_back(*guid);
      } else {
        m_text.append(text);
        m_ends.push_back(m_text.size());
      }
    } else {
      return false;
    }
    ++m_size;
    return true;
  }

  // Binds the key of `row` to parameter `index`.
  int Bind(sqlite3_stmt* stmt, int index, size_t row) const {
    switch (m_kind) {
      case Kind::kInteger:
        return sqlite3_bind_int64(stmt, index, m_integers[row]);
      case Kind::kGuid: {
        const std::string text = m_guids[row].ToUtf8();
        return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      case Kind::kText: {
        const std::string_view text = TextAt(row);
        return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      default:
        return sqlite3_bind_null(stmt, index);
    }
  }

  // The row in [start, start + n) whose key column `col` of the statement's
  // row holds; start + n when none does.
  size_t Locate(sqlite3_stmt* stmt, int col, size_t start, size_t n) const {
    const int type = sqlite3_column_type(stmt, col);
    if (m_kind == Kind::kInteger) {
      if (type != SQLITE_INTEGER) return start + n;
      const int64_t v = sqlite3_column_int64(stmt, col);
      for (size_t row = start; row < start + n; ++row)
        if (m_integers[row] == v) return row;
    } else if (m_kind == Kind::kGuid) {
      const std::optional<CGuid> guid =
          type == SQLITE_TEXT ? CGuid::ParseRegistryForm(ColumnText(stmt, col)) : std::nullopt;
      if (!guid) return start + n;
      for (size_t row = start; row < start + n; ++row)
        if (m_guids[row] == *guid) return row;
    } else if (m_kind == Kind::kText) {
      if (type != SQLITE_TEXT) return start + n;
      const std::string_view text = ColumnText(stmt, col);
      for (size_t row = start; row < start + n; ++row)
        if (TextAt(row) == text) return row;
    }
    return start + n;
  }

  // A key to search for: a GUID or an integer, as the set holds them.
  struct Key {
    int64_t integer = 0;
    CGuid guid;
  };

  // A value as Recordset::Find compares it with keys of this set (a GUID by
  // its digits, a number by its value); nothing when the set cannot say.
  std::optional<Key> Probe(const _variant_t& value) const {
    if (m_kind == Kind::kGuid && value.vt() == VT_BSTR) {
      const std::optional<CGuid> guid = CGuid::Parse(value.bstrVal());
      if (!guid) return std::nullopt;
      return Key{0, *guid};
    }
    if (m_kind == Kind::kInteger && (value.vt() == VT_R8 || value.vt() == VT_I4 || value.vt() == VT_I8)) {
      const double d = value.ToDouble();
      if (!(d >= -9.2e18 && d <= 9.2e18) || d != static_cast<double>(static_cast<int64_t>(d)))
        return std::nullopt;
      return Key{static_cast<int64_t>(d), CGuid()};
    }
    return std::nullopt;
  }

  // The first row in [from, size()) whose key is the probe's.
  std::optional<size_t> Find(const Key& probe, size_t from) const {
    for (size_t row = from; row < m_size; ++row)
      if (Matches(probe, row)) return row;
    return std::nullopt;
  }
  bool Matches(const Key& probe, size_t row) const {
    return m_kind == Kind::kGuid ? m_guids[row] == probe.guid : m_integers[row] == probe.integer;
  }

 private:
  enum class Kind { kNone, kInteger, kGuid, kText };

  static std::string_view ColumnText(sqlite3_stmt* stmt, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return {text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))};
  }

  std::string_view TextAt(size_t row) const {
    const size_t begin = row ? m_ends[row - 1] : 0;
    return std::string_view(m_text).substr(begin, m_ends[row] - begin);
  }

  // A key that is not a GUID in the compact form: every key becomes text.
  void ToText() {
    for (size_t row = 0; row < m_size; ++row) {
      m_text += m_guids[row].ToUtf8();
      m_ends.push_back(m_text.size());
    }
    std::vector<CGuid>().swap(m_guids);
    m_kind = Kind::kText;
  }

  Kind m_kind = Kind::kNone;
  size_t m_size = 0;
  std::vector<int64_t> m_integers;
  std::vector<CGuid> m_guids;    // 16 bytes a row
  std::string m_text;            // kText: the keys one after another
  std::vector<uint64_t> m_ends;  // kText: where each key ends in m_text
};

// ------------------------------------------------------------------ cursor

class SqliteCursor : public ICursor {
 public:
  SqliteCursor(Lease lease, rz_sqlite::Statement statement, std::vector<ParamBinding> params,
               bool transaction, bool updatable)
      : m_lease(std::move(lease)),
        m_stmt(std::move(statement)),
        m_params(std::move(params)),
        m_transaction(transaction),
        m_updatable(updatable) {
    sqlite3_stmt* stmt = m_stmt.handle();
    const int n = sqlite3_column_count(stmt);
    sqlite3* db = m_lease.db->handle();
    for (int i = 0; i < n; ++i) {
      ColumnInfo info;
      const char* name = sqlite3_column_name(stmt, i);
      info.name = rz::FromUtf8(name ? name : "");
      const char* table = sqlite3_column_table_name(stmt, i);
      const char* origin = sqlite3_column_origin_name(stmt, i);
      const char* database = sqlite3_column_database_name(stmt, i);
      const char* declared = sqlite3_column_decltype(stmt, i);
      if (table) info.baseTable = rz::FromUtf8(table);
      if (origin) info.baseColumn = rz::FromUtf8(origin);
      info.declaredType = DeclaredVarType(declared);
      if (table && origin) {
        int primaryKey = 0;
        if (sqlite3_table_column_metadata(db, database, table, origin, nullptr, nullptr, nullptr, &primaryKey,
                                          nullptr) == SQLITE_OK)
          info.isKey = primaryKey != 0;
      }
      m_columns.push_back(std::move(info));
      m_databases.push_back(database ? database : "main");
      m_isDate.push_back(IsDateType(declared));
    }
    ChooseKey();
  }

  ~SqliteCursor() override {
    for (const auto& entry : m_blocks) Release(entry.second);
    g_keyBytes.fetch_sub(m_keyBytesShown, std::memory_order_relaxed);
    if (m_keysStmt) m_lease.db->Return(std::move(*m_keysStmt));
    m_lease.db->Return(std::move(m_stmt));
    if (m_transaction) {
      sqlite3* db = m_lease.db->handle();
      if (!rz_sqlite::TryExec(db, "COMMIT")) rz_sqlite::TryExec(db, "ROLLBACK");
    }
  }

  size_t ColumnCount() const override { return m_columns.size(); }
  const ColumnInfo& Column(size_t index) const override { return m_columns.at(index); }

  size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) override {
    m_lease.db->BeginCall();
    const size_t cols = m_columns.size();
    size_t delivered = 0;
    while (delivered < count) {
      const size_t row = first + delivered;
      if (m_countKnown && row >= m_count) break;
      const Block* block = GetBlock(row / kBlockRows);
      const size_t offset = row % kBlockRows;
      if (!block || offset >= block->rows) break;
      const size_t n = std::min(count - delivered, block->rows - offset);
      for (size_t r = offset; r < offset + n; ++r) {
        const size_t at = out.size();
        out.insert(out.end(), block->values.begin() + static_cast<std::ptrdiff_t>(r * cols),
                   block->values.begin() + static_cast<std::ptrdiff_t>((r + 1) * cols));
        if (!m_changes.empty()) {
          auto changed = m_changes.find(row - offset + r);
          if (changed != m_changes.end())
            for (const auto& c : changed->second) out[at + c.first] = c.second;
        }
      }
      delivered += n;
    }
    return delivered;
  }

  size_t RowCount() override {
    if (m_countKnown) return m_count;
    Db& db = *m_lease.db;
    db.BeginCall();
    const std::string sql = std::string("SELECT count(*) FROM (") + sqlite3_sql(m_stmt.handle()) + "\n)";
    std::optional<rz_sqlite::Statement> counter;
    size_t count = 0;
    try {
      counter = db.Checkout(sql);
    } catch (const _com_error&) {
      // not a plain query: count by stepping a copy below
    }
    if (counter) {
      BindShare(db.handle(), counter->handle(), m_params, 0);
      const int rc = sqlite3_step(counter->handle());
      if (rc != SQLITE_ROW) ThrowSqlite(db.handle(), rc);
      count = static_cast<size_t>(sqlite3_column_int64(counter->handle(), 0));
    } else {
      counter = db.Checkout(sqlite3_sql(m_stmt.handle()));
      BindShare(db.handle(), counter->handle(), m_params, 0);
      int rc;
      while ((rc = sqlite3_step(counter->handle())) == SQLITE_ROW) ++count;
      if (rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
    }
    db.Return(std::move(*counter));
    m_count = count;
    m_countKnown = true;
    return count;
  }

  void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) override {
    if (!m_updatable) ado::provider::errors::NotUpdatable();
    if (changes.empty()) return;
    std::vector<_variant_t> original;
    if (Fetch(row, 1, original) != 1) ado::provider::errors::NoCurrentRecord();
    std::vector<std::wstring> qualifiers;
    for (const std::string& database : m_databases) qualifiers.push_back(rz::FromUtf8(database));
    const std::vector<ado::provider::TableUpdate> plan =
        ado::provider::PlanUpdate(m_columns, qualifiers, changes, original);
    Lease writer = m_lease.pool->Acquire(true);
    Db& db = *writer.db;
    db.BeginCall();
    Exec(db.handle(), "SAVEPOINT rz_update");
    try {
      for (const ado::provider::TableUpdate& update : plan) WriteTable(db, update, changes, original);
      Exec(db.handle(), "RELEASE rz_update");
    } catch (...) {
      rz_sqlite::TryExec(db.handle(), "ROLLBACK TO rz_update");
      rz_sqlite::TryExec(db.handle(), "RELEASE rz_update");
      throw;
    }
    auto& shown = m_changes[row];
    for (const auto& change : changes) shown[change.first] = change.second;
  }

  FindStatus FindEqual(size_t column, const _variant_t& value, size_t from, size_t* row) override {
    if (!m_keysOn || static_cast<int>(column) != m_keyColumn || m_next != m_keys.size() || !m_changes.empty())
      return FindStatus::kUnsupported;
    const std::optional<KeySet::Key> probe = m_keys.Probe(value);
    if (!probe) return FindStatus::kUnsupported;
    m_lease.db->BeginCall();
    if (const std::optional<size_t> found = m_keys.Find(*probe, from)) {
      *row = *found;
      return FindStatus::kFound;
    }
    // Step on keeping only the keys of the rows passed.
    FindStatus status = FindStatus::kNotFound;
    while (Step()) {
      if (!m_keysOn) {
        status = FindStatus::kUnsupported;
        break;
      }
      const size_t stepped = m_next - 1;
      if (stepped >= from && m_keys.Matches(*probe, stepped)) {
        *row = stepped;
        status = FindStatus::kFound;
        break;
      }
    }
    ShowKeyBytes();
    return status;
  }

 private:
  struct Block {
    size_t rows = 0;
    size_t bytes = 0;  // estimate of the memory the values hold
    std::vector<_variant_t> values;
    std::list<size_t>::iterator lru;
  };

  static void Release(const Block& block) {
    g_residentRows.fetch_sub(block.rows, std::memory_order_relaxed);
    g_residentBytes.fetch_sub(block.bytes, std::memory_order_relaxed);
  }

  // Runs one UPDATE of the plan.
  void WriteTable(Db& db, const ado::provider::TableUpdate& update,
                  const std::vector<std::pair<size_t, _variant_t>>& changes,
                  const std::vector<_variant_t>& original) {
    const ado::provider::UpdateSql sql =
        ado::provider::WriteUpdate(update, m_columns, changes, original, L"\"");
    // Through the dialect as every statement: the values put convert to the
    // columns' types as the server converts them.
    const std::vector<sqlite_dialect::Statement> translated =
        sqlite_dialect::Translate(sql.text, db.handle());
    if (translated.size() != 1)
      throw _com_error(E_FAIL, L"The update of a row translated into no one statement.");
    ado::provider::NotifyStatement(sql.text, translated[0].sql);
    rz_sqlite::Statement statement = db.Checkout(rz::ToUtf8(translated[0].sql));
    sqlite3_stmt* stmt = statement.handle();
    int index = 1;
    for (const auto& marker : sql.markers) {
      const int rc = BindVariant(stmt, index++, marker.value);
      if (rc != SQLITE_OK) ThrowSqlite(db.handle(), rc);
    }
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
    db.Return(std::move(statement));
    ado::provider::CheckOneRowChanged(sqlite3_changes(db.handle()));
  }

  // The block of rows [index * kBlockRows, ...), read on first need; null when
  // it starts past the end.
  const Block* GetBlock(size_t index) {
    auto found = m_blocks.find(index);
    if (found != m_blocks.end()) {
      m_lru.splice(m_lru.begin(), m_lru, found->second.lru);
      return &found->second;
    }
    const size_t start = index * kBlockRows;
    if (m_countKnown && start >= m_count) return nullptr;
    if (m_keysFirst) {
      // The keys up to the end of the block, then its rows by key.
      while (m_keysFirst && m_next < start + kBlockRows && Step()) {
      }
      if (m_keysFirst) {
        ShowKeyBytes();
        if (start >= m_keys.size()) return nullptr;
        Block block;
        if (ReadByKeys(start, block)) return Keep(index, std::move(block));
        LeaveKeysFirst();
      }
    }
    if (m_next > start && m_keyReads && start < m_keys.size()) {
      Block block;
      if (ReadByKeys(start, block)) {
        // A block that reaches past the rows passed (a search stopped inside
        // it) goes on by stepping.
        const size_t cols = m_columns.size();
        while (block.rows < kBlockRows && m_next == start + block.rows && Step()) {
          for (size_t c = 0; c < cols; ++c)
            block.values.push_back(ReadValue(m_stmt.handle(), static_cast<int>(c), m_isDate[c]));
          ++block.rows;
        }
        ShowKeyBytes();
        return Keep(index, std::move(block));
      }
      m_keyReads = false;  // keys that do not single out rows: re-run from now on
    }
    if (m_done && m_next <= start) return nullptr;
    if (m_next > start) {
      // Go back: re-run the statement in the same transaction (same snapshot).
      sqlite3_reset(m_stmt.handle());
      m_next = 0;
      m_done = false;
    }
    while (m_next < start) {
      if (!Step()) return nullptr;
    }
    Block block;
    const size_t cols = m_columns.size();
    block.values.reserve(kBlockRows * cols);
    while (block.rows < kBlockRows && Step()) {
      for (size_t c = 0; c < cols; ++c)
        block.values.push_back(ReadValue(m_stmt.handle(), static_cast<int>(c), m_isDate[c]));
      ++block.rows;
    }
    ShowKeyBytes();
    if (block.rows == 0) return nullptr;
    return Keep(index, std::move(block));
  }

  // Keeps a block read, dropping the least recently used one beyond the limit.
  const Block* Keep(size_t index, Block block) {
    block.bytes = block.values.capacity() * sizeof(_variant_t);
    for (const _variant_t& v : block.values)
      block.bytes += v.bstrVal().capacity() * sizeof(wchar_t) + v.bytes().capacity();
    g_residentRows.fetch_add(block.rows, std::memory_order_relaxed);
    g_residentBytes.fetch_add(block.bytes, std::memory_order_relaxed);
    if (m_blocks.size() >= kKeptBlocks) {
      const auto oldest = m_blocks.find(m_lru.back());
      Release(oldest->second);
      m_blocks.erase(oldest);
      m_lru.pop_back();
    }
    m_lru.push_front(index);
    block.lru = m_lru.begin();
    return &m_blocks.emplace(index, std::move(block)).first->second;
  }

  // Chooses the key the cursor remembers of each row it passes: a result
  // column that is by itself the primary key of its base table, under a name
  // no other result column has. Rows are read back by key only where the
  // read is a search by that key (no scan, no materialized subquery).
  void ChooseKey() {
    sqlite3* db = m_lease.db->handle();
    for (size_t i = 0; i < m_columns.size() && m_keyColumn < 0; ++i) {
      const ColumnInfo& c = m_columns[i];
      if (!c.isKey || c.name.empty()) continue;
      bool unique = true;
      for (size_t j = 0; j < m_columns.size(); ++j)
        if (j != i && rz::EqualsNoCase(m_columns[j].name, c.name)) unique = false;
      if (unique && PrimaryKeyWidth(db, m_databases[i], c.baseTable) == 1) m_keyColumn = static_cast<int>(i);
    }
    if (m_keyColumn < 0) return;
    m_keysOn = true;
    m_keySql = std::string("SELECT * FROM (\n") + sqlite3_sql(m_stmt.handle()) + "\n) WHERE " +
               Quote(m_columns[static_cast<size_t>(m_keyColumn)].name) + " IN (";
    for (size_t k = 0; k < kBlockRows; ++k) m_keySql += k ? ",?" : "?";
    m_keySql += ")";
    m_keyReads = SearchesByKey(db, m_keySql);
    // Keys first: a read-only result whose rows can be read by key is
    // stepped as its keys alone, and each block read by its keys.
    if (m_keyReads && !m_updatable) {
      try {
        m_keysStmt = m_lease.db->Checkout(
            rz::ToUtf8(sqlite_dialect::KeysStatement(rz::FromUtf8(sqlite3_sql(m_stmt.handle())),
                                                     m_columns[static_cast<size_t>(m_keyColumn)].name, db)));
        BindShare(db, m_keysStmt->handle(), m_params, 0);
        m_keysFirst = true;
      } catch (const _com_error&) {
        m_keysStmt.reset();  // stepped as it is
      }
    }
  }

  // Leaves keys-first reading for good when the keys turn out not to single
  // out the rows (a key two rows share, a row without a key): the statement
  // is stepped itself from its first row, and the blocks read by key go, as
  // their rows may stand elsewhere in its order.
  void LeaveKeysFirst() {
    m_keysFirst = false;
    m_keyReads = false;
    for (const auto& entry : m_blocks) Release(entry.second);
    m_blocks.clear();
    m_lru.clear();
    m_keys = KeySet();
    m_keysOn = m_keyColumn >= 0;
    m_next = 0;
    m_done = false;
    ShowKeyBytes();
  }

  // The number of primary key columns of a table; 0 when unknown.
  static int PrimaryKeyWidth(sqlite3* db, const std::string& database, const std::wstring& table) {
    try {
      rz_sqlite::Statement info(
          db, "PRAGMA " + Quote(rz::FromUtf8(database)) + ".table_info(" + Quote(table) + ")");
      int width = 0;
      while (info.Step())
        if (info.Int(5) > 0) ++width;
      return width;
    } catch (const rz_sqlite::Error&) {
      return 0;
    }
  }

  // True when SQLite's plan for the read by key only searches: no table or
  // subquery is scanned or materialized, so a read costs a few lookups a row.
  static bool SearchesByKey(sqlite3* db, const std::string& sql) {
    try {
      rz_sqlite::Statement plan(db, "EXPLAIN QUERY PLAN " + sql);
      bool searches = true;
      while (plan.Step()) {
        const std::string d = plan.Text(3);
        if (d.starts_with("SCAN") || d.starts_with("MATERIALIZE") || d.find("AUTOMATIC") != std::string::npos)
          searches = false;
      }
      return searches;
    } catch (const rz_sqlite::Error&) {
      return false;
    }
  }

  // Reads the passed rows [start, start + 64) (fewer at the end of the known
  // keys) by their keys into `block`; false when the keys do not single out
  // one row each, and the rows must be read by stepping instead.
  bool ReadByKeys(size_t start, Block& block) {
    const size_t n = std::min(kBlockRows, m_keys.size() - start);
    const size_t cols = m_columns.size();
    Db& db = *m_lease.db;
    rz_sqlite::Statement statement = db.Checkout(m_keySql);
    sqlite3_stmt* stmt = statement.handle();
    bool ok = static_cast<size_t>(sqlite3_column_count(stmt)) == cols;
    size_t got = 0;
    const int own = sqlite3_bind_parameter_count(m_stmt.handle());
    for (int j = 0; j < own; ++j) {
      if (static_cast<size_t>(j) >= m_params.size())
        throw _com_error(DB_E_ERRORSINCOMMAND, L"No value given for one or more required parameters.");
      BindParameter(db.handle(), stmt, j + 1, m_params[static_cast<size_t>(j)]);
    }
    for (size_t k = 0; k < kBlockRows; ++k) {
      const int index = own + 1 + static_cast<int>(k);
      const int rc = k < n ? m_keys.Bind(stmt, index, start + k) : sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) ThrowSqlite(db.handle(), rc);
    }
    block.values.assign(n * cols, _variant_t());
    std::vector<bool> filled(n, false);
    int rc = SQLITE_OK;
    while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const size_t k = m_keys.Locate(stmt, m_keyColumn, start, n) - start;
      if (k == n || filled[k]) {
        ok = false;  // a key that two rows share, or a row not asked for
        break;
      }
      filled[k] = true;
      ++got;
      for (size_t c = 0; c < cols; ++c)
        block.values[k * cols + c] = ReadValue(stmt, static_cast<int>(c), m_isDate[c]);
    }
    if (ok && rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
    db.Return(std::move(statement));
    if (!ok || got != n) return false;
    block.rows = n;
    g_rowsReadByKey.fetch_add(n, std::memory_order_relaxed);
    return true;
  }

  // Publishes the keyset's memory to the provider's counters.
  void ShowKeyBytes() {
    const size_t bytes = m_keys.bytes();
    if (bytes == m_keyBytesShown) return;
    if (bytes > m_keyBytesShown)
      g_keyBytes.fetch_add(bytes - m_keyBytesShown, std::memory_order_relaxed);
    else
      g_keyBytes.fetch_sub(m_keyBytesShown - bytes, std::memory_order_relaxed);
    m_keyBytesShown = bytes;
  }

  // Steps one row; false at the end. The row read is row m_next - 1.
  // In keys-first reading the keys statement is stepped instead.
  bool Step() {
    if (m_done) return false;
    sqlite3_stmt* stmt = m_keysFirst ? m_keysStmt->handle() : m_stmt.handle();
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      if (m_keysOn && m_next == m_keys.size() && !m_keys.Append(stmt, m_keysFirst ? 0 : m_keyColumn)) {
        if (m_keysFirst) {
          LeaveKeysFirst();
          return Step();  // the statement itself, from its first row
        }
        m_keysOn = m_keyReads = false;  // a row without a usable key: no keyset for this result
        m_keys = KeySet();
      }
      ++m_next;
      g_rowsStepped.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (rc != SQLITE_DONE) {
      if (Interrupted(rc)) {
        sqlite3_reset(stmt);
        m_next = 0;
        ado::provider::errors::Cancelled(L"the statement was interrupted");
      }
      const HRESULT hr = ResultToHresult(rc);
      std::wstring message = rz::FromUtf8(sqlite3_errmsg(m_lease.db->handle()));
      sqlite3_reset(stmt);
      m_next = 0;
      throw _com_error(hr, message);
    }
    m_done = true;
    m_count = m_next;
    m_countKnown = true;
    return false;
  }

  Lease m_lease;
  rz_sqlite::Statement m_stmt;         // given back to the lease's connection at the end
  std::vector<ParamBinding> m_params;  // this statement's parameters, from its first marker
  bool m_transaction;
  bool m_updatable;
  std::vector<ColumnInfo> m_columns;
  std::vector<std::string> m_databases;
  std::vector<bool> m_isDate;

  size_t m_next = 0;  // rows stepped since the statement last started
  bool m_done = false;
  bool m_countKnown = false;
  size_t m_count = 0;
  std::unordered_map<size_t, Block> m_blocks;
  std::list<size_t> m_lru;
  std::unordered_map<size_t, std::unordered_map<size_t, _variant_t>> m_changes;  // row -> column -> value

  // Keyset: the key of every row stepped, from row 0 (see ChooseKey).
  std::optional<rz_sqlite::Statement> m_keysStmt;  // the result's keys alone, in its order
  bool m_keysFirst = false;                        // stepping m_keysStmt, rows read by key
  int m_keyColumn = -1;
  bool m_keysOn = false;    // keys are recorded while stepping
  bool m_keyReads = false;  // passed rows are read back by key
  std::string m_keySql;
  KeySet m_keys;
  size_t m_keyBytesShown = 0;
};

}  // namespace

std::unique_ptr<ICursor> OpenCursor(Lease lease, rz_sqlite::Statement stmt, std::vector<ParamBinding> params,
                                    bool transaction, bool updatable) {
  return std::make_unique<SqliteCursor>(std::move(lease), std::move(stmt), std::move(params), transaction,
                                        updatable);
}

uint64_t RowsStepped() { return g_rowsStepped.load(std::memory_order_relaxed); }
uint64_t ResidentRows() { return g_residentRows.load(std::memory_order_relaxed); }
uint64_t ResidentBytes() { return g_residentBytes.load(std::memory_order_relaxed); }
uint64_t KeyBytes() { return g_keyBytes.load(std::memory_order_relaxed); }
uint64_t RowsReadByKey() { return g_rowsReadByKey.load(std::memory_order_relaxed); }

}  // namespace sqlite_provider
