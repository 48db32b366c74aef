// Plan rewrites of the PostgreSQL bridge, on the translated statements of a
// batch, only where the rows stay exactly the same (see PgPlanRewrite.h).
#include "providers/postgresql/dialect/PgPlanRewrite.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"
#include "providers/tsql/GroupedCondition.h"
#include "providers/tsql/Statements.h"
#include "providers/tsql/Tokenizer.h"

namespace pg_dialect {

using tsql::IsOp;
using tsql::IsWord;
using tsql::Token;
using tsql::TokenKind;

std::wstring FoldedName(const Token& t) {
  if (t.kind == TokenKind::Quoted) return tsql::BareName(t);
  std::wstring s = t.value;
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

namespace {

bool IsNameTok(const Token& t) { return t.kind == TokenKind::Word || t.kind == TokenKind::Quoted; }

bool Same(const Token& a, const Token& b) {
  return IsNameTok(a) && IsNameTok(b) && FoldedName(a) == FoldedName(b);
}

bool IsAnyWord(const Token& t, std::initializer_list<const wchar_t*> words) {
  return std::any_of(words.begin(), words.end(), [&](const wchar_t* w) { return IsWord(t, w); });
}

// The first token in [b, e) at parenthesis depth 0 for which `pred` holds; e when none.
template <class Pred>
size_t FindTop(const std::vector<Token>& t, size_t b, size_t e, Pred pred) {
  int depth = 0;
  for (size_t i = b; i < e; ++i) {
    if (IsOp(t[i], L"(")) ++depth;
    if (IsOp(t[i], L")")) --depth;
    if (depth == 0 && pred(t[i])) return i;
  }
  return e;
}

// The source text of tokens [b, e), with the blanks between them.
std::wstring Text(std::wstring_view src, const std::vector<Token>& t, size_t b, size_t e) {
  if (b >= e) return {};
  return std::wstring(src.substr(t[b].begin, t[e - 1].end - t[b].begin));
}

// Aggregates that give NULL over no rows.
bool IsNullOnEmptyAggregate(const Token& t) {
  return IsAnyWord(t, {L"MAX", L"MIN", L"SUM", L"AVG", L"STRING_AGG"});
}

// `rewrite` (one join at a time, nullopt when none is left) applied to its
// own output until it changes nothing; a statement has a few joins.
template <class Rewrite>
std::wstring Repeatedly(std::wstring sql, Rewrite rewrite) {
  for (int guard = 0; guard < 16; ++guard) {
    std::optional<std::wstring> rewritten = rewrite(sql);
    if (!rewritten) break;
    sql = std::move(*rewritten);
  }
  return sql;
}

// A grouped derived table joined on its group key,
//
//   LEFT [OUTER] JOIN (SELECT X.k AS kk, agg(...) AS c, ... FROM <from> [WHERE w]
//                      GROUP BY X.k) a ON Q.q = a.kk
//
// where every other output is an aggregate that gives NULL over no rows and
// a's columns are read elsewhere in the statement, becomes a lateral
// aggregate over the outer row's own group:
//
//   LEFT OUTER JOIN LATERAL (SELECT agg(...) AS c, ... FROM <from, X as rz_g>
//                            WHERE [(w) AND] rz_g.k = Q.q) a ON TRUE
//
// A missing group gave NULLs through the outer join and gives NULLs as
// aggregates over no rows; a present one the same aggregates. PostgreSQL
// cannot push an outer row's key into a grouped derived table: it groups the
// whole table before the first row. The lateral form is computed for the
// rows read only, from the indexes on the key. Nothing is done when a.kk is
// named outside the ON (it would be NULL for a missing group), or when none
// of a's columns are (PostgreSQL then removes the join itself).
std::optional<std::wstring> LateralGroups(const std::wstring& src) {
  const std::vector<Token> t = tsql::Tokenize(src);
  const size_t n = t.size();
  for (size_t left = 0; left < n; ++left) {
    if (!IsWord(t[left], L"LEFT")) continue;
    size_t j = left + 1;
    if (j < n && IsWord(t[j], L"OUTER")) ++j;
    if (j + 2 >= n || !IsWord(t[j], L"JOIN") || !IsOp(t[j + 1], L"(") || !IsWord(t[j + 2], L"SELECT"))
      continue;
    const size_t open = j + 1, close = tsql::MatchParen(t, open, n);
    if (close >= n) continue;
    size_t k = close + 1;
    if (k < n && IsWord(t[k], L"AS")) ++k;
    if (k + 1 >= n || !IsNameTok(t[k]) || !IsWord(t[k + 1], L"ON")) continue;
    const Token& alias = t[k];
    const size_t on = k + 2;
    // Q.q = a.kk or a.kk = Q.q, and nothing more in the ON.
    if (on + 7 > n || !IsNameTok(t[on]) || !IsOp(t[on + 1], L".") || !IsNameTok(t[on + 2]) ||
        !IsOp(t[on + 3], L"=") || !IsNameTok(t[on + 4]) || !IsOp(t[on + 5], L".") || !IsNameTok(t[on + 6]))
      continue;
    if (on + 7 < n && !IsOp(t[on + 7], L")") && !IsOp(t[on + 7], L";") &&
        !IsAnyWord(t[on + 7], {L"LEFT", L"RIGHT", L"INNER", L"JOIN", L"CROSS", L"FULL", L"WHERE", L"GROUP",
                               L"ORDER", L"HAVING", L"UNION", L"LIMIT", L"OFFSET", L"FETCH", L"FOR"}))
      continue;
    const bool aliasRight = Same(t[on + 4], alias);
    if (!aliasRight && !Same(t[on], alias)) continue;
    const size_t outer = aliasRight ? on : on + 4, inner = aliasRight ? on + 4 : on;
    if (Same(t[outer], alias)) continue;
    const Token& key = t[inner + 2];
    // The derived table: SELECT X.k AS kk, aggregates FROM ... [WHERE ...] GROUP BY X.k
    const size_t b = open + 2, e = close;
    const size_t from = FindTop(t, b, e, [](const Token& x) { return IsWord(x, L"FROM"); });
    const size_t group = FindTop(t, b, e, [](const Token& x) { return IsWord(x, L"GROUP"); });
    if (from >= e || group >= e || group < from || group + 5 != e || !IsWord(t[group + 1], L"BY") ||
        !IsNameTok(t[group + 2]) || !IsOp(t[group + 3], L".") || !IsNameTok(t[group + 4]))
      continue;
    if (FindTop(t, from, e, [](const Token& x) { return IsAnyWord(x, {L"HAVING", L"UNION", L"LIMIT"}); }) < e)
      continue;
    const Token& groupTable = t[group + 2];
    const Token& groupColumn = t[group + 4];
    const auto items = tsql::SplitAtTopLevelCommas(t, b, from);
    if (items.size() < 2) continue;
    // First item: X.k AS kk.
    const auto [fb, fe] = items[0];
    if (fe - fb != 5 || !Same(t[fb], groupTable) || !IsOp(t[fb + 1], L".") || !Same(t[fb + 2], groupColumn) ||
        !IsWord(t[fb + 3], L"AS") || !Same(t[fb + 4], key))
      continue;
    // Other items: agg(...) AS c.
    std::vector<Token> outputs;
    bool aggregates = true;
    for (size_t i = 1; i < items.size() && aggregates; ++i) {
      const auto [ib, ie] = items[i];
      aggregates = ie - ib >= 5 && IsNullOnEmptyAggregate(t[ib]) && IsOp(t[ib + 1], L"(") &&
                   tsql::MatchParen(t, ib + 1, ie) == ie - 3 && IsWord(t[ie - 2], L"AS") &&
                   IsNameTok(t[ie - 1]);
      if (aggregates) outputs.push_back(t[ie - 1]);
    }
    if (!aggregates) continue;
    // Outside the join: a.kk never, some output at least once.
    bool keyNamed = false, outputNamed = false;
    for (size_t i = 0; i < n; ++i) {
      if (i >= left && i < on + 7) continue;
      if (i + 2 < n && Same(t[i], alias) && IsOp(t[i + 1], L".") && Same(t[i + 2], key)) keyNamed = true;
      if (IsNameTok(t[i]) && !(i > 0 && IsOp(t[i - 1], L".") && !(i > 1 && Same(t[i - 2], alias))))
        for (const Token& o : outputs) outputNamed = outputNamed || Same(t[i], o);
    }
    if (keyNamed || !outputNamed) continue;
    // X appears in the FROM once, as a table without an alias of its own.
    const size_t where = FindTop(t, from, group, [](const Token& x) { return IsWord(x, L"WHERE"); });
    const size_t fromEnd = where < group ? where : group;
    size_t named = 0, at = 0;
    for (size_t i = from + 1; i < fromEnd; ++i)
      if (Same(t[i], groupTable) && !(i + 1 < fromEnd && IsOp(t[i + 1], L".")) && !(IsOp(t[i - 1], L"."))) {
        ++named;
        at = i;
      }
    if (named != 1 ||
        (at + 1 < fromEnd && !IsAnyWord(t[at + 1], {L"JOIN", L"INNER", L"LEFT", L"ON", L"CROSS"}) &&
         !IsOp(t[at + 1], L",")))
      continue;
    // The derived table's text with X renamed rz_g.
    std::wstring body;
    size_t copied = b;
    auto copyTo = [&](size_t i) {
      if (i > copied) body += src.substr(t[copied].triviaBegin, t[i].triviaBegin - t[copied].triviaBegin);
      copied = i;
    };
    for (size_t i = fb + 5; i < group; ++i) {
      if (i == fb + 5) {
        // Past "X.k AS kk ,".
        copied = i + 1;
        continue;
      }
      if (i == at) {
        copyTo(i);
        body += L" " + std::wstring(src.substr(t[i].begin, t[i].end - t[i].begin)) + L" AS rz_g";
        copied = i + 1;
      } else if (Same(t[i], groupTable) && i + 1 < group && IsOp(t[i + 1], L".")) {
        copyTo(i);
        body += L" rz_g";
        copied = i + 1;
      }
    }
    copyTo(group);
    const std::wstring correlation =
        L"rz_g." + Text(src, t, group + 4, group + 5) + L" = " + Text(src, t, outer, outer + 3);
    if (where < group) {
      // "... WHERE w" -> "... WHERE (w) AND correlation"
      const size_t w = body.rfind(L"WHERE");
      if (w == std::wstring::npos) continue;
      body = body.substr(0, w) + L"WHERE (" + body.substr(w + 5) + L") AND " + correlation;
    } else {
      body += L" WHERE " + correlation;
    }
    return src.substr(0, t[left].begin) + L"LEFT OUTER JOIN LATERAL (SELECT " + body + L") " +
           Text(src, t, k, k + 1) + L" ON TRUE" + src.substr(t[on + 6].end);
  }
  return std::nullopt;
}

// A lateral aggregate as LateralGroups writes it over a join of the outer
// row's own table X with a values table V,
//
//   LATERAL (SELECT agg(...) AS c, ... FROM X AS rz_g JOIN V ON <on>
//            WHERE [(w) AND] rz_g.k = X.k) a ON TRUE
//
// where k is unique in X (so rz_g is the outer row itself), reads V alone
// with the outer row's columns in rz_g's place:
//
//   LATERAL (SELECT agg(...) AS c, ... FROM V WHERE (<on>) [AND (w)]
//            [AND V.N IN ('F', ...)]) a ON TRUE
//
// The last condition is added where every aggregate takes a CASE V.N WHEN
// 'F' THEN ... END without ELSE (the custom-field columns): the rows of
// other names give NULL, which the aggregates leave out. Each outer row
// then costs one search of the values' index instead of two, and reads the
// values of its own fields only. Nullopt when there is no such aggregate.
std::optional<std::wstring> LateralWithoutSelfJoin(const std::wstring& src, Catalog* catalog) {
  if (!catalog) return std::nullopt;
  const std::vector<Token> t = tsql::Tokenize(src);
  const size_t n = t.size();
  for (size_t l = 0; l + 3 < n; ++l) {
    if (!IsWord(t[l], L"LATERAL") || !IsOp(t[l + 1], L"(") || !IsWord(t[l + 2], L"SELECT")) continue;
    const size_t open = l + 1, close = tsql::MatchParen(t, open, n);
    const size_t from = FindTop(t, open + 2, close, [](const Token& x) { return IsWord(x, L"FROM"); });
    const size_t where = FindTop(t, from, close, [](const Token& x) { return IsWord(x, L"WHERE"); });
    // FROM X AS rz_g JOIN V ON <on> WHERE ... rz_g.k = X.k
    if (from >= close || where >= close || from + 6 >= where || !IsNameTok(t[from + 1]) ||
        !IsWord(t[from + 2], L"AS") || !IsWord(t[from + 3], L"rz_g") || !IsWord(t[from + 4], L"JOIN") ||
        !IsNameTok(t[from + 5]))
      continue;
    const Token& table = t[from + 1];
    size_t on = from + 6;
    if (on < where && IsNameTok(t[on]) && !IsWord(t[on], L"ON")) ++on;  // V's alias
    if (on >= where || !IsWord(t[on], L"ON")) continue;
    if (close < where + 8 || !IsWord(t[close - 7], L"rz_g") || !IsOp(t[close - 6], L".") ||
        !IsNameTok(t[close - 5]) || !IsOp(t[close - 4], L"=") || !Same(t[close - 3], table) ||
        !IsOp(t[close - 2], L".") || !Same(t[close - 1], t[close - 5]))
      continue;
    const bool alone = close - 7 == where + 1;
    if (!alone && !IsWord(t[close - 8], L"AND")) continue;
    if (!catalog->UniqueColumn(rz::ToUtf8(FoldedName(table)), rz::ToUtf8(FoldedName(t[close - 5])))) continue;
    // The text of [b, e) with rz_g as X.
    auto renamed = [&](size_t b, size_t e) {
      std::wstring out;
      for (size_t i = b; i < e; ++i) {
        if (i > b) out += src.substr(t[i - 1].end, t[i].begin - t[i - 1].end);
        out += IsWord(t[i], L"rz_g") && i + 1 < e && IsOp(t[i + 1], L".")
                   ? std::wstring(src.substr(table.begin, table.end - table.begin))
                   : std::wstring(src.substr(t[i].begin, t[i].end - t[i].begin));
      }
      return out;
    };
    // Every item CASE A.N WHEN 'F' THEN ... END under an aggregate, with
    // one A.N: the names F, else none.
    std::vector<std::wstring> names;
    std::wstring nameColumn;
    for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(t, open + 2, from)) {
      const bool caseOfName = ie - ib >= 12 && IsNullOnEmptyAggregate(t[ib]) && IsOp(t[ib + 1], L"(") &&
                              IsWord(t[ib + 2], L"CASE") && IsNameTok(t[ib + 3]) && IsOp(t[ib + 4], L".") &&
                              IsNameTok(t[ib + 5]) && IsWord(t[ib + 6], L"WHEN") &&
                              t[ib + 7].kind == TokenKind::String && IsWord(t[ib + 8], L"THEN");
      const size_t call = caseOfName ? tsql::MatchParen(t, ib + 1, ie) : 0;
      const std::wstring column = caseOfName ? Text(src, t, ib + 3, ib + 6) : L"";
      if (!caseOfName || !IsWord(t[call - 1], L"END") ||
          FindTop(t, ib + 9, call - 1,
                  [](const Token& x) {
                    return IsAnyWord(x, {L"WHEN", L"ELSE"});
                  }) < call - 1 ||
          (!nameColumn.empty() && nameColumn != column)) {
        names.clear();
        break;
      }
      nameColumn = column;
      names.push_back(Text(src, t, ib + 7, ib + 8));
    }
    std::wstring body = L"SELECT " + renamed(open + 2, from) + L" FROM " + Text(src, t, from + 5, on) +
                        L" WHERE (" + renamed(on + 1, where) + L")";
    if (!alone) body += L" AND " + renamed(where + 1, close - 8);
    if (!names.empty()) {
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      std::wstring list;
      for (const std::wstring& name : names) list += (list.empty() ? L"" : L", ") + name;
      body += L" AND " + nameColumn + L" IN (" + list + L")";
    }
    return src.substr(0, t[open].end) + body + src.substr(t[close].begin);
  }
  return std::nullopt;
}

// A statement whose whole WHERE clause is one condition on a custom field's
// column of a lateral aggregate (as LateralGroups writes it),
//
//   ... LEFT OUTER JOIN LATERAL (SELECT MAX(CASE V.Name WHEN 'F' THEN V.Value END) AS c, ...
//       FROM G AS rz_g JOIN V ON rz_g.k = V.p ... WHERE rz_g.k = O.k) a ON TRUE
//   WHERE c LIKE ... | c = 'x' | c IN ('x', ...)
//
// (LIKE as rz_like), keeps only rows whose O.k is the parent of a value of F
// that meets the condition itself: the maximum is one of the values. That
// necessary condition goes in front, "O.k IN (SELECT V.p FROM V WHERE
// V.Name = 'F' AND <condition on V.Value>)", which PostgreSQL reads from the
// values' index; the rows it names are then checked in full, as before.
std::optional<std::wstring> ValueSemiJoin(const std::wstring& src) {
  const std::vector<Token> t = tsql::Tokenize(src);
  const size_t n = t.size();
  if (n < 4 || !IsWord(t[0], L"SELECT")) return std::nullopt;
  const size_t where = FindTop(t, 0, n, [](const Token& x) { return IsWord(x, L"WHERE"); });
  if (where >= n) return std::nullopt;
  if (FindTop(t, where, n, [](const Token& x) {
        return IsAnyWord(x,
                         {L"GROUP", L"HAVING", L"ORDER", L"UNION", L"LIMIT", L"OFFSET", L"FETCH", L"FOR"}) ||
               IsOp(x, L";");
      }) < n)
    return std::nullopt;
  // The condition without the parentheses around it.
  size_t cb = where + 1, ce = n;
  while (ce - cb >= 2 && IsOp(t[cb], L"(") && tsql::MatchParen(t, cb, ce) == ce - 1) {
    ++cb;
    --ce;
  }
  if (ce <= cb) return std::nullopt;
  // c and the condition's text with c as {}.
  size_t column = 0;
  if (ce - cb == 6 && IsWord(t[cb], L"rz_like") && IsOp(t[cb + 1], L"(") && IsNameTok(t[cb + 2]) &&
      IsOp(t[cb + 3], L",") && t[cb + 4].kind == TokenKind::String && IsOp(t[cb + 5], L")"))
    column = cb + 2;
  else if (ce - cb == 3 && IsNameTok(t[cb]) && IsOp(t[cb + 1], L"=") && t[cb + 2].kind == TokenKind::String)
    column = cb;
  else if (ce - cb >= 5 && IsNameTok(t[cb]) && IsWord(t[cb + 1], L"IN") && IsOp(t[cb + 2], L"(") &&
           tsql::MatchParen(t, cb + 2, ce) == ce - 1) {
    for (size_t i = cb + 3; i < ce - 1; ++i)
      if (!(i % 2 == (cb + 3) % 2 ? t[i].kind == TokenKind::String : IsOp(t[i], L","))) return std::nullopt;
    column = cb;
  } else {
    return std::nullopt;
  }
  // The lateral aggregate that gives c.
  for (size_t l = 0; l + 3 < where; ++l) {
    if (!IsWord(t[l], L"LATERAL") || !IsOp(t[l + 1], L"(") || !IsWord(t[l + 2], L"SELECT")) continue;
    const size_t close = tsql::MatchParen(t, l + 1, where);
    if (close >= where) continue;
    const size_t from = FindTop(t, l + 3, close, [](const Token& x) { return IsWord(x, L"FROM"); });
    if (from >= close) continue;
    for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(t, l + 3, from)) {
      // MAX ( CASE V . Name WHEN 'F' THEN V . Value END ) AS c
      if (ie - ib != 16 || !IsWord(t[ib], L"MAX") || !IsOp(t[ib + 1], L"(") || !IsWord(t[ib + 2], L"CASE") ||
          !IsNameTok(t[ib + 3]) || !IsOp(t[ib + 4], L".") || !IsNameTok(t[ib + 5]) ||
          !IsWord(t[ib + 6], L"WHEN") || t[ib + 7].kind != TokenKind::String || !IsWord(t[ib + 8], L"THEN") ||
          !Same(t[ib + 9], t[ib + 3]) || !IsOp(t[ib + 10], L".") || !IsNameTok(t[ib + 11]) ||
          !IsWord(t[ib + 12], L"END") || !IsOp(t[ib + 13], L")") || !Same(t[ie - 1], t[column]))
        continue;
      const Token& values = t[ib + 3];
      // FROM G AS rz_g JOIN V ON rz_g.k = V.p ... WHERE rz_g.k = O.k
      if (from + 12 >= close || !IsWord(t[from + 2], L"AS") || !IsWord(t[from + 3], L"rz_g") ||
          !IsWord(t[from + 4], L"JOIN") || !Same(t[from + 5], values) || !IsWord(t[from + 6], L"ON"))
        return std::nullopt;
      const size_t on = from + 7;
      const bool gFirst = IsWord(t[on], L"rz_g") && Same(t[on + 4], values);
      if (!(gFirst || (Same(t[on], values) && IsWord(t[on + 4], L"rz_g"))) || !IsOp(t[on + 1], L".") ||
          !IsOp(t[on + 3], L"=") || !IsOp(t[on + 5], L"."))
        return std::nullopt;
      const size_t parent = gFirst ? on + 6 : on + 2;
      const size_t key = gFirst ? on + 2 : on + 6;
      if (close < 7 || !IsWord(t[close - 8], L"WHERE") || !IsWord(t[close - 7], L"rz_g") ||
          !Same(t[close - 5], t[key]) || !IsOp(t[close - 4], L"=") || !IsOp(t[close - 2], L"."))
        return std::nullopt;
      const std::wstring outerKey = Text(src, t, close - 3, close);
      const std::wstring v = Text(src, t, ib + 3, ib + 4);
      const std::wstring onValue = v + L"." + Text(src, t, ib + 11, ib + 12);
      const std::wstring condition =
          Text(src, t, cb, column) + onValue + Text(src, t, column + 1, ce).insert(0, L" ");
      return Text(src, t, 0, where) + L" WHERE " + outerKey + L" IN (SELECT " + v + L"." +
             Text(src, t, parent, parent + 1) + L" FROM " + v + L" WHERE " + v + L"." +
             Text(src, t, ib + 5, ib + 6) + L" = " + Text(src, t, ib + 7, ib + 8) + L" AND " + condition +
             L") AND (" + Text(src, t, where + 1, n) + L")";
    }
  }
  return std::nullopt;
}

// "SELECT DISTINCT <columns of B> FROM <from> [WHERE w]", where <from> joins
// "A LEFT [OUTER] JOIN B ON A.x = B.k" and every row of A names a row of B
// (see Catalog::AlwaysReferences): each row of the FROM clause has the
// columns of the one B row its A row names, so the rows are the distinct
// columns of the B rows that some row of the FROM clause reaches:
//
//   SELECT DISTINCT rz_b.c, ... FROM B AS rz_b
//   WHERE EXISTS (SELECT 1 FROM <from> WHERE [(w) AND] A.x = rz_b.k)
//
// PostgreSQL then reads B (in the order of an index on the columns where
// it has one) and searches the FROM clause once per B row, instead of
// making every row of the join distinct.
std::optional<std::wstring> DistinctOverReference(const std::wstring& src, Catalog* catalog) {
  if (!catalog) return std::nullopt;
  const std::vector<Token> t = tsql::Tokenize(src);
  const size_t n = t.size();
  if (n < 4 || !IsWord(t[0], L"SELECT") || !IsWord(t[1], L"DISTINCT")) return std::nullopt;
  const size_t from = FindTop(t, 2, n, [](const Token& x) { return IsWord(x, L"FROM"); });
  if (from >= n) return std::nullopt;
  if (FindTop(t, from, n, [](const Token& x) {
        return IsAnyWord(x, {L"GROUP", L"HAVING", L"ORDER", L"UNION", L"INTERSECT", L"EXCEPT", L"LIMIT",
                             L"OFFSET", L"FETCH", L"FOR", L"WINDOW"}) ||
               IsOp(x, L";");
      }) < n)
    return std::nullopt;
  const size_t where = FindTop(t, from, n, [](const Token& x) { return IsWord(x, L"WHERE"); });
  for (size_t a = from + 1; a + 10 < where; ++a) {
    size_t j = a + 1;
    if (!IsNameTok(t[a]) || IsAnyWord(t[a], {L"SELECT", L"ON", L"JOIN"})) continue;
    if (!IsOp(t[a - 1], L"(") && !IsWord(t[a - 1], L"FROM")) continue;
    if (!IsWord(t[j], L"LEFT")) continue;
    ++j;
    if (IsWord(t[j], L"OUTER")) ++j;
    if (j + 9 >= where || !IsWord(t[j], L"JOIN") || !IsNameTok(t[j + 1]) || !IsWord(t[j + 2], L"ON"))
      continue;
    const Token& A = t[a];
    const Token& B = t[j + 1];
    const size_t on = j + 3;
    if (!IsNameTok(t[on]) || !IsOp(t[on + 1], L".") || !IsNameTok(t[on + 2]) || !IsOp(t[on + 3], L"=") ||
        !IsNameTok(t[on + 4]) || !IsOp(t[on + 5], L".") || !IsNameTok(t[on + 6]))
      continue;
    if (on + 7 < where && !IsOp(t[on + 7], L")") &&
        !IsAnyWord(t[on + 7], {L"LEFT", L"RIGHT", L"INNER", L"JOIN", L"CROSS", L"FULL"}))
      continue;
    const bool aFirst = Same(t[on], A) && Same(t[on + 4], B);
    if (!aFirst && !(Same(t[on], B) && Same(t[on + 4], A))) continue;
    if (Same(A, B)) continue;
    const Token& x = t[aFirst ? on + 2 : on + 6];
    const Token& k = t[aFirst ? on + 6 : on + 2];
    // A and B are named once each as tables of this FROM clause (not of its
    // derived tables).
    int named = 0;
    for (size_t i = from + 1; i < where; ++i) {
      if (IsOp(t[i], L"(") && i + 1 < where && IsWord(t[i + 1], L"SELECT")) {
        i = tsql::MatchParen(t, i, where);
        continue;
      }
      if ((Same(t[i], A) || Same(t[i], B)) && !IsOp(t[i - 1], L".") &&
          !(i + 1 < where && IsOp(t[i + 1], L".")))
        ++named;
    }
    if (named != 2) return std::nullopt;
    // Every item a column of B: "c" (of B, not of A) or "B.c".
    const auto items = tsql::SplitAtTopLevelCommas(t, 2, from);
    std::wstring columns;
    bool ofB = !items.empty();
    const std::string a8 = rz::ToUtf8(FoldedName(A)), b8 = rz::ToUtf8(FoldedName(B));
    for (const auto& [ib, ie] : items) {
      size_t c = ib;
      if (ie - ib == 3 && Same(t[ib], B) && IsOp(t[ib + 1], L".")) c = ib + 2;
      if (c + 1 != ie || !IsNameTok(t[c])) {
        ofB = false;
        break;
      }
      const std::string c8 = rz::ToUtf8(FoldedName(t[c]));
      if (catalog->ColumnType(b8, c8).empty() || (c == ib && !catalog->ColumnType(a8, c8).empty())) {
        ofB = false;
        break;
      }
      columns += (columns.empty() ? L"rz_b." : L", rz_b.") + Text(src, t, c, c + 1);
    }
    if (!ofB || !catalog->AlwaysReferences(a8, rz::ToUtf8(FoldedName(x)), b8, rz::ToUtf8(FoldedName(k))))
      return std::nullopt;
    const std::wstring fromText = Text(src, t, from + 1, where);
    const std::wstring reached =
        Text(src, t, a, a + 1) + L"." + Text(src, t, aFirst ? on + 2 : on + 6, aFirst ? on + 3 : on + 7) +
        L" = rz_b." + Text(src, t, aFirst ? on + 6 : on + 2, aFirst ? on + 7 : on + 3);
    const std::wstring condition =
        where < n ? L"(" + Text(src, t, where + 1, n) + L") AND " + reached : reached;
    return L"SELECT DISTINCT " + columns + L" FROM " + Text(src, t, j + 1, j + 2) +
           L" AS rz_b WHERE EXISTS (SELECT 1 FROM " + fromText + L" WHERE " + condition + L")";
  }
  return std::nullopt;
}

// After "CREATE TEMP TABLE "t" AS ...", the batch's later statements often
// correlate t with itself (the first/last-of-group form: each row looks up
// the rows of its group and their extreme). t gets one index, the columns
// compared with "=" between two references of t first, then those under
// MIN/MAX, and its statistics, so that each correlated subquery seeks
// instead of reading t whole.
void AddTemporaryIndexes(std::vector<Statement>& statements) {
  static const std::string kCreate = "CREATE TEMP TABLE ";
  for (size_t i = 0; i + 1 < statements.size(); ++i) {
    if (statements[i].sql.compare(0, kCreate.size(), kCreate) != 0) continue;
    const std::vector<Token> head = tsql::Tokenize(rz::FromUtf8(statements[i].sql.substr(kCreate.size())));
    if (head.empty() || head[0].kind != TokenKind::Quoted) continue;
    const Token& table = head[0];
    std::vector<std::wstring> group, extreme;
    std::set<std::wstring> taken;
    for (size_t later = i + 1; later < statements.size(); ++later) {
      const std::vector<Token> t = tsql::Tokenize(rz::FromUtf8(statements[later].sql));
      // The names t goes by in the statement: its own and its aliases.
      std::vector<Token> names = {table};
      for (size_t k = 0; k + 1 < t.size(); ++k) {
        if (!Same(t[k], table) || (k > 0 && IsOp(t[k - 1], L"."))) continue;
        size_t a = k + 1;
        if (IsWord(t[a], L"AS") && a + 1 < t.size()) ++a;
        if (IsNameTok(t[a]) && !IsAnyWord(t[a], {L"WHERE", L"ON", L"JOIN", L"LEFT", L"INNER", L"GROUP",
                                                 L"ORDER", L"LIMIT", L"UNION"}))
          names.push_back(t[a]);
      }
      auto isT = [&](const Token& q) {
        return std::any_of(names.begin(), names.end(), [&](const Token& x) { return Same(x, q); });
      };
      std::set<std::wstring> columns;  // columns of t named qualified
      for (size_t k = 0; k + 2 < t.size(); ++k)
        if (isT(t[k]) && IsOp(t[k + 1], L".") && IsNameTok(t[k + 2])) columns.insert(FoldedName(t[k + 2]));
      for (size_t k = 0; k + 6 < t.size(); ++k)
        if (isT(t[k]) && IsOp(t[k + 1], L".") && IsOp(t[k + 3], L"=") && isT(t[k + 4]) &&
            IsOp(t[k + 5], L".") && !Same(t[k], t[k + 4]) && Same(t[k + 2], t[k + 6]) &&
            taken.insert(FoldedName(t[k + 2])).second)
          group.push_back(FoldedName(t[k + 2]));
      for (size_t k = 0; k + 3 < t.size(); ++k) {
        if (!IsAnyWord(t[k], {L"MAX", L"MIN"}) || !IsOp(t[k + 1], L"(")) continue;
        size_t c = k + 2;
        if (c + 2 < t.size() && isT(t[c]) && IsOp(t[c + 1], L".")) c += 2;
        if (c + 1 < t.size() && IsNameTok(t[c]) && IsOp(t[c + 1], L")") && columns.count(FoldedName(t[c])) &&
            !taken.count(FoldedName(t[c])))
          extreme.push_back(FoldedName(t[c]));
      }
    }
    if (group.empty()) continue;
    for (const std::wstring& column : extreme)
      if (taken.insert(column).second) group.push_back(column);
    std::wstring list;
    for (const std::wstring& column : group)
      list += (list.empty() ? L"" : L", ") + rz::SqlQuoted(column, L"\"");
    Statement index, analyze;
    index.sql = rz::ToUtf8(L"CREATE INDEX ON " + table.value + L" (" + list + L")");
    analyze.sql = rz::ToUtf8(L"ANALYZE " + table.value);
    statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i + 1), {index, analyze});
    i += 2;
  }
}

// The first/last-of-group filter comes as a temporary table t filled with
// the listing and a statement that keeps, of each group p of t, a row with
// the greatest (least) v and every row of t with that row's key g, by two
// correlated subqueries per row (see tsql::ReadGroupedCondition). The pair
// becomes one statement: each group's chosen key once, in group order, from
// the listing narrowed to p, g and v (the server leaves out the joins they do
// not need and reads an index on the group and value where one holds them),
// then the listing's rows of that key and group:
//
//   SELECT rz_t.* FROM (SELECT DISTINCT ON (k.p) k.p AS rz_p, k.g AS rz_g
//                    FROM (listing) AS k WHERE k.p IS NOT NULL AND k.v IS NOT NULL
//                    ORDER BY k.p DESC, k.v DESC) AS rz_grp           (MIN: ascending)
//   CROSS JOIN LATERAL (SELECT * FROM (listing) AS u
//                       WHERE u.g = rz_grp.rz_g AND u.p = rz_grp.rz_p OFFSET 0) AS rz_t
//   [ORDER BY ..., with rz_t for t]
//
// and the count the number of such rows: where the listing gives at most
// one row per key (see OneRowPerKey), the number of groups whose chosen row
// has a key, without looking the rows up. As before, a group whose p or
// extreme is NULL keeps nothing, nor one whose chosen row has a NULL key;
// where several rows hold the extreme, one of them is chosen (which one is
// not fixed in either form). Filling t read the whole listing, custom fields
// and all, twice per batch; now a screen of rows costs a screen of lookups.
// OFFSET 0 keeps the planner from flattening the lookup into a join that
// it hashes whole under the case-insensitive collation. Returns true when
// it rewrote the batch.
bool OneRowPerKey(const std::wstring& listing, const Token& key, Catalog* catalog);

bool GroupedExtremes(std::vector<Statement>& statements, Catalog* catalog) {
  static const std::string kCreate = "CREATE TEMP TABLE ";
  for (size_t i = 0; i < statements.size(); ++i) {
    if (statements[i].sql.compare(0, kCreate.size(), kCreate) != 0) continue;
    if (i + 2 != statements.size() || statements[i].parameterCount > 0 ||
        statements[i + 1].parameterCount > 0)
      return false;
    // CREATE TEMP TABLE "t" AS SELECT * FROM ( listing ) alias
    const std::wstring create = rz::FromUtf8(statements[i].sql);
    const std::vector<Token> t = tsql::Tokenize(create);
    if (t.size() < 13 || t[3].kind != TokenKind::Quoted || !IsWord(t[4], L"AS") || !IsWord(t[5], L"SELECT") ||
        !IsOp(t[6], L"*") || !IsWord(t[7], L"FROM") || !IsOp(t[8], L"(") || !IsWord(t[9], L"SELECT"))
      return false;
    const size_t close = tsql::MatchParen(t, 8, t.size());
    if (close + 2 != t.size() || !IsNameTok(t.back())) return false;
    const std::wstring listing = Text(create, t, 9, close);
    const std::optional<tsql::GroupedCondition> g =
        tsql::ReadGroupedCondition(rz::FromUtf8(statements[i + 1].sql), t[3], Same);
    if (!g || !IsNameTok(g->key) || !IsNameTok(g->group) || !IsNameTok(g->value)) return false;
    const std::wstring& key = g->key.value;
    const std::wstring& group = g->group.value;
    const std::wstring& value = g->value.value;
    // In the order of an index on the group and value as the bridge writes
    // it (a group key NOT NULL, a value that may be NULL first): PostgreSQL
    // reads it backwards for MAX. Rows with NULL in either are left out, so
    // the place of NULL changes no row.
    const std::wstring direction = g->extreme == L"MAX" ? L" DESC" : L"";
    const std::wstring valueDirection = g->extreme == L"MAX" ? L" DESC NULLS LAST" : L" NULLS FIRST";
    const std::wstring groups = L"(SELECT DISTINCT ON (rz_k." + group + L") rz_k." + group +
                                L" AS rz_p, rz_k." + key + L" AS rz_g FROM (" + listing +
                                L") AS rz_k WHERE rz_k." + group + L" IS NOT NULL AND rz_k." + value +
                                L" IS NOT NULL ORDER BY rz_k." + group + direction + L", rz_k." + value +
                                valueDirection + L") AS rz_grp";
    const std::wstring rows = L"CROSS JOIN LATERAL (SELECT * FROM (" + listing + L") AS rz_u WHERE rz_u." +
                              key + L" = rz_grp.rz_g AND rz_u." + group + L" = rz_grp.rz_p OFFSET 0) AS rz_t";
    // The sort, with the table's name as a qualifier standing for rz_t: the
    // statement names no temporary table, so it can go to a read connection.
    std::wstring orderBy;
    const std::vector<Token> o = tsql::Tokenize(g->orderBy);
    size_t copied = 0;
    for (size_t k = 0; k + 1 < o.size(); ++k) {
      if (!Same(o[k], t[3]) || !IsOp(o[k + 1], L".") || (k > 0 && IsOp(o[k - 1], L"."))) continue;
      orderBy += g->orderBy.substr(copied, o[k].begin - copied) + L"rz_t";
      copied = o[k].end;
    }
    orderBy += g->orderBy.substr(copied);
    Statement out;
    if (g->count && OneRowPerKey(listing, g->key, catalog))
      out.sql = rz::ToUtf8(L"SELECT COUNT(rz_grp.rz_g) FROM " + groups);
    else if (g->count)
      out.sql = rz::ToUtf8(L"SELECT COUNT(*) FROM " + groups + L" " + rows);
    else
      out.sql = rz::ToUtf8(L"SELECT rz_t.* FROM " + groups + L" " + rows +
                           (orderBy.empty() ? L"" : L"\n" + orderBy));
    statements.erase(statements.begin() + static_cast<std::ptrdiff_t>(i), statements.end());
    statements.push_back(std::move(out));
    return true;
  }
  return false;
}

// True when the statement ends with an ORDER BY of its own.
bool IsSorted(const std::wstring& src) {
  const std::vector<Token> t = tsql::Tokenize(src);
  return FindTop(t, 0, t.size(), [](const Token& x) { return IsWord(x, L"ORDER"); }) < t.size();
}

// The joins of a FROM clause that give each row of what they join exactly
// one row and that a keys statement can leave out when nothing outside
// them names what they add:
//
//   LEFT [OUTER] JOIN T [[AS] a] ON X.x = a.k     (k unique in T)
//   LEFT [OUTER] JOIN LATERAL (SELECT agg(...) AS c, ... FROM ...) a ON TRUE
//                                                 (aggregates only: one row)
//
// Each as its token range [begin, end) and the names it adds: its alias,
// and the columns of T or the outputs of the lateral aggregate.
struct OneRowJoin {
  size_t begin = 0, end = 0;
  std::vector<std::wstring> names;       // the columns it adds
  std::vector<std::wstring> qualifiers;  // the names those go by
};
std::optional<OneRowJoin> ReadOneRowJoin(const std::vector<Token>& t, size_t left, size_t e,
                                         Catalog& catalog) {
  size_t j = left + 1;
  if (j < e && IsWord(t[j], L"OUTER")) ++j;
  if (j + 1 >= e || !IsWord(t[j], L"JOIN")) return std::nullopt;
  OneRowJoin join;
  join.begin = left;
  if (IsWord(t[j + 1], L"LATERAL")) {
    const size_t open = j + 2;
    if (open + 1 >= e || !IsOp(t[open], L"(") || !IsWord(t[open + 1], L"SELECT")) return std::nullopt;
    const size_t close = tsql::MatchParen(t, open, e);
    if (close >= e) return std::nullopt;
    size_t a = close + 1;
    if (a < e && IsWord(t[a], L"AS")) ++a;
    if (a + 3 > e || !IsNameTok(t[a]) || !IsWord(t[a + 1], L"ON") || !IsWord(t[a + 2], L"TRUE") ||
        (a + 3 < e && !IsOp(t[a + 3], L")") &&
         !IsAnyWord(t[a + 3], {L"LEFT", L"RIGHT", L"INNER", L"JOIN", L"CROSS", L"FULL"})))
      return std::nullopt;
    const size_t from = FindTop(t, open + 2, close, [](const Token& x) { return IsWord(x, L"FROM"); });
    if (from >= close || FindTop(t, from, close, [](const Token& x) {
                           return IsAnyWord(x, {L"GROUP", L"HAVING", L"UNION", L"INTERSECT", L"EXCEPT",
                                                L"LIMIT", L"OFFSET", L"FETCH", L"WINDOW"});
                         }) < close)
      return std::nullopt;
    for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(t, open + 2, from)) {
      if (ie - ib < 5 || !(IsNullOnEmptyAggregate(t[ib]) || IsWord(t[ib], L"COUNT")) ||
          !IsOp(t[ib + 1], L"(") || tsql::MatchParen(t, ib + 1, ie) != ie - 3 || !IsWord(t[ie - 2], L"AS") ||
          !IsNameTok(t[ie - 1]))
        return std::nullopt;
      join.names.push_back(FoldedName(t[ie - 1]));
    }
    join.qualifiers.push_back(FoldedName(t[a]));
    join.end = a + 3;
    return join;
  }
  // LEFT JOIN T [[AS] a] ON X.x = a.k
  const size_t table = j + 1;
  if (!IsNameTok(t[table]) || (table + 1 < e && IsOp(t[table + 1], L"."))) return std::nullopt;
  size_t a = table + 1;
  if (a < e && IsWord(t[a], L"AS")) ++a;
  const bool aliased = a < e && IsNameTok(t[a]) && !IsWord(t[a], L"ON");
  const Token& alias = aliased ? t[a] : t[table];
  const size_t on = aliased ? a + 1 : a;
  if (on + 8 > e || !IsWord(t[on], L"ON") || !IsNameTok(t[on + 1]) || !IsOp(t[on + 2], L".") ||
      !IsNameTok(t[on + 3]) || !IsOp(t[on + 4], L"=") || !IsNameTok(t[on + 5]) || !IsOp(t[on + 6], L".") ||
      !IsNameTok(t[on + 7]))
    return std::nullopt;
  // Only the one comparison: what follows ends the join.
  if (on + 8 < e && !IsOp(t[on + 8], L")") &&
      !IsAnyWord(t[on + 8], {L"LEFT", L"RIGHT", L"INNER", L"JOIN", L"CROSS", L"FULL"}))
    return std::nullopt;
  const bool aliasRight = Same(t[on + 5], alias) && !Same(t[on + 1], alias);
  const bool aliasLeft = Same(t[on + 1], alias) && !Same(t[on + 5], alias);
  if (!aliasRight && !aliasLeft) return std::nullopt;
  const std::string name = rz::ToUtf8(FoldedName(t[table]));
  const std::string key = rz::ToUtf8(FoldedName(t[aliasRight ? on + 7 : on + 3]));
  if (!catalog.UniqueColumn(name, key)) return std::nullopt;
  for (const std::string& column : catalog.ColumnNames(name)) join.names.push_back(rz::FromUtf8(column));
  if (join.names.empty()) return std::nullopt;
  join.qualifiers.push_back(FoldedName(alias));
  if (aliased) join.qualifiers.push_back(FoldedName(t[table]));
  join.end = on + 8;
  return join;
}

// Whether token k of `t` names what `join` adds: a column of it (bare, or
// qualified by one of its names) or one of its names as a qualifier.
bool NamesJoin(const std::vector<Token>& t, size_t k, const OneRowJoin& join) {
  if (!IsNameTok(t[k])) return false;
  const auto in = [](const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const std::wstring name = FoldedName(t[k]);
  if (k >= 2 && IsOp(t[k - 1], L".")) return IsNameTok(t[k - 2]) && in(join.qualifiers, FoldedName(t[k - 2]));
  if (k + 1 < t.size() && IsOp(t[k + 1], L".")) return in(join.qualifiers, name);
  return in(join.names, name) || in(join.qualifiers, name);
}

// Whether the listing "SELECT ... FROM <from> [WHERE ...]" gives at most one
// row per value of its output `key`: <from> is one table X and joins that
// give each row of X at most one row (see ReadOneRowJoin; a grouped derived
// table joined on its group key counts as its lateral aggregate), and `key`
// is a column of X that X holds once under its collation.
bool OneRowPerKey(const std::wstring& listing, const Token& key, Catalog* catalog) {
  if (!catalog) return false;
  const std::wstring src = Repeatedly(listing, LateralGroups);
  const std::vector<Token> t = tsql::Tokenize(src);
  const size_t n = t.size();
  if (n < 4 || !IsWord(t[0], L"SELECT")) return false;
  const size_t from = FindTop(t, 1, n, [](const Token& x) { return IsWord(x, L"FROM"); });
  if (from >= n || FindTop(t, from + 1, n, [](const Token& x) {
                     return IsAnyWord(x, {L"GROUP", L"HAVING", L"UNION", L"INTERSECT", L"EXCEPT", L"WINDOW"});
                   }) < n)
    return false;
  const size_t fromEnd = FindTop(t, from + 1, n, [](const Token& x) {
    return IsAnyWord(x, {L"WHERE", L"ORDER", L"LIMIT", L"OFFSET", L"FETCH", L"FOR"});
  });
  // The output named `key`: Q.c AS key, or Q.c itself.
  const Token* qualifier = nullptr;
  const Token* column = nullptr;
  for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(t, 1, from)) {
    const bool renamed = ie - ib == 5 && IsWord(t[ib + 3], L"AS") && Same(t[ib + 4], key);
    const bool own = ie - ib == 3 && Same(t[ib + 2], key);
    if (!renamed && !own) continue;
    if (column || !IsNameTok(t[ib]) || !IsOp(t[ib + 1], L".") || !IsNameTok(t[ib + 2])) return false;
    qualifier = &t[ib];
    column = &t[ib + 2];
  }
  if (!column) return false;
  // One table, then joins of one row each, in any parentheses.
  const Token* table = nullptr;
  const Token* alias = nullptr;
  for (size_t i = from + 1; i < fromEnd; ++i) {
    if (IsOp(t[i], L"(") || IsOp(t[i], L")")) continue;
    if (IsWord(t[i], L"LEFT")) {
      const std::optional<OneRowJoin> join = ReadOneRowJoin(t, i, fromEnd, *catalog);
      if (!join) return false;
      i = join->end - 1;
      continue;
    }
    if (table || !IsNameTok(t[i]) || (i + 1 < fromEnd && IsOp(t[i + 1], L"."))) return false;
    table = &t[i];
    size_t a = i + 1;
    if (a < fromEnd && IsWord(t[a], L"AS")) ++a;
    if (a < fromEnd && IsNameTok(t[a]) &&
        !IsAnyWord(t[a], {L"LEFT", L"RIGHT", L"INNER", L"JOIN", L"CROSS", L"FULL"})) {
      alias = &t[a];
      i = a;
    }
  }
  if (!table || !Same(*qualifier, alias ? *alias : *table)) return false;
  return catalog->UniqueColumn(rz::ToUtf8(FoldedName(*table)), rz::ToUtf8(FoldedName(*column)));
}

}  // namespace

std::optional<std::string> KeysStatement(const std::string& query, const std::string& keyName,
                                         Catalog* catalog) {
  if (!catalog) return std::nullopt;
  try {
    const std::wstring src = rz::FromUtf8(query);
    const std::vector<Token> t = tsql::Tokenize(src);
    const size_t n = t.size();
    if (n < 6 || !IsWord(t[0], L"SELECT") || IsAnyWord(t[1], {L"DISTINCT", L"ALL"})) return std::nullopt;
    const size_t from = FindTop(t, 1, n, [](const Token& x) { return IsWord(x, L"FROM"); });
    if (from >= n || FindTop(t, from + 1, n, [](const Token& x) {
                       return IsAnyWord(x, {L"GROUP", L"HAVING", L"UNION", L"INTERSECT", L"EXCEPT", L"LIMIT",
                                            L"OFFSET", L"FETCH", L"FOR", L"WINDOW"}) ||
                              IsOp(x, L";");
                     }) < n)
      return std::nullopt;
    const size_t order = FindTop(t, from + 1, n, [](const Token& x) { return IsWord(x, L"ORDER"); });
    if (order + 2 >= n || !IsWord(t[order + 1], L"BY")) return std::nullopt;
    const size_t where = FindTop(t, from + 1, order, [](const Token& x) { return IsWord(x, L"WHERE"); });
    const size_t fromEnd = std::min(where, order);
    // The outputs by name: "expr AS name", or a column "q.c" or "c" under its own name.
    struct Output {
      size_t b, e;
      std::wstring name;
      bool renamed;
    };
    std::vector<Output> outputs;
    for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(t, 1, from)) {
      if (ie - ib >= 3 && IsWord(t[ie - 2], L"AS") && IsNameTok(t[ie - 1]))
        outputs.push_back({ib, ie - 2, FoldedName(t[ie - 1]), true});
      else if (ie - ib == 3 && IsNameTok(t[ib]) && IsOp(t[ib + 1], L".") && IsNameTok(t[ib + 2]))
        outputs.push_back({ib, ie, FoldedName(t[ib + 2]), false});
      else if (ie - ib == 1 && IsNameTok(t[ib]))
        outputs.push_back({ib, ie, FoldedName(t[ib]), false});
    }
    const std::wstring wanted = rz::FromUtf8(keyName);
    const Output* key = nullptr;
    for (const Output& o : outputs)
      if (o.name == wanted) {
        if (key) return std::nullopt;  // two outputs of that name
        key = &o;
      }
    if (!key || key->e - key->b != 3 || !IsOp(t[key->b + 1], L".")) return std::nullopt;
    // The sort, an output's name standing for its expression.
    std::wstring terms;
    for (const auto& [b, e] : tsql::SplitAtTopLevelCommas(t, order + 2, n)) {
      std::wstring term = Text(src, t, b, e);
      if (IsNameTok(t[b]) && !(b + 1 < e && IsOp(t[b + 1], L".")))
        for (const Output& o : outputs)
          if (o.renamed && o.name == FoldedName(t[b]))
            term = L"(" + Text(src, t, o.b, o.e) + L")" + (b + 1 < e ? L" " + Text(src, t, b + 1, e) : L"");
      terms += (terms.empty() ? L"" : L", ") + term;
    }
    // The joins nothing but themselves names, left out.
    std::vector<bool> kept(n, true);
    bool removed = false;
    for (size_t i = from + 1; i < fromEnd; ++i) {
      if (IsOp(t[i], L"(") && i + 1 < fromEnd && IsWord(t[i + 1], L"SELECT")) {
        i = tsql::MatchParen(t, i, fromEnd);
        continue;
      }
      if (!IsWord(t[i], L"LEFT")) continue;
      const std::optional<OneRowJoin> join = ReadOneRowJoin(t, i, fromEnd, *catalog);
      if (!join) continue;
      bool named = false;
      for (size_t k = 1; k < n && !named; ++k) {
        const bool outside = (k >= key->b && k < key->e) || (k > from && k < fromEnd) || k >= fromEnd;
        if (outside && (k < join->begin || k >= join->end) && kept[k]) named = NamesJoin(t, k, *join);
      }
      // A parameter it uses stays: the statement's parameters are numbered.
      for (size_t k = join->begin; k < join->end && !named; ++k) named = IsOp(t[k], L"$");
      if (named) continue;
      for (size_t k = join->begin; k < join->end; ++k) kept[k] = false;
      removed = true;
      i = join->end - 1;
    }
    if (!removed) return std::nullopt;
    // What is left of the FROM clause, without the parentheses that now
    // hold no join (PostgreSQL takes none around a table alone).
    std::vector<Token> rest;
    std::vector<size_t> at;  // each one's index in t
    for (size_t k = from + 1; k < fromEnd; ++k)
      if (kept[k]) {
        rest.push_back(t[k]);
        at.push_back(k);
      }
    std::vector<bool> shown(rest.size(), true);
    for (size_t p = 0; p < rest.size(); ++p) {
      if (!IsOp(rest[p], L"(")) continue;
      const size_t close = tsql::MatchParen(rest, p, rest.size());
      if (close >= rest.size()) return std::nullopt;
      if (p + 1 < rest.size() && IsWord(rest[p + 1], L"SELECT")) {
        p = close;
        continue;
      }
      if (FindTop(rest, p + 1, close, [](const Token& x) { return IsWord(x, L"JOIN"); }) >= close)
        shown[p] = shown[close] = false;
    }
    // As written, a blank where something was left out.
    std::wstring fromText;
    size_t last = 0;
    for (size_t r = 0; r < rest.size(); ++r) {
      if (!shown[r]) continue;
      const size_t k = at[r];
      if (!fromText.empty())
        fromText += k == last + 1 ? src.substr(t[last].end, t[k].begin - t[last].end) : std::wstring(L" ");
      fromText += src.substr(t[k].begin, t[k].end - t[k].begin);
      last = k;
    }
    std::wstring sql = L"SELECT " + Text(src, t, key->b, key->e) + L" AS " + rz::SqlQuoted(wanted, L"\"") +
                       L" FROM " + fromText;
    if (where < order) sql += L" " + Text(src, t, where, order);
    return rz::ToUtf8(sql + L" ORDER BY " + terms);
  } catch (...) {
    return std::nullopt;  // text this does not read: the keys are read as the query's own
  }
}

void ApplyPlanRewrites(std::vector<Statement>& statements, Catalog* catalog) {
  for (Statement& st : statements) {
    // Parameters are numbered in text order: a statement that has any keeps its text.
    if (st.parameterCount > 0) continue;
    std::wstring sql = rz::FromUtf8(st.sql);
    bool changed = false;
    try {
      if (std::optional<std::wstring> distinct = DistinctOverReference(sql, catalog)) {
        sql = std::move(*distinct);
        changed = true;
      }
      // Per-row groups pay where the statement is sorted on something else
      // (the grouped table is otherwise made whole before the first row), or
      // where a condition on them narrows the rows from the values' index.
      // Read in the key's order, PostgreSQL merges the groups as it goes; a
      // temporary table filled with every row groups them whole best.
      std::wstring lateral = Repeatedly(sql, LateralGroups);
      if (lateral != sql) {
        if (std::optional<std::wstring> narrowed = ValueSemiJoin(lateral)) {
          sql = std::move(*narrowed);
          changed = true;
        } else if (IsSorted(lateral) && st.sql.compare(0, 18, "CREATE TEMP TABLE ") != 0) {
          sql = std::move(lateral);
          changed = true;
        }
      }
      if (changed)
        sql = Repeatedly(std::move(sql),
                         [&](const std::wstring& x) { return LateralWithoutSelfJoin(x, catalog); });
    } catch (...) {
      continue;  // text the rewrites do not read is left as translated
    }
    if (changed) st.sql = rz::ToUtf8(sql);
  }
  try {
    if (GroupedExtremes(statements, catalog)) return;
  } catch (...) {
    // text it does not read: the batch runs with its temporary table
  }
  AddTemporaryIndexes(statements);
}

}  // namespace pg_dialect
