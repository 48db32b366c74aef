// The statements of a T-SQL batch and the tables each one names, read from
// its tokens (see Tokenizer.h). Shared by the dialect bridges.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "providers/tsql/Tokenizer.h"

namespace tsql {

// Throws _com_error(DB_E_ERRORSINCOMMAND) "SQL Server dialect: cannot
// translate <construct>".
[[noreturn]] void Unsupported(const std::wstring& construct);

// A token that names something: a word, [bracketed], "quoted" or #temp name.
bool IsName(const Token& t);
// The bare name of a name token, brackets and quotes removed ("" inside
// quotes standing for one).
std::wstring BareName(const Token& t);
// The unit that a date part name or abbreviation of DATEDIFF and DATEADD
// stands for ("year", "quarter", "month", "day", "week", "hour", "minute",
// "second", "millisecond"); null for any other word.
const wchar_t* CanonicalUnit(std::wstring_view unit);
// Words that begin a statement in a batch.
bool IsStarter(const Token& t);

// The ')' that closes the '(' at `open`, before `end`; fails when there is none.
size_t MatchParen(const std::vector<Token>& tokens, size_t open, size_t end);
// Past a possibly qualified name (a.b.c, a..b) that starts at `i`; fails when
// there is no name there.
size_t SkipName(const std::vector<Token>& tokens, size_t i, size_t end);

// Where the statement that starts at token `s` ends (exclusive; a ';' is not
// part of it). Batches need no ';' between statements: a statement ends where
// a word that starts another one appears outside parentheses, and the body of
// CREATE FUNCTION, PROCEDURE or TRIGGER runs to the end of the batch.
size_t StatementEnd(const std::vector<Token>& tokens, size_t s);

// A table named in a statement: after FROM, JOIN, UPDATE or INTO, or after a
// comma of a FROM list; with its alias. A derived table has an alias only.
struct Source {
  std::wstring table;  // upper case, without its schema; empty for a derived table
  std::wstring alias;  // upper case; the table's name when it has no alias
};
std::vector<Source> TablesNamed(const std::vector<Token>& tokens, size_t b, size_t e);

}  // namespace tsql
