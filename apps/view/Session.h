// One browser session of rizavazo-view: its listing factory, filters,
// connections and lister, and what the API does with them (Viewer.h routes
// the requests here).
//
// A session is not thread-safe: every request holds `mutex` while it uses
// the session. Failures are thrown: HttpError for a request that cannot be
// served as asked, rzhost::UsageError for a bad name or value, anything else
// for a failure of the database (the viewer turns each into its status and
// a JSON error).
#pragma once

#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/CommandLine.h"
#include "apps/host/Json.h"
#include "apps/host/Records.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleEntities.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/resources/Resources.h"

namespace rzview {

// Rows one /api/rows request returns at most.
inline constexpr int kMaxRows = 500;
// The highest row number asked of a lister: row numbers are ints, and the
// lister reads a window of rows around the one asked for.
inline constexpr int kLastRowNumber = std::numeric_limits<int>::max() - (1 << 16);

// A request that cannot be served: its status and the message for the page.
struct HttpError : std::runtime_error {
  HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// Members are declared so that what is borrowed outlives what borrows it.
class Session {
 public:
  // A lister over the database of `connectionString` with the columns,
  // sort order and filters of `initial`, its texts in `language`. Throws
  // rzhost::UsageError for a name or filter of `initial` that does not build.
  Session(const std::wstring& connectionString, const rzhost::ListingOptions& initial, rz::LANGID language);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::mutex mutex;  // held by every request of the session

  // Refreshes the listing unless it was refreshed before.
  void EnsureRefreshed();
  void Refresh();

  // GET /api/state (README: the browser viewer).
  rzhost::Json State();
  // Rows from..from+count-1 (at most kMaxRows; fewer at the end), each with
  // its study's GUID, values as rizavazo-list's JSON output writes them.
  rzhost::Json Rows(int from, int count);

  // Toggles the sort order of a logical column; clears it.
  void ToggleSort(const std::string& column);
  void ClearSort();
  void SetColumns(const std::vector<std::string>& names);
  // Replaces the user filters; a text that does not build changes nothing.
  void SetFilters(const std::vector<std::string>& filters, bool any);
  void SetLanguage(rz::LANGID language) { m_lister.SetLanguage(language); }

  // The saved filters, which every session shares.
  static rzhost::Json SavedFilterNames();
  void SaveFilter(const std::string& name);
  void LoadFilter(const std::string& name);

  // The row of the study, or -1.
  int Find(const NMarvoCom::CGuid& guid);

  // The study and its patient; HttpError 404 when there is no such study.
  rzhost::Json Record(const NMarvoCom::CGuid& guid);
  // Changes fields of one study and its patient: every name and value is
  // checked before anything is written, and the study and the patient are
  // saved in one transaction, with only what changed (a refusal of either
  // leaves both as they were). Answers the record and the names "changed".
  rzhost::Json SetFields(const NMarvoCom::CGuid& guid,
                         const std::vector<std::pair<std::string, std::string>>& changes);

 private:
  rzhost::Json RecordJson(const NMarvoCom::CGuid& guid, rzhost::Record& record);
  // Makes `tree` the user filter, keeping its constraints in `pool`; the
  // constraints of the filter before go with the old pool.
  void Adopt(CDBCompositeConstraint& tree, const std::vector<const CDBColumn*>& columns,
             rzhost::ConstraintPool pool);

  rzhost::ConstraintPool m_pool;  // outlives the factory, whose composites borrow the constraints
  samplehost::SampleListingFactory m_factory;
  samplehost::SampleEntities m_entities;
  rzhost::ConnectionStringProvider m_provider;
  rzhost::ConnectionStringProvider
      m_recordProvider;  // records are read and saved on a connection of their own
  samplehost::EntityConnection m_recordConnection;
  CRIZavazo m_lister;
  rzhost::ResolvedColumns m_columns;
  const CDBColumn* m_studyKey = nullptr;
  std::vector<std::string> m_filters;
  bool m_any = false;
  std::string m_loadedFilter;
  bool m_refreshed = false;
};

}  // namespace rzview
