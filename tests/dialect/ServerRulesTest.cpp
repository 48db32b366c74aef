// SQL Server's rules, case by case, run through the seam on the SQLite
// provider: every file cases/*.test is a list of records in the manner of
// sqllogictest, separated by blank lines ('#' starts a comment line):
//
//   statement ok              the SQL that follows runs without error
//   statement error TEXT      the SQL fails (when run or when its rows are
//                             read) with a description that contains TEXT
//   query [rowsort] [pause]   the SQL gives the rows after "----", one line
//                             per row, values joined by '|' (NULL as NULL);
//                             rowsort compares them sorted; pause reads the
//                             first row, waits 1.1 s, reads the rest, and
//                             counts identical rows once
//
// The expected rows are those SQL Server gives under a case-insensitive,
// accent-sensitive collation with the us_english language.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "SeamTestSupport.h"

namespace {

struct Record {
  std::string file;
  int line = 0;
  std::string kind;  // "statement" or "query"
  std::string error;
  bool rowsort = false;
  bool pause = false;
  std::string sql;
  std::vector<std::string> expected;
};

std::vector<Record> ReadRecords(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Record> out;
  std::string line;
  int number = 0;
  Record* current = nullptr;
  bool inResult = false;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      current = nullptr;
      inResult = false;
      continue;
    }
    if (!current && line[0] == '#') continue;
    if (!current) {
      out.emplace_back();
      current = &out.back();
      current->file = path.filename().string();
      current->line = number;
      std::istringstream words(line);
      words >> current->kind;
      std::string word;
      while (words >> word) {
        if (word == "ok") continue;
        if (word == "error") {
          std::getline(words, current->error);
          current->error.erase(0, current->error.find_first_not_of(' '));
          break;
        }
        if (word == "rowsort") current->rowsort = true;
        if (word == "pause") current->pause = true;
      }
      continue;
    }
    if (current->kind == "query" && line == "----") {
      inResult = true;
      continue;
    }
    if (inResult) {
      current->expected.push_back(line);
    } else {
      current->sql += (current->sql.empty() ? "" : "\n") + line;
    }
  }
  return out;
}

std::string Join(const std::vector<std::string>& row) {
  std::string s;
  for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + row[i];
  return s;
}

std::vector<std::string> RunRecord(dialect_test::SeamDb& db, const Record& r) {
  ado::RecordsetPtr rs = db.Connection().Execute(rz::FromUtf8(r.sql));
  std::vector<std::string> rows;
  if (r.pause && rs && rs->GetState() == ado::adStateOpen && !rs->IsEOF()) {
    std::vector<std::string> first;
    for (long f = 0; f < rs->GetFieldCount(); ++f)
      first.push_back(dialect_test::SeamDb::Text(rs->GetField(f).GetValue()));
    rows.push_back(Join(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    rs->MoveNext();
  }
  for (const auto& row : dialect_test::SeamDb::ReadAll(rs)) rows.push_back(Join(row));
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
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    dialect_test::SeamDb db;  // a new database file for each case file
    for (const Record& r : ReadRecords(file)) {
      SCOPED_TRACE(r.file + ":" + std::to_string(r.line) + "\n" + r.sql);
      try {
        std::vector<std::string> rows = RunRecord(db, r);
        if (!r.error.empty()) {
          ADD_FAILURE() << "no error; expected: " << r.error;
          continue;
        }
        if (r.kind != "query") continue;
        std::vector<std::string> expected = r.expected;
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
