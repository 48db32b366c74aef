// SQL Server's rules, case by case, run through the seam on the SQLite
// provider: every file cases/*.test (see tests/support/CaseFiles.h).
//
// The expected rows are those SQL Server gives under a case-insensitive,
// accent-sensitive collation with the us_english language.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "SeamTestSupport.h"
#include "tests/support/CaseFiles.h"

namespace {

using Record = rz_test::CaseRecord;

// Joins a row's fields with '|', the form in which the case records' expected rows are compared.
std::string Join(const std::vector<std::string>& row) {
  std::string s;
  for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + row[i];
  return s;
}

std::vector<std::string> RunRecord(dialect_test::SeamDb& db, const Record& r) {
  ado::RecordsetPtr rs = db.Connection().Execute(rz::FromUtf8(r.sql));
  std::vector<std::string> rows;
  // A pausing record reads its first row, then waits 1.1 s before the rest, so at least one second
  // passes between the first row and the others.
  if (r.pause && rs && rs->GetState() == ado::adStateOpen && !rs->IsEOF()) {
    std::vector<std::string> first;
    for (long f = 0; f < rs->GetFieldCount(); ++f)
      first.push_back(dialect_test::SeamDb::Text(rs->GetField(f).GetValue()));
    rows.push_back(Join(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    rs->MoveNext();
  }
  for (const auto& row : dialect_test::SeamDb::ReadAll(rs)) rows.push_back(Join(row));
  // Rows that are the same before and after the pause collapse into one, keeping the order of
  // first appearance.
  if (r.pause) {
    std::vector<std::string> distinct;
    for (const auto& row : rows) {
      if (std::find(distinct.begin(), distinct.end(), row) == distinct.end()) distinct.push_back(row);
    }
    rows = distinct;
  }
  return rows;
}

TEST(DialectServerRules, EveryCaseGivesTheServersRows) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(RZ_DIALECT_CASES)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  // Sorted, so the case files run in the same order on every platform.
  std::sort(files.begin(), files.end());
  // An empty folder, such as a wrong RZ_DIALECT_CASES, fails here instead of passing with nothing
  // checked.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    dialect_test::SeamDb db;  // a new database file for each case file
    for (const Record& r : rz_test::ReadCaseRecords(file)) {
      SCOPED_TRACE(r.file + ":" + std::to_string(r.line) + "\n" + r.sql);
      try {
        std::vector<std::string> rows = RunRecord(db, r);
        if (!r.error.empty()) {
          ADD_FAILURE() << "no error; expected: " << r.error;
          continue;
        }
        // Records of any other kind only need to run without error. Their rows are not compared.
        if (r.kind != "query") continue;
        std::vector<std::string> expected = r.expected;
        // For rowsort records, both sides are sorted, so only the set of rows counts, not their
        // order.
        if (r.rowsort) {
          std::sort(rows.begin(), rows.end());
          std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
      } catch (const _com_error& e) {
        const std::string message = rz::ToUtf8(e.Description());
        if (r.error.empty())
          ADD_FAILURE() << "error: " << message;
        else
          EXPECT_NE(message.find(r.error), std::string::npos) << message;
      }
    }
  }
}

}  // namespace
