// The native functions and the collation, run through translated SQL, where
// a test needs rows the provider itself would not write or the exact clock;
// the server's rules case by case are in cases/*.test.
#include <gtest/gtest.h>

#include <ctime>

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
