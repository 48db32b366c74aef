#include "RIZavazo/listing/ChineseSorting.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string_view>

#include "RIZavazo/schema/SQLText.h"

namespace {

// Whether the function is in place, for the whole process.
std::atomic<bool> s_created{false};

// The databases (connection targets) that have the function.
std::mutex s_targetsMutex;
std::set<std::wstring>& CreatedTargets() {
  static std::set<std::wstring> targets;
  return targets;
}

// One row of the letter table: a pinyin initial and the last character of
// that initial under the Chinese (PRC) collation.
struct LetterBoundary {
  wchar_t letter;
  wchar_t boundary;
};

// A to Z without I, U and V, which begin no pinyin reading.
constexpr LetterBoundary kLetters[] = {
    {L'A', L'\u9A41'}, {L'B', L'\u7C3F'}, {L'C', L'\u932F'}, {L'D', L'\u9D7D'}, {L'E', L'\u6A32'},
    {L'F', L'\u9C12'}, {L'G', L'\u8142'}, {L'H', L'\u593B'}, {L'J', L'\u6508'}, {L'K', L'\u7A52'},
    {L'L', L'\u9C73'}, {L'M', L'\u65C0'}, {L'N', L'\u685B'}, {L'O', L'\u6F1A'}, {L'P', L'\u66DD'},
    {L'Q', L'\u56D5'}, {L'R', L'\u9DB8'}, {L'S', L'\u8736'}, {L'T', L'\u7C5C'}, {L'W', L'\u9DA9'},
    {L'X', L'\u9442'}, {L'Y', L'\u97FB'}, {L'Z', L'\u505A'},
};

bool IsIdentifierChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'@' || c == L'#' || c == L'$' || c > 0x7F;
}

}  // namespace

ChineseSorting::ChineseSorting() : m_functionName(L"fnCHNGetPYFirstLetter") {}

ChineseSorting::~ChineseSorting() = default;

bool ChineseSorting::IsCreated() { return s_created.load(std::memory_order_relaxed); }

void ChineseSorting::SetCreated(bool created) { s_created.store(created, std::memory_order_relaxed); }

bool ChineseSorting::IsCreatedFor(const std::wstring& target) {
  std::lock_guard<std::mutex> lock(s_targetsMutex);
  return CreatedTargets().count(target) != 0;
}

void ChineseSorting::SetCreatedFor(const std::wstring& target, bool created) {
  std::lock_guard<std::mutex> lock(s_targetsMutex);
  if (created)
    CreatedTargets().insert(target);
  else
    CreatedTargets().erase(target);
}

std::wstring ChineseSorting::AdaptCondition(std::wstring condition) {
  return IsCreated() ? Rewrite(condition) : condition;
}

std::wstring ChineseSorting::AdaptCondition(std::wstring condition, const std::wstring& target) {
  return IsCreatedFor(target) ? Rewrite(condition) : condition;
}

std::wstring ChineseSorting::Rewrite(const std::wstring& condition) const {
  // The name columns as the library's constraints write them (alias.field)
  // and in the bracketed form, each followed by LIKE; each becomes
  // dbo.fn(column) LIKE. Text inside literals is never rewritten.
  static constexpr std::wstring_view kLikes[] = {
      L"[tblPatient].LastName LIKE",
      L"[tblPatient].FirstName LIKE",
      L"tblPatient.LastName LIKE",
      L"tblPatient.FirstName LIKE",
  };
  static constexpr size_t kLikeWord = 5;  // " LIKE"

  const std::wstring_view text(condition);
  // The first place at or after `from` where `like` stands; an unbracketed
  // name must start a name of its own, not end a longer one.
  auto find = [&](std::wstring_view like, size_t from) {
    size_t at = FindOutsideLiterals(text, like, from);
    while (at != std::wstring_view::npos && like.front() != L'[' && at > 0 &&
           (IsIdentifierChar(text[at - 1]) || text[at - 1] == L'.'))
      at = FindOutsideLiterals(text, like, at + 1);
    return at;
  };

  std::wstring result;
  result.reserve(condition.size() + 64);
  size_t done = 0;
  for (;;) {
    size_t at = std::wstring_view::npos;
    std::wstring_view like;
    for (std::wstring_view candidate : kLikes) {
      const size_t found = find(candidate, done);
      if (found < at) {
        at = found;
        like = candidate;
      }
    }
    if (at == std::wstring_view::npos) break;
    result.append(text.substr(done, at - done));
    const std::wstring_view column = like.substr(0, like.size() - kLikeWord);
    // The pattern: a string literal after LIKE ('' inside is one quote).
    size_t p = at + like.size();
    while (p < text.size() && text[p] == L' ') ++p;
    size_t q = p;
    if (q < text.size() && (text[q] == L'N' || text[q] == L'n') && q + 1 < text.size() &&
        text[q + 1] == L'\'')
      ++q;
    size_t end = std::wstring_view::npos;
    if (q < text.size() && text[q] == L'\'') {
      for (size_t k = q + 1; k < text.size(); ++k) {
        if (text[k] != L'\'') continue;
        if (k + 1 < text.size() && text[k + 1] == L'\'') {
          ++k;
          continue;
        }
        end = k + 1;
        break;
      }
    }
    if (end == std::wstring_view::npos) {
      // No literal to repeat: the initials alone, as before.
      result += L"dbo.";
      result += m_functionName;
      result += L"(";
      result += column;
      result += L") LIKE";
      done = at + like.size();
      continue;
    }
    const std::wstring_view pattern = text.substr(p, end - p);
    // Characters or initials: either may match.
    result += L"(";
    result += column;
    result += L" LIKE ";
    result += pattern;
    result += L" OR dbo.";
    result += m_functionName;
    result += L"(";
    result += column;
    result += L") LIKE ";
    result += pattern;
    result += L")";
    done = end;
  }
  result.append(text.substr(done));
  return result;
}

std::wstring ChineseSorting::GetDropStatement() {
  const std::wstring& n = m_functionName;
  return L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[" + n +
         L"]') AND type in (N'FN', N'IF', N'TF', N'FS', N'FT')) " + L"DROP FUNCTION [dbo].[" + n + L"] ";
}

std::wstring ChineseSorting::GetGrantStatement() {
  return L"GRANT EXEC ON dbo." + m_functionName + L" TO marvo ";
}

std::wstring ChineseSorting::GetTestStatement() {
  return L"EXEC dbo." + m_functionName + L" N'" + L"\u6D4B\u8BD5" + L"(Test)' ";
}

std::wstring ChineseSorting::GetCreateStatement() {
  std::wstring s;
  s.reserve(1200);
  s += L"Create FUNCTION dbo.";
  s += m_functionName;
  s += L" ";
  s += L"( ";
  s += L"@str NVARCHAR(4000) ";
  s += L") ";
  s += L"RETURNS NVARCHAR(4000) ";
  s += L"AS ";
  s += L"BEGIN ";

  s += L"DECLARE @WORD NCHAR(1),@PY NVARCHAR(4000) ";
  s += L"SET @PY='' ";
  s += L"WHILE LEN(@STR)>0 ";
  s += L"BEGIN ";
  s += L"SET @WORD=LEFT(@STR,1) ";

  // Characters of the CJK block U+4E00 to U+9FA5 become their initial.
  s += L"SET @PY=@PY+(CASE WHEN UNICODE(@WORD) BETWEEN 19968 AND 19968+20901 ";
  s += L"THEN ( ";
  s += L"SELECT TOP 1 PY ";
  s += L"FROM ";
  s += L"( ";

  // The letter table: the first letter whose boundary is not below the
  // character is its initial.
  bool first = true;
  for (const LetterBoundary& row : kLetters) {
    if (first) {
      s += L"SELECT '";
      s += row.letter;
      s += L"' AS PY,N'";
      s += row.boundary;
      s += L"' AS WORD ";
      first = false;
    } else {
      s += L"UNION ALL SELECT '";
      s += row.letter;
      s += L"',N'";
      s += row.boundary;
      s += L"' ";
    }
  }

  s += L") T ";
  s += L"WHERE WORD>=@WORD COLLATE CHINESE_PRC_CS_AS_KS_WS ";
  s += L"ORDER BY PY ASC ";
  s += L") ";
  s += L"ELSE @WORD ";
  s += L"END) ";

  s += L"SET @STR=RIGHT(@STR,LEN(@STR)-1) ";
  s += L"END ";
  s += L"RETURN @PY ";
  s += L"END ";
  return s;
}
