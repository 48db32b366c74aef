// The SQLite provider's plan rewrites keep the rows: every statement that
// rizavazo-list sends for a corpus of listings (each filter kind, custom-field
// columns shown and filtered, sorted, first/last forms) is run on a generated
// database with and without the rewrites, and both runs must return the same
// columns and rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "apps/list/Runner.h"
#include "apps/samplehost/SampleDatabase.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "providers/sqlite/dialect/PlanRewrite.h"
#include "tests/dialect/DialectTestSupport.h"

namespace {

class RewritesOn {
 public:
  explicit RewritesOn(bool on) : m_before(sqlite_dialect::PlanRewritesEnabled()) {
    sqlite_dialect::SetPlanRewrites(on);
  }
  ~RewritesOn() { sqlite_dialect::SetPlanRewrites(m_before); }

 private:
  bool m_before;
};

std::string TestPath(const std::string& name) {
  const char* dir = std::getenv("RIZAVAZO_TEST_DATA");
  return (dir && *dir ? std::string(dir) : std::filesystem::temp_directory_path().string()) + "/" + name;
}

// A generated database with the rows that tell a kept join from a dropped
// one: a study whose patient is missing, a study without custom-field
// values, a patient without names, a custom field with a NULL value, and a
// study sharing its patient's latest creation time with another; and the
// rows a semi-join must not let through: a study with two diagnoses (one
// matches a filter, the one the listing shows does not) and one whose
// diagnosis differs from a filter's value only in letter case; and a patient
// whose one study has no creation time (no first or last study).
std::string Database() {
  static const std::string path = [] {
    // One file per process: ctest runs the tests of this program side by side.
    const std::string p = TestPath("planrewrite-" + std::to_string(::getpid()) + ".db");
    samplehost::GeneratorOptions options;
    options.studies = 600;
    options.seed = 11;
    samplehost::GenerateSampleDatabase(p, options);
    dialect_test::Db db(p);
    db.Exec(
        "INSERT INTO tblPatient(PatientGUID, LastName, FirstName) VALUES ('{P-NONAME}', NULL, NULL);"
        "INSERT INTO tblStudy(StudyGUID, PatientGUID, StudyName, CreationTime, StudyGroup, SourceDB) VALUES "
        "('{S-ORPHAN}', '{P-MISSING}', 'Orphan', '2019-05-05 10:00:00', 1, 'Main'),"
        "('{S-NOFIELDS}', '{P-NONAME}', 'No fields', '2021-02-03 04:05:06', 2, 'Main'),"
        "('{S-TIE-1}', '{P-NONAME}', 'Tie one', '2024-01-01 00:00:00', 3, 'Main'),"
        "('{S-TIE-2}', '{P-NONAME}', 'Tie two', '2024-01-01 00:00:00', 3, 'Main');"
        "INSERT INTO tblCustomFieldValues(ParentID, SourceDB, FieldName, FieldValue) VALUES "
        "('{S-TIE-1}', 'Main', 'Diagnosis', NULL), ('{S-ORPHAN}', 'Main', 'Ward', 'ICU'),"
        "('{S-ORPHAN}', 'Other', 'Diagnosis', 'Elsewhere'),"
        "('{S-TWO}', 'Main', 'Diagnosis', 'Epilepsy'), ('{S-TWO}', 'Main', 'Diagnosis', 'Migraine'),"
        "('{S-CASE}', 'Main', 'Diagnosis', 'epilepsy');"
        "INSERT INTO tblStudy(StudyGUID, PatientGUID, StudyName, CreationTime, StudyGroup, SourceDB) VALUES "
        "('{S-TWO}', '{P-NONAME}', 'Two diagnoses', '2022-03-04 05:06:07', 4, 'Main'),"
        "('{S-CASE}', '{P-NONAME}', 'Lower case', '2022-03-04 05:06:08', 5, 'Main'),"
        "('{S-NODATE}', '{P-NODATE}', 'No date', NULL, 1, 'Main');"
        "INSERT INTO tblPatient(PatientGUID, LastName, FirstName) VALUES ('{P-NODATE}', 'Undated', 'Una');");
    return p;
  }();
  static const struct Remover {
    ~Remover() {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }
  } remover;
  return path;
}

// The distinct statements (as the library writes them) of rizavazo-list runs.
std::vector<std::wstring> Corpus() {
  const std::string db = Database();
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"--filter", "StudyGroup=1,2"},
      {"--filter", "StudyGroup=1..2,5", "--filter", "Reviewer!=dr.ito,NULL"},
      {"--filter", "Reviewer=NULL"},
      {"--filter", "City~"},
      {"--filter", "LastName~o", "--sort", "CreationTime:desc", "--sort", "LastName", "--sort", "StudyName"},
      {"--filter", "Diagnosis~epi"},
      {"--filter", "Ward=ICU,NULL", "--columns", "LastName,StudyName,Diagnosis,Ward,Medication"},
      {"--filter", "Medication!=None", "--sort", "Medication", "--sort", "StudyName", "--columns",
       "StudyName,Medication,Ward"},
      {"--filter", "CreationTime@2015-01-01..2020-12-31", "--filter", "BirthDate>=1980-01-01"},
      {"--filter", "CreationTime@last:8:year", "--filter", "Diagnosis=Normal,Migraine", "--any"},
      {"--sort", "Diagnosis:desc", "--sort", "StudyName"},
      {"--filter", "last:CreationTime"},
      {"--filter", "first:CreationTime", "--filter", "Diagnosis~a", "--sort", "StudyName"},
      {"--filter", "last:CreationTime/PatientGUID", "--columns", "LastName,CreationTime,Ward"},
      {"--columns", "LastName,StudyName", "--sort", "LastName:desc", "--sort", "StudyName"},
      {"--filter", "Diagnosis=Epilepsy"},
      {"--filter", "Diagnosis~epi", "--filter", "StudyGroup=1..3", "--any"},
      {"--filter", "Ward~u", "--filter", "Diagnosis=Normal,Epilepsy", "--filter", "LastName!=Smith"},
      {"--filter", "City=Berlin,Wien", "--filter", "BirthDate>=1950-01-01", "--filter", "FirstName~a"},
      {"--filter", "City~", "--any", "--filter", "LastName~e"},
      {"--filter", "first:CreationTime", "--sort", "CreationTime:desc", "--sort", "StudyName"},
      {"--filter", "last:CreationTime/StudyGUID", "--filter", "StudyGroup=1..3"},
      // Sorted by a custom field first: one value a study (Diagnosis, one
      // study with two), values that half the studies lack (Ward), several
      // (Medication).
      {"--sort", "Diagnosis", "--sort", "StudyName"},
      {"--sort", "Ward:desc", "--sort", "StudyName:desc", "--filter", "StudyGroup=1..3"},
      {"--sort", "Medication", "--sort", "StudyName", "--columns", "StudyName,Medication"},
  };
  std::vector<std::wstring> statements;
  std::set<std::wstring> seen;
  ado::SetStatementListener([&](const std::wstring& sql, const std::wstring&) {
    if (seen.insert(sql).second) statements.push_back(sql);
  });
  for (const auto& run : runs) {
    std::vector<const char*> argv = {"rizavazo-list", "--db", db.c_str(), "--rows", "0"};
    for (const std::string& a : run) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = rzlist::Main(static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_EQ(status, rzhost::kExitOk) << err.str();
  }
  ado::SetStatementListener({});
  return statements;
}

// The first rows where two results part, for the failure message.
std::string Difference(const std::vector<std::vector<std::string>>& plain,
                       const std::vector<std::vector<std::string>>& fast) {
  auto row = [](const std::vector<std::string>& r) {
    std::string text;
    for (const auto& v : r) text += v + " | ";
    return text;
  };
  for (size_t i = 0; i < std::max(plain.size(), fast.size()); ++i) {
    const std::string a = i < plain.size() ? row(plain[i]) : "(none)";
    const std::string b = i < fast.size() ? row(fast[i]) : "(none)";
    if (a != b) return "row " + std::to_string(i) + ": plain " + a + " rewritten " + b;
  }
  return {};
}

// The library starts its ORDER BY clause on a line of its own.
bool Ordered(const std::wstring& sql) { return sql.find(L"\nORDER BY ") != std::wstring::npos; }

TEST(PlanRewrite, EveryListingStatementKeepsItsRows) {
  const std::vector<std::wstring> corpus = Corpus();
  ASSERT_GT(corpus.size(), 20u);
  dialect_test::Db db(Database());
  int rewritten = 0, semiJoins = 0;
  for (const std::wstring& sql : corpus) {
    SCOPED_TRACE(rz::ToUtf8(sql));
    dialect_test::Result plain, fast;
    std::vector<std::wstring> plainText, fastText;
    {
      RewritesOn off(false);
      plainText = sqlite_dialect::TranslateText(sql, db.handle());
      plain = db.Run(sql);
    }
    {
      RewritesOn on(true);
      fastText = sqlite_dialect::TranslateText(sql, db.handle());
      fast = db.Run(sql);
    }
    if (plainText != fastText) ++rewritten;
    for (const std::wstring& text : fastText)
      if (text.find(L"rz_sj_") != std::wstring::npos) ++semiJoins;
    EXPECT_EQ(fast.names, plain.names);
    EXPECT_EQ(fast.declTypes, plain.declTypes);
    // Every sorted listing of the corpus ends on a unique column, so its
    // order is fixed; an unsorted one may come in another order.
    if (!Ordered(sql)) {
      std::sort(plain.rows.begin(), plain.rows.end());
      std::sort(fast.rows.begin(), fast.rows.end());
    }
    EXPECT_EQ(fast.rows.size(), plain.rows.size());
    EXPECT_TRUE(fast.rows == plain.rows) << Difference(plain.rows, fast.rows);
  }
  // The corpus exercises the rewrites, not only the plain text; the counts
  // under a custom-field condition (as the translation writes the lookup,
  // with its collation) read the field's values first.
  EXPECT_GT(rewritten, static_cast<int>(corpus.size()) / 2);
  EXPECT_GE(semiJoins, 4);
}

// A listing's rows are read keys first: the statement of its keys alone
// (narrowed, and for a sort on the patient read from the patient's index)
// gives the keys of the listing in its order.
TEST(PlanRewrite, KeysStatementsGiveTheListingsKeysInItsOrder) {
  const std::vector<std::wstring> corpus = Corpus();
  dialect_test::Db db(Database());
  const std::wstring key = L"tblStudy_StudyGUID";
  int narrowed = 0, merged = 0, byValueIndex = 0;
  for (const std::wstring& sql : corpus) {
    std::vector<std::wstring> plainText;
    {
      RewritesOn off(false);
      plainText = sqlite_dialect::TranslateText(sql, db.handle());
    }
    std::vector<std::wstring> fastText;
    {
      RewritesOn on(true);
      fastText = sqlite_dialect::TranslateText(sql, db.handle());
    }
    // Only results that carry the key (in the select list, not in a joined table).
    if (plainText.size() != 1 || fastText.size() != 1 || plainText[0].find(L"SELECT COUNT") == 0) continue;
    const size_t keyAt = plainText[0].find(key);
    if (keyAt == std::wstring::npos || keyAt > plainText[0].find(L" FROM ")) continue;
    SCOPED_TRACE(rz::ToUtf8(fastText[0]));
    const std::wstring keys = sqlite_dialect::KeysStatement(fastText[0], key, db.handle());
    const std::string generic = rz::ToUtf8(L"SELECT \"" + key + L"\" FROM (\n" + plainText[0] + L"\n)");
    if (keys.find(L"FROM (\n") == std::wstring::npos) ++narrowed;
    if (keys.find(L"UNION ALL") != std::wstring::npos) ++merged;
    if (keys.find(L"\"rz_v\"") != std::wstring::npos) ++byValueIndex;
    dialect_test::Result expected = db.Query(generic), got = db.Query(rz::ToUtf8(keys));
    std::vector<std::string> e, g;
    for (const auto& row : expected.rows) e.push_back(row[0]);
    for (const auto& row : got.rows) g.push_back(row[0]);
    if (!Ordered(sql)) {
      std::sort(e.begin(), e.end());
      std::sort(g.begin(), g.end());
    }
    EXPECT_EQ(g, e);
  }
  EXPECT_GT(narrowed, 5);
  EXPECT_GT(merged, 3);
  EXPECT_GE(byValueIndex, 2);  // sorted by Diagnosis, by Ward
}

// Shapes the rewriter must leave alone because dropping or reshaping the join
// would change the rows.
TEST(PlanRewrite, JoinsThatContributeRowsStay) {
  dialect_test::Db db;
  db.Exec(
      "CREATE TABLE a(id TEXT PRIMARY KEY, k TEXT, n INTEGER);"
      "CREATE TABLE b(k TEXT, v TEXT);"                             // not unique on k
      "CREATE TABLE c(k TEXT COLLATE NOCASE PRIMARY KEY, v TEXT);"  // unique only without case
      "INSERT INTO a VALUES ('1','x',1),('2','y',2),('3','X',3);"
      "INSERT INTO b VALUES ('x','p'),('x','q'),('y',NULL);"
      "INSERT INTO c VALUES ('x','r');");
  const std::vector<std::wstring> cases = {
      // Not unique: the join multiplies rows.
      L"SELECT a.id FROM a LEFT OUTER JOIN b ON a.k=b.k",
      // Unique under NOCASE, compared under BINARY (a.k on the left): kept as written.
      L"SELECT COUNT(*) FROM a LEFT OUTER JOIN c ON a.k=c.k",
      // A COUNT over no rows is 0, not NULL: no per-row lookup.
      L"SELECT a.id, g.cnt FROM a LEFT OUTER JOIN (SELECT b.k AS k, COUNT(b.v) AS cnt FROM b GROUP BY b.k) g "
      L"ON a.k=g.k",
      // DISTINCT over a join whose two keys compare under different collations.
      L"SELECT DISTINCT c.v FROM a LEFT OUTER JOIN c ON a.k=c.k",
      // Grouped on another expression than the join key.
      L"SELECT a.id FROM a LEFT OUTER JOIN (SELECT b.k AS k, MAX(b.v) AS v FROM b GROUP BY b.v) g ON a.k=g.k",
  };
  for (const std::wstring& sql : cases) {
    SCOPED_TRACE(rz::ToUtf8(sql));
    std::vector<std::wstring> plain, fast;
    {
      RewritesOn off(false);
      plain = sqlite_dialect::TranslateText(sql, db.handle());
    }
    {
      RewritesOn on(true);
      fast = sqlite_dialect::TranslateText(sql, db.handle());
    }
    EXPECT_EQ(fast, plain);
  }
  // And the shapes it does rewrite, with their rows.
  RewritesOn on(true);
  EXPECT_EQ(
      sqlite_dialect::TranslateText(L"SELECT COUNT(*) FROM b LEFT OUTER JOIN a ON b.k=a.id", db.handle())
          .front(),
      L"SELECT COUNT(*) FROM b ");
  const auto text = sqlite_dialect::TranslateText(
      L"SELECT a.id, g.v FROM a LEFT OUTER JOIN (SELECT b.k AS k, MAX(b.v) AS v FROM b GROUP BY b.k) g ON "
      L"a.k=g.k "
      L"ORDER BY a.id",
      db.handle());
  EXPECT_EQ(text.front().find(L"JOIN ("), std::wstring::npos) << rz::ToUtf8(text.front());
  const dialect_test::Result r = db.Run(
      L"SELECT a.id, g.v FROM a LEFT OUTER JOIN (SELECT b.k AS k, MAX(b.v) AS v FROM b GROUP BY b.k) g ON "
      L"a.k=g.k "
      L"ORDER BY a.id");
  EXPECT_EQ(r.names, (std::vector<std::string>{"id", "v"}));
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"1", "q"}, {"2", "NULL"}, {"3", "NULL"}}));
}

// The distinct names of the patients of the studies: a study without a
// patient gives one row of NULLs, whether or not a patient without names
// gives it too; a patient without studies gives nothing.
TEST(PlanRewrite, DistinctColumnsOfAnOuterJoinKeepTheRowOfNoMatch) {
  const char* const schema =
      "CREATE TABLE p(k TEXT PRIMARY KEY, last TEXT, first TEXT);"
      "CREATE TABLE s(id TEXT PRIMARY KEY, k TEXT);"
      "CREATE INDEX sk ON s(k); CREATE INDEX pn ON p(last, first);";
  const struct {
    const char* rows;
    size_t expected;  // rows of the listing
  } cases[] = {
      {"INSERT INTO p VALUES ('1','a','x'),('2','a','x'),('3','b',NULL),('4','c','z');"
       "INSERT INTO s VALUES ('s1','1'),('s2','2'),('s3','3'),('s4','missing');",
       3},
      {"INSERT INTO p VALUES ('1','a','x'),('2',NULL,NULL);"
       "INSERT INTO s VALUES ('s1','1'),('s2','2'),('s3','missing');",
       2},
      {"INSERT INTO p VALUES ('1','a','x'),('2',NULL,NULL);"
       "INSERT INTO s VALUES ('s1','1');",
       1},
      {"INSERT INTO p VALUES ('1','a','x');"
       "INSERT INTO s VALUES ('s1','1'),('s2',NULL);",
       2},
  };
  const std::wstring sql = L"SELECT DISTINCT last, first FROM (s LEFT OUTER JOIN p ON s.k=p.k)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    dialect_test::Db db;
    db.Exec(schema);
    db.Exec(c.rows);
    dialect_test::Result plain, fast;
    {
      RewritesOn off(false);
      plain = db.Run(sql);
    }
    {
      RewritesOn on(true);
      EXPECT_NE(sqlite_dialect::TranslateText(sql, db.handle()).front().find(L"EXISTS"), std::wstring::npos);
      fast = db.Run(sql);
    }
    std::sort(plain.rows.begin(), plain.rows.end());
    std::sort(fast.rows.begin(), fast.rows.end());
    EXPECT_EQ(plain.rows.size(), c.expected);
    EXPECT_EQ(fast.rows, plain.rows);
  }
}

// The first/last form correlates its temporary table with itself; the
// rewrite indexes the columns it is correlated on.
TEST(PlanRewrite, TemporaryTableOfTheGroupedFormIsIndexed) {
  dialect_test::Db db;
  db.Exec("CREATE TABLE tblStudy(StudyGUID TEXT PRIMARY KEY, PatientGUID TEXT)");
  RewritesOn on(true);
  const auto text = sqlite_dialect::TranslateText(
      L"IF OBJECT_ID('TempDB..#_t','U') IS NOT NULL DROP TABLE #_t\n"
      L"SELECT * INTO #_t FROM (SELECT tblStudy.StudyGUID AS g, tblStudy.PatientGUID AS p FROM tblStudy) _U\n"
      L"SELECT * FROM #_t WHERE #_t.g = (SELECT TOP 1 g FROM #_t AS tt WHERE tt.p = #_t.p)",
      db.handle());
  ASSERT_EQ(text.size(), 5u);
  EXPECT_NE(text[3].find(L"CREATE INDEX"), std::wstring::npos);
  EXPECT_NE(text[3].find(L"(\"p\")"), std::wstring::npos) << rz::ToUtf8(text[3]);
}

}  // namespace
