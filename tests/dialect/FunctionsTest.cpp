// The native functions and the collation, run through translated SQL.
#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "DialectTestSupport.h"

using dialect_test::Db;

namespace {

TEST(DialectDates, DateDiffCountsUnitBoundariesCrossed) {
  const struct {
    const wchar_t* unit;
    const wchar_t* from;
    const wchar_t* to;
    const char* expected;
  } cases[] = {
      {L"yyyy", L"2020-12-31 23:59:59", L"2021-01-01 00:00:00", "1"},
      {L"yyyy", L"2021-01-01 00:00:00", L"2021-12-31 23:59:59", "0"},
      {L"mm", L"2021-01-31 00:00:00", L"2021-02-01 00:00:00", "1"},
      {L"mm", L"2021-03-15 00:00:00", L"2020-12-15 00:00:00", "-3"},
      {L"dd", L"2021-07-03 23:59:59", L"2021-07-04 00:00:00", "1"},
      {L"DAY", L"2021-07-04 00:00:00", L"2021-07-03 23:59:59", "-1"},
      {L"dd", L"2021-02-28 12:00:00", L"2021-03-01 11:00:00", "1"},
      // Weeks end on Saturday night: 3 July 2021 was a Saturday.
      {L"wk", L"2021-07-03 23:00:00", L"2021-07-04 01:00:00", "1"},
      {L"wk", L"2021-07-04 00:00:00", L"2021-07-10 23:59:59", "0"},
      {L"wk", L"2021-07-10 00:00:00", L"2021-06-26 00:00:00", "-2"},
      {L"hh", L"2021-07-03 14:59:59", L"2021-07-03 15:00:00", "1"},
      {L"hh", L"2021-07-03 23:30:00", L"2021-07-04 00:10:00", "1"},
      {L"mi", L"2021-07-03 14:05:59", L"2021-07-03 14:06:00", "1"},
      {L"mi", L"1899-12-30 14:05:09", L"1899-12-30 13:05:09", "-60"},
      {L"ss", L"2021-07-03 14:05:09", L"2021-07-03 14:05:10", "1"},
      {L"ss", L"2020-12-31 23:59:59", L"2021-01-01 00:00:01", "2"},
      // The literal forms the constraints write.
      {L"dd", L"2021-07-03 10:00:00", L"07/03/2021", "0"},
      {L"mi", L"1899-12-30 14:00:00", L"12-30-1899 14:05:09", "5"},
      {L"ss", L"7/3/2021 14:5:9", L"07/03/2021 14:05:10", "1"},
  };
  Db db;
  for (const auto& c : cases) {
    std::wstring sql = std::wstring(L"SELECT DATEDIFF(") + c.unit + L", '" + c.from + L"', '" + c.to + L"')";
    EXPECT_EQ(db.Scalar(sql), c.expected) << rz::ToUtf8(sql);
  }
  EXPECT_EQ(db.Scalar(L"SELECT DATEDIFF(dd, NULL, '2021-07-03')"), "NULL");
  EXPECT_THROW(db.Run(L"SELECT DATEDIFF(dd, 'Invalid DateTime', '2021-07-03')"), std::runtime_error);
}

TEST(DialectDates, GetDateAndFnNowAreLocalNow) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  std::wstring expected = rz::FromUtf8(buf);
  Db db;
  for (const wchar_t* fn : {L"GETDATE()", L"{fn NOW()}"}) {
    std::string diff = db.Scalar(std::wstring(L"SELECT DATEDIFF(ss, '") + expected + L"', " + fn + L")");
    int seconds = std::stoi(diff);
    EXPECT_GE(seconds, 0) << rz::ToUtf8(fn);
    EXPECT_LE(seconds, 2) << rz::ToUtf8(fn);
  }
}

TEST(DialectDates, DateLiteralsCompareAsDates) {
  Db db;
  db.Exec(
      "CREATE TABLE t (id INTEGER, d DATETIME);"
      "INSERT INTO t VALUES (1, '2021-07-03 14:05:09'), (2, '2021-07-03 14:05:10'), (3, '2021-12-01 "
      "00:00:00'),"
      " (4, '1899-12-30 14:05:09')");
  const struct {
    const wchar_t* where;
    const char* ids;
  } cases[] = {
      {L"d >= '7/3/2021 14:5:9'", "1,2,3"},
      {L"d > '7/3/2021 14:5:9'", "2,3"},
      {L"d IN ('7/3/2021 14:5:10', '12/1/2021 0:0:0')", "2,3"},
      {L"((d>='7/3/2021 14:5:10') AND (d<='12/1/2021 0:0:0'))", "2,3"},
      {L"d BETWEEN '1/1/2021' AND '7/3/2021 14:5:9'", "1"},
      {L"DATEDIFF(dd,d,'07/03/2021')<=0", "1,2,3"},
      {L"DATEDIFF(mi,d,'12-30-1899 14:05:09')>=0", "4"},
      {L"d = '12-30-1899 14:05:09'", "4"},
  };
  for (const auto& c : cases) {
    auto r = db.Run(std::wstring(L"SELECT id FROM t WHERE ") + c.where + L" ORDER BY id");
    std::string ids;
    for (auto& row : r.rows) ids += (ids.empty() ? "" : ",") + row[0];
    EXPECT_EQ(ids, c.ids) << rz::ToUtf8(c.where);
  }
}

TEST(DialectText, NationalLiteralsKeepQuotesAndChineseText) {
  Db db;
  auto r = db.Run(L"SELECT N'O''Brien', N'张伟', N'', N'[x]%'");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"O'Brien", "张伟", "", "[x]%"}));
}

TEST(DialectText, LikeKeepsPatternClassesAndIgnoresCase) {
  const struct {
    const wchar_t* text;
    const wchar_t* pattern;
    bool match;
  } cases[] = {
      {L"Müller", L"müller", true},
      {L"MÜLLER", L"%ü%", true},
      {L"Mueller", L"müller", false},
      {L"Smith", L"[abcs]mith", true},
      {L"Smith", L"[a-r]mith", false},
      {L"Smith", L"[^a-r]mith", true},
      {L"Smith", L"[^s]%", false},
      {L"50%", L"50[%]", true},
      {L"500", L"50[%]", false},
      {L"a_b", L"a[_]b", true},
      {L"axb", L"a[_]b", false},
      {L"Zhang", L"_hang", true},
      {L"O'Brien", L"%O''B%", true},
      {L"张伟", L"张%", true},
      {L"[x", L"[x", true},
      {L"abc", L"%", true},
      {L"", L"%", true},
      {L"abc", L"ab", false},
      {L"abXabYab", L"%ab%ab", true},
      {L"aXbXc", L"%a%b%c%d", false},
      {L"a]b", L"a[]]b", true},
  };
  Db db;
  for (const auto& c : cases) {
    std::wstring text = c.text;
    std::wstring quoted;
    for (wchar_t ch : text) quoted += ch == L'\'' ? std::wstring(L"''") : std::wstring(1, ch);
    std::wstring sql = L"SELECT CASE WHEN N'" + quoted + L"' LIKE N'" + c.pattern + L"' THEN 1 ELSE 0 END";
    EXPECT_EQ(db.Scalar(sql), c.match ? "1" : "0") << rz::ToUtf8(sql);
  }
  EXPECT_EQ(db.Scalar(L"SELECT CASE WHEN 'a%b' LIKE 'a!%b' ESCAPE '!' THEN 1 ELSE 0 END"), "1");
  EXPECT_EQ(db.Scalar(L"SELECT CASE WHEN 'axb' LIKE 'a!%b' ESCAPE '!' THEN 1 ELSE 0 END"), "0");
  EXPECT_EQ(db.Scalar(L"SELECT NULL LIKE 'a'"), "NULL");
}

TEST(DialectText, CaseInsensitiveCollationAgreesForEqualityDistinctAndOrder) {
  Db db;
  db.Exec(
      "CREATE TABLE p (name TEXT COLLATE RZ_CI);"
      "INSERT INTO p VALUES ('müller'), ('Zhang'), ('MÜLLER'), ('adams'), ('Émile'), ('emile')");
  EXPECT_EQ(db.Scalar(L"SELECT COUNT(*) FROM p WHERE name = N'Müller'"), "2");
  EXPECT_EQ(db.Scalar(L"SELECT COUNT(DISTINCT name) FROM p"), "5");  // accents still count
  auto r = db.Run(L"SELECT name FROM p ORDER BY name, rowid");
  std::vector<std::string> names;
  for (auto& row : r.rows) names.push_back(row[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"adams", "emile", "Émile", "müller", "MÜLLER", "Zhang"}));
}

// RZ_CI compares printable ASCII by a table read from ICU and everything
// else through ICU: both must give ICU's order. Random texts over a small
// alphabet (case pairs, digits, punctuation, GUID characters, trailing
// blanks, a few non-ASCII letters) are sorted by SQLite under RZ_CI and
// checked pair by pair against ICU itself.
TEST(DialectText, CaseInsensitiveCollationOrdersAsIcu) {
  const std::vector<std::string> alphabet = {"a", "A", "b", "B", "z", "Z", "0", "9", "{",  "}", "-",
                                             "_", " ", ".", "'", "e", "é", "É", "ß", "张", "~", "\t"};
  uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33);
  };
  std::vector<std::string> texts = {"", " ", "{5A4D1000-0000-4000-8000-000000000001}",
                                    "{5a4d1000-0000-4000-8000-000000000001}",
                                    "{5A4D1000-0000-4000-8000-00000000000A}"};
  for (int i = 0; i < 400; ++i) {
    std::string t;
    for (size_t n = next() % 7; n > 0; --n) t += alphabet[next() % alphabet.size()];
    // Most texts plain ASCII, as keys and most names are.
    if (i % 3 != 0) {
      std::string ascii;
      for (char c : t)
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
      t = ascii;
    }
    texts.push_back(t);
  }
  Db db;
  db.Exec("CREATE TABLE t (s TEXT COLLATE RZ_CI)");
  for (const std::string& t : texts) {
    std::string quoted;
    for (char c : t) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    db.Exec("INSERT INTO t VALUES ('" + quoted + "')");
  }
  UErrorCode status = U_ZERO_ERROR;
  UCollator* icu = ucol_open("", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  ucol_setStrength(icu, UCOL_SECONDARY);
  auto icuCompare = [&](std::string a, std::string b) {
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!b.empty() && b.back() == ' ') b.pop_back();
    UErrorCode e = U_ZERO_ERROR;
    return ucol_strcollUTF8(icu, a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size()), &e);
  };
  const auto sorted = db.Run(L"SELECT s FROM t ORDER BY s");
  ASSERT_EQ(sorted.rows.size(), texts.size());
  for (size_t i = 1; i < sorted.rows.size(); ++i)
    EXPECT_NE(icuCompare(sorted.rows[i - 1][0], sorted.rows[i][0]), UCOL_GREATER)
        << "'" << sorted.rows[i - 1][0] << "' before '" << sorted.rows[i][0] << "'";
  // Equal texts are equal for both: as many classes as ICU sees.
  size_t classes = 0;
  for (size_t i = 0; i < sorted.rows.size(); ++i)
    if (i == 0 || icuCompare(sorted.rows[i - 1][0], sorted.rows[i][0]) != UCOL_EQUAL) ++classes;
  EXPECT_EQ(db.Scalar(L"SELECT COUNT(DISTINCT s) FROM t"), std::to_string(classes));
  ucol_close(icu);
}

// The ASCII table of RZ_CI rests on this fact of the root collation: no
// printable ASCII character expands, and no contraction begins with one.
TEST(DialectText, RootCollationMapsPrintableAsciiOneToOne) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* root = ucol_open("", &status);
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(root, contractions, expansions, false, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (UChar32 c = 0x20; c < 0x7F; ++c) EXPECT_FALSE(uset_contains(expansions, c)) << c;
  for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
    UChar32 start = 0, end = 0;
    UChar text[64];
    UErrorCode itemStatus = U_ZERO_ERROR;
    const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &itemStatus);
    const bool ascii = length > 0 ? text[0] >= 0x20 && text[0] < 0x7F : start < 0x7F && end >= 0x20;
    EXPECT_FALSE(ascii) << "a contraction begins with a printable ASCII character";
  }
  uset_close(contractions);
  uset_close(expansions);
  ucol_close(root);
}

TEST(DialectText, StringFunctionsFollowTheServer) {
  Db db;
  const struct {
    const wchar_t* sql;
    const char* expected;
  } cases[] = {
      {L"SELECT CONCAT('<a>', NULL, 'x', 1, '</a>')", "<a>x1</a>"},
      {L"SELECT LEN(N'ab  ')", "2"},
      {L"SELECT LEN(N'张伟')", "2"},
      {L"SELECT ISNULL(NULL, N'x')", "x"},
      {L"SELECT CHARINDEX(N'B', N'abcb')", "2"},
      {L"SELECT CHARINDEX(N'b', N'abcb', 3)", "4"},
      {L"SELECT CHARINDEX(N'z', N'abc')", "0"},
      {L"SELECT LEFT(N'张伟x', 1)", "张"},
      {L"SELECT RIGHT(N'abc', 2)", "bc"},
      {L"SELECT SUBSTRING(N'abcdef', 2, 3)", "bcd"},
      {L"SELECT N'a' + N'b' + 'c'", "abc"},
      {L"SELECT UNICODE(N'一')", "19968"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.Scalar(c.sql), c.expected) << rz::ToUtf8(c.sql);
}

TEST(DialectServer, VersionAndCompatibilityLevelStatements) {
  Db db;
  EXPECT_EQ(db.Scalar(L"select @@MicrosoftVersion/0x01000000"), "16");
  EXPECT_EQ(db.Scalar(L"SELECT compatibility_level FROM sys.databases WHERE name = db_name()"), "150");
}

}  // namespace

namespace {

TEST(DialectDates, StoredDateTextOfOleDates) {
  EXPECT_EQ(sqlite_dialect::StoredDateText(0.0), L"1899-12-30 00:00:00");
  EXPECT_EQ(sqlite_dialect::StoredDateText(44380.0), L"2021-07-03 00:00:00");  // midnight keeps its time
  EXPECT_EQ(sqlite_dialect::StoredDateText(44380.5 + 5.0 / 86400), L"2021-07-03 12:00:05");
  EXPECT_EQ(sqlite_dialect::StoredDateText(-1.25), L"1899-12-29 06:00:00");
}

}  // namespace
