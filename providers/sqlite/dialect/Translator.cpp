// The translator of the dialect bridge (see Dialect.h).
//
// The text is tokenized, cut into statements (SQL Server batches need no ';'
// between statements), and each statement is rewritten token by token. Tokens
// that need no rewrite are copied with the blanks before them exactly as
// written, so portable SQL passes through unchanged.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComError.h"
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

std::wstring QuoteName(std::wstring_view name) {
  std::wstring out = L"\"";
  for (wchar_t c : name) {
    if (c == L'"') out += L'"';
    out += c;
  }
  out += L'"';
  return out;
}

std::wstring QuoteString(std::wstring_view text) {
  std::wstring out = L"'";
  for (wchar_t c : text) {
    if (c == L'\'') out += L'\'';
    out += c;
  }
  out += L'\'';
  return out;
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

class Translator {
 public:
  Translator(std::wstring_view src, sqlite3* db) : m_src(src), m_db(db), m_toks(Tokenize(src)) {}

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
    const Token& first = T(s);
    if (IsWord(first, L"IF")) {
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
      return StatementEnd(i);
    }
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
    Add(out, Range(b, e), CountParams(b, e));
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

  // Fails unless the database holds the function (see Internal.h).
  void RequireFunction(const std::wstring& name) const {
    if (!m_db) return;
    std::string sql = std::string("SELECT 1 FROM ") + kFunctionsTable + " WHERE name = ?";
    sqlite3_stmt* stmt = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      std::string utf8 = rz::ToUtf8(name);
      sqlite3_bind_text(stmt, 1, utf8.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(stmt) == SQLITE_ROW;
    }
    sqlite3_finalize(stmt);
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
    std::string sourceUtf8 = rz::ToUtf8(source);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sourceUtf8.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      std::wstring message = rz::FromUtf8(sqlite3_errmsg(m_db));
      sqlite3_finalize(stmt);
      throw _com_error(DB_E_ERRORSINCOMMAND, message);
    }
    std::wstring columns;
    const int count = sqlite3_column_count(stmt);
    for (int c = 0; c < count; ++c) {
      if (c) columns += L", ";
      columns += QuoteName(rz::FromUtf8(sqlite3_column_name(stmt, c)));
      if (const char* type = sqlite3_column_decltype(stmt, c)) columns += L" " + rz::FromUtf8(type);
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
    sqlite3_finalize(stmt);
    std::wstring table = QuoteName(BareName(name));
    Add(out, std::wstring(L"CREATE ") + (temp ? L"TEMP " : L"") + L"TABLE " + table + L" (" + columns + L")");
    Add(out, std::wstring(L"INSERT INTO ") + (temp ? L"temp." : L"") + table + L" " + source,
        CountParams(b, e));
  }

  // Translates the tokens [b, e) of an expression or statement, leaving out
  // [skipB, skipE).
  std::wstring Range(size_t b, size_t e, size_t skipB = 0, size_t skipE = 0) {
    std::wstring out;
    struct Frame {
      int depth;
      std::wstring limit;
    };
    std::vector<Frame> frames;
    std::vector<bool> inList;  // per open parenthesis: an IN (...) list
    int depth = 0;
    bool inSet = false;
    bool betweenPending = false;                  // after BETWEEN, before its AND
    size_t betweenAnd = static_cast<size_t>(-1);  // the AND of a BETWEEN
    bool first = true;
    auto trivia = [&](size_t i) {
      if (first) {
        first = false;
        return std::wstring_view();
      }
      return m_src.substr(T(i).triviaBegin, T(i).begin - T(i).triviaBegin);
    };
    auto emit = [&](size_t i, std::wstring_view text) {
      out += trivia(i);
      out += text;
    };
    auto closeFrames = [&](int d) {
      while (!frames.empty() && frames.back().depth >= d) {
        if (!frames.back().limit.empty()) out += L" LIMIT " + frames.back().limit;
        frames.pop_back();
      }
    };
    size_t i = b;
    while (i < e) {
      if (i == skipB && skipE > skipB) {
        i = skipE;
        continue;
      }
      const Token& t = T(i);
      const bool call = Has(i + 1, e) && IsOp(T(i + 1), L"(");
      if (IsOp(t, L"(")) {
        inList.push_back(i > b && IsWord(T(i - 1), L"IN"));
        ++depth;
        emit(i, t.value);
        ++i;
        continue;
      }
      if (IsOp(t, L")")) {
        closeFrames(depth);
        if (!inList.empty()) inList.pop_back();
        --depth;
        emit(i, t.value);
        ++i;
        continue;
      }
      if (IsUnsupportedWord(t)) Unsupported(t.value);
      switch (t.kind) {
        case TokenKind::Variable:
          Unsupported(L"the variable " + t.value);
        case TokenKind::SysVariable:
          if (EqualsAscii(t.value, L"@@MicrosoftVersion")) {
            emit(i, std::to_wstring(kMicrosoftVersion));
            ++i;
            continue;
          }
          Unsupported(t.value);
        case TokenKind::Bracketed:
        case TokenKind::TempName:
          if (EqualsAscii(t.value, L"dbo") && Has(i + 2, e) && IsOp(T(i + 1), L".")) break;  // handled below
          emit(i, NameText(t));
          ++i;
          continue;
        case TokenKind::String: {
          std::wstring text =
              t.national ? QuoteString(t.value) : std::wstring(m_src.substr(t.begin, t.end - t.begin));
          bool dateContext =
              (i > b && IsComparison(T(i - 1)) && !(inSet && IsOp(T(i - 1), L"="))) ||
              (Has(i + 1, e) && IsComparison(T(i + 1))) ||
              (i > b && (IsWord(T(i - 1), L"BETWEEN") || betweenAnd == i - 1)) ||
              (!inList.empty() && inList.back() && (IsOp(T(i - 1), L"(") || IsOp(T(i - 1), L",")));
          if (dateContext && !t.value.empty() && t.value.find(L':') != 0) {
            std::string utf8 = rz::ToUtf8(t.value);
            bool hasDate = utf8.find('/') != std::string::npos || utf8.find('-') != std::string::npos;
            if (auto parts = hasDate ? ParseDateText(utf8) : std::nullopt)
              text = L"'" + rz::FromUtf8(FormatDateText(*parts)) + L"'";
          }
          emit(i, text);
          ++i;
          continue;
        }
        case TokenKind::Operator:
          if (IsOp(t, L"{")) {
            // ODBC escape: only {fn NOW()}.
            if (Has(i + 5, e) && IsWord(T(i + 1), L"fn") && IsWord(T(i + 2), L"NOW") &&
                IsOp(T(i + 3), L"(") && IsOp(T(i + 4), L")") && IsOp(T(i + 5), L"}")) {
              emit(i, L"getdate()");
              i += 6;
              continue;
            }
            Unsupported(Has(i + 2, e) ? L"{" + T(i + 1).value + L" " + T(i + 2).value + L"...}" : L"{");
          }
          if (IsOp(t, L"+") && ((i > b && T(i - 1).kind == TokenKind::String) ||
                                (Has(i + 1, e) && T(i + 1).kind == TokenKind::String))) {
            emit(i, L"||");
            ++i;
            continue;
          }
          break;
        default:
          break;
      }
      if (t.kind == TokenKind::Word) {
        if (IsWord(t, L"SELECT")) {
          frames.push_back({depth, {}});
          emit(i, t.value);
          ++i;
          while (Has(i, e) && (IsWord(T(i), L"DISTINCT") || IsWord(T(i), L"ALL"))) {
            emit(i, T(i).value);
            ++i;
          }
          if (Has(i, e) && IsWord(T(i), L"TOP")) {
            size_t n = i + 1;
            bool paren = Has(n, e) && IsOp(T(n), L"(");
            if (paren) ++n;
            if (!Has(n, e) || T(n).kind != TokenKind::Number)
              Unsupported(L"TOP without a constant row count");
            frames.back().limit = T(n).value;
            ++n;
            if (paren) {
              if (!Has(n, e) || !IsOp(T(n), L")")) Unsupported(L"TOP (...)");
              ++n;
            }
            if (Has(n, e) && (IsWord(T(n), L"PERCENT") || IsWord(T(n), L"WITH")))
              Unsupported(L"TOP ... " + T(n).value);
            i = n;
            first = false;
          }
          continue;
        }
        if (IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") || IsWord(t, L"INTERSECT")) {
          if (!frames.empty() && frames.back().depth == depth && !frames.back().limit.empty())
            Unsupported(L"TOP in a member of " + t.value);
          if (!frames.empty() && frames.back().depth == depth) frames.pop_back();
        }
        if (IsWord(t, L"SET")) inSet = true;
        if (IsWord(t, L"WHERE")) inSet = false;
        if (IsWord(t, L"BETWEEN")) betweenPending = true;
        if (IsWord(t, L"AND") && betweenPending) {
          betweenPending = false;
          betweenAnd = i;
        }
        if (IsWord(t, L"CURRENT_TIMESTAMP")) {
          emit(i, L"getdate()");
          ++i;
          continue;
        }
        if (IsWord(t, L"CAST") && call) {
          size_t close = MatchParen(i + 1, e);
          if (close > 0 && IsDateType(T(close - 1))) Unsupported(L"CAST to " + T(close - 1).value);
        }
        if (IsWord(t, L"DATEDIFF") && call) {
          const wchar_t* unit = Has(i + 3, e) && T(i + 2).kind == TokenKind::Word && IsOp(T(i + 3), L",")
                                    ? CanonicalUnit(T(i + 2).value)
                                    : nullptr;
          if (!unit)
            Unsupported(L"DATEDIFF with the unit " + (Has(i + 2, e) ? T(i + 2).value : std::wstring()));
          emit(i, std::wstring(L"datediff('") + unit + L"',");
          i += 4;
          continue;
        }
        if (call && IsWord(t, L"ISNULL")) {
          emit(i, L"ifnull");
          ++i;
          continue;
        }
        if (call && (IsWord(t, L"LEFT") || IsWord(t, L"RIGHT"))) {
          emit(i, IsWord(t, L"LEFT") ? L"rz_left" : L"rz_right");
          ++i;
          continue;
        }
        if (call && IsWord(t, L"STRING_AGG")) {
          i = StringAgg(i, e, out, trivia(i));
          continue;
        }
        if (call && EqualsAscii(t.value, kPinyinFunction)) RequireFunction(kPinyinFunction);
        if (IsWord(t, L"sys") && Has(i + 2, e) && IsOp(T(i + 1), L".")) {
          if (!IsWord(T(i + 2), L"databases")) Unsupported(L"sys." + T(i + 2).value);
          std::wstring text = L"(SELECT db_name() AS name, " + std::to_wstring(kCompatibilityLevel) +
                              L" AS compatibility_level)";
          bool alias =
              Has(i + 3, e) &&
              (IsWord(T(i + 3), L"AS") ||
               (T(i + 3).kind != TokenKind::Operator && !IsWord(T(i + 3), L"WHERE") &&
                !IsWord(T(i + 3), L"JOIN") && !IsWord(T(i + 3), L"ORDER") && !IsWord(T(i + 3), L"GROUP") &&
                !IsWord(T(i + 3), L"INNER") && !IsWord(T(i + 3), L"LEFT") && !IsWord(T(i + 3), L"CROSS")));
          if (!alias) text += L" AS databases";
          emit(i, text);
          i += 3;
          continue;
        }
      }
      // dbo.<name>: tables live in SQLite's main schema; functions are the
      // natives registered under the same name.
      if ((IsWord(t, L"dbo") || (t.kind == TokenKind::Bracketed && EqualsAscii(t.value, L"dbo"))) &&
          Has(i + 2, e) && IsOp(T(i + 1), L".") && IsName(T(i + 2))) {
        const Token& name = T(i + 2);
        if (Has(i + 3, e) && IsOp(T(i + 3), L"(")) {
          std::wstring fn = BareName(name);
          if (EqualsAscii(fn, L"SelectCustField62")) {
            emit(i, L"SelectCustField62");
          } else if (EqualsAscii(fn, kPinyinFunction)) {
            RequireFunction(kPinyinFunction);
            emit(i, kPinyinFunction);
          } else {
            Unsupported(L"the function dbo." + fn);
          }
        } else {
          emit(i, NameText(name));
        }
        i += 3;
        continue;
      }
      emit(i, t.kind == TokenKind::Word ? t.value : std::wstring(m_src.substr(t.begin, t.end - t.begin)));
      ++i;
    }
    closeFrames(0);
    return out;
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

  std::vector<std::pair<size_t, size_t>> SplitTopLevel(size_t b, size_t e) const {
    std::vector<std::pair<size_t, size_t>> parts;
    int depth = 0;
    size_t start = b;
    for (size_t i = b; i < e; ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")")) --depth;
      if (depth == 0 && IsOp(T(i), L",")) {
        parts.emplace_back(start, i);
        start = i + 1;
      }
    }
    if (e > b) parts.emplace_back(start, e);
    return parts;
  }

  std::wstring_view m_src;
  sqlite3* m_db;
  std::vector<Token> m_toks;
};

}  // namespace

std::vector<Statement> Translate(const std::wstring& sqlServerText, sqlite3* db) {
  std::vector<Statement> statements = Translator(sqlServerText, db).Run();
  ApplyPlanRewrites(statements, db);
  return statements;
}

std::vector<std::wstring> TranslateText(const std::wstring& sqlServerText, sqlite3* db) {
  std::vector<std::wstring> out;
  for (auto& s : Translate(sqlServerText, db)) out.push_back(std::move(s.sql));
  return out;
}

}  // namespace sqlite_dialect
