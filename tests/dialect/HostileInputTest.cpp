// Large and deeply nested input, through the seam on the SQLite provider: the
// right rows where the server gives them, else a clear error; never a crash,
// an engine message that says nothing, or time that grows with the square of
// the input.
#include <gtest/gtest.h>

#include <string>

#include "SeamTestSupport.h"
#include "providers/sqlite/dialect/Dialect.h"

using dialect_test::SeamDb;

namespace {

std::string Scalar(SeamDb& db, const std::wstring& sql) {
  auto rows = db.Rows(sql);
  if (rows.size() != 1 || rows[0].size() != 1) return "?";
  return rows[0][0];
}

class DialectHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Rows(L"CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, name TEXT COLLATE RZ_CI)");
    // 0..999, each group g the id modulo 100.
    db.Rows(
        L"INSERT INTO t VALUES (0, 0, 'n0'), (1, 1, 'n1'), (2, 2, 'n2'), (3, 3, 'n3'), (4, 4, 'n4'), "
        L"(5, 5, 'n5'), (6, 6, 'n6'), (7, 7, 'n7'), (8, 8, 'n8'), (9, 9, 'n9')");
    db.Rows(
        L"INSERT INTO t SELECT a.id * 10 + b.id + 10, (a.id * 10 + b.id + 10) % 100, 'n' || (a.id * 10 + "
        L"b.id + 10) "
        L"FROM t a, t b");
    db.Rows(
        L"INSERT INTO t SELECT a.id * 100 + b.id + 110, (a.id * 100 + b.id + 110) % 100, "
        L"'n' || (a.id * 100 + b.id + 110) FROM t a, t b WHERE a.id < 9 AND b.id < 100 AND a.id * 100 + b.id "
        L"+ 110 < 1000");
    ASSERT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t"), "1000");
  }
  SeamDb db;
};

// Chains of thousands of ranges, as a filter of many ranges writes them: the
// engine refuses expression trees deeper than 1000, so long chains are
// regrouped and give their rows.
TEST_F(DialectHostile, LongAndOrChainsGiveTheirRows) {
  for (int ranges : {5000, 20000}) {
    std::wstring where;
    for (int i = 0; i < ranges; ++i) {
      if (i) where += L" OR ";
      // Ranges over ids 0..1999, two ids each: 1000 stored ids match.
      where += L"((t.id>=" + std::to_wstring(2 * (i % 1000)) + L") AND (t.id<=" +
               std::to_wstring(2 * (i % 1000) + 1) + L"))";
    }
    EXPECT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t WHERE (" + where + L")"), "1000") << ranges;
  }
  std::wstring all;
  for (int i = 0; i < 3000; ++i)
    all += std::wstring(i ? L" AND " : L"") + L"(t.id <> " + std::to_wstring(-i) + L")";
  EXPECT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t WHERE (t.g BETWEEN 1 AND 2 AND " + all + L")"), "20");
}

// A chain the translator leaves as written (not in parentheses) meets the
// engine's limit: the error says what to do about it.
TEST_F(DialectHostile, TheEnginesExpressionLimitIsSaidInWords) {
  std::wstring where;
  for (int i = 0; i < 2000; ++i) where += std::wstring(i ? L" OR " : L"") + L"id = " + std::to_wstring(i);
  try {
    db.Rows(L"SELECT COUNT(*) FROM t WHERE " + where);
    ADD_FAILURE() << "no error";
  } catch (const _com_error& e) {
    EXPECT_NE(e.Description().find(L"nests more than 1000 levels deep"), std::wstring::npos)
        << rz::ToUtf8(e.Description());
  }
}

TEST_F(DialectHostile, LargeInListsGiveTheirRows) {
  std::wstring list;
  for (int i = 0; i < 40000; ++i)
    list += std::wstring(i ? L"," : L"") + L"N'n" + std::to_wstring(i * 7) + L"'";
  // n0, n7, ... n994: 143 names below 1000.
  EXPECT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t WHERE ((( t.name IN (" + list + L"))))"), "143");
}

// A pattern of a million '[' (no class ever closes: each '[' is itself) and a
// class of 100,000 ranges.
TEST_F(DialectHostile, LongLikePatternsAreReadOnce) {
  const std::wstring brackets(1000000, L'[');
  db.Rows(L"INSERT INTO t VALUES (5000, 0, N'" + brackets + L"')");
  EXPECT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t WHERE name LIKE N'" + brackets + L"'"), "1");
  std::wstring classes;
  for (int i = 0; i < 100000; ++i) classes += L"a-b";
  EXPECT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t WHERE name LIKE N'n[" + classes + L"0-9]%'"), "1000");
}

// Nesting beyond what can be translated and run fails with the server's
// message, and costs no stack.
TEST_F(DialectHostile, DeepNestingFailsClearly) {
  const std::wstring tooDeep =
      L"Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
      L"queries.";
  const int depth = 20000;
  std::wstring parens =
      L"SELECT COUNT(*) FROM t WHERE " + std::wstring(depth, L'(') + L"id = 1" + std::wstring(depth, L')');
  std::wstring subqueries = L"SELECT COUNT(*) FROM t WHERE id IN ";
  for (int i = 0; i < depth; ++i) subqueries += L"(SELECT id FROM t WHERE id IN ";
  subqueries += L"(1)" + std::wstring(depth, L')');
  for (const std::wstring& sql : {parens, subqueries}) {
    try {
      db.Rows(sql);
      ADD_FAILURE() << "no error";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Description(), tooDeep);
    }
  }
  std::wstring ifs;
  for (int i = 0; i < depth; ++i) ifs += L"IF OBJECT_ID('tempdb..#a') IS NOT NULL ";
  ifs += L"DROP TABLE #a";
  EXPECT_THROW(db.Rows(ifs), _com_error);
  // Below the translator's bound the engine's parser gives out first; it is
  // reported in the same words.
  try {
    db.Rows(L"SELECT COUNT(*) FROM t WHERE " + std::wstring(100, L'(') + L"id = 1" + std::wstring(100, L')'));
    ADD_FAILURE() << "no error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Description(), tooDeep);
  }
  // Nesting the library writes runs.
  EXPECT_EQ(Scalar(db, L"SELECT COUNT(*) FROM t WHERE " + std::wstring(30, L'(') + L"id = 1" +
                           std::wstring(30, L')')),
            "1");
}

}  // namespace

namespace {

// Operators nested without parentheses, thousands deep, fail or run; never
// a crash.
TEST(DialectHostileText, DeepUnaryOperatorsAndCases) {
  for (const std::wstring& unit : {std::wstring(L"- "), std::wstring(L"NOT "), std::wstring(L"~")}) {
    std::wstring sql = L"SELECT ";
    for (int i = 0; i < 20000; ++i) sql += unit;
    sql += L"1";
    try {
      sqlite_dialect::Translate(sql);
    } catch (const _com_error&) {
    }
  }
  std::wstring cases = L"SELECT ";
  for (int i = 0; i < 5000; ++i) cases += L"CASE WHEN 1 = 1 THEN ";
  cases += L"1";
  for (int i = 0; i < 5000; ++i) cases += L" END";
  try {
    sqlite_dialect::Translate(cases);
  } catch (const _com_error&) {
  }
}

}  // namespace
