/*
 * Splits a tokenized T-SQL batch into statements and lists the tables each statement names, with
 * small helpers for names and DATEDIFF units. The private Reader holds only a reference to the
 * token vector and, for listing tables, a statement's [b, e) range. Each public function builds a
 * temporary Reader for its one call, so nothing persists between calls. A caller finds a
 * statement's range with StatementEnd and can then pass it to TablesNamed; anything the reader
 * cannot follow ends in Unsupported, which throws.
 */
#include "providers/tsql/Statements.h"

#include "platform/com/ComError.h"
#include "platform/text/WString.h"

namespace tsql {

[[noreturn]] void Unsupported(const std::wstring& construct) {
  throw _com_error(DB_E_ERRORSINCOMMAND, L"SQL Server dialect: cannot translate " + construct);
}

// Words that begin a statement in a batch.
bool IsStarter(const Token& t) {
  static const wchar_t* const kWords[] = {L"SELECT", L"INSERT",   L"UPDATE", L"DELETE",  L"IF",    L"DROP",
                                          L"CREATE", L"ALTER",    L"EXEC",   L"EXECUTE", L"GRANT", L"DECLARE",
                                          L"SET",    L"TRUNCATE", L"WHILE",  L"PRINT"};
  if (t.kind != TokenKind::Word) return false;
  for (const wchar_t* w : kWords) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

bool IsName(const Token& t) {
  return t.kind == TokenKind::Word || t.kind == TokenKind::Bracketed || t.kind == TokenKind::Quoted ||
         t.kind == TokenKind::TempName;
}

// The bare name of a name token, brackets and quotes removed.
std::wstring BareName(const Token& t) {
  // Only a Quoted token still carries its delimiters, because a bracketed token's value is already
  // the bare name. Example: "a""b" appends a, then the first of the doubled quotes while skipping
  // the second, then b, giving a"b.
  if (t.kind != TokenKind::Quoted || t.value.size() < 2) return t.value;
  std::wstring name;  // inside the quotes, "" standing for one
  for (size_t k = 1; k + 1 < t.value.size(); ++k) {
    name += t.value[k];
    if (t.value[k] == L'"') ++k;
  }
  return name;
}

// SQL Server's DATEDIFF unit names and abbreviations, by canonical unit.
const wchar_t* CanonicalUnit(std::wstring_view unit) {
  static const struct {
    const wchar_t* name;
    const wchar_t* canonical;
  } kUnits[] = {
      {L"year", L"year"},       {L"yy", L"year"},    {L"yyyy", L"year"},
      {L"quarter", L"quarter"}, {L"qq", L"quarter"}, {L"q", L"quarter"},
      {L"month", L"month"},     {L"mm", L"month"},   {L"m", L"month"},
      {L"dayofyear", L"day"},   {L"dy", L"day"},     {L"y", L"day"},
      {L"day", L"day"},         {L"dd", L"day"},     {L"d", L"day"},
      {L"week", L"week"},       {L"wk", L"week"},    {L"ww", L"week"},
      {L"hour", L"hour"},       {L"hh", L"hour"},    {L"minute", L"minute"},
      {L"mi", L"minute"},       {L"n", L"minute"},   {L"second", L"second"},
      {L"ss", L"second"},       {L"s", L"second"},   {L"millisecond", L"millisecond"},
      {L"ms", L"millisecond"},
  };
  // A case-insensitive linear scan. dayofyear, dy and y count as day, and m means month while mi
  // and n mean minute.
  for (const auto& u : kUnits) {
    if (rz::EqualsNoCase(unit, u.name)) return u.canonical;
  }
  return nullptr;
}

namespace {

// The statement reader over a batch's tokens.
class Reader {
 public:
  // Only a reference to the tokens is kept, so the vector must outlive the Reader; b and e bound
  // the range only Scope reads.
  Reader(const std::vector<Token>& tokens, size_t b = 0, size_t e = 0)
      : m_toks(tokens), m_stmtB(b), m_stmtE(e) {}

  const Token& T(size_t i) const { return m_toks[i]; }
  bool Has(size_t i, size_t end) const { return i < end && i < m_toks.size(); }

  // Expects T(open) to be '(' and `end` to be within the token count. Example: for ( a ( b ) )
  // starting at 0, depth goes 1, 2, 1, 0, and index 5 is returned.
  size_t MatchParen(size_t open, size_t end) const {
    int depth = 0;
    for (size_t i = open; i < end; ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")") && --depth == 0) return i;
    }
    Unsupported(L"unbalanced parentheses");
  }

  // Skips a possibly qualified name (a.b.c, a..b); returns the index after it.
  size_t SkipName(size_t i, size_t end) const {
    if (!Has(i, end) || !IsName(T(i))) Unsupported(L"a statement without the name it needs");
    ++i;
    // A run of dots is stepped over, so a..b (schema left out) reads like a.b. When no name
    // follows the dots, the index stays on the first dot. Example: a . . b returns 4.
    while (Has(i + 1, end) && IsOp(T(i), L".")) {
      size_t j = i + 1;
      while (Has(j, end) && IsOp(T(j), L".")) ++j;
      if (!Has(j, end) || !IsName(T(j))) break;
      i = j + 1;
    }
    return i;
  }

  // Where the statement that starts at `s` ends (exclusive; a ';' is not part of it).
  size_t StatementEnd(size_t s) const {
    // T(s) is read without a bounds check, so s must be a valid token index.
    const size_t n = m_toks.size();
    // IF <condition> <statement>: the statement's end (a loop, so that a
    // long chain of IFs costs no stack).
    while (IsWord(T(s), L"IF")) {
      size_t i = s + 1;
      if (Has(i, n) && IsWord(T(i), L"OBJECT_ID")) {
        // IF OBJECT_ID(...) IS NOT NULL <statement>
        if (!Has(i + 1, n) || !IsOp(T(i + 1), L"(")) Unsupported(L"IF OBJECT_ID");
        i = MatchParen(i + 1, n) + 1;
        if (!(Has(i + 2, n) && IsWord(T(i), L"IS") && IsWord(T(i + 1), L"NOT") && IsWord(T(i + 2), L"NULL")))
          Unsupported(L"IF OBJECT_ID(...) without IS NOT NULL");
        i += 3;
      } else if (Has(i + 1, n) && IsWord(T(i), L"EXISTS") && IsOp(T(i + 1), L"(")) {
        i = MatchParen(i + 1, n) + 1;
      } else {
        Unsupported(L"IF");
      }
      if (!Has(i, n)) Unsupported(L"IF without a statement");
      // The guarded statement becomes the start, so the end found below is that of the whole IF.
      s = i;
    }
    const Token& first = T(s);
    if (IsWord(first, L"CREATE")) {
      size_t i = s + 1;
      if (Has(i + 1, n) && IsWord(T(i), L"OR") && IsWord(T(i + 1), L"ALTER")) i += 2;
      if (Has(i, n) && (IsWord(T(i), L"FUNCTION") || IsWord(T(i), L"PROCEDURE") || IsWord(T(i), L"PROC") ||
                        IsWord(T(i), L"TRIGGER")))
        return n;  // the body runs to the end of the batch, as on the server
    }
    int depth = 0;
    // A SELECT statement ends at the next top-level SELECT that does not follow UNION, ALL, EXCEPT
    // or INTERSECT. INSERT, CREATE and WITH first take one such SELECT as their own. Example:
    // INSERT INTO t SELECT 1 SELECT 2 ends at the second SELECT.
    bool selectSeen = IsWord(first, L"SELECT");
    bool setSeen = false;
    const bool selectContinues =
        IsWord(first, L"INSERT") || IsWord(first, L"CREATE") || IsWord(first, L"WITH");
    for (size_t i = s + 1; i < n; ++i) {
      const Token& t = T(i);
      if (IsOp(t, L"(")) ++depth;
      if (IsOp(t, L")")) --depth;
      // Tokens inside parentheses never end a statement, so subqueries and argument lists are
      // passed over.
      if (depth != 0) continue;
      if (IsOp(t, L";")) return i;
      if (!IsStarter(t)) continue;
      if (i == s + 1 && (IsWord(first, L"GRANT") || IsWord(first, L"REVOKE"))) continue;  // GRANT EXEC ON ...
      const Token& prev = T(i - 1);
      if (IsWord(t, L"SELECT")) {
        if (IsWord(prev, L"UNION") || IsWord(prev, L"ALL") || IsWord(prev, L"EXCEPT") ||
            IsWord(prev, L"INTERSECT"))
          continue;
        if (selectContinues && !selectSeen) {
          selectSeen = true;
          continue;
        }
        return i;
      }
      // UPDATE keeps its own first SET; a later top-level SET starts a new statement.
      if (IsWord(t, L"SET") && IsWord(first, L"UPDATE") && !setSeen) {
        setSeen = true;
        continue;
      }
      // An IF right after these words, as in DROP TABLE IF EXISTS, belongs to the statement.
      if (IsWord(t, L"IF") && (IsWord(prev, L"TABLE") || IsWord(prev, L"INDEX") || IsWord(prev, L"VIEW") ||
                               IsWord(prev, L"TRIGGER")))
        continue;
      return i;
    }
    return n;
  }

  std::vector<Source> Scope() const {
    std::vector<Source> m_scope;
    // Clause words that can stand where an alias would, so FROM t WHERE gives no alias WHERE.
    static const wchar_t* const kNotAlias[] = {
        L"WHERE",  L"ON",     L"JOIN",  L"LEFT",   L"RIGHT",     L"INNER", L"OUTER",
        L"CROSS",  L"FULL",   L"ORDER", L"GROUP",  L"UNION",     L"SET",   L"VALUES",
        L"SELECT", L"HAVING", L"WITH",  L"EXCEPT", L"INTERSECT", L"LIMIT", L"FROM"};
    auto aliasAt = [&](size_t k) -> std::wstring {
      if (!Has(k, m_stmtE)) return {};
      if (IsWord(T(k), L"AS")) ++k;
      if (!Has(k, m_stmtE) || !IsName(T(k))) return {};
      for (const wchar_t* w : kNotAlias) {
        if (IsWord(T(k), w)) return {};
      }
      return rz::ToUpper(BareName(T(k)));
    };
    int depth = 0;
    // The paren depth of the latest FROM, or -1; commas at that depth separate its table list. It
    // is cleared by the ')' that closes that depth or by a clause word at that depth, so commas of
    // select lists are not taken as table separators.
    int fromDepth = -1;
    for (size_t k = m_stmtB; k < m_stmtE; ++k) {
      const Token& t = T(k);
      if (IsOp(t, L"(")) ++depth;
      if (IsOp(t, L")")) {
        if (depth == fromDepth) fromDepth = -1;
        --depth;
      }
      const bool listComma = IsOp(t, L",") && depth == fromDepth;
      if (IsWord(t, L"FROM")) fromDepth = depth;
      if ((IsWord(t, L"WHERE") || IsWord(t, L"GROUP") || IsWord(t, L"ORDER") || IsWord(t, L"ON") ||
           IsWord(t, L"HAVING") || IsWord(t, L"UNION")) &&
          depth == fromDepth)
        fromDepth = -1;
      if (!(IsWord(t, L"FROM") || IsWord(t, L"JOIN") || IsWord(t, L"UPDATE") || IsWord(t, L"INTO") ||
            listComma))
        continue;
      // The loop goes on token by token after each match, so tables inside nested subqueries are
      // listed too.
      size_t n = k + 1;
      if (!Has(n, m_stmtE)) continue;
      // A parenthesised source yields an entry only when it opens with SELECT and has an alias;
      // its table is then empty.
      if (IsOp(T(n), L"(")) {
        size_t close = MatchParen(n, m_stmtE);
        std::wstring alias = aliasAt(close + 1);
        if (!alias.empty() && Has(n + 1, m_stmtE) && IsWord(T(n + 1), L"SELECT"))
          m_scope.push_back({L"", alias});
        continue;
      }
      if (!IsName(T(n))) continue;
      size_t end = SkipName(n, m_stmtE);
      // Only the last part of a qualified name is kept: dbo.Orders o gives table ORDERS and alias
      // O, and without an alias the alias is ORDERS too.
      std::wstring table = rz::ToUpper(BareName(T(end - 1)));
      std::wstring alias = aliasAt(end);
      m_scope.push_back({table, alias.empty() ? table : alias});
    }
    return m_scope;
  }

 private:
  const std::vector<Token>& m_toks;
  size_t m_stmtB;
  size_t m_stmtE;
};

}  // namespace

// Each wrapper builds a throwaway Reader for the one call; only TablesNamed gives it statement
// bounds.
size_t MatchParen(const std::vector<Token>& tokens, size_t open, size_t end) {
  return Reader(tokens).MatchParen(open, end);
}

size_t SkipName(const std::vector<Token>& tokens, size_t i, size_t end) {
  return Reader(tokens).SkipName(i, end);
}

size_t StatementEnd(const std::vector<Token>& tokens, size_t s) { return Reader(tokens).StatementEnd(s); }

std::vector<Source> TablesNamed(const std::vector<Token>& tokens, size_t b, size_t e) {
  return Reader(tokens, b, e).Scope();
}

}  // namespace tsql
