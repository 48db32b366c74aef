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
#include "providers/sqlite/dialect/Conversions.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "providers/sqlite/dialect/Internal.h"
#include "providers/sqlite/dialect/PlanRewrite.h"
#include "providers/tsql/DateText.h"
#include "providers/tsql/Statements.h"
#include "providers/tsql/Tokenizer.h"

namespace sqlite_dialect {

using namespace tsql;  // the T-SQL front shared with the PostgreSQL bridge
namespace {

bool EqualsAscii(std::wstring_view a, std::wstring_view b) { return rz::EqualsNoCase(a, b); }

std::wstring QuoteString(std::wstring_view text) { return rz::SqlQuoted(text, L"'"); }

bool IsComparison(const Token& t) {
  static const wchar_t* const kOps[] = {L"=", L"==", L"<>", L"!=", L"<", L">", L"<=", L">=", L"!<", L"!>"};
  if (t.kind != TokenKind::Operator) return false;
  for (const wchar_t* op : kOps) {
    if (t.value == op) return true;
  }
  return false;
}

// Words of SQL Server that have no translation.
bool IsUnsupportedWord(const Token& t) {
  static const wchar_t* const kWords[] = {
      L"APPLY", L"PIVOT",     L"UNPIVOT", L"MERGE",       L"NOLOCK", L"DECLARE", L"WHILE",    L"GOTO",
      L"PRINT", L"OBJECT_ID", L"CONVERT", L"TRY_CONVERT", L"NEWID",  L"DATEADD", L"DATEPART", L"DATENAME"};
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
    case TokenKind::TempName:
      return QuoteName(t.value);
    default:
      return t.value;
  }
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
  size_t MatchParen(size_t open, size_t end) const { return tsql::MatchParen(m_toks, open, end); }
  size_t SkipName(size_t i, size_t end) const { return tsql::SkipName(m_toks, i, end); }
  size_t StatementEnd(size_t s) const { return tsql::StatementEnd(m_toks, s); }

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
    if (IsWord(first, L"UPDATE") && Has(b + 1, e) && IsWord(T(b + 1), L"STATISTICS")) {
      // UPDATE STATISTICS t: the planner's statistics of the table.
      const size_t name = b + 2;
      if (!Has(name, e) || SkipName(name, e) != e)
        throw _com_error(DB_E_ERRORSINCOMMAND, L"SQL Server dialect: UPDATE STATISTICS takes one table");
      return Add(out, L"ANALYZE " + QuoteName(tsql::BareName(T(e - 1))));
    }
    if (IsWord(first, L"EXEC") || IsWord(first, L"EXECUTE")) return TranslateExec(b, e, out);
    if (IsWord(first, L"DECLARE") || IsWord(first, L"WHILE") || IsWord(first, L"PRINT") ||
        IsWord(first, L"SET") || (IsWord(first, L"ALTER") && Has(b + 1, e) && IsWord(T(b + 1), L"FUNCTION")))
      Unsupported(L"the statement " + first.value);
    Walk(b, e);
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
    const wchar_t* library = LibraryFunction(fn);
    if (!library) Unsupported(L"CREATE FUNCTION " + fn + L" (no native implementation)");
    EnsureFunctionsTable(out);
    Add(out,
        std::wstring(L"INSERT INTO ") + kFunctionsTableW + L" (name) VALUES (" + QuoteString(library) + L")");
  }

  void TranslateGrant(size_t b, size_t e) {
    // GRANT <permission> ON <object> TO <role>: SQLite has no roles, so the
    // grant is accepted; a grant on a function the database lacks fails as
    // it would on the server.
    for (size_t i = b + 1; i < e; ++i) {
      if (IsWord(T(i), L"ON") && Has(i + 1, e)) {
        std::wstring name = FunctionName(i + 1, e, nullptr);
        if (LibraryFunction(name)) RequireFunction(name);
        return;
      }
    }
  }

  void TranslateExec(size_t b, size_t e, std::vector<Statement>& out) {
    size_t after = 0;
    std::wstring fn = FunctionName(b + 1, e, &after);
    const wchar_t* library = LibraryFunction(fn);
    if (!library) Unsupported(L"EXEC " + fn);
    RequireFunction(fn);
    if (after >= e) Unsupported(L"EXEC " + fn + L" without an argument");
    Add(out, std::wstring(L"SELECT ") + library + L"(" + Range(after, e) + L")", CountParams(after, e));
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
    auto& createdCollations = m_createdCollations[rz::ToUpper(BareName(name))];
    created.clear();
    createdCollations.clear();
    for (int c = 0; c < count; ++c) {
      if (c) columns += L", ";
      const std::wstring column = rz::FromUtf8(sqlite3_column_name(stmt, c));
      columns += QuoteName(column);
      const char* type = sqlite3_column_decltype(stmt, c);
      created[rz::ToUpper(column)] = type ? type : "";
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
        createdCollations[rz::ToUpper(column)] = rz::FromUtf8(collation);
      } else if (!origin) {
        // An expression keeps the collation the server gives it (text of no
        // column compares under the database's default).
        auto output = m_outputs.find(rz::ToUpper(column));
        if (output != m_outputs.end() && (output->second.type == 't' || output->second.explicitCollation)) {
          const std::wstring name = output->second.collation.empty() ? L"RZ_CI" : output->second.collation;
          columns += L" COLLATE " + name;
          createdCollations[rz::ToUpper(column)] = name;
        }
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
    std::wstring pending;           // the edit's text to write before the next token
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
      auto prefix = m_prefix.find(i);
      if (prefix != m_prefix.end()) s.pending = prefix->second;
      size_t next;
      auto replaced = m_replace.find(i);
      if (replaced != m_replace.end() && replaced->second.text == L",") {
        // An operator that becomes an argument separator keeps no blank before it.
        s.out += s.pending + L",";
        s.pending.clear();
        s.first = false;
        next = i + 1;
      } else if (replaced != m_replace.end()) {
        Emit(s, i, replaced->second.text);
        next = std::min(replaced->second.end, e);
      } else {
        next = TranslateToken(s, i);
      }
      for (size_t k = i; k < next; ++k) {
        auto suffix = m_suffix.find(k);
        if (suffix != m_suffix.end()) s.out += suffix->second;
      }
      i = next;
    }
    CloseSelects(s, 0);
    return std::move(s.out);
  }

  // The blanks and comments before token `i`, as written, and the text an
  // edit puts before it.
  std::wstring Trivia(RangeState& s, size_t i) {
    std::wstring out;
    if (s.first)
      s.first = false;
    else
      out = m_src.substr(T(i).triviaBegin, T(i).begin - T(i).triviaBegin);
    out += s.pending;
    s.pending.clear();
    return out;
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
    if (IsWord(T(i), L"OFFSET") && Has(i + 1, s.e)) return Offset(s, i);
    NoteClause(s, i);
    return ServerFunction(s, i);
  }

  // SELECT [DISTINCT | ALL] [TOP n]: the TOP becomes a LIMIT when the SELECT ends.
  size_t Select(RangeState& s, size_t i) {
    s.frames.push_back({s.depth, {}});
    Emit(s, i, T(i).value);
    ++i;
    bool distinct = false;
    while (Has(i, s.e) && (IsWord(T(i), L"DISTINCT") || IsWord(T(i), L"ALL"))) {
      distinct |= IsWord(T(i), L"DISTINCT");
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
    if (Has(n, s.e) && IsWord(T(n), L"PERCENT")) {
      ++n;
      s.frames.back().limit = TopPercent(s, distinct, n, s.frames.back().limit);
    } else if (Has(n + 1, s.e) && IsWord(T(n), L"WITH") && IsWord(T(n + 1), L"TIES")) {
      n += 2;
      s.frames.back().limit = TopWithTies(s, n, s.frames.back().limit);
    }
    s.first = false;
    return n;
  }

  // The extent of the query block whose select list starts at `b`:
  // where its FROM and its ORDER BY are (kNone where it has none) and where
  // it ends.
  struct Extent {
    size_t from = kNone, orderBy = kNone, end = 0;
  };
  Extent QueryExtent(size_t b, size_t e) const {
    Extent x;
    int depth = 0;
    size_t k = b;
    for (; k < e; ++k) {
      const Token& t = T(k);
      if (IsOp(t, L"(")) ++depth;
      if (IsOp(t, L")") && --depth < 0) break;
      if (depth != 0) continue;
      if (IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") || IsWord(t, L"INTERSECT") || IsOp(t, L";")) break;
      if (IsWord(t, L"FROM") && x.from == kNone) x.from = k;
      if (IsWord(t, L"ORDER") && Has(k + 1, e) && IsWord(T(k + 1), L"BY")) x.orderBy = k;
    }
    x.end = k;
    return x;
  }

  // TOP n PERCENT: the rows rounded up, counted by a subquery of the same query.
  std::wstring TopPercent(const RangeState& s, bool distinct, size_t listBegin, const std::wstring& percent) {
    const Extent x = QueryExtent(listBegin, s.e);
    const size_t cut = x.orderBy != kNone ? x.orderBy : x.end;
    const std::wstring share = L"rz_c * " + percent + L" / 100.0";
    return L"(SELECT CAST(" + share + L" AS INTEGER) + (" + share + L" > CAST(" + share +
           L" AS INTEGER)) FROM (SELECT count(*) AS rz_c FROM (SELECT " + (distinct ? L"DISTINCT " : L"") +
           Range(listBegin, cut) + L")))";
  }

  // TOP n WITH TIES: as many rows as rank at most n under the ORDER BY.
  std::wstring TopWithTies(const RangeState& s, size_t listBegin, const std::wstring& count) {
    const Extent x = QueryExtent(listBegin, s.e);
    if (x.orderBy == kNone) Unsupported(L"TOP ... WITH TIES without ORDER BY (the server requires one)");
    if (x.from == kNone) return count;
    // The keys, with the select list's aliases replaced by their expressions.
    std::wstring keys;
    for (auto [kb, ke] : SplitTopLevel(x.orderBy + 2, x.end)) {
      if (!keys.empty()) keys += L", ";
      auto alias = ke - kb >= 1 ? m_outputs.find(rz::ToUpper(BareName(T(kb)))) : m_outputs.end();
      if (alias != m_outputs.end() && IsName(T(kb)) &&
          (ke == kb + 1 || IsWord(T(kb + 1), L"ASC") || IsWord(T(kb + 1), L"DESC") ||
           IsWord(T(kb + 1), L"COLLATE"))) {
        keys += Range(alias->second.b, alias->second.e) + L" " + Range(kb + 1, ke);
      } else {
        keys += Range(kb, ke);
      }
    }
    return L"(SELECT count(*) FROM (SELECT rank() OVER (ORDER BY " + keys + L") AS rz_rank " +
           Range(x.from, x.orderBy) + L") WHERE rz_rank <= " + count + L")";
  }

  // OFFSET n ROW[S] [FETCH NEXT|FIRST m ROW[S] ONLY] -> LIMIT m OFFSET n.
  size_t Offset(RangeState& s, size_t i) {
    auto rows = [&](size_t from) {
      int depth = 0;
      for (size_t k = from; k < s.e; ++k) {
        if (IsOp(T(k), L"(")) ++depth;
        if (IsOp(T(k), L")")) --depth;
        if (depth == 0 && (IsWord(T(k), L"ROW") || IsWord(T(k), L"ROWS"))) return k;
        if (depth < 0) break;
      }
      Unsupported(L"OFFSET without ROWS");
    };
    const size_t offsetEnd = rows(i + 1);
    const std::wstring offset = Range(i + 1, offsetEnd);
    std::wstring limit = L"-1";
    size_t next = offsetEnd + 1;
    if (Has(next + 1, s.e) && IsWord(T(next), L"FETCH") &&
        (IsWord(T(next + 1), L"NEXT") || IsWord(T(next + 1), L"FIRST"))) {
      const size_t fetchEnd = rows(next + 2);
      limit = Range(next + 2, fetchEnd);
      next = fetchEnd + 1;
      if (!Has(next, s.e) || !IsWord(T(next), L"ONLY")) Unsupported(L"FETCH without ONLY");
      ++next;
    }
    Emit(s, i, L"LIMIT " + limit + L" OFFSET " + offset);
    return next;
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
    if (call && LibraryFunction(t.value)) RequireFunction(LibraryFunction(t.value));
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
      } else if (const wchar_t* library = LibraryFunction(fn)) {
        RequireFunction(library);
        Emit(s, i, library);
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
  size_t StringAgg(size_t i, size_t e, std::wstring& out, const std::wstring& trivia) {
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

  // ---- the server's typing of expressions ------------------------------------
  //
  // Before a statement is written, its expressions are read (a small
  // precedence parser over the tokens) to learn what the server knows of
  // them: which operands are text, numbers or dates, which are columns, and
  // the collation of the columns in them. What SQLite would do otherwise is
  // then fixed with edits to the tokens written (see Edit):
  //  - a text comparison, sort, grouping or set operation that involves no
  //    column of a table compares under the collation of the columns inside
  //    it, else the database's default RZ_CI (COLLATE on its left operand);
  //    one on a column keeps the column's own collation, and an index on it;
  //  - + - * / % go through rz_arith, which types them as the server does;
  //  - CAST, CONVERT, DATEADD, DATEPART, DATENAME, DATALENGTH, SUBSTRING,
  //    SUM, AVG and ISNULL become the natives that follow the server;
  //  - values assigned to typed columns by INSERT and UPDATE go through
  //    rz_assign (conversion, the date forms, 1/300 s, length checks);
  //  - CREATE TABLE and ALTER TABLE ... ADD give text columns the default
  //    collation (or the mapped one they name).
  // A statement the parser cannot read gets no edits and is written as before.

  struct WalkFailed {};

  struct Operand {
    size_t b = 0, e = 0;             // tokens [b, e)
    bool primary = true;             // one literal, name, call, parenthesis or CASE
    bool column = false;             // a column of a table: its declared collation rules
    bool assumed = false;            // a name taken for a column of a table this reading does not know
    bool name = false;               // a bare name of no table (a derived table's output, an alias)
    bool explicitCollation = false;  // carries a COLLATE of its own
    bool star = false;               // * or t.*
    bool nullLiteral = false;
    char type = '?';         // 't' text, 'n' number, 'd' date, '?' unknown
    char hint = '?';         // what the natives are told (see Conversions.h)
    std::wstring collation;  // of the columns in it; "" when none
    std::string declared;    // a column's declared type
  };

  // Text written before token i (after its blanks), after it, and in place
  // of tokens [i, end).
  struct Replacement {
    size_t end;
    std::wstring text;
  };
  std::map<size_t, std::wstring> m_prefix, m_suffix;
  std::map<size_t, Replacement> m_replace;
  // Outputs of the select lists read so far (derived tables, aliases), by upper-case name.
  std::map<std::wstring, Operand> m_outputs;

  void Prefix(size_t i, const std::wstring& text) { m_prefix[i] = text + m_prefix[i]; }
  void Suffix(size_t i, const std::wstring& text) { m_suffix[i] += text; }
  void Replace(size_t b, size_t e, const std::wstring& text) { m_replace[b] = {e, text}; }

  // Reads the statement [b, e) and records its edits; none when it cannot be read.
  void Walk(size_t b, size_t e) {
    m_prefix.clear();
    m_suffix.clear();
    m_replace.clear();
    m_outputs.clear();
    try {
      size_t i = b;
      const Token& first = T(b);
      if (IsWord(first, L"SELECT") || IsWord(first, L"WITH") || IsOp(first, L"(")) {
        WalkQuery(i, e);
      } else if (IsWord(first, L"UPDATE")) {
        WalkUpdate(i, e);
      } else if (IsWord(first, L"INSERT")) {
        WalkInsert(i, e);
      } else if (IsWord(first, L"DELETE")) {
        while (i < e && !IsWord(T(i), L"WHERE")) ++i;
        if (i < e) ++i, Expr(i, e, 0);
      } else if (IsWord(first, L"CREATE") && Has(b + 1, e) && IsWord(T(b + 1), L"TABLE")) {
        WalkCreateTable(b, e);
      } else if (IsWord(first, L"ALTER") && Has(b + 1, e) && IsWord(T(b + 1), L"TABLE")) {
        for (size_t k = b + 2; k < e; ++k)
          if (IsWord(T(k), L"ADD")) {
            size_t c = k + 1;
            if (Has(c, e) && IsWord(T(c), L"COLUMN")) ++c;
            if (Has(c, e) && !IsWord(T(c), L"CONSTRAINT")) ColumnDefinition(c, e);
            break;
          }
      }
    } catch (const WalkFailed&) {
      m_prefix.clear();
      m_suffix.clear();
      m_replace.clear();
    }
    m_walkDepth = 0;
  }

  [[noreturn]] static void Fail() { throw WalkFailed{}; }

  size_t Close(size_t open, size_t e) const {
    int depth = 0;
    for (size_t i = open; i < e; ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")") && --depth == 0) return i;
    }
    Fail();
  }

  static bool IsClause(const Token& t) {
    static const wchar_t* const kWords[] = {L"FROM",  L"WHERE",  L"GROUP",     L"HAVING", L"ORDER",
                                            L"UNION", L"EXCEPT", L"INTERSECT", L"INTO",   L"OFFSET",
                                            L"FETCH", L"FOR",    L"OPTION",    L"LIMIT"};
    for (const wchar_t* w : kWords)
      if (IsWord(t, w)) return true;
    return false;
  }

  // A query: query blocks joined by set operators, then ORDER BY
  // and OFFSET ... FETCH.
  void WalkQuery(size_t& i, size_t e) {
    if (Has(i, e) && IsOp(T(i), L"(")) {
      const size_t close = Close(i, e);
      size_t k = i + 1;
      WalkQuery(k, close);
      i = close + 1;
    } else {
      if (!Has(i, e) || !IsWord(T(i), L"SELECT")) Fail();
      bool compound = false;
      for (size_t k = i + 1, depth = 0; k < e; ++k) {
        if (IsOp(T(k), L"(")) ++depth;
        if (IsOp(T(k), L")")) {
          if (depth == 0) break;
          --depth;
        }
        if (depth == 0 && (IsWord(T(k), L"UNION") || IsWord(T(k), L"EXCEPT") || IsWord(T(k), L"INTERSECT")))
          compound = true;
      }
      std::map<std::wstring, Operand> aliases;
      QueryBlock(i, e, compound, aliases);
      while (Has(i, e) && (IsWord(T(i), L"UNION") || IsWord(T(i), L"EXCEPT") || IsWord(T(i), L"INTERSECT"))) {
        ++i;
        if (Has(i, e) && IsWord(T(i), L"ALL")) ++i;
        if (Has(i, e) && IsOp(T(i), L"(")) {
          const size_t close = Close(i, e);
          size_t k = i + 1;
          WalkQuery(k, close);
          i = close + 1;
        } else {
          std::map<std::wstring, Operand> ignored;
          QueryBlock(i, e, true, ignored);
        }
      }
      if (Has(i + 1, e) && IsWord(T(i), L"ORDER") && IsWord(T(i + 1), L"BY")) {
        i += 2;
        while (true) {
          Operand item = Expr(i, e, 0);
          SortItem(item, aliases);
          if (Has(i, e) && (IsWord(T(i), L"ASC") || IsWord(T(i), L"DESC"))) ++i;
          if (!Has(i, e) || !IsOp(T(i), L",")) break;
          ++i;
        }
      }
    }
    if (Has(i, e) && IsWord(T(i), L"OFFSET")) {
      ++i;
      Expr(i, e, 0);
      while (Has(i, e) && !IsOp(T(i), L")") && !IsOp(T(i), L";")) ++i;
    }
  }

  // SELECT [DISTINCT] [TOP ...] items [INTO t] [FROM ...] [WHERE ...] [GROUP BY ...] [HAVING ...].
  void QueryBlock(size_t& i, size_t e, bool compound, std::map<std::wstring, Operand>& aliases) {
    if (!Has(i, e) || !IsWord(T(i), L"SELECT")) Fail();
    ++i;
    bool distinct = false;
    while (Has(i, e) && (IsWord(T(i), L"DISTINCT") || IsWord(T(i), L"ALL")))
      distinct |= IsWord(T(i++), L"DISTINCT");
    if (Has(i, e) && IsWord(T(i), L"TOP")) {
      ++i;
      if (Has(i, e) && IsOp(T(i), L"(")) {
        i = Close(i, e) + 1;
      } else if (Has(i, e)) {
        ++i;
      }
      while (Has(i, e) && (IsWord(T(i), L"PERCENT") || IsWord(T(i), L"WITH") || IsWord(T(i), L"TIES"))) ++i;
    }
    const bool derived = m_derivedDepth > 0;
    while (true) {
      if (!Has(i, e)) Fail();
      Operand item = Expr(i, e, 0);
      std::wstring alias;
      if (Has(i, e) && IsWord(T(i), L"AS")) ++i;
      if (Has(i, e) && (IsName(T(i)) || T(i).kind == TokenKind::String) && !IsClause(T(i)) &&
          !IsOp(T(i), L",")) {
        alias = rz::ToUpper(BareName(T(i)));
        ++i;
      } else if (item.column || item.name) {
        alias = rz::ToUpper(BareName(T(item.e - 1)));
      }
      if ((derived || compound || distinct) && !item.star) OutputItem(item);
      if (!alias.empty() && !item.assumed) {
        aliases[alias] = item;
        m_outputs[alias] = item;
      }
      if (!Has(i, e) || !IsOp(T(i), L",")) break;
      ++i;
    }
    if (Has(i, e) && IsWord(T(i), L"INTO")) {
      ++i;
      while (Has(i, e) && (IsName(T(i)) || IsOp(T(i), L"."))) ++i;
    }
    if (Has(i, e) && IsWord(T(i), L"FROM")) {
      ++i;
      Sources(i, e);
    }
    if (Has(i, e) && IsWord(T(i), L"WHERE")) {
      ++i;
      Expr(i, e, 0);
    }
    if (Has(i + 1, e) && IsWord(T(i), L"GROUP") && IsWord(T(i + 1), L"BY")) {
      i += 2;
      while (true) {
        Operand item = Expr(i, e, 0);
        std::map<std::wstring, Operand> none;
        SortItem(item, none);
        if (!Has(i, e) || !IsOp(T(i), L",")) break;
        ++i;
      }
    }
    if (Has(i, e) && IsWord(T(i), L"HAVING")) {
      ++i;
      Expr(i, e, 0);
    }
  }

  int m_derivedDepth = 0;

  // The FROM clause: table sources, derived tables and joins.
  void Sources(size_t& i, size_t e) {
    while (Has(i, e)) {
      const Token& t = T(i);
      if (IsOp(t, L"(")) {
        const size_t close = Close(i, e);
        size_t k = i + 1;
        if (Has(k, close) && IsWord(T(k), L"SELECT")) {
          ++m_derivedDepth;
          WalkQuery(k, close);
          --m_derivedDepth;
        } else {
          Sources(k, close);
        }
        i = close + 1;
        continue;
      }
      if (IsWord(t, L"ON")) {
        ++i;
        Expr(i, e, 0);
        continue;
      }
      if (IsClause(t) || IsOp(t, L")") || IsOp(t, L";")) return;
      if (IsWord(t, L"WITH") && Has(i + 1, e) && IsOp(T(i + 1), L"(")) {  // table hints
        i = Close(i + 1, e) + 1;
        continue;
      }
      ++i;
    }
  }

  void WalkUpdate(size_t& i, size_t e) {
    ++i;
    const size_t nameEnd = SkipName(i, e);
    const std::wstring table = rz::ToUpper(BareName(T(nameEnd - 1)));
    i = nameEnd;
    while (Has(i, e) && !IsWord(T(i), L"SET")) ++i;
    if (!Has(i, e)) Fail();
    ++i;
    while (true) {
      i = SkipName(i, e);
      const std::wstring column = rz::ToUpper(BareName(T(i - 1)));
      if (!Has(i, e) || !IsOp(T(i), L"=")) Fail();
      ++i;
      Operand value = Expr(i, e, 0);
      std::wstring target = table;
      for (const auto& source : Scope())
        if (source.alias == target && !source.table.empty()) target = source.table;
      Assignment(target, column, value);
      if (!Has(i, e) || !IsOp(T(i), L",")) break;
      ++i;
    }
    if (Has(i, e) && IsWord(T(i), L"FROM")) {
      ++i;
      Sources(i, e);
    }
    if (Has(i, e) && IsWord(T(i), L"WHERE")) {
      ++i;
      Expr(i, e, 0);
    }
  }

  void WalkInsert(size_t& i, size_t e) {
    ++i;
    if (Has(i, e) && IsWord(T(i), L"INTO")) ++i;
    const size_t nameEnd = SkipName(i, e);
    const std::wstring table = rz::ToUpper(BareName(T(nameEnd - 1)));
    i = nameEnd;
    std::vector<std::wstring> columns;
    if (Has(i, e) && IsOp(T(i), L"(")) {
      const size_t close = Close(i, e);
      for (auto [cb, ce] : SplitTopLevel(i + 1, close)) columns.push_back(rz::ToUpper(BareName(T(ce - 1))));
      i = close + 1;
    } else {
      columns = TableColumns(table);
    }
    auto assignAll = [&](const std::vector<Operand>& values) {
      for (size_t k = 0; k < values.size() && k < columns.size(); ++k)
        Assignment(table, columns[k], values[k]);
    };
    if (Has(i, e) && IsWord(T(i), L"VALUES")) {
      ++i;
      while (Has(i, e) && IsOp(T(i), L"(")) {
        const size_t close = Close(i, e);
        size_t k = i + 1;
        std::vector<Operand> values;
        while (k < close) {
          values.push_back(Expr(k, close, 0));
          if (k < close && IsOp(T(k), L",")) ++k;
        }
        assignAll(values);
        i = close + 1;
        if (Has(i, e) && IsOp(T(i), L",")) ++i;
      }
      return;
    }
    if (Has(i, e) && IsWord(T(i), L"SELECT")) {
      // The select list of the first query block feeds the columns.
      std::vector<Operand> values;
      size_t k = i + 1;
      while (Has(k, e) && (IsWord(T(k), L"DISTINCT") || IsWord(T(k), L"ALL"))) ++k;
      if (Has(k, e) && !IsWord(T(k), L"TOP")) {
        size_t probe = k;
        try {
          while (true) {
            Operand item = Expr(probe, e, 0);
            if (item.star) {
              values.clear();
              break;
            }
            if (Has(probe, e) && IsWord(T(probe), L"AS")) probe += 2;
            values.push_back(item);
            if (!Has(probe, e) || !IsOp(T(probe), L",")) break;
            ++probe;
          }
        } catch (const WalkFailed&) {
          values.clear();
        }
      }
      // The edits of that first reading are dropped: the query is read again whole.
      m_prefix.clear();
      m_suffix.clear();
      m_replace.clear();
      WalkQuery(i, e);
      assignAll(values);
    }
  }

  // The columns of a table in order, upper case.
  std::vector<std::wstring> TableColumns(const std::wstring& table) {
    std::vector<std::wstring> out;
    if (!m_db) return out;
    try {
      rz_sqlite::Statement q(m_db, "SELECT name FROM pragma_table_info(?1)");
      q.Bind(1, rz::ToUtf8(table));
      while (q.Step()) out.push_back(rz::ToUpper(rz::FromUtf8(q.Text(0))));
    } catch (const rz_sqlite::Error&) {
    }
    return out;
  }

  // A value assigned to a column: converted to the column's server type.
  void Assignment(const std::wstring& table, const std::wstring& column, const Operand& value) {
    if (value.nullLiteral) return;
    const std::optional<std::string> declared = DeclaredType(table, column);
    if (!declared) return;
    const ServerType type = ParseServerType(*declared);
    const bool needed = type.IsDate() || type.IsInteger() || type.name == "decimal" || type.name == "float" ||
                        type.name == "real" || type.name == "money" || type.name == "uniqueidentifier" ||
                        (type.IsText() && type.length > 0);
    if (!needed) return;
    Prefix(value.b, L"rz_assign(");
    Suffix(value.e - 1,
           L", " + QuoteString(rz::FromUtf8(*declared)) + L", '" + std::wstring(1, value.hint) + L"')");
  }

  // CREATE TABLE t (column definitions, table constraints).
  void WalkCreateTable(size_t b, size_t e) {
    size_t i = b + 2;
    i = SkipName(i, e);
    if (!Has(i, e) || !IsOp(T(i), L"(")) return;
    const size_t close = Close(i, e);
    for (auto [cb, ce] : SplitTopLevel(i + 1, close)) {
      if (cb >= ce) continue;
      const Token& first = T(cb);
      if (IsWord(first, L"CONSTRAINT") || IsWord(first, L"PRIMARY") || IsWord(first, L"UNIQUE") ||
          IsWord(first, L"FOREIGN") || IsWord(first, L"CHECK"))
        continue;
      ColumnDefinition(cb, ce);
    }
  }

  // name type [COLLATE c] [constraints]: the text types get a collation.
  void ColumnDefinition(size_t b, size_t e) {
    size_t end = b + 1;
    for (int depth = 0; end < e; ++end) {
      if (IsOp(T(end), L"(")) ++depth;
      if (IsOp(T(end), L")")) --depth;
      if (depth == 0 && IsOp(T(end), L",")) break;
    }
    if (end <= b + 1 || !IsName(T(b + 1))) return;
    size_t typeEnd = b + 2;
    if (Has(typeEnd, end) && IsOp(T(typeEnd), L"(")) {
      const size_t close = Close(typeEnd, end);
      if (close == typeEnd + 2 && IsWord(T(typeEnd + 1), L"MAX"))
        Replace(typeEnd + 1, typeEnd + 2, L"2147483647");
      typeEnd = close + 1;
    }
    std::wstring typeText;
    for (size_t k = b + 1; k < typeEnd; ++k) typeText += T(k).value;
    const ServerType type = ParseServerType(rz::ToUtf8(typeText));
    bool collated = false, primaryKey = false;
    size_t identity = e;
    for (size_t k = typeEnd; k < end; ++k) {
      if (IsWord(T(k), L"COLLATE") && Has(k + 1, end)) {
        collated = true;
        Replace(k + 1, k + 2, CollationName(BareName(T(k + 1))));
      }
      if (IsWord(T(k), L"PRIMARY")) primaryKey = true;
      if (IsWord(T(k), L"CLUSTERED") || IsWord(T(k), L"NONCLUSTERED")) Replace(k, k + 1, L"");
      if (IsWord(T(k), L"IDENTITY")) identity = k;
    }
    if (identity != e) {
      if (!primaryKey || !type.IsInteger())
        Unsupported(
            L"IDENTITY on a column that is not an integer primary key (declare it INT PRIMARY KEY IDENTITY)");
      size_t identityEnd = identity + 1;
      if (Has(identityEnd, end) && IsOp(T(identityEnd), L"(")) identityEnd = Close(identityEnd, end) + 1;
      Replace(identity, identityEnd, L"");
      Replace(b + 1, typeEnd, L"INTEGER");
    }
    if (type.IsText() && !collated) Suffix(typeEnd - 1, L" COLLATE RZ_CI");
  }

  // The collation of this provider that stands for a server collation name.
  static std::wstring CollationName(const std::wstring& name) {
    const std::wstring upper = rz::ToUpper(name);
    if (upper == L"RZ_CI" || upper == L"RZ_CS" || upper == L"BINARY" || upper == L"NOCASE" ||
        upper == L"RTRIM")
      return name;
    if (upper.find(L"_BIN") != std::wstring::npos) return L"BINARY";
    if (upper.find(L"_CS") != std::wstring::npos) return L"RZ_CS";
    return L"RZ_CI";
  }

  // ---- expressions

  static int Precedence(const Token& t) {
    if (IsWord(t, L"OR")) return 1;
    if (IsWord(t, L"AND")) return 2;
    if (IsComparison(t) || IsWord(t, L"LIKE") || IsWord(t, L"IN") || IsWord(t, L"BETWEEN") ||
        IsWord(t, L"IS") || IsWord(t, L"NOT"))
      return 4;
    if (IsOp(t, L"+") || IsOp(t, L"-") || IsOp(t, L"&") || IsOp(t, L"|") || IsOp(t, L"^") || IsOp(t, L"||"))
      return 5;
    if (IsOp(t, L"*") || IsOp(t, L"/") || IsOp(t, L"%")) return 6;
    return 0;
  }

  static Operand Boolean(size_t b, size_t e) {
    Operand o;
    o.b = b;
    o.e = e;
    o.primary = false;
    o.type = 'n';
    return o;
  }

  Operand Expr(size_t& i, size_t e, int minPrecedence) {
    Operand left = Unary(i, e);
    while (Has(i, e)) {
      const Token& t = T(i);
      const int p = Precedence(t);
      if (p == 0 || p < minPrecedence) break;
      if (p <= 2) {
        ++i;
        Operand right = Expr(i, e, p + 1);
        left = Boolean(left.b, right.e);
        continue;
      }
      if (p == 4) {
        left = Predicate(i, e, left);
        continue;
      }
      const size_t op = i++;
      Operand right = Expr(i, e, p + 1);
      left = Arithmetic(left, right, op);
    }
    return left;
  }

  Operand Predicate(size_t& i, size_t e, const Operand& left) {
    const size_t start = left.b;
    if (IsComparison(T(i))) {
      ++i;
      if (Has(i, e) && (IsWord(T(i), L"ALL") || IsWord(T(i), L"ANY") || IsWord(T(i), L"SOME"))) {
        ++i;
        Operand sub = Unary(i, e);
        return Boolean(start, sub.e);
      }
      Operand right = Expr(i, e, 5);
      Compared(left, {right});
      return Boolean(start, right.e);
    }
    if (IsWord(T(i), L"IS")) {
      ++i;
      if (Has(i, e) && IsWord(T(i), L"NOT")) ++i;
      if (!Has(i, e) || !IsWord(T(i), L"NULL")) Fail();
      ++i;
      return Boolean(start, i);
    }
    if (IsWord(T(i), L"NOT")) ++i;
    if (!Has(i, e)) Fail();
    if (IsWord(T(i), L"LIKE")) {
      ++i;
      Operand pattern = Expr(i, e, 5);
      if (Has(i, e) && IsWord(T(i), L"ESCAPE")) {
        ++i;
        Expr(i, e, 5);
      }
      return Boolean(start, pattern.e);
    }
    if (IsWord(T(i), L"BETWEEN")) {
      ++i;
      Operand lo = Expr(i, e, 5);
      if (!Has(i, e) || !IsWord(T(i), L"AND")) Fail();
      ++i;
      Operand hi = Expr(i, e, 5);
      Compared(left, {lo, hi});
      return Boolean(start, hi.e);
    }
    if (IsWord(T(i), L"IN")) {
      ++i;
      if (!Has(i, e) || !IsOp(T(i), L"(")) Fail();
      const size_t close = Close(i, e);
      size_t k = i + 1;
      if (Has(k, close) && IsWord(T(k), L"SELECT")) {
        WalkQuery(k, close);
      } else {
        std::vector<Operand> items;
        while (k < close) {
          items.push_back(Expr(k, close, 0));
          if (k < close && IsOp(T(k), L",")) ++k;
        }
        Compared(left, items);
      }
      i = close + 1;
      return Boolean(start, i);
    }
    Fail();
  }

  // A comparison of `left` with each of `rights`: see the comment above.
  void Compared(const Operand& left, const std::vector<Operand>& rights) {
    if (left.explicitCollation || left.column || left.type == 'n' || left.type == 'd') return;
    bool text = left.type == 't';
    std::wstring collation = left.collation;
    for (const Operand& r : rights) {
      if (r.explicitCollation || r.column || r.type == 'n' || r.type == 'd') return;
      text = text || r.type == 't';
      if (collation.empty()) collation = r.collation;
    }
    if (!text) return;
    Collate(left, collation);
  }

  void Collate(const Operand& o, const std::wstring& collation) {
    const std::wstring name = collation.empty() ? L"RZ_CI" : collation;
    if (o.primary) {
      Suffix(o.e - 1, L" COLLATE " + name);
    } else {
      Prefix(o.b, L"(");
      Suffix(o.e - 1, L") COLLATE " + name);
    }
  }

  // An ORDER BY or GROUP BY item.
  void SortItem(const Operand& item, const std::map<std::wstring, Operand>& aliases) {
    if (item.explicitCollation || item.column || item.star || item.type == 'n' || item.type == 'd') return;
    if (item.e == item.b + 1 && T(item.b).kind == TokenKind::Number) return;
    if (item.name) {
      auto a = aliases.find(rz::ToUpper(BareName(T(item.b))));
      if (a != aliases.end() &&
          (a->second.column || a->second.explicitCollation || a->second.type == 'n' || a->second.type == 'd'))
        return;
    } else if (item.type != 't') {
      return;
    }
    Collate(item, item.collation);
  }

  // An item of a derived table, a set operation or SELECT DISTINCT.
  void OutputItem(Operand& item) {
    if (item.explicitCollation || item.column || item.type == 'n' || item.type == 'd' || item.nullLiteral)
      return;
    if ((item.type != 't' && !item.name) || item.collation == L"BINARY") return;
    Collate(item, item.collation);
    item.explicitCollation = true;
  }

  char HintOf(const Operand& o) const { return o.hint; }

  Operand Arithmetic(const Operand& left, const Operand& right, size_t op) {
    Operand out;
    out.b = left.b;
    out.e = right.e;
    const Token& t = T(op);
    const bool arith = IsOp(t, L"+") || IsOp(t, L"-") || IsOp(t, L"*") || IsOp(t, L"/") || IsOp(t, L"%");
    if (!arith) {
      out.primary = false;
      out.type = IsOp(t, L"||") ? 't' : 'n';
      return out;
    }
    Prefix(left.b, L"rz_arith('" + t.value + L"', ");
    Replace(op, op + 1, L",");
    Suffix(right.e - 1, L", '" + std::wstring(1, left.hint) + std::wstring(1, right.hint) + L"')");
    out.primary = true;
    if ((left.type == 'd' || right.type == 'd') && (IsOp(t, L"+") || IsOp(t, L"-")) &&
        !(left.type == 'd' && right.type == 'd')) {
      out.type = out.hint = 'd';
    } else if (IsOp(t, L"+") && (left.type == 't' || right.type == 't') && left.type != 'n' &&
               right.type != 'n') {
      out.type = left.type == 't' && right.type == 't' ? 't' : '?';
      out.collation = left.collation.empty() ? right.collation : left.collation;
      out.hint = left.hint == 'n' || right.hint == 'n' ? 'n' : (left.type == 't' ? left.hint : right.hint);
    } else {
      out.type = left.type == '?' || right.type == '?' ? '?' : 'n';
    }
    return out;
  }

  // Depth of the reading's recursion (unary operators and CASE nest without
  // parentheses): beyond it the statement gets no edits.
  int m_walkDepth = 0;
  struct Deeper {
    explicit Deeper(int& depth) : d(depth) {
      if (++d > 256) {
        --d;
        Fail();
      }
    }
    ~Deeper() { --d; }
    int& d;
  };

  Operand Unary(size_t& i, size_t e) {
    const Deeper deeper(m_walkDepth);
    if (!Has(i, e)) Fail();
    const Token& t = T(i);
    if (IsOp(t, L"-") || IsOp(t, L"+") || IsOp(t, L"~")) {
      const size_t b = i++;
      Operand x = Unary(i, e);
      x.b = b;
      x.primary = false;
      x.column = x.name = false;
      return x;
    }
    if (IsWord(t, L"NOT")) {
      const size_t b = i++;
      Operand x = Expr(i, e, 3);
      return Boolean(b, x.e);
    }
    if (IsWord(t, L"EXISTS")) {
      const size_t b = i++;
      if (!Has(i, e) || !IsOp(T(i), L"(")) Fail();
      const size_t close = Close(i, e);
      size_t k = i + 1;
      WalkQuery(k, close);
      i = close + 1;
      return Boolean(b, i);
    }
    Operand x = Primary(i, e);
    while (Has(i + 1, e) && IsWord(T(i), L"COLLATE")) {
      Replace(i + 1, i + 2, CollationName(BareName(T(i + 1))));
      x.collation = CollationName(BareName(T(i + 1)));
      x.explicitCollation = true;
      x.column = x.name = false;
      i += 2;
      x.e = i;
    }
    return x;
  }

  Operand Primary(size_t& i, size_t e) {
    Operand o;
    o.b = i;
    const Token& t = T(i);
    if (IsOp(t, L"(")) {
      const size_t close = Close(i, e);
      size_t k = i + 1;
      if (Has(k, close) && (IsWord(T(k), L"SELECT") || IsWord(T(k), L"WITH"))) {
        WalkQuery(k, close);
        i = close + 1;
        o.e = i;
        return o;
      }
      Operand inner = Expr(k, close, 0);
      while (k < close && IsOp(T(k), L",")) {
        ++k;
        Expr(k, close, 0);
      }
      if (k != close) Fail();
      i = close + 1;
      inner.b = o.b;
      inner.e = i;
      inner.primary = true;
      return inner;
    }
    if (t.kind == TokenKind::String) {
      ++i;
      o.e = i;
      o.type = 't';
      o.hint = t.national ? 'n' : 'v';
      return o;
    }
    if (t.kind == TokenKind::Number) {
      ++i;
      o.e = i;
      o.type = 'n';
      o.hint =
          t.value.find_first_of(L".eE") == std::wstring::npos || t.value.rfind(L"0x", 0) == 0 ? 'i' : '?';
      return o;
    }
    if (t.kind == TokenKind::Parameter || t.kind == TokenKind::Variable || t.kind == TokenKind::SysVariable) {
      ++i;
      o.e = i;
      if (t.kind == TokenKind::SysVariable) o.type = 'n';
      return o;
    }
    if (IsOp(t, L"*")) {
      ++i;
      o.e = i;
      o.star = true;
      return o;
    }
    if (IsOp(t, L"{")) {
      while (i < e && !IsOp(T(i), L"}")) ++i;
      if (i >= e) Fail();
      ++i;
      o.e = i;
      o.type = o.hint = 'd';
      return o;
    }
    if (IsWord(t, L"NULL")) {
      ++i;
      o.e = i;
      o.nullLiteral = true;
      return o;
    }
    if (IsWord(t, L"CURRENT_TIMESTAMP")) {
      ++i;
      o.e = i;
      o.type = o.hint = 'd';
      return o;
    }
    if (IsWord(t, L"CASE")) return Case(i, e);
    if (!IsName(t) || IsClause(t)) Fail();
    // A name, possibly qualified, or a call.
    size_t last = i;
    while (Has(last + 2, e) && IsOp(T(last + 1), L".") && (IsName(T(last + 2)) || IsOp(T(last + 2), L"*"))) {
      last += 2;
      if (IsOp(T(last), L"*")) {
        i = last + 1;
        o.e = i;
        o.star = true;
        return o;
      }
    }
    if (Has(last + 1, e) && IsOp(T(last + 1), L"(")) return Call(i, last, e);
    i = last + 1;
    o.e = i;
    std::string declared;
    std::wstring collation;
    if (ResolveColumn(o.b, last, &declared, &collation)) {
      o.column = true;
      o.declared = declared;
      o.collation = collation;
      const ServerType type = ParseServerType(declared);
      if (IsDateDeclaredType(declared)) {
        o.type = o.hint = 'd';
      } else if (type.IsText() || (type.name.empty() && !collation.empty())) {
        o.type = 't';
        o.hint = type.name == "char" || type.name == "varchar" ? 'v' : 'n';
      } else if (type.IsInteger()) {
        o.type = 'n';
        o.hint = type.name == "bigint" ? 'b' : 'i';
      } else if (!type.name.empty()) {
        o.type = 'n';
      }
      return o;
    }
    // An output of a select list read before (a derived table's column, an
    // alias) has what its expression has; any other name is taken for a
    // column of a table this reading does not know, and left to SQLite.
    auto known = m_outputs.find(rz::ToUpper(BareName(T(last))));
    if (known == m_outputs.end() || known->second.column) {
      o.column = true;
      o.assumed = known == m_outputs.end();
      if (known != m_outputs.end()) o.type = known->second.type, o.hint = known->second.hint;
      return o;
    }
    o.name = true;
    o.type = known->second.type;
    o.hint = known->second.hint;
    o.collation = known->second.collation;
    if (o.type == 'n' || o.type == 'd') o.name = false;
    return o;
  }

  Operand Case(size_t& i, size_t e) {
    Operand o;
    o.b = i++;
    std::optional<Operand> subject;
    if (Has(i, e) && !IsWord(T(i), L"WHEN")) subject = Expr(i, e, 0);
    bool first = true;
    auto result = [&](const Operand& r) {
      if (r.nullLiteral) return;
      if (first || o.type == '?') {
        o.type = r.type;
        o.hint = r.hint;
      }
      if (o.collation.empty()) o.collation = r.collation;
      first = false;
    };
    while (Has(i, e) && IsWord(T(i), L"WHEN")) {
      ++i;
      Operand when = Expr(i, e, 0);
      if (subject) Compared(*subject, {when});
      if (!Has(i, e) || !IsWord(T(i), L"THEN")) Fail();
      ++i;
      result(Expr(i, e, 0));
    }
    if (Has(i, e) && IsWord(T(i), L"ELSE")) {
      ++i;
      result(Expr(i, e, 0));
    }
    if (!Has(i, e) || !IsWord(T(i), L"END")) Fail();
    ++i;
    o.e = i;
    o.primary = true;
    return o;
  }

  // A call of the function named by tokens [nameBegin, last]; `last + 1` is its '('.
  Operand Call(size_t& i, size_t last, size_t e) {
    Operand o;
    o.b = i;
    const Token& nameToken = T(last);
    const std::wstring fn = rz::ToUpper(BareName(nameToken));
    const size_t open = last + 1;
    const size_t close = Close(open, e);
    std::vector<Operand> args;
    size_t k = open + 1;
    auto readArgs = [&](size_t from) {
      k = from;
      while (k < close) {
        if (IsWord(T(k), L"DISTINCT") || IsWord(T(k), L"ALL")) ++k;
        args.push_back(Expr(k, close, 0));
        if (k < close && !IsOp(T(k), L",")) Fail();
        if (k < close) ++k;
      }
    };
    auto unitArgs = [&]() -> std::wstring {
      if (!Has(open + 2, close) || T(open + 1).kind != TokenKind::Word || !IsOp(T(open + 2), L",")) Fail();
      readArgs(open + 3);
      return rz::ToLower(T(open + 1).value);
    };
    o.primary = true;
    if (fn == L"CAST" || fn == L"TRY_CAST") {
      if (fn == L"TRY_CAST") Unsupported(L"TRY_CAST (use CAST, which fails as the server does)");
      Operand x = Expr(k, close, 0);
      if (!Has(k, close) || !IsWord(T(k), L"AS")) Fail();
      std::wstring type;
      for (size_t t = k + 1; t < close; ++t) type += T(t).value;
      const ServerType st = ParseServerType(rz::ToUtf8(type));
      if (st.name.empty()) Unsupported(L"CAST to " + type);
      Replace(last, last + 1, L"rz_convert");
      Prefix(x.b, QuoteString(type) + L", ");
      Replace(k, close, L", NULL, '" + std::wstring(1, x.hint) + L"'");
      TypedResult(o, st, x);
    } else if (fn == L"CONVERT" || fn == L"TRY_CONVERT") {
      if (fn == L"TRY_CONVERT") Unsupported(L"TRY_CONVERT (use CONVERT, which fails as the server does)");
      size_t comma = open + 1;
      while (comma < close && !IsOp(T(comma), L","))
        comma = IsOp(T(comma), L"(") ? Close(comma, close) + 1 : comma + 1;
      if (comma >= close) Fail();
      std::wstring type;
      for (size_t t = open + 1; t < comma; ++t) type += T(t).value;
      const ServerType st = ParseServerType(rz::ToUtf8(type));
      if (st.name.empty()) Unsupported(L"CONVERT to " + type);
      readArgs(comma + 1);
      if (args.empty() || args.size() > 2) Fail();
      Replace(last, last + 1, L"rz_convert");
      Replace(open + 1, comma, QuoteString(type));
      Suffix(args.back().e - 1, std::wstring(args.size() == 1 ? L", NULL" : L"") + L", '" +
                                    std::wstring(1, args[0].hint) + L"'");
      TypedResult(o, st, args[0]);
    } else if (fn == L"DATEADD") {
      const std::wstring unit = unitArgs();
      const wchar_t* canonical = CanonicalUnit(unit);
      if (!canonical || args.size() != 2) Unsupported(L"DATEADD with the unit " + unit);
      std::string type = args[1].type == 'd' && !args[1].declared.empty() ? args[1].declared : "datetime";
      Replace(last, last + 1, L"rz_dateadd");
      Replace(open + 1, open + 2,
              std::wstring(L"'") +
                  (unit == L"dy" || unit == L"y" || unit == L"dayofyear" ? L"day" : canonical) + L"'");
      Suffix(args[1].e - 1, L", '" + std::wstring(1, args[1].type == 'd' ? 'd' : args[1].hint) + L"', " +
                                QuoteString(rz::FromUtf8(type)));
      o.type = o.hint = 'd';
      o.declared = type;
    } else if (fn == L"DATEPART" || fn == L"DATENAME") {
      const std::wstring unit = unitArgs();
      const wchar_t* part = DatePartUnit(unit);
      if (!part || args.size() != 1) Unsupported(fn + L" with the unit " + unit);
      Replace(last, last + 1, fn == L"DATEPART" ? L"rz_datepart" : L"rz_datename");
      Replace(open + 1, open + 2, std::wstring(L"'") + part + L"'");
      Suffix(args[0].e - 1, L", '" + std::wstring(1, args[0].type == 'd' ? 'd' : args[0].hint) + L"'");
      o.type = fn == L"DATEPART" ? 'n' : 't';
      o.hint = fn == L"DATEPART" ? 'i' : 'n';
    } else if (fn == L"DATEDIFF") {
      unitArgs();
      o.type = 'n';
      o.hint = 'i';
    } else if (fn == L"YEAR" || fn == L"MONTH" || fn == L"DAY") {
      readArgs(open + 1);
      if (args.size() != 1) Fail();
      Replace(last, last + 1, L"rz_datepart");
      Prefix(args[0].b, L"'" + rz::ToLower(fn) + L"', ");
      Suffix(args[0].e - 1, L", '" + std::wstring(1, args[0].type == 'd' ? 'd' : args[0].hint) + L"'");
      o.type = 'n';
      o.hint = 'i';
    } else if (fn == L"STRING_AGG") {
      readArgs(open + 1);
      size_t next = close + 1;
      if (Has(next + 1, e) && IsWord(T(next), L"WITHIN") && IsWord(T(next + 1), L"GROUP") &&
          Has(next + 2, e)) {
        const size_t groupClose = Close(next + 2, e);
        i = groupClose + 1;
      } else {
        i = next;
      }
      o.e = i;
      o.type = 't';
      o.hint = 'n';
      if (!args.empty()) o.collation = args[0].collation;
      return o;
    } else {
      readArgs(open + 1);
      FunctionEdits(fn, last, args, o);
    }
    i = close + 1;
    if (Has(i + 1, e) && IsWord(T(i), L"OVER") && IsOp(T(i + 1), L"(")) i = Close(i + 1, e) + 1;
    o.e = i;
    return o;
  }

  // The result of CAST or CONVERT to `type`.
  static void TypedResult(Operand& o, const ServerType& type, const Operand& source) {
    if (type.IsDate()) {
      o.type = o.hint = 'd';
      o.declared = type.name;
    } else if (type.IsText()) {
      o.type = 't';
      o.hint = type.IsNational() ? 'n' : 'v';
      o.collation = source.collation;
    } else {
      o.type = 'n';
      o.hint = type.name == "bigint" ? 'b' : type.IsInteger() ? 'i' : '?';
    }
  }

  // The unit names of DATEPART and DATENAME, by the natives' name.
  static const wchar_t* DatePartUnit(const std::wstring& unit) {
    static const struct {
      const wchar_t* name;
      const wchar_t* canonical;
    } kUnits[] = {
        {L"year", L"year"},       {L"yy", L"year"},
        {L"yyyy", L"year"},       {L"quarter", L"quarter"},
        {L"qq", L"quarter"},      {L"q", L"quarter"},
        {L"month", L"month"},     {L"mm", L"month"},
        {L"m", L"month"},         {L"dayofyear", L"dayofyear"},
        {L"dy", L"dayofyear"},    {L"y", L"dayofyear"},
        {L"day", L"day"},         {L"dd", L"day"},
        {L"d", L"day"},           {L"week", L"week"},
        {L"wk", L"week"},         {L"ww", L"week"},
        {L"weekday", L"weekday"}, {L"dw", L"weekday"},
        {L"w", L"weekday"},       {L"hour", L"hour"},
        {L"hh", L"hour"},         {L"minute", L"minute"},
        {L"mi", L"minute"},       {L"n", L"minute"},
        {L"second", L"second"},   {L"ss", L"second"},
        {L"s", L"second"},        {L"millisecond", L"millisecond"},
        {L"ms", L"millisecond"},  {L"microsecond", L"microsecond"},
        {L"mcs", L"microsecond"}, {L"nanosecond", L"nanosecond"},
        {L"ns", L"nanosecond"},   {L"iso_week", L"iso_week"},
        {L"isowk", L"iso_week"},  {L"isoww", L"iso_week"},
    };
    for (const auto& u : kUnits)
      if (EqualsAscii(unit, u.name)) return u.canonical;
    return nullptr;
  }

  // Edits and the result of the other functions.
  void FunctionEdits(const std::wstring& fn, size_t nameToken, const std::vector<Operand>& args, Operand& o) {
    static const wchar_t* const kText[] = {L"UPPER",
                                           L"LOWER",
                                           L"LTRIM",
                                           L"RTRIM",
                                           L"TRIM",
                                           L"LEFT",
                                           L"RIGHT",
                                           L"SUBSTRING",
                                           L"REPLACE",
                                           L"REPLICATE",
                                           L"REVERSE",
                                           L"STUFF",
                                           L"CONCAT",
                                           L"CHAR",
                                           L"NCHAR",
                                           L"SPACE",
                                           L"STR",
                                           L"QUOTENAME",
                                           L"SELECTCUSTFIELD62",
                                           L"FNCHNGETPYFIRSTLETTER",
                                           L"FNCHNGETPYFULL"};
    static const wchar_t* const kNumber[] = {
        L"COUNT",      L"COUNT_BIG",  L"SUM",       L"AVG",     L"LEN",      L"CHARINDEX",
        L"ABS",        L"ROUND",      L"FLOOR",     L"CEILING", L"UNICODE",  L"ASCII",
        L"DATALENGTH", L"ISDATE",     L"ISNUMERIC", L"SIGN",    L"PATINDEX", L"ROW_NUMBER",
        L"RANK",       L"DENSE_RANK", L"NTILE",     L"DB_ID"};
    for (const wchar_t* f : kText)
      if (fn == f) {
        o.type = 't';
        o.hint = 'n';
        for (const Operand& a : args)
          if (o.collation.empty()) o.collation = a.collation;
        if (!args.empty() && args[0].hint == 'v') o.hint = 'v';
      }
    for (const wchar_t* f : kNumber)
      if (fn == f) {
        o.type = 'n';
        o.hint = fn == L"COUNT_BIG" ? 'b' : 'i';
      }
    if (fn == L"GETDATE" || fn == L"GETUTCDATE" || fn == L"SYSDATETIME" || fn == L"CURRENT_TIMESTAMP") {
      o.type = o.hint = 'd';
    }
    if ((fn == L"ISNULL" || fn == L"COALESCE" || fn == L"IFNULL" || fn == L"NULLIF" || fn == L"MAX" ||
         fn == L"MIN") &&
        !args.empty()) {
      const Operand& a = args[0];
      o.type = a.type;
      o.hint = a.hint;
      o.collation = a.collation;
      o.declared = a.declared;
      for (const Operand& x : args) {
        if (o.type == '?' && !x.nullLiteral) o.type = x.type, o.hint = x.hint;
        if (o.collation.empty()) o.collation = x.collation;
      }
    }
    if ((fn == L"MAX" || fn == L"MIN") && args.size() == 1) {
      // MAX and MIN compare text under its collation.
      const Operand& a = args[0];
      if (a.explicitCollation) {
        o.explicitCollation = true;
      } else if (a.column) {
        // SQLite's MAX of a column has no collation of its own; the server's
        // has the column's.
        if (!a.collation.empty() && a.collation != L"BINARY") {
          Collate(a, a.collation);
          o.explicitCollation = true;
        }
      } else if (a.type == 't' || (a.type == '?' && a.name)) {
        Collate(a, a.collation);
        o.explicitCollation = true;
      }
    }
    if ((fn == L"SUM" || fn == L"AVG") && args.size() == 1) {
      Replace(nameToken, nameToken + 1, fn == L"SUM" ? L"rz_sum" : L"rz_avg");
      const bool distinct = IsWord(T(nameToken + 2), L"DISTINCT");
      if (!distinct) Suffix(args[0].e - 1, L", '" + std::wstring(1, args[0].hint) + L"'");
      if (args[0].type == 'n' && args[0].hint != 'i' && args[0].hint != 'b')
        o.hint = '?';
      else
        o.hint = args[0].hint == 'b' ? 'b' : 'i';
    }
    if (fn == L"SUBSTRING" && args.size() == 3) Replace(nameToken, nameToken + 1, L"rz_substring");
    if (fn == L"DATALENGTH" && args.size() == 1) {
      Replace(nameToken, nameToken + 1, L"rz_datalength");
      Suffix(args[0].e - 1, L", '" + std::wstring(1, args[0].hint) + L"'");
    }
    if (fn == L"ISNULL" && args.size() == 2 && args[0].column && !args[1].nullLiteral) {
      // The result has the first argument's type: the second converts to it.
      const ServerType type = ParseServerType(args[0].declared);
      if (!type.name.empty() && !(type.IsText() && type.length <= 0) && !type.IsDate()) {
        Prefix(args[1].b, L"rz_convert(" + QuoteString(rz::FromUtf8(args[0].declared)) + L", ");
        Suffix(args[1].e - 1, L", NULL, '" + std::wstring(1, args[1].hint) + L"')");
      }
    }
  }

  // Whether the name tokens [first, last] name a column of a table in
  // scope; its declared type and collation.
  bool ResolveColumn(size_t first, size_t last, std::string* declared, std::wstring* collation) {
    std::vector<std::wstring> parts;
    for (size_t k = first; k <= last; ++k)
      if (IsName(T(k))) parts.push_back(rz::ToUpper(BareName(T(k))));
    if (parts.empty()) return false;
    const std::wstring& column = parts.back();
    auto facts = [&](const std::wstring& table) -> bool {
      auto created = m_created.find(table);
      if (created != m_created.end()) {
        auto c = created->second.find(column);
        if (c == created->second.end()) return false;
        *declared = c->second;
        auto coll = m_createdCollations[table].find(column);
        *collation = coll == m_createdCollations[table].end() ? L"" : coll->second;
        return true;
      }
      if (!m_db || table.empty()) return false;
      const char* type = nullptr;
      const char* coll = nullptr;
      if (sqlite3_table_column_metadata(m_db, nullptr, rz::ToUtf8(table).c_str(), rz::ToUtf8(column).c_str(),
                                        &type, &coll, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
      *declared = type ? type : "";
      *collation = coll ? rz::FromUtf8(coll) : L"BINARY";
      return true;
    };
    if (parts.size() >= 2) {
      const std::wstring& qualifier = parts[parts.size() - 2];
      for (const auto& source : Scope())
        if (source.alias == qualifier) return facts(source.table);
      return facts(qualifier);
    }
    for (const auto& source : Scope())
      if (!source.table.empty() && facts(source.table)) return true;
    return false;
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
    const ParsedDate parsed = ParseServerDate(rz::ToUtf8(t.value));  // '' is 1 January 1900
    if (parsed.status == DateStatus::NotADate)
      throw _com_error(DB_E_ERRORSINCOMMAND,
                       L"Conversion failed when converting date and/or time from character string.");
    std::string type;
    std::optional<DateTimeParts> rounded;
    if (parsed.status == DateStatus::Ok) rounded = RoundToDateType(declared, parsed.parts, &type);
    if (!rounded) {
      if (type.empty()) RoundToDateType(declared, DateTimeParts{}, &type);
      throw _com_error(DB_E_ERRORSINCOMMAND, std::wstring(L"The conversion of a ") +
                                                 (t.national ? L"nvarchar" : L"varchar") +
                                                 L" data type to a " + rz::FromUtf8(type) +
                                                 L" data type resulted in an out-of-range value.");
    }
    return L"'" + rz::FromUtf8(FormatDateText(*rounded)) + L"'";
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

  const std::vector<Source>& Scope() {
    if (m_scopeBuilt) return m_scope;
    m_scopeBuilt = true;
    m_scope = TablesNamed(m_toks, m_stmtB, m_stmtE);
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
  std::map<std::wstring, std::map<std::wstring, std::wstring>> m_createdCollations;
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
  // SQLite's words for the server's errors 207, 4104, 208, 2627 and 515.
  auto after = [&](std::string_view prefix) -> std::optional<std::wstring> {
    if (m.rfind(prefix, 0) != 0) return std::nullopt;
    return rz::FromUtf8(m.substr(prefix.size()));
  };
  if (auto name = after("no such column: ")) {
    if (name->find(L'.') != std::wstring::npos)
      return L"The multi-part identifier \"" + *name + L"\" could not be bound.";
    return L"Invalid column name '" + *name + L"'.";
  }
  if (auto name = after("no such table: ")) return L"Invalid object name '" + *name + L"'.";
  if (auto key = after("UNIQUE constraint failed: ")) {
    const size_t dot = key->find(L'.');
    return L"Violation of PRIMARY KEY or UNIQUE KEY constraint on " + *key +
           L". Cannot insert duplicate key in object 'dbo." + key->substr(0, dot) + L"'.";
  }
  if (auto column = after("NOT NULL constraint failed: ")) {
    const size_t dot = column->find(L'.');
    return L"Cannot insert the value NULL into column '" + column->substr(dot + 1) + L"', table '" +
           column->substr(0, dot) + L"'; column does not allow nulls.";
  }
  return rz::FromUtf8(m);
}

std::vector<std::wstring> TranslateText(const std::wstring& sqlServerText, sqlite3* db) {
  std::vector<std::wstring> out;
  for (auto& s : Translate(sqlServerText, db)) out.push_back(std::move(s.sql));
  return out;
}

std::wstring StoredDateText(double oleDate) {
  const std::optional<DateTimeParts> parts = PartsFromOleDate(oleDate);
  if (!parts) throw _com_error(DISP_E_OVERFLOW, L"The date value is outside the range of dates.");
  return rz::FromUtf8(FormatDateText(*parts));
}

}  // namespace sqlite_dialect
