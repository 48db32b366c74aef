// The tokenizer of the dialect bridge: splits SQL Server text into tokens so
// that rewrites never look inside literals, names or comments.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsql {

enum class TokenKind {
  Word,         // keyword or plain identifier: letters, digits, '_', '$'
  Bracketed,    // [name]; text() is the name with "]]" undone
  Quoted,       // "name", kept as written
  TempName,     // #name or ##name
  Variable,     // @name
  SysVariable,  // @@name
  String,       // '...' ; national() when written N'...'
  Number,       // 12, 1.5, 1e3, 0x1F
  Parameter,    // ?
  Operator,     // punctuation and operators: ( ) , . ; = <> <= >= != + - * / % || { } ...
};

struct Token {
  TokenKind kind;
  size_t begin = 0;        // offset of the first character in the source
  size_t end = 0;          // one past the last character
  size_t triviaBegin = 0;  // start of the blanks and comments before the token
  bool national = false;   // N'...'
  std::wstring value;      // the string's content (quotes undone), the bracketed name, else the source text
};

// Splits the text into tokens. Blanks and comments are not tokens; each token
// records where the trivia before it starts, so that unchanged text can be
// copied through as written. Throws _com_error(DB_E_ERRORSINCOMMAND) for an
// unterminated literal, name or comment.
std::vector<Token> Tokenize(std::wstring_view text);

// True when the token is the word `word` (ASCII, case ignored).
bool IsWord(const Token& t, std::wstring_view word);
// True when the token is the operator `op`.
bool IsOp(const Token& t, std::wstring_view op);

// The parts of tokens[b, e) between the commas of its own parenthesis level,
// as [begin, end) ranges; none when the range is empty.
std::vector<std::pair<size_t, size_t>> SplitAtTopLevelCommas(const std::vector<Token>& tokens, size_t b,
                                                             size_t e);

}  // namespace tsql
