#include "providers/tsql/Tokenizer.h"

#include <cwctype>

#include "platform/com/ComError.h"

namespace tsql {
namespace {

[[noreturn]] void Fail(const std::wstring& what) {
  throw _com_error(DB_E_ERRORSINCOMMAND, L"SQL Server dialect: " + what);
}

bool IsWordStart(wchar_t c) { return c == L'_' || std::iswalpha(static_cast<wint_t>(c)) || c > 0x7F; }
bool IsWordChar(wchar_t c) {
  return c == L'_' || c == L'$' || (c >= L'0' && c <= L'9') || std::iswalpha(static_cast<wint_t>(c)) ||
         c > 0x7F;
}
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// Past the blanks and comments (-- to the end of the line, /* */ nested as on
// the server) that start at `i`.
size_t SkipTrivia(std::wstring_view s, size_t i) {
  const size_t n = s.size();
  while (i < n) {
    if (std::iswspace(static_cast<wint_t>(s[i]))) {
      ++i;
    } else if (s[i] == L'-' && i + 1 < n && s[i + 1] == L'-') {
      while (i < n && s[i] != L'\n') ++i;
    } else if (s[i] == L'/' && i + 1 < n && s[i + 1] == L'*') {
      int depth = 0;
      do {
        if (i + 1 < n && s[i] == L'/' && s[i + 1] == L'*') {
          ++depth;
          i += 2;
        } else if (i + 1 < n && s[i] == L'*' && s[i + 1] == L'/') {
          --depth;
          i += 2;
        } else if (i < n) {
          ++i;
        } else {
          Fail(L"unterminated comment");
        }
      } while (depth > 0);
    } else {
      break;
    }
  }
  return i;
}

// Reads the inside of a literal or name from `i` (past its opening quote) to
// its closing `quote`, where a doubled quote stands for one; appends the
// inside to `value` when given. Returns the index past the closing quote.
size_t ReadQuoted(std::wstring_view s, size_t i, wchar_t quote, std::wstring* value,
                  const wchar_t* unterminated) {
  const size_t n = s.size();
  while (true) {
    if (i >= n) Fail(unterminated);
    if (s[i] == quote) {
      if (i + 1 < n && s[i + 1] == quote) {
        if (value) *value += quote;
        i += 2;
        continue;
      }
      return i + 1;
    }
    if (value) *value += s[i];
    ++i;
  }
}

// #name, ##name, @name, @@name from `i`; the index past it.
size_t ReadPrefixedName(std::wstring_view s, size_t i, Token& t) {
  const wchar_t c = s[i];
  size_t j = i + 1;
  if (j < s.size() && s[j] == c) ++j;
  const size_t nameStart = j;
  while (j < s.size() && IsWordChar(s[j])) ++j;
  if (j == nameStart) Fail(std::wstring(L"stray '") + c + L"'");
  t.kind =
      c == L'#' ? TokenKind::TempName : (nameStart - i == 2 ? TokenKind::SysVariable : TokenKind::Variable);
  return j;
}

// 12, 1.5, .5, 1e3, 0x1F from `i`; the index past it.
size_t ReadNumber(std::wstring_view s, size_t i) {
  const size_t n = s.size();
  if (s[i] == L'0' && i + 1 < n && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
    i += 2;
    while (i < n && std::iswxdigit(static_cast<wint_t>(s[i]))) ++i;
    return i;
  }
  while (i < n && IsDigit(s[i])) ++i;
  if (i < n && s[i] == L'.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == L'e' || s[i] == L'E')) {
    size_t j = i + 1;
    if (j < n && (s[j] == L'+' || s[j] == L'-')) ++j;
    if (j < n && IsDigit(s[j])) {
      i = j;
      while (i < n && IsDigit(s[i])) ++i;
    }
  }
  return i;
}

// An operator of one character, or of two: <= >= <> != !< !> || ==.
size_t ReadOperator(std::wstring_view s, size_t i) {
  static const wchar_t* const kTwo[] = {L"<=", L">=", L"<>", L"!=", L"!<", L"!>", L"||", L"=="};
  if (i + 1 < s.size()) {
    for (const wchar_t* op : kTwo)
      if (s[i] == op[0] && s[i + 1] == op[1]) return i + 2;
  }
  return i + 1;
}

// Reads the token that starts at `i` into `t` (its kind, national and
// value); returns the index past it.
size_t ReadToken(std::wstring_view s, size_t i, Token& t) {
  const size_t n = s.size();
  wchar_t c = s[i];
  if ((c == L'N' || c == L'n') && i + 1 < n && s[i + 1] == L'\'') {
    t.national = true;
    ++i;
    c = L'\'';
  }
  if (c == L'\'') {
    t.kind = TokenKind::String;
    return ReadQuoted(s, i + 1, L'\'', &t.value, L"unterminated string literal");
  }
  if (c == L'[') {
    t.kind = TokenKind::Bracketed;
    return ReadQuoted(s, i + 1, L']', &t.value, L"unterminated [name]");
  }
  if (c == L'?') {
    t.kind = TokenKind::Parameter;
    t.value = L"?";
    return i + 1;
  }
  // The others keep their source text as value.
  if (c == L'"') {
    t.kind = TokenKind::Quoted;
    i = ReadQuoted(s, i + 1, L'"', nullptr, L"unterminated \"name\"");
  } else if (c == L'#' || c == L'@') {
    i = ReadPrefixedName(s, i, t);
  } else if (IsDigit(c) || (c == L'.' && i + 1 < n && IsDigit(s[i + 1]))) {
    t.kind = TokenKind::Number;
    i = ReadNumber(s, i);
  } else if (IsWordStart(c)) {
    t.kind = TokenKind::Word;
    while (i < n && IsWordChar(s[i])) ++i;
  } else {
    t.kind = TokenKind::Operator;
    i = ReadOperator(s, i);
  }
  t.value.assign(s.substr(t.begin, i - t.begin));
  return i;
}

}  // namespace

bool IsWord(const Token& t, std::wstring_view word) {
  if (t.kind != TokenKind::Word || t.value.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(t.value[i]) != AsciiUpper(word[i])) return false;
  }
  return true;
}

bool IsOp(const Token& t, std::wstring_view op) { return t.kind == TokenKind::Operator && t.value == op; }

std::vector<std::pair<size_t, size_t>> SplitAtTopLevelCommas(const std::vector<Token>& tokens, size_t b,
                                                             size_t e) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = b;
  int depth = 0;
  for (size_t i = b; i < e; ++i) {
    if (IsOp(tokens[i], L"(")) ++depth;
    if (IsOp(tokens[i], L")")) --depth;
    if (depth == 0 && IsOp(tokens[i], L",")) {
      parts.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (e > b) parts.emplace_back(start, e);
  return parts;
}

std::vector<Token> Tokenize(std::wstring_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (true) {
    const size_t trivia = i;
    i = SkipTrivia(s, i);
    if (i >= s.size()) break;
    Token t;
    t.triviaBegin = trivia;
    t.begin = i;
    i = ReadToken(s, i, t);
    t.end = i;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace tsql
