// What the plan rewrites of the dialect bridge share: token tests, facts
// read from the database's schema, and a view of one statement's tokens with
// the navigation and text edits the rewrites are written in. Internal to the
// SQLite provider.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Internal.h"
#include "providers/tsql/Tokenizer.h"

namespace sqlite_dialect::plan {

using namespace tsql;  // the T-SQL front shared with the PostgreSQL bridge

inline bool IsNameToken(const Token& t) {
  return t.kind == TokenKind::Word || t.kind == TokenKind::Quoted || t.kind == TokenKind::Bracketed;
}

inline std::wstring Bare(const Token& t) {
  if (t.kind == TokenKind::Quoted && t.value.size() >= 2) return t.value.substr(1, t.value.size() - 2);
  return t.value;
}

inline bool SameName(const Token& t, std::wstring_view name) {
  return IsNameToken(t) && rz::EqualsNoCase(Bare(t), name);
}

inline bool IsClauseWord(const Token& t) {
  static const wchar_t* const kWords[] = {L"WHERE",  L"GROUP", L"HAVING", L"ORDER",    L"LIMIT",
                                          L"WINDOW", L"UNION", L"EXCEPT", L"INTERSECT"};
  for (const wchar_t* w : kWords)
    if (IsWord(t, w)) return true;
  return false;
}

inline bool IsJoinWord(const Token& t) {
  static const wchar_t* const kWords[] = {L"LEFT",  L"RIGHT",   L"FULL", L"INNER",
                                          L"CROSS", L"NATURAL", L"JOIN"};
  for (const wchar_t* w : kWords)
    if (IsWord(t, w)) return true;
  return false;
}

// Facts read from the database's schema.
class Schema {
 public:
  explicit Schema(sqlite3* db) : m_db(db) {}

  struct ColumnFacts {
    std::string type;       // declared type, upper case
    std::string collation;  // upper case
    bool notNull = false;   // declared NOT NULL
  };

  std::optional<ColumnFacts> Column(const std::wstring& table, const std::wstring& column) const {
    if (!m_db) return std::nullopt;
    const char* type = nullptr;
    const char* collation = nullptr;
    int notNull = 0;
    const std::string t = rz::ToUtf8(table), c = rz::ToUtf8(column);
    if (sqlite3_table_column_metadata(m_db, nullptr, t.c_str(), c.c_str(), &type, &collation, &notNull,
                                      nullptr, nullptr) != SQLITE_OK)
      return std::nullopt;
    ColumnFacts facts;
    facts.notNull = notNull != 0;
    facts.type = Upper(type ? type : "");
    facts.collation = Upper(collation ? collation : "BINARY");
    return facts;
  }

  std::vector<std::wstring> Columns(const std::wstring& table) const {
    std::vector<std::wstring> names;
    for (const auto& row : Rows("SELECT name FROM pragma_table_info(?1)", table)) names.push_back(row[0]);
    return names;
  }

  // True when `column` alone is unique in `table` under `collation`.
  bool UniqueOn(const std::wstring& table, const std::wstring& column, const std::string& collation) const {
    for (const auto& index : Rows("SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1", table)) {
      const auto keys = Rows("SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1", index[0]);
      if (keys.size() == 1 && rz::EqualsNoCase(keys[0][0], column) &&
          Upper(rz::ToUtf8(keys[0][1])) == collation)
        return true;
    }
    // An INTEGER PRIMARY KEY is the rowid and has no index of its own.
    for (const auto& row : Rows("SELECT name, type FROM pragma_table_info(?1) WHERE pk > 0", table)) {
      const auto all = Rows("SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0", table);
      if (all.size() == 1 && all[0][0] == L"1" && rz::EqualsNoCase(row[0], column) &&
          rz::EqualsNoCase(row[1], L"INTEGER"))
        return true;
    }
    return false;
  }

  // True when `table` has a rowid (it is not WITHOUT ROWID).
  bool HasRowid(const std::wstring& table) const {
    if (!m_db) return false;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT rowid FROM " + rz::ToUtf8(QuoteName(table)) + " LIMIT 0";
    const bool ok = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
    sqlite3_finalize(stmt);
    return ok;
  }

  // The key columns of an index of `table` whose first key column is
  // `column` under `collation` (rows can be read in that column's order), in
  // index order; empty when there is none.
  std::vector<std::wstring> IndexLedBy(const std::wstring& table, const std::wstring& column,
                                       const std::string& collation) const {
    for (const auto& index : Rows("SELECT name FROM pragma_index_list(?1)", table)) {
      const auto keys =
          Rows("SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", index[0]);
      if (keys.empty() || !rz::EqualsNoCase(keys[0][0], column) || Upper(rz::ToUtf8(keys[0][1])) != collation)
        continue;
      std::vector<std::wstring> columns;
      for (const auto& key : keys) columns.push_back(key[0]);
      return columns;
    }
    return {};
  }

 private:
  static std::string Upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  }

  // The rows of a query of the schema, as text. A query that fails throws
  // _com_error, and the statement being rewritten is then run as written.
  std::vector<std::vector<std::wstring>> Rows(const char* sql, const std::wstring& arg) const {
    std::vector<std::vector<std::wstring>> rows;
    if (!m_db) return rows;
    try {
      rz_sqlite::Statement query(m_db, sql);
      query.Bind(1, rz::ToUtf8(arg));
      const int columns = sqlite3_column_count(query.handle());
      while (query.Step()) {
        std::vector<std::wstring> row;
        for (int i = 0; i < columns; ++i) row.push_back(rz::FromUtf8(query.Text(i)));
        rows.push_back(std::move(row));
      }
    } catch (const rz_sqlite::Error& e) {
      throw _com_error(E_FAIL, rz::FromUtf8(e.what()));
    }
    return rows;
  }

  sqlite3* m_db;
};

struct Edit {
  size_t begin;  // first token replaced
  size_t end;    // one past the last token replaced
  std::wstring text;
};

// The tokens of one statement's text, with the ways to move through them and
// to write the text back with some of them replaced.
class TokenText {
 public:
  explicit TokenText(std::wstring_view src) : m_src(src), m_t(Tokenize(src)) {}

 protected:
  const Token& T(size_t i) const { return m_t[i]; }
  size_t N() const { return m_t.size(); }

  // Index of the ')' that closes the '(' at `open`, or N().
  size_t Close(size_t open) const {
    int depth = 0;
    for (size_t i = open; i < N(); ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")") && --depth == 0) return i;
    }
    return N();
  }

  // The end of the query whose SELECT is at `s`: the ')' enclosing it, or the end.
  size_t QueryEnd(size_t s) const {
    int depth = 0;
    for (size_t i = s + 1; i < N(); ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")") && --depth < 0) return i;
      if (IsOp(T(i), L";") && depth == 0) return i;
    }
    return N();
  }

  // The first token at the query's own level in [b, e) for which `pred` holds, or e.
  template <class Pred>
  size_t FindTop(size_t b, size_t e, Pred pred) const {
    int depth = 0;
    for (size_t i = b; i < e; ++i) {
      if (depth == 0 && pred(T(i))) return i;
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")")) --depth;
    }
    return e;
  }

  // Splits [b, e) at the commas of its own level.
  std::vector<std::pair<size_t, size_t>> Split(size_t b, size_t e) const {
    return SplitAtTopLevelCommas(m_t, b, e);
  }

  bool SameTokens(size_t b1, size_t e1, size_t b2, size_t e2) const {
    if (e1 - b1 != e2 - b2) return false;
    for (size_t k = 0; k < e1 - b1; ++k) {
      const Token& x = T(b1 + k);
      const Token& y = T(b2 + k);
      if (IsNameToken(x) && IsNameToken(y)) {
        if (!rz::EqualsNoCase(Bare(x), Bare(y))) return false;
      } else if (x.kind != y.kind || x.value != y.value) {
        return false;
      }
    }
    return true;
  }

  // Source text of tokens [b, e), with the blanks between them.
  std::wstring Text(size_t b, size_t e) const {
    if (b >= e) return {};
    return std::wstring(m_src.substr(T(b).begin, T(e - 1).end - T(b).begin));
  }

  std::wstring Apply(std::vector<Edit> edits) const {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::wstring out;
    size_t pos = 0;  // source offset copied so far
    for (const Edit& e : edits) {
      out.append(m_src.substr(pos, T(e.begin).begin - pos));
      out += e.text;
      pos = T(e.end - 1).end;
    }
    out.append(m_src.substr(pos));
    return out;
  }

  std::wstring_view m_src;
  std::vector<Token> m_t;
};

// Rewrites of JoinRewrites.cpp; each gives the statement rewritten, or
// nullopt when it does not apply.
// LEFT JOINs whose table a WHERE clause requires become inner joins.
std::optional<std::wstring> InnerJoinsWhereNullsFail(std::wstring_view sql);
// OR chains of WHERE clauses test their conditions without subqueries first.
std::optional<std::wstring> CheapConditionsFirst(std::wstring_view sql);
// Conditions on custom-field lookups get the semi-join they imply in front.
std::optional<std::wstring> CustomFieldSemiJoins(std::wstring_view sql);

}  // namespace sqlite_dialect::plan
