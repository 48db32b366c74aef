// The lister: one listing of patients or studies, from its configuration to
// the values of its rows.
//
// The host configures a CRIZavazo with a listing factory (its logical
// columns, database structure and constraints), the logical columns to show,
// the database columns always fetched, and a connection provider; Refresh()
// turns that into SQL, counts the rows and opens the data recordset; Seek()
// and CacheHint() move through it, and GetData() reads values of the current
// row from a window of rows loaded in blocks (the row cache).
//
// What a host wires before the first Refresh (examples/listing.cpp does each
// step):
//  - a listing factory (IDBListingFactory): a CDBStruct of the database
//    columns and joins; the logical columns, in a class derived from
//    CLogicColumnFactory (its AddColumn is protected); and three constraint
//    composites, of which GetUserAndBackgroundConstraints() holds the user
//    and the background composites (AddConstraint of each): the rows are
//    filtered by that one, the counts of all by the background one;
//  - the lister as the data provider of the factory's database logical
//    columns (CDBLogicColumn::SetDataProvider(&lister)): a logical column
//    reads its value back from the lister, and without a provider it is
//    always empty;
//  - a connection provider (IRIZavazoConnProvider);
//  - SetFactory, SetConnectionProvider, SetColumns, and
//    SetRequiredDatabaseColumns with the columns LastName and FirstName of
//    the listing's tables, which the name pick lists read (without them
//    that step fails, GetRefreshErrors says so, and the rows still list);
//  - the filter: leaf constraints added to the user composite. A leaf
//    constraint starts disabled and filters nothing until SetEnabled(true).
//
// Ownership: the host owns the factory, the connection provider and
// everything they hand out; the lister only borrows them, and they must
// outlive it (or be replaced before they go). The lister owns its sort order,
// its three recordsets and its row cache. A copy shares the recordsets.
//
// Thread-safety: none. A lister is used by one thread at a time; it starts
// no threads and takes no locks. Listers on different threads may refresh
// side by side, each in its own language (SetLanguage).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/DBOrderSet.h"
#include "RIZavazo/listing/LogicColumn.h"
#include "RIZavazo/listing/LogicColumnSet.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "platform/resources/Resources.h"

class CQueryBuilder;
class SortingMethod;

// What a lister needs to know of the host's database and listing. The host
// implements it and keeps it, and everything it returns, alive while listers
// use it. None of the results may be null. The host wires the composites
// itself: GetUserAndBackgroundConstraints() must hold the composites of
// GetConstraints() and GetBackgroundConstraints().
class RZ_API IDBListingFactory {
 public:
  virtual ~IDBListingFactory() = default;
  // Every logical column the host can show.
  virtual const CLogicColumnSet& GetLogicColumns() = 0;
  // Every database column and the join graph.
  virtual CDBStruct* GetDBStruct() = 0;
  // The user constraints.
  virtual CDBCompositeConstraint* GetConstraints() = 0;
  // The background constraints (always applied, not shown to the user).
  virtual CDBCompositeConstraint* GetBackgroundConstraints() = 0;
  // One composite holding both of the above.
  virtual CDBCompositeConstraint* GetUserAndBackgroundConstraints() = 0;
};

// Hands the lister an open connection; asked anew for every statement.
// Implemented by the host.
class RZ_API IRIZavazoConnProvider {
 public:
  virtual ~IRIZavazoConnProvider() = default;
  virtual ado::ConnectionPtr GetActiveConnection() = 0;
};

// One failed step of a refresh (or of a later block load), as the host reads
// it from CRIZavazo::GetRefreshErrors().
struct RZ_API RefreshError {
  enum Step {
    Configuration,    // no factory, connection provider or columns: nothing ran
    Recordset,        // a recordset object could not be created: the refresh ended there
    ServerVersion,    // the server version or compatibility level statement
    Count,            // one of the two count statements; the row count is 0
    PatientNames,     // the statement of the name pick lists; the rows are still listed
    SortingFunction,  // installing the pinyin functions; name searches stay unchanged
    Data,             // the data statement; the listing has no rows to show
    LoadRows,         // a block of rows could not be read (Seek, CacheHint)
  };
  Step step;
  HRESULT hr;         // the error's HRESULT (E_UNEXPECTED for a missing configuration)
  std::wstring text;  // the error's description, as the log line carries it
};

// The part of a lister's state shared with the specialised lists.
struct RZ_API CRIZavazoBase {
  int32_t m_serverVersion = 9;                      // server's major version, set by each refresh
  int32_t m_compatibilityLevel = 90;                // database's compatibility level, set by each refresh
  IDBListingFactory* m_factory = nullptr;           // not owned
  IRIZavazoConnProvider* m_connProvider = nullptr;  // not owned

  bool IsValid() const { return m_factory != nullptr && m_connProvider != nullptr; }
};

class RZ_API CRIZavazo : public IDBColumnDataProvider, public CRIZavazoBase {
 public:
  using GuidSet = std::set<NMarvoCom::CGuid>;

  // How Refresh orders its work. CountsFirst (the default) runs every step
  // on the caller's thread: counts, name pick lists, then the data. RowsFirst
  // runs the data statement first, so that the first screen is there as
  // soon as the statement yields it, and leaves the two counts and the name
  // pick lists to a thread of the lister's own, on a connection of their
  // own (opened from the active connection's connection string). Until they
  // are in, GetRowCount() and GetBkgTotalCount() give 0 and the row cache
  // reads without an upper bound.
  enum class RefreshMode { CountsFirst, RowsFirst };

  CRIZavazo();
  // Copies every member; the copy shares the recordsets.
  CRIZavazo(const CRIZavazo& other);
  CRIZavazo& operator=(const CRIZavazo& other);
  // Logs the cache statistics, then releases the recordsets.
  ~CRIZavazo() override;

  // The value of a database column in the current row. Never null: whatever
  // is missing (no current row, a column the listing did not fetch) gives a
  // static empty variant. Valid until the window is next loaded.
  const _variant_t* GetData(const CDBColumn* column) override;
  // The row (from 0) of the first record whose `column` holds `value`, or -1.
  // Moves the data recordset's own position, not the window or the current
  // row. Errors of the search reach the caller as _com_error.
  virtual int GetItemIndex(const CDBColumn* column, const NMarvoCom::CGuid& value);
  // The value of a logical column in the current row (a static empty
  // variant when no factory is set or the factory has no such column).
  virtual const _variant_t* GetData(const NMarvoCom::CGuid& id);

  // Configuration; each marks the lister dirty when the value changes.
  // A new factory also empties the columns and the sort order.
  void SetFactory(IDBListingFactory* factory);
  void SetColumns(const GuidSet& columns);                  // logical column identifiers
  void SetRequiredDatabaseColumns(const GuidSet& columns);  // database column identifiers
  void SetConnectionProvider(IRIZavazoConnProvider* provider);
  // The database column whose distinct values are counted instead of rows;
  // the null identifier counts rows. Does not mark the lister dirty.
  void SetCountColumn(const NMarvoCom::CGuid& id) { m_countColumn = id; }
  // The language of the listing: it chooses the sorting method (the pinyin
  // search of Chinese names) and the language of GetFilterText. 0, the
  // default, stands for the resource language at each refresh; a language
  // the library does not carry stands for English.
  void SetLanguage(rz::LANGID language);
  rz::LANGID GetLanguage() const { return m_language; }
  void MakeDirty() { m_dirty = true; }
  bool IsDirty() const { return m_dirty; }

  IDBListingFactory* GetFactory() const { return m_factory; }
  IRIZavazoConnProvider* GetConnectionProvider() const { return m_connProvider; }
  const GuidSet& GetColumns() const { return m_columns; }
  const GuidSet& GetRequiredDatabaseColumns() const { return m_requiredColumns; }
  // Rows under user and background constraints, and under background
  // constraints only, as of the last refresh.
  // When the data of a refresh turns out to end before the counted rows
  // (the database changed between the statements, on a provider without
  // snapshot scopes), the row count drops to the rows there are and
  // GetRowShortfall says by how many, until the next refresh.
  int GetRowCount() const;
  int GetRowShortfall() const { return m_rowShortfall; }
  int GetBkgTotalCount() const;
  void SetRefreshMode(RefreshMode mode) { m_refreshMode = mode; }
  RefreshMode GetRefreshMode() const { return m_refreshMode; }
  // True when the counts and name pick lists of the last refresh are in
  // (always, after a CountsFirst refresh).
  bool AreCountsReady() const;
  // Waits until they are in and the listener has returned.
  void WaitForCounts();
  // Stops, from any thread, what the lister runs right now: the statement of
  // a Refresh, which then ends there and lists the step as failed with
  // DB_E_CANCELED in GetRefreshErrors (a cancelled listing is never an empty
  // one), the read of a block of rows (Seek, CacheHint: the same, as a
  // LoadRows failure), and the counts of a RowsFirst refresh. Where the
  // connection's provider cannot stop a statement (Capabilities::cancel),
  // the refresh still ends before its next step. A Refresh begun after the
  // call runs as usual; so does the next block read. A new Refresh stops the
  // counts of the one before it this way instead of waiting for them.
  void Cancel();
  // Called once the counts of a RowsFirst refresh are in, on the lister's
  // counting thread; it may call AreCountsReady, nothing else of the lister.
  void SetCountsListener(std::function<void()> listener) { m_countsListener = std::move(listener); }
  // The current row (from 0), or -1 when there is none.
  int GetCurrentRow() const { return m_currentRow; }
  // The factory's constraints; null without a factory.
  CDBCompositeConstraint* Constraints() const;
  CDBCompositeConstraint* GetBackgroundConstraints() const;
  CDBCompositeConstraint* GetUserAndBackgroundConstraints() const;
  // The user constraints in words, in the lister's language; empty without
  // a factory.
  std::wstring GetFilterText() const;

  // Sort order. ToggleSortOrder and ClearSortOrder mark the lister dirty;
  // loading and reloading do not. Load and Reload need a factory.
  void ToggleSortOrder(const NMarvoCom::CGuid& id, CDBOrderSet::SortDirection direction);
  void ClearSortOrder();
  void LoadSortOrder(const std::wstring& key);
  void SaveSortOrder(const std::wstring& key);
  void ReloadSortOrder();
  const CDBOrderSet& GetSortOrder() const { return m_sortOrder; }

  // Brings the listing up to date when forced or dirty: counts the rows,
  // fills the name pick lists, runs the data statement and makes row 0
  // current. The errors of each step are logged and the refresh goes on;
  // after a failed step the counts are 0 or GetData gives empty values.
  void Refresh(bool force);
  // The failures of the last refresh that got past its bailout test, in the
  // order they happened, and of the block loads since: empty when everything
  // worked, so that a failed listing is never mistaken for an empty one. Kept
  // until the next such refresh; no log sink is needed to read them.
  // After a RowsFirst refresh, the failures of the counts join the list once
  // they are in.
  const std::vector<RefreshError>& GetRefreshErrors() const;

  // Row cache: makes `row` (from 0) current, loading a block of rows around
  // it when it is outside the window; a row past the end leaves no current
  // row.
  void Seek(int row);
  // The host is about to read rows `first` to `last`.
  void CacheHint(int first, int last);

 protected:
  // The logical column of that identifier when it is a database logical
  // column; null otherwise or without a factory.
  CDBLogicColumn* getLogicColumn(const NMarvoCom::CGuid& id) const;
  // Loads rows `first` to `last` (clamped at 0, swapped when reversed) into
  // the window; false when there is no open data recordset or the load fails.
  bool LoadCache(int first, int last);
  // Empties the window; the lister then has no current row.
  void FlushCache();
  // Installs the database functions that search Chinese names by their
  // pinyin (initials, and full pinyin over its reading table), once per
  // database, when the lister's language is Chinese.
  void CreateDBFunction4Sorting();

 private:
  ado::ConnectionPtr ActiveConnection() const;
  // The steps of Refresh. Those that return bool give false when the
  // refresh ends there: a missing configuration (recorded as such), or a
  // recordset object that could not be created.
  bool CheckConfiguration();
  // The database columns of the shown logical columns and the required ones.
  CDBColumnSet ListedColumns() const;
  // The server's major version and the database's compatibility level.
  bool ReadServerVersion();
  // The connection string of the active connection (empty when it cannot
  // be read): which database the pinyin function is installed in.
  std::wstring DatabaseTarget() const;
  // A builder of this refresh's statements under `constraint`.
  CQueryBuilder MakeQueryBuilder(CDBColumnSet& columns, IDBConstraint* constraint, rz::LANGID language,
                                 const std::wstring& target);
  // Both counts, on the caller's thread.
  bool CountRows(CQueryBuilder& background, CQueryBuilder& listing);
  // The name pick lists from `names` (null: left to the counting thread),
  // then the data statement, positioned on row 0.
  bool ReadData(CQueryBuilder* names, CQueryBuilder& listing);
  // Maps the data recordset's fields to the database columns by SELECT name.
  void IndexFields();
  void InstallSortingFunction(SortingMethod& method);
  // Makes sure `recordset` exists (created with this cache size) and is
  // closed; false (recorded as a Recordset failure) when it cannot be created.
  bool PrepareRecordset(ado::RecordsetPtr& recordset, long cacheSize);
  // Reads the distinct patient names of `sql` into the pick lists.
  void FillNamePickLists(const std::wstring& sql);
  // The data ends after `rows` rows: the count follows it.
  void DataEndsAt(int32_t rows);
  // The snapshot the statements of a refresh read (see Capabilities::snapshotScopes).
  struct SnapshotScope;
  mutable SnapshotScope* m_snapshotScope = nullptr;  // set only during Refresh
  // Runs one guarded step of the refresh: a COM error or a CSQLException of
  // `body` is recorded as a RefreshError of `step`, logged at level 1 as
  // "Error in CRIZavazo::Refresh() - <what>%s" with its text, and handed to
  // `onError` (closing recordsets, resetting counts). False when it failed.
  template <class Body, class OnError>
  bool RunStep(RefreshError::Step step, const wchar_t* logFormat, Body&& body, OnError&& onError);
  void RecordError(RefreshError::Step step, HRESULT hr, std::wstring text);
  // Starts the counts and names of a RowsFirst refresh on their own thread.
  void StartCounts(std::wstring background, std::wstring listing, std::wstring names);
  // Takes the results of finished background counts into the lister.
  void CollectCounts() const;
  // Marks the counts of a RowsFirst refresh in when no thread was started
  // for them, so that nothing waits for a task that will never run.
  void SettleUnstartedCounts();

 protected:
  // State, in the order of the original object; protected so that derived
  // listers (and tests) can look at the cache window and statistics.
  GuidSet m_columns;
  GuidSet m_requiredColumns;
  NMarvoCom::CGuid m_countColumn;
  CDBOrderSet m_sortOrder;
  bool m_dirty = true;
  ado::RecordsetPtr m_recordset;
  ado::RecordsetPtr m_countRecordset;
  ado::RecordsetPtr m_versionRecordset;
  int32_t m_rowCount = 0;
  int32_t m_rowShortfall = 0;
  int32_t m_bkgTotalCount = 0;
  std::unordered_map<const CDBColumn*, int32_t> m_fieldIndex;  // field ordinal by column
  CVariantArray2D m_cache;                                     // fields by rows of the window
  int32_t m_cacheFirst = -1;
  int32_t m_cacheLast = -1;
  int32_t m_currentRow = -1;
  int32_t m_cacheBlock = 30;
  int32_t m_cacheOffset = -1;
  int32_t m_hits = 0;
  int32_t m_misses = 0;
  int32_t m_missTime = 0;
  mutable std::vector<RefreshError> m_refreshErrors;
  RefreshMode m_refreshMode = RefreshMode::CountsFirst;
  rz::LANGID m_language = 0;
  std::function<void()> m_countsListener;
  // What Cancel reaches from another thread (shared with the counting thread).
  struct CancelState;
  std::shared_ptr<CancelState> m_cancel;
  uint64_t m_refreshCancels = 0;  // Cancel calls seen when the running refresh began
  // True when Cancel was called since the running refresh began.
  bool RefreshCancelled() const;
  // RefreshCancelled, and then, unless a step already failed for it, `next`
  // listed as cancelled: a step that ended just before the call leaves none.
  bool StoppedBefore(RefreshError::Step next);
  struct CountsTask;
  mutable std::shared_ptr<CountsTask> m_counts;  // the running or unread background counts
};
