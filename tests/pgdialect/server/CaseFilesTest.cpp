// The dialect case files (tests/dialect/cases, see tests/support/CaseFiles.h)
// through the PostgreSQL bridge on a server, each file in a schema of its own.
// The records of known-differences.txt are expected to fail; every other
// record must give the server's rows or error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/com/ComError.h"
#include "tests/pgdialect/server/ServerSupport.h"
#include "tests/support/CaseFiles.h"

namespace {

// Cells joined with "|", e.g. {"1","a"} gives "1|a"; an empty row gives an empty string, so rows
// compare as single strings.
std::string Join(const std::vector<std::string>& row) {
  std::string s;
  for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + row[i];
  return s;
}

// file:line of the records known to differ.
std::set<std::string> KnownDifferences() {
  std::set<std::string> out;
  std::ifstream in(RZ_KNOWN_DIFFERENCES);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Keeps the text up to the first space or tab as the file:line key; a line with neither is
    // taken whole.
    out.insert(line.substr(0, line.find_first_of(" \t")));
  }
  return out;
}

TEST(PgDialectCaseFiles, EveryCaseGivesTheServersRowsButTheKnownDifferences) {
  const std::set<std::string> known = KnownDifferences();
  // An empty set means the file was missing or unreadable, because a failed ifstream yields no
  // lines.
  ASSERT_FALSE(known.empty());
  PGconn* a = pg_test::ConnectAdmin();
  if (!a) GTEST_SKIP() << "RIZAVAZO_TEST_PG_ADMIN is not set";
  ASSERT_EQ(PQstatus(a), CONNECTION_OK);
  // The process id keeps parallel runs in separate databases, and any database a previous run left
  // behind is dropped first.
  const std::string name = "rz_pgcases_" + std::to_string(getpid());
  pg_test::Exec(a, "DROP DATABASE IF EXISTS " + name);
  // template0 with UTF8 makes the encoding independent of whatever template1 holds.
  pg_test::Exec(a, "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
  PGconn* c = pg_test::ConnectAdmin(name);
  ASSERT_EQ(PQstatus(c), CONNECTION_OK);
  for (const auto& sql : pg_dialect::SetupStatements()) pg_test::Exec(c, sql);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(RZ_DIALECT_CASES))
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  // directory_iterator order is unspecified; sorting keeps the file-to-schema numbering the same
  // on every run.
  std::sort(files.begin(), files.end());
  int schema = 0;
  for (const auto& file : files) {
    const std::string s = "rz_case" + std::to_string(++schema);
    // Each file's tables land in its own schema, with public still on the path for the setup
    // objects.
    pg_test::Exec(c, "CREATE SCHEMA " + s + "; SET search_path TO " + s + ", public");
    for (const auto& r : rz_test::ReadCaseRecords(file)) {
      std::string got;
      bool ok = false;
      try {
        std::vector<std::string> rows;
        for (const auto& row : pg_test::Run(c, rz::FromUtf8(r.sql))) rows.push_back(Join(row));
        // Duplicates are removed before any sorting, keeping first-seen order, e.g. a,b,a becomes
        // a,b.
        if (r.pause) {  // identical rows count once
          std::vector<std::string> distinct;
          for (const auto& row : rows)
            if (std::find(distinct.begin(), distinct.end(), row) == distinct.end()) distinct.push_back(row);
          rows = distinct;
        }
        std::vector<std::string> expected = r.expected;
        if (r.rowsort) {
          std::sort(rows.begin(), rows.end());
          std::sort(expected.begin(), expected.end());
        }
        // A record that expects an error fails when nothing throws; a non-query record passes on
        // success alone.
        ok = r.error.empty() && (r.kind != "query" || rows == expected);
        for (auto& x : rows) got += x + "\n";
      } catch (const _com_error& e) {
        got = "error: " + rz::ToUtf8(e.Description());
        ok = !r.error.empty();
      } catch (const std::exception& e) {
        got = std::string("error: ") + e.what();
        ok = !r.error.empty();
      }
      const std::string where = r.file + ":" + std::to_string(r.line);
      if (known.count(where))
        EXPECT_FALSE(ok) << where << " passes now: take it off known-differences.txt";
      else
        EXPECT_TRUE(ok) << where << "\n" << r.sql << "\n=> " << got;
    }
  }
  // The connection to the test database is closed first, since PostgreSQL will not drop a database
  // that has open connections.
  PQfinish(c);
  pg_test::Exec(a, "DROP DATABASE IF EXISTS " + name);
  PQfinish(a);
}

}  // namespace
