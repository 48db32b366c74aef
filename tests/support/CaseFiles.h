// The dialect case files (tests/dialect/cases/*.test): records in the
// manner of sqllogictest, separated by blank lines ('#' starts a comment
// line):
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
// The runners for each provider read them with ReadCaseRecords.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rz_test {

struct CaseRecord {
  std::string file;
  int line = 0;
  std::string kind;  // "statement" or "query"
  std::string error;
  bool rowsort = false;
  bool pause = false;
  std::string sql;
  std::vector<std::string> expected;
};

// The records of one case file, in order.
std::vector<CaseRecord> ReadCaseRecords(const std::filesystem::path& path);

}  // namespace rz_test
