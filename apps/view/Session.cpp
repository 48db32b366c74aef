#include "apps/view/Session.h"

#include <algorithm>
#include <cstdint>

#include "apps/host/Records.h"
#include "apps/host/SavedFilters.h"
#include "apps/host/Sentence.h"
#include "apps/host/Text.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;
using rzhost::Json;

namespace rzview {
namespace {

std::string Utf8(const std::wstring& text) { return rz::ToUtf8(text); }

// The saved filters live in the settings store, which sessions share.
std::mutex g_storeMutex;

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

}  // namespace

Session::Session(const std::wstring& connectionString, const rzhost::ListingOptions& initial,
                 rz::LANGID language)
    : m_entities(m_factory),
      m_provider(connectionString),
      m_recordProvider(connectionString),
      m_recordConnection(&m_recordProvider) {
  m_columns =
      rzhost::ResolveColumns(initial.columns.empty() ? rzhost::DefaultColumns() : initial.columns, m_factory);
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
  m_lister.WaitForCounts();
  m_factory.SetDataProvider(nullptr);
}

void Session::EnsureRefreshed() {
  if (!m_refreshed) Refresh();
}

void Session::Refresh() {
  m_lister.Refresh(true);
  m_refreshed = true;
}

Json Session::State() {
  Json state;
  Json available = Json::array(), shown = Json::array();
  for (const std::wstring& name : m_factory.LogicColumnNames()) available.push_back(Utf8(name));
  for (const std::wstring& name : m_columns.names) shown.push_back(Utf8(name));
  state["columns"] = {{"available", available}, {"shown", shown}};
  Json sort = Json::array();
  for (const CDBOrderSet::SortCondition& c : m_lister.GetSortOrder().GetConditions())
    sort.push_back({{"column", Utf8(m_factory.LogicColumnName(c.id))},
                    {"descending", c.direction == CDBOrderSet::Descending}});
  state["sort"] = sort;
  state["filters"] = m_filters;
  state["any"] = m_any;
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
  state["count"] = ready ? Json(m_lister.GetRowCount()) : Json(nullptr);
  state["total"] = ready ? Json(m_lister.GetBkgTotalCount()) : Json(nullptr);
  state["shortfall"] = m_lister.GetRowShortfall();
  Json errors = Json::array();
  for (const RefreshError& e : m_lister.GetRefreshErrors())
    errors.push_back({{"step", rzhost::StepText(e.step)}, {"text", Utf8(rz::MaskConnectionSecrets(e.text))}});
  state["errors"] = errors;
  return state;
}

Json Session::Rows(int from, int count) {
  int64_t end = static_cast<int64_t>(from) + std::min(count, kMaxRows);
  if (m_lister.AreCountsReady()) end = std::min<int64_t>(end, m_lister.GetRowCount());
  // Before the counts are in, rows are looked for up to the last row number
  // a listing can have, with room for the lister's reading window above it.
  end = std::min<int64_t>(end, kLastRowNumber + 1);
  if (from < end) m_lister.CacheHint(from, static_cast<int>(end - 1));
  Json rows = Json::array();
  for (int64_t row = from; row < end; ++row) {
    m_lister.Seek(static_cast<int>(row));
    if (m_lister.GetCurrentRow() != row) break;  // past the last row
    Json values = Json::array();
    for (const _variant_t& value : rzhost::ReadRow(m_lister, m_columns.ids))
      values.push_back(rzhost::JsonValue(value));
    rows.push_back({{"guid", Utf8(rzhost::CellText(*m_lister.GetData(m_studyKey)))}, {"values", values}});
  }
  return {{"from", from}, {"rows", rows}, {"errors", m_lister.GetRefreshErrors().size()}};
}

void Session::ToggleSort(const std::string& column) {
  const rzhost::ResolvedColumns resolved = rzhost::ResolveColumns({column}, m_factory);
  if (!m_factory.FindLogicColumn(rz::FromUtf8(column)))
    throw HttpError(400, "column " + column + " cannot be sorted");
  m_lister.ToggleSortOrder(resolved.ids[0], CDBOrderSet::Ascending);
  Refresh();
}

void Session::ClearSort() {
  m_lister.ClearSortOrder();
  Refresh();
}

void Session::SetColumns(const std::vector<std::string>& names) {
  if (names.empty()) throw HttpError(400, "show at least one column");
  rzhost::ResolvedColumns columns = rzhost::ResolveColumns(names, m_factory);
  m_columns = std::move(columns);
  m_lister.SetColumns(CRIZavazo::GuidSet(m_columns.ids.begin(), m_columns.ids.end()));
  Refresh();
}

void Session::SetFilters(const std::vector<std::string>& filters, bool any) {
  rzhost::ConstraintPool pool;
  const rzhost::BuiltFilters built = rzhost::BuildFilters(filters, any, m_factory, pool);
  Adopt(*built.tree, built.requiredColumns, std::move(pool));
  m_filters = filters;
  m_any = any;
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
  rzhost::SaveFilter(name, *m_factory.GetConstraints(), sort, m_factory);
}

void Session::LoadFilter(const std::string& name) {
  rzhost::CheckFilterName(name);
  rzhost::ConstraintPool pool;
  rzhost::LoadedFilter loaded;
  {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    loaded = rzhost::LoadFilter(name, m_factory, pool);
  }
  Adopt(*loaded.tree, loaded.requiredColumns, std::move(pool));
  m_lister.ClearSortOrder();
  for (auto it = loaded.sort.rbegin(); it != loaded.sort.rend(); ++it)
    m_lister.ToggleSortOrder(it->column, it->direction);
  m_filters.clear();
  m_any = false;
  m_loadedFilter = name;
  Refresh();
}

int Session::Find(const CGuid& guid) { return m_lister.GetItemIndex(m_studyKey, guid); }

Json Session::Record(const CGuid& guid) {
  rzhost::Record record(m_entities, &m_recordConnection);
  if (!record.Load(m_entities, guid)) throw HttpError(404, "no study " + Utf8(guid.ToString()));
  return RecordJson(guid, record);
}

Json Session::SetFields(const CGuid& guid, const std::vector<std::pair<std::string, std::string>>& changes) {
  if (changes.empty()) throw HttpError(400, "'fields' names no field");
  std::vector<rzhost::FieldChange> values;
  for (const auto& [fieldName, text] : changes)
    values.push_back(rzhost::ResolveFieldChange(m_entities, fieldName, text));
  rzhost::Record record(m_entities, &m_recordConnection);
  if (!record.Load(m_entities, guid)) throw HttpError(404, "no study " + Utf8(guid.ToString()));
  for (const auto& [field, value] : values)
    if (field->patient && !record.hasPatient)
      throw HttpError(409, "study " + Utf8(guid.ToString()) + " has no patient");
  Json changed = Json::array();
  for (const auto& [field, value] : values) {
    CBusinessEntity& entity = record.EntityOf(*field);
    if (*entity.GetValue(field->id) == value) continue;
    entity.SetValue(field->id, value);
    changed.push_back(Utf8(field->name));
  }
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
                        {"value", Utf8(rzhost::FieldText(*entity.GetValue(f.id)))},
                        {"kind", KindName(f.kind)},
                        {"key", f.key}});
    return list;
  };
  return {{"guid", Utf8(guid.ToString())},
          {"study", fields(record.study, false)},
          {"patient", record.hasPatient ? fields(record.patient, true) : Json(nullptr)}};
}

void Session::Adopt(CDBCompositeConstraint& tree, const std::vector<const CDBColumn*>& columns,
                    rzhost::ConstraintPool pool) {
  CDBCompositeConstraint* user = m_factory.GetConstraints();
  user->Clear();
  rzhost::AdoptTree(*user, tree);
  CRIZavazo::GuidSet required = rzhost::BaseRequiredColumns(m_factory);
  for (const CDBColumn* column : columns) required.insert(column->GetID());
  m_lister.SetRequiredDatabaseColumns(required);
  m_pool = std::move(pool);
}

}  // namespace rzview
