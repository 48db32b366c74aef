/*
 * Matches one fixed statement shape by walking its tokens strictly left to right, and fills a
 * GroupedCondition from the names it meets. The matcher lambdas consume a token only when it fits,
 * and each chain stops at its first failure, so any other shape gives nullopt. Key, group and
 * value are captured where each first appears, and every later mention must be the same name under
 * `same`.
 */
#include "providers/tsql/GroupedCondition.h"

#include <vector>

#include "platform/text/WString.h"
#include "providers/tsql/Statements.h"

namespace tsql {

std::optional<GroupedCondition> ReadGroupedCondition(std::wstring_view sql, const Token& table,
                                                     SameNameFn same) {
  const std::vector<Token> t = Tokenize(sql);
  size_t i = 0;
  // `++i` runs only after i was checked to be below the size, so its result is at least 1: a match
  // reads as true and steps past the token.
  auto word = [&](const wchar_t* w) { return i < t.size() && IsWord(t[i], w) && ++i; };
  auto op = [&](const wchar_t* o) { return i < t.size() && IsOp(t[i], o) && ++i; };
  auto named = [&](const Token& name) { return i < t.size() && IsName(t[i]) && same(t[i], name) && ++i; };
  auto name = [&](Token& out) {
    if (i >= t.size() || !IsName(t[i])) return false;
    out = t[i++];
    return true;
  };
  // q.column, with q `qualifier`; the column goes to `out`, or must name
  // `out` when it is set already.
  auto qualified = [&](const Token& qualifier, Token& out) {
    Token column{};
    if (!(named(qualifier) && op(L".") && name(column))) return false;
    if (out.value.empty()) out = column;
    return same(out, column);
  };
  GroupedCondition g;
  if (!word(L"SELECT")) return std::nullopt;
  if (op(L"*")) {
  } else if (word(L"COUNT") && op(L"(") && op(L"*") && op(L")")) {
    g.count = true;
  } else {
    return std::nullopt;
  }
  Token tt{}, kk{}, column{};
  if (!(word(L"FROM") && named(table) && word(L"WHERE") && op(L"(") && qualified(table, g.key) && op(L"=") &&
        op(L"(") && word(L"SELECT") && name(column) && same(column, g.key) && word(L"FROM") && named(table) &&
        word(L"AS") && name(tt) && word(L"WHERE") && qualified(tt, g.group) && op(L"=") &&
        qualified(table, g.group) && word(L"AND") && qualified(tt, g.value) && op(L"=") && op(L"(") &&
        word(L"SELECT")))
    return std::nullopt;
  if (i < t.size() && (IsWord(t[i], L"MAX") || IsWord(t[i], L"MIN")))
    g.extreme = rz::ToUpper(t[i++].value);
  else
    return std::nullopt;
  // The name after AS is read into `column` unchecked, so the MAX or MIN may carry any alias;
  // LIMIT must be the single number 1.
  if (!(op(L"(") && name(column) && same(column, g.value) && op(L")") && word(L"AS") && name(column) &&
        word(L"FROM") && named(table) && word(L"AS") && name(kk) && word(L"WHERE") && op(L"(") &&
        qualified(kk, g.group) && op(L"=") && qualified(table, g.group) && op(L")") && op(L")") &&
        word(L"LIMIT") && i < t.size() && t[i].kind == TokenKind::Number && t[i++].value == L"1" &&
        op(L")") && op(L")")))
    return std::nullopt;
  if (i < t.size()) {
    // Only ORDER BY may follow, and only on the row form. Everything from ORDER to the end of the
    // text is kept as written, unchecked.
    if (!IsWord(t[i], L"ORDER") || g.count) return std::nullopt;
    g.orderBy = std::wstring(sql.substr(t[i].begin));
  }
  return g;
}

}  // namespace tsql
