// One browser session of rizavazo-view: its listing factory, filters,
// connections and lister, and what the API does with them (Viewer.h routes
// the requests here).
//
// A session is not thread-safe: every request holds `mutex` while it uses
// the session, but for Generation, BeginChange, EndChange, Changing and
// CancelWork.
// Failures are thrown: HttpError for a request that cannot be served as
// asked, rzhost::UsageError for a bad name or value, anything else for a
// failure of the database (the viewer turns each into its status and a JSON
// error).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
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
// Distinct values one value list holds at most; a column with more has none.
inline constexpr int kMaxListValues = 200;
// Characters of the quick search at most.
inline constexpr size_t kMaxSearchLength = 200;

// A request that cannot be served: its status, the message for the page,
// and a word for what went wrong that the page turns into a sentence in the
// user's language (FailureCode when empty).
struct HttpError : std::runtime_error {
  HttpError(int status, const std::string& message, std::string code = {})
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

// What a failure of the database means to the user of the page, from its
// reason: "database" (the file is missing or is no database of this
// schema), "readOnly", "busy" (locked by another program), "cancelled" (the
// request was stopped for a newer one), else "failed".
std::string FailureCode(const std::string& reason);

// A sort key of POST /api/sort: a logical column and its direction.
struct SortKeyRequest {
  std::string column;
  bool descending = false;
};

// Members are declared so that what is borrowed outlives what borrows it.
class Session {
 public:
  // A lister over the database of `connectionString` with the columns,
  // sort order and filters of `initial`, its texts in `language`. Without
  // columns in `initial`, the columns the user kept last (Layout.h), when
  // they still name columns. Throws rzhost::UsageError for a name or filter
  // of `initial` that does not build.
  Session(const std::wstring& connectionString, const rzhost::ListingOptions& initial, rz::LANGID language);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::mutex mutex;  // held by every request of the session

  // The generation of the listing's rows: each refresh, and each new order
  // of the columns, makes a new one. Rows are asked for by generation.
  uint64_t Generation() const { return m_generation.load(); }
  // Called, without the mutex, by a request that will change the listing
  // (sort, filter, columns, language, refresh, a loaded filter) before it
  // waits for the mutex, and EndChange when it is done, whether it changed
  // anything or not. Meanwhile requests for rows are answered 409 without
  // reading any: those queued behind the change would be stale when they
  // get their turn. Stops the running work (CancelWork), so that the change
  // does not wait for what it replaces.
  void BeginChange();
  void EndChange() { --m_pendingChanges; }
  // True while a change of the listing is asked for or under way.
  bool Changing() const { return m_pendingChanges.load() > 0; }
  // Stops the work a request of this session is running under the mutex on
  // the lister's connections, from another thread (CRIZavazo::Cancel): what
  // a change or a jump to a row replaces. A refresh stopped so lists its
  // step as cancelled; a read of rows stopped so is answered 409
  // "cancelled" (the page asks again), and is not listed in the state.
  void CancelWork();
  // Under the mutex, after a change (whether it succeeded or not): when what
  // it stopped is not replaced by a refresh of its own or of a change that
  // waits, refreshes the listing again; true when it did.
  bool RestoreIfCancelled();

  // Refreshes the listing unless it was refreshed before.
  void EnsureRefreshed();
  void Refresh();

  // GET /api/state (README: the browser viewer).
  rzhost::Json State();
  // Rows from..from+count-1 (at most kMaxRows; fewer at the end), each with
  // its study's GUID, values as rizavazo-list's JSON output writes them,
  // those of a multi-value custom field as a list. HttpError 409 when
  // `generation` is given and is not the current one, or a change of the
  // listing waits.
  rzhost::Json Rows(int from, int count, std::optional<uint64_t> generation);
  // The distinct values of a column, for the page's value lists: the name
  // pick lists of the last refresh for LastName and FirstName, else read
  // from the database; "complete" false (and no values) beyond
  // kMaxListValues. HttpError 400 for a column that has none (dates, flags).
  rzhost::Json Values(const std::string& column);

  // Toggles the sort order of a logical column; clears it.
  void ToggleSort(const std::string& column);
  void ClearSort();
  // Sorts by exactly these keys, primary first (at most three, each column
  // once; none: unsorted).
  void SetSort(const std::vector<SortKeyRequest>& keys);
  // The columns shown, in order; a new order of the same columns needs no
  // refresh. Kept for the user (Layout.h).
  void SetColumns(const std::vector<std::string>& names);
  // Column widths in CSS pixels, kept for the user with those kept before;
  // false when the settings store cannot be written (the columns' order too
  // is then kept by this session only).
  bool SetWidths(const std::map<std::string, int>& widths);
  // Replaces the user filters and the quick search (rows whose last name,
  // first name or study name contains `search`, literally, besides the
  // filters); a text that does not build changes nothing.
  void SetFilters(const std::vector<std::string>& filters, bool any, const std::string& search = {});
  void SetLanguage(rz::LANGID language) { m_lister.SetLanguage(language); }

  // The saved filters, which every session shares.
  static rzhost::Json SavedFilterNames();
  void SaveFilter(const std::string& name);
  void LoadFilter(const std::string& name);

  // The row of the study, or -1.
  int Find(const NMarvoCom::CGuid& guid);

  // The study, its patient and its custom fields; HttpError 404 when there
  // is no such study.
  rzhost::Json Record(const NMarvoCom::CGuid& guid);
  // A new value of a field of the record: text or none (empty) for study,
  // patient and single-value custom fields, several for a multi-value one.
  struct FieldValues {
    std::string name;
    std::vector<std::optional<std::string>> values;
    bool list = false;  // given as a list
  };
  // Changes fields of one study, its patient and its custom fields: every
  // name and value is checked before anything is written, and everything is
  // saved in one transaction, with only what changed (a refusal of any part
  // leaves all as they were). Answers the record and the names "changed".
  rzhost::Json SetFields(const NMarvoCom::CGuid& guid, const std::vector<FieldValues>& changes);

 private:
  rzhost::Json RecordJson(const NMarvoCom::CGuid& guid, rzhost::Record& record);
  rzhost::Json ColumnsJson();
  const std::vector<rzhost::CustomField>& CustomFields();
  // Makes `tree` the user filter, keeping its constraints in `pool`; the
  // constraints of the filter before go with the old pool.
  void Adopt(CDBCompositeConstraint& tree, const std::vector<const CDBColumn*>& columns,
             rzhost::ConstraintPool pool);
  // The tags of the shown columns' multi-value custom fields (empty for
  // other columns), in the order shown.
  void UpdateValueTags();

  rzhost::ConstraintPool m_pool;  // outlives the factory, whose composites borrow the constraints
  samplehost::SampleListingFactory m_factory;
  samplehost::SampleEntities m_entities;
  rzhost::ConnectionStringProvider m_provider;
  rzhost::ConnectionStringProvider
      m_recordProvider;  // records are read and saved on a connection of their own
  samplehost::EntityConnection m_recordConnection;
  CRIZavazo m_lister;
  rzhost::ResolvedColumns m_columns;
  std::vector<std::wstring> m_valueTags;
  const CDBColumn* m_studyKey = nullptr;
  std::vector<std::string> m_filters;
  bool m_any = false;
  std::string m_search;
  std::string m_loadedFilter;
  bool m_refreshed = false;
  std::optional<std::vector<rzhost::CustomField>> m_customFields;  // read on first use
  std::atomic<uint64_t> m_generation{0};
  std::atomic<int> m_pendingChanges{0};
};

}  // namespace rzview
