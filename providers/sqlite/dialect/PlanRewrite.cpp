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
//  6. Outer joins that a WHERE clause makes inner, semi-joins in front of
//     conditions on custom-field lookups, and OR chains that test their
//     conditions without subqueries first: see JoinRewrites.cpp.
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
#include "providers/sqlite/dialect/PlanRewriteSupport.h"
#include "providers/tsql/GroupedCondition.h"
#include "providers/tsql/Tokenizer.h"

namespace sqlite_dialect {

using namespace tsql;  // the T-SQL front shared with the PostgreSQL bridge
using namespace plan;
namespace {

std::atomic<bool> g_enabled{true};

// One pass over one statement's tokens.
class Rewriter : public TokenText {
 public:
  Rewriter(std::wstring_view src, const Schema& schema) : TokenText(src), m_schema(schema) {}

  // "SELECT DISTINCT <columns of B> FROM A LEFT JOIN B ON A.x = B.k" with
  // nothing else (the names of the patients of the studies): the rows are
  // the distinct columns of the B rows some A row reaches, and one row of
  // NULLs when some A row reaches none. Written that way, B is read in the
  // order of an index on the columns (no sort of the whole join) with one
  // search of A per row of B, and the A rows that reach nothing are looked
  // for once per distinct x:
  //
  //   SELECT DISTINCT cols FROM B WHERE EXISTS (SELECT 1 FROM A AS a WHERE a.x = B.k)
  //   UNION ALL SELECT NULL, ...
  //   WHERE NOT EXISTS (SELECT 1 FROM B WHERE c1 IS NULL AND ... AND EXISTS (...a.x = B.k))
  //     AND EXISTS (SELECT 1 FROM (SELECT DISTINCT A.x AS x FROM A) AS o
  //                 WHERE NOT EXISTS (SELECT 1 FROM B AS b WHERE o.x = b.k))
  //
  // (UNION ALL, not UNION: a UNION would drop the DISTINCT of the first
  // part and with it the reading in index order.)
  // Needs x and k of the same type and collation (so that "=" and DISTINCT
  // agree whichever side is left), and columns that are plain columns of B.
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
    // Every item a column of B: "c", "B.c", either with "AS name".
    const std::vector<std::wstring> bColumns = m_schema.Columns(b);
    auto columnOfB = [&](const Token& t) {
      return IsNameToken(t) && std::any_of(bColumns.begin(), bColumns.end(), [&](const std::wstring& c) {
               return rz::EqualsNoCase(Bare(t), c);
             });
    };
    const auto items = Split(2, from);
    std::wstring nulls, allNull;
    const std::wstring qa = QuoteName(a), qb = QuoteName(b), qx = QuoteName(x), qk = QuoteName(key);
    for (auto [ib, ie] : items) {
      size_t e = ie;
      if (e - ib >= 3 && IsWord(T(e - 2), L"AS") && IsNameToken(T(e - 1))) e -= 2;
      const bool bare = e - ib == 1 && columnOfB(T(ib));
      const bool qualified =
          e - ib == 3 && SameName(T(ib), b) && IsOp(T(ib + 1), L".") && columnOfB(T(ib + 2));
      if (!bare && !qualified) return std::nullopt;
      nulls += nulls.empty() ? L"NULL" : L", NULL";
      allNull += qb + L"." + QuoteName(Bare(T(e - 1))) + L" IS NULL AND ";
    }
    if (items.empty()) return std::nullopt;
    const std::wstring reached = L"EXISTS (SELECT 1 FROM " + qa + L" AS \"rz_a\" WHERE \"rz_a\"." + qx +
                                 L" = " + qb + L"." + qk + L")";
    return Text(0, from) + L" FROM " + qb + L" WHERE " + reached + L"\nUNION ALL SELECT " + nulls +
           L" WHERE NOT EXISTS (SELECT 1 FROM " + qb + L" WHERE " + allNull + reached +
           L") AND EXISTS (SELECT 1 FROM (SELECT DISTINCT " + qa + L"." + qx + L" AS " + qx + L" FROM " + qa +
           L") AS \"rz_o\" WHERE NOT EXISTS (SELECT 1 FROM " + qb + L" AS \"rz_b\" WHERE \"rz_o\"." + qx +
           L" = \"rz_b\"." + qk + L"))";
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

  // The join whose first word ("LEFT", "INNER" or "JOIN") is at `left`.
  std::optional<Join> ReadJoin(size_t left, size_t fromEnd) const {
    Join j{};
    j.left = left;
    size_t i = IsWord(T(left), L"JOIN") ? left : left + 1;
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

 public:
  // What the grouped form needs to know of a listing query (one SELECT):
  // the texts of its FROM-to-end part and of the outputs it names.
  struct Listing {
    std::wstring from;                                         // "FROM ... [WHERE ...]"
    std::vector<std::pair<std::wstring, std::wstring>> named;  // output name, its expression
  };

  // The listing `names` are read from, provided the query gives one row per
  // row of its first table at most (each join is to a table or derived
  // table unique on its join key) and the output `key` is a column of that
  // table that is unique and never NULL: `key` then tells its rows apart.
  std::optional<Listing> OneRowPerKey(const std::wstring& key, const std::vector<std::wstring>& names) const {
    const std::optional<FirstTable> first = OneRowPerFirstTableRow();
    if (!first) return std::nullopt;
    Listing listing;
    listing.from = Text(first->from, N());
    const std::vector<Output> outputs = Outputs(0, first->from);
    auto find = [&](const std::wstring& name) -> const Output* {
      for (const Output& o : outputs)
        if (rz::EqualsNoCase(o.name, name)) return &o;
      return nullptr;
    };
    const Output* k = find(key);
    if (!k || !IsKeyOf(*first, *k)) return std::nullopt;
    for (const std::wstring& name : names) {
      const Output* o = find(name);
      if (!o) return std::nullopt;
      listing.named.emplace_back(name, Text(o->exprBegin, o->exprEnd));
    }
    return listing;
  }

  // The statement reduced to its output `key`: "SELECT <key's expression>
  // AS key" with the same FROM, WHERE and ORDER BY (an ORDER BY term that
  // names another output takes that output's expression). nullopt for
  // anything but one plain SELECT.
  std::optional<std::wstring> KeysOnly(const std::wstring& key) const {
    if (N() < 4 || !IsWord(T(0), L"SELECT") || IsWord(T(1), L"DISTINCT") || IsWord(T(1), L"ALL"))
      return std::nullopt;
    // Parameters are bound by position: dropping one would shift the others.
    for (const Token& t : m_t)
      if (t.kind == TokenKind::Parameter) return std::nullopt;
    const size_t from = FindTop(1, N(), [](const Token& t) { return IsWord(t, L"FROM"); });
    if (from >= N()) return std::nullopt;
    size_t clause = FindTop(from + 1, N(), IsClauseWord);
    if (clause < N() && IsWord(T(clause), L"WHERE")) clause = FindTop(clause + 1, N(), IsClauseWord);
    size_t orderBy = N();
    if (clause < N()) {
      if (!IsWord(T(clause), L"ORDER") || !(clause + 1 < N() && IsWord(T(clause + 1), L"BY")) ||
          FindTop(clause + 2, N(), IsClauseWord) < N())
        return std::nullopt;
      orderBy = clause;
    }
    const std::vector<Output> outputs = Outputs(0, from);
    const Output* k = nullptr;
    for (const Output& o : outputs)
      if (rz::EqualsNoCase(o.name, key)) k = k ? nullptr : &o;
    if (!k || k->exprEnd <= k->exprBegin) return std::nullopt;
    std::wstring text =
        L"SELECT " + Text(k->exprBegin, k->exprEnd) + L" AS " + QuoteName(key) + L" " + Text(from, orderBy);
    if (orderBy < N()) {
      std::wstring terms;
      for (auto [b, e] : Split(orderBy + 2, N())) {
        if (e > b && T(b).kind == TokenKind::Number) return std::nullopt;  // a column number
        std::wstring term = Text(b, e);
        if (e > b && IsNameToken(T(b)) && !(b + 1 < e && IsOp(T(b + 1), L".")))
          for (const Output& o : outputs)
            if (!o.name.empty() && SameName(T(b), o.name) && o.exprEnd > o.exprBegin)
              term = L"(" + Text(o.exprBegin, o.exprEnd) + L")" + (b + 1 < e ? L" " + Text(b + 1, e) : L"");
        terms += (terms.empty() ? L"" : L", ") + term;
      }
      text += L"\nORDER BY " + terms;
    }
    return text;
  }

  // The clauses of a keys statement: "SELECT <one named output> FROM ...
  // [WHERE ...] ORDER BY ..." with nothing after the ORDER BY; nullopt for
  // any other shape (or fewer than `minTokens` tokens).
  struct SortedKeys {
    std::vector<Output> outputs;
    size_t from = 0, fromEnd = 0, where = 0, orderBy = 0;  // where: 0 without a WHERE
  };
  std::optional<SortedKeys> ReadSortedKeys(size_t minTokens) const {
    if (N() < minTokens || !IsWord(T(0), L"SELECT") || IsWord(T(1), L"DISTINCT") || IsWord(T(1), L"ALL"))
      return std::nullopt;
    SortedKeys k;
    k.from = FindTop(1, N(), [](const Token& t) { return IsWord(t, L"FROM"); });
    if (k.from >= N()) return std::nullopt;
    k.outputs = Outputs(0, k.from);
    if (k.outputs.size() != 1 || k.outputs[0].name.empty()) return std::nullopt;
    k.fromEnd = FindTop(k.from + 1, N(), IsClauseWord);
    k.orderBy = k.fromEnd;
    if (k.orderBy < N() && IsWord(T(k.orderBy), L"WHERE")) {
      k.where = k.orderBy;
      k.orderBy = FindTop(k.where + 1, N(), IsClauseWord);
    }
    if (k.orderBy >= N() || !IsWord(T(k.orderBy), L"ORDER") ||
        !(k.orderBy + 1 < N() && IsWord(T(k.orderBy + 1), L"BY")) ||
        FindTop(k.orderBy + 2, N(), IsClauseWord) < N())
      return std::nullopt;
    return k;
  }

  // A keys statement ("SELECT key FROM A LEFT JOIN B ON A.x = B.k ...
  // ORDER BY B.c, ...", B unique on k, c leading an index of B) as the union
  // of its rows that have a B and those that have none, each read in the
  // order of the sort and merged:
  //
  //   SELECT key, B.c AS rz_o1, ... FROM ... WHERE w AND A.x IN (the x of A
  //       that no B has, from SELECT DISTINCT A.x)        -- no B: c is NULL
  //   [UNION ALL ... WHERE w AND A.x IS NULL]             -- when x may be NULL
  //   UNION ALL SELECT key, B.c, ... FROM (B CROSS JOIN A ON A.x = B.k) ... WHERE w
  //   ORDER BY rz_o1, ...
  //
  // The rows with a B come from B's index in the order of c, each with its
  // A rows: a listing sorted by the patient's name starts without sorting
  // all studies. The A rows without a B are found once per distinct x.
  std::optional<std::wstring> SortedByJoinedIndex() const {
    const std::optional<SortedKeys> parts = ReadSortedKeys(6);
    if (!parts) return std::nullopt;
    const std::vector<Output>& outputs = parts->outputs;
    const size_t from = parts->from, fromEnd = parts->fromEnd, where = parts->where, orderBy = parts->orderBy;
    // The first table, then its LEFT JOIN to B.
    size_t a = from + 1;
    while (a < fromEnd && IsOp(T(a), L"(")) ++a;
    if (a >= fromEnd || !IsNameToken(T(a)) || (a + 1 < fromEnd && IsOp(T(a + 1), L"."))) return std::nullopt;
    const std::wstring table = Bare(T(a));
    std::wstring alias = table;
    size_t aEnd = a + 1;
    if (aEnd < fromEnd && IsWord(T(aEnd), L"AS")) ++aEnd;
    if (aEnd < fromEnd && IsNameToken(T(aEnd)) && !IsJoinWord(T(aEnd))) alias = Bare(T(aEnd++));
    if (aEnd >= fromEnd || !IsWord(T(aEnd), L"LEFT")) return std::nullopt;
    const std::optional<Join> j = ReadJoin(aEnd, fromEnd);
    if (!j || j->derived || !SameName(T(j->outerQualifier), alias) || !Unique(*j)) return std::nullopt;
    // The sort terms: expression, then the rest ("DESC", "COLLATE x").
    struct Term {
      std::wstring expr, rest;
      std::wstring column;  // "c" when the expression is "B.c"
    };
    std::vector<Term> terms;
    for (auto [b, e] : Split(orderBy + 2, N())) {
      size_t exprEnd = e;
      while (exprEnd > b && (IsWord(T(exprEnd - 1), L"ASC") || IsWord(T(exprEnd - 1), L"DESC"))) --exprEnd;
      if (exprEnd > b + 1 && IsWord(T(exprEnd - 2), L"COLLATE")) exprEnd -= 2;
      if (exprEnd <= b) return std::nullopt;
      Term term{Text(b, exprEnd), exprEnd < e ? rz::ToUpper(Text(exprEnd, e)) : L"", L""};
      if (exprEnd - b == 3 && SameName(T(b), j->alias) && IsOp(T(b + 1), L".") && IsNameToken(T(b + 2)))
        term.column = Bare(T(b + 2));
      terms.push_back(std::move(term));
    }
    // The first one a column of B that leads an index of B.
    if (terms.empty() || terms[0].column.empty() ||
        !(terms[0].rest.empty() || terms[0].rest == L"ASC" || terms[0].rest == L"DESC"))
      return std::nullopt;
    const size_t t0 = Split(orderBy + 2, N())[0].first;
    const std::wstring c = terms[0].column;
    const auto facts = m_schema.Column(j->table, c);
    if (!facts) return std::nullopt;
    const std::vector<std::wstring> index = m_schema.IndexLedBy(j->table, c, facts->collation);
    if (index.empty()) return std::nullopt;
    // Rows the sort leaves equal are ordered by the rest of that index, B's
    // join key and rowid, then A's index on x, where the sort is only B's
    // columns in the index's order (the key ends it anyway): the order is
    // then the one the two indexes give, and nothing is sorted.
    const std::wstring keyExpr = Text(outputs[0].exprBegin, outputs[0].exprEnd);
    const std::wstring qualifier = Text(t0, t0 + 2);  // "B."
    const std::wstring direction = terms[0].rest;
    if (terms.size() > 1 && terms.back().expr == keyExpr) terms.pop_back();
    bool prefix = terms.size() <= index.size();
    for (size_t n = 0; prefix && n < terms.size(); ++n)
      prefix = rz::EqualsNoCase(terms[n].column, index[n]) && terms[n].rest == direction;
    if (prefix) {
      for (size_t n = terms.size(); n < index.size(); ++n)
        terms.push_back({qualifier + QuoteName(index[n]), direction, index[n]});
      const std::wstring k = Bare(T(j->keyColumn));
      if (std::none_of(terms.begin(), terms.end(),
                       [&](const Term& t) { return rz::EqualsNoCase(t.column, k); }))
        terms.push_back({qualifier + QuoteName(k), direction, k});
      // B's rowid ends B's part: SQLite then knows each B row comes once (an
      // index of nullable columns does not tell it), and takes the order of
      // A's rows from A's index.
      if (m_schema.HasRowid(j->table)) terms.push_back({qualifier + L"rowid", direction, L""});
      // Then A's rows of one B in the order of A's index on x, when it ends on the key.
      const std::wstring x = Bare(T(j->outerColumn));
      const auto xFacts = m_schema.Column(table, x);
      const std::vector<std::wstring> aIndex =
          xFacts ? m_schema.IndexLedBy(table, x, xFacts->collation) : std::vector<std::wstring>();
      const std::wstring aQualifier = Text(j->outerQualifier, j->outerQualifier + 2);  // "A."
      const size_t kb = outputs[0].exprBegin;
      const bool endsOnKey = !aIndex.empty() && outputs[0].exprEnd - kb == 3 && SameName(T(kb), alias) &&
                             IsOp(T(kb + 1), L".") && SameName(T(kb + 2), aIndex.back());
      for (size_t n = 1; endsOnKey && n + 1 < aIndex.size(); ++n)
        terms.push_back({aQualifier + QuoteName(aIndex[n]), direction, L""});
    }
    terms.push_back({keyExpr, direction, L""});
    // The result: the key, then each sort term as a column of its own.
    std::wstring select = L"SELECT " + keyExpr + L" AS " + QuoteName(outputs[0].name);
    std::wstring order;
    for (size_t n = 0; n < terms.size(); ++n) {
      const std::wstring name = L"\"rz_o" + std::to_wstring(n + 1) + L"\"";
      select += L", " + terms[n].expr + L" AS " + name;
      order += (n ? L", " : L"") + name + (terms[n].rest.empty() ? L"" : L" " + terms[n].rest);
    }
    const std::wstring outerX = Text(j->outerQualifier, j->outerColumn + 1);
    const std::wstring x = Bare(T(j->outerColumn)), k = Bare(T(j->keyColumn));
    const std::wstring w = where ? L"(" + Text(where + 1, orderBy) + L") AND " : L"";
    const std::wstring rows = Text(from, where ? where : orderBy);
    // A.x of no B: "=" as the join compares (its left operand's collation).
    const std::wstring o = L"\"rz_o\"." + QuoteName(x), bk = L"\"rz_b\"." + QuoteName(k);
    std::wstring arms = select + L" " + rows + L" WHERE " + w + outerX + L" IN (SELECT " + o +
                        L" FROM (SELECT DISTINCT " + QuoteName(table) + L"." + QuoteName(x) + L" AS " +
                        QuoteName(x) + L" FROM " + QuoteName(table) +
                        L") AS \"rz_o\" WHERE NOT EXISTS (SELECT 1 FROM " + QuoteName(j->table) +
                        L" AS \"rz_b\" WHERE " + (j->keyOnLeft ? bk + L" = " + o : o + L" = " + bk) + L"))";
    const auto xFacts = m_schema.Column(table, x);
    if (!xFacts || !xFacts->notNull)
      arms += L"\nUNION ALL " + select + L" " + rows + L" WHERE " + w + outerX + L" IS NULL";
    // The rows with a B, from B.
    size_t onWord = j->itemEnd;
    while (onWord < j->onEnd && !IsWord(T(onWord), L"ON")) ++onWord;
    const std::wstring swapped =
        Text(j->itemBegin, onWord) + L" CROSS JOIN " + Text(a, aEnd) + L" " + Text(onWord, j->onEnd);
    const std::wstring matched =
        Text(from, a) + L" " + swapped + L" " + Text(j->onEnd, where ? where : orderBy);
    arms += L"\nUNION ALL " + select + L" " + matched + (where ? L" WHERE " + Text(where + 1, orderBy) : L"");
    return arms + L"\nORDER BY " + order;
  }

  // A keys statement sorted by a custom field's lookup and then by the key
  // ("SELECT A.key FROM A [WHERE w] ORDER BY (SELECT MAX(CASE v.n WHEN 'F'
  // THEN v.x END [COLLATE c]) FROM V AS v WHERE A.k = v.p [AND ...])
  // [COLLATE c] [DESC], A.key [DESC]") as the union of the rows without a
  // value and those with one, each read in the order of the sort and
  // merged:
  //
  //   SELECT key, NULL AS rz_o1, key AS rz_o2 FROM A WHERE w AND NOT EXISTS
  //       (a value of F that is not NULL)                 -- the lookup is NULL
  //   UNION ALL SELECT key, rz_v.x, rz_v.p FROM V AS rz_v CROSS JOIN A ON A.k = rz_v.p ...
  //       WHERE w AND rz_v.n = 'F' AND rz_v.x IS NOT NULL
  //       AND NOT EXISTS (a greater value of the row, or an equal one before it)
  //   ORDER BY rz_o1 COLLATE c [DESC], rz_o2 [DESC]
  //
  // The rows with a value come from an index of V on (n, x, p) in the order
  // of the sort, each study once with its greatest value (the lookup's MAX):
  // a listing sorted by a custom field starts without looking the field up
  // for every study and sorting them all. The rows without a value are
  // found in the order of A's key, one search of V each.
  std::optional<std::wstring> SortedByCustomField() const {
    const std::optional<SortedKeys> parts = ReadSortedKeys(10);
    if (!parts) return std::nullopt;
    const std::vector<Output>& outputs = parts->outputs;
    const size_t from = parts->from, fromEnd = parts->fromEnd, where = parts->where, orderBy = parts->orderBy;
    if (where)
      for (size_t i = where; i < orderBy; ++i)
        if (IsWord(T(i), L"SELECT")) return std::nullopt;  // w is copied into both arms: keep it plain
    // FROM holds the first table alone, in parentheses or not.
    size_t a = 0;
    for (size_t i = from + 1; i < fromEnd; ++i) {
      if (IsOp(T(i), L"(") || IsOp(T(i), L")")) continue;
      if (a) return std::nullopt;
      a = i;
    }
    if (!a || !IsNameToken(T(a)) || (a + 1 < fromEnd && IsOp(T(a + 1), L"."))) return std::nullopt;
    const std::wstring table = Bare(T(a));
    // The key: A.key, unique and never NULL.
    const size_t kb = outputs[0].exprBegin;
    if (outputs[0].exprEnd - kb != 3 || !SameName(T(kb), table) || !IsOp(T(kb + 1), L".") ||
        !IsNameToken(T(kb + 2)))
      return std::nullopt;
    const std::wstring keyColumn = Bare(T(kb + 2));
    const auto keyFacts = m_schema.Column(table, keyColumn);
    if (!keyFacts || !keyFacts->notNull || !m_schema.UniqueOn(table, keyColumn, keyFacts->collation))
      return std::nullopt;
    const std::wstring keyExpr = Text(kb, kb + 3);
    // The lookup first; then terms over A alone (the key among them, last,
    // as the tie-break puts it).
    const auto terms = Split(orderBy + 2, N());
    struct Term {
      std::wstring expr, rest;  // rest: "COLLATE x", "ASC", "DESC" as written
    };
    std::vector<Term> others;
    for (size_t t = 1; t < terms.size(); ++t) {
      auto [b, e] = terms[t];
      size_t exprEnd = e;
      while (exprEnd > b && (IsWord(T(exprEnd - 1), L"ASC") || IsWord(T(exprEnd - 1), L"DESC"))) --exprEnd;
      if (exprEnd > b + 1 && IsWord(T(exprEnd - 2), L"COLLATE")) exprEnd -= 2;
      if (exprEnd <= b || (e - b == 1 && T(b).kind == TokenKind::Number)) return std::nullopt;
      for (size_t k = b; k < exprEnd; ++k)
        if (IsWord(T(k), L"SELECT") ||
            (IsNameToken(T(k)) && k + 1 < exprEnd && IsOp(T(k + 1), L".") && !SameName(T(k), table)))
          return std::nullopt;
      others.push_back({Text(b, exprEnd), exprEnd < e ? L" " + Text(exprEnd, e) : L""});
    }
    auto [lb, le] = terms[0];
    std::wstring dir;
    if (le > lb && (IsWord(T(le - 1), L"ASC") || IsWord(T(le - 1), L"DESC"))) {
      if (IsWord(T(le - 1), L"DESC")) dir = L" DESC";
      --le;
    }
    std::wstring collate;
    if (le - lb > 2 && IsWord(T(le - 2), L"COLLATE") && IsNameToken(T(le - 1))) {
      collate = L" COLLATE " + Bare(T(le - 1));
      le -= 2;
    }
    while (le - lb >= 2 && IsOp(T(lb), L"(") && Close(lb) == le - 1 && IsOp(T(lb + 1), L"(")) {
      ++lb;
      --le;
    }
    // ( SELECT MAX ( CASE v . n WHEN 'F' THEN v . x END [COLLATE c] ) FROM V AS v WHERE links )
    if (le - lb < 20 || !IsOp(T(lb), L"(") || Close(lb) != le - 1 || !IsWord(T(lb + 1), L"SELECT") ||
        !IsWord(T(lb + 2), L"MAX") || !IsOp(T(lb + 3), L"(") || !IsWord(T(lb + 4), L"CASE"))
      return std::nullopt;
    size_t i = lb + 5;
    if (!IsNameToken(T(i)) || !IsOp(T(i + 1), L".") || !IsNameToken(T(i + 2)) || !IsWord(T(i + 3), L"WHEN") ||
        T(i + 4).kind != TokenKind::String || !IsWord(T(i + 5), L"THEN") || !SameName(T(i + 6), Bare(T(i))) ||
        !IsOp(T(i + 7), L".") || !IsNameToken(T(i + 8)) || !IsWord(T(i + 9), L"END"))
      return std::nullopt;
    const std::wstring v = Bare(T(i)), n = QuoteName(Bare(T(i + 2))), x = QuoteName(Bare(T(i + 8)));
    const std::wstring field = Text(i + 4, i + 5);
    i += 10;
    if (IsWord(T(i), L"COLLATE") && IsNameToken(T(i + 1))) {
      if (collate.empty()) collate = L" COLLATE " + Bare(T(i + 1));
      i += 2;
    }
    if (!IsOp(T(i), L")") || !IsWord(T(i + 1), L"FROM") || !IsNameToken(T(i + 2)) ||
        !IsWord(T(i + 3), L"AS") || !SameName(T(i + 4), v) || !IsWord(T(i + 5), L"WHERE"))
      return std::nullopt;
    const std::wstring values = QuoteName(Bare(T(i + 2)));
    if (!m_schema.HasRowid(Bare(T(i + 2)))) return std::nullopt;
    // The links "A.k = v.p", each with A on the left as written.
    struct Link {
      std::wstring outer, inner;  // "A.k", "p"
    };
    std::vector<Link> links;
    size_t cb = i + 6;
    const size_t linksEnd = le - 1;
    while (cb < linksEnd) {
      if (cb + 7 > linksEnd || !SameName(T(cb), table) || !IsOp(T(cb + 1), L".") || !IsNameToken(T(cb + 2)) ||
          !IsOp(T(cb + 3), L"=") || !SameName(T(cb + 4), v) || !IsOp(T(cb + 5), L".") ||
          !IsNameToken(T(cb + 6)))
        return std::nullopt;
      links.push_back({Text(cb, cb + 3), QuoteName(Bare(T(cb + 6)))});
      cb += 7;
      if (cb < linksEnd && !IsWord(T(cb++), L"AND")) return std::nullopt;
    }
    if (links.empty()) return std::nullopt;
    auto linked = [&](const std::wstring& alias) {
      std::wstring text;
      for (const Link& l : links)
        text += (text.empty() ? L"" : L" AND ") + l.outer + L" = " + alias + L"." + l.inner;
      return text;
    };
    // Two value rows of one study: the same columns linked.
    auto sameStudy = [&](const std::wstring& left, const std::wstring& right) {
      std::wstring text;
      for (const Link& l : links) text += left + L"." + l.inner + L" = " + right + L"." + l.inner + L" AND ";
      return text;
    };
    const std::wstring w = where ? L"(" + Text(where + 1, orderBy) + L") AND " : L"";
    const std::wstring name = QuoteName(outputs[0].name);
    const std::wstring rows = Text(from, where ? where : orderBy);
    const std::wstring rv = L"\"rz_v\"", rn = L"\"rz_n\"", rw = L"\"rz_w\"";
    // After the value, the other terms; the key alone after it is read as the
    // value index holds it (by the first link, when that is the key).
    std::wstring nullSelect = L"SELECT " + keyExpr + L" AS " + name + L", NULL AS \"rz_o1\"";
    std::wstring valueSelect =
        L"SELECT " + keyExpr + L" AS " + name + L", " + rv + L"." + x + collate + L" AS \"rz_o1\"";
    std::wstring order = L"\"rz_o1\"" + collate + dir;
    for (size_t t = 0; t < others.size(); ++t) {
      const std::wstring column = L"\"rz_o" + std::to_wstring(t + 2) + L"\"";
      const bool keyByIndex = others.size() == 1 && others[0].expr == keyExpr && links[0].outer == keyExpr;
      nullSelect += L", " + others[t].expr + L" AS " + column;
      valueSelect += L", " + (keyByIndex ? rv + L"." + links[0].inner : others[t].expr) + L" AS " + column;
      // The key's order under its own collation, which the value index's
      // column shares.
      const std::wstring keyCollate = keyByIndex && others[t].rest.find(L"COLLATE") == std::wstring::npos
                                          ? L" COLLATE " + rz::FromUtf8(keyFacts->collation)
                                          : L"";
      order += L", " + column + keyCollate + others[t].rest;
    }
    std::wstring arms = nullSelect + L" " + rows + L" WHERE " + w + L"NOT EXISTS (SELECT 1 FROM " + values +
                        L" AS " + rn + L" WHERE " + linked(rn) + L" AND " + rn + L"." + n + L" = " + field +
                        L" AND " + rn + L"." + x + L" IS NOT NULL)";
    arms += L"\nUNION ALL " + valueSelect + L" FROM " + values + L" AS " + rv + L" CROSS JOIN " +
            Text(a, a + 1) + L" ON " + linked(rv) + L" WHERE " + w + rv + L"." + n + L" = " + field +
            L" AND " + rv + L"." + x + L" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + values + L" AS " +
            rw + L" WHERE " + sameStudy(rw, rv) + rw + L"." + n + L" = " + field + L" AND (" + rw + L"." + x +
            collate + L" > " + rv + L"." + x + L" OR (" + rw + L"." + x + collate + L" = " + rv + L"." + x +
            L" AND " + rw + L".rowid < " + rv + L".rowid)))";
    return arms + L"\nORDER BY " + order;
  }

  // The statement with its key added last to its ORDER BY, in the direction
  // of the term before it, when it has an ORDER BY and an output that tells
  // its rows apart (see OneRowPerKey): rows that the sort leaves equal then
  // come in one order whatever plan SQLite takes, so that a listing shows
  // them alike from one run to the next. nullopt when nothing changes.
  std::optional<std::wstring> TieBreakOnKey() const {
    const std::optional<FirstTable> first = OneRowPerFirstTableRow(true);
    if (!first || first->orderBy >= N()) return std::nullopt;
    const std::vector<Output> outputs = Outputs(0, first->from);
    const Output* key = nullptr;
    for (const Output& o : outputs)
      if (!key && IsKeyOf(*first, o)) key = &o;
    if (!key) return std::nullopt;
    const auto terms = Split(first->orderBy + 2, N());
    if (terms.empty()) return std::nullopt;
    bool descending = false;
    for (auto [b, e] : terms) {
      size_t end = e;
      if (end > b && (IsWord(T(end - 1), L"ASC") || IsWord(T(end - 1), L"DESC"))) {
        descending = IsWord(T(end - 1), L"DESC");
        --end;
      } else {
        descending = false;
      }
      // Sorted by the key already (by its expression or its name).
      if (SameTokens(b, end, key->exprBegin, key->exprEnd) || (end - b == 1 && SameName(T(b), key->name)))
        return std::nullopt;
    }
    const size_t last = terms.back().second - 1;
    std::wstring text = Text(first->orderBy, last + 1) + L", " + Text(key->exprBegin, key->exprEnd) +
                        (descending ? L" DESC" : L"");
    return Apply({{first->orderBy, last + 1, text}});
  }

 private:
  struct FirstTable {
    std::wstring table, alias;
    size_t from = 0;     // FROM
    size_t orderBy = 0;  // ORDER of ORDER BY, or N()
  };

  // The first table of the query (one SELECT, no grouping) when each of its
  // joins is to a table or derived table unique on its join key: the query
  // then has one row per row of that table at most. With `ordered`, an ORDER
  // BY may end the query (and nothing after it).
  std::optional<FirstTable> OneRowPerFirstTableRow(bool ordered = false) const {
    if (N() < 4 || !IsWord(T(0), L"SELECT") || IsWord(T(1), L"DISTINCT") || IsWord(T(1), L"ALL"))
      return std::nullopt;
    FirstTable first;
    first.from = FindTop(1, N(), [](const Token& t) { return IsWord(t, L"FROM"); });
    if (first.from >= N()) return std::nullopt;
    const size_t fromEnd = FindTop(first.from + 1, N(), IsClauseWord);
    size_t clause = fromEnd;
    if (clause < N() && IsWord(T(clause), L"WHERE")) clause = FindTop(clause + 1, N(), IsClauseWord);
    first.orderBy = N();
    if (clause < N()) {
      if (!ordered || !IsWord(T(clause), L"ORDER") || !(clause + 1 < N() && IsWord(T(clause + 1), L"BY")) ||
          FindTop(clause + 2, N(), IsClauseWord) < N())
        return std::nullopt;
      first.orderBy = clause;
    }
    for (size_t i = first.from + 1; i < fromEnd; ++i) {
      if (IsOp(T(i), L"(") || IsOp(T(i), L")")) continue;
      if (first.table.empty()) {
        if (!IsNameToken(T(i)) || (i + 1 < fromEnd && IsOp(T(i + 1), L"."))) return std::nullopt;
        first.table = first.alias = Bare(T(i));
        if (i + 1 < fromEnd && IsWord(T(i + 1), L"AS")) ++i;
        if (i + 1 < fromEnd && IsNameToken(T(i + 1)) && !IsJoinWord(T(i + 1))) first.alias = Bare(T(++i));
        continue;
      }
      if (!(IsWord(T(i), L"LEFT") || IsWord(T(i), L"INNER") || IsWord(T(i), L"JOIN"))) return std::nullopt;
      const std::optional<Join> j = ReadJoin(i, fromEnd);
      if (!j || !Unique(*j)) return std::nullopt;
      i = j->onEnd - 1;
    }
    if (first.table.empty()) return std::nullopt;
    return first;
  }

  // True when the output is "alias.k" of the first table, k unique in it and never NULL.
  bool IsKeyOf(const FirstTable& first, const Output& o) const {
    if (o.exprEnd - o.exprBegin != 3 || !SameName(T(o.exprBegin), first.alias) ||
        !IsOp(T(o.exprBegin + 1), L".") || !IsNameToken(T(o.exprBegin + 2)))
      return false;
    const std::wstring column = Bare(T(o.exprBegin + 2));
    const auto facts = m_schema.Column(first.table, column);
    return facts && facts->notNull && m_schema.UniqueOn(first.table, column, facts->collation);
  }

  const Schema& m_schema;
};

}  // namespace

std::wstring KeysStatement(const std::wstring& sql, const std::wstring& key, sqlite3* db) {
  std::wstring generic = L"SELECT " + QuoteName(key) + L" FROM (\n" + sql + L"\n)";
  if (!g_enabled.load() || !db) return generic;
  try {
    const Schema schema(db);
    std::optional<std::wstring> keys = Rewriter(sql, schema).KeysOnly(key);
    if (!keys) return generic;
    std::wstring text = RewritePlan(*keys, db);
    if (auto arms = Rewriter(text, schema).SortedByJoinedIndex()) text = std::move(*arms);
    if (auto arms = Rewriter(text, schema).SortedByCustomField()) text = std::move(*arms);
    return text;
  } catch (const _com_error&) {
    return generic;
  }
}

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
    if (auto inner = InnerJoinsWhereNullsFail(current)) current = std::move(*inner);
    if (auto semi = CustomFieldSemiJoins(current)) current = std::move(*semi);
    if (auto cheap = CheapConditionsFirst(current)) current = std::move(*cheap);
    if (auto tie = Rewriter(current, schema).TieBreakOnKey()) current = std::move(*tie);
    Rewriter last(current, schema);
    if (auto distinct = last.DistinctOverJoin()) current = std::move(*distinct);
  } catch (const _com_error&) {
    return sql;  // text the rewriter cannot read is run as written
  }
  return current;
}

namespace {

bool SameNameToken(const Token& a, const Token& b) {
  return IsNameToken(a) && IsNameToken(b) && rz::EqualsNoCase(Bare(a), Bare(b));
}

}  // namespace

// The grouped (first/last) form of a listing: the listing's rows go into a
// temporary table, and the final statement keeps, of each group, the row
// with the greatest (least) value, by two correlated subqueries per row of
// the table. When the listing gives one row per key of its first table (see
// OneRowPerKey), the batch becomes one statement that takes each group's
// extreme once, from an index in group and value order, with the key of a
// row that holds it (SQLite's MIN and MAX give their other, bare, columns
// from that row):
//
//   SELECT t.* FROM (SELECT p AS rz_p, MAX(v) AS rz_m, g AS rz_g FROM (listing)
//                    GROUP BY p) AS rz_grp
//   CROSS JOIN (listing) AS t ON t.g = rz_grp.rz_g
//   WHERE rz_p IS NOT NULL AND rz_m IS NOT NULL [ORDER BY ...]
//
// and the count the number of such groups. A group whose key or extreme is
// NULL keeps no row, as before; where several rows hold the extreme, one of
// them is kept, as before (which one is not fixed in either form). Returns
// true when it rewrote the batch.
bool GroupedExtremes(std::vector<Statement>& statements, sqlite3* db) {
  static const std::wstring kCreate = L"CREATE TEMP TABLE ";
  for (size_t i = 0; i + 2 < statements.size(); ++i) {
    const std::wstring& create = statements[i].sql;
    if (create.compare(0, kCreate.size(), kCreate) != 0 || i + 3 != statements.size()) continue;
    if (statements[i + 1].parameterCount > 0 || statements[i + 2].parameterCount > 0) return false;
    const std::vector<Token> head = Tokenize(std::wstring_view(create).substr(kCreate.size()));
    if (head.empty() || head[0].kind != TokenKind::Quoted) return false;
    const std::wstring table = Bare(head[0]);
    // INSERT INTO temp."t" SELECT * FROM ( listing ) _U
    const std::wstring& insert = statements[i + 1].sql;
    const std::vector<Token> t = Tokenize(insert);
    if (t.size() < 12 || !IsWord(t[0], L"INSERT") || !IsWord(t[5], L"SELECT") || !IsOp(t[6], L"*") ||
        !IsWord(t[7], L"FROM") || !IsOp(t[8], L"(") || !IsWord(t[9], L"SELECT") || !SameName(t[4], table) ||
        !IsOp(t[t.size() - 2], L")") || !IsNameToken(t.back()))
      return false;
    const std::wstring listing = insert.substr(t[9].begin, t[t.size() - 2].triviaBegin - t[9].begin);
    const std::optional<GroupedCondition> g =
        ReadGroupedCondition(statements[i + 2].sql, head[0], SameNameToken);
    if (!g) return false;
    const std::wstring key = Bare(g->key), group = Bare(g->group), value = Bare(g->value);
    const Schema schema(db);
    std::vector<std::wstring> columns = {group, value, key};
    std::sort(columns.begin(), columns.end(),
              [](const std::wstring& a, const std::wstring& b) { return rz::ToUpper(a) < rz::ToUpper(b); });
    columns.erase(
        std::unique(columns.begin(), columns.end(),
                    [](const std::wstring& a, const std::wstring& b) { return rz::EqualsNoCase(a, b); }),
        columns.end());
    std::optional<Rewriter::Listing> shape;
    try {
      shape = Rewriter(listing, schema).OneRowPerKey(key, columns);
    } catch (const _com_error&) {
      return false;
    }
    if (!shape) return false;
    // The groups, their extremes and a key that holds each, from the listing
    // narrowed to the three columns (its unused joins then go).
    std::wstring narrow = L"SELECT ";
    for (size_t k = 0; k < shape->named.size(); ++k)
      narrow += (k ? L", " : L"") + shape->named[k].second + L" AS " + QuoteName(shape->named[k].first);
    narrow = RewritePlan(narrow + L" " + shape->from, db);
    const std::wstring kk = QuoteName(L"rz_kk"), grp = QuoteName(L"rz_grp");
    const std::wstring groups = L"(SELECT " + kk + L"." + QuoteName(group) + L" AS \"rz_p\", " + g->extreme +
                                L"(" + kk + L"." + QuoteName(value) + L") AS \"rz_m\", " + kk + L"." +
                                QuoteName(key) + L" AS \"rz_g\" FROM (" + narrow + L") AS " + kk +
                                L" GROUP BY " + kk + L"." + QuoteName(group) + L") AS " + grp;
    const std::wstring kept = grp + L".\"rz_p\" IS NOT NULL AND " + grp + L".\"rz_m\" IS NOT NULL";
    const std::wstring qt = QuoteName(table);
    Statement out;
    if (g->count)
      out.sql = L"SELECT COUNT(*) FROM " + groups + L" WHERE " + kept;
    else
      out.sql = L"SELECT " + qt + L".* FROM " + groups + L" CROSS JOIN (" + listing + L") AS " + qt +
                L" ON " + qt + L"." + QuoteName(key) + L" = " + grp + L".\"rz_g\" WHERE " + kept +
                (g->orderBy.empty() ? L"" : L"\n" + g->orderBy);
    statements.erase(statements.begin() + static_cast<std::ptrdiff_t>(i), statements.end());
    statements.push_back(std::move(out));
    return true;
  }
  return false;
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
  if (GroupedExtremes(statements, db)) return;
  NullUnreadColumns(statements, db);
  AddTemporaryIndexes(statements);
}

}  // namespace sqlite_dialect
