// Plan rewrites of the dialect bridge (see Dialect.h, SetPlanRewrites).
//
// SQLite's planner materialises a grouped derived table before the first row
// of the statement that joins it, and keeps a LEFT OUTER JOIN whose table
// contributes nothing. A server's optimizer removes such a join and seeks
// into a grouped table per outer row. These rewrites give SQLite the same
// plans, on the translated text, and only where the rows stay exactly the
// same:
//
//  1. Join elimination. "LEFT [OUTER] JOIN item alias ON outer.c = alias.k"
//     is removed when the item is unique on k and nothing else in the query
//     names the alias or one of its columns. A table is unique on k when k
//     alone is its primary key or a unique index; a derived table when it is
//     grouped by the one expression it returns as k. The comparison must use
//     the collation under which k is unique, and both columns must be
//     declared with the same type, so that "=" cannot match two rows.
//  2. Per-row lookups. A grouped derived table joined that way, whose other
//     columns are all aggregates that give NULL over no rows (MAX, MIN, SUM,
//     AVG, string aggregation), is removed from the FROM clause; every use of
//     one of its columns becomes a correlated subquery of that aggregate over
//     the group of the outer row. A missing group gave NULL through the
//     outer join and gives NULL as an aggregate over no rows.
//  3. Temporary-table index. After "SELECT ... INTO #t" the batch's later
//     statements often correlate #t with itself (the first/last-of-group
//     form). #t gets one index: first the columns compared with "=" to the
//     same column of another reference of #t (the group), then those under
//     MIN/MAX (the extreme), so that each
//     correlated subquery seeks instead of scanning #t. Rows with equal keys
//     stay in table order, so a TOP 1 picks the same row as before.
//  4. DISTINCT over a join that reads one side only: see DistinctOverJoin.
//  5. Unread temporary-table columns. A column of a SELECT INTO table that no
//     later statement of the batch names is filled with NULL (see
//     NullUnreadColumns).
//
// Anything the rewriter does not recognise is left as written.
#include "providers/sqlite/dialect/PlanRewrite.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "providers/sqlite/dialect/Internal.h"
#include "providers/sqlite/dialect/Tokenizer.h"

namespace sqlite_dialect {
namespace {

std::atomic<bool> g_enabled{true};

bool IsNameToken(const Token& t) {
  return t.kind == TokenKind::Word || t.kind == TokenKind::Quoted || t.kind == TokenKind::Bracketed;
}

std::wstring Bare(const Token& t) {
  if (t.kind == TokenKind::Quoted && t.value.size() >= 2) return t.value.substr(1, t.value.size() - 2);
  return t.value;
}

bool SameName(const Token& t, std::wstring_view name) {
  return IsNameToken(t) && rz::EqualsNoCase(Bare(t), name);
}

bool IsClauseWord(const Token& t) {
  static const wchar_t* const kWords[] = {L"WHERE",  L"GROUP", L"HAVING", L"ORDER",    L"LIMIT",
                                          L"WINDOW", L"UNION", L"EXCEPT", L"INTERSECT"};
  for (const wchar_t* w : kWords)
    if (IsWord(t, w)) return true;
  return false;
}

bool IsJoinWord(const Token& t) {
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
  };

  std::optional<ColumnFacts> Column(const std::wstring& table, const std::wstring& column) const {
    if (!m_db) return std::nullopt;
    const char* type = nullptr;
    const char* collation = nullptr;
    const std::string t = rz::ToUtf8(table), c = rz::ToUtf8(column);
    if (sqlite3_table_column_metadata(m_db, nullptr, t.c_str(), c.c_str(), &type, &collation, nullptr,
                                      nullptr, nullptr) != SQLITE_OK)
      return std::nullopt;
    ColumnFacts facts;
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

// One pass over one statement's tokens.
class Rewriter {
 public:
  Rewriter(std::wstring_view src, const Schema& schema) : m_src(src), m_schema(schema), m_t(Tokenize(src)) {}

  // "SELECT DISTINCT <columns of B> FROM A LEFT JOIN B ON A.x = B.k" with
  // nothing else: A's rows matter only through their distinct x, so A is
  // read as "(SELECT DISTINCT A.x AS x FROM A) A" (one B lookup per distinct
  // x instead of per row of A). Needs x and k of the same type and collation,
  // so that x values collapsed by DISTINCT match the same rows of B.
  std::optional<std::wstring> DistinctOverJoin() {
    if (N() < 2 || !IsWord(T(0), L"SELECT") || !IsWord(T(1), L"DISTINCT")) return std::nullopt;
    const size_t end = N();
    const size_t from = FindTop(2, end, [](const Token& t) { return IsWord(t, L"FROM"); });
    if (from >= end || FindTop(from + 1, end, IsClauseWord) != end) return std::nullopt;
    std::vector<size_t> f;  // the FROM clause without its parentheses
    int depth = 0;
    for (size_t i = from + 1; i < end; ++i) {
      if (IsOp(T(i), L"(")) {
        ++depth;
        continue;
      }
      if (IsOp(T(i), L")")) {
        if (--depth < 0) return std::nullopt;
        continue;
      }
      if (IsOp(T(i), L";")) break;
      f.push_back(i);
    }
    if (depth != 0) return std::nullopt;
    size_t k = 0;
    auto at = [&](size_t n) -> const Token& { return T(f[n]); };
    if (f.size() < 12 || !IsNameToken(at(0)) || !IsWord(at(1), L"LEFT")) return std::nullopt;
    k = IsWord(at(2), L"OUTER") ? 3 : 2;
    if (f.size() != k + 10 || !IsWord(at(k), L"JOIN") || !IsNameToken(at(k + 1)) ||
        !IsWord(at(k + 2), L"ON") || !IsOp(at(k + 4), L".") || !IsOp(at(k + 6), L"=") ||
        !IsOp(at(k + 8), L"."))
      return std::nullopt;
    const std::wstring a = Bare(at(0)), b = Bare(at(k + 1));
    if (rz::EqualsNoCase(a, b)) return std::nullopt;
    const size_t l = k + 3, r = k + 7;  // qualifiers of the two sides
    const bool aLeft = SameName(at(l), a) && SameName(at(r), b);
    const bool aRight = SameName(at(l), b) && SameName(at(r), a);
    if (!aLeft && !aRight) return std::nullopt;
    const std::wstring x = Bare(at(aLeft ? l + 2 : r + 2)), key = Bare(at(aLeft ? r + 2 : l + 2));
    const auto xFacts = m_schema.Column(a, x), keyFacts = m_schema.Column(b, key);
    if (!xFacts || !keyFacts || xFacts->type != keyFacts->type || xFacts->collation != keyFacts->collation)
      return std::nullopt;
    // The select list must not read A.
    const std::vector<std::wstring> aColumns = m_schema.Columns(a);
    for (size_t i = 2; i < from; ++i) {
      if (!IsNameToken(T(i))) continue;
      if (i + 1 < from && IsOp(T(i + 1), L".")) {
        if (SameName(T(i), a)) return std::nullopt;
        ++i;
        continue;
      }
      if (IsOp(T(i), L"*")) return std::nullopt;
      for (const auto& c : aColumns)
        if (rz::EqualsNoCase(Bare(T(i)), c)) return std::nullopt;
    }
    for (size_t i = 2; i < from; ++i)
      if (IsOp(T(i), L"*")) return std::nullopt;
    const std::wstring derived = L"(SELECT DISTINCT " + QuoteName(a) + L"." + QuoteName(x) + L" AS " +
                                 QuoteName(x) + L" FROM " + QuoteName(a) + L") AS " + QuoteName(a);
    return Apply({{f[0], f[0] + 1, derived}});
  }

  // The statement with at most one join rewritten; nullopt when nothing applies.
  std::optional<std::wstring> Once() {
    for (size_t s = 0; s < m_t.size(); ++s) {
      if (!IsWord(m_t[s], L"SELECT")) continue;
      if (auto edits = RewriteSelect(s)) return Apply(*edits);
    }
    return std::nullopt;
  }

 private:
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

  // An output column of a derived table.
  struct Output {
    std::wstring name;
    size_t exprBegin, exprEnd;
  };

  // A LEFT OUTER JOIN of the FROM clause.
  struct Join {
    size_t left;       // LEFT
    size_t itemBegin;  // table name or '('
    size_t itemEnd;    // past the item (before the alias)
    bool derived;
    std::wstring table;                  // base table name
    std::wstring alias;                  // name that qualifies its columns
    size_t onEnd;                        // past the ON condition
    size_t keyColumn;                    // token of k in "alias.k"
    size_t outerQualifier, outerColumn;  // tokens of "outer.c"
    bool keyOnLeft;                      // "alias.k = outer.c"
  };

  std::optional<std::vector<Edit>> RewriteSelect(size_t s) {
    const size_t end = QueryEnd(s);
    const size_t from = FindTop(s + 1, end, [](const Token& t) { return IsWord(t, L"FROM"); });
    if (from >= end) return std::nullopt;
    if (FindTop(s + 1, end, [](const Token& t) {
          return IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") || IsWord(t, L"INTERSECT");
        }) < end)
      return std::nullopt;
    const size_t fromEnd = FindTop(from + 1, end, IsClauseWord);
    for (size_t i = from + 1; i < fromEnd; ++i) {
      if (IsOp(T(i), L"(") && i + 1 < fromEnd && IsWord(T(i + 1), L"SELECT")) {
        i = Close(i);
        continue;
      }
      if (!IsWord(T(i), L"LEFT")) continue;
      auto join = ReadJoin(i, fromEnd);
      if (!join) continue;
      if (!Unique(*join)) continue;
      std::vector<std::pair<size_t, size_t>> uses;  // [b, e) of each use outside the join
      bool star = false;
      if (!Uses(s, end, *join, uses, star)) continue;
      if (uses.empty() && !star) return std::vector<Edit>{{join->left, join->onEnd, L""}};
      if (!star && join->derived) {
        if (auto edits = PerRow(s, end, *join, uses)) return edits;
      }
    }
    return std::nullopt;
  }

  std::optional<Join> ReadJoin(size_t left, size_t fromEnd) const {
    Join j{};
    j.left = left;
    size_t i = left + 1;
    if (i < fromEnd && IsWord(T(i), L"OUTER")) ++i;
    if (!(i < fromEnd && IsWord(T(i), L"JOIN"))) return std::nullopt;
    ++i;
    if (i >= fromEnd) return std::nullopt;
    j.itemBegin = i;
    if (IsOp(T(i), L"(")) {
      if (!(i + 1 < fromEnd && IsWord(T(i + 1), L"SELECT"))) return std::nullopt;
      j.derived = true;
      i = Close(i) + 1;
    } else if (IsNameToken(T(i)) && !(i + 1 < fromEnd && IsOp(T(i + 1), L"."))) {
      j.table = Bare(T(i));
      ++i;
    } else {
      return std::nullopt;
    }
    j.itemEnd = i;
    if (i < fromEnd && IsWord(T(i), L"AS")) ++i;
    if (i < fromEnd && IsNameToken(T(i)) && !IsWord(T(i), L"ON")) {
      j.alias = Bare(T(i));
      ++i;
    } else if (j.derived) {
      return std::nullopt;
    } else {
      j.alias = j.table;
    }
    // ON a.b = c.d, and nothing more.
    if (!(i + 7 < fromEnd && IsWord(T(i), L"ON"))) return std::nullopt;
    const size_t c = i + 1;
    if (!(IsNameToken(T(c)) && IsOp(T(c + 1), L".") && IsNameToken(T(c + 2)) && IsOp(T(c + 3), L"=") &&
          IsNameToken(T(c + 4)) && IsOp(T(c + 5), L".") && IsNameToken(T(c + 6))))
      return std::nullopt;
    j.onEnd = c + 7;
    if (j.onEnd < fromEnd && !IsOp(T(j.onEnd), L")") && !IsOp(T(j.onEnd), L",") && !IsJoinWord(T(j.onEnd)))
      return std::nullopt;
    const bool leftIsKey = SameName(T(c), j.alias);
    const bool rightIsKey = SameName(T(c + 4), j.alias);
    if (leftIsKey == rightIsKey) return std::nullopt;
    j.keyOnLeft = leftIsKey;
    j.keyColumn = leftIsKey ? c + 2 : c + 6;
    j.outerQualifier = leftIsKey ? c + 4 : c;
    j.outerColumn = leftIsKey ? c + 6 : c + 2;
    return j;
  }

  // The output columns of the derived table whose '(' is at `open`.
  std::vector<Output> Outputs(size_t select, size_t listEnd) const {
    std::vector<Output> outs;
    for (auto [b, e] : Split(select + 1, listEnd)) {
      Output o{};
      o.exprBegin = b;
      o.exprEnd = e;
      if (e - b >= 3 && IsWord(T(e - 2), L"AS") && IsNameToken(T(e - 1))) {
        o.name = Bare(T(e - 1));
        o.exprEnd = e - 2;
      } else if (e > b && IsNameToken(T(e - 1))) {
        o.name = Bare(T(e - 1));
      }
      outs.push_back(std::move(o));
    }
    return outs;
  }

  // Shape of a derived table "(SELECT list FROM f [WHERE w] GROUP BY g)".
  struct Grouped {
    size_t select, listEnd, from, whereBegin, whereEnd, groupBegin, groupEnd;
    std::vector<Output> outputs;
  };

  std::optional<Grouped> ReadGrouped(const Join& j) const {
    Grouped g{};
    g.select = j.itemBegin + 1;
    const size_t end = j.itemEnd - 1;  // the closing ')'
    if (IsWord(T(g.select + 1), L"DISTINCT") || IsWord(T(g.select + 1), L"ALL")) return std::nullopt;
    g.from = FindTop(g.select + 1, end, [](const Token& t) { return IsWord(t, L"FROM"); });
    if (g.from >= end) return std::nullopt;
    g.listEnd = g.from;
    const size_t clause = FindTop(g.from + 1, end, IsClauseWord);
    size_t i = clause;
    g.whereBegin = g.whereEnd = 0;
    if (i < end && IsWord(T(i), L"WHERE")) {
      g.whereBegin = i + 1;
      g.whereEnd = FindTop(i + 1, end, IsClauseWord);
      i = g.whereEnd;
    }
    if (!(i + 1 < end && IsWord(T(i), L"GROUP") && IsWord(T(i + 1), L"BY"))) return std::nullopt;
    g.groupBegin = i + 2;
    g.groupEnd = FindTop(g.groupBegin, end, IsClauseWord);
    if (g.groupEnd != end) return std::nullopt;  // HAVING, ORDER BY, LIMIT: left alone
    if (Split(g.groupBegin, g.groupEnd).size() != 1) return std::nullopt;
    g.outputs = Outputs(g.select, g.listEnd);
    return g;
  }

  // The output of `g` that is the join key, or nullptr.
  const Output* KeyOutput(const Join& j, const Grouped& g) const {
    for (const Output& o : g.outputs)
      if (rz::EqualsNoCase(o.name, Bare(T(j.keyColumn)))) return &o;
    return nullptr;
  }

  bool Unique(const Join& j) const {
    const auto outer = m_schema.Column(Bare(T(j.outerQualifier)), Bare(T(j.outerColumn)));
    if (!outer) return false;
    // "=" compares under the left operand's collation.
    if (!j.derived) {
      const auto key = m_schema.Column(j.table, Bare(T(j.keyColumn)));
      if (!key || key->type != outer->type) return false;
      const std::string collation = j.keyOnLeft ? key->collation : outer->collation;
      return m_schema.UniqueOn(j.table, Bare(T(j.keyColumn)), collation);
    }
    const auto g = ReadGrouped(j);
    if (!g) return false;
    const Output* key = KeyOutput(j, *g);
    if (!key) return false;
    if (!SameTokens(key->exprBegin, key->exprEnd, g->groupBegin, g->groupEnd)) return false;
    // The group key is a column "table.column" of the derived table's FROM.
    if (g->groupEnd - g->groupBegin != 3 || !IsOp(T(g->groupBegin + 1), L".")) return false;
    const auto keyFacts = m_schema.Column(Bare(T(g->groupBegin)), Bare(T(g->groupBegin + 2)));
    if (!keyFacts || keyFacts->type != outer->type) return false;
    // GROUP BY groups under the key column's collation; the join compares under the outer column's
    // (a derived table's column carries no collation of its own to the left of "=").
    return keyFacts->collation == outer->collation;
  }

  // Collects the uses of the join's alias and columns in the query [s, end),
  // outside the join itself. False when the join cannot be judged.
  bool Uses(size_t s, size_t end, const Join& j, std::vector<std::pair<size_t, size_t>>& uses,
            bool& star) const {
    std::vector<std::wstring> columns;
    if (j.derived) {
      const auto g = ReadGrouped(j);
      if (g) {
        for (const Output& o : g->outputs) columns.push_back(o.name);
      } else {
        size_t select = j.itemBegin + 1;
        size_t listEnd =
            FindTop(select + 1, j.itemEnd - 1, [](const Token& t) { return IsWord(t, L"FROM"); });
        for (const Output& o : Outputs(select, listEnd)) columns.push_back(o.name);
      }
    } else {
      columns = m_schema.Columns(j.table);
      if (columns.empty()) return false;
    }
    for (size_t i = s; i < end; ++i) {
      if (i == j.left) {
        i = j.onEnd - 1;
        continue;
      }
      const Token& t = T(i);
      if (IsOp(t, L"*") && i > 0 &&
          (IsWord(T(i - 1), L"SELECT") || IsWord(T(i - 1), L"DISTINCT") || IsOp(T(i - 1), L",") ||
           IsOp(T(i - 1), L".")))
        star = true;
      if (!IsNameToken(t)) continue;
      const bool qualifier = i + 2 < N() && IsOp(T(i + 1), L".") && IsNameToken(T(i + 2));
      const bool qualified = i >= 2 && IsOp(T(i - 1), L".") && IsNameToken(T(i - 2));
      if (qualifier) {
        if (SameName(t, j.alias)) {
          if (i + 2 < N() && IsOp(T(i + 2), L"*")) star = true;
          uses.emplace_back(i, i + 3);
        }
        i += 2;
        continue;
      }
      if (qualified) continue;
      if (i + 1 < N() && IsOp(T(i + 1), L"(")) continue;  // a function
      if (i > 0 && IsWord(T(i - 1), L"AS")) continue;     // an output name
      for (const auto& c : columns)
        if (!c.empty() && rz::EqualsNoCase(Bare(t), c)) {
          uses.emplace_back(i, i + 1);
          break;
        }
    }
    return true;
  }

  bool NullOnNoRows(size_t b, size_t e) const {
    static const wchar_t* const kAggregates[] = {L"MAX",    L"MIN",    L"SUM",           L"AVG",
                                                 L"rz_sum", L"rz_avg", L"rz_string_agg", L"group_concat"};
    if (e - b < 3 || !IsOp(T(b + 1), L"(") || Close(b + 1) != e - 1) return false;
    for (const wchar_t* a : kAggregates)
      if (IsWord(T(b), a)) return !(IsWord(T(b + 2), L"DISTINCT") && IsWord(T(b), L"group_concat"));
    return false;
  }

  // A grouped derived table read for a per-row lookup (rewrite 2): its shape,
  // the tables of its FROM, and the FROM and WHERE of the correlated
  // subqueries that replace its columns.
  struct Lookup {
    Grouped g;
    size_t key = 0;                    // the output that is the join key
    size_t fromEnd = 0;                // the end of its FROM clause
    std::vector<std::wstring> tables;  // the tables of its FROM, each a base table without alias
    std::set<size_t> declarations;     // tokens that name a table of its FROM
    std::wstring same;                 // the table the outer row stands in for (see OuterStandsIn), or ""
    size_t onAt = 0;                   // with `same`: the ON of the inner join
    std::wstring from, where;          // of the correlated subqueries
  };

  std::optional<std::vector<Edit>> PerRow(size_t s, size_t end, const Join& j,
                                          const std::vector<std::pair<size_t, size_t>>& uses) {
    std::optional<Lookup> lookup = ReadLookup(j);
    if (!lookup) return std::nullopt;
    OuterStandsIn(j, *lookup);
    WriteLookupClauses(j, *lookup);
    return ReplaceUses(s, end, j, *lookup, uses);
  }

  // The derived table of `j` when every output but the key is an aggregate
  // that gives NULL over no rows and every item of its FROM is a base table
  // without alias.
  std::optional<Lookup> ReadLookup(const Join& j) const {
    Lookup l;
    std::optional<Grouped> g = ReadGrouped(j);
    if (!g) return std::nullopt;
    l.g = std::move(*g);
    const Output* key = KeyOutput(j, l.g);
    l.key = key ? static_cast<size_t>(key - l.g.outputs.data()) : l.g.outputs.size();
    for (size_t k = 0; k < l.g.outputs.size(); ++k) {
      const Output& o = l.g.outputs[k];
      if (k == l.key) continue;
      if (o.name.empty() || !NullOnNoRows(o.exprBegin, o.exprEnd)) return std::nullopt;
    }
    l.fromEnd = l.g.whereBegin ? l.g.whereBegin - 1 : l.g.groupBegin - 2;
    bool expectTable = true;
    for (size_t i = l.g.from + 1; i < l.fromEnd; ++i) {
      const Token& t = T(i);
      if (IsOp(t, L"(") || IsOp(t, L")")) return std::nullopt;
      if (expectTable) {
        if (!IsNameToken(t)) return std::nullopt;
        if (i + 1 < l.fromEnd && (IsOp(T(i + 1), L".") || IsWord(T(i + 1), L"AS") ||
                                  (IsNameToken(T(i + 1)) && !IsJoinWord(T(i + 1)) &&
                                   !IsWord(T(i + 1), L"ON") && !IsWord(T(i + 1), L"USING"))))
          return std::nullopt;  // qualified or aliased: left alone
        l.tables.push_back(Bare(t));
        l.declarations.insert(i);
        expectTable = false;
        continue;
      }
      if (IsWord(t, L"JOIN") || IsOp(t, L",")) expectTable = true;
    }
    if (l.tables.empty()) return std::nullopt;
    return l;
  }

  // When the group key is the outer row's own key (T.c joined to the outer
  // T.c, T unique on c), the group's row of T is the outer row: the lookup
  // reads the other table alone, its ON condition naming the outer T. Sets
  // `same` to T then, provided no name of the lookup would reach the outer T
  // unqualified.
  void OuterStandsIn(const Join& j, Lookup& l) const {
    const Grouped& g = l.g;
    if (!(l.tables.size() == 2 && g.groupEnd - g.groupBegin == 3 &&
          SameName(T(j.outerQualifier), Bare(T(g.groupBegin))) &&
          SameName(T(j.outerColumn), Bare(T(g.groupBegin + 2)))))
      return;
    const std::wstring table = Bare(T(g.groupBegin)), column = Bare(T(g.groupBegin + 2));
    const auto facts = m_schema.Column(table, column);
    l.onAt = FindTop(g.from + 1, l.fromEnd, [](const Token& t) { return IsWord(t, L"ON"); });
    bool plainJoin = false;
    for (size_t i = g.from + 1; i < l.onAt; ++i)
      if (IsWord(T(i), L"JOIN")) plainJoin = IsWord(T(i - 1), L"INNER") || IsNameToken(T(i - 1));
    for (size_t i = g.from + 1; i < l.onAt; ++i)
      if (IsWord(T(i), L"LEFT") || IsWord(T(i), L"CROSS") || IsWord(T(i), L"NATURAL")) plainJoin = false;
    if (!facts || l.onAt >= l.fromEnd || !plainJoin || !m_schema.UniqueOn(table, column, facts->collation))
      return;
    // Names that would now reach the outer T instead of the inner one: none may be unqualified.
    const std::vector<std::wstring> columnsOfT = m_schema.Columns(table);
    auto unqualifiedOfT = [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        if (!IsNameToken(T(i)) || (i + 1 < e && IsOp(T(i + 1), L".")) || (i > b && IsOp(T(i - 1), L".")))
          continue;
        for (const auto& c : columnsOfT)
          if (rz::EqualsNoCase(Bare(T(i)), c)) return true;
      }
      return false;
    };
    bool clean =
        !unqualifiedOfT(l.onAt + 1, l.fromEnd) && !(g.whereBegin && unqualifiedOfT(g.whereBegin, g.whereEnd));
    for (size_t k = 0; k < g.outputs.size(); ++k)
      if (k != l.key && unqualifiedOfT(g.outputs[k].exprBegin, g.outputs[k].exprEnd)) clean = false;
    if (clean) l.same = table;
  }

  // Source text of tokens [b, e) of the lookup with its tables renamed
  // "rz_lk_<table>" (the outer query may name the same tables); with
  // `declare`, where a table is declared it gets that name as its alias.
  std::wstring Renamed(const Lookup& l, size_t b, size_t e, bool declare) const {
    std::wstring out;
    for (size_t i = b; i < e; ++i) {
      if (i > b) out += m_src.substr(T(i).triviaBegin, T(i).begin - T(i).triviaBegin);
      const Token& t = T(i);
      const bool asQualifier = i + 1 < e && IsOp(T(i + 1), L".");
      const bool afterDot = i > b && IsOp(T(i - 1), L".");
      std::wstring text(m_src.substr(t.begin, t.end - t.begin));
      if (IsNameToken(t) && !afterDot) {
        for (const auto& table : l.tables) {
          if (!rz::EqualsNoCase(Bare(t), table) || rz::EqualsNoCase(table, l.same)) continue;
          if (asQualifier)
            text = QuoteName(L"rz_lk_" + table);
          else if (declare && l.declarations.count(i))
            text += L" AS " + QuoteName(L"rz_lk_" + table);
          break;
        }
      }
      out += text;
    }
    return out;
  }

  // The FROM and WHERE of the correlated subqueries: the group of the outer
  // row, under the lookup's own conditions.
  void WriteLookupClauses(const Join& j, Lookup& l) const {
    const Grouped& g = l.g;
    if (!l.same.empty()) {
      for (const auto& table : l.tables)
        if (!rz::EqualsNoCase(table, l.same))
          l.from = QuoteName(table) + L" AS " + QuoteName(L"rz_lk_" + table);
      l.where = Renamed(l, l.onAt + 1, l.fromEnd, false);
      if (g.whereBegin)
        l.where = L"(" + Renamed(l, g.whereBegin, g.whereEnd, false) + L") AND (" + l.where + L")";
      return;
    }
    l.from = Renamed(l, g.from + 1, l.fromEnd, true);
    l.where = Renamed(l, g.groupBegin, g.groupEnd, false);
    const std::wstring outerText = Text(j.outerQualifier, j.outerColumn + 1);
    l.where = j.keyOnLeft ? l.where + L" = " + outerText : outerText + L" = " + l.where;
    if (g.whereBegin) l.where = L"(" + Renamed(l, g.whereBegin, g.whereEnd, false) + L") AND " + l.where;
  }

  // The correlated subquery that gives `column` of the lookup for the outer
  // row; nullopt for the key column or a name the lookup does not output.
  std::optional<std::wstring> Subquery(const Lookup& l, const std::wstring& column) const {
    for (size_t k = 0; k < l.g.outputs.size(); ++k) {
      const Output& o = l.g.outputs[k];
      if (k == l.key || !rz::EqualsNoCase(o.name, column)) continue;
      return L"(SELECT " + Renamed(l, o.exprBegin, o.exprEnd, false) + L" FROM " + l.from + L" WHERE " +
             l.where + L")";
    }
    return std::nullopt;
  }

  // The edits of the rewrite: the join goes, and every use of a column of
  // the lookup in the query [s, end) becomes its subquery.
  std::optional<std::vector<Edit>> ReplaceUses(size_t s, size_t end, const Join& j, const Lookup& l,
                                               const std::vector<std::pair<size_t, size_t>>& uses) const {
    // Output aliases of the outer select list, which ORDER BY may name.
    const size_t outerFrom = FindTop(s + 1, end, [](const Token& t) { return IsWord(t, L"FROM"); });
    const size_t orderBy = FindTop(outerFrom, end, [](const Token& t) { return IsWord(t, L"ORDER"); });
    std::vector<std::pair<size_t, size_t>> items = Split(s + 1, outerFrom);
    std::set<std::wstring> aliases;
    for (const Output& o : Outputs(s, outerFrom)) aliases.insert(rz::ToUpper(o.name));

    std::vector<Edit> edits{{j.left, j.onEnd, L""}};
    for (auto [b, e] : uses) {
      const std::wstring column = Bare(T(e - 1));
      auto sub = Subquery(l, column);
      if (!sub) return std::nullopt;  // the key column, or an unknown output
      if (b > orderBy && e - b == 1 && aliases.count(rz::ToUpper(column))) continue;
      // A bare column as a whole select item keeps its name.
      for (auto [ib, ie] : items)
        if (ib == b && ie == e) *sub += L" AS " + QuoteName(column);
      edits.push_back({b, e, *sub});
    }
    return edits;
  }
  std::wstring_view m_src;
  const Schema& m_schema;
  std::vector<Token> m_t;
};

}  // namespace

void SetPlanRewrites(bool enabled) { g_enabled.store(enabled); }
bool PlanRewritesEnabled() { return g_enabled.load(); }

std::wstring RewritePlan(const std::wstring& sql, sqlite3* db) {
  if (!db) return sql;
  const Schema schema(db);
  std::wstring current = sql;
  try {
    // Each pass rewrites one join; a statement has only a few.
    for (int pass = 0; pass < 16; ++pass) {
      Rewriter rewriter(current, schema);
      auto next = rewriter.Once();
      if (!next) break;
      current = std::move(*next);
    }
    Rewriter last(current, schema);
    if (auto distinct = last.DistinctOverJoin()) current = std::move(*distinct);
  } catch (const _com_error&) {
    return sql;  // text the rewriter cannot read is run as written
  }
  return current;
}

// After "SELECT * INTO #t FROM (SELECT items ...) _U" (translated to CREATE
// TEMP TABLE and INSERT), a column of #t that no later statement of the batch
// names is filled with NULL instead of its expression: the count form of the
// first/last filter reads three columns of #t, and its custom-field columns
// would otherwise be looked up for every row. Skipped when a later statement
// selects "*" from #t.
void NullUnreadColumns(std::vector<Statement>& statements, sqlite3* db) {
  static const std::wstring kCreate = L"CREATE TEMP TABLE ";
  for (size_t i = 0; i + 1 < statements.size(); ++i) {
    const std::wstring& create = statements[i].sql;
    if (create.compare(0, kCreate.size(), kCreate) != 0 || statements[i + 1].parameterCount > 0) continue;
    std::vector<Token> head = Tokenize(std::wstring_view(create).substr(kCreate.size()));
    if (head.empty() || head[0].kind != TokenKind::Quoted) continue;
    const std::wstring table = Bare(head[0]);
    std::set<std::wstring> read;
    bool star = false;
    for (size_t later = i + 2; later < statements.size(); ++later) {
      const std::vector<Token> t = Tokenize(statements[later].sql);
      for (size_t k = 0; k < t.size(); ++k) {
        if (IsNameToken(t[k])) read.insert(rz::ToUpper(Bare(t[k])));
        if (IsOp(t[k], L"*") && k > 0 &&
            (IsWord(t[k - 1], L"SELECT") || IsWord(t[k - 1], L"DISTINCT") || IsOp(t[k - 1], L",") ||
             IsOp(t[k - 1], L".")))
          star = true;
      }
    }
    if (star || !read.count(rz::ToUpper(table))) continue;
    // INSERT INTO temp."t" SELECT * FROM ( SELECT items FROM ...
    const std::wstring& insert = statements[i + 1].sql;
    const std::vector<Token> t = Tokenize(insert);
    if (t.size() < 12 || !IsWord(t[0], L"INSERT") || !IsWord(t[5], L"SELECT") || !IsOp(t[6], L"*") ||
        !IsWord(t[7], L"FROM") || !IsOp(t[8], L"(") || !IsWord(t[9], L"SELECT"))
      continue;
    int depth = 0;
    size_t from = 0;
    std::vector<std::pair<size_t, size_t>> items;
    size_t start = 10;
    for (size_t k = 10; k < t.size(); ++k) {
      if (IsOp(t[k], L"(")) ++depth;
      if (IsOp(t[k], L")")) --depth;
      if (depth < 0) break;
      if (depth == 0 && (IsOp(t[k], L",") || IsWord(t[k], L"FROM"))) {
        items.emplace_back(start, k);
        start = k + 1;
        if (IsWord(t[k], L"FROM")) {
          from = k;
          break;
        }
      }
    }
    if (!from) continue;
    std::wstring out;
    size_t pos = 0;
    for (auto [b, e] : items) {
      if (e <= b || !IsNameToken(t[e - 1])) {
        out.clear();
        break;  // an item without a name: leave the statement alone
      }
      const std::wstring name = Bare(t[e - 1]);
      if (read.count(rz::ToUpper(name))) continue;
      out.append(insert, pos, t[b].begin - pos);
      out += L"NULL AS " + QuoteName(name);
      pos = t[e - 1].end;
    }
    if (pos == 0) continue;
    out.append(insert, pos, std::wstring::npos);
    // Joins that only fed the emptied columns can go now.
    statements[i + 1].sql = RewritePlan(out, db);
  }
}

void AddTemporaryIndexes(std::vector<Statement>& statements) {
  for (size_t i = 0; i + 1 < statements.size(); ++i) {
    // "CREATE TEMP TABLE "t" (...)" then "INSERT INTO temp."t" ...".
    const std::wstring& create = statements[i].sql;
    static const std::wstring kCreate = L"CREATE TEMP TABLE ";
    if (create.compare(0, kCreate.size(), kCreate) != 0) continue;
    std::vector<Token> head = Tokenize(std::wstring_view(create).substr(kCreate.size()));
    if (head.empty() || head[0].kind != TokenKind::Quoted) continue;
    const std::wstring table = Bare(head[0]);
    std::vector<std::wstring> columns;
    for (size_t k = 2; k < head.size(); ++k)
      if (head[k].kind == TokenKind::Quoted && (IsOp(head[k - 1], L"(") || IsOp(head[k - 1], L",")))
        columns.push_back(Bare(head[k]));
    // Columns compared with "=" to the same column of another reference (the
    // group), then columns aggregated with MIN/MAX (the extreme of the group),
    // in the later statements.
    auto known = [&](const std::wstring& column) {
      return std::any_of(columns.begin(), columns.end(),
                         [&](const std::wstring& c) { return rz::EqualsNoCase(c, column); });
    };
    std::set<std::wstring> indexed;
    std::vector<std::wstring> group, extreme;
    auto add = [&](std::vector<std::wstring>& list, const std::wstring& column) {
      if (known(column) && indexed.insert(rz::ToUpper(column)).second) list.push_back(column);
    };
    for (size_t later = i + 2; later < statements.size(); ++later) {
      std::vector<Token> t = Tokenize(statements[later].sql);
      bool mentions = false;
      for (const Token& tok : t)
        if (SameName(tok, table)) mentions = true;
      if (!mentions) continue;
      for (size_t k = 0; k + 6 < t.size(); ++k) {
        if (IsNameToken(t[k]) && IsOp(t[k + 1], L".") && IsNameToken(t[k + 2]) && IsOp(t[k + 3], L"=") &&
            IsNameToken(t[k + 4]) && IsOp(t[k + 5], L".") && IsNameToken(t[k + 6]) &&
            !rz::EqualsNoCase(Bare(t[k]), Bare(t[k + 4])) && rz::EqualsNoCase(Bare(t[k + 2]), Bare(t[k + 6])))
          add(group, Bare(t[k + 2]));
      }
    }
    for (size_t later = i + 2; later < statements.size() && !group.empty(); ++later) {
      std::vector<Token> t = Tokenize(statements[later].sql);
      for (size_t k = 0; k + 4 < t.size(); ++k) {
        if ((IsWord(t[k], L"MAX") || IsWord(t[k], L"MIN")) && IsOp(t[k + 1], L"(") && IsNameToken(t[k + 2]) &&
            IsOp(t[k + 3], L")"))
          add(extreme, Bare(t[k + 2]));
      }
    }
    std::vector<std::wstring> order = group;
    order.insert(order.end(), extreme.begin(), extreme.end());
    std::vector<Statement> added;
    if (!group.empty()) {
      // One index, group columns first: each correlated subquery seeks its
      // group, and MIN/MAX of the extreme column reads one entry.
      Statement st;
      std::wstring list;
      for (const auto& column : order) list += (list.empty() ? L"" : L", ") + QuoteName(column);
      st.sql = L"CREATE INDEX temp." + QuoteName(L"rz_ix_" + table) + L" ON " + QuoteName(table) + L" (" +
               list + L")";
      added.push_back(std::move(st));
    }
    if (added.empty()) continue;
    // After the INSERT that fills the table (one index build over the rows, not per row).
    statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i + 2), added.begin(), added.end());
    i += 1 + added.size();
  }
}

void ApplyPlanRewrites(std::vector<Statement>& statements, sqlite3* db) {
  if (!g_enabled.load() || !db) return;
  for (Statement& st : statements) {
    // Parameters are bound by position: a statement that has any keeps its text.
    if (st.parameterCount > 0) continue;
    const size_t first = st.sql.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) continue;
    const std::wstring_view word = std::wstring_view(st.sql).substr(first, 6);
    if (!rz::EqualsNoCase(word, L"SELECT") && !rz::EqualsNoCase(word, L"INSERT")) continue;
    st.sql = RewritePlan(st.sql, db);
  }
  NullUnreadColumns(statements, db);
  AddTemporaryIndexes(statements);
}

}  // namespace sqlite_dialect
