/*
 * Serves one viewer session's grid as JSON: the state, a window of rows, the value lists of
 * columns, and single study records that can be read and edited. A lister over the sample factory
 * does the querying. Every change to columns, sort or filters raises the generation and refreshes,
 * and the count of pending changes lets Rows and Find answer 409 instead of returning rows from a
 * listing that is being replaced. Layouts are shared through Layout and saved filters through the
 * settings store under g_storeMutex. Record reads and writes use a connection of their own,
 * separate from the lister's provider.
 */
#include "apps/view/Session.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "RIZavazo/data/DBSearchFieldsMgr.h"
#include "RIZavazo/data/SQLHelper.h"
#include "apps/host/Filter.h"
#include "apps/host/Records.h"
#include "apps/host/SavedFilters.h"
#include "apps/host/Sentence.h"
#include "apps/host/Text.h"
#include "apps/view/Layout.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;
using rzhost::Json;

namespace rzview {
namespace {

std::string Utf8(const std::wstring& text) { return rz::ToUtf8(text); }

// The saved filters live in the settings store, which sessions share.
std::mutex g_storeMutex;

// The two overloads map two different enums to the same names, and any kind that is not named here
// reads as "text".
const char* KindName(samplehost::FieldKind kind) {
  switch (kind) {
    case samplehost::FieldKind::Integer:
      return "integer";
    case samplehost::FieldKind::Date:
      return "date";
    case samplehost::FieldKind::Text:
      break;
  }
  return "text";
}

const char* KindName(rzhost::ValueKind kind) {
  switch (kind) {
    case rzhost::ValueKind::Integer:
      return "integer";
    case rzhost::ValueKind::Date:
      return "date";
    case rzhost::ValueKind::Text:
      break;
  }
  return "text";
}

// A value of a record field: null when empty.
Json FieldJson(const _variant_t& value) {
  // An empty cell becomes JSON null, and every other value becomes its cell text.
  if (value.IsNull() || value.IsEmpty()) return nullptr;
  return Utf8(rzhost::CellText(value));
}

// The columns of the quick search.
const char* const kSearchColumns[] = {"LastName", "FirstName", "StudyName"};

// `text` as a LIKE pattern that matches it literally.
std::string LiteralPattern(const std::string& text) {
  // Brackets make each wildcard character literal: "50%_a" becomes "50[%][_]a", and "[x" becomes
  // "[[]x".
  std::string pattern;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '[')
      pattern += std::string("[") + c + "]";
    else
      pattern += c;
  }
  return pattern;
}

// The columns a session starts with: those named, else those the user kept
// when they still name columns, else the default ones.
rzhost::ResolvedColumns InitialColumns(const rzhost::ListingOptions& initial,
                                       const samplehost::SampleListingFactory& factory) {
  if (!initial.columns.empty()) return rzhost::ResolveColumns(initial.columns, factory);
  const std::vector<std::string> kept = LoadLayout().columns;
  if (!kept.empty()) {
    try {
      // Kept names that no longer resolve make ResolveColumns throw UsageError, which falls
      // through to the defaults.
      return rzhost::ResolveColumns(kept, factory);
    } catch (const rzhost::UsageError&) {
      // Columns of another version of the host: the default ones.
    }
  }
  return rzhost::ResolveColumns(rzhost::DefaultColumns(), factory);
}

// A read of rows stopped by CancelWork: the next read reads them again, so
// it says nothing of the listing.
bool IsStoppedRead(const RefreshError& e) {
  // Only row loads count as stopped reads. IsStoppedRefresh below covers every other step, so an
  // error matches at most one of the two.
  return e.step == RefreshError::LoadRows && e.hr == DB_E_CANCELED;
}
// A step of a refresh stopped by CancelWork.
bool IsStoppedRefresh(const RefreshError& e) {
  return e.step != RefreshError::LoadRows && e.hr == DB_E_CANCELED;
}

}  // namespace

// The reason is lowercased and searched for known fragments, and the first group that matches
// decides the code. A text with both "malformed" and "database is locked" therefore gives
// "database", "attempt to write a readonly database" gives "readOnly", and anything unrecognised
// gives "failed".
std::string FailureCode(const std::string& reason) {
  const std::wstring text = rz::ToLower(rz::FromUtf8(reason));
  auto has = [&](const wchar_t* part) { return text.find(part) != std::wstring::npos; };
  if (has(L"there is no database at") || has(L"no such table") || has(L"no such column") ||
      has(L"not a database") || has(L"malformed") || has(L"unable to open database"))
    return "database";
  if (has(L"readonly") || has(L"read-only")) return "readOnly";
  if (has(L"database is locked") || has(L"database is busy")) return "busy";
  if (has(L"interrupted") || has(L"cancelled") || has(L"canceled")) return "cancelled";
  return "failed";
}

Session::Session(const std::wstring& connectionString, const rzhost::ListingOptions& initial,
                 rz::LANGID language)
    : m_entities(m_factory),
      m_provider(connectionString),
      m_recordProvider(connectionString),
      m_recordConnection(&m_recordProvider) {
  // Order matters here: the value tags follow the resolved columns, and SetFilters runs after
  // ConfigureLister so its required columns replace the base set. Nothing is queried yet;
  // EnsureRefreshed or a change runs the first refresh.
  m_columns = InitialColumns(initial, m_factory);
  UpdateValueTags();
  const std::vector<rzhost::SortItem> sort = rzhost::ResolveSort(initial.sorts, m_factory);
  m_studyKey = m_factory.FindDBColumn(L"StudyGUID");
  rzhost::ConfigureLister(m_lister, m_factory, m_provider, m_columns.ids,
                          rzhost::BaseRequiredColumns(m_factory), sort);
  SetFilters(initial.filters, initial.any);
  // The session's texts and Chinese name search in its own language; other
  // sessions refresh side by side in theirs.
  m_lister.SetLanguage(language);
  // The first rows show while the counts run.
  m_lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
}

Session::~Session() {
  // Background counts are waited for before the provider is detached from the factory they read
  // through.
  m_lister.WaitForCounts();
  m_factory.SetDataProvider(nullptr);
}

void Session::BeginChange() {
  // The count is raised before the lister's work is stopped, so a Rows call whose read is cut
  // short already sees a pending change and answers 409 instead of returning short rows.
  ++m_pendingChanges;
  CancelWork();
}

void Session::CancelWork() { m_lister.Cancel(); }

bool Session::RestoreIfCancelled() {
  // With more than this one change pending, a later change will refresh anyway. Otherwise the
  // refresh is re-run only when CancelWork stopped a step other than the row load.
  if (m_pendingChanges.load() > 1) return false;  // a change that waits refreshes
  const std::vector<RefreshError>& errors = m_lister.GetRefreshErrors();
  if (std::none_of(errors.begin(), errors.end(), [](const RefreshError& e) { return IsStoppedRefresh(e); }))
    return false;
  Refresh();
  return true;
}

void Session::EnsureRefreshed() {
  if (!m_refreshed) Refresh();
}

void Session::Refresh() {
  // The generation rises before the refresh, so a Rows call that names the old generation is
  // refused with 409.
  ++m_generation;
  m_lister.Refresh(true);
  m_refreshed = true;
}

Json Session::ColumnsJson() {
  Json available = Json::array(), shown = Json::array(), info = Json::object();
  std::set<std::wstring> custom;
  for (const rzhost::CustomField& field : CustomFields()) custom.insert(field.name);
  for (const std::wstring& name : m_factory.LogicColumnNames()) {
    available.push_back(Utf8(name));
    const CDBColumn* column = m_factory.FindDBColumn(name);
    Json about;
    // A name with no database column is a flag: it cannot be filtered and has no value list. Date
    // columns can be filtered but have no value list either.
    if (!column) {
      about = {{"kind", "flag"}, {"filter", false}, {"values", false}};
    } else {
      const rzhost::ValueKind kind = rzhost::ColumnValueKind(name);
      about = {{"kind", KindName(kind)}, {"filter", true}, {"values", kind != rzhost::ValueKind::Date}};
    }
    about["custom"] = custom.count(name) > 0;
    if (custom.count(name)) {
      for (const rzhost::CustomField& field : CustomFields())
        if (field.name == name) about["multiValue"] = field.multiValue;
    }
    info[Utf8(name)] = about;
  }
  for (const std::wstring& name : m_columns.names) shown.push_back(Utf8(name));
  return {{"available", available}, {"shown", shown}, {"info", info}};
}

Json Session::State() {
  Json state;
  state["generation"] = Generation();
  state["columns"] = ColumnsJson();
  Json widths = Json::object();
  // Widths are read from the store on every call, so they include those saved by other sessions of
  // the same user.
  for (const auto& [name, width] : LoadLayout().widths) widths[name] = width;
  state["layout"] = {{"widths", widths}};
  Json sort = Json::array();
  for (const CDBOrderSet::SortCondition& c : m_lister.GetSortOrder().GetConditions())
    sort.push_back({{"column", Utf8(m_factory.LogicColumnName(c.id))},
                    {"descending", c.direction == CDBOrderSet::Descending}});
  state["sort"] = sort;
  state["filters"] = m_filters;
  state["any"] = m_any;
  state["search"] = m_search;
  state["loadedFilter"] = m_loadedFilter.empty() ? Json(nullptr) : Json(m_loadedFilter);
  state["filterText"] = Utf8(rzhost::FilterSentence(m_lister));
  Json languages = Json::array();
  for (rz::LANGID id : rz::ResourceLanguages())
    languages.push_back({{"id", id},
                         {"code", rz::LanguageCode(id)},
                         {"name", Utf8(rz::LoadResString(189, id).value_or(L""))}});
  state["languages"] = languages;
  state["language"] = rz::LanguageCode(m_lister.GetLanguage());
  const bool ready = m_lister.AreCountsReady();
  state["countsReady"] = ready;
  // Count and total stay null until the background counts are ready.
  state["count"] = ready ? Json(m_lister.GetRowCount()) : Json(nullptr);
  state["total"] = ready ? Json(m_lister.GetBkgTotalCount()) : Json(nullptr);
  state["shortfall"] = m_lister.GetRowShortfall();
  Json errors = Json::array();
  for (const RefreshError& e : m_lister.GetRefreshErrors()) {
    // A stopped read says nothing of the listing; a stopped refresh is
    // replaced by the change that stopped it.
    if (IsStoppedRead(e) || (Changing() && IsStoppedRefresh(e))) continue;
    // Secrets are masked before the text is shown or classified, so FailureCode only sees the
    // masked text.
    const std::string text = Utf8(rz::MaskConnectionSecrets(e.text));
    errors.push_back({{"step", rzhost::StepText(e.step)}, {"text", text}, {"code", FailureCode(text)}});
  }
  state["errors"] = errors;
  return state;
}

void Session::UpdateValueTags() {
  m_valueTags.clear();
  for (const std::wstring& name : m_columns.names) {
    const CDBColumn* column = m_factory.FindDBColumn(name);
    // Holds one entry per shown column, in the same order as m_columns.ids. An entry is the SELECT
    // name of a custom column and empty for any other column, and Rows indexes it by column
    // position.
    m_valueTags.push_back(column && !column->GetCustomName().empty() ? column->GetSELECTName() : L"");
  }
}

Json Session::Rows(int from, int count, std::optional<uint64_t> generation) {
  if (generation && (*generation != Generation() || m_pendingChanges.load() > 0))
    throw HttpError(409, "the listing has changed since generation " + std::to_string(*generation),
                    "superseded");
  const size_t errorsBefore = m_lister.GetRefreshErrors().size();
  // The window is the request clipped three ways: to kMaxRows, to the row count once counts are
  // in, and to kLastRowNumber + 1. For example, from 100 and count 50 with 120 rows counted gives
  // end 120, which reads rows 100 to 119.
  int64_t end = static_cast<int64_t>(from) + std::min(count, kMaxRows);
  if (m_lister.AreCountsReady()) end = std::min<int64_t>(end, m_lister.GetRowCount());
  // Before the counts are in, rows are looked for up to the last row number
  // a listing can have, with room for the lister's reading window above it.
  end = std::min<int64_t>(end, kLastRowNumber + 1);
  // CacheHint takes an inclusive last row, hence end - 1.
  if (from < end) m_lister.CacheHint(from, static_cast<int>(end - 1));
  Json rows = Json::array();
  for (int64_t row = from; row < end; ++row) {
    m_lister.Seek(static_cast<int>(row));
    if (m_lister.GetCurrentRow() != row) break;  // past the last row
    Json values = Json::array();
    const std::vector<_variant_t> read = rzhost::ReadRow(m_lister, m_columns.ids);
    for (size_t c = 0; c < read.size(); ++c) {
      // A multi-value custom field comes as tagged values: a list of them.
      if (!m_valueTags[c].empty() && read[c].vt() == VT_BSTR) {
        if (const auto list = rzhost::SplitMultiValue(rzhost::CellText(read[c]), m_valueTags[c])) {
          Json items = Json::array();
          for (const std::wstring& item : *list) items.push_back(Utf8(item));
          values.push_back(items);
          continue;
        }
      }
      values.push_back(rzhost::JsonValue(read[c]));
    }
    rows.push_back({{"guid", Utf8(rzhost::CellText(*m_lister.GetData(m_studyKey)))}, {"values", values}});
  }
  const std::vector<RefreshError>& errors = m_lister.GetRefreshErrors();
  // Only errors added during this call are checked, because errorsBefore skips the ones already
  // reported.
  if (std::any_of(errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore), errors.end(), IsStoppedRead))
    throw HttpError(409, "the read of the rows was stopped for a newer request", "cancelled");
  // A change that came while the rows were read may have stopped the read
  // (CancelWork): rows cut short must not read as the end of the listing.
  if (generation && m_pendingChanges.load() > 0)
    throw HttpError(409, "the listing is changing", "superseded");
  return {{"from", from},
          {"generation", Generation()},
          {"rows", rows},
          {"errors", std::count_if(errors.begin(), errors.end(),
                                   [](const RefreshError& e) { return !IsStoppedRead(e); })}};
}

Json Session::Values(const std::string& name) {
  const rzhost::ResolvedColumns resolved = rzhost::ResolveColumns({name}, m_factory);
  const std::wstring& column = resolved.names[0];
  const CDBColumn* dbColumn = m_factory.FindDBColumn(column);
  // ResolveColumns throws for an unknown name before this check. Flags and dates are refused with
  // 400.
  if (!dbColumn || rzhost::ColumnValueKind(column) == rzhost::ValueKind::Date)
    throw HttpError(400, "column " + name + " has no value list");
  Json values = Json::array();
  bool complete = true;
  auto take = [&](const _variant_t& value) {
    if (value.IsNull() || value.IsEmpty()) return;
    // Values are taken until kMaxListValues is reached, and any value beyond that marks the list
    // incomplete. An incomplete list is emptied below, so a client never gets a partial list.
    if (values.size() >= static_cast<size_t>(kMaxListValues)) {
      complete = false;
      return;
    }
    values.push_back(rzhost::JsonValue(value));
  };

  const bool lastName = rz::EqualsNoCase(column, L"LastName"),
             firstName = rz::EqualsNoCase(column, L"FirstName");
  // The pick lists are used only for last and first names, and only once the counts are ready.
  // Every other case queries the database.
  const CDBSearchFieldsMgr::PickList names =
      !m_lister.AreCountsReady() ? CDBSearchFieldsMgr::PickList()
      : lastName                 ? CDBSearchFieldsMgr::GetInstance()->getLastNamePickList()
      : firstName                ? CDBSearchFieldsMgr::GetInstance()->getFirstNamePickList()
                                 : CDBSearchFieldsMgr::PickList();
  if (!names.empty()) {
    for (const auto& [key, value] : names) take(_variant_t(value));
  } else {
    // One more than a list holds tells that there are more. The names come
    // from the factory, never from the request.
    const std::wstring top = L"SELECT DISTINCT TOP " + std::to_wstring(kMaxListValues + 1) + L" ";
    std::wstring sql;
    std::vector<_variant_t> params;
    if (!dbColumn->GetCustomName().empty()) {
      sql = top + L"FieldValue FROM tblCustomFieldValues WHERE FieldName = ? AND FieldValue IS NOT NULL";
      // The custom field name is passed as a parameter. Table and field names come from the column
      // definition.
      params.emplace_back(dbColumn->GetCustomName());
    } else {
      const std::wstring table =
          dbColumn->GetRealTableName().empty() ? dbColumn->GetAliasTableName() : dbColumn->GetRealTableName();
      sql = top + dbColumn->GetFieldName() + L" FROM " + table + L" WHERE " + dbColumn->GetFieldName() +
            L" IS NOT NULL";
    }
    ado::RecordsetPtr rows = CSQLHelper::ExecuteRecordset(m_recordConnection.GetConnection(), sql,
                                                          kMaxListValues + 1, &params, false);
    for (; !rows->IsEOF(); rows->MoveNext()) take(rows->GetField(0L).GetValue());
  }
  if (!complete) values = Json::array();
  return {{"column", Utf8(column)}, {"values", values}, {"complete", complete}};
}

void Session::ToggleSort(const std::string& column) {
  const rzhost::ResolvedColumns resolved = rzhost::ResolveColumns({column}, m_factory);
  // Besides resolving, the column must be a logic column of the factory, or the request is refused
  // with 400.
  if (!m_factory.FindLogicColumn(rz::FromUtf8(column)))
    throw HttpError(400, "column " + column + " cannot be sorted");
  m_lister.ToggleSortOrder(resolved.ids[0], CDBOrderSet::Ascending);
  Refresh();
}

void Session::ClearSort() {
  m_lister.ClearSortOrder();
  Refresh();
}

void Session::SetSort(const std::vector<SortKeyRequest>& keys) {
  if (keys.size() > static_cast<size_t>(rzhost::kMaxSortColumns))
    throw HttpError(400, "at most " + std::to_string(rzhost::kMaxSortColumns) + " sort keys can be given");
  std::vector<rzhost::SortKey> named;
  for (const SortKeyRequest& key : keys) named.push_back({key.column, key.descending});
  const std::vector<rzhost::SortItem> sort = rzhost::ResolveSort(named, m_factory);
  m_lister.ClearSortOrder();
  // Keys are toggled from last to first, so the first key given is toggled last, the same order
  // LoadFilter uses.
  for (auto it = sort.rbegin(); it != sort.rend(); ++it) m_lister.ToggleSortOrder(it->column, it->direction);
  Refresh();
}

void Session::SetColumns(const std::vector<std::string>& names) {
  if (names.empty()) throw HttpError(400, "show at least one column");
  rzhost::ResolvedColumns columns = rzhost::ResolveColumns(names, m_factory);
  // The lister fetches a set of columns: another order reads the same rows,
  // with their values in another order.
  const bool sameSet =
      std::is_permutation(columns.ids.begin(), columns.ids.end(), m_columns.ids.begin(), m_columns.ids.end());
  if (!sameSet) m_lister.SetColumns(CRIZavazo::GuidSet(columns.ids.begin(), columns.ids.end()));
  m_columns = std::move(columns);
  UpdateValueTags();
  // When only the order changes, no refresh runs: the new generation is enough to make clients
  // fetch rows again in the new column order.
  if (sameSet)
    ++m_generation;
  else
    Refresh();
  // Keeping the columns for the next session is a convenience: a store that
  // cannot be written (a viewer run by a user without its folder) leaves
  // this session's grid changed all the same.
  std::vector<std::string> kept;
  for (const std::wstring& name : m_columns.names) kept.push_back(Utf8(name));
  try {
    SaveLayoutColumns(kept);
  } catch (const std::exception&) {
  }
}

bool Session::SetWidths(const std::map<std::string, int>& widths) {
  // The new widths are merged into those already stored. Every name is resolved and every width
  // checked before anything is saved, so a bad entry saves nothing. Keys are the resolved column
  // names.
  std::map<std::string, int> kept = LoadLayout().widths;
  for (const auto& [name, width] : widths) {
    const rzhost::ResolvedColumns column = rzhost::ResolveColumns({name}, m_factory);
    if (width < kMinColumnWidth || width > kMaxColumnWidth)
      throw HttpError(400, "a column is " + std::to_string(kMinColumnWidth) + " to " +
                               std::to_string(kMaxColumnWidth) + " pixels wide, not " +
                               std::to_string(width));
    kept[Utf8(column.names[0])] = width;
  }
  try {
    SaveLayoutWidths(kept);
  } catch (const std::exception&) {
    return false;  // as for the columns: the grid keeps them until the page is left
  }
  return true;
}

void Session::SetFilters(const std::vector<std::string>& filters, bool any, const std::string& search) {
  // The length limit counts wide characters, not UTF-8 bytes.
  if (rz::FromUtf8(search).size() > kMaxSearchLength)
    throw HttpError(413, "the search takes at most " + std::to_string(kMaxSearchLength) + " characters");
  rzhost::ConstraintPool pool;
  const rzhost::BuiltFilters built = rzhost::BuildFilters(filters, any, m_factory, pool);
  const std::wstring trimmed = rz::Trim(rz::FromUtf8(search));
  if (!trimmed.empty()) {
    std::vector<std::string> lines;
    // Each quick-search column becomes a line such as "LastName~" followed by the escaped text.
    // Both builds share one pool, so the OR group added to the tree lives as long as the filters
    // do. The method does not refresh by itself.
    for (const char* column : kSearchColumns) lines.push_back(column + ("~" + LiteralPattern(Utf8(trimmed))));
    // Any of the columns, besides every filter: (filters) AND (a OR b OR c).
    const rzhost::BuiltFilters either = rzhost::BuildFilters(lines, true, m_factory, pool);
    built.tree->AddConstraint(either.tree->GetConstraint(0));
  }
  Adopt(*built.tree, built.requiredColumns, std::move(pool));
  m_filters = filters;
  m_any = any;
  m_search = Utf8(trimmed);
  // Typed filters replace a loaded saved filter, so its name is cleared.
  m_loadedFilter.clear();
}

Json Session::SavedFilterNames() {
  Json names = Json::array();
  std::lock_guard<std::mutex> lock(g_storeMutex);
  for (const std::wstring& name : rzhost::SavedFilterNames()) names.push_back(Utf8(name));
  return names;
}

void Session::SaveFilter(const std::string& name) {
  rzhost::CheckFilterName(name);
  std::vector<rzhost::SortItem> sort;
  for (const CDBOrderSet::SortCondition& c : m_lister.GetSortOrder().GetConditions())
    sort.push_back({c.id, c.direction});
  std::lock_guard<std::mutex> lock(g_storeMutex);
  // The filter saved is the factory's current constraint tree, together with the lister's current
  // sort.
  rzhost::SaveFilter(name, *m_factory.GetConstraints(), sort, m_factory);
}

void Session::LoadFilter(const std::string& name) {
  rzhost::CheckFilterName(name);
  rzhost::ConstraintPool pool;
  rzhost::LoadedFilter loaded;
  {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    // Only the store read holds the lock. The filter is adopted after the lock is released.
    loaded = rzhost::LoadFilter(name, m_factory, pool);
  }
  Adopt(*loaded.tree, loaded.requiredColumns, std::move(pool));
  m_lister.ClearSortOrder();
  for (auto it = loaded.sort.rbegin(); it != loaded.sort.rend(); ++it)
    m_lister.ToggleSortOrder(it->column, it->direction);
  // A loaded filter replaces the typed filters and the search, so they are cleared, and the state
  // reports the filter's name instead.
  m_filters.clear();
  m_any = false;
  m_search.clear();
  m_loadedFilter = name;
  Refresh();
}

int Session::Find(const CGuid& guid) {
  const int row = m_lister.GetItemIndex(m_studyKey, guid);
  // Not found in a listing that a change replaces, or stopped for it.
  if (row < 0 && Changing()) throw HttpError(409, "the listing is changing", "superseded");
  return row;
}

const std::vector<rzhost::CustomField>& Session::CustomFields() {
  // Read once per session and cached: kinds changed in the database afterwards are not seen until
  // a new session.
  if (!m_customFields) m_customFields = rzhost::ReadCustomFields(m_factory, m_recordConnection);
  return *m_customFields;
}

Json Session::Record(const CGuid& guid) {
  rzhost::Record record(m_entities, &m_recordConnection);
  if (!record.Load(m_entities, guid)) throw HttpError(404, "no study " + Utf8(guid.ToString()), "notFound");
  record.LoadCustom(m_entities, CustomFields());
  return RecordJson(guid, record);
}

Json Session::SetFields(const CGuid& guid, const std::vector<FieldValues>& changes) {
  // A name that is not an entity field is treated as a custom field. Giving a list to a
  // single-value field is refused, and a standard field takes its first value, with a missing
  // value given as "NULL".
  if (changes.empty()) throw HttpError(400, "'fields' names no field");
  // Every name and value is checked before the record is read.
  std::vector<rzhost::FieldChange> values;
  std::vector<rzhost::CustomChange> custom;
  for (const FieldValues& change : changes) {
    if (!m_entities.FindField(rz::FromUtf8(change.name))) {
      custom.push_back(rzhost::ResolveCustomChange(CustomFields(), change.name, change.values));
      if (change.list && !custom.back().field->multiValue)
        throw HttpError(400, change.name + " holds one value: give it as text");
      continue;
    }
    if (change.list) throw HttpError(400, change.name + " holds one value: give it as text");
    values.push_back(rzhost::ResolveFieldChange(m_entities, change.name, change.values[0].value_or("NULL")));
  }
  rzhost::Record record(m_entities, &m_recordConnection);
  if (!record.Load(m_entities, guid)) throw HttpError(404, "no study " + Utf8(guid.ToString()), "notFound");
  record.LoadCustom(m_entities, CustomFields());
  // Patient fields on a study without a patient are refused before any value is set.
  for (const auto& [field, value] : values)
    if (field->patient && !record.hasPatient)
      throw HttpError(409, "study " + Utf8(guid.ToString()) + " has no patient", "noPatient");
  Json changed = Json::array();
  for (const auto& [field, value] : values) {
    CBusinessEntity& entity = record.EntityOf(*field);
    // Values equal to the stored ones are skipped, and records are saved only when at least one
    // field changed.
    if (*entity.GetValue(field->id) == value) continue;
    entity.SetValue(field->id, value);
    changed.push_back(Utf8(field->name));
  }
  for (const rzhost::CustomChange& change : custom)
    if (record.SetCustom(change)) changed.push_back(Utf8(change.field->name));
  if (!changed.empty()) rzhost::SaveRecords(m_entities, {&record}, m_recordConnection);
  Json out = RecordJson(guid, record);
  out["changed"] = changed;
  return out;
}

Json Session::RecordJson(const CGuid& guid, rzhost::Record& record) {
  auto fields = [&](const CBusinessEntity& entity, bool patient) {
    Json list = Json::array();
    for (const samplehost::EntityField& f : m_entities.Fields())
      if (f.patient == patient)
        list.push_back({{"name", Utf8(f.name)},
                        {"value", FieldJson(*entity.GetValue(f.id))},
                        {"kind", KindName(f.kind)},
                        {"key", f.key}});
    return list;
  };
  Json custom = Json::array();
  for (const rzhost::CustomField& field : CustomFields()) {
    const std::vector<std::wstring>& stored = record.custom[field.name];
    Json value;
    if (field.multiValue) {
      value = Json::array();
      for (const std::wstring& item : stored) value.push_back(Utf8(item));
    } else {
      // A single-value custom field shows its first stored value, or null when it has none.
      value = stored.empty() ? Json(nullptr) : Json(Utf8(stored[0]));
    }
    custom.push_back({{"name", Utf8(field.name)},
                      {"value", value},
                      {"kind", KindName(field.kind)},
                      {"multiValue", field.multiValue}});
  }
  return {{"guid", Utf8(guid.ToString())},
          {"study", fields(record.study, false)},
          {"patient", record.hasPatient ? fields(record.patient, true) : Json(nullptr)},
          {"custom", custom}};
}

void Session::Adopt(CDBCompositeConstraint& tree, const std::vector<const CDBColumn*>& columns,
                    rzhost::ConstraintPool pool) {
  CDBCompositeConstraint* user = m_factory.GetConstraints();
  // The factory's constraints are cleared and rebuilt from the tree, and the required columns
  // become the base set plus the filter's columns. The previous pool is released only after the
  // factory's tree has been replaced.
  user->Clear();
  rzhost::AdoptTree(*user, tree);
  CRIZavazo::GuidSet required = rzhost::BaseRequiredColumns(m_factory);
  for (const CDBColumn* column : columns) required.insert(column->GetID());
  m_lister.SetRequiredDatabaseColumns(required);
  m_pool = std::move(pool);
}

}  // namespace rzview
