// The native functions and the collation, run through translated SQL, where
// a test needs rows the provider itself would not write or the exact clock;
// the server's rules case by case are in cases/*.test.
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

// Day counts far outside the calendar in a date column (a damaged file: the
// provider itself stores no such value) fail to convert; one inside it is a
// date.
TEST(DialectDates, DayCountsInDateColumns) {
  Db db;
  db.Exec(
      "CREATE TABLE damaged (id INTEGER, d DATETIME); INSERT INTO damaged VALUES (1, 1e300), (2, -1e300), "
      "(3, 44380.5)");
  EXPECT_THROW(db.Run(L"SELECT DATEDIFF(dd, d, '2021-07-03') FROM damaged WHERE id = 1"), std::runtime_error);
  EXPECT_THROW(db.Run(L"SELECT DATEDIFF(dd, '2021-07-03', d) FROM damaged WHERE id = 2"), std::runtime_error);
  EXPECT_EQ(db.Scalar(L"SELECT DATEDIFF(hh, d, '2021-07-03') FROM damaged WHERE id = 3"), "-12");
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
