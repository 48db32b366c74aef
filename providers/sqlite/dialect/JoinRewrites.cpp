// Plan rewrites of the dialect bridge that change how a query's tables are
// joined, on the translated text, with the same rows (see PlanRewrite.cpp for
// the others and the order they run in):
//
//  - Outer joins the WHERE clause makes inner: a LEFT JOIN whose table the
//    WHERE requires a value of (a comparison, LIKE, IN or BETWEEN of one of
//    its columns, in every branch of an OR) keeps no row the table did not
//    match, so it is written as an inner join. SQLite does this itself only
//    for built-in operators; LIKE is the dialect's own function. As an inner
//    join the planner may start from that table's index (the patients whose
//    name matches, then their studies) instead of looking up the table for
//    every row of the other.
//  - Semi-joins for custom-field conditions: a condition on a per-row lookup
//    of a custom field, "(SELECT MAX(CASE v.FieldName WHEN 'F' THEN v.Value
//    END) FROM values AS v WHERE o.Key = v.ParentID AND ...) IN (...)" (or =,
//    LIKE), can only hold for a row that has a value of F that satisfies the
//    condition itself. That necessary condition is added in front of the
//    original as "o.Key IN (SELECT ParentID FROM values WHERE FieldName = 'F'
//    AND Value IN (...))", which SQLite reads from an index of the values
//    table: only the rows it names are looked up and checked in full.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Internal.h"
#include "providers/sqlite/dialect/PlanRewriteSupport.h"
#include "providers/tsql/Tokenizer.h"

namespace sqlite_dialect::plan {
namespace {

bool IsComparison(const Token& t) {
  for (const wchar_t* op : {L"=", L"==", L"<>", L"!=", L"<", L">", L"<=", L">="})
    if (IsOp(t, op)) return true;
  return false;
}

// Words that let an expression be true although a column in it is NULL.
bool KeepsNulls(const Token& t) {
  for (const wchar_t* w :
       {L"IS", L"NULL", L"CASE", L"COALESCE", L"IFNULL", L"ISNULL", L"NULLIF", L"IIF", L"NOTNULL", L"EXISTS"})
    if (IsWord(t, w)) return true;
  return false;
}

class Joins : public TokenText {
 public:
  explicit Joins(std::wstring_view src) : TokenText(src) {}

  // Every LEFT JOIN that a WHERE clause of the statement makes inner,
  // written as JOIN; nullopt when there is none. Queries with ORDER BY keep
  // their joins: there the join order serves the sort, and an inner join
  // would let the planner trade the first rows for the whole result.
  std::optional<std::wstring> InnerJoins() const {
    std::vector<Edit> edits;
    for (size_t s = 0; s < N(); ++s) {
      const std::optional<Query> q = QueryWithWhere(s);
      if (!q) continue;
      const size_t end = q->end, from = q->from, fromEnd = q->where, whereEnd = q->whereEnd;
      if (FindTop(s + 1, end, [](const Token& t) {
            return IsWord(t, L"ORDER") || IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") ||
                   IsWord(t, L"INTERSECT");
          }) < end)
        continue;
      bool plain = true;
      for (size_t i = from + 1; i < fromEnd; ++i) {
        if (IsOp(T(i), L"(") && i + 1 < fromEnd && IsWord(T(i + 1), L"SELECT")) {
          i = Close(i);
          continue;
        }
        if (IsWord(T(i), L"RIGHT") || IsWord(T(i), L"FULL") || IsWord(T(i), L"NATURAL")) plain = false;
      }
      if (!plain) continue;
      for (size_t i = from + 1; i < fromEnd; ++i) {
        if (IsOp(T(i), L"(") && i + 1 < fromEnd && IsWord(T(i + 1), L"SELECT")) {
          i = Close(i);
          continue;
        }
        if (!IsWord(T(i), L"LEFT")) continue;
        size_t join = i + 1;
        if (join < fromEnd && IsWord(T(join), L"OUTER")) ++join;
        if (join >= fromEnd || !IsWord(T(join), L"JOIN")) continue;
        const std::optional<std::wstring> alias = JoinedAlias(join + 1, fromEnd);
        if (!alias || !NullRejecting(fromEnd + 1, whereEnd, *alias)) continue;
        edits.push_back({i, join + 1, L"JOIN"});
      }
    }
    if (edits.empty()) return std::nullopt;
    return Apply(std::move(edits));
  }

  // Every OR chain of a WHERE clause with its operands that hold no
  // subquery first: OR stops at the first true operand, so the lookups run
  // only for the rows the plain conditions leave. nullopt when every chain
  // has them first already.
  std::optional<std::wstring> CheapFirst() const {
    std::vector<Edit> edits;
    for (size_t s = 0; s < N(); ++s)
      if (const std::optional<Query> q = QueryWithWhere(s)) Reorder(q->where + 1, q->whereEnd, edits);
    if (edits.empty()) return std::nullopt;
    return Apply(Outermost(edits));
  }

  // The WHERE clauses with the semi-joins of their custom-field conditions
  // in front; nullopt when there is none.
  std::optional<std::wstring> CustomFieldSemiJoins() const {
    std::vector<Edit> edits;
    for (size_t s = 0; s < N(); ++s) {
      const std::optional<Query> q = QueryWithWhere(s);
      if (!q || !ReadsEveryRow(s, q->from)) continue;
      const size_t where = q->where, whereEnd = q->whereEnd;
      std::vector<std::wstring> filters;
      for (auto [b, e] : Conjuncts(where + 1, whereEnd))
        if (auto filter = SemiJoinOf(b, e)) filters.push_back(*filter);
      if (filters.empty()) continue;
      std::wstring text;
      for (const std::wstring& f : filters) text += f + L" AND ";
      edits.push_back({where + 1, whereEnd, text + L"(" + Text(where + 1, whereEnd) + L")"});
    }
    if (edits.empty()) return std::nullopt;
    return Apply(Outermost(edits));
  }

 private:
  // The query that starts at the SELECT at `s`, when it has a WHERE clause:
  // where it ends, its FROM, its WHERE and the end of the WHERE clause.
  struct Query {
    size_t end, from, where, whereEnd;
  };
  std::optional<Query> QueryWithWhere(size_t s) const {
    if (!IsWord(T(s), L"SELECT")) return std::nullopt;
    const size_t end = QueryEnd(s);
    const size_t from = FindTop(s + 1, end, [](const Token& t) { return IsWord(t, L"FROM"); });
    if (from >= end) return std::nullopt;
    const size_t where = FindTop(from + 1, end, IsClauseWord);
    if (where >= end || !IsWord(T(where), L"WHERE")) return std::nullopt;
    return Query{end, from, where, FindTop(where + 1, end, IsClauseWord)};
  }

  // The edits that lie inside no other: edits of nested queries would
  // overlap those of the query around them, and come with the next pass.
  static std::vector<Edit> Outermost(const std::vector<Edit>& edits) {
    std::vector<Edit> kept;
    for (const Edit& e : edits) {
      bool inside = false;
      for (const Edit& o : edits)
        if (&o != &e && o.begin <= e.begin && e.end <= o.end) inside = true;
      if (!inside) kept.push_back(e);
    }
    return kept;
  }

  bool HasSubquery(size_t b, size_t e) const {
    for (size_t i = b; i < e; ++i)
      if (IsWord(T(i), L"SELECT")) return true;
    return false;
  }

  // Adds the edit that puts the operands of the OR chains in [b, e) that
  // hold no subquery first; AND chains are looked into.
  void Reorder(size_t b, size_t e, std::vector<Edit>& edits) const {
    Unwrap(b, e);
    if (b >= e) return;
    const auto conjuncts = Chain(b, e, L"AND");
    if (conjuncts.size() > 1) {
      for (auto [cb, ce] : conjuncts) Reorder(cb, ce, edits);
      return;
    }
    const auto disjuncts = Chain(b, e, L"OR");
    if (disjuncts.size() < 2) return;
    std::vector<std::pair<size_t, size_t>> order;
    for (auto d : disjuncts)
      if (!HasSubquery(d.first, d.second)) order.push_back(d);
    if (order.empty() || order.size() == disjuncts.size()) return;
    bool moved = false;
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k] != disjuncts[k]) moved = true;
    if (!moved) return;
    for (auto d : disjuncts)
      if (HasSubquery(d.first, d.second)) order.push_back(d);
    std::wstring text;
    for (auto [ob, oe] : order) text += (text.empty() ? L"(" : L" OR (") + Text(ob, oe) + L")";
    edits.push_back({b, e, text});
  }

  // True when the query whose SELECT is at `s` reads all its rows before
  // its first result: a count, a grouping, or the source of an INSERT. A
  // listing's own rows keep their plan, which finds the first matches
  // without building the semi-join's list first.
  bool ReadsEveryRow(size_t s, size_t from) const {
    if (!m_t.empty() && IsWord(T(0), L"INSERT")) return true;
    const size_t end = QueryEnd(s);
    const size_t group = FindTop(from, end, [](const Token& t) { return IsWord(t, L"GROUP"); });
    if (group < end) return true;
    size_t b = s + 1, e = from;
    if (e - b >= 3 && IsWord(T(e - 2), L"AS") && IsNameToken(T(e - 1))) e -= 2;
    return e - b >= 3 && IsWord(T(b), L"COUNT") && IsOp(T(b + 1), L"(") && Close(b + 1) == e - 1;
  }

  // The name that qualifies the columns of the item after JOIN at `i`: a
  // table ("t", "t AS a", "t a") or a derived table with its alias.
  std::optional<std::wstring> JoinedAlias(size_t i, size_t fromEnd) const {
    if (i >= fromEnd) return std::nullopt;
    std::wstring alias;
    if (IsOp(T(i), L"(")) {
      if (!(i + 1 < fromEnd && IsWord(T(i + 1), L"SELECT"))) return std::nullopt;
      i = Close(i) + 1;
    } else if (IsNameToken(T(i)) && !(i + 1 < fromEnd && IsOp(T(i + 1), L"."))) {
      alias = Bare(T(i));
      ++i;
    } else {
      return std::nullopt;
    }
    if (i < fromEnd && IsWord(T(i), L"AS")) ++i;
    if (i < fromEnd && IsNameToken(T(i)) && !IsWord(T(i), L"ON") && !IsWord(T(i), L"USING") &&
        !IsJoinWord(T(i)))
      alias = Bare(T(i));
    if (alias.empty()) return std::nullopt;
    return alias;
  }

  // [b, e) without the parentheses that enclose all of it.
  void Unwrap(size_t& b, size_t& e) const {
    while (e - b >= 2 && IsOp(T(b), L"(") && Close(b) == e - 1) {
      ++b;
      --e;
    }
  }

  // The operands of the top-level `word` (AND or OR) chain of [b, e); one
  // range when there is no such chain. The AND of a BETWEEN is not a
  // boundary.
  std::vector<std::pair<size_t, size_t>> Chain(size_t b, size_t e, const wchar_t* word) const {
    std::vector<std::pair<size_t, size_t>> parts;
    int depth = 0;
    bool between = false;
    size_t start = b;
    for (size_t i = b; i < e; ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")")) --depth;
      if (depth != 0) continue;
      if (IsWord(T(i), L"BETWEEN")) between = true;
      if (!IsWord(T(i), word)) continue;
      if (between && IsWord(T(i), L"AND")) {
        between = false;
        continue;
      }
      parts.emplace_back(start, i);
      start = i + 1;
    }
    parts.emplace_back(start, e);
    return parts;
  }

  // The top-level conjuncts of [b, e), through enclosing parentheses.
  std::vector<std::pair<size_t, size_t>> Conjuncts(size_t b, size_t e) const {
    Unwrap(b, e);
    const auto parts = Chain(b, e, L"AND");
    if (parts.size() == 1) return parts;
    std::vector<std::pair<size_t, size_t>> all;
    for (auto [pb, pe] : parts)
      for (auto part : Conjuncts(pb, pe)) all.push_back(part);
    return all;
  }

  // True when [b, e) is never true for a row whose `alias` columns are all NULL.
  bool NullRejecting(size_t b, size_t e, const std::wstring& alias) const {
    Unwrap(b, e);
    if (b >= e) return false;
    const auto conjuncts = Chain(b, e, L"AND");
    if (conjuncts.size() > 1) {
      for (auto [cb, ce] : conjuncts)
        if (NullRejecting(cb, ce, alias)) return true;
      return false;
    }
    const auto disjuncts = Chain(b, e, L"OR");
    if (disjuncts.size() > 1) {
      for (auto [db, de] : disjuncts)
        if (!NullRejecting(db, de, alias)) return false;
      return true;
    }
    return RejectingLeaf(b, e, alias);
  }

  // "[NOT] alias.c [COLLATE x] op ..." with op a comparison, [NOT] LIKE,
  // [NOT] IN, [NOT] BETWEEN or IS NOT NULL, or "expr op alias.c" for a
  // comparison, where nothing else can turn a NULL into a true.
  bool RejectingLeaf(size_t b, size_t e, const std::wstring& alias) const {
    if (IsWord(T(b), L"NOT")) {
      ++b;
      Unwrap(b, e);
    }
    auto column = [&](size_t i) {
      return i + 2 < e && SameName(T(i), alias) && IsOp(T(i + 1), L".") && IsNameToken(T(i + 2));
    };
    if (e - b >= 5 && column(b)) {
      size_t op = b + 3;
      if (IsWord(T(op), L"COLLATE") && op + 1 < e) op += 2;
      if (op + 3 == e && IsWord(T(op), L"IS") && IsWord(T(op + 1), L"NOT") && IsWord(T(op + 2), L"NULL"))
        return true;
      if (op < e && IsWord(T(op), L"NOT")) ++op;
      if (op >= e - 1) return false;
      if (!(IsComparison(T(op)) || IsWord(T(op), L"LIKE") || IsWord(T(op), L"IN") ||
            IsWord(T(op), L"BETWEEN") || IsWord(T(op), L"GLOB")))
        return false;
      for (size_t i = op + 1; i < e; ++i)
        if (KeepsNulls(T(i))) return false;
      return true;
    }
    // expr op alias.c
    if (e - b >= 5 && column(e - 3) && IsComparison(T(e - 4))) {
      for (size_t i = b; i < e - 4; ++i)
        if (KeepsNulls(T(i)) || IsWord(T(i), L"OR") || IsWord(T(i), L"AND")) return false;
      return true;
    }
    return false;
  }

  // The semi-join a conjunct implies: that of a custom-field condition, or,
  // for an OR of such conditions and conditions without subqueries, the OR
  // of their semi-joins and the other conditions (the planner can then read
  // each from an index and take the union).
  std::optional<std::wstring> SemiJoinOf(size_t b, size_t e) const {
    if (auto single = SemiJoin(b, e)) return single;
    Unwrap(b, e);
    const auto disjuncts = Chain(b, e, L"OR");
    if (disjuncts.size() < 2) return std::nullopt;
    std::wstring text;
    bool any = false;
    for (auto [db, de] : disjuncts) {
      std::optional<std::wstring> part = SemiJoin(db, de);
      if (part) {
        any = true;
      } else {
        for (size_t i = db; i < de; ++i)
          if (IsWord(T(i), L"SELECT")) return std::nullopt;
        part = L"(" + Text(db, de) + L")";
      }
      text += (text.empty() ? L"" : L" OR ") + *part;
    }
    if (!any) return std::nullopt;
    return L"(" + text + L")";
  }

  // The semi-join that a condition on a custom-field lookup implies, or
  // nothing when [b, e) is not such a condition:
  //   ( SELECT MAX|MIN ( CASE v . n WHEN 'F' THEN v . x END ) FROM t AS v
  //     WHERE o . k = v . p [AND ...] ) [COLLATE c] IN (...) | = lit | LIKE lit [ESCAPE lit]
  std::optional<std::wstring> SemiJoin(size_t b, size_t e) const {
    Unwrap(b, e);
    if (e - b < 10 || !IsOp(T(b), L"(") || !IsWord(T(b + 1), L"SELECT")) return std::nullopt;
    const size_t close = Close(b);
    if (close >= e) return std::nullopt;
    // The condition on the lookup's value.
    size_t op = close + 1;
    std::wstring collate;
    if (op + 1 < e && IsWord(T(op), L"COLLATE") && IsNameToken(T(op + 1))) {
      collate = L" " + Text(op, op + 2);
      op += 2;
    }
    if (op >= e) return std::nullopt;
    if (IsWord(T(op), L"IN")) {
      if (!(op + 1 < e && IsOp(T(op + 1), L"(") && Close(op + 1) == e - 1)) return std::nullopt;
      for (size_t i = op + 2; i < e - 1; ++i)
        if (T(i).kind != TokenKind::String && T(i).kind != TokenKind::Number && !IsOp(T(i), L",") &&
            !IsWord(T(i), L"COLLATE") && !(i > 0 && IsWord(T(i - 1), L"COLLATE")))
          return std::nullopt;
    } else if (IsOp(T(op), L"=") || IsWord(T(op), L"LIKE")) {
      size_t i = op + 1;
      if (i >= e || (T(i).kind != TokenKind::String && T(i).kind != TokenKind::Number)) return std::nullopt;
      ++i;
      if (i + 1 < e && IsWord(T(i), L"ESCAPE") && T(i + 1).kind == TokenKind::String) i += 2;
      if (i + 1 < e && IsWord(T(i), L"COLLATE") && IsNameToken(T(i + 1))) i += 2;
      if (i != e) return std::nullopt;
    } else {
      return std::nullopt;
    }
    // The lookup itself.
    size_t i = b + 2;
    if (!(IsWord(T(i), L"MAX") || IsWord(T(i), L"MIN")) || !IsOp(T(i + 1), L"(") ||
        !IsWord(T(i + 2), L"CASE"))
      return std::nullopt;
    i += 3;
    // v . n WHEN lit THEN v . x END [COLLATE c] ), the collation the
    // translation gives the value (the database's) compared as the lookup
    // compares it
    if (i + 11 >= close || !IsNameToken(T(i)) || !IsOp(T(i + 1), L".") || !IsNameToken(T(i + 2)) ||
        !IsWord(T(i + 3), L"WHEN") || T(i + 4).kind != TokenKind::String || !IsWord(T(i + 5), L"THEN") ||
        !SameName(T(i + 6), Bare(T(i))) || !IsOp(T(i + 7), L".") || !IsNameToken(T(i + 8)) ||
        !IsWord(T(i + 9), L"END"))
      return std::nullopt;
    const std::wstring v = Bare(T(i)), nameColumn = Bare(T(i + 2)), valueColumn = Bare(T(i + 8));
    const std::wstring field = Text(i + 4, i + 5);
    i += 10;
    if (i + 1 < close && IsWord(T(i), L"COLLATE") && IsNameToken(T(i + 1))) {
      if (collate.empty()) collate = L" " + Text(i, i + 2);
      i += 2;
    }
    if (i + 1 >= close || !IsOp(T(i), L")") || !IsWord(T(i + 1), L"FROM")) return std::nullopt;
    i += 2;
    // t AS v WHERE
    if (i + 3 >= close || !IsNameToken(T(i)) || !IsWord(T(i + 1), L"AS") || !SameName(T(i + 2), v) ||
        !IsWord(T(i + 3), L"WHERE"))
      return std::nullopt;
    const std::wstring table = Bare(T(i));
    i += 4;
    // o . k = v . p, the first correlation of an AND chain of them
    std::optional<std::pair<std::wstring, std::wstring>> link;  // outer "o.k", inner column p
    for (auto [cb, ce] : Chain(i, close, L"AND")) {
      if (ce - cb != 7 || !IsOp(T(cb + 1), L".") || !IsOp(T(cb + 3), L"=") || !IsOp(T(cb + 5), L"."))
        return std::nullopt;
      const bool innerRight = SameName(T(cb + 4), v) && !SameName(T(cb), v);
      const bool innerLeft = SameName(T(cb), v) && !SameName(T(cb + 4), v);
      if (!innerRight && !innerLeft) return std::nullopt;
      if (!link)
        link = innerRight ? std::make_pair(Text(cb, cb + 3), Bare(T(cb + 6)))
                          : std::make_pair(Text(cb + 4, cb + 7), Bare(T(cb + 2)));
    }
    if (!link) return std::nullopt;
    const std::wstring r = QuoteName(L"rz_sj_" + table);
    return link->first + L" IN (SELECT " + r + L"." + QuoteName(link->second) + L" FROM " + QuoteName(table) +
           L" AS " + r + L" WHERE " + r + L"." + QuoteName(nameColumn) + L" = " + field + L" AND " + r +
           L"." + QuoteName(valueColumn) + collate + L" " + Text(op, e) + L")";
  }
};

}  // namespace

std::optional<std::wstring> InnerJoinsWhereNullsFail(std::wstring_view sql) {
  return Joins(sql).InnerJoins();
}

std::optional<std::wstring> CheapConditionsFirst(std::wstring_view sql) { return Joins(sql).CheapFirst(); }

std::optional<std::wstring> CustomFieldSemiJoins(std::wstring_view sql) {
  return Joins(sql).CustomFieldSemiJoins();
}

}  // namespace sqlite_dialect::plan
