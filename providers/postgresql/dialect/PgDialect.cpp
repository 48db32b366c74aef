// The translator of the PostgreSQL bridge (see PgDialect.h).
//
// The text is tokenized and cut into statements by the shared T-SQL front
// (providers/tsql); each statement is then written token by token. Tokens
// that need no rewrite are copied with the blanks before them as written.
//
// Names: SQL Server compares names without regard to case; PostgreSQL folds
// unquoted names to lower case. Bracketed, "quoted" and #temporary names are
// therefore written as quoted names in lower case (ASCII), so that every
// spelling of a name finds the same object. Result columns come back with
// lower-case names; the seam finds fields by name without regard to case.
//
// Text: the database's text columns use the case-insensitive ICU collation
// rz_ci, on which PostgreSQL runs no LIKE; LIKE becomes rz_like(), which
// folds case with ICU and matches SQL Server's pattern (classes [abc], [a-z],
// [^a] besides % and _) as a regular expression (see SetupStatements).
//
// Typing: '+' concatenates when the server would (text beside text or
// beside an operand of unknown type), adds days to a date, else adds. The
// types come from the literals, the functions, and the catalog's answer for
// the columns of the tables the statement names (and of the tables that an
// earlier SELECT INTO of the batch creates).
#include "providers/postgresql/dialect/PgDialect.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"
#include "providers/postgresql/dialect/PgPlanRewrite.h"
#include "providers/tsql/DateText.h"
#include "providers/tsql/ServerVersion.h"
#include "providers/tsql/Statements.h"
#include "providers/tsql/Tokenizer.h"

namespace pg_dialect {
namespace {

using tsql::IsOp;
using tsql::IsWord;
using tsql::Token;
using tsql::TokenKind;
using tsql::Unsupported;

using tsql::kCompatibilityLevel;
using tsql::kMicrosoftVersion;

// The database's case-insensitive collation of text columns (SetupStatements creates it).
constexpr const wchar_t* kCollation = L"rz_ci";

std::wstring AsciiLower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return out;
}

// A string literal that PostgreSQL reads as written whatever its
// standard_conforming_strings: with a backslash, an E'' literal with the
// backslashes doubled.
std::wstring QuoteString(std::wstring_view text) {
  if (text.find(L'\\') == std::wstring_view::npos) return rz::SqlQuoted(text, L"'");
  std::wstring doubled;
  for (wchar_t c : text) {
    if (c == L'\\') doubled += c;
    doubled += c;
  }
  return L"E" + rz::SqlQuoted(doubled, L"'");
}
std::wstring QuoteName(std::wstring_view name) { return rz::SqlQuoted(AsciiLower(name), L"\""); }

enum class Type { Unknown, Text, Number, Date };

Type TypeOfCatalogName(const std::string& t) {
  if (t.empty()) return Type::Unknown;
  if (t.find("char") != std::string::npos || t == "text" || t == "name" || t == "citext") return Type::Text;
  if (t.find("timestamp") != std::string::npos || t == "date") return Type::Date;
  if (t.find("int") != std::string::npos || t == "numeric" || t == "real" || t == "double precision" ||
      t == "money" || t.find("numeric") == 0)
    return Type::Number;
  return Type::Unknown;
}

bool IsArithmetic(const Token& t) {
  return IsOp(t, L"+") || IsOp(t, L"-") || IsOp(t, L"*") || IsOp(t, L"/") || IsOp(t, L"%") || IsOp(t, L"||");
}

bool IsComparison(const Token& t) {
  static const wchar_t* const kOps[] = {L"=", L"==", L"<>", L"!=", L"<", L">", L"<=", L">=", L"!<", L"!>"};
  if (t.kind != TokenKind::Operator) return false;
  for (const wchar_t* op : kOps)
    if (t.value == op) return true;
  return false;
}

bool IsAnyWord(const Token& t, std::initializer_list<const wchar_t*> words) {
  for (const wchar_t* w : words)
    if (IsWord(t, w)) return true;
  return false;
}

// Words of SQL Server that this bridge does not translate.
bool IsUnsupportedWord(const Token& t) {
  return IsAnyWord(t, {L"APPLY", L"PIVOT", L"UNPIVOT", L"MERGE", L"NOLOCK", L"DECLARE", L"WHILE", L"GOTO",
                       L"PRINT", L"TRY_CONVERT", L"OBJECT_ID", L"RAISERROR", L"OUTPUT", L"IDENTITY_INSERT"});
}

// Functions whose result is text.
bool IsTextFunction(const Token& t) {
  return IsAnyWord(t, {L"CONCAT",
                       L"UPPER",
                       L"LOWER",
                       L"LTRIM",
                       L"RTRIM",
                       L"TRIM",
                       L"LEFT",
                       L"RIGHT",
                       L"SUBSTRING",
                       L"REPLACE",
                       L"STR",
                       L"NCHAR",
                       L"CHAR",
                       L"STRING_AGG",
                       L"DB_NAME",
                       L"fnCHNGetPYFirstLetter",
                       L"fnCHNGetPYFull",
                       L"SelectCustField62",
                       L"REPLICATE",
                       L"REVERSE",
                       L"SPACE",
                       L"STUFF",
                       L"QUOTENAME",
                       L"FORMAT"});
}
bool IsNumberFunction(const Token& t) {
  return IsAnyWord(t, {L"DATEDIFF", L"LEN", L"COUNT", L"COUNT_BIG", L"CHARINDEX", L"ABS", L"ROUND", L"FLOOR",
                       L"CEILING", L"YEAR", L"MONTH", L"DAY", L"DATEPART", L"ROW_NUMBER", L"RANK",
                       L"DENSE_RANK", L"UNICODE", L"ASCII", L"DATALENGTH"});
}
bool IsDateFunction(const Token& t) {
  return IsAnyWord(t, {L"GETDATE", L"DATEADD", L"SYSDATETIME", L"GETUTCDATE"});
}

// A SQL Server type name at tokens [i, ...) as PostgreSQL writes it; `end`
// is set past it (with its length in parentheses). `text` says whether it is
// a text type.
std::wstring MapType(const std::vector<Token>& toks, size_t i, size_t e, size_t* end, bool* text) {
  *text = false;
  const Token& t = toks[i];
  std::wstring name = rz::ToUpper(t.value);
  size_t j = i + 1;
  std::wstring args;
  if (j < e && IsOp(toks[j], L"(")) {
    const size_t close = tsql::MatchParen(toks, j, e);
    for (size_t k = j + 1; k < close; ++k) args += toks[k].value;
    j = close + 1;
  }
  *end = j;
  const std::wstring len = args.empty() ? L"" : L"(" + args + L")";
  if (name == L"NVARCHAR" || name == L"VARCHAR" || name == L"SYSNAME") {
    *text = true;
    return rz::EqualsNoCase(args, L"MAX") || args.empty() ? L"text" : L"varchar" + len;
  }
  if (name == L"NCHAR" || name == L"CHAR") {
    *text = true;
    return L"char" + len;
  }
  if (name == L"NTEXT" || name == L"TEXT") {
    *text = true;
    return L"text";
  }
  if (name == L"DATETIME") return L"timestamp(3)";
  if (name == L"SMALLDATETIME") return L"timestamp(0)";
  if (name == L"DATETIME2") return L"timestamp" + len;
  if (name == L"DATE") return L"date";
  if (name == L"TIME") return L"time" + len;
  if (name == L"INT" || name == L"INTEGER") return L"integer";
  if (name == L"BIGINT") return L"bigint";
  if (name == L"SMALLINT" || name == L"TINYINT" || name == L"BIT") return L"smallint";
  if (name == L"FLOAT") return L"double precision";
  if (name == L"REAL") return L"real";
  if (name == L"DECIMAL" || name == L"NUMERIC") return L"numeric" + len;
  if (name == L"MONEY") return L"numeric(19,4)";
  if (name == L"UNIQUEIDENTIFIER") {
    *text = true;
    return L"varchar(38)";
  }
  if (name == L"VARBINARY" || name == L"BINARY" || name == L"IMAGE") return L"bytea";
  Unsupported(L"the type " + t.value);
}

// Fills in what `st` says of the statement `text` (PostgreSQL, as written
// here). PostgreSQL's text reads as the server's tokens do, except inside a
// $tag$ body; a statement the tokens cannot read is described as the
// cautious one: not a query, locking, changing the catalog.
// Whether token i begins a $tag$ (a $ not followed by a parameter's number).
bool DollarQuoteAt(const std::vector<Token>& t, size_t i) {
  return IsOp(t[i], L"$") && !(i + 1 < t.size() && t[i + 1].kind == TokenKind::Number);
}

// Whether the statement's tokens are one of the forms that change only
// #temporary tables of the bridge's (see Statement::temporaryOnly).
bool WritesTemporaryTablesOnly(const std::vector<Token>& t) {
  auto temporary = [&](size_t i) {
    return i < t.size() && t[i].kind == TokenKind::Quoted && t[i].value.starts_with(L"\"#");
  };
  auto word = [&](size_t i, const wchar_t* w) { return i < t.size() && IsWord(t[i], w); };
  if (t.empty() || t[0].kind != TokenKind::Word) return false;
  const Token& first = t[0];
  if (IsWord(first, L"CREATE"))
    return (word(1, L"TEMP") && word(2, L"TABLE") && temporary(3)) ||
           (word(1, L"INDEX") && word(2, L"ON") && temporary(3));
  if (IsWord(first, L"DROP")) {
    if (!word(1, L"TABLE")) return false;
    size_t i = word(2, L"IF") && word(3, L"EXISTS") ? 4 : 2;
    // One or more names and nothing else.
    for (;; i += 2) {
      if (!temporary(i)) return false;
      if (i + 1 == t.size()) return true;
      if (!IsOp(t[i + 1], L",")) return false;
    }
  }
  if (IsWord(first, L"INSERT")) return word(1, L"INTO") && temporary(2);
  if (IsWord(first, L"DELETE")) return word(1, L"FROM") && temporary(2);
  if (IsWord(first, L"UPDATE")) return temporary(1);
  if (IsWord(first, L"ANALYZE")) return temporary(1) && t.size() == 2;
  if (IsWord(first, L"TRUNCATE")) {
    const size_t i = word(1, L"TABLE") ? 2 : 1;
    return temporary(i) && t.size() == i + 1;
  }
  return false;
}

// Whether the query's tokens are SELECT agg(...) [[AS] name], ... FROM ...
// with no GROUP BY, HAVING or set operation at its top level.
bool SelectsAggregatesOnly(const std::vector<Token>& t) {
  if (t.size() < 4 || !IsWord(t[0], L"SELECT")) return false;
  size_t from = t.size();
  int depth = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    if (IsOp(t[i], L"(")) ++depth;
    if (IsOp(t[i], L")")) --depth;
    if (depth != 0) continue;
    if (from == t.size() && IsWord(t[i], L"FROM")) from = i;
    if (IsAnyWord(t[i], {L"GROUP", L"HAVING", L"UNION", L"INTERSECT", L"EXCEPT", L"WINDOW"})) return false;
  }
  if (from == t.size()) return false;
  for (const auto& [b, e] : tsql::SplitAtTopLevelCommas(t, 1, from)) {
    if (e < b + 3 || !IsAnyWord(t[b], {L"COUNT", L"MAX", L"MIN", L"SUM", L"AVG"}) || !IsOp(t[b + 1], L"("))
      return false;
    const size_t close = tsql::MatchParen(t, b + 1, e);
    const size_t rest = e - close - 1;  // after the call: nothing, a name, or AS and a name
    if (!(rest == 0 || (rest == 1 && tsql::IsName(t[e - 1])) ||
          (rest == 2 && IsWord(t[close + 1], L"AS") && tsql::IsName(t[e - 1]))))
      return false;
  }
  return true;
}

void Describe(std::wstring_view text, Statement& st) {
  std::vector<Token> toks;
  try {
    toks = tsql::Tokenize(text);
  } catch (const _com_error&) {
    st.query = false;
    st.locks = st.changesCatalog = true;
    return;
  }
  std::wstring first;  // the first word, even behind a parenthesis
  bool intoOrWrite = false;
  int depth = 0;
  std::vector<const Token*> top;  // its words and commas outside parentheses
  bool dollarQuoted = false;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (IsOp(t, L"(")) ++depth;
    if (IsOp(t, L")")) --depth;
    if (DollarQuoteAt(toks, i)) dollarQuoted = true;
    if (depth == 0 && (t.kind == TokenKind::Word || IsOp(t, L","))) top.push_back(&t);
    if (t.kind == TokenKind::Word) {
      if (first.empty())
        first = rz::ToUpper(t.value);
      else if (depth == 0 && (IsWord(t, L"INTO") || IsWord(t, L"INSERT") || IsWord(t, L"UPDATE") ||
                              IsWord(t, L"DELETE") || IsWord(t, L"MERGE")))
        intoOrWrite = true;
    }
    if (t.kind == TokenKind::Word || t.kind == TokenKind::Quoted)
      st.names.push_back(rz::ToUtf8(FoldedName(t)));
  }
  std::sort(st.names.begin(), st.names.end());
  st.names.erase(std::unique(st.names.begin(), st.names.end()), st.names.end());
  const bool selects = first == L"SELECT" || first == L"WITH";
  st.query = !intoOrWrite && (selects || first == L"VALUES" || first == L"TABLE");
  static const wchar_t* const kLocking[] = {L"ALTER",   L"DROP",    L"TRUNCATE", L"LOCK",
                                            L"REINDEX", L"CLUSTER", L"VACUUM",   L"REFRESH"};
  st.locks =
      std::any_of(std::begin(kLocking), std::end(kLocking), [&](const wchar_t* w) { return first == w; });
  st.changesCatalog = !(first == L"INSERT" || first == L"UPDATE" || first == L"DELETE" || first == L"SET" ||
                        (selects && !intoOrWrite));
  st.temporaryOnly = !st.query && !dollarQuoted && WritesTemporaryTablesOnly(toks);
  if (!st.query || dollarQuoted || depth != 0) return;
  try {
    st.oneRow = SelectsAggregatesOnly(toks);
  } catch (const _com_error&) {
    st.oneRow = false;  // parentheses it does not match
  }
  // Past its last ORDER BY at the top level, or anywhere when it has none:
  // nothing that another sort term could not follow.
  size_t by = 0;
  for (size_t i = 1; i < top.size(); ++i)
    if (IsWord(*top[i - 1], L"ORDER") && IsWord(*top[i], L"BY")) by = i + 1;
  SortEnd end;
  end.sorted = by > 0;
  for (size_t i = by; i < top.size(); ++i) {
    const Token& t = *top[i];
    if (IsWord(t, L"LIMIT") || IsWord(t, L"OFFSET") || IsWord(t, L"FETCH") || IsWord(t, L"FOR") ||
        IsWord(t, L"INTO") ||
        (end.sorted &&
         (IsWord(t, L"UNION") || IsWord(t, L"INTERSECT") || IsWord(t, L"EXCEPT") || IsWord(t, L"WINDOW"))))
      return;
    if (IsOp(t, L",") || IsWord(t, L"ASC")) end.descending = false;
    if (IsWord(t, L"DESC")) end.descending = true;
  }
  st.sortEnd = end;
  st.pickList = toks.size() > 1 && IsWord(toks[0], L"SELECT") && IsWord(toks[1], L"DISTINCT");
}

// SQL Server sorts NULL before every value, PostgreSQL after. Each ORDER
// BY term without a NULLS clause, at any depth (a query's, a window's, an
// aggregate's), gets SQL Server's place of NULL: NULLS FIRST ascending,
// NULLS LAST descending. So does each column of CREATE [UNIQUE] INDEX, so
// that the index still gives the sorted rows in its order (PostgreSQL's
// default, NULLS LAST, serves neither direction of SQL Server's order).
// A column the catalog knows NOT NULL keeps PostgreSQL's default in both:
// it has no NULL to place, and its indexes then also give the order that
// GROUP BY and merge joins ask of it (NULLS LAST, which they always ask).
std::wstring NullsAsSqlServer(const std::wstring& sql, Catalog* catalog) {
  std::vector<Token> t;
  try {
    t = tsql::Tokenize(sql);
  } catch (const _com_error&) {
    return sql;
  }
  // A $tag$ body is not read ($1 is a parameter).
  for (size_t i = 0; i < t.size(); ++i)
    if (DollarQuoteAt(t, i)) return sql;
  std::vector<std::pair<size_t, const wchar_t*>> inserts;  // offset in sql, text
  const std::vector<tsql::Source> sources = tsql::TablesNamed(t, 0, t.size());
  // Whether the term [b, e) without its direction is a column of a table
  // the statement names (of `table` when set) that is NOT NULL.
  auto notNull = [&](size_t b, size_t e, const std::wstring& table) {
    if (e > b && (IsWord(t[e - 1], L"ASC") || IsWord(t[e - 1], L"DESC"))) --e;
    if (!catalog || !(e == b + 1 || (e == b + 3 && IsOp(t[b + 1], L"."))) || !tsql::IsName(t[e - 1]) ||
        !tsql::IsName(t[b]))
      return false;
    const std::string column = rz::ToUtf8(tsql::BareName(t[e - 1]));
    std::vector<std::wstring> tables;
    if (!table.empty()) {
      tables.push_back(table);
    } else {
      const std::wstring qualifier = e == b + 3 ? rz::ToUpper(tsql::BareName(t[b])) : L"";
      for (const tsql::Source& source : sources)
        if (!source.table.empty() &&
            (qualifier.empty() ? !catalog->ColumnType(rz::ToUtf8(source.table), column).empty()
                               : source.alias == qualifier))
          tables.push_back(source.table);
    }
    return tables.size() == 1 && catalog->NotNull(rz::ToUtf8(tables[0]), column);
  };
  // Terms separated by commas at depth 0 in [b, e), of `table`'s columns when set.
  auto terms = [&](size_t b, size_t e, const std::wstring& table) {
    size_t start = b;
    int depth = 0;
    for (size_t k = b; k <= e; ++k) {
      if (k < e && IsOp(t[k], L"(")) ++depth;
      if (k < e && IsOp(t[k], L")")) --depth;
      if (k < e && !(depth == 0 && IsOp(t[k], L","))) continue;
      bool has = start >= k;
      for (size_t j = start; j < k && !has; ++j) has = IsWord(t[j], L"NULLS");
      if (!has && !notNull(start, k, table))
        inserts.emplace_back(t[k - 1].end, IsWord(t[k - 1], L"DESC") ? L" NULLS LAST" : L" NULLS FIRST");
      start = k + 1;
    }
  };
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (!IsWord(t[i], L"ORDER") || !IsWord(t[i + 1], L"BY")) continue;
    size_t k = i + 2;
    for (int depth = 0; k < t.size(); ++k) {
      if (IsOp(t[k], L"(")) ++depth;
      if (IsOp(t[k], L")") && depth-- == 0) break;
      if (depth == 0 &&
          (IsOp(t[k], L";") || IsAnyWord(t[k], {L"LIMIT", L"OFFSET", L"FETCH", L"FOR", L"UNION", L"INTERSECT",
                                                L"EXCEPT", L"ROWS", L"RANGE", L"GROUPS", L"WINDOW"})))
        break;
    }
    terms(i + 2, k, L"");
  }
  // CREATE [UNIQUE] INDEX name ON table (columns) ...
  size_t on = 1;
  if (on < t.size() && IsWord(t[on], L"UNIQUE")) ++on;
  if (t.size() > on + 4 && IsWord(t[0], L"CREATE") && IsWord(t[on], L"INDEX")) {
    while (on < t.size() && !IsWord(t[on], L"ON")) ++on;
    size_t open = on + 1;
    while (open < t.size() && !IsOp(t[open], L"(")) ++open;
    if (open < t.size() && open > on + 1 && tsql::IsName(t[open - 1]))
      terms(open + 1, tsql::MatchParen(t, open, t.size()), tsql::BareName(t[open - 1]));
  }
  std::sort(inserts.begin(), inserts.end());
  std::wstring out = sql;
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) out.insert(it->first, it->second);
  return out;
}

class Translator {
 public:
  Translator(std::wstring_view src, Catalog* catalog) : m_toks(tsql::Tokenize(src)), m_catalog(catalog) {
    CheckNesting();
    FindLikes();
  }

  std::vector<Statement> Run() {
    std::vector<Statement> out;
    size_t i = 0;
    while (i < m_toks.size()) {
      if (IsOp(m_toks[i], L";")) {
        ++i;
        continue;
      }
      const size_t end = tsql::StatementEnd(m_toks, i);
      TranslateStatement(i, end, out);
      i = end;
    }
    ApplyPlanRewrites(out, m_catalog);
    int next = 0;
    for (auto& s : out) {
      s.firstParameter = next;
      next += s.parameterCount;
      Describe(rz::FromUtf8(s.sql), s);
    }
    return out;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  const Token& T(size_t i) const { return m_toks[i]; }
  bool Has(size_t i, size_t end) const { return i < end && i < m_toks.size(); }
  size_t MatchParen(size_t open, size_t end) const { return tsql::MatchParen(m_toks, open, end); }

  void Add(std::vector<Statement>& out, const std::wstring& sql) {
    Statement st;
    st.sql = rz::ToUtf8(NullsAsSqlServer(rz::Trim(sql), m_catalog));
    st.parameterCount = m_params;
    out.push_back(std::move(st));
  }

  void Begin(size_t b, size_t e) {
    m_stmtB = b;
    m_stmtE = e;
    m_params = 0;
    m_scope = tsql::TablesNamed(m_toks, b, e);
  }

  void TranslateStatement(size_t b, size_t e, std::vector<Statement>& out) {
    Begin(b, e);
    const Token& first = T(b);
    if (IsWord(first, L"IF")) return TranslateIf(b, e, out);
    if (IsWord(first, L"CREATE") && Has(b + 1, e) && IsAnyWord(T(b + 1), {L"FUNCTION", L"OR"}))
      return TranslateCreateFunction(b, e, out);
    if (IsWord(first, L"CREATE") && Has(b + 1, e) && IsAnyWord(T(b + 1), {L"PROCEDURE", L"PROC", L"TRIGGER"}))
      Unsupported(L"CREATE " + T(b + 1).value);
    if (IsWord(first, L"CREATE") && Has(b + 1, e) && IsWord(T(b + 1), L"TABLE"))
      return Add(out, CreateTable(b, e));
    if (IsWord(first, L"ALTER") && Has(b + 1, e) && IsWord(T(b + 1), L"TABLE"))
      return Add(out, AlterTable(b, e));
    if (IsWord(first, L"GRANT")) return Add(out, Grant(b, e));
    // UPDATE STATISTICS t: the planner's statistics of the table.
    if (IsWord(first, L"UPDATE") && Has(b + 1, e) && IsWord(T(b + 1), L"STATISTICS"))
      return Add(out, L"ANALYZE " + ObjectName(b + 2, e));
    if (IsWord(first, L"EXEC") || IsWord(first, L"EXECUTE")) return Add(out, Exec(b, e));
    if (IsWord(first, L"SET")) Unsupported(L"SET");
    if (IsWord(first, L"SELECT")) {
      const size_t into = TopLevelInto(b, e);
      if (into != kNone) return TranslateSelectInto(b, e, into, out);
    }
    Add(out, Range(b, e));
  }

  // ---- statements -------------------------------------------------------------

  // IF OBJECT_ID(...) IS NOT NULL DROP ..., IF EXISTS (... sys.objects ...)
  // DROP ...: DROP ... IF EXISTS.
  void TranslateIf(size_t b, size_t e, std::vector<Statement>& out) {
    size_t i = b + 1;
    if (Has(i + 1, e) && IsWord(T(i), L"OBJECT_ID") && IsOp(T(i + 1), L"(")) {
      i = MatchParen(i + 1, e) + 1;
      if (!(Has(i + 2, e) && IsWord(T(i), L"IS") && IsWord(T(i + 1), L"NOT") && IsWord(T(i + 2), L"NULL")))
        Unsupported(L"IF OBJECT_ID(...) without IS NOT NULL");
      i += 3;
    } else if (Has(i + 1, e) && IsWord(T(i), L"EXISTS") && IsOp(T(i + 1), L"(")) {
      const size_t close = MatchParen(i + 1, e);
      bool objects = false;
      for (size_t k = i + 1; k + 2 < close; ++k)
        if (IsWord(T(k), L"sys") && IsOp(T(k + 1), L".") && IsWord(T(k + 2), L"objects")) objects = true;
      if (!objects) Unsupported(L"IF EXISTS");
      i = close + 1;
    } else {
      Unsupported(L"IF");
    }
    if (!(Has(i + 2, e) && IsWord(T(i), L"DROP") && IsAnyWord(T(i + 1), {L"TABLE", L"FUNCTION", L"VIEW"})))
      Unsupported(L"IF without a DROP");
    Begin(i, e);
    std::wstring sql = L"DROP " + rz::ToUpper(T(i + 1).value) + L" IF EXISTS " + ObjectName(i + 2, e);
    Add(out, sql);
  }

  // A table or function name [dbo.]name; the rest of the statement must be empty.
  std::wstring ObjectName(size_t i, size_t e) {
    const size_t end = tsql::SkipName(m_toks, i, e);
    if (end != e) Unsupported(L"a statement that goes on after its object's name");
    return NameText(T(end - 1));
  }

  // The pinyin functions: PostgreSQL gets SQL functions with the same results
  // (see PinyinFunction, PinyinFullFunction); any other function stays
  // untranslated.
  void TranslateCreateFunction(size_t b, size_t e, std::vector<Statement>& out) {
    size_t i = b + 1;
    if (IsWord(T(i), L"OR")) Unsupported(L"CREATE OR ALTER");
    ++i;
    const size_t end = Has(i, e) ? tsql::SkipName(m_toks, i, e) : i;
    const std::wstring name = end > i ? tsql::BareName(T(end - 1)) : L"";
    m_params = 0;
    if (rz::EqualsNoCase(name, L"fnCHNGetPYFirstLetter"))
      Add(out, PinyinFunction());
    else if (rz::EqualsNoCase(name, L"fnCHNGetPYFull"))
      Add(out, PinyinFullFunction());
    else
      Unsupported(L"CREATE FUNCTION " + name);
  }

  // GRANT EXEC ON f TO role: the function must exist; the grant is given
  // when the role does (PostgreSQL lets everyone run a function unless
  // revoked, and a site's roles need not exist on a test server).
  std::wstring Grant(size_t b, size_t e) {
    size_t i = b + 1;
    if (!(Has(i + 1, e) && IsAnyWord(T(i), {L"EXEC", L"EXECUTE"}) && IsWord(T(i + 1), L"ON")))
      Unsupported(L"GRANT");
    i += 2;
    const size_t nameEnd = tsql::SkipName(m_toks, i, e);
    const std::wstring fn = AsciiLower(tsql::BareName(T(nameEnd - 1)));
    if (!(Has(nameEnd + 1, e) && IsWord(T(nameEnd), L"TO") && tsql::IsName(T(nameEnd + 1)) &&
          nameEnd + 2 == e))
      Unsupported(L"GRANT");
    const std::wstring role = tsql::BareName(T(nameEnd + 1));
    const std::wstring body = L"DECLARE f regproc := " + QuoteString(fn) +
                              L"::regproc; BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = " +
                              QuoteString(role) +
                              L") THEN EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', f, " +
                              QuoteString(role) + L"); END IF; END";
    return L"DO " + DollarQuoted(body);
  }

  // EXEC f args: SELECT f(args).
  std::wstring Exec(size_t b, size_t e) {
    size_t i = b + 1;
    if (!Has(i, e)) Unsupported(L"EXEC");
    const size_t nameEnd = tsql::SkipName(m_toks, i, e);
    std::wstring sql = L"SELECT " + Range(i, nameEnd) + L"(";
    bool first = true;
    for (const auto& [ab, ae] : tsql::SplitAtTopLevelCommas(m_toks, nameEnd, e)) {
      if (!first) sql += L",";
      sql += Range(ab, ae);
      first = false;
    }
    return sql + L")";
  }

  // The INTO of a SELECT ... INTO t FROM ..., outside parentheses; kNone without.
  size_t TopLevelInto(size_t b, size_t e) const {
    int depth = 0;
    for (size_t i = b; i < e; ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")")) --depth;
      if (depth == 0 && IsWord(T(i), L"INTO")) return i;
      if (depth == 0 && IsWord(T(i), L"FROM")) return kNone;
    }
    return kNone;
  }

  // SELECT <list> INTO t FROM ...: CREATE [TEMP] TABLE t AS SELECT <list> FROM ...
  void TranslateSelectInto(size_t b, size_t e, size_t into, std::vector<Statement>& out) {
    const size_t nameEnd = tsql::SkipName(m_toks, into + 1, e);
    const Token& name = T(nameEnd - 1);
    const bool temp = name.kind == TokenKind::TempName;
    // The new table's column types, for the statements after it.
    auto& created = m_created[rz::ToUpper(tsql::BareName(name))];
    for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(m_toks, b + 1, into)) {
      if (ie <= ib) continue;
      std::wstring column = tsql::BareName(T(ie - 1));
      const Type type = OperandType(ib, ie - (ie - ib >= 3 && IsWord(T(ie - 2), L"AS") ? 2 : 0));
      created[rz::ToUpper(column)] = type;
    }
    if (IsOp(T(b + 1), L"*")) {
      // SELECT * INTO t FROM (SELECT a AS x, ...) alias: the columns of the derived table.
      const size_t from = nameEnd;
      if (Has(from + 2, e) && IsWord(T(from), L"FROM") && IsOp(T(from + 1), L"(") &&
          IsWord(T(from + 2), L"SELECT")) {
        const size_t close = MatchParen(from + 1, e);
        const size_t innerFrom = InnerFrom(from + 2, close);
        const auto saved = m_scope;
        m_scope = tsql::TablesNamed(m_toks, from + 2, close);
        for (const auto& [ib, ie] : tsql::SplitAtTopLevelCommas(m_toks, from + 3, innerFrom)) {
          if (ie <= ib) continue;
          const bool aliased = ie - ib >= 3 && IsWord(T(ie - 2), L"AS");
          created[rz::ToUpper(tsql::BareName(T(ie - 1)))] = OperandType(ib, aliased ? ie - 2 : ie);
        }
        m_scope = saved;
      }
    }
    std::wstring sql = std::wstring(temp ? L"CREATE TEMP TABLE " : L"CREATE TABLE ") + NameText(name) +
                       L" AS " + Range(b, e, into, nameEnd);
    Add(out, sql);
  }

  // The FROM of the query block whose SELECT is at `b`, before `e`; `e` without.
  size_t InnerFrom(size_t b, size_t e) const {
    int depth = 0;
    for (size_t i = b; i < e; ++i) {
      if (IsOp(T(i), L"(")) ++depth;
      if (IsOp(T(i), L")")) --depth;
      if (depth == 0 && IsWord(T(i), L"FROM")) return i;
    }
    return e;
  }

  // CREATE TABLE t (name type [COLLATE c] [constraints], ...): the types as
  // PostgreSQL names them, text columns under the database's collation;
  // a #temporary table becomes a temporary table.
  std::wstring CreateTable(size_t b, size_t e) {
    size_t i = b + 2;
    const size_t nameEnd = tsql::SkipName(m_toks, i, e);
    const Token& name = T(nameEnd - 1);
    if (!(Has(nameEnd, e) && IsOp(T(nameEnd), L"("))) Unsupported(L"CREATE TABLE without columns");
    const size_t close = MatchParen(nameEnd, e);
    std::wstring sql = name.kind == TokenKind::TempName ? L"CREATE TEMP TABLE " : L"CREATE TABLE ";
    sql += NameText(name) + L" (";
    bool first = true;
    for (const auto& [cb, ce] : tsql::SplitAtTopLevelCommas(m_toks, nameEnd + 1, close)) {
      if (!first) sql += L", ";
      first = false;
      if (IsAnyWord(T(cb), {L"CONSTRAINT", L"PRIMARY", L"UNIQUE", L"FOREIGN", L"CHECK"})) {
        sql += Range(cb, ce);
        continue;
      }
      sql += ColumnDefinition(cb, ce);
    }
    sql += L")" + Range(close + 1, e);
    return sql;
  }

  // name type [COLLATE c] [IDENTITY(s, i)] [constraints]: the type as
  // PostgreSQL names it; a text column under its own COLLATE (mapped) or
  // else the database's collation.
  std::wstring ColumnDefinition(size_t cb, size_t ce) {
    if (ce < cb + 2) Unsupported(L"a column without a type");
    std::wstring sql;
    bool text = false;
    size_t after = cb + 1;
    sql += NameText(T(cb)) + L" " + MapType(m_toks, cb + 1, ce, &after, &text);
    // A COLLATE of its own is mapped in place; else text columns get the database's.
    bool collated = false;
    for (size_t k = after; k < ce; ++k) collated = collated || IsWord(T(k), L"COLLATE");
    if (text && !collated) sql += std::wstring(L" COLLATE ") + kCollation;
    size_t run = after;
    auto flush = [&](size_t k) {
      if (k > run) sql += L" " + Range(run, k);
    };
    for (size_t k = after; k < ce; ++k) {
      if (IsWord(T(k), L"COLLATE") && k + 1 < ce) {
        flush(k);
        // _CS_ and _BIN collations compare exactly; the others as the database does.
        const std::wstring c = rz::ToUpper(T(k + 1).value);
        sql += c.find(L"_CS_") != std::wstring::npos || c.find(L"_BIN") != std::wstring::npos
                   ? L" COLLATE \"C\""
                   : std::wstring(L" COLLATE ") + kCollation;
        run = ++k + 1;
      } else if (IsWord(T(k), L"IDENTITY")) {
        flush(k);
        sql += L" GENERATED BY DEFAULT AS IDENTITY";
        if (k + 1 < ce && IsOp(T(k + 1), L"(")) k = MatchParen(k + 1, ce);
        run = k + 1;
      } else if (IsWord(T(k), L"CLUSTERED") || IsWord(T(k), L"NONCLUSTERED")) {
        flush(k);
        run = k + 1;
      }
    }
    flush(ce);
    return sql;
  }

  // ALTER TABLE t ADD column definition.
  std::wstring AlterTable(size_t b, size_t e) {
    const size_t nameEnd = tsql::SkipName(m_toks, b + 2, e);
    if (!(Has(nameEnd + 1, e) && IsWord(T(nameEnd), L"ADD"))) return Range(b, e);
    std::wstring sql = L"ALTER TABLE " + NameText(T(nameEnd - 1));
    bool first = true;
    for (const auto& [cb, ce] : tsql::SplitAtTopLevelCommas(m_toks, nameEnd + 1, e)) {
      sql += std::wstring(first ? L" " : L", ") + L"ADD ";
      first = false;
      sql += IsAnyWord(T(cb), {L"CONSTRAINT", L"PRIMARY", L"UNIQUE", L"FOREIGN", L"CHECK"})
                 ? Range(cb, ce)
                 : ColumnDefinition(cb, ce);
    }
    return sql;
  }

  // ---- tokens -----------------------------------------------------------------

  // A name as PostgreSQL reads it.
  static std::wstring NameText(const Token& t) {
    switch (t.kind) {
      case TokenKind::Bracketed:
      case TokenKind::TempName:
        return QuoteName(t.value);
      case TokenKind::Quoted:
        return QuoteName(tsql::BareName(t));
      default:
        return t.value;
    }
  }

  // A query block open while its tokens are written: its parenthesis depth
  // and what its TOP asks for at its end.
  struct Block {
    int depth = 0;
    std::wstring limit;  // " LIMIT n" or " FETCH FIRST n ROWS WITH TIES"
  };

  struct RangeState {
    size_t b = 0, e = 0;
    int depth = 0;
    std::vector<Block> blocks;
    std::wstring out;
    bool first = true;
    bool pendingBlank = false;
    size_t skipB = 0, skipE = 0;           // tokens left out (the INTO of SELECT INTO)
    std::map<size_t, std::wstring> after;  // text written once the token before an index is written
  };

  // Writes the tokens [b, e).
  std::wstring Range(size_t b, size_t e, size_t skipB = 0, size_t skipE = 0) {
    RangeState s;
    s.b = b;
    s.e = e;
    s.skipB = skipB;
    s.skipE = skipE;
    size_t i = b;
    while (i < e) {
      i = i == skipB && skipE > skipB ? Skip(s, i, skipE) : TranslateToken(s, i);
      if (auto after = s.after.find(i); after != s.after.end()) s.out += after->second;
    }
    CloseBlocks(s, 0);
    return s.out;
  }

  // The blanks and comments before token `i`, as written (none at the start of a range).
  // Comments are left out; a blank stays one blank.
  std::wstring Trivia(RangeState& s, size_t i) {
    const bool blank = s.pendingBlank || T(i).begin > T(i).triviaBegin;
    s.pendingBlank = false;
    if (s.first) {
      s.first = false;
      return L"";
    }
    return blank ? L" " : L"";
  }

  // Leaves out tokens [i, next) (dbo. and the like); returns `next`.
  size_t Skip(RangeState& s, size_t i, size_t next) {
    if (T(i).begin > T(i).triviaBegin) s.pendingBlank = true;
    return next;
  }

  void Emit(RangeState& s, size_t i, std::wstring_view text) {
    s.out += Trivia(s, i);
    s.out += text;
  }

  void CloseBlocks(RangeState& s, int depth) {
    while (!s.blocks.empty() && s.blocks.back().depth >= depth) {
      s.out += s.blocks.back().limit;
      s.blocks.pop_back();
    }
  }

  size_t TranslateToken(RangeState& s, size_t i) {
    const Token& t = T(i);
    // A LIKE whose left operand starts here.
    if (auto like = m_likes.find(i); like != m_likes.end() && like->second < s.e)
      return Like(s, i, like->second);
    switch (t.kind) {
      case TokenKind::Word:
        return Word(s, i);
      case TokenKind::Bracketed:
      case TokenKind::Quoted:
      case TokenKind::TempName:
        if (tsql::BareName(t) == L"dbo" || rz::EqualsNoCase(tsql::BareName(t), L"dbo")) {
          if (Has(i + 1, s.e) && IsOp(T(i + 1), L".")) return Skip(s, i, i + 2);
        }
        Emit(s, i, NameText(t));
        return i + 1;
      case TokenKind::Variable:
        Unsupported(L"the variable " + t.value);
      case TokenKind::SysVariable:
        if (!rz::EqualsNoCase(t.value, L"@@MicrosoftVersion")) Unsupported(t.value);
        Emit(s, i, std::to_wstring(kMicrosoftVersion));
        return i + 1;
      case TokenKind::String:
        // Never glued to a word before it: E'..', B'..', X'..' and U&'..' read otherwise.
        if (i > s.b && T(i - 1).kind == TokenKind::Word && T(i).triviaBegin == T(i).begin)
          s.pendingBlank = true;
        Emit(s, i, StringLiteral(s, i));
        return i + 1;
      case TokenKind::Parameter:
        Emit(s, i, L"$" + std::to_wstring(++m_params));
        return i + 1;
      case TokenKind::Number:
        Emit(s, i, NumberText(t.value));
        return i + 1;
      case TokenKind::Operator:
        return Operator(s, i);
    }
    return i + 1;
  }

  size_t Operator(RangeState& s, size_t i) {
    const Token& t = T(i);
    if (IsComparison(t) && !IsOp(t, L"==") && !IsOp(t, L"!<") && !IsOp(t, L"!>")) {
      // Text without a column compares under the database's collation, as
      // the server's literals do (PostgreSQL's would take the deterministic
      // default): the right operand gets COLLATE.
      const size_t leftStart = i > s.b ? ChainStart(i - 1) : kNone;
      const size_t rightEnd = Has(i + 1, s.e) ? ChainEnd(i + 1, s.e) : i + 1;
      if (leftStart != kNone && leftStart >= s.b && rightEnd > i + 1 && !HasColumn(leftStart, i) &&
          !HasColumn(i + 1, rightEnd)) {
        const Type l = OperandType(leftStart, i), r = OperandType(i + 1, rightEnd);
        auto parameter = [&](size_t b, size_t e) { return e == b + 1 && T(b).kind == TokenKind::Parameter; };
        if ((l == Type::Text && (r == Type::Text || parameter(i + 1, rightEnd))) ||
            (r == Type::Text && parameter(leftStart, i))) {
          Emit(s, i, t.value + L" (");
          s.first = true;  // no blank inside the parenthesis
          s.after[rightEnd] += std::wstring(L") COLLATE ") + kCollation;
          return i + 1;
        }
      }
    }
    if (IsOp(t, L"(")) {
      ++s.depth;
      Emit(s, i, L"(");
      return i + 1;
    }
    if (IsOp(t, L")")) {
      CloseBlocks(s, s.depth);
      --s.depth;
      Emit(s, i, L")");
      return i + 1;
    }
    if (IsOp(t, L"{")) return OdbcEscape(s, i);
    if (IsOp(t, L"+") || IsOp(t, L"-")) {
      const Type left = ChainType(i);
      const Type right = Has(i + 1, s.e) ? OperandType(i + 1, PrimaryEnd(i + 1, s.e)) : Type::Unknown;
      if (IsOp(t, L"+") && ((left == Type::Text && right != Type::Number && right != Type::Date) ||
                            (right == Type::Text && left == Type::Unknown))) {
        Emit(s, i, L"||");
        return i + 1;
      }
      if (left == Type::Date && right == Type::Number) {
        Emit(s, i, t.value + L" INTERVAL '1 day' *");
        return i + 1;
      }
    }
    if (IsOp(t, L"==")) {
      Emit(s, i, L"=");
      return i + 1;
    }
    if (IsOp(t, L"!<")) {
      Emit(s, i, L">=");
      return i + 1;
    }
    if (IsOp(t, L"!>")) {
      Emit(s, i, L"<=");
      return i + 1;
    }
    if (IsOp(t, L";")) Unsupported(L"';' inside a statement");
    // PostgreSQL reads $ as a parameter or a dollar-quoted string, \ and : as its own operators.
    if (IsOp(t, L"$") || IsOp(t, L"\\") || IsOp(t, L":")) Unsupported(L"'" + t.value + L"'");
    Emit(s, i, t.value);
    return i + 1;
  }

  // {fn NOW()}, {fn CURDATE()}.
  size_t OdbcEscape(RangeState& s, size_t i) {
    if (Has(i + 4, s.e) && IsWord(T(i + 1), L"fn") && IsOp(T(i + 3), L"(") && IsOp(T(i + 4), L")") &&
        Has(i + 5, s.e) && IsOp(T(i + 5), L"}")) {
      if (IsWord(T(i + 2), L"NOW")) {
        Emit(s, i, L"LOCALTIMESTAMP(3)");
        return i + 6;
      }
      if (IsWord(T(i + 2), L"CURDATE")) {
        Emit(s, i, L"CURRENT_DATE");
        return i + 6;
      }
    }
    Unsupported(L"the ODBC escape {" + (Has(i + 1, s.e) ? T(i + 1).value : L"") + L" ...}");
  }

  // 0x1F as a decimal number (PostgreSQL reads no hexadecimal literals).
  static std::wstring NumberText(const std::wstring& n) {
    if (n.size() < 2 || n[0] != L'0' || (n[1] != L'x' && n[1] != L'X')) return n;
    if (n.size() == 2 || n.size() > 2 + 15) Unsupported(L"the binary literal " + n);
    return std::to_wstring(std::stoll(n.substr(2), nullptr, 16));
  }

  // A string literal; compared with a date, the server's date forms become ISO text.
  std::wstring StringLiteral(const RangeState& s, size_t i) {
    const Token& t = T(i);
    bool date = m_dateArgument;
    if (!date && i > s.b && IsComparison(T(i - 1))) date = ChainType(i - 1) == Type::Date;
    if (!date && Has(i + 2, s.e) && IsComparison(T(i + 1)))
      date = OperandType(i + 2, PrimaryEnd(i + 2, s.e)) == Type::Date;
    if (!date && i >= s.b + 2 && IsWord(T(i - 1), L"BETWEEN")) date = ChainType(i - 1) == Type::Date;
    if (!date && i >= s.b + 3 && IsWord(T(i - 1), L"AND") && IsWord(T(i - 3), L"BETWEEN"))
      date = ChainType(i - 3) == Type::Date;
    if (!date && i > s.b && (IsOp(T(i - 1), L",") || IsOp(T(i - 1), L"("))) {
      // An item of IN (...): the list's left operand (found once for each list).
      size_t k = i;
      while (k > s.b && (IsOp(T(k - 1), L",") || T(k - 1).kind == TokenKind::String)) {
        if (auto known = m_inList.find(k - 1); known != m_inList.end()) {
          k = known->second;
          break;
        }
        --k;
      }
      m_inList[i - 1] = k;
      if (k > s.b + 1 && IsOp(T(k - 1), L"(") && IsWord(T(k - 2), L"IN")) {
        const size_t in = k - 2;
        date = (in > s.b && IsWord(T(in - 1), L"NOT") ? ChainType(in - 1) : ChainType(in)) == Type::Date;
      }
    }
    if (!date) return QuoteString(t.value);
    // Beside a column, the literal becomes a value of the column's type (a
    // date column's "date", the "datetime" that timestamp(3) stands for,
    // else a datetime2); a function's argument, a datetime2.
    const std::string declared = m_dateArgument                                ? "datetime2"
                                 : m_dateKind == "date"                        ? "date"
                                 : m_dateKind.find("(3)") != std::string::npos ? "datetime"
                                                                               : "datetime2";
    return QuoteString(rz::FromUtf8(DateText(rz::ToUtf8(t.value), declared, t.national)));
  }

  // The server's date text as ISO text of the type `declared`, rounded as
  // the type rounds; fails as the server's conversion does.
  static std::string DateText(const std::string& text, const std::string& declared, bool national) {
    const tsql::ParsedDate parsed = tsql::ParseServerDate(text);
    if (parsed.status == tsql::DateStatus::NotADate)
      throw _com_error(DB_E_ERRORSINCOMMAND,
                       L"Conversion failed when converting date and/or time from character string.");
    std::string typeName;
    const std::optional<tsql::DateTimeParts> value =
        parsed.status == tsql::DateStatus::Ok ? tsql::RoundToDateType(declared, parsed.parts, &typeName)
                                              : std::nullopt;
    if (!value) {
      const std::wstring type = typeName.empty() ? L"datetime" : rz::FromUtf8(typeName);
      throw _com_error(DB_E_ERRORSINCOMMAND, std::wstring(L"The conversion of a ") +
                                                 (national ? L"nvarchar" : L"varchar") + L" data type to a " +
                                                 type + L" data type resulted in an out-of-range value.");
    }
    return tsql::FormatDateText(*value);
  }

  // A word: SELECT with its TOP, the server's functions and names; else as written.
  size_t Word(RangeState& s, size_t i) {
    const Token& t = T(i);
    if (IsUnsupportedWord(t)) Unsupported(t.value);
    if (IsWord(t, L"SELECT")) return Select(s, i);
    if ((IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") || IsWord(t, L"INTERSECT")) && !s.blocks.empty() &&
        s.blocks.back().depth == s.depth && !s.blocks.back().limit.empty())
      Unsupported(L"TOP in a member of " + t.value);
    if (IsWord(t, L"TOP")) Unsupported(L"TOP outside a SELECT");
    if (IsWord(t, L"dbo") && Has(i + 1, s.e) && IsOp(T(i + 1), L".")) return Skip(s, i, i + 2);
    if (IsWord(t, L"sys") && Has(i + 2, s.e) && IsOp(T(i + 1), L".")) return SysView(s, i);
    const bool call = Has(i + 1, s.e) && IsOp(T(i + 1), L"(");
    if (IsWord(t, L"CASE") && Has(i + 1, s.e) && !IsWord(T(i + 1), L"WHEN")) {
      // CASE <text without a column> WHEN ...: compared under the database's collation.
      const size_t when = ChainEnd(i + 1, s.e);
      if (Has(when, s.e) && IsWord(T(when), L"WHEN") && !HasColumn(i + 1, when) &&
          OperandType(i + 1, when) == Type::Text) {
        Emit(s, i, L"CASE (" + Range(i + 1, when) + L") COLLATE " + kCollation);
        return when;
      }
    }
    if (IsWord(t, L"CURRENT_TIMESTAMP")) {
      Emit(s, i, L"LOCALTIMESTAMP(3)");
      return i + 1;
    }
    if (!call) {
      Emit(s, i, t.value);
      return i + 1;
    }
    const size_t close = MatchParen(i + 1, s.e);
    const auto args = tsql::SplitAtTopLevelCommas(m_toks, i + 2, close);
    auto arg = [&](size_t k) { return Range(args[k].first, args[k].second); };
    auto need = [&](size_t n) {
      if (args.size() != n) Unsupported(t.value + L" with " + std::to_wstring(args.size()) + L" arguments");
    };
    if (IsWord(t, L"GETDATE") || IsWord(t, L"SYSDATETIME")) {
      need(0);
      Emit(s, i, L"LOCALTIMESTAMP(3)");
      return close + 1;
    }
    if (IsWord(t, L"GETUTCDATE")) {
      need(0);
      Emit(s, i, L"(now() AT TIME ZONE 'UTC')");
      return close + 1;
    }
    if (IsWord(t, L"ISNULL")) {
      need(2);
      Emit(s, i, L"COALESCE(" + arg(0) + L", " + arg(1) + L")");
      return close + 1;
    }
    if (IsWord(t, L"DB_NAME")) {
      need(0);
      Emit(s, i, L"CAST(current_database() AS text)");
      return close + 1;
    }
    if (IsWord(t, L"LEN")) {
      need(1);
      Emit(s, i, L"length(rtrim(" + arg(0) + L"))");
      return close + 1;
    }
    if (IsWord(t, L"CHARINDEX")) {
      if (args.size() != 2 && args.size() != 3) need(2);
      Emit(s, i,
           L"rz_charindex(" + arg(0) + L", " + arg(1) + (args.size() == 3 ? L", " + arg(2) : L"") + L")");
      return close + 1;
    }
    if (IsWord(t, L"NEWID")) {
      need(0);
      Emit(s, i, L"upper(CAST(gen_random_uuid() AS text))");
      return close + 1;
    }
    if (IsWord(t, L"DATEPART") && args.size() == 2 && args[0].second == args[0].first + 1 &&
        (rz::EqualsNoCase(T(args[0].first).value, L"weekday") ||
         rz::EqualsNoCase(T(args[0].first).value, L"dw"))) {
      const bool saved = m_dateArgument;
      m_dateArgument = true;
      const std::wstring d = arg(1);
      m_dateArgument = saved;
      Emit(s, i, L"(CAST(EXTRACT(dow FROM CAST(" + d + L" AS timestamp(3))) AS integer) + 1)");
      return close + 1;
    }
    if (IsWord(t, L"DATEDIFF") || IsWord(t, L"DATEADD") || IsWord(t, L"DATEPART")) {
      need(IsWord(t, L"DATEPART") ? 2 : 3);
      const wchar_t* unit =
          args[0].second == args[0].first + 1 ? tsql::CanonicalUnit(T(args[0].first).value) : nullptr;
      if (!unit) Unsupported(t.value + L" with the unit " + Range(args[0].first, args[0].second));
      const bool saved = m_dateArgument;
      m_dateArgument = true;
      std::wstring text;
      if (IsWord(t, L"DATEDIFF")) {
        text = L"rz_datediff_" + std::wstring(unit) + L"(" + arg(1) + L", " + arg(2) + L")";
      } else if (IsWord(t, L"DATEADD")) {
        m_dateArgument = false;
        const std::wstring count = arg(1);
        m_dateArgument = true;
        const std::wstring u = unit;
        const std::wstring step = u == L"quarter" ? L"3 months" : u == L"week" ? L"7 days" : L"1 " + u;
        text = L"(CAST(" + arg(2) + L" AS timestamp(3)) + trunc(CAST(" + count +
               L" AS numeric)) * INTERVAL '" + step + L"')";
      } else {
        text = DatePart(T(args[0].first).value, unit, arg(1));
      }
      m_dateArgument = saved;
      Emit(s, i, text);
      return close + 1;
    }
    if (IsWord(t, L"YEAR") || IsWord(t, L"MONTH") || IsWord(t, L"DAY")) {
      need(1);
      const bool saved = m_dateArgument;
      m_dateArgument = true;
      const std::wstring text = L"CAST(EXTRACT(" + rz::ToUpper(t.value) + L" FROM CAST(" + arg(0) +
                                L" AS timestamp(3))) AS integer)";
      m_dateArgument = saved;
      Emit(s, i, text);
      return close + 1;
    }
    if (IsWord(t, L"ISDATE") && args.size() == 1 && args[0].second == args[0].first + 1 &&
        T(args[0].first).kind == TokenKind::String) {
      // Of a literal: whether the server reads it as a datetime.
      const tsql::ParsedDate parsed = tsql::ParseServerDate(rz::ToUtf8(T(args[0].first).value));
      const bool date = parsed.status == tsql::DateStatus::Ok &&
                        tsql::RoundToDateType("datetime", parsed.parts).has_value();
      Emit(s, i, date ? L"1" : L"0");
      return close + 1;
    }
    if (IsWord(t, L"UNICODE")) {
      need(1);
      Emit(s, i, L"ascii(" + arg(0) + L")");
      return close + 1;
    }
    if (IsWord(t, L"DATENAME") && args.size() == 2 && args[0].second == args[0].first + 1) {
      const std::wstring& written = T(args[0].first).value;
      const bool saved = m_dateArgument;
      m_dateArgument = true;
      const std::wstring date = arg(1);
      m_dateArgument = saved;
      const std::wstring d = L"CAST(" + date + L" AS timestamp(3))";
      const wchar_t* unit = tsql::CanonicalUnit(written);
      if (rz::EqualsNoCase(written, L"weekday") || rz::EqualsNoCase(written, L"dw"))
        Emit(s, i, L"to_char(" + d + L", 'FMDay')");
      else if (unit && std::wstring(unit) == L"month")
        Emit(s, i, L"to_char(" + d + L", 'FMMonth')");
      else if (unit)
        Emit(s, i, L"CAST(" + DatePart(written, unit, date) + L" AS text)");
      else
        Unsupported(L"DATENAME with the unit " + written);
      return close + 1;
    }
    if (IsWord(t, L"CONVERT")) {
      if (args.size() != 2) Unsupported(L"CONVERT with a style");
      bool text = false;
      size_t typeEnd = 0;
      const std::wstring type = MapType(m_toks, args[0].first, args[0].second, &typeEnd, &text);
      Emit(s, i, L"CAST(" + CastOperand(args[1].first, args[1].second, type) + L" AS " + type + L")");
      return close + 1;
    }
    if (IsWord(t, L"CAST")) return Cast(s, i, close);
    if (IsWord(t, L"STRING_AGG")) return StringAgg(s, i, close, args);
    Emit(s, i, t.value);
    return i + 1;
  }

  // DATEPART(unit, d) with DATEFIRST 7: weekday 1 is Sunday; week 1 holds 1 January.
  static std::wstring DatePart(const std::wstring& written, const std::wstring& unit,
                               const std::wstring& date) {
    const std::wstring d = L"CAST(" + date + L" AS timestamp(3))";
    std::wstring value;
    if (rz::EqualsNoCase(written, L"dayofyear") || rz::EqualsNoCase(written, L"dy") ||
        rz::EqualsNoCase(written, L"y"))
      value = L"EXTRACT(doy FROM " + d + L")";
    else if (unit == L"week" || unit == L"millisecond")
      return L"rz_datepart_" + unit + L"(" + d + L")";  // functions, so that the date is written once
    else
      value = L"EXTRACT(" + unit + L" FROM " + d + L")";
    return L"CAST(floor(" + value + L") AS integer)";
  }

  // The operand [b, e) of a conversion to `type`: a literal converted to a
  // date is read in the server's date forms.
  std::wstring CastOperand(size_t b, size_t e, const std::wstring& type) {
    const bool saved = m_dateArgument;
    m_dateArgument = type.rfind(L"timestamp", 0) == 0 || type == L"date";
    std::wstring text = Range(b, e);
    m_dateArgument = saved;
    return text;
  }

  // CAST(x AS type): the type as PostgreSQL names it.
  size_t Cast(RangeState& s, size_t i, size_t close) {
    size_t as = kNone;
    int depth = 0;
    for (size_t k = i + 2; k < close; ++k) {
      if (IsOp(T(k), L"(")) ++depth;
      if (IsOp(T(k), L")")) --depth;
      if (depth == 0 && IsWord(T(k), L"AS")) as = k;
    }
    if (as == kNone || as + 1 >= close) Unsupported(L"CAST without AS");
    bool text = false;
    size_t typeEnd = 0;
    const std::wstring type = MapType(m_toks, as + 1, close, &typeEnd, &text);
    if (typeEnd != close) Unsupported(L"CAST to " + T(as + 1).value);
    Emit(s, i, L"CAST(" + CastOperand(i + 2, as, type) + L" AS " + type + L")");
    return close + 1;
  }

  // STRING_AGG(value, separator) [WITHIN GROUP (ORDER BY ...)]:
  // string_agg(value as text, separator ORDER BY ...).
  size_t StringAgg(RangeState& s, size_t i, size_t close,
                   const std::vector<std::pair<size_t, size_t>>& args) {
    if (args.size() != 2) Unsupported(L"STRING_AGG without two arguments");
    std::wstring text = L"string_agg(CAST(" + Range(args[0].first, args[0].second) + L" AS text), " +
                        Range(args[1].first, args[1].second);
    size_t next = close + 1;
    if (Has(next + 2, s.e) && IsWord(T(next), L"WITHIN") && IsWord(T(next + 1), L"GROUP") &&
        IsOp(T(next + 2), L"(")) {
      const size_t groupClose = MatchParen(next + 2, s.e);
      if (!(next + 4 < groupClose && IsWord(T(next + 3), L"ORDER") && IsWord(T(next + 4), L"BY")))
        Unsupported(L"WITHIN GROUP without ORDER BY");
      text += L" ORDER BY " + Range(next + 5, groupClose);
      next = groupClose + 1;
    }
    Emit(s, i, text + L")");
    return next;
  }

  // sys.databases: the one database at the compatibility level the bridge reports.
  size_t SysView(RangeState& s, size_t i) {
    if (!IsWord(T(i + 2), L"databases")) Unsupported(L"sys." + T(i + 2).value);
    std::wstring text = L"(SELECT CAST(current_database() AS text) AS name, " +
                        std::to_wstring(kCompatibilityLevel) + L" AS compatibility_level)";
    const bool alias =
        Has(i + 3, s.e) &&
        (IsWord(T(i + 3), L"AS") ||
         (T(i + 3).kind != TokenKind::Operator &&
          !IsAnyWord(T(i + 3), {L"WHERE", L"JOIN", L"ORDER", L"GROUP", L"INNER", L"LEFT", L"CROSS"})));
    if (!alias) text += L" AS databases";
    Emit(s, i, text);
    return i + 3;
  }

  // SELECT [DISTINCT | ALL] [TOP n | TOP (n)] [PERCENT] [WITH TIES].
  size_t Select(RangeState& s, size_t i) {
    Emit(s, i, T(i).value);
    size_t j = i + 1;
    Block block;
    block.depth = s.depth;
    const bool distinct = Has(j, s.e) && IsWord(T(j), L"DISTINCT");
    if (Has(j, s.e) && (IsWord(T(j), L"DISTINCT") || IsWord(T(j), L"ALL"))) {
      Emit(s, j, T(j).value);
      ++j;
    }
    if (Has(j, s.e) && IsWord(T(j), L"TOP")) {
      std::wstring count;
      size_t k = j + 1;
      if (Has(k, s.e) && IsOp(T(k), L"(")) {
        const size_t close = MatchParen(k, s.e);
        count = L"(" + Range(k + 1, close) + L")";
        k = close + 1;
      } else if (Has(k, s.e) && (T(k).kind == TokenKind::Number || T(k).kind == TokenKind::Parameter)) {
        count = Range(k, k + 1);
        ++k;
      } else {
        Unsupported(L"TOP without a count");
      }
      if (Has(k, s.e) && IsWord(T(k), L"PERCENT")) {
        ++k;
        if (Has(k + 1, s.e) && IsWord(T(k), L"WITH") && IsWord(T(k + 1), L"TIES"))
          Unsupported(L"TOP ... PERCENT WITH TIES");
        block.limit = L" LIMIT " + TopPercent(k, s.e, count, distinct);
      } else if (Has(k + 1, s.e) && IsWord(T(k), L"WITH") && IsWord(T(k + 1), L"TIES")) {
        block.limit = L" FETCH FIRST " + count + L" ROWS WITH TIES";
        k += 2;
      } else {
        block.limit = L" LIMIT " + count;
      }
      j = k;
    }
    s.blocks.push_back(block);
    return j;
  }

  // TOP n PERCENT of the query block whose select list starts at `list`:
  // the rows of the same block counted, n percent of them rounded up.
  std::wstring TopPercent(size_t list, size_t e, const std::wstring& percent, bool distinct) {
    int depth = 0;
    size_t end = list, orderBy = kNone;
    for (; end < e; ++end) {
      const Token& t = T(end);
      if (IsOp(t, L"(")) ++depth;
      if (IsOp(t, L")") && --depth < 0) break;
      if (depth == 0 && (IsWord(t, L"UNION") || IsWord(t, L"EXCEPT") || IsWord(t, L"INTERSECT"))) break;
      if (depth == 0 && IsWord(t, L"ORDER") && orderBy == kNone) orderBy = end;
      if (depth == 0 && IsWord(t, L"INTO")) Unsupported(L"TOP ... PERCENT with INTO");
    }
    const size_t counted = orderBy == kNone ? end : orderBy;
    // The block is written twice: no parameters (they would be numbered twice)
    // and no PERCENT inside (each level would double the text).
    for (size_t k = list; k < counted; ++k) {
      if (T(k).kind == TokenKind::Parameter) Unsupported(L"TOP ... PERCENT of a query with parameters");
      if (IsWord(T(k), L"PERCENT")) Unsupported(L"TOP ... PERCENT inside TOP ... PERCENT");
    }
    return L"(SELECT CAST(ceil(count(*) * (" + percent + L") / 100.0) AS bigint) FROM (SELECT " +
           (distinct ? L"DISTINCT " : L"") + Range(list, counted) + L") AS rz_percent)";
  }

  // ---- LIKE ---------------------------------------------------------------------

  // Parentheses and CASE nested deeper than the server allows are refused
  // (the translator's own recursion is bounded by it).
  void CheckNesting() const {
    constexpr int kDeepest = 128;
    int parens = 0, cases = 0;
    for (const Token& t : m_toks) {
      if (IsOp(t, L"(")) ++parens;
      if (IsOp(t, L")")) --parens;
      if (IsWord(t, L"CASE")) ++cases;
      if (IsWord(t, L"END") && cases > 0) --cases;
      if (parens > kDeepest || cases > kDeepest)
        throw _com_error(
            DB_E_ERRORSINCOMMAND,
            L"Some part of your SQL statement is nested too deeply. Rewrite the query or break it up "
            L"into smaller queries.");
    }
  }

  // Finds every LIKE of the statement and the start of its left operand.
  void FindLikes() {
    for (size_t k = 0; k < m_toks.size(); ++k) {
      if (!IsWord(T(k), L"LIKE") || k == 0) continue;
      size_t last = k - 1;
      if (IsWord(T(last), L"NOT")) {
        if (last == 0) Unsupported(L"LIKE without an operand");
        --last;
      }
      const size_t start = ChainStart(last);
      if (start == kNone) Unsupported(L"LIKE without an operand");
      // The outermost LIKE whose operand starts there is found first when written.
      m_likes.emplace(start, k);
    }
  }

  // x [NOT] LIKE p [ESCAPE c] -> [NOT] rz_like(x, p[, c]).
  size_t Like(RangeState& s, size_t i, size_t like) {
    const size_t e = s.e;
    const bool negated = IsWord(T(like - 1), L"NOT");
    const size_t leftEnd = negated ? like - 1 : like;
    const std::wstring left = Range(i, leftEnd);  // ends before the LIKE: written plainly
    size_t p = like + 1;
    if (!Has(p, e)) Unsupported(L"LIKE without a pattern");
    const size_t patternEnd = ChainEnd(p, e);
    std::wstring text =
        std::wstring(negated ? L"NOT " : L"") + L"rz_like(" + left + L", " + Range(p, patternEnd);
    size_t next = patternEnd;
    if (Has(next + 1, e) && IsWord(T(next), L"ESCAPE")) {
      const size_t escEnd = PrimaryEnd(next + 1, e);
      text += L", " + Range(next + 1, escEnd);
      next = escEnd;
    }
    Emit(s, i, text + L")");
    return next;
  }

  // ---- operands -----------------------------------------------------------------

  // The end (exclusive) of the operand that starts at `i`: a literal, a
  // (qualified) name, a call, a parenthesised expression or a CASE.
  size_t PrimaryEnd(size_t i, size_t e) const {
    while (Has(i + 1, e) && (IsOp(T(i), L"-") || IsOp(T(i), L"+"))) ++i;  // signs
    if (!Has(i, e)) return i;
    const Token& t = T(i);
    if (IsOp(t, L"(")) return MatchParen(i, e) + 1;
    if (IsOp(t, L"{")) {
      for (size_t k = i; k < e; ++k)
        if (IsOp(T(k), L"}")) return k + 1;
      return e;
    }
    if (IsWord(t, L"CASE")) {
      int depth = 0;
      for (size_t k = i; k < e; ++k) {
        if (IsWord(T(k), L"CASE")) ++depth;
        if (IsWord(T(k), L"END") && --depth == 0) return k + 1;
      }
      return e;
    }
    if (tsql::IsName(t)) {
      size_t k = tsql::SkipName(m_toks, i, e);
      if (Has(k, e) && IsOp(T(k), L"(")) {
        k = MatchParen(k, e) + 1;
        if (Has(k + 2, e) && IsWord(T(k), L"WITHIN") && IsOp(T(k + 2), L"(")) k = MatchParen(k + 2, e) + 1;
        if (Has(k + 1, e) && IsWord(T(k), L"OVER") && IsOp(T(k + 1), L"(")) k = MatchParen(k + 1, e) + 1;
      }
      return k;
    }
    return i + 1;
  }

  // The end of the arithmetic chain that starts at `i` (operands joined by + - * / % ||).
  size_t ChainEnd(size_t i, size_t e) const {
    size_t k = PrimaryEnd(i, e);
    while (Has(k + 1, e) && IsArithmetic(T(k))) k = PrimaryEnd(k + 1, e);
    return k;
  }

  // The first token of the operand that ends with token `last`; kNone when none ends there.
  size_t PrimaryStart(size_t last) const {
    const Token& t = T(last);
    if (IsOp(t, L")")) {
      int depth = 0;
      size_t k = last;
      while (true) {
        if (IsOp(T(k), L")")) ++depth;
        if (IsOp(T(k), L"(") && --depth == 0) break;
        if (k == 0) return kNone;
        --k;
      }
      // A call: its (qualified) name.
      if (k > 1 && IsWord(T(k - 1), L"OVER")) return PrimaryStart(k - 2);
      if (k > 0 && tsql::IsName(T(k - 1)) && !IsKeyword(T(k - 1))) return NameStart(k - 1);
      return k;
    }
    if (IsOp(t, L"}")) {
      for (size_t k = last; k-- > 0;)
        if (IsOp(T(k), L"{")) return k;
      return kNone;
    }
    if (IsWord(t, L"END")) {
      int depth = 0;
      for (size_t k = last + 1; k-- > 0;) {
        if (IsWord(T(k), L"END")) ++depth;
        if (IsWord(T(k), L"CASE") && --depth == 0) return k;
      }
      return kNone;
    }
    if (t.kind == TokenKind::Operator) return kNone;
    if (tsql::IsName(t)) {
      if (IsKeyword(t)) return kNone;
      return NameStart(last);
    }
    return last;
  }

  size_t NameStart(size_t last) const {
    size_t k = last;
    while (k >= 2 && IsOp(T(k - 1), L".") && tsql::IsName(T(k - 2))) k -= 2;
    while (k >= 3 && IsOp(T(k - 1), L".") && IsOp(T(k - 2), L".") && tsql::IsName(T(k - 3))) k -= 3;
    return k;
  }

  static bool IsKeyword(const Token& t) {
    return IsAnyWord(t, {L"AND",     L"OR",       L"NOT",    L"WHERE",  L"ON",   L"WHEN", L"THEN",
                         L"ELSE",    L"HAVING",   L"SELECT", L"BY",     L"IN",   L"IS",   L"EXISTS",
                         L"BETWEEN", L"LIKE",     L"FROM",   L"AS",     L"CASE", L"SET",  L"ESCAPE",
                         L"RETURN",  L"DISTINCT", L"TOP",    L"VALUES", L"INTO", L"JOIN", L"UNION"});
  }

  // Whether tokens [b, e) name a column (a name that is no function, keyword or type).
  bool HasColumn(size_t b, size_t e) const {
    for (size_t k = b; k < e; ++k) {
      const Token& t = T(k);
      if (!tsql::IsName(t) || IsKeyword(t) || IsAnyWord(t, {L"WHEN", L"END", L"NULL", L"CURRENT_TIMESTAMP"}))
        continue;
      if (k + 1 < e && (IsOp(T(k + 1), L"(") || IsOp(T(k + 1), L"."))) continue;  // a call, or dbo.
      if (k > b && IsWord(T(k - 1), L"AS")) continue;                             // CAST(... AS type)
      return true;
    }
    return false;
  }

  // The start of the arithmetic chain that ends with token `last`.
  size_t ChainStart(size_t last) const {
    size_t start = PrimaryStart(last);
    while (start != kNone && start >= 2 && IsArithmetic(T(start - 1))) {
      const size_t before = PrimaryStart(start - 2);
      if (before == kNone) break;
      start = before;
    }
    return start;
  }

  // The type of the chain that ends just before operator `op`: text when any
  // of its operands is, else a date when one is, else the first known type.
  Type ChainType(size_t op) const {
    if (op == 0) return Type::Unknown;
    const size_t last = op - 1;
    size_t start = PrimaryStart(last);
    if (start == kNone) return Type::Unknown;
    Type result = OperandType(start, last + 1);
    while (start >= 2 && IsArithmetic(T(start - 1))) {
      const size_t before = PrimaryStart(start - 2);
      if (before == kNone) break;
      const Type t = OperandType(before, start - 1);
      if (t == Type::Text || (t == Type::Date && result != Type::Text) || result == Type::Unknown) result = t;
      start = before;
    }
    return result;
  }

  // The type of the operand [b, e) (one primary, or a chain).
  Type OperandType(size_t b, size_t e) const {
    while (b + 1 < e && (IsOp(T(b), L"-") || IsOp(T(b), L"+"))) ++b;  // signs
    if (b >= e) return Type::Unknown;
    const size_t first = PrimaryEnd(b, e);
    if (first < e) {
      // A chain: text if any operand is.
      Type result = Type::Unknown;
      size_t k = b;
      while (k < e) {
        const size_t end = PrimaryEnd(k, e);
        const Type t = OperandType(k, end);
        if (t == Type::Text) return Type::Text;
        if (t == Type::Date || result == Type::Unknown) result = t;
        if (end >= e || !IsArithmetic(T(end))) break;
        k = end + 1;
      }
      return result;
    }
    const Token& t = T(b);
    switch (t.kind) {
      case TokenKind::String:
        return Type::Text;
      case TokenKind::Number:
        return Type::Number;
      case TokenKind::Parameter:
      case TokenKind::Variable:
        return Type::Unknown;
      case TokenKind::SysVariable:
        return Type::Number;
      default:
        break;
    }
    if (IsOp(t, L"(")) {
      if (Has(b + 1, e) && IsWord(T(b + 1), L"SELECT")) return Type::Unknown;
      return OperandType(b + 1, e - 1);
    }
    if (IsOp(t, L"{")) return Type::Date;
    if (IsWord(t, L"CASE")) {
      for (size_t k = b; k < e; ++k)
        if (IsWord(T(k), L"THEN")) return OperandType(k + 1, PrimaryEnd(k + 1, e));
      return Type::Unknown;
    }
    if (IsWord(t, L"CURRENT_TIMESTAMP")) return Type::Date;
    const size_t nameEnd = tsql::IsName(t) ? tsql::SkipName(m_toks, b, e) : b + 1;
    if (nameEnd < e && IsOp(T(nameEnd), L"(")) {
      const Token& fn = T(nameEnd - 1);
      if (IsTextFunction(fn)) return Type::Text;
      if (IsNumberFunction(fn)) return Type::Number;
      if (IsDateFunction(fn)) return Type::Date;
      const size_t close = MatchParen(nameEnd, e);
      if (IsAnyWord(fn, {L"ISNULL", L"COALESCE", L"MIN", L"MAX", L"NULLIF"}) && nameEnd + 1 < close)
        return OperandType(nameEnd + 1, PrimaryEnd(nameEnd + 1, close));
      if (IsAnyWord(fn, {L"CAST", L"CONVERT"})) {
        for (size_t k = nameEnd + 1; k < close; ++k) {
          if (IsAnyWord(T(k), {L"NVARCHAR", L"VARCHAR", L"NCHAR", L"CHAR", L"NTEXT", L"TEXT"}))
            return Type::Text;
          if (IsAnyWord(T(k), {L"DATETIME", L"DATE", L"SMALLDATETIME", L"DATETIME2"})) return Type::Date;
          if (IsAnyWord(T(k), {L"INT", L"BIGINT", L"SMALLINT", L"TINYINT", L"FLOAT", L"REAL", L"DECIMAL",
                               L"NUMERIC", L"BIT", L"MONEY"}))
            return Type::Number;
        }
      }
      return Type::Unknown;
    }
    if (nameEnd == e && tsql::IsName(t)) return ColumnType(b, e);
    return Type::Unknown;
  }

  // The type of the column named by tokens [b, e) (c, t.c, dbo.t.c).
  Type ColumnType(size_t b, size_t e) const {
    const std::wstring column = tsql::BareName(T(e - 1));
    if (e - b >= 3) {
      const std::wstring qualifier = rz::ToUpper(tsql::BareName(T(e - 3)));
      for (const auto& src : m_scope) {
        if (src.alias == qualifier)
          return src.table.empty() ? Type::Unknown : TableColumnType(src.table, column);
      }
      return TableColumnType(qualifier, column);
    }
    for (const auto& src : m_scope) {
      if (src.table.empty()) continue;
      const Type t = TableColumnType(src.table, column);
      if (t != Type::Unknown) return t;
    }
    return Type::Unknown;
  }

  // `table` in upper case, as TablesNamed gives it.
  Type TableColumnType(const std::wstring& table, const std::wstring& column) const {
    if (auto created = m_created.find(table); created != m_created.end()) {
      auto c = created->second.find(rz::ToUpper(column));
      return c == created->second.end() ? Type::Unknown : c->second;
    }
    if (!m_catalog) return Type::Unknown;
    // The catalog takes the table as the statement names it.
    std::wstring written = table;
    for (size_t k = m_stmtB; k < m_stmtE; ++k) {
      if (tsql::IsName(T(k)) && rz::EqualsNoCase(tsql::BareName(T(k)), table)) {
        written = T(k).kind == TokenKind::TempName ? T(k).value : tsql::BareName(T(k));
        break;
      }
    }
    const std::string type = m_catalog->ColumnType(rz::ToUtf8(written), rz::ToUtf8(column));
    if (TypeOfCatalogName(type) == Type::Date) m_dateKind = type;
    return TypeOfCatalogName(type);
  }

  // ---- the pinyin function -------------------------------------------------------

  static std::wstring DollarQuoted(const std::wstring& body) {
    if (body.find(L"$rz$") != std::wstring::npos) Unsupported(L"a name with $rz$");
    return L"$rz$" + body + L"$rz$";
  }

  static std::wstring PinyinFunction();
  static std::wstring PinyinFullFunction();

  std::vector<Token> m_toks;
  Catalog* m_catalog;
  size_t m_stmtB = 0, m_stmtE = 0;
  int m_params = 0;
  std::vector<tsql::Source> m_scope;
  std::map<std::wstring, std::map<std::wstring, Type>> m_created;  // SELECT INTO tables of the batch
  std::map<size_t, size_t> m_likes;                                // left operand start -> LIKE
  bool m_dateArgument = false;
  std::map<size_t, size_t> m_inList;  // a ',' or '(' of a list of literals -> where the list starts
  mutable std::string m_dateKind;  // the catalog's type of the date column last typed  // writing an argument
                                   // that the server reads as a date
};

#include "providers/tsql/PinyinInitials.inc"
static_assert(sizeof kPinyinInitials == 0x9FA5 - 0x4E00 + 2);

// fnCHNGetPYFirstLetter as the server's body computes it: each character of
// U+4E00..U+9FA5 gives its initial (from the table of readings), any other
// character itself; NULL gives ''; the text is cut to 4000 characters; the
// body's LEN/RIGHT loop, which does not see trailing blanks, moves past one
// character plus as many characters as the text has trailing blanks in each
// step.
std::wstring Translator::PinyinFunction() {
  std::wstring readings;
  for (const char* c = kPinyinInitials; *c; ++c) readings += static_cast<wchar_t>(*c);
  return L"CREATE FUNCTION fnchngetpyfirstletter(str text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE "
         L"AS $rz$\n"
         L"SELECT coalesce(string_agg(CASE WHEN ascii(t.c) BETWEEN 19968 AND 40869"
         L" AND substr(r.tab, ascii(t.c) - 19967, 1) <> '.' THEN substr(r.tab, ascii(t.c) - 19967, 1)"
         L" ELSE t.c END, '' ORDER BY t.i), '')\n"
         L"FROM (SELECT left(str, 4000) AS s) a\n"
         L"CROSS JOIN LATERAL (SELECT length(a.s) - length(rtrim(a.s, ' ')) AS tb) b\n"
         L"CROSS JOIN (SELECT text '" +
         readings +
         L"' AS tab) r\n"
         L"CROSS JOIN LATERAL unnest(string_to_array(a.s, NULL)) WITH ORDINALITY AS t(c, i)\n"
         L"WHERE t.i <= length(a.s) - b.tb AND (t.i - 1) % (1 + b.tb) = 0\n"
         L"$rz$";
}

// fnCHNGetPYFull as the server's body computes it: each character its
// toneless reading from the reading table the library fills before it
// creates the function (tblPinyinReading: Code, PY), any other character
// itself; the body's loop as in PinyinFunction.
std::wstring Translator::PinyinFullFunction() {
  return L"CREATE FUNCTION fnchngetpyfull(str text) RETURNS text LANGUAGE sql STABLE PARALLEL SAFE AS $rz$\n"
         L"SELECT coalesce(string_agg(coalesce((SELECT p.py FROM tblpinyinreading p WHERE p.code = "
         L"ascii(t.c)),"
         L" t.c), '' ORDER BY t.i), '')\n"
         L"FROM (SELECT left(str, 4000) AS s) a\n"
         L"CROSS JOIN LATERAL (SELECT length(a.s) - length(rtrim(a.s, ' ')) AS tb) b\n"
         L"CROSS JOIN LATERAL unnest(string_to_array(a.s, NULL)) WITH ORDINALITY AS t(c, i)\n"
         L"WHERE t.i <= length(a.s) - b.tb AND (t.i - 1) % (1 + b.tb) = 0\n"
         L"$rz$";
}

}  // namespace

std::vector<Statement> Translate(const std::wstring& sqlServerText, Catalog* catalog) {
  return Translator(sqlServerText, catalog).Run();
}

std::vector<std::string> SetupStatements() {
  std::vector<std::string> out;
  out.push_back(
      "CREATE COLLATION IF NOT EXISTS rz_ci (provider = icu, locale = 'und-u-ks-level2', deterministic = "
      "false)");
  // Date texts the translator leaves to the server (beside an expression of
  // unknown type) are read month first, as the server reads them; new
  // sessions of the database take it (a login that does not own the
  // database keeps the server's default).
  out.push_back(
      "DO $rz$BEGIN EXECUTE format('ALTER DATABASE %I SET datestyle TO ''ISO, MDY''', current_database()); "
      "EXCEPTION WHEN insufficient_privilege THEN NULL; END$rz$");
  // DATEDIFF counts the boundaries of its unit between two instants.
  const struct {
    const char* unit;
    const char* body;
  } kDiffs[] = {
      {"year", "extract(year from b) - extract(year from a)"},
      {"quarter",
       "extract(year from b) * 4 + extract(quarter from b) - extract(year from a) * 4 - "
       "extract(quarter from a)"},
      {"month",
       "extract(year from b) * 12 + extract(month from b) - extract(year from a) * 12 - "
       "extract(month from a)"},
      {"day", "b::date - a::date"},
      {"week", "((b::date - extract(dow from b)::integer) - (a::date - extract(dow from a)::integer)) / 7"},
      {"hour", "(b::date - a::date)::bigint * 24 + extract(hour from b) - extract(hour from a)"},
      {"minute",
       "(b::date - a::date)::bigint * 1440 + extract(hour from b) * 60 + extract(minute from b) - "
       "extract(hour from a) * 60 - extract(minute from a)"},
      {"second",
       "(b::date - a::date)::bigint * 86400 + floor(extract(epoch from b::time)) - "
       "floor(extract(epoch from a::time))"},
      {"millisecond",
       "(b::date - a::date)::bigint * 86400000 + floor(extract(epoch from b::time) * 1000) - "
       "floor(extract(epoch from a::time) * 1000)"},
  };
  for (const auto& d : kDiffs) {
    out.push_back(std::string("CREATE OR REPLACE FUNCTION rz_datediff_") + d.unit +
                  "(a timestamp, b timestamp) RETURNS integer LANGUAGE sql IMMUTABLE PARALLEL SAFE AS "
                  "$rz$SELECT CAST(" +
                  d.body + " AS integer)$rz$");
  }
  // DATEPART's week (week 1 holds 1 January, weeks start on Sunday) and
  // millisecond (below the second).
  out.push_back(
      "CREATE OR REPLACE FUNCTION rz_datepart_week(a timestamp) RETURNS integer LANGUAGE sql IMMUTABLE "
      "PARALLEL "
      "SAFE AS $rz$SELECT CAST(floor((extract(doy from a) + extract(dow from date_trunc('year', a)) + 6) / "
      "7) AS "
      "integer)$rz$");
  out.push_back(
      "CREATE OR REPLACE FUNCTION rz_datepart_millisecond(a timestamp) RETURNS integer LANGUAGE sql "
      "IMMUTABLE "
      "PARALLEL SAFE AS $rz$SELECT CAST(floor(extract(milliseconds from a) - 1000 * floor(extract(second "
      "from "
      "a))) AS integer)$rz$");
  // SQL Server's LIKE pattern as an anchored regular expression: % and _,
  // the classes [abc], [a-z], [^a], the escape character; anything else
  // stands for itself.
  out.push_back(R"(CREATE OR REPLACE FUNCTION rz_like_regex(p text, esc text DEFAULT NULL) RETURNS text
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $rz$
DECLARE
  q text COLLATE "C" := p;
  r text COLLATE "C" := '';
  i integer := 1;
  n integer := length(p);
  c text COLLATE "C";
  j integer;
  cls text COLLATE "C";
  body text COLLATE "C";
  lo text COLLATE "C";
  hi text COLLATE "C";
  neg boolean;
  k integer;
BEGIN
  IF q IS NULL THEN RETURN NULL; END IF;
  WHILE i <= n LOOP
    c := substr(q, i, 1);
    IF esc IS NOT NULL AND c = esc AND i < n THEN
      i := i + 1;
      r := r || regexp_replace(substr(q, i, 1), '([.^$*+?()\[\]{}|\\-])', '\\\1', 'g');
    ELSIF c = '%' THEN
      r := r || '.*';
    ELSIF c = '_' THEN
      r := r || '.';
    ELSIF c = '[' AND strpos(substr(q, i + 2), ']') > 0 THEN
      j := i + 1 + strpos(substr(q, i + 2), ']');
      cls := substr(q, i + 1, j - i - 1);
      neg := left(cls, 1) = '^';
      IF neg THEN cls := substr(cls, 2); END IF;
      body := '';
      k := 1;
      WHILE k <= length(cls) LOOP
        lo := substr(cls, k, 1);
        IF k + 2 <= length(cls) AND substr(cls, k + 1, 1) = '-' THEN
          hi := substr(cls, k + 2, 1);
          -- A reversed range holds no character.
          IF lo <= hi THEN
            body := body || regexp_replace(lo, '([\\\[\]^-])', '\\\1') || '-' ||
                    regexp_replace(hi, '([\\\[\]^-])', '\\\1');
          END IF;
          k := k + 3;
        ELSE
          body := body || regexp_replace(lo, '([\\\[\]^-])', '\\\1');
          k := k + 1;
        END IF;
      END LOOP;
      IF body = '' THEN
        r := r || CASE WHEN neg THEN '.' ELSE '(?!)' END;
      ELSE
        r := r || CASE WHEN neg THEN '[^' ELSE '[' END || body || ']';
      END IF;
      i := j;
    ELSE
      r := r || regexp_replace(c, '([.^$*+?()\[\]{}|\\-])', '\\\1', 'g');
    END IF;
    i := i + 1;
  END LOOP;
  RETURN '^(?:' || r || ')$';
END
$rz$)");
  // CHARINDEX(what, text[, start]) under the case-insensitive collation: the
  // position of `what` in `text` from `start` (below 1 counts as 1), 0 when
  // it is not there.
  out.push_back(
      "CREATE OR REPLACE FUNCTION rz_charindex(a text, b text, start integer DEFAULT 1) RETURNS integer "
      "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $rz$SELECT CASE WHEN strpos(substr(lower(b COLLATE rz_ci) "
      "COLLATE "
      "\"C\", greatest(start, 1)), lower(a COLLATE rz_ci) COLLATE \"C\") = 0 THEN 0 ELSE "
      "strpos(substr(lower(b "
      "COLLATE rz_ci) COLLATE \"C\", greatest(start, 1)), lower(a COLLATE rz_ci) COLLATE \"C\") + "
      "greatest(start, "
      "1) - 1 END$rz$");
  // LIKE under the database's case-insensitive collation: both sides folded
  // with ICU, the pattern matched as a regular expression.
  out.push_back(
      "CREATE OR REPLACE FUNCTION rz_like(s text, p text, esc text DEFAULT NULL) RETURNS boolean LANGUAGE "
      "sql "
      "IMMUTABLE PARALLEL SAFE AS $rz$SELECT (lower(s COLLATE rz_ci) COLLATE \"C\") ~ "
      "rz_like_regex(lower(p COLLATE rz_ci) COLLATE \"C\", lower(esc COLLATE rz_ci) COLLATE \"C\")$rz$");
  // The custom-field function: the values of one field of one record, each
  // as <tag>value</tag>, in the collation's order; NULL without values.
  out.push_back(
      "DO $rz$BEGIN SET LOCAL check_function_bodies = off; "
      "CREATE OR REPLACE FUNCTION selectcustfield62(field text, parent text, tag text) RETURNS text "
      "LANGUAGE sql STABLE PARALLEL SAFE AS $f$SELECT string_agg('<' || tag || '>' || v.fieldvalue || '</' "
      "|| "
      "tag || '>', '' ORDER BY v.fieldvalue COLLATE rz_ci) FROM tblcustomfieldvalues v WHERE v.parentid = "
      "parent COLLATE rz_ci AND v.fieldname = field COLLATE rz_ci$f$; END$rz$");
  return out;
}

}  // namespace pg_dialect
