// Sample databases of the sample host: the schema of a small clinical
// product (patients, their studies, custom field values of studies, and a
// version table) and a generator of deterministic sample data.
//
// Databases are SQLite files in WAL mode. Dates are stored as text
// "YYYY-MM-DD HH:MM:SS"; GUIDs as text in the registry form; text columns use
// the case-insensitive collation RZ_CI that the SQLite provider registers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "RIZavazo/data/ado/Ado.h"

namespace samplehost {

// Value column of tblCustomFieldValues.
inline constexpr const wchar_t* kCustomValueColumn = L"FieldValue";
// The SourceDB value of every generated row.
inline constexpr const wchar_t* kSourceDB = L"LOCAL";

// Local wall-clock times as seconds since 1970-01-01 00:00 read as UTC, the
// way the database stores them (without a zone).
using LocalSeconds = int64_t;

// The local wall-clock time now, to the second.
LocalSeconds LocalNow();

struct GeneratorOptions {
  int64_t studies = 1000;     // number of studies; patients are about a tenth of them (at least one)
  uint64_t seed = 1;          // same seed, size and as-of, same database
  double chineseShare = 0.3;  // share of patients with Chinese names
  // The moment the data ends: every generated date lies in the sixteen years
  // before it (birth dates further back). Empty: now, so that "today" and
  // "the last 30 days" hold studies whenever the database is made.
  std::optional<LocalSeconds> asOf;
  // Called now and then with (rows done, rows in all); may be empty.
  std::function<void(int64_t done, int64_t total)> progress;
  // Called as each step after the rows begins: "indexes", then "analysis";
  // may be empty.
  std::function<void(const std::string& phase)> phase;
};

// Creates the schema in a new database file at `path` (an existing file is
// replaced). Throws std::runtime_error on failure.
void CreateSampleSchema(const std::string& path);

// Where a database for PATH is built: PATH + kGeneratingSuffix + the pid of
// the building process (and its -wal, -shm files).
inline constexpr const char* kGeneratingSuffix = ".generating-";

// Creates the schema and fills it with generated rows, in a file beside
// `path` that replaces `path` only once it is complete: until then an
// existing database at `path` stays as it was. Throws std::runtime_error on
// failure; the partly written file is removed. While it runs, SIGINT and
// SIGTERM (when the process leaves them at their default action) remove the
// partly written files before the process ends.
void GenerateSampleDatabase(const std::string& path, const GeneratorOptions& options);

// Creates the sample schema on the database that `connection` reaches
// (dropping the sample tables it holds) and fills it with the generated rows
// through the data-access seam, in one transaction: any provider, a
// database server included. The same options give the same rows as
// GenerateSampleDatabase. Throws what the provider throws; the database is
// then as it was.
void GenerateSampleData(const ado::ConnectionPtr& connection, const GeneratorOptions& options);

// Removes the files that an interrupted generation for `path` left beside
// it (those of processes that no longer run).
void RemoveGenerationLeftovers(const std::string& path);

// A progress callback that draws a bar on stderr when it is a terminal, and
// prints nothing otherwise.
std::function<void(int64_t, int64_t)> TerminalProgressBar(const std::string& label);
// A phase callback that names each phase after the rows on a line of its
// own on stderr when it is a terminal ("LABEL: building the indexes..."),
// and prints nothing otherwise.
std::function<void(const std::string&)> TerminalPhaseLines(const std::string& label);

}  // namespace samplehost
