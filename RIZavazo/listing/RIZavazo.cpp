/*
 * Runs a listing's statements against the database and serves the resulting rows to a host through
 * a window of cached rows. A refresh checks the configuration, reads the server version and
 * compatibility level, and installs the language's sorting function when one applies. It then
 * builds a background and a listing query builder. In the ordered mode it counts and then reads
 * the rows; in RowsFirst mode it reads the rows first and runs the counts and patient names on a
 * thread of their own through CountsTask. Every step goes through RunStep, which turns thrown
 * errors and cancellation into RefreshError records, while Seek, CacheHint and LoadCache keep a
 * block of rows in m_cache that GetData reads through the field index built by IndexFields.
 */
#include "RIZavazo/listing/RIZavazo.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "RIZavazo/data/DBSearchFieldsMgr.h"
#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/data/ado/Provider.h"
#include "RIZavazo/listing/LanguagesSortingFactory.h"
#include "RIZavazo/listing/QueryBuilder.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"
#include "platform/system/System.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/Lister");

// The value every GetData gives where there is none.
const _variant_t s_vtEmpty;

// Start bookmarks of the cache's recordset calls.
const _variant_t& BookmarkFirst() {
  // Built once on first use; with this start, Move and Find count from the first row of the
  // recordset.
  static const _variant_t v(static_cast<int32_t>(ado::adBookmarkFirst));
  return v;
}
const _variant_t& BookmarkCurrent() {
  // Start at the current row: LoadCache reads its block from where the preceding Move left the
  // recordset.
  static const _variant_t v(static_cast<int32_t>(ado::adBookmarkCurrent));
  return v;
}

// The databases (connection targets) the pinyin function was installed in
// by a lister of this process.
std::mutex s_installedMutex;
// A function-local static built on first use and read or written only under s_installedMutex;
// keyed by connection string, so InstallSortingFunction runs its statements once per database per
// process.
std::set<std::wstring>& InstalledTargets() {
  static std::set<std::wstring> targets;
  return targets;
}

// Any state other than closed counts as open; a null pointer or a closed recordset gives false.
bool IsOpen(const ado::RecordsetPtr& rs) { return rs && rs->GetState() != ado::adStateClosed; }

// Errors from Close are swallowed, so cleanup on an error path never throws over the error being
// recorded.
void CloseIfOpen(const ado::RecordsetPtr& rs) {
  try {
    if (IsOpen(rs)) rs->Close();
  } catch (const _com_error&) {
  }
}

// Reads field 0 of the first row as a 32-bit integer, then closes.
int32_t ReadFirstInteger(const ado::RecordsetPtr& rs) {
  // The value is taken before closing, since closing the recordset ends access to its fields.
  rs->MoveFirst();
  const int32_t value = rs->GetField(0).GetValue().ToInt32();
  CloseIfOpen(rs);
  return value;
}

// A name field as text; NULL gives an empty text.
std::wstring NameText(const _variant_t& v) { return v.IsNull() ? std::wstring() : v.ToString(); }

// Hands the (last name, first name) rows of `names`, from its position to
// its end, to the name pick lists.
void SetNamePickLists(ado::Recordset& names) {
  // Maps keyed by the name itself, so a name repeated over many rows appears once in each list.
  CDBSearchFieldsMgr::PickList lastNames, firstNames;
  CDBSearchFieldsMgr::FullNamePickList fullNames;
  while (!names.IsEOF()) {
    const _variant_t last = names.GetField(0).GetValue();
    const _variant_t first = names.GetField(1).GetValue();
    const std::wstring lastName = NameText(last), firstName = NameText(first);
    // A NULL name is left out of its own list but still gives a full-name entry with an empty
    // part: a row (NULL, "Li") adds "Li" to firstNames and ", Li" to fullNames.
    if (!last.IsNull()) lastNames[lastName] = lastName;
    if (!first.IsNull()) firstNames[firstName] = firstName;
    fullNames[lastName + L", " + firstName] = PatName{firstName, lastName};
    names.MoveNext();
  }
  // All three lists at once, so that a reader on another thread never sees
  // the lists of two refreshes mixed.
  if (CDBSearchFieldsMgr* manager = CDBSearchFieldsMgr::GetInstance())
    manager->setPickLists(lastNames, firstNames, fullNames);
}

// The sorting method of a language, by its English name (string 189); null
// for a language without one.
SortingMethod* SortingMethodOf(rz::LANGID language) {
  // A language the factory has no method for gives null, and then no name rewrite or function
  // install happens.
  return CLanguagesSortingFactory::GetCurLanSortingMethod(rz::ResourceText(189, language));
}

}  // namespace

// The connections a lister's statements run on right now, for Cancel.
struct CRIZavazo::CancelState {
  // Guards the two connection pointers; the counters are atomics and are read without it.
  std::mutex mutex;
  ado::ConnectionPtr connection;        // of the lister's own statements and block reads
  ado::ConnectionPtr countsConnection;  // of the counting thread, while it counts
  std::atomic<uint64_t> requests{0};    // Cancel calls so far
  std::atomic<uint64_t> countStops{0};  // counts stopped by a new refresh

  void Use(const ado::ConnectionPtr& c) {
    std::lock_guard<std::mutex> lock(mutex);
    connection = c;
  }
  void UseForCounts(const ado::ConnectionPtr& c) {
    std::lock_guard<std::mutex> lock(mutex);
    countsConnection = c;
  }
  void CancelCounts() {
    // Incremented before taking the lock, so a counting thread between two steps sees the stop at
    // its next check without waiting for the mutex.
    ++countStops;
    std::lock_guard<std::mutex> lock(mutex);
    if (countsConnection) countsConnection->Cancel();
  }
  void CancelAll() {
    // A refresh remembers this counter at its start (m_refreshCancels), so any later Cancel marks
    // it cancelled, while a Cancel before the refresh does not affect it.
    ++requests;
    std::lock_guard<std::mutex> lock(mutex);
    // Cancel on a connection stops the statement running on it; the gaps between statements are
    // covered by the counter checks in RunStep and in the counting thread.
    if (connection) connection->Cancel();
    if (countsConnection) countsConnection->Cancel();
  }
};

// The cancel state lives behind a shared pointer, so the counting thread and copies of the lister
// hold the same one.
CRIZavazo::CRIZavazo() : m_cancel(std::make_shared<CancelState>()) {
  RZ_LOG(s_log, 2, L"CRIZavazo::CRIZavazo()");
}

void CRIZavazo::Cancel() {
  RZ_LOG(s_log, 1, L"CRIZavazo::Cancel\n");
  m_cancel->CancelAll();
}

// True once a Cancel came after this refresh began: the request count then differs from the value
// Refresh stored.
bool CRIZavazo::RefreshCancelled() const { return m_cancel->requests.load() != m_refreshCancels; }

// Tells whether a cancel ends the refresh before step `next`, recording DB_E_CANCELED only when no
// step already recorded it, so the cancel is reported once.
bool CRIZavazo::StoppedBefore(RefreshError::Step next) {
  if (!RefreshCancelled()) return false;
  if (std::none_of(m_refreshErrors.begin(), m_refreshErrors.end(),
                   [](const RefreshError& e) { return e.hr == DB_E_CANCELED; }))
    RecordError(next, DB_E_CANCELED, L"Operation cancelled: the refresh was cancelled");
  return true;
}

// Member-wise copies: the cancel state and the counts task are shared with the copy rather than
// duplicated, so a copy's Cancel also stops the original's statements.
CRIZavazo::CRIZavazo(const CRIZavazo& other) = default;
CRIZavazo& CRIZavazo::operator=(const CRIZavazo& other) = default;

CRIZavazo::~CRIZavazo() {
  RZ_LOG(s_log, 1, L"========= CRIZavazo Cache Statistics ===============\n");
  // Statistics are logged only when both hits and misses occurred; with no misses, the average
  // miss cost below would divide by zero.
  if (m_misses == 0 || m_hits == 0) {
    RZ_LOG(s_log, 1, L"No statistics were collected : probably means that cache was never used\n");
  } else {
    const int32_t seeks = m_hits + m_misses;
    // The product in 64 bits, so that a long-lived lister cannot overflow it.
    const int32_t quality = static_cast<int32_t>(int64_t{m_hits} * 100 / seeks);
    RZ_LOG(s_log, 1,
           L"Total seeks: %d, Hits: %d, Misses: %d, Prediciton quality: %d, Avg. miss cost (msec): %d\n",
           seeks, m_hits, m_misses, quality, m_missTime / m_misses);
  }
}

// ---- configuration -------------------------------------------------------

void CRIZavazo::SetFactory(IDBListingFactory* factory) {
  RZ_LOG(s_log, 2, L"CRIZavazo::SetFactory()");
  // Setting the same factory keeps the columns and sort order; a new factory clears both, since
  // they name the old factory's columns, and marks the lister dirty.
  if (factory == m_factory) return;
  m_factory = factory;
  m_columns.clear();
  m_sortOrder.Clear();
  m_dirty = true;
  RZ_LOG(s_log, 2, L"CRIZavazo::SetFactory() - end");
}

void CRIZavazo::SetColumns(const GuidSet& columns) {
  RZ_LOG(s_log, 2, L"CRIZavazo::SetColumns()");
  // An equal set leaves the lister clean, so Refresh(false) then returns at once.
  if (columns == m_columns) return;
  m_columns = columns;
  m_dirty = true;
  RZ_LOG(s_log, 2, L"CRIZavazo::SetColumns() - end");
}

void CRIZavazo::SetRequiredDatabaseColumns(const GuidSet& columns) {
  RZ_LOG(s_log, 2, L"CRIZavazo::SetRequiredDatabaseColumns()");
  // These columns are added to the statement on top of the displayed ones, as ListedColumns does.
  if (columns == m_requiredColumns) return;
  m_requiredColumns = columns;
  m_dirty = true;
  RZ_LOG(s_log, 2, L"CRIZavazo::SetRequiredDatabaseColumns() -  end");
}

void CRIZavazo::SetConnectionProvider(IRIZavazoConnProvider* provider) {
  RZ_LOG(s_log, 2, L"CRIZavazo::SetConnectionProvider");
  // A new provider marks the lister dirty, so the next refresh runs on its connection.
  if (provider == m_connProvider) return;
  m_connProvider = provider;
  m_dirty = true;
  RZ_LOG(s_log, 2, L"CRIZavazo::SetConnectionProvider - end");
}

// Without a factory there are no constraints, and each of these three accessors gives null.
CDBCompositeConstraint* CRIZavazo::Constraints() const {
  return m_factory ? m_factory->GetConstraints() : nullptr;
}
CDBCompositeConstraint* CRIZavazo::GetBackgroundConstraints() const {
  return m_factory ? m_factory->GetBackgroundConstraints() : nullptr;
}
CDBCompositeConstraint* CRIZavazo::GetUserAndBackgroundConstraints() const {
  return m_factory ? m_factory->GetUserAndBackgroundConstraints() : nullptr;
}

CDBLogicColumn* CRIZavazo::getLogicColumn(const CGuid& id) const {
  if (!m_factory) return nullptr;
  // Null for an unknown id or for a column that is not a CDBLogicColumn; callers treat null as
  // nothing to sort or fetch.
  return dynamic_cast<CDBLogicColumn*>(m_factory->GetLogicColumns().GetColumn(id));
}

// ---- sort order ----------------------------------------------------------

void CRIZavazo::ToggleSortOrder(const CGuid& id, CDBOrderSet::SortDirection direction) {
  RZ_LOG(s_log, 2, L"CRIZavazo::ToggleSortOrder");
  if (!m_factory) return;
  // Only a toggle that changed the order sets m_dirty; no toggle clears an earlier change.
  if (CDBLogicColumn* column = getLogicColumn(id))
    m_dirty = m_sortOrder.ToggleSortOrder(column, direction) || m_dirty;
}

void CRIZavazo::ClearSortOrder() {
  RZ_LOG(s_log, 2, L"CRIZavazo::ClearSortOrder");
  // Always marks the lister dirty, even when the order was already empty.
  m_sortOrder.Clear();
  m_dirty = true;
}

void CRIZavazo::LoadSortOrder(const std::wstring& key) {
  // Saved column ids are resolved against the factory's logic columns; loading does not mark the
  // lister dirty, so a refresh must be forced or follow another change.
  if (m_factory) m_sortOrder.Load(key, m_factory->GetLogicColumns());
}

void CRIZavazo::SaveSortOrder(const std::wstring& key) { m_sortOrder.Save(key); }

// Like LoadSortOrder, this does nothing without a factory and leaves the dirty flag alone.
void CRIZavazo::ReloadSortOrder() {
  if (m_factory) m_sortOrder.Reload(m_factory->GetLogicColumns());
}

// ---- values --------------------------------------------------------------

const _variant_t* CRIZavazo::GetData(const CDBColumn* column) {
  // Returns the shared empty value unless the current row lies inside the cached window, the
  // offset fits it and the recordset is still open; the returned pointer into m_cache holds only
  // until the next load.
  if (!column || m_cacheOffset < 0 || m_currentRow < m_cacheFirst || m_currentRow > m_cacheLast ||
      m_cacheOffset > m_cacheLast - m_cacheFirst || !IsOpen(m_recordset))
    return &s_vtEmpty;
  // m_fieldIndex maps each physical column to its field number in the data statement, as built by
  // IndexFields; a column not in the statement reads as empty.
  const auto it = m_fieldIndex.find(column);
  if (it == m_fieldIndex.end()) return &s_vtEmpty;
  const size_t field = static_cast<size_t>(it->second);
  const size_t row = static_cast<size_t>(m_cacheOffset);
  // Example: with window 100..399 and current row 150, the offset is 50, so the value is read from
  // row 50 of the cached block.
  if (field >= m_cache.Fields() || row >= m_cache.Rows()) return &s_vtEmpty;
  return &m_cache.At(field, row);
}

const _variant_t* CRIZavazo::GetData(const CGuid& id) {
  // Values of logic columns come from the factory, not from the row cache.
  static const _variant_t vtNothing;
  if (!m_factory) return &vtNothing;
  return m_factory->GetLogicColumns().GetLogicColumnValue(id);
}

// ---- row cache -----------------------------------------------------------

void CRIZavazo::FlushCache() { m_cacheFirst = m_cacheLast = m_currentRow = m_cacheOffset = -1; }

bool CRIZavazo::LoadCache(int first, int last) {
  RZ_LOG(s_log, 0x20, L"CRIZavazo::LoadCache %d-%d\n", first, last);
  // A closed or absent recordset loads nothing, and the caller sees a failed load.
  if (!m_recordset || m_recordset->GetState() != ado::adStateOpen) return false;
  first = std::max(first, 0);
  last = std::max(last, 0);
  // Negative bounds clamp to 0 and reversed bounds swap: (-5, -2) becomes 0..0, and (40, 10)
  // becomes 10..40.
  if (first > last) std::swap(first, last);
  // The window is emptied before the move, so a failure leaves no stale rows marked as cached.
  FlushCache();
  try {
    // Moving `first` rows from the first bookmark puts the recordset on 0-based row `first`.
    m_recordset->Move(first, BookmarkFirst());
    // EOF here means the data holds only `first` rows, so DataEndsAt lowers the row count to that.
    if (m_recordset->IsEOF()) {
      DataEndsAt(first);
      return false;
    }
    // Reads up to last-first+1 rows from the current row; fewer come back at the end of the data.
    CVariantArray2D rows = m_recordset->GetRows(last - first + 1, BookmarkCurrent());
    m_cache.swap(rows);
    m_cacheFirst = first;
    // UBound(2) is the last row index of the block: 50 rows read from row 200 give m_cacheLast
    // 249.
    m_cacheLast = first + static_cast<int32_t>(m_cache.UBound(2));
    // EOF after the read means the block reached the end, so the rows end at m_cacheLast + 1.
    if (m_recordset->IsEOF()) DataEndsAt(m_cacheLast + 1);
  } catch (const _com_error& e) {
    RZ_LOG(s_log, 4, L"Error in CRIZavazo::LoadCache : %s", e.Description());
    // Before the counts of a RowsFirst refresh are in, a row past the end is
    // how the host learns where the rows end, not a failure.
    const bool pastTheEnd = m_counts && !AreCountsReady() && e.Error() == adErrNoCurrentRecord;
    if (!pastTheEnd) RecordError(RefreshError::LoadRows, e.Error(), e.Description());
    return false;
  }
  RZ_LOG(s_log, 0x20, L"CRIZavazo::LoadCache result %d-%d\n", m_cacheFirst, m_cacheLast);
  return true;
}

void CRIZavazo::DataEndsAt(int32_t rows) {
  // Only lowers the count; an end at or past m_rowCount changes nothing.
  if (rows >= m_rowCount) return;
  RZ_LOG(s_log, 1, L"CRIZavazo::LoadCache - the data ends after %d rows, %d fewer than counted\n", rows,
         m_rowCount - rows);
  // Example: 500 rows counted but data ending at 480 gives a row count of 480 and adds 20 to the
  // shortfall, which Refresh resets to 0.
  m_rowShortfall += m_rowCount - rows;
  m_rowCount = rows;
}

void CRIZavazo::Seek(int row) {
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Seek(%d)", row);
  // Seeking the row that is already current does nothing.
  if (!m_recordset || m_recordset->GetState() == ado::adStateClosed || row == m_currentRow) return;
  // A hit only moves the offset inside the current window.
  if (m_cacheFirst <= row && row <= m_cacheLast) {
    ++m_hits;
    m_currentRow = row;
    m_cacheOffset = row - m_cacheFirst;
    return;
  }
  const DWORD start = GetTickCount();
  ++m_misses;
  // The window is centred on the row: with m_cacheBlock 200, a miss at row 1000 loads 900..1100,
  // clipped at 0 below and at the row count above.
  const int half = m_cacheBlock / 2;
  // While the counts of a RowsFirst refresh are out, the window's end is the
  // block's, and the recordset says where the rows end.
  const int bound = m_counts && !AreCountsReady() ? row + half : GetRowCount();
  // A load that succeeded but ended before `row`, because the data is shorter than counted, still
  // counts as a miss that failed.
  const bool ok = LoadCache(std::max(row - half, 0), std::min(row + half, bound)) && row <= m_cacheLast;
  const DWORD end = GetTickCount();
  // Elapsed milliseconds; the second form covers a tick count that wrapped.
  m_missTime += static_cast<int32_t>(start > end ? end - start - 1 : end - start);
  if (ok) {
    m_currentRow = row;
    m_cacheOffset = row - m_cacheFirst;
  } else {
    // After a failure no row is current, so GetData gives the empty value.
    FlushCache();
  }
}

void CRIZavazo::CacheHint(int first, int last) {
  RZ_LOG(s_log, 0x20, L"CRIZavazo::CacheHint %d-%d\n", first, last);
  // A hint that lies fully inside the window is a hit and loads nothing.
  if (m_cacheFirst <= first && first <= m_cacheLast && m_cacheFirst <= last && last <= m_cacheLast) {
    ++m_hits;
    return;
  }
  // A hint that leaves out the current row is ignored, so the host never loses the row it is on;
  // with no current row (-1), any hint loads.
  if (m_currentRow != -1 && (m_currentRow < first || m_currentRow > last)) return;
  ++m_misses;
  // Loading empties the window and with it the current row; a hint keeps
  // the current row, which lies in the loaded range.
  const int32_t current = m_currentRow;
  if (LoadCache(first, last)) {
    m_currentRow = current;
    m_cacheOffset = m_currentRow - m_cacheFirst;
  }
}

int CRIZavazo::GetItemIndex(const CDBColumn* column, const CGuid& value) {
  // The criterion compares the column's SELECT name with the GUID's text, and the search runs
  // forward from the first row.
  if (!column || !IsOpen(m_recordset)) return -1;
  const std::wstring criterion = rz::Format(L"%s=%s", column->GetSELECTName(), value.ToString());
  m_recordset->Find(criterion, 0, ado::adSearchForward, BookmarkFirst());
  if (m_recordset->IsEOF()) return -1;
  // AbsolutePosition is 1-based, so this gives the 0-based row index; the Find moves the
  // recordset, but LoadCache always moves from the first bookmark.
  return static_cast<int>(m_recordset->GetAbsolutePosition()) - 1;
}

// ---- refresh -------------------------------------------------------------

// While it lives, the statements of one refresh read one snapshot of the
// database, where the connection's provider can give one: the counts and the
// data then agree however other processes write meanwhile. The snapshot
// begins with the first statement's connection.
struct CRIZavazo::SnapshotScope {
  // Registers itself with the lister so that ActiveConnection joins the first connection used;
  // since the owner is const, m_snapshotScope is a mutable member.
  explicit SnapshotScope(const CRIZavazo& lister) : owner(lister) { owner.m_snapshotScope = this; }
  ~SnapshotScope() {
    // Unregisters first, then ends the snapshot only if one began; a refresh that never reached an
    // open connection ends nothing.
    owner.m_snapshotScope = nullptr;
    if (connection) connection->EndSnapshot();
  }
  SnapshotScope(const SnapshotScope&) = delete;
  SnapshotScope& operator=(const SnapshotScope&) = delete;

  void Join(const ado::ConnectionPtr& active) {
    // Only the first open connection joins; later calls and calls with a null or closed connection
    // do nothing.
    if (joined || !active || active->GetState() != ado::adStateOpen) return;
    joined = true;
    // A provider without snapshot scopes still counts as joined, so the scope does not try later
    // connections.
    if (!active->GetCapabilities().snapshotScopes) return;
    active->BeginSnapshot();
    connection = active;
  }

  const CRIZavazo& owner;
  bool joined = false;
  ado::ConnectionPtr connection;
};

ado::ConnectionPtr CRIZavazo::ActiveConnection() const {
  // Every statement of the lister takes its connection through here, so the snapshot joins the
  // first one and Cancel always knows the current one.
  ado::ConnectionPtr connection = m_connProvider->GetActiveConnection();
  if (m_snapshotScope) m_snapshotScope->Join(connection);
  m_cancel->Use(connection);
  return connection;
}

bool CRIZavazo::PrepareRecordset(ado::RecordsetPtr& recordset, long cacheSize) {
  // A missing recordset is created with the given cache size; an existing one is only closed and
  // keeps its own cache size.
  if (!recordset) {
    try {
      recordset = ado::Recordset::Create();
      recordset->PutCacheSize(cacheSize);
    } catch (const _com_error& e) {
      // On failure the pointer is reset and a Recordset error is recorded; false tells the caller
      // to end the refresh.
      recordset.reset();
      RecordError(RefreshError::Recordset, e.Error(), e.Description());
      return false;
    }
  } else {
    CloseIfOpen(recordset);
  }
  return true;
}

void CRIZavazo::RecordError(RefreshError::Step step, HRESULT hr, std::wstring text) {
  m_refreshErrors.push_back(RefreshError{step, hr, std::move(text)});
}

// Runs one refresh step: a _com_error or CSQLException from `body` becomes a RefreshError for
// `step` after `onError` cleans up, and the result tells whether the body completed; other
// exception types pass through.
template <class Body, class OnError>
bool CRIZavazo::RunStep(RefreshError::Step step, const wchar_t* logFormat, Body&& body, OnError&& onError) {
  std::wstring text;
  HRESULT hr = S_OK;
  if (RefreshCancelled()) {
    // Cancel came between two statements: the step does not start.
    RZ_LOG(s_log, 1, logFormat, L"cancelled");
    onError();
    RecordError(step, DB_E_CANCELED, L"Operation cancelled: the refresh was cancelled");
    return false;
  }
  try {
    body();
    return true;
  } catch (const _com_error& e) {
    text = e.Description();
    // An error without a description takes the HRESULT's message, so the record never has empty
    // text.
    if (text.empty()) text = e.ErrorMessage();
    hr = e.Error();
    RZ_LOG(s_log, 1, logFormat, e.Description());
  } catch (const CSQLHelper::CSQLException& e) {
    text = e.ToString();
    hr = e.GetError().Error();
    // A CSQLException whose HRESULT reports success is recorded as E_FAIL, so every record reads
    // as a failure.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    RZ_LOG(s_log, 1, logFormat, e.ToString());
  }
  onError();
  RecordError(step, hr, std::move(text));
  return false;
}

void CRIZavazo::FillNamePickLists(const std::wstring& sql) {
  // A fresh command on the active connection; its rows open into m_recordset, which is closed
  // again before the data statement reuses it.
  ado::CommandPtr command = ado::Command::Create();
  command->PutCommandText(sql);
  command->PutCommandType(ado::adCmdText);
  command->PutRefActiveConnection(ActiveConnection());
  m_recordset->Open(command, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
  // On an empty result EOF is already set and nothing is read, so the pick lists are replaced by
  // empty ones.
  if (!m_recordset->IsEOF()) m_recordset->MoveFirst();
  SetNamePickLists(*m_recordset);
  CloseIfOpen(m_recordset);
}

// The counts and names of a RowsFirst refresh, run on a thread of their own.
struct CRIZavazo::CountsTask {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable done;
  bool ready = false;      // counts in; guarded by mutex
  bool finished = false;   // and the listener has returned; guarded by mutex
  bool collected = false;  // results taken into the lister (lister's thread)
  int32_t rowCount = 0;
  int32_t bkgTotalCount = 0;
  bool bkgCounted = false;
  std::vector<RefreshError> errors;

  // Joining here keeps the thread from outliving the task it writes to.
  ~CountsTask() {
    if (thread.joinable()) thread.join();
  }
};

int CRIZavazo::GetRowCount() const {
  // A RowsFirst refresh's counts are taken in on the first read after they are ready; until then
  // the count stays at the 0 that Refresh set.
  CollectCounts();
  return m_rowCount;
}

int CRIZavazo::GetBkgTotalCount() const {
  CollectCounts();
  return m_bkgTotalCount;
}

bool CRIZavazo::AreCountsReady() const {
  // Without a RowsFirst task, the counts came with the refresh itself and are always ready.
  if (!m_counts) return true;
  std::lock_guard<std::mutex> lock(m_counts->mutex);
  return m_counts->ready;
}

void CRIZavazo::WaitForCounts() {
  if (!m_counts) return;
  // Only a started thread ever finishes a task; one that never got a thread
  // has nothing to wait for.
  if (!m_counts->thread.joinable()) {
    SettleUnstartedCounts();
    return;
  }
  std::unique_lock<std::mutex> lock(m_counts->mutex);
  // Waits for finished rather than ready, so the listener has also returned and resetting the task
  // cannot pull it from under a running callback.
  m_counts->done.wait(lock, [this] { return m_counts->finished; });
}

void CRIZavazo::SettleUnstartedCounts() {
  // Marks a task that never got a thread as ready and finished with zero counts, so readers and
  // waiters do not wait for a thread that will never run.
  if (!m_counts || m_counts->thread.joinable()) return;
  std::lock_guard<std::mutex> lock(m_counts->mutex);
  m_counts->ready = m_counts->finished = true;
}

const std::vector<RefreshError>& CRIZavazo::GetRefreshErrors() const {
  CollectCounts();
  return m_refreshErrors;
}

void CRIZavazo::CollectCounts() const {
  // Runs once per task on the lister's thread; `collected` needs no lock because only the lister's
  // thread reads and sets it.
  if (!m_counts || m_counts->collected) return;
  {
    std::lock_guard<std::mutex> lock(m_counts->mutex);
    if (!m_counts->ready) return;
  }
  // The counts land in fields from a const method, hence the cast; m_refreshErrors is written
  // directly, so it is a mutable member.
  auto* self = const_cast<CRIZavazo*>(this);
  self->m_rowCount = m_counts->rowCount;
  // A background count that failed leaves the previous value in place rather than 0.
  if (m_counts->bkgCounted) self->m_bkgTotalCount = m_counts->bkgTotalCount;
  m_refreshErrors.insert(m_refreshErrors.end(), m_counts->errors.begin(), m_counts->errors.end());
  m_counts->collected = true;
}

void CRIZavazo::StartCounts(std::wstring backgroundSql, std::wstring listingSql, std::wstring namesSql) {
  std::wstring target;
  // Reading the connection string through RunStep records a cancel or a failing connection as a
  // Count error before any thread starts.
  const bool reached = RunStep(
      RefreshError::Count, L"Error in CRIZavazo::Refresh() - counting records : %s",
      [&] { target = ActiveConnection()->GetConnectionString(); }, [] {});
  if (!reached) {
    SettleUnstartedCounts();
    return;
  }
  // The thread keeps a raw task pointer; Refresh waits for the thread to finish before dropping
  // m_counts, and the task's destructor joins it.
  CountsTask* task = m_counts.get();
  std::function<void()> listener = m_countsListener;
  const std::shared_ptr<CancelState> cancel = m_cancel;
  // Cancel calls and stops of the counts before these counts began.
  const uint64_t requests = m_refreshCancels, stops = cancel->countStops.load();
  task->thread = std::thread([task, cancel, requests, stops, target = std::move(target),
                              backgroundSql = std::move(backgroundSql), listingSql = std::move(listingSql),
                              namesSql = std::move(namesSql), listener = std::move(listener)] {
    std::vector<RefreshError> errors;
    auto guarded = [&](RefreshError::Step step, const wchar_t* logFormat, auto&& body) {
      // Stopped: the steps still to come do not start.
      if (cancel->requests.load() != requests || cancel->countStops.load() != stops) {
        RZ_LOG(s_log, 1, logFormat, L"cancelled");
        errors.push_back(RefreshError{step, DB_E_CANCELED, L"Operation cancelled: the counts were stopped"});
        return;
      }
      try {
        body();
      } catch (const _com_error& e) {
        RZ_LOG(s_log, 1, logFormat, e.Description());
        errors.push_back(RefreshError{step, e.Error(), e.Description()});
      } catch (const CSQLHelper::CSQLException& e) {
        RZ_LOG(s_log, 1, logFormat, e.ToString());
        const HRESULT hr = e.GetError().Error();
        errors.push_back(RefreshError{step, SUCCEEDED(hr) ? E_FAIL : hr, e.ToString()});
      }
    };
    ado::ConnectionPtr connection;
    guarded(RefreshError::Count, L"Error in CRIZavazo::Refresh() - counting records : %s", [&] {
      // The thread opens its own connection from the lister's connection string, so its statements
      // run beside the block reads and outside the refresh's snapshot.
      connection = ado::Connection::Create();
      connection->Open(target);
      // Registered for Cancel only once it is open.
      cancel->UseForCounts(connection);
    });
    int32_t rowCount = 0, bkgTotalCount = 0;
    bool bkgCounted = false;
    // With no connection the counts stay 0, and only the connection error is recorded.
    if (connection) {
      guarded(RefreshError::Count, L"Error in CRIZavazo::Refresh() - counting records : %s", [&] {
        // The background count goes first; if it throws, the listing count is not read and
        // rowCount stays 0, while bkgCounted tells whether the background value is valid.
        bkgTotalCount =
            ReadFirstInteger(CSQLHelper::ExecuteRecordset(connection, backgroundSql, 50, nullptr, false));
        bkgCounted = true;
        rowCount = ReadFirstInteger(CSQLHelper::ExecuteRecordset(connection, listingSql, 50, nullptr, false));
      });
      // The names run even after a failed count, unless the counts were stopped.
      guarded(RefreshError::PatientNames, L"Error in CRIZavazo::Refresh() - getting patient names : %s", [&] {
        ado::RecordsetPtr names = CSQLHelper::ExecuteRecordset(connection, namesSql, 50, nullptr, false);
        SetNamePickLists(*names);
        CloseIfOpen(names);
      });
      // Unregistered before closing, so a later Cancel does not reach a closed connection.
      cancel->UseForCounts(nullptr);
      try {
        connection->Close();
      } catch (const _com_error&) {
      }
    }
    {
      // Results are published under the mutex with ready set last, so CollectCounts sees either
      // none of them or all of them.
      std::lock_guard<std::mutex> lock(task->mutex);
      task->rowCount = rowCount;
      task->bkgTotalCount = bkgTotalCount;
      task->bkgCounted = bkgCounted;
      task->errors = std::move(errors);
      task->ready = true;
    }
    // The listener runs outside the lock, after ready and before finished, so WaitForCounts also
    // waits for it to return.
    if (listener) listener();
    {
      std::lock_guard<std::mutex> lock(task->mutex);
      task->finished = true;
    }
    // Notifies after releasing the lock, and WaitForCounts rechecks finished under the mutex.
    task->done.notify_all();
  });
}

void CRIZavazo::Refresh(bool force) {
  RZ_LOG(s_log, 1, L"CRIZavazo::Refresh(%s)\n", force ? L"force" : L"no force");
  // Without force, a refresh runs only after a change has marked the lister dirty.
  if (!force && !m_dirty) {
    RZ_LOG(s_log, 1, L"CRIZavazo::Refresh - bailout\n");
    return;
  }
  m_dirty = false;
  // Cancels from before this point do not count against this refresh.
  m_refreshCancels = m_cancel->requests.load();
  // The counts of an earlier RowsFirst refresh are stopped, and end, before
  // anything changes.
  if (m_counts) {
    m_cancel->CancelCounts();
    WaitForCounts();
    m_counts.reset();
  }
  // Errors of the previous refresh, including any uncollected errors of its counts, are dropped
  // here.
  m_refreshErrors.clear();
  // A missing factory, provider or column list ends the refresh with a Configuration error; the
  // dirty flag is already clear, so only Refresh(true) or a new change retries it.
  if (!CheckConfiguration()) return;

  FlushCache();
  m_rowShortfall = 0;
  // The scope lasts to the end of Refresh and covers the version, count and data statements on the
  // lister's connection.
  const SnapshotScope snapshot(*this);
  // One language for the whole refresh, whatever the default does meanwhile.
  const rz::LANGID language = rz::ResolveLanguage(m_language);

  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - Build DB columns from logic columns\n");
  CDBColumnSet columns = ListedColumns();
  // A cancel that arrives here is recorded against the Count step.
  if (!ReadServerVersion() || StoppedBefore(RefreshError::Count)) return;
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - Build DB columns from logic columns completed\n");

  // The pinyin function goes in before the first statement whose name
  // conditions use it, so that the counts and the rows agree.
  SortingMethod* sorting = SortingMethodOf(language);
  // Installed before any builder makes a statement whose name conditions call the function.
  if (sorting) InstallSortingFunction(*sorting);
  // Only a language with a rewrite needs to know which database this is.
  const std::wstring target = sorting ? DatabaseTarget() : std::wstring();
  // Both builders point at `columns`, a local, so they must not outlive this call; the background
  // builder holds only the background constraints, the listing builder the user's and background
  // ones.
  CQueryBuilder background =
      MakeQueryBuilder(columns, m_factory->GetBackgroundConstraints(), language, target);
  CQueryBuilder listing =
      MakeQueryBuilder(columns, m_factory->GetUserAndBackgroundConstraints(), language, target);

  const bool rowsFirst = m_refreshMode == RefreshMode::RowsFirst;
  if (rowsFirst) {
    // Pending from here: the data step's first block reads without a bound.
    m_counts = std::make_shared<CountsTask>();
    // Nothing is counted yet; GetRowCount gives 0 until the thread's counts are collected.
    m_rowCount = 0;
  }
  // However the refresh ends before the counting thread starts (a failed
  // step, a throw), nothing is left pending.
  struct SettleOnExit {
    CRIZavazo& lister;
    ~SettleOnExit() { lister.SettleUnstartedCounts(); }
  } settle{*this};
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - count\n");
  // In the ordered mode the counts run first, and a recordset that cannot be made, or a cancel,
  // ends the refresh before the data.
  if (!rowsFirst && (!CountRows(background, listing) || StoppedBefore(RefreshError::Data))) return;
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - data\n");
  // Once the rows are in, only the counts of a RowsFirst refresh remain.
  if (!ReadData(rowsFirst ? nullptr : &background, listing) ||
      (rowsFirst && StoppedBefore(RefreshError::Count)))
    return;  // nothing will count
  // The count and names statements are formatted here on the lister's thread, while the builders
  // and `columns` still live; the thread gets only the texts.
  if (rowsFirst)
    StartCounts(background.FormatCOUNTQuery(), listing.FormatCOUNTQuery(),
                background.FormatPatientNameSQLQuery());
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - end\n");
}

bool CRIZavazo::CheckConfiguration() {
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - sanity check\n");
  if (!m_factory) {
    RZ_LOG(s_log, 8, L"ASSERT(m_factory);");
    RecordError(RefreshError::Configuration, E_UNEXPECTED, L"no listing factory is set");
    return false;
  }
  if (!m_connProvider) {
    RZ_LOG(s_log, 8, L"ASSERT(m_connProvider); ");
    RecordError(RefreshError::Configuration, E_UNEXPECTED, L"no connection provider is set");
    return false;
  }
  if (m_columns.empty()) {
    RZ_LOG(s_log, 8, L"ASSERT(!m_columns.empty()); ");
    RecordError(RefreshError::Configuration, E_UNEXPECTED, L"no columns are set");
    return false;
  }
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - sanity check completed\n");
  return true;
}

CDBColumnSet CRIZavazo::ListedColumns() const {
  CDBColumnSet columns;
  // Each displayed logic column adds all of its physical columns.
  for (const CGuid& id : m_columns) {
    if (CDBLogicColumn* column = getLogicColumn(id)) {
      columns.AddColumnSet(column->ColumnSet());
    } else {
      // Not a database logical column: it has nothing to fetch.
      RZ_LOG(s_log, 4, L"CRIZavazo::Refresh - column %s is not a database logical column, skipped\n",
             id.ToString());
    }
  }
  const CDBColumnSet& all = m_factory->GetDBStruct()->GetAllColumns();
  // Required columns are added by id from all the columns of the database structure.
  for (const CGuid& id : m_requiredColumns) columns.AddColumn(all.GetColumn(id));
  return columns;
}

bool CRIZavazo::ReadServerVersion() {
  // A recordset that cannot be created ends the refresh at once.
  bool ended = false;
  RZ_LOG(s_log, 0x20, L"CRIZavazo::Refresh - sql version\n");
  RunStep(
      RefreshError::ServerVersion, L"Error in CRIZavazo::Refresh() - getting sql version: %s",
      [&] {
        // `ended` separates a recordset that could not be made, which ends the refresh, from a
        // failing statement, which is recorded while the refresh goes on with the earlier version
        // values.
        if ((ended = !PrepareRecordset(m_versionRecordset, 1))) return;
        m_versionRecordset = CSQLHelper::ExecuteRecordset(
            ActiveConnection(), CQueryBuilder::FormatSQLServerVersionQuery(), 50, nullptr, false);
        m_serverVersion = ReadFirstInteger(m_versionRecordset);
        if ((ended = !PrepareRecordset(m_versionRecordset, 1))) return;
        m_versionRecordset = CSQLHelper::ExecuteRecordset(
            ActiveConnection(), CQueryBuilder::FormatDBCompatibilityLevelQuery(), 50, nullptr, false);
        m_compatibilityLevel = ReadFirstInteger(m_versionRecordset);
      },
      [&] { CloseIfOpen(m_versionRecordset); });
  return !ended;
}

std::wstring CRIZavazo::DatabaseTarget() const {
  try {
    // A failing connection gives an empty target rather than ending the refresh.
    return ActiveConnection()->GetConnectionString();
  } catch (const _com_error&) {
    return std::wstring();
  }
}

CQueryBuilder CRIZavazo::MakeQueryBuilder(CDBColumnSet& columns, IDBConstraint* constraint,
                                          rz::LANGID language, const std::wstring& target) {
  CDBStruct* dbStruct = m_factory->GetDBStruct();
  // Version and compatibility level come from ReadServerVersion; the count column is looked up by
  // id among all columns.
  CQueryBuilder builder(m_serverVersion, m_compatibilityLevel, &columns, constraint, &m_sortOrder,
                        &dbStruct->GetJoinStructure(), dbStruct->GetAllColumns().GetColumn(m_countColumn));
  // Called for every builder, so the builder counts as having a target even when the text is
  // empty.
  builder.SetDatabaseTarget(target);
  builder.SetLanguage(language);
  return builder;
}

bool CRIZavazo::CountRows(CQueryBuilder& background, CQueryBuilder& listing) {
  bool ended = false;
  RunStep(
      RefreshError::Count, L"Error in CRIZavazo::Refresh() - counting records : %s",
      [&] {
        // Background count first, then the listing count, each into a freshly prepared recordset.
        if ((ended = !PrepareRecordset(m_countRecordset, 1))) return;
        m_countRecordset = CSQLHelper::ExecuteRecordset(ActiveConnection(), background.FormatCOUNTQuery(), 50,
                                                        nullptr, false);
        m_bkgTotalCount = ReadFirstInteger(m_countRecordset);
        if ((ended = !PrepareRecordset(m_countRecordset, 1))) return;
        m_countRecordset =
            CSQLHelper::ExecuteRecordset(ActiveConnection(), listing.FormatCOUNTQuery(), 50, nullptr, false);
        m_rowCount = ReadFirstInteger(m_countRecordset);
      },
      [&] {
        CloseIfOpen(m_countRecordset);
        // After a failure the row count reads 0 while the data step still runs; the background
        // count keeps whatever was read.
        m_rowCount = 0;
      });
  return !ended;
}

bool CRIZavazo::ReadData(CQueryBuilder* names, CQueryBuilder& listing) {
  bool ended = false;
  RunStep(
      RefreshError::Data, L"Error in CRIZavazo::Refresh() - getting data : %s",
      [&] {
        if ((ended = !PrepareRecordset(m_recordset, 300))) return;
        // The names only feed the pick lists: a listing whose tables hold no
        // patient names (or a failing names statement) still lists its rows.
        if (names)
          RunStep(
              RefreshError::PatientNames, L"Error in CRIZavazo::Refresh() - getting patient names : %s",
              [&] { FillNamePickLists(names->FormatPatientNameSQLQuery()); },
              [&] { CloseIfOpen(m_recordset); });
        if (RefreshCancelled()) ado::provider::errors::Cancelled(L"the refresh was cancelled");
        // Prepared again because the names statement used the same recordset.
        if ((ended = !PrepareRecordset(m_recordset, 300))) return;
        m_recordset = CSQLHelper::ExecuteRecordset(ActiveConnection(), listing.FormatSQLQuery(false), 50,
                                                   nullptr, false);
        // A Cancel that came before the provider began the call did not stop it.
        if (RefreshCancelled()) ado::provider::errors::Cancelled(L"the refresh was cancelled");
        // Fields are indexed before the first Seek, which loads the first block around row 0.
        IndexFields();
        if (!m_recordset->IsEOF())
          Seek(0);
        else
          RZ_LOG(s_log, 1, L"CRIZavazo::Refresh - empty recordset in data retrieval\n");
      },
      [&] { CloseIfOpen(m_recordset); });
  return !ended;
}

void CRIZavazo::IndexFields() {
  // Each field is matched by name, ignoring case, to the first column with that SELECT name;
  // fields that match no column are left out and read as empty.
  m_fieldIndex.clear();
  const CDBColumnSet& all = m_factory->GetDBStruct()->GetAllColumns();
  const long fields = m_recordset->GetFieldCount();
  for (long i = 0; i < fields; ++i) {
    const std::wstring& name = m_recordset->GetField(i).GetName();
    for (int c = 0; c < all.GetColumnCount(); ++c) {
      if (rz::EqualsNoCase(all.GetColumn(c)->GetSELECTName(), name)) {
        m_fieldIndex.emplace(all.GetColumn(c), static_cast<int32_t>(i));
        break;
      }
    }
  }
}

void CRIZavazo::SetLanguage(rz::LANGID language) {
  // A change of language marks the lister dirty, since the name rewrite and the sorting method
  // depend on it.
  if (language == m_language) return;
  m_language = language;
  m_dirty = true;
}

std::wstring CRIZavazo::GetFilterText() const {
  CDBCompositeConstraint* user = Constraints();
  // The user's filter described in the lister's language; empty without a factory.
  return user ? user->ToString(m_language) : std::wstring();
}

void CRIZavazo::CreateDBFunction4Sorting() {
  // Resolves the lister's language as Refresh does; a language without a sorting method has
  // nothing to install.
  if (SortingMethod* method = SortingMethodOf(rz::ResolveLanguage(m_language)))
    InstallSortingFunction(*method);
}

void CRIZavazo::InstallSortingFunction(SortingMethod& method) {
  try {
    const ado::ConnectionPtr connection = ActiveConnection();
    // Once per database: another database of the same process needs its own.
    const std::wstring target = connection->GetConnectionString();
    {
      std::lock_guard<std::mutex> lock(s_installedMutex);
      // Already installed for this database by a lister of this process, so nothing runs.
      if (InstalledTargets().count(target)) return;
    }
    // A failure in any of these statements throws past the registration below, so the next refresh
    // tries the install again.
    CSQLHelper::ExecuteNonQuery(connection, method.GetDropStatement(), nullptr);
    CSQLHelper::ExecuteNonQuery(connection, method.GetCreateStatement(), nullptr);
    CSQLHelper::ExecuteNonQuery(connection, method.GetGrantStatement(), nullptr);
    CSQLHelper::ExecuteNonQuery(connection, method.GetTestStatement(), nullptr);
    // The further data is made once per database: left alone when complete.
    const SortingMethod::FurtherData data = method.GetFurtherData();
    if (!data.statements.empty()) {
      bool complete = false;
      try {
        // Complete when the count statement returns the expected count; a count that throws leaves
        // complete false, and the statements then run.
        complete = CSQLHelper::ExecuteGetCount(connection, data.countStatement, nullptr) == data.complete;
      } catch (const std::exception&) {
        // Not there yet.
      }
      if (!complete)
        for (const std::wstring& statement : data.statements)
          CSQLHelper::ExecuteNonQuery(connection, statement, nullptr);
    }
    for (const std::wstring& statement : method.GetFurtherStatements())
      CSQLHelper::ExecuteNonQuery(connection, statement, nullptr);
    {
      std::lock_guard<std::mutex> lock(s_installedMutex);
      // Registered only after every statement succeeded.
      InstalledTargets().insert(target);
    }
    method.SetCreated(true);
    method.SetCreatedFor(target, true);
  } catch (const CSQLHelper::CSQLException& e) {
    RZ_LOG(s_log, 1, L"Error in CRIZavazo::CreateDBFunction4Sorting() - Error Info : %s", e.ToString());
    const HRESULT hr = e.GetError().Error();
    // Recorded as a SortingFunction error; the refresh goes on, only without the function being
    // marked as created.
    RecordError(RefreshError::SortingFunction, SUCCEEDED(hr) ? E_FAIL : hr, e.ToString());
  }
}
