// The translator of the dialect bridge (see Dialect.h).
//
// The text is tokenized, cut into statements (SQL Server batches need no ';'
// between statements), and each statement is rewritten token by token. Tokens
// that need no rewrite are copied with the blanks before them exactly as
// written, so portable SQL passes through unchanged.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/DateText.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "providers/sqlite/dialect/Internal.h"
#include "providers/sqlite/dialect/PlanRewrite.h"
#include "providers/sqlite/dialect/Tokenizer.h"

namespace sqlite_dialect {
namespace {

[[noreturn]] void Unsupported(const std::wstring& construct) {
  throw _com_error(DB_E_ERRORSINCOMMAND, L"SQL Server dialect: cannot translate " + construct);
}

bool EqualsAscii(std::wstring_view a, std::wstring_view b) { return rz::EqualsNoCase(a, b); }

std::wstring QuoteString(std::wstring_view text) { return rz::SqlQuoted(text, L"'"); }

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
  for (const auto& u : kUnits) {
    if (EqualsAscii(unit, u.name)) return u.canonical;
  }
  return nullptr;
}

bool IsComparison(const Token& t) {
  static const wchar_t* const kOps[] = {L"=", L"==", L"<>", L"!=", L"<", L">", L"<=", L">=", L"!<", L"!>"};
  if (t.kind != TokenKind::Operator) return false;
  for (const wchar_t* op : kOps) {
    if (t.value == op) return true;
  }
  return false;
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

// Words of SQL Server that have no translation.
bool IsUnsupportedWord(const Token& t) {
  static const wchar_t* const kWords[] = {L"APPLY",     L"PIVOT",   L"UNPIVOT",     L"MERGE", L"NOLOCK",
                                          L"FETCH",     L"DECLARE", L"WHILE",       L"GOTO",  L"PRINT",
                                          L"OBJECT_ID", L"CONVERT", L"TRY_CONVERT", L"NEWID", L"DATEADD",
                                          L"DATEPART",  L"DATENAME"};
  if (t.kind != TokenKind::Word) return false;
  for (const wchar_t* w : kWords) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

bool IsDateType(const Token& t) {
  return IsWord(t, L"DATETIME") || IsWord(t, L"DATETIME2") || IsWord(t, L"DATE") ||
         IsWord(t, L"SMALLDATETIME") || IsWord(t, L"TIME") || IsWord(t, L"DATETIMEOFFSET");
}

// The text of a name token as SQLite reads it.
std::wstring NameText(const Token& t) {
  switch (t.kind) {
    case TokenKind::Bracketed:
      return QuoteName(t.value);
    case TokenKind::TempName:
      return QuoteName(t.value);
    default:
      return t.value;
  }
}

bool IsName(const Token& t) {
  return t.kind == TokenKind::Word || t.kind == TokenKind::Bracketed || t.kind == TokenKind::Quoted ||
         t.kind == TokenKind::TempName;
}

// The bare name of a name token, brackets and quotes removed.
std::wstring BareName(const Token& t) {
  if (t.kind == TokenKind::Quoted && t.value.size() >= 2) return t.value.substr(1, t.value.size() - 2);
  return t.value;
}

// Chains of more AND or OR operands than this are regrouped into nested
// chains of at most this many (SQLite's parser builds a chain as a tree as
// deep as it is long, and refuses trees deeper than 1000).
constexpr size_t kLongestChain = 32;
// Parentheses nested deeper than this are refused (SQLite's parser stack
// gives out below it; the translator's own recursion is bounded by it).
constexpr size_t kDeepestNesting = 128;

// The server's text for statements nested beyond its limits.
constexpr const wchar_t* kNestedTooDeeply =
    L"Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
    L"queries.";

[[noreturn]] void NestedTooDeeply() { throw _com_error(DB_E_ERRORSINCOMMAND, kNestedTooDeeply); }

// Words after which, inside parentheses, the text is no plain AND/OR
// expression whose chains may be regrouped.
bool EndsPlainExpression(const Token& t) {
  static const wchar_t* const kWords[] = {L"SELECT", L"FROM",   L"WHERE", L"CASE",   L"WHEN",      L"THEN",
                                          L"ELSE",   L"END",    L"ON",    L"JOIN",   L"ORDER",     L"GROUP",
                                          L"HAVING", L"UNION",  L"INTO",  L"VALUES", L"SET",       L"LIMIT",
                                          L"AS",     L"EXCEPT", L"TOP",   L"WITH",   L"INTERSECT", L"ESCAPE"};
  if (t.kind != TokenKind::Word) return IsOp(t, L",") || IsOp(t, L";");
  for (const wchar_t* w : kWords) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

// Words after which a parenthesis opens an expression, not a call.
bool IsExpressionWord(const Token& t) {
  static const wchar_t* const kWords[] = {L"AND",  L"OR",   L"NOT",    L"WHERE", L"ON",     L"WHEN",
                                          L"THEN", L"ELSE", L"HAVING", L"CASE",  L"SELECT", L"BETWEEN",
                                          L"IS",   L"IN",   L"RETURN", L"BY",    L"EXISTS"};
  for (const wchar_t* w : kWords) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

class Translator {
 public:
  Translator(std::wstring_view src, sqlite3* db) : m_src(src), m_db(db), m_toks(Tokenize(src)) {
    BalanceLongChains();
  }

  std::vector<Statement> Run() {
    std::vector<Statement> out;
    size_t i = 0;
    while (i < m_toks.size()) {
      if (IsOp(m_toks[i], L";")) {
        ++i;
        continue;
      }
      size_t end = StatementEnd(i);
      TranslateStatement(i, end, out);
      i = end;
    }
    int next = 0;
    for (auto& s : out) {
      s.firstParameter = next;
      next += s.parameterCount;
    }
    return out;
  }

 private:
  const Token& T(size_t i) const { return m_toks[i]; }
  bool Has(size_t i, size_t end) const { return i < end && i < m_toks.size(); }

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
    bool selectSeen = IsWord(first, L"SELECT");
    bool setSeen = false;
    const bool selectContinues =
        IsWord(first, L"INSERT") || IsWord(first, L"CREATE") || IsWord(first, L"WITH");
    for (size_t i = s + 1; i < n; ++i) {
      const Token& t = T(i);
      if (IsOp(t, L"(")) ++depth;
      if (IsOp(t, L")")) --depth;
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
      if (IsWord(t, L"SET") && IsWord(first, L"UPDATE") && !setSeen) {
        setSeen = true;
        continue;
      }
      if (IsWord(t, L"IF") && (IsWord(prev, L"TABLE") || IsWord(prev, L"INDEX") || IsWord(prev, L"VIEW") ||
                               IsWord(prev, L"TRIGGER")))
        continue;
      return i;
    }
    return n;
  }

  void Add(std::vector<Statement>& out, std::wstring sql, int params = 0) {
    Statement st;
    st.sql = std::move(sql);
    st.parameterCount = params;
    out.push_back(std::move(st));
  }

  int CountParams(size_t b, size_t e) const {
    int c = 0;
    for (size_t i = b; i < e; ++i) c += T(i).kind == TokenKind::Parameter ? 1 : 0;
    return c;
  }

  void TranslateStatement(size_t b, size_t e, std::vector<Statement>& out) {
    m_stmtB = b;
    m_stmtE = e;
    m_scopeBuilt = false;
    const Token& first = T(b);
    if (IsWord(first, L"IF")) return TranslateIf(b, e, out);
    if (IsWord(first, L"CREATE") && Has(b + 1, e) &&
        (IsWord(T(b + 1), L"FUNCTION") || IsWord(T(b + 1), L"PROCEDURE") || IsWord(T(b + 1), L"PROC") ||
         IsWord(T(b + 1), L"TRIGGER") || IsWord(T(b + 1), L"OR")))
      return TranslateCreateFunction(b, e, out);
    if (IsWord(first, L"GRANT")) return TranslateGrant(b, e);
    if (IsWord(first, L"EXEC") || IsWord(first, L"EXECUTE")) return TranslateExec(b, e, out);
    if (IsWord(first, L"DECLARE") || IsWord(first, L"WHILE") || IsWord(first, L"PRINT") ||
        IsWord(first, L"SET") || (IsWord(first, L"ALTER") && Has(b + 1, e) && IsWord(T(b + 1), L"FUNCTION")))
      Unsupported(L"the statement " + first.value);
    if (IsWord(first, L"SELECT")) {
      // SELECT ... INTO name FROM ...: the INTO at the outer level, before FROM.
      int depth = 0;
      for (size_t i = b + 1; i < e; ++i) {
        if (IsOp(T(i), L"(")) ++depth;
        if (IsOp(T(i), L")")) --depth;
        if (depth != 0) continue;
        if (IsWord(T(i), L"FROM")) break;
        if (IsWord(T(i), L"INTO")) return TranslateSelectInto(b, e, i, out);
      }
    }
    if (IsWord(first, L"INSERT")) return TranslateInsert(b, e, out);
    Add(out, Range(b, e), CountParams(b, e));
  }

  // INSERT INTO t (t.a, dbo.t.b, ...) ...: the server accepts insert columns
  // qualified with their table; SQLite wants the bare column names.
  void TranslateInsert(size_t b, size_t e, std::vector<Statement>& out) {
    size_t i = b + 1;
    if (Has(i, e) && IsWord(T(i), L"INTO")) ++i;
    size_t open = Has(i, e) && IsName(T(i)) ? SkipName(i, e) : e;
    if (!Has(open, e) || !IsOp(T(open), L"(")) return Add(out, Range(b, e), CountParams(b, e));
    const size_t close = MatchParen(open, e);
    std::wstring columns;
    bool qualified = false;
    for (auto [cb, ce] : SplitTopLevel(open + 1, close)) {
      if (SkipName(cb, ce) != ce) return Add(out, Range(b, e), CountParams(b, e));  // not a plain name list
      qualified = qualified || ce - cb > 1;
      if (!columns.empty()) columns += L", ";
      columns += NameText(T(ce - 1));
    }
    if (!qualified) return Add(out, Range(b, e), CountParams(b, e));
    Add(out, Range(b, open + 1) + columns + Range(close, e), CountParams(b, e));
  }

  // IF OBJECT_ID('...') IS NOT NULL DROP TABLE t, and the drop of a function.
  void TranslateIf(size_t b, size_t e, std::vector<Statement>& out) {
    size_t i = b + 1;
    if (IsWord(T(i), L"OBJECT_ID")) {
      size_t close = MatchParen(i + 1, e);
      if (close < i + 3 || T(i + 2).kind != TokenKind::String) Unsupported(L"IF OBJECT_ID without a name");
      std::wstring checked = T(i + 2).value;
      i = close + 4;  // past IS NOT NULL
      if (!(Has(i + 1, e) && IsWord(T(i), L"DROP") && IsWord(T(i + 1), L"TABLE")))
        Unsupported(L"IF OBJECT_ID(...) IS NOT NULL followed by anything but DROP TABLE");
      size_t nameBegin = i + 2;
      size_t nameEnd = SkipName(nameBegin, e);
      if (nameEnd != e || nameEnd - nameBegin != 1)
        Unsupported(L"DROP TABLE of a qualified name after IF OBJECT_ID");
      const Token& name = T(nameBegin);
      // The name tested must be the table dropped ('tempdb..#t' names #t).
      std::wstring tested = checked;
      size_t dots = tested.rfind(L'.');
      if (dots != std::wstring::npos) tested = tested.substr(dots + 1);
      if (!tested.empty() && tested.front() == L'[' && tested.back() == L']')
        tested = tested.substr(1, tested.size() - 2);
      if (!EqualsAscii(tested, BareName(name)))
        Unsupported(L"IF OBJECT_ID('" + checked + L"') that tests another table than it drops");
      bool temp = name.kind == TokenKind::TempName;
      Add(out, std::wstring(L"DROP TABLE IF EXISTS ") + (temp ? L"temp." : L"") + QuoteName(BareName(name)));
      return;
    }
    // IF EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[f]') ...) DROP FUNCTION
    // [dbo].[f]
    size_t close = MatchParen(i + 1, e);
    bool objects = false;
    for (size_t k = i + 1; k + 2 < close; ++k) {
      if (IsWord(T(k), L"sys") && IsOp(T(k + 1), L".") && IsWord(T(k + 2), L"objects")) objects = true;
    }
    i = close + 1;
    if (!objects || !(Has(i + 1, e) && IsWord(T(i), L"DROP") && IsWord(T(i + 1), L"FUNCTION")))
      Unsupported(L"IF EXISTS other than the drop of a function");
    size_t nameEnd = SkipName(i + 2, e);
    if (nameEnd != e) Unsupported(L"DROP FUNCTION followed by more text");
    std::wstring fn = BareName(T(nameEnd - 1));
    EnsureFunctionsTable(out);
    Add(out, std::wstring(L"DELETE FROM ") + kFunctionsTableW + L" WHERE name = " + QuoteString(fn));
  }

  void EnsureFunctionsTable(std::vector<Statement>& out) {
    Add(out, std::wstring(L"CREATE TABLE IF NOT EXISTS ") + kFunctionsTableW +
                 L" (name TEXT PRIMARY KEY COLLATE NOCASE)");
  }

  // The function named by the tokens from i (dbo.f, [dbo].[f], f); returns its bare name.
  std::wstring FunctionName(size_t i, size_t e, size_t* after) const {
    size_t end = SkipName(i, e);
    if (after) *after = end;
    return BareName(T(end - 1));
  }

  void TranslateCreateFunction(size_t b, size_t e, std::vector<Statement>& out) {
    size_t i = b + 1;
    if (!IsWord(T(i), L"FUNCTION")) Unsupported(L"CREATE " + T(i).value);
    std::wstring fn = FunctionName(i + 1, e, nullptr);
    if (!EqualsAscii(fn, kPinyinFunction))
      Unsupported(L"CREATE FUNCTION " + fn + L" (no native implementation)");
    EnsureFunctionsTable(out);
    Add(out, std::wstring(L"INSERT INTO ") + kFunctionsTableW + L" (name) VALUES (" +
                 QuoteString(kPinyinFunction) + L")");
  }

  void TranslateGrant(size_t b, size_t e) {
    // GRANT <permission> ON <object> TO <role>: SQLite has no roles, so the
    // grant is accepted; a grant on a function the database lacks fails as
    // it would on the server.
    for (size_t i = b + 1; i < e; ++i) {
      if (IsWord(T(i), L"ON") && Has(i + 1, e)) {
        std::wstring name = FunctionName(i + 1, e, nullptr);
        if (EqualsAscii(name, kPinyinFunction)) RequireFunction(name);
        return;
      }
    }
  }

  void TranslateExec(size_t b, size_t e, std::vector<Statement>& out) {
    size_t after = 0;
    std::wstring fn = FunctionName(b + 1, e, &after);
    if (!EqualsAscii(fn, kPinyinFunction)) Unsupported(L"EXEC " + fn);
    RequireFunction(fn);
    if (after >= e) Unsupported(L"EXEC " + fn + L" without an argument");
    Add(out, std::wstring(L"SELECT ") + kPinyinFunction + L"(" + Range(after, e) + L")",
        CountParams(after, e));
  }

  // Fails unless the database holds the function (see Internal.h). A
  // database without the functions table holds none; a failing query of the
  // table fails with SQLite's reason.
  void RequireFunction(const std::wstring& name) const {
    if (!m_db) return;
    bool found = false;
    if (sqlite3_table_column_metadata(m_db, nullptr, kFunctionsTable, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) == SQLITE_OK) {
      try {
        rz_sqlite::Statement query(m_db, std::string("SELECT 1 FROM ") + kFunctionsTable + " WHERE name = ?");
        query.Bind(1, rz::ToUtf8(name));
        found = query.Step();
      } catch (const rz_sqlite::Error& e) {
        throw _com_error(DB_E_ERRORSINCOMMAND, rz::FromUtf8(e.message()));
      }
    }
    if (!found)
      throw _com_error(
          DB_E_ERRORSINCOMMAND,
          L"Cannot find either column \"dbo\" or the user-defined function \"dbo." + name + L"\".");
  }

  // SELECT <list> INTO <table> FROM ...: a table with the declared types of
  // the source's columns, then INSERT ... SELECT.
  void TranslateSelectInto(size_t b, size_t e, size_t into, std::vector<Statement>& out) {
    size_t nameEnd = SkipName(into + 1, e);
    if (nameEnd - (into + 1) != 1) Unsupported(L"SELECT INTO a qualified table name");
    const Token& name = T(into + 1);
    bool temp = name.kind == TokenKind::TempName;
    std::wstring source = Range(b, e, into, nameEnd);
    if (!m_db) Unsupported(L"SELECT INTO without a connection to read the source's column types");
    std::optional<rz_sqlite::Statement> prepared;
    try {
      prepared.emplace(m_db, rz::ToUtf8(source));
    } catch (const rz_sqlite::Error& e) {
      throw _com_error(DB_E_ERRORSINCOMMAND, rz::FromUtf8(e.message()));
    }
    sqlite3_stmt* stmt = prepared->handle();
    std::wstring columns;
    const int count = sqlite3_column_count(stmt);
    auto& created = m_created[rz::ToUpper(BareName(name))];
    created.clear();
    for (int c = 0; c < count; ++c) {
      if (c) columns += L", ";
      columns += QuoteName(rz::FromUtf8(sqlite3_column_name(stmt, c)));
      const char* type = sqlite3_column_decltype(stmt, c);
      created[rz::ToUpper(rz::FromUtf8(sqlite3_column_name(stmt, c)))] = type ? type : "";
      if (type) columns += L" " + rz::FromUtf8(type);
      const char* dbName = sqlite3_column_database_name(stmt, c);
      const char* table = sqlite3_column_table_name(stmt, c);
      const char* origin = sqlite3_column_origin_name(stmt, c);
      const char* collation = nullptr;
      if (dbName && table && origin &&
          sqlite3_table_column_metadata(m_db, dbName, table, origin, nullptr, &collation, nullptr, nullptr,
                                        nullptr) == SQLITE_OK &&
          collation && std::string_view(collation) != "BINARY") {
        columns += L" COLLATE " + rz::FromUtf8(collation);
      }
    }
    prepared.reset();
    std::wstring table = QuoteName(BareName(name));
    Add(out, std::wstring(L"CREATE ") + (temp ? L"TEMP " : L"") + L"TABLE " + table + L" (" + columns + L")");
    Add(out, std::wstring(L"INSERT INTO ") + (temp ? L"temp." : L"") + table + L" " + source,
        CountParams(b, e));
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  // What Range keeps while it writes the tokens of one range.
  struct RangeState {
    RangeState(size_t begin, size_t end) : b(begin), e(end) {}
    size_t b, e;
    std::wstring out;
    // The open SELECTs: the parenthesis depth of each, and the LIMIT its TOP asks for.
    struct Frame {
      int depth;
      std::wstring limit;
    };
    std::vector<Frame> frames;
    std::vector<size_t> inList;  // per open parenthesis: the last token of the operand of IN (...), or kNone
    int depth = 0;
    bool inSet = false;             // in the SET list of an UPDATE
    bool betweenPending = false;    // after BETWEEN, before its AND
    size_t betweenAnd = kNone;      // the AND of a BETWEEN
    size_t betweenOperand = kNone;  // the last token of the operand of that BETWEEN
    bool first = true;              // nothing written yet: the blanks before the first token are left out
  };

  // Translates the tokens [b, e) of an expression or statement, leaving out
  // [skipB, skipE).
  std::wstring Range(size_t b, size_t e, size_t skipB = 0, size_t skipE = 0) {
    RangeState s(b, e);
    size_t i = b;
    while (i < e) {
      if (i == skipB && skipE > skipB) {
        i = skipE;
        continue;
      }
      i = TranslateToken(s, i);
    }
    CloseSelects(s, 0);
    return std::move(s.out);
  }

  // The blanks and comments before token `i`, as written.
  std::wstring_view Trivia(RangeState& s, size_t i) {
    if (s.first) {
      s.first = false;
      return {};
    }
    return m_src.substr(T(i).triviaBegin, T(i).begin - T(i).triviaBegin);
  }
  void Emit(RangeState& s, size_t i, std::wstring_view text) {
    s.out += Trivia(s, i);
    s.out += text;
  }
  // Ends the SELECTs open at parenthesis depth `depth` or deeper, each with the LIMIT of its TOP.
  void CloseSelects(RangeState& s, int depth) {
    while (!s.frames.empty() && s.frames.back().depth >= depth) {
      if (!s.frames.back().limit.empty()) s.out += L" LIMIT " + s.frames.back().limit;
      s.frames.pop_back();
    }
  }

  // Writes token `i` and what the server reads with it; returns the index
  // after what it wrote.
  size_t TranslateToken(RangeState& s, size_t i) {
    const Token& t = T(i);
    if (IsOp(t, L"(")) return OpenParenthesis(s, i);
    if (IsOp(t, L")")) return CloseParenthesis(s, i);
    if (IsUnsupportedWord(t)) Unsupported(t.value);
    size_t next = NotAWord(s, i);
    if (next == kNone && t.kind == TokenKind::Word) next = Word(s, i);
    if (next == kNone) next = DboName(s, i);
    if (next != kNone) return next;
    Emit(s, i,
         t.kind == TokenKind::Word || t.begin == t.end
             ? t.value
             : std::wstring(m_src.substr(t.begin, t.end - t.begin)));
    return i + 1;
  }

  // '(' notes whether it opens the list of an IN, for the literals in it.
  size_t OpenParenthesis(RangeState& s, size_t i) {
    size_t operand = kNone;
    if (i > s.b && IsWord(T(i - 1), L"IN")) {
      operand = i - 2;
      if (operand > s.b && operand != kNone && IsWord(T(operand), L"NOT")) --operand;
      if (operand < s.b || operand == kNone) operand = kNone;
    }
    s.inList.push_back(operand);
    ++s.depth;
    Emit(s, i, T(i).value);
    return i + 1;
  }
  size_t CloseParenthesis(RangeState& s, size_t i) {
    CloseSelects(s, s.depth);
    if (!s.inList.empty()) s.inList.pop_back();
    --s.depth;
    Emit(s, i, T(i).value);
    return i + 1;
  }

  // Tokens other than words that read differently in SQLite: variables,
  // bracketed and temporary names, string literals, ODBC escapes and '+'
  // beside a string. kNone for anything else.
  size_t NotAWord(RangeState& s, size_t i) {
    const Token& t = T(i);
    switch (t.kind) {
      case TokenKind::Variable:
        Unsupported(L"the variable " + t.value);
      case TokenKind::SysVariable:
        if (EqualsAscii(t.value, L"@@MicrosoftVersion")) {
          Emit(s, i, std::to_wstring(kMicrosoftVersion));
          return i + 1;
        }
        Unsupported(t.value);
      case TokenKind::Bracketed:
      case TokenKind::TempName:
        if (EqualsAscii(t.value, L"dbo") && Has(i + 2, s.e) && IsOp(T(i + 1), L".")) return kNone;  // DboName
        Emit(s, i, NameText(t));
        return i + 1;
      case TokenKind::String:
        Emit(s, i, StringLiteral(s, i));
        return i + 1;
      case TokenKind::Operator:
        if (IsOp(t, L"{")) {
          // ODBC escape: only {fn NOW()}.
          if (Has(i + 5, s.e) && IsWord(T(i + 1), L"fn") && IsWord(T(i + 2), L"NOW") &&
              IsOp(T(i + 3), L"(") && IsOp(T(i + 4), L")") && IsOp(T(i + 5), L"}")) {
            Emit(s, i, Now());
            return i + 6;
          }
          Unsupported(Has(i + 2, s.e) ? L"{" + T(i + 1).value + L" " + T(i + 2).value + L"...}" : L"{");
        }
        if (IsOp(t, L"+") && ((i > s.b && T(i - 1).kind == TokenKind::String) ||
                              (Has(i + 1, s.e) && T(i + 1).kind == TokenKind::String))) {
          Emit(s, i, L"||");
          return i + 1;
        }
        return kNone;
      default:
        return kNone;
    }
  }

  // A string literal; compared with a date (on either side of a comparison,
  // after BETWEEN or its AND, in the list of an IN) it becomes the stored
  // form of that date.
  std::wstring StringLiteral(const RangeState& s, size_t i) {
    const Token& t = T(i);
    const std::wstring text =
        t.national ? QuoteString(t.value) : std::wstring(m_src.substr(t.begin, t.end - t.begin));
    size_t last = kNone, firstAfter = kNone;  // the operand compared with it
    if (i > s.b + 1 && IsComparison(T(i - 1)) && !(s.inSet && IsOp(T(i - 1), L"="))) {
      last = i - 2;
    } else if (Has(i + 2, s.e) && IsComparison(T(i + 1))) {
      firstAfter = i + 2;
    } else if (i > s.b && (IsWord(T(i - 1), L"BETWEEN") || s.betweenAnd == i - 1)) {
      last = s.betweenOperand;
    } else if (i > s.b && !s.inList.empty() && s.inList.back() != kNone &&
               (IsOp(T(i - 1), L"(") || IsOp(T(i - 1), L","))) {
      last = s.inList.back();
    }
    std::string declared;
    const bool date = last != kNone         ? DateOperandEndingAt(last, s.b, &declared)
                      : firstAfter != kNone ? DateOperandStartingAt(firstAfter, s.e, &declared) != firstAfter
                                            : false;
    return date ? DateLiteral(t, declared) : text;
  }

  // A word: SELECT with its TOP, the clauses that decide how later literals
  // read, and the server's functions. kNone when it is written as it is.
  size_t Word(RangeState& s, size_t i) {
    if (IsWord(T(i), L"SELECT")) return Select(s, i);
    NoteClause(s, i);
    return ServerFunction(s, i);
  }

  // SELECT [DISTINCT | ALL] [TOP n]: the TOP becomes a LIMIT when the SELECT ends.
  size_t Select(RangeState& s, size_t i) {
    s.frames.push_back({s.depth, {}});
    Emit(s, i, T(i).value);
    ++i;
    while (Has(i, s.e) && (IsWord(T(i), L"DISTINCT") || IsWord(T(i), L"ALL"))) {
      Emit(s, i, T(i).value);
      ++i;
    }
    if (!(Has(i, s.e) && IsWord(T(i), L"TOP"))) return i;
    size_t n = i + 1;
    const bool paren = Has(n, s.e) && IsOp(T(n), L"(");
    if (paren) ++n;
    if (!Has(n, s.e) || T(n).kind != TokenKind::Number) Unsupported(L"TOP without a constant row count");
    s.frames.back().limit = T(n).value;
    ++n;
    if (paren) {
      if (!Has(n, s.e) || !IsOp(T(n), L")")) Unsupported(L"TOP (...)");
      ++n;
    }
    if (Has(n, s.e) && (IsWord(T(n), L"PERCENT") || IsWord(T(n), L"WITH")))
      Unsupported(L"TOP ... " + T(n).value);
    s.first = false;
    return n;
  }

  // Keeps track of set operations (a member of one cannot have a TOP), of
  // the SET list of an UPDATE and of BETWEEN ... AND.
  void NoteClause(RangeState& s, size_t i) {
    const Token& t = T(i);
    if (IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") || IsWord(t, L"INTERSECT")) {
      if (!s.frames.empty() && s.frames.back().depth == s.depth && !s.frames.back().limit.empty())
        Unsupported(L"TOP in a member of " + t.value);
      if (!s.frames.empty() && s.frames.back().depth == s.depth) s.frames.pop_back();
    }
    if (IsWord(t, L"SET")) s.inSet = true;
    if (IsWord(t, L"WHERE")) s.inSet = false;
    if (IsWord(t, L"BETWEEN")) {
      s.betweenPending = true;
      s.betweenOperand = i > s.b ? i - 1 : kNone;
      if (s.betweenOperand != kNone && s.betweenOperand > s.b && IsWord(T(s.betweenOperand), L"NOT"))
        --s.betweenOperand;
    }
    if (IsWord(t, L"AND") && s.betweenPending) {
      s.betweenPending = false;
      s.betweenAnd = i;
    }
  }

  // The server's functions and names that SQLite knows otherwise or not at
  // all; kNone for any other word.
  size_t ServerFunction(RangeState& s, size_t i) {
    const Token& t = T(i);
    const bool call = Has(i + 1, s.e) && IsOp(T(i + 1), L"(");
    if (IsWord(t, L"CURRENT_TIMESTAMP")) {
      Emit(s, i, Now());
      return i + 1;
    }
    if (IsWord(t, L"GETDATE") && Has(i + 2, s.e) && IsOp(T(i + 1), L"(") && IsOp(T(i + 2), L")")) {
      Emit(s, i, Now());
      return i + 3;
    }
    if (IsWord(t, L"CAST") && call) {
      size_t close = MatchParen(i + 1, s.e);
      if (close > 0 && IsDateType(T(close - 1))) Unsupported(L"CAST to " + T(close - 1).value);
    }
    if (IsWord(t, L"DATEDIFF") && call) {
      const wchar_t* unit = Has(i + 3, s.e) && T(i + 2).kind == TokenKind::Word && IsOp(T(i + 3), L",")
                                ? CanonicalUnit(T(i + 2).value)
                                : nullptr;
      if (!unit)
        Unsupported(L"DATEDIFF with the unit " + (Has(i + 2, s.e) ? T(i + 2).value : std::wstring()));
      Emit(s, i, std::wstring(L"datediff('") + unit + L"',");
      return i + 4;
    }
    if (call && IsWord(t, L"ISNULL")) {
      Emit(s, i, L"ifnull");
      return i + 1;
    }
    if (call && (IsWord(t, L"LEFT") || IsWord(t, L"RIGHT"))) {
      Emit(s, i, IsWord(t, L"LEFT") ? L"rz_left" : L"rz_right");
      return i + 1;
    }
    if (call && IsWord(t, L"STRING_AGG")) return StringAgg(i, s.e, s.out, Trivia(s, i));
    if (call && EqualsAscii(t.value, kPinyinFunction)) RequireFunction(kPinyinFunction);
    if (IsWord(t, L"sys") && Has(i + 2, s.e) && IsOp(T(i + 1), L".")) return SysDatabases(s, i);
    return kNone;
  }

  // sys.databases: the one database, at the compatibility level the bridge reports.
  size_t SysDatabases(RangeState& s, size_t i) {
    if (!IsWord(T(i + 2), L"databases")) Unsupported(L"sys." + T(i + 2).value);
    std::wstring text =
        L"(SELECT db_name() AS name, " + std::to_wstring(kCompatibilityLevel) + L" AS compatibility_level)";
    const bool alias =
        Has(i + 3, s.e) &&
        (IsWord(T(i + 3), L"AS") ||
         (T(i + 3).kind != TokenKind::Operator && !IsWord(T(i + 3), L"WHERE") && !IsWord(T(i + 3), L"JOIN") &&
          !IsWord(T(i + 3), L"ORDER") && !IsWord(T(i + 3), L"GROUP") && !IsWord(T(i + 3), L"INNER") &&
          !IsWord(T(i + 3), L"LEFT") && !IsWord(T(i + 3), L"CROSS")));
    if (!alias) text += L" AS databases";
    Emit(s, i, text);
    return i + 3;
  }

  // dbo.<name>: tables live in SQLite's main schema; functions are the
  // natives registered under the same name. kNone for anything else.
  size_t DboName(RangeState& s, size_t i) {
    const Token& t = T(i);
    if (!((IsWord(t, L"dbo") || (t.kind == TokenKind::Bracketed && EqualsAscii(t.value, L"dbo"))) &&
          Has(i + 2, s.e) && IsOp(T(i + 1), L".") && IsName(T(i + 2))))
      return kNone;
    const Token& name = T(i + 2);
    if (Has(i + 3, s.e) && IsOp(T(i + 3), L"(")) {
      std::wstring fn = BareName(name);
      if (EqualsAscii(fn, L"SelectCustField62")) {
        Emit(s, i, L"SelectCustField62");
      } else if (EqualsAscii(fn, kPinyinFunction)) {
        RequireFunction(kPinyinFunction);
        Emit(s, i, kPinyinFunction);
      } else {
        Unsupported(L"the function dbo." + fn);
      }
    } else {
      Emit(s, i, NameText(name));
    }
    return i + 3;
  }

  // STRING_AGG(value, separator) [WITHIN GROUP (ORDER BY k [ASC|DESC], ...)]
  // -> rz_string_agg(value, separator, 'AD..', k, ...): the native aggregate
  // sorts the values by the keys at the end.
  size_t StringAgg(size_t i, size_t e, std::wstring& out, std::wstring_view trivia) {
    size_t open = i + 1;
    size_t close = MatchParen(open, e);
    std::vector<std::pair<size_t, size_t>> args = SplitTopLevel(open + 1, close);
    if (args.size() != 2) Unsupported(L"STRING_AGG without exactly two arguments");
    std::wstring dirs;
    std::wstring keys;
    size_t next = close + 1;
    if (Has(next + 1, e) && IsWord(T(next), L"WITHIN") && IsWord(T(next + 1), L"GROUP")) {
      size_t gOpen = next + 2;
      if (!Has(gOpen + 2, e) || !IsOp(T(gOpen), L"(") || !IsWord(T(gOpen + 1), L"ORDER") ||
          !IsWord(T(gOpen + 2), L"BY"))
        Unsupported(L"WITHIN GROUP without ORDER BY");
      size_t gClose = MatchParen(gOpen, e);
      for (auto [kb, ke] : SplitTopLevel(gOpen + 3, gClose)) {
        wchar_t dir = L'A';
        if (ke > kb && (IsWord(T(ke - 1), L"ASC") || IsWord(T(ke - 1), L"DESC"))) {
          dir = IsWord(T(ke - 1), L"DESC") ? L'D' : L'A';
          --ke;
        }
        if (ke == kb) Unsupported(L"an empty ORDER BY key in WITHIN GROUP");
        dirs += dir;
        keys += L", " + Range(kb, ke);
      }
      next = gClose + 1;
    }
    out += trivia;
    out += L"rz_string_agg(" + Range(args[0].first, args[0].second) + L", " +
           Range(args[1].first, args[1].second) + L", '" + dirs + L"'" + keys + L")";
    return next;
  }

  // ---- dates -------------------------------------------------------------

  // GETDATE(), CURRENT_TIMESTAMP and {fn NOW()}: the time the batch is
  // translated, that is when it starts to run, the same in every row and
  // every statement of it (and when a cursor runs its statement again).
  std::wstring Now() {
    if (m_now.empty()) m_now = L"'" + rz::FromUtf8(FormatDateText(LocalNow())) + L"'";
    return m_now;
  }

  // The literal `t`, compared with a value of the declared date type
  // `declared`, in the stored date form; fails as the server's conversion
  // does when it is no date or one outside the type's range.
  std::wstring DateLiteral(const Token& t, const std::string& declared) const {
    std::optional<DateTimeParts> parts;
    if (rz::Trim(t.value).empty()) {
      parts = DateTimeParts{};  // '' is 1 January 1900
    } else {
      parts = ParseDateText(rz::ToUtf8(t.value));
    }
    if (!parts)
      throw _com_error(DB_E_ERRORSINCOMMAND,
                       L"Conversion failed when converting date and/or time from character string.");
    std::string type;
    if (!InDateTypeRange(declared, *parts, &type))
      throw _com_error(DB_E_ERRORSINCOMMAND, std::wstring(L"The conversion of a ") +
                                                 (t.national ? L"nvarchar" : L"varchar") +
                                                 L" data type to a " + rz::FromUtf8(type) +
                                                 L" data type resulted in an out-of-range value.");
    return L"'" + rz::FromUtf8(FormatDateText(*parts)) + L"'";
  }

  // Whether a call of the function `name` whose parentheses are [open, close]
  // gives a date: GETDATE(), and MIN, MAX, ISNULL, COALESCE of a date.
  bool DateCall(const Token& name, size_t open, size_t close, std::string* declared) {
    if (IsWord(name, L"GETDATE")) {
      *declared = "DATETIME";
      return close == open + 1;
    }
    if (IsWord(name, L"MIN") || IsWord(name, L"MAX") || IsWord(name, L"ISNULL") ||
        IsWord(name, L"COALESCE") || IsWord(name, L"ifnull")) {
      auto args = SplitTopLevel(open + 1, close);
      if (args.empty()) return false;
      return DateOperandStartingAt(args[0].first, args[0].second, declared) == args[0].second;
    }
    return false;
  }

  // Whether the operand that ends with token `last` (not before `lo`) is a
  // date column or a date expression; its declared type in *declared.
  bool DateOperandEndingAt(size_t last, size_t lo, std::string* declared) {
    auto cached = m_dateOperands.find(last);
    if (cached != m_dateOperands.end()) {
      *declared = cached->second;
      return !cached->second.empty();
    }
    bool date = false;
    const Token& t = T(last);
    if (IsOp(t, L")")) {
      int depth = 0;
      size_t open = last;
      for (size_t k = last + 1; k-- > lo;) {
        if (IsOp(T(k), L")")) ++depth;
        if (IsOp(T(k), L"(") && --depth == 0) {
          open = k;
          break;
        }
      }
      if (open != last) {
        if (open > lo && T(open - 1).kind == TokenKind::Word && !IsExpressionWord(T(open - 1)))
          date = DateCall(T(open - 1), open, last, declared);
        else
          date = DateOperandStartingAt(open + 1, last, declared) == last;
      }
    } else if (IsOp(t, L"}") || IsWord(t, L"CURRENT_TIMESTAMP")) {
      *declared = "DATETIME";
      date = IsWord(t, L"CURRENT_TIMESTAMP") || (last >= lo + 5 && IsWord(T(last - 3), L"NOW"));
    } else if (IsName(t)) {
      size_t first = last;
      while (first >= lo + 2 && IsOp(T(first - 1), L".")) {
        size_t k = first - 1;
        while (k > lo && IsOp(T(k - 1), L".")) --k;  // a..b
        if (k == lo || !IsName(T(k - 1))) break;
        first = k - 1;
      }
      date = ColumnIsDate(first, last, declared);
    }
    m_dateOperands[last] = date ? *declared : std::string();
    return date;
  }

  // The end (exclusive) of the operand that starts with token `first` when it
  // is a date column or a date expression that ends before `hi`; else `first`.
  size_t DateOperandStartingAt(size_t first, size_t hi, std::string* declared) {
    if (!Has(first, hi)) return first;
    const Token& t = T(first);
    if (IsWord(t, L"CURRENT_TIMESTAMP")) {
      *declared = "DATETIME";
      return first + 1;
    }
    if (IsOp(t, L"{")) {
      if (Has(first + 5, hi) && IsWord(T(first + 2), L"NOW") && IsOp(T(first + 5), L"}")) {
        *declared = "DATETIME";
        return first + 6;
      }
      return first;
    }
    if (IsOp(t, L"(")) {
      size_t close = MatchParen(first, hi);
      return DateOperandStartingAt(first + 1, close, declared) == close ? close + 1 : first;
    }
    if (t.kind == TokenKind::Word && Has(first + 1, hi) && IsOp(T(first + 1), L"(")) {
      size_t close = MatchParen(first + 1, hi);
      return DateCall(t, first + 1, close, declared) ? close + 1 : first;
    }
    if (!IsName(t)) return first;
    size_t last = first;
    while (Has(last + 2, hi) && IsOp(T(last + 1), L".")) {
      size_t k = last + 1;
      while (Has(k + 1, hi) && IsOp(T(k + 1), L".")) ++k;
      if (!Has(k + 1, hi) || !IsName(T(k + 1))) break;
      last = k + 1;
    }
    return ColumnIsDate(first, last, declared) ? last + 1 : first;
  }

  // Whether the name tokens [first, last] (a, t.a, dbo.t.a, #t.a) name a
  // column of a date type.
  bool ColumnIsDate(size_t first, size_t last, std::string* declared) {
    std::vector<std::wstring> parts;
    for (size_t k = first; k <= last; ++k) {
      if (IsName(T(k))) parts.push_back(rz::ToUpper(BareName(T(k))));
    }
    if (parts.empty()) return false;
    const std::wstring& column = parts.back();
    std::optional<std::string> type;
    if (parts.size() >= 2) {
      const std::wstring& qualifier = parts[parts.size() - 2];
      std::wstring table = qualifier;
      for (const auto& source : Scope()) {
        if (source.alias == qualifier) {
          table = source.table;
          break;
        }
      }
      type = DeclaredType(table, column);
    } else {
      for (const auto& source : Scope()) {
        if (!source.table.empty() && (type = DeclaredType(source.table, column))) break;
      }
    }
    if (!type || !IsDateDeclaredType(*type)) return false;
    *declared = *type;
    return true;
  }

  // The declared type of a column of a table of the database or of one
  // that an earlier statement of the batch creates; nothing when unknown.
  std::optional<std::string> DeclaredType(const std::wstring& table, const std::wstring& column) {
    auto created = m_created.find(table);
    if (created != m_created.end()) {
      auto c = created->second.find(column);
      if (c == created->second.end()) return std::nullopt;
      return c->second;
    }
    if (!m_db || table.empty()) return std::nullopt;
    const std::wstring key = table + L"\n" + column;
    auto known = m_columnTypes.find(key);
    if (known != m_columnTypes.end()) return known->second;
    const char* type = nullptr;
    std::optional<std::string> result;
    if (sqlite3_table_column_metadata(m_db, nullptr, rz::ToUtf8(table).c_str(), rz::ToUtf8(column).c_str(),
                                      &type, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK)
      result = type ? type : "";
    m_columnTypes[key] = result;
    return result;
  }

  // A table named in the current statement: after FROM, JOIN, UPDATE or INTO,
  // or after a comma of a FROM list; with its alias. Derived tables have no
  // table name.
  struct Source {
    std::wstring table;  // upper case
    std::wstring alias;  // upper case; the table's name when it has no alias
  };

  const std::vector<Source>& Scope() {
    if (m_scopeBuilt) return m_scope;
    m_scopeBuilt = true;
    m_scope.clear();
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
      size_t n = k + 1;
      if (!Has(n, m_stmtE)) continue;
      if (IsOp(T(n), L"(")) {
        size_t close = MatchParen(n, m_stmtE);
        std::wstring alias = aliasAt(close + 1);
        if (!alias.empty() && Has(n + 1, m_stmtE) && IsWord(T(n + 1), L"SELECT"))
          m_scope.push_back({L"", alias});
        continue;
      }
      if (!IsName(T(n))) continue;
      size_t end = SkipName(n, m_stmtE);
      std::wstring table = rz::ToUpper(BareName(T(end - 1)));
      std::wstring alias = aliasAt(end);
      m_scope.push_back({table, alias.empty() ? table : alias});
    }
    return m_scope;
  }

  // ---- long chains ------------------------------------------------------------

  // Regroups every chain of more than kLongestChain operands joined by OR
  // (or by AND, BETWEEN's own AND aside) inside parentheses into nested
  // parenthesised chains of at most kLongestChain, by inserting parenthesis
  // tokens of no source text: "(a OR b OR ... )" keeps its meaning and its
  // order of evaluation. Text with no such chain is left as it is. Fails
  // when parentheses nest deeper than kDeepestNesting.
  void BalanceLongChains() {
    struct Group {
      size_t open;
      std::vector<size_t> ors, ands;
      bool plain = true;
      bool betweenPending = false;
    };
    std::vector<Group> stack;
    std::vector<uint32_t> opens, closes;
    for (size_t i = 0; i < m_toks.size(); ++i) {
      const Token& t = m_toks[i];
      if (IsOp(t, L"(")) {
        if (stack.size() >= kDeepestNesting) NestedTooDeeply();
        stack.push_back({i, {}, {}, true, false});
        continue;
      }
      if (stack.empty()) continue;
      Group& g = stack.back();
      if (IsOp(t, L")")) {
        if (g.plain && (g.ors.size() >= kLongestChain || g.ands.size() >= kLongestChain)) {
          if (opens.empty()) {
            opens.assign(m_toks.size(), 0);
            closes.assign(m_toks.size(), 0);
          }
          PlanChains(g.open, i, g.ors, g.ands, opens, closes);
        }
        stack.pop_back();
        continue;
      }
      if (IsWord(t, L"OR")) {
        g.ors.push_back(i);
      } else if (IsWord(t, L"AND")) {
        if (g.betweenPending)
          g.betweenPending = false;
        else
          g.ands.push_back(i);
      } else if (IsWord(t, L"BETWEEN")) {
        g.betweenPending = true;
      } else if (EndsPlainExpression(t)) {
        g.plain = false;
      }
    }
    if (opens.empty()) return;
    std::vector<Token> out;
    out.reserve(m_toks.size() + m_toks.size() / 8);
    for (size_t i = 0; i < m_toks.size(); ++i) {
      Token t = std::move(m_toks[i]);
      for (uint32_t k = 0; k < opens[i]; ++k) {
        Token open{TokenKind::Operator, t.begin, t.begin, k == 0 ? t.triviaBegin : t.begin, false, L"("};
        out.push_back(std::move(open));
      }
      if (opens[i]) t.triviaBegin = t.begin;
      const size_t end = t.end;
      out.push_back(std::move(t));
      for (uint32_t k = 0; k < closes[i]; ++k)
        out.push_back({TokenKind::Operator, end, end, end, false, L")"});
    }
    m_toks = std::move(out);
  }

  // Plans the parentheses for the chains of the group (open, close).
  static void PlanChains(size_t open, size_t close, const std::vector<size_t>& ors,
                         const std::vector<size_t>& ands, std::vector<uint32_t>& opens,
                         std::vector<uint32_t>& closes) {
    // Operands of the OR chain, each with the ANDs inside it.
    std::vector<size_t> firsts, lasts;
    size_t start = open + 1;
    for (size_t k = 0; k <= ors.size(); ++k) {
      const size_t stop = k < ors.size() ? ors[k] : close;
      if (stop == start) return;  // an empty operand: leave the text to fail as written
      firsts.push_back(start);
      lasts.push_back(stop - 1);
      start = stop + 1;
    }
    if (firsts.size() > kLongestChain) Nest(firsts, lasts, 0, firsts.size(), opens, closes);
    size_t a = 0;
    for (size_t k = 0; k < firsts.size(); ++k) {
      std::vector<size_t> andFirsts{firsts[k]}, andLasts;
      for (; a < ands.size() && ands[a] < lasts[k]; ++a) {
        if (ands[a] == andFirsts.back()) return;
        andLasts.push_back(ands[a] - 1);
        andFirsts.push_back(ands[a] + 1);
      }
      andLasts.push_back(lasts[k]);
      if (andFirsts.size() > kLongestChain) Nest(andFirsts, andLasts, 0, andFirsts.size(), opens, closes);
    }
  }

  // Parenthesises the operands [lo, hi) in at most kLongestChain runs, each
  // run nested the same way.
  static void Nest(const std::vector<size_t>& firsts, const std::vector<size_t>& lasts, size_t lo, size_t hi,
                   std::vector<uint32_t>& opens, std::vector<uint32_t>& closes) {
    if (hi - lo <= kLongestChain) return;
    const size_t run = (hi - lo + kLongestChain - 1) / kLongestChain;
    for (size_t s = lo; s < hi; s += run) {
      const size_t e = std::min(s + run, hi);
      if (e - s < 2) continue;
      ++opens[firsts[s]];
      ++closes[lasts[e - 1]];
      Nest(firsts, lasts, s, e, opens, closes);
    }
  }

  std::vector<std::pair<size_t, size_t>> SplitTopLevel(size_t b, size_t e) const {
    return SplitAtTopLevelCommas(m_toks, b, e);
  }

  std::wstring_view m_src;
  sqlite3* m_db;
  std::vector<Token> m_toks;
  std::wstring m_now;  // the batch's GETDATE(), once asked for
  // The statement being translated, and the tables it names.
  size_t m_stmtB = 0, m_stmtE = 0;
  bool m_scopeBuilt = false;
  std::vector<Source> m_scope;
  // Whether the operand that ends at a token is a date: its declared type, or "".
  std::map<size_t, std::string> m_dateOperands;
  // Column types: of tables that SELECT INTO creates in this batch (table ->
  // column -> type), and of the database's tables as looked up.
  std::map<std::wstring, std::map<std::wstring, std::string>> m_created;
  std::map<std::wstring, std::optional<std::string>> m_columnTypes;
};

}  // namespace

std::vector<Statement> Translate(const std::wstring& sqlServerText, sqlite3* db) {
  std::vector<Statement> statements = Translator(sqlServerText, db).Run();
  ApplyPlanRewrites(statements, db);
  return statements;
}

std::wstring EngineErrorText(const char* sqliteMessage) {
  const std::string_view m = sqliteMessage ? sqliteMessage : "";
  if (m.find("Expression tree is too large") != std::string_view::npos)
    return L"The statement is too large for the embedded database: an expression in it nests more than 1000 "
           L"levels deep (a filter of very many values, ranges or conditions). Use fewer of them in one "
           L"filter.";
  if (m.find("parser stack overflow") != std::string_view::npos) return kNestedTooDeeply;
  if (m.find("too many terms in compound SELECT") != std::string_view::npos)
    return L"The statement joins more SELECTs with UNION than the embedded database allows (500).";
  if (m.find("too many SQL variables") != std::string_view::npos)
    return L"The statement has more parameters than the embedded database allows (32766).";
  return rz::FromUtf8(m);
}

std::vector<std::wstring> TranslateText(const std::wstring& sqlServerText, sqlite3* db) {
  std::vector<std::wstring> out;
  for (auto& s : Translate(sqlServerText, db)) out.push_back(std::move(s.sql));
  return out;
}

}  // namespace sqlite_dialect
