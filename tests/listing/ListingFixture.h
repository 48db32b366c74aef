// Shared pieces of the listing tests: temporary databases with the sample
// schema, a lister that shows its cache window, and recorders of log lines
// and statements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/samplehost/SampleHost.h"
#include "tests/support/FaultProvider.h"
#include "tests/support/TempFolder.h"

namespace listing_test {

// A folder of its own below the system's temporary folder, removed with
// everything in it at the end.
using TempDir = rz_test::TempFolder;

// Identifiers of the hand-made database's rows: study n is
// {5D000000-0000-4000-8000-00000000000n}, patient n likewise with 9A.
NMarvoCom::CGuid StudyId(int n);
NMarvoCom::CGuid PatientId(int n);

// Creates a database with the sample schema and seven studies of five
// patients, with custom fields, made so that each filter keeps a known set:
//
//  study  patient           name        created              reviewer  group flags source
//  1      1 Anna Müller     Routine 1   2020-01-10 10:00:00  dr.adams  1     5     LOCAL
//  2      1 Anna Müller     Routine 2   2021-06-15 09:30:00  NULL      2     0     LOCAL
//  3      2 Bernd Schmidt   Sleep 1     2019-03-03 08:00:00  dr.baker  1     4     LOCAL
//  4      3 伟 张            EMG 1       2022-07-07 12:00:00  dr.chen   3     1     LOCAL
//  5      3 伟 张            EMG 2       2018-11-11 11:11:11  dr.adams  3     2     LOCAL
//  6      4 芳 王            Routine 3   2023-02-02 14:00:00  NULL      2     8     REMOTE
//  7      5 Claire O'Brien  Long 1      2017-05-05 07:00:00  dr.baker  1     15    LOCAL
//
// Custom fields: 1 Diagnosis Epilepsy, Ward Neurology, Medication Valproate
// and Levetiracetam; 2 Diagnosis Normal; 3 Diagnosis Syncope, Medication
// Lamotrigine; 4 Ward ICU; 5 Diagnosis Epilepsy; 7 Diagnosis Migraine; 6 a
// Diagnosis of source LOCAL, which does not belong to it (its source is
// REMOTE).
void CreateHandMadeDatabase(const std::string& path);

// Every line logged while it lives (all components, all levels).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Number of lines equal to `text`, and of lines that begin with `prefix`.
  int Count(const std::wstring& text) const;
  int CountPrefix(const std::wstring& prefix) const;
  const std::vector<std::wstring>& Lines() const { return m_lines; }
  void Clear() { m_lines.clear(); }

 private:
  std::vector<std::wstring> m_lines;
};

// Every statement the providers send while it lives.
class StatementRecorder {
 public:
  StatementRecorder();
  ~StatementRecorder();
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;

  const std::vector<std::wstring>& Statements() const { return m_statements; }
  int CountContaining(const std::wstring& text) const;
  void Clear() { m_statements.clear(); }

 private:
  std::vector<std::wstring> m_statements;
};

// A lister whose cache window and statistics tests can read and set.
class TestLister : public CRIZavazo {
 public:
  using CRIZavazo::FlushCache;
  using CRIZavazo::LoadCache;
  int CacheFirst() const { return m_cacheFirst; }
  int CacheLast() const { return m_cacheLast; }
  int CurrentRow() const { return m_currentRow; }
  int CacheOffset() const { return m_cacheOffset; }
  int Hits() const { return m_hits; }
  int Misses() const { return m_misses; }
  int ServerVersion() const { return m_serverVersion; }
  int CompatibilityLevel() const { return m_compatibilityLevel; }
  bool DataOpen() const { return m_recordset && m_recordset->GetState() == ado::adStateOpen; }
  void SetCacheBlock(int block) { m_cacheBlock = block; }
  void SetStatistics(int hits, int misses, int missTime) {
    m_hits = hits;
    m_misses = misses;
    m_missTime = missTime;
  }
};

// Hands the lister one connection to a database, opened through a fault
// plan of its own (tests/support/FaultProvider.h); `calls` counts the
// requests, one per statement.
class FaultyConnectionProvider : public IRIZavazoConnProvider {
 public:
  explicit FaultyConnectionProvider(const std::string& path);
  ~FaultyConnectionProvider() override;
  ado::ConnectionPtr GetActiveConnection() override;

  const std::shared_ptr<rz_test::FaultPlan> faults = rz_test::FaultPlan::Create();
  int calls = 0;

 private:
  ado::ConnectionPtr m_connection;
};

// A variant as text for comparisons: "<NULL>", "<EMPTY>" or its text form.
std::wstring Text(const _variant_t& value);

// A lister over the sample factory and one database.
class Listing {
 public:
  explicit Listing(const std::string& path);
  ~Listing();

  // Shows these logical columns (short names) and fetches these database
  // columns, besides the factory's RequiredColumns(), whatever is shown.
  void Show(std::initializer_list<const wchar_t*> logicColumns,
            std::initializer_list<const wchar_t*> requiredColumns = {});
  NMarvoCom::CGuid Id(const wchar_t* logicColumn) const;
  const CDBColumn* Column(const wchar_t* dbColumn) const;

  // The text of a logical column in the current row.
  std::wstring Value(const wchar_t* logicColumn);
  // The texts of a logical column in every row, each reached with Seek.
  std::vector<std::wstring> Values(const wchar_t* logicColumn);

  samplehost::SampleConnectionProvider provider;
  TestLister lister;
  samplehost::SampleListingFactory factory;
};

}  // namespace listing_test
