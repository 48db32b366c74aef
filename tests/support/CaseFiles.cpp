/*
 * Parses a case file line by line into CaseRecords. A header line opens a record, and the
 * following lines are its SQL. For a query, the lines after "----" are its expected rows. A blank
 * line closes the record.
 */
#include "tests/support/CaseFiles.h"

#include <fstream>
#include <sstream>

namespace rz_test {

std::vector<CaseRecord> ReadCaseRecords(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<CaseRecord> out;
  std::string line;
  int number = 0;
  CaseRecord* current = nullptr;
  bool inResult = false;
  while (std::getline(in, line)) {
    ++number;
    // A trailing carriage return is dropped, so files with CRLF endings parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      current = nullptr;
      inResult = false;
      continue;
    }
    // A '#' line is skipped only between records; inside a record it counts as SQL or as an
    // expected row.
    if (!current && line[0] == '#') continue;
    if (!current) {
      // A record is appended only when none is open, so the pointer into `out` is never
      // invalidated while it is in use.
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
          // The rest of the header becomes the expected text, e.g. "statement error no such table"
          // gives " no such table", and its leading spaces are then trimmed.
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

}  // namespace rz_test
