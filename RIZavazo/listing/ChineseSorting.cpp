#include "RIZavazo/listing/ChineseSorting.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "RIZavazo/constraints/NameSearch.h"
#include "RIZavazo/schema/SQLText.h"
#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"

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

// dbo.fn(argument).
std::wstring Call(std::wstring_view fn, std::wstring_view argument) {
  return L"dbo." + std::wstring(fn) + L"(" + std::wstring(argument) + L")";
}

// A Unicode string literal of `text`.
std::wstring Literal(std::wstring_view text) { return L"N" + rz::SqlQuoted(text, L"'"); }

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool IsIdentifierChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'@' || c == L'#' || c == L'$' || c > 0x7F;
}

}  // namespace

ChineseSorting::ChineseSorting()
    : m_functionName(L"fnCHNGetPYFirstLetter"),
      m_fullFunctionName(L"fnCHNGetPYFull"),
      m_readingTable(L"tblPinyinReading") {}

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
  // and in the bracketed form ([alias].field), each followed by LIKE; each
  // comparison also reads the pinyin of the name. Text inside literals is
  // never rewritten.
  struct Like {
    std::wstring text;       // "column LIKE"
    bool surname;            // the column holds a surname first
    std::wstring givenName;  // the column of the given name that follows it
    bool bracketed;
  };
  std::vector<Like> likes;
  for (const std::wstring& name : CNameSearchColumns::NameColumns()) {
    const bool surname = CNameSearchColumns::IsSurnameColumn(name);
    const std::wstring given = CNameSearchColumns::GivenNameColumnOf(name);
    likes.push_back({name + L" LIKE", surname, given, false});
    const size_t dot = name.find(L'.');
    if (dot != std::wstring::npos)
      likes.push_back(
          {L"[" + name.substr(0, dot) + L"]" + name.substr(dot) + L" LIKE", surname, given, true});
  }
  static constexpr size_t kLikeWord = 5;  // " LIKE"

  const std::wstring_view text(condition);
  // The first place at or after `from` where `like` stands; an unbracketed
  // name must start a name of its own, not end a longer one.
  auto find = [&](const Like& like, size_t from) {
    size_t at = FindOutsideLiterals(text, like.text, from);
    while (at != std::wstring_view::npos && !like.bracketed && at > 0 &&
           (IsIdentifierChar(text[at - 1]) || text[at - 1] == L'.'))
      at = FindOutsideLiterals(text, like.text, at + 1);
    return at;
  };

  std::wstring result;
  result.reserve(condition.size() + 64);
  size_t done = 0;
  for (;;) {
    size_t at = std::wstring_view::npos;
    const Like* like = nullptr;
    for (const Like& candidate : likes) {
      const size_t found = find(candidate, done);
      if (found < at ||
          (found == at && found != std::wstring_view::npos && candidate.text.size() > like->text.size())) {
        at = found;
        like = &candidate;
      }
    }
    if (at == std::wstring_view::npos) break;
    result.append(text.substr(done, at - done));
    const std::wstring_view column = std::wstring_view(like->text).substr(0, like->text.size() - kLikeWord);
    // The pattern: a string literal after LIKE ('' inside is one quote).
    size_t p = at + like->text.size();
    while (p < text.size() && text[p] == L' ') ++p;
    size_t q = p;
    if (q < text.size() && (text[q] == L'N' || text[q] == L'n') && q + 1 < text.size() &&
        text[q + 1] == L'\'')
      ++q;
    size_t end = std::wstring_view::npos;
    std::wstring value;  // the pattern's text, quotes undoubled
    if (q < text.size() && text[q] == L'\'') {
      for (size_t k = q + 1; k < text.size(); ++k) {
        if (text[k] != L'\'') {
          value += text[k];
          continue;
        }
        if (k + 1 < text.size() && text[k + 1] == L'\'') {
          value += L'\'';
          ++k;
          continue;
        }
        end = k + 1;
        break;
      }
    }
    if (end == std::wstring_view::npos) {
      // No literal to repeat: the initials alone, as before.
      result += Call(m_functionName, column);
      result += L" LIKE";
      done = at + like->text.size();
      continue;
    }
    const std::wstring_view pattern = text.substr(p, end - p);
    // Characters or initials: either may match.
    std::wstring either = std::wstring(column) + L" LIKE " + std::wstring(pattern) + L" OR " +
                          Call(m_functionName, column) + L" LIKE " + std::wstring(pattern);
    if (const auto search = rz::pinyin::ReadNameSearchPattern(value)) {
      // A text of pinyin letters also matches by full spelling, the whole
      // name and surname readings. None of them holds without a name, which
      // the condition says first: a database can then start from the names
      // (an outer join to them becomes inner) and read the pinyin of each
      // name once rather than once per row it joins.
      result += L"(" + std::wstring(column) + L" IS NOT NULL AND (" + either +
                PinyinAlternatives(column, like->givenName, *search, like->surname) + L"))";
    } else {
      result += L"(" + either + L")";
    }
    done = end;
  }
  result.append(text.substr(done));
  return result;
}

std::wstring ChineseSorting::PinyinAlternatives(std::wstring_view column, const std::wstring& givenName,
                                                const rz::pinyin::NameSearch& search, bool surname) const {
  const std::wstring& initials = m_functionName;
  const std::wstring& full = m_fullFunctionName;
  // The whole name: the column, and the given name that follows it.
  const std::wstring whole = givenName.empty()
                                 ? std::wstring(column)
                                 : L"(" + std::wstring(column) + L"+ISNULL(" + givenName + L",N''))";
  // The whole name from its n+1st character on.
  auto rest = [&](size_t n) { return L"SUBSTRING(" + whole + L"," + std::to_wstring(n + 1) + L",4000)"; };
  auto startsWith = [](std::wstring_view text) { return Literal(std::wstring(text) + L"%"); };
  // Initials compare in upper case and full pinyin in lower case, as the
  // functions write them, so that a case-sensitive collation finds them too.
  auto initialsStart = [&](std::wstring_view letters) { return startsWith(rz::ToUpper(letters)); };
  // The rest from the n+1st character read by its initials or its full
  // spelling starting with `letters`.
  auto restReads = [&](size_t n, std::wstring_view letters, bool byFull) {
    std::wstring s = L"(" + Call(initials, rest(n)) + L" LIKE " + initialsStart(letters);
    if (byFull) s += L" OR " + Call(full, rest(n)) + L" LIKE " + startsWith(letters);
    return s + L")";
  };
  const std::wstring letters = Widen(search.letters);
  std::wstring s;
  if (!search.characters.empty()) {
    // The name starts with the characters typed, the rest with the letters.
    s += L" OR (" + std::wstring(column) + L" LIKE " + startsWith(search.characters) + L" AND " +
         restReads(search.characters.size(), letters, true) + L")";
    return s;
  }
  // The full spelling of the whole name; its initials, where the given name
  // is another column.
  s += L" OR " + Call(full, whole) + L" LIKE " + startsWith(letters);
  if (!givenName.empty()) s += L" OR " + Call(initials, whole) + L" LIKE " + initialsStart(letters);
  // The first syllable spelt in full, the rest by initials ("wangxy"): the
  // longest syllable the letters start with.
  for (size_t k = std::min<size_t>(6, search.letters.size() - 1); k >= 1; --k) {
    if (!rz::pinyin::IsSyllable(std::string_view(search.letters).substr(0, k))) continue;
    s += L" OR (" + Call(full, L"LEFT(" + std::wstring(column) + L",1)") + L"=" +
         Literal(letters.substr(0, k)) + L" AND " + Call(initials, rest(1)) + L" LIKE " +
         initialsStart(letters.substr(k)) + L")";
    break;
  }
  if (!surname) return s;
  // The surname readings: the surname spelt in part, in full or by its
  // initials, and the rest of the name by what follows.
  const std::string_view typed = search.letters;
  for (const rz::pinyin::Surname& name : rz::pinyin::Surnames()) {
    const std::wstring starts = std::wstring(column) + L" LIKE " + startsWith(name.characters);
    if (name.spelling.starts_with(typed) || name.initials.starts_with(typed)) {
      s += L" OR " + starts;
      continue;
    }
    // Spelt in full, the rest may be spelt or given by initials; given by
    // initials, the rest is given by initials too.
    if (typed.starts_with(name.spelling))
      s += L" OR (" + starts + L" AND " +
           restReads(name.characters.size(), letters.substr(name.spelling.size()), true) + L")";
    else if (typed.starts_with(name.initials))
      s += L" OR (" + starts + L" AND " +
           restReads(name.characters.size(), letters.substr(name.initials.size()), false) + L")";
  }
  return s;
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

SortingMethod::FurtherData ChineseSorting::GetFurtherData() {
  const std::wstring& t = m_readingTable;
  FurtherData data;
  data.countStatement = L"SELECT COUNT(*) FROM " + t;
  std::vector<std::wstring>& out = data.statements;
  // The reading table: the toneless pinyin of each character by its code.
  out.push_back(L"IF OBJECT_ID('" + t + L"','U') IS NOT NULL DROP TABLE " + t);
  out.push_back(L"CREATE TABLE " + t + L" (Code INT NOT NULL PRIMARY KEY, PY VARCHAR(6) NOT NULL)");
  // The server takes at most 1000 rows in one VALUES list.
  constexpr size_t kRowsPerInsert = 1000;
  std::wstring insert;
  size_t rows = 0;
  for (char32_t c = rz::pinyin::kFirstHan; c <= rz::pinyin::kLastHan; ++c) {
    const std::string_view reading = rz::pinyin::Reading(c);
    if (reading.empty()) continue;
    insert += insert.empty() ? L"INSERT INTO " + t + L" (Code,PY) VALUES " : L",";
    insert += L"(" + std::to_wstring(static_cast<unsigned long>(c)) + L",'" + Widen(reading) + L"')";
    ++data.complete;
    if (++rows == kRowsPerInsert) {
      out.push_back(std::move(insert));
      insert.clear();
      rows = 0;
    }
  }
  if (!insert.empty()) out.push_back(std::move(insert));
  return data;
}

std::vector<std::wstring> ChineseSorting::GetFurtherStatements() {
  const std::wstring& n = m_fullFunctionName;
  const std::wstring& t = m_readingTable;
  std::vector<std::wstring> out;
  // The function, of the same shape as the initials function: each character
  // its reading from the table, any other character itself.
  out.push_back(L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[" + n +
                L"]') AND type in (N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION [dbo].[" + n + L"] ");
  out.push_back(L"Create FUNCTION dbo." + n +
                L" ( @str NVARCHAR(4000) ) RETURNS NVARCHAR(4000) AS BEGIN "
                L"DECLARE @WORD NCHAR(1),@PY NVARCHAR(4000) SET @PY='' WHILE LEN(@STR)>0 BEGIN "
                L"SET @WORD=LEFT(@STR,1) "
                L"SET @PY=@PY+ISNULL((SELECT PY FROM dbo." +
                t +
                L" WHERE Code=UNICODE(@WORD)),@WORD) "
                L"SET @STR=RIGHT(@STR,LEN(@STR)-1) END RETURN @PY END ");
  out.push_back(L"GRANT EXEC ON dbo." + n + L" TO marvo ");
  out.push_back(L"EXEC dbo." + n + L" N'\u6D4B\u8BD5(Test)' ");
  return out;
}
