#include "apps/view/Viewer.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/list/Filter.h"
#include "apps/list/Output.h"
#include "apps/list/Records.h"
#include "apps/list/SavedFilters.h"
#include "apps/list/Setup.h"
#include "apps/samplehost/SampleEntities.h"
#include "apps/samplehost/SampleHost.h"
#include "apps/view/WebFiles.h"
#include "platform/com/ComError.h"
#include "platform/resources/Resources.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

using json = nlohmann::json;
using NMarvoCom::CGuid;

namespace rzview {
namespace {

// A request that cannot be served: its status and the message for the page.
struct HttpError : std::runtime_error {
  HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

std::string Utf8(const std::wstring& text) { return rz::ToUtf8(text); }

// Text for a response: anything that may hold a connection string loses its
// secrets on the way out.
std::string Masked(const std::string& text) { return Utf8(rz::MaskConnectionSecrets(rz::FromUtf8(text))); }

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The resource language is one for the process; a session's texts and
// statements are made under its own, one session at a time.
std::mutex g_languageMutex;
class LanguageScope {
 public:
  explicit LanguageScope(rz::LANGID language)
      : m_lock(g_languageMutex), m_previous(rz::GetResourceLanguage()) {
    rz::SetResourceLanguage(language);
  }
  ~LanguageScope() { rz::SetResourceLanguage(m_previous); }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  std::lock_guard<std::mutex> m_lock;
  rz::LANGID m_previous;
};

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

// --- request parameters -------------------------------------------------

// A whole number 0..INT_MAX from the query string; `fallback` when absent.
int QueryNumber(const httplib::Request& request, const char* name, std::optional<int> fallback) {
  if (!request.has_param(name)) {
    if (fallback) return *fallback;
    throw HttpError(400, std::string("the parameter '") + name + "' is missing");
  }
  const std::string text = request.get_param_value(name);
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw HttpError(400, std::string("'") + name + "' takes a whole number from 0, not '" + text + "'");
  const long long value = std::stoll(text);
  if (value > std::numeric_limits<int>::max())
    throw HttpError(400, std::string("'") + name + "' is too large");
  return static_cast<int>(value);
}

CGuid QueryGuid(const httplib::Request& request) {
  if (!request.has_param("guid")) throw HttpError(400, "the parameter 'guid' is missing");
  const std::string text = request.get_param_value("guid");
  const std::optional<CGuid> guid = CGuid::Parse(rz::FromUtf8(text));
  if (!guid) throw HttpError(400, "'guid' takes a GUID such as {5D000000-0000-4000-8000-000000000001}");
  return *guid;
}

// The JSON object of a POST body.
json Body(const httplib::Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw HttpError(400, "the body must be a JSON object");
  return body;
}

std::string StringField(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string())
    throw HttpError(400, std::string("'") + name + "' must be given as a string");
  return it->get<std::string>();
}

std::vector<std::string> StringList(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_array()) throw HttpError(400, std::string("'") + name + "' must be a list");
  std::vector<std::string> list;
  for (const json& item : *it) {
    if (!item.is_string()) throw HttpError(400, std::string("'") + name + "' must hold strings");
    list.push_back(item.get<std::string>());
  }
  return list;
}

bool BoolField(const json& body, const char* name, bool fallback) {
  const auto it = body.find(name);
  if (it == body.end()) return fallback;
  if (!it->is_boolean()) throw HttpError(400, std::string("'") + name + "' must be true or false");
  return it->get<bool>();
}

}  // namespace

// One browser session: its listing factory, filters, connections and lister.
// Members are declared so that what is borrowed outlives what borrows it.
class Session {
 public:
  Session(const ViewerOptions& options, rz::LANGID language)
      : m_language(language),
        m_entities(m_factory),
        m_provider(options.connectionString),
        m_recordProvider(options.connectionString),
        m_recordConnection(&m_recordProvider) {
    const rzlist::Options& initial = options.listing;
    m_columns = rzlist::ResolveColumns(initial.columns.empty() ? rzlist::DefaultColumns() : initial.columns,
                                       m_factory);
    const std::vector<rzlist::SortItem> sort = rzlist::ResolveSort(initial.sorts, m_factory);
    m_studyKey = m_factory.FindDBColumn(L"StudyGUID");
    rzlist::ConfigureLister(m_lister, m_factory, m_provider, m_columns.ids,
                            rzlist::BaseRequiredColumns(m_factory), sort);
    SetFilters(initial.filters, initial.any);
    // The first rows show while the counts run.
    m_lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
  }
  ~Session() {
    m_lister.WaitForCounts();
    m_factory.SetDataProvider(nullptr);
  }

  std::mutex mutex;  // held by every request of the session

  void EnsureRefreshed() {
    if (!m_refreshed) Refresh();
  }

  void Refresh() {
    LanguageScope scope(m_language);
    m_lister.Refresh(true);
    m_refreshed = true;
  }

  json State() {
    json state;
    json available = json::array(), shown = json::array();
    for (const std::wstring& name : m_factory.LogicColumnNames()) available.push_back(Utf8(name));
    for (const std::wstring& name : m_columns.names) shown.push_back(Utf8(name));
    state["columns"] = {{"available", available}, {"shown", shown}};
    json sort = json::array();
    for (const CDBOrderSet::SortCondition& c : m_lister.GetSortOrder().GetConditions())
      sort.push_back({{"column", Utf8(m_factory.LogicColumnName(c.id))},
                      {"descending", c.direction == CDBOrderSet::Descending}});
    state["sort"] = sort;
    state["filters"] = m_filters;
    state["any"] = m_any;
    state["loadedFilter"] = m_loadedFilter.empty() ? json(nullptr) : json(m_loadedFilter);
    {
      LanguageScope scope(m_language);
      CDBCompositeConstraint* user = m_factory.GetConstraints();
      state["filterText"] = user->GetConstraintCount() > 0 ? Utf8(user->ToString()) : "";
    }
    json languages = json::array();
    for (rz::LANGID id : rz::ResourceLanguages())
      languages.push_back({{"id", id},
                           {"code", rz::LanguageCode(id)},
                           {"name", Utf8(rz::LoadResString(189, id).value_or(L""))}});
    state["languages"] = languages;
    state["language"] = rz::LanguageCode(m_language);
    const bool ready = m_lister.AreCountsReady();
    state["countsReady"] = ready;
    state["count"] = ready ? json(m_lister.GetRowCount()) : json(nullptr);
    state["total"] = ready ? json(m_lister.GetBkgTotalCount()) : json(nullptr);
    state["shortfall"] = m_lister.GetRowShortfall();
    json errors = json::array();
    for (const RefreshError& e : m_lister.GetRefreshErrors())
      errors.push_back({{"step", rzlist::StepText(e.step)}, {"text", Masked(Utf8(e.text))}});
    state["errors"] = errors;
    return state;
  }

  // Rows from..from+count-1 (fewer at the end), as the JSON output of
  // rizavazo-list writes values; each with its study's GUID.
  std::string Rows(int from, int count) {
    int end = from + std::min(count, kMaxRows);
    if (end < from) end = std::numeric_limits<int>::max();
    if (m_lister.AreCountsReady()) end = std::min(end, m_lister.GetRowCount());
    std::string out = "{\"from\":" + std::to_string(from) + ",\"rows\":[";
    if (from < end) m_lister.CacheHint(from, end - 1);
    for (int row = from; row < end; ++row) {
      m_lister.Seek(row);
      if (m_lister.GetCurrentRow() != row) break;  // past the last row
      out += row > from ? ",{\"guid\":" : "{\"guid\":";
      out += rzlist::JsonString(rzlist::CellText(*m_lister.GetData(m_studyKey)));
      out += ",\"values\":[";
      const std::vector<_variant_t> values = rzlist::ReadRow(m_lister, m_columns.ids);
      for (size_t c = 0; c < values.size(); ++c) out += (c ? "," : "") + rzlist::JsonValue(values[c]);
      out += "]}";
    }
    out += "],\"errors\":" + std::to_string(m_lister.GetRefreshErrors().size()) + "}";
    return out;
  }

  void ToggleSort(const std::string& column) {
    const rzlist::ResolvedColumns resolved = rzlist::ResolveColumns({column}, m_factory);
    if (!m_factory.FindLogicColumn(rz::FromUtf8(column)))
      throw HttpError(400, "column " + column + " cannot be sorted");
    m_lister.ToggleSortOrder(resolved.ids[0], CDBOrderSet::Ascending);
    Refresh();
  }

  void ClearSort() {
    m_lister.ClearSortOrder();
    Refresh();
  }

  void SetColumns(const std::vector<std::string>& names) {
    if (names.empty()) throw HttpError(400, "show at least one column");
    rzlist::ResolvedColumns columns = rzlist::ResolveColumns(names, m_factory);
    m_columns = std::move(columns);
    m_lister.SetColumns(CRIZavazo::GuidSet(m_columns.ids.begin(), m_columns.ids.end()));
    Refresh();
  }

  // Replaces the user filters; a text that does not build changes nothing.
  void SetFilters(const std::vector<std::string>& filters, bool any) {
    rzlist::ConstraintPool pool;
    const rzlist::BuiltFilters built = rzlist::BuildFilters(filters, any, m_factory, pool);
    Adopt(*built.tree, built.requiredColumns, std::move(pool));
    m_filters = filters;
    m_any = any;
    m_loadedFilter.clear();
  }

  void SetLanguage(rz::LANGID language) { m_language = language; }

  void SaveFilter(const std::string& name) {
    rzlist::CheckFilterName(name);
    std::vector<rzlist::SortItem> sort;
    for (const CDBOrderSet::SortCondition& c : m_lister.GetSortOrder().GetConditions())
      sort.push_back({c.id, c.direction});
    std::lock_guard<std::mutex> lock(g_storeMutex);
    rzlist::SaveFilter(name, *m_factory.GetConstraints(), sort, m_factory);
  }

  void LoadFilter(const std::string& name) {
    rzlist::CheckFilterName(name);
    rzlist::ConstraintPool pool;
    rzlist::LoadedFilter loaded;
    {
      std::lock_guard<std::mutex> lock(g_storeMutex);
      loaded = rzlist::LoadFilter(name, m_factory, pool);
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

  // The row of the study, or -1.
  int Find(const CGuid& guid) { return m_lister.GetItemIndex(m_studyKey, guid); }

  json Record(const CGuid& guid) {
    rzlist::Record record(m_entities, &m_recordConnection);
    if (!record.Load(m_entities, guid)) throw HttpError(404, "no study " + Utf8(guid.ToString()));
    return RecordJson(guid, record);
  }

  // Changes fields of one study and its patient: every name and value is
  // checked before anything is written, and the study and the patient are
  // saved once, with only what changed.
  json SetFields(const CGuid& guid, const std::vector<std::pair<std::string, std::string>>& changes) {
    if (changes.empty()) throw HttpError(400, "'fields' names no field");
    std::vector<rzlist::FieldChange> values;
    for (const auto& [fieldName, text] : changes)
      values.push_back(rzlist::ResolveFieldChange(m_entities, fieldName, text));
    rzlist::Record record(m_entities, &m_recordConnection);
    if (!record.Load(m_entities, guid)) throw HttpError(404, "no study " + Utf8(guid.ToString()));
    for (const auto& [field, value] : values)
      if (field->patient && !record.hasPatient)
        throw HttpError(409, "study " + Utf8(guid.ToString()) + " has no patient");
    json changed = json::array();
    for (const auto& [field, value] : values) {
      CBusinessEntity& entity = record.EntityOf(*field);
      if (*entity.GetValue(field->id) == value) continue;
      entity.SetValue(field->id, value);
      changed.push_back(Utf8(field->name));
    }
    if (!changed.empty()) record.Save(m_entities);
    json out = RecordJson(guid, record);
    out["changed"] = changed;
    return out;
  }

 private:
  json RecordJson(const CGuid& guid, rzlist::Record& record) {
    auto fields = [&](const CBusinessEntity& entity, bool patient) {
      json list = json::array();
      for (const samplehost::EntityField& f : m_entities.Fields())
        if (f.patient == patient)
          list.push_back({{"name", Utf8(f.name)},
                          {"value", Utf8(rzlist::FieldText(*entity.GetValue(f.id)))},
                          {"kind", KindName(f.kind)},
                          {"key", f.key}});
      return list;
    };
    return {{"guid", Utf8(guid.ToString())},
            {"study", fields(record.study, false)},
            {"patient", record.hasPatient ? fields(record.patient, true) : json(nullptr)}};
  }

  // Makes `tree` the user filter, keeping its constraints in `pool`; the
  // constraints of the filter before go with the old pool.
  void Adopt(CDBCompositeConstraint& tree, const std::vector<const CDBColumn*>& columns,
             rzlist::ConstraintPool pool) {
    CDBCompositeConstraint* user = m_factory.GetConstraints();
    user->Clear();
    rzlist::AdoptTree(*user, tree);
    CRIZavazo::GuidSet required = rzlist::BaseRequiredColumns(m_factory);
    for (const CDBColumn* column : columns) required.insert(column->GetID());
    m_lister.SetRequiredDatabaseColumns(required);
    m_pool = std::move(pool);
  }

  rz::LANGID m_language;
  rzlist::ConstraintPool m_pool;  // outlives the factory, whose composites borrow the constraints
  samplehost::SampleListingFactory m_factory;
  samplehost::SampleEntities m_entities;
  rzlist::ConnectionStringProvider m_provider;
  rzlist::ConnectionStringProvider
      m_recordProvider;  // records are read and saved on a connection of their own
  samplehost::EntityConnection m_recordConnection;
  CRIZavazo m_lister;
  rzlist::ResolvedColumns m_columns;
  const CDBColumn* m_studyKey = nullptr;
  std::vector<std::string> m_filters;
  bool m_any = false;
  std::string m_loadedFilter;
  bool m_refreshed = false;
};

std::string NewSessionId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for a session id");
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

Viewer::Viewer(ViewerOptions options) : m_options(std::move(options)) {
  // The options of a session are checked once, before any request.
  Session check(m_options, m_options.listing.language.value_or(rz::GetResourceLanguage()));
}

Viewer::~Viewer() = default;

size_t Viewer::SessionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sessions.size();
}

std::shared_ptr<Session> Viewer::SessionOf(const httplib::Request& request, httplib::Response& response) {
  // The cookie header may carry several cookies: "a=1; rzview=...".
  const std::string cookies = request.get_header_value("Cookie");
  std::string id;
  const std::string prefix = std::string(kCookieName) + "=";
  size_t start = 0;
  while (start < cookies.size()) {
    size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(start, end - start);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.compare(0, prefix.size(), prefix) == 0) id = pair.substr(prefix.size());
    start = end + 1;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it != m_sessions.end()) {
      m_recent.splice(m_recent.begin(), m_recent, it->second.second);
      return it->second.first;
    }
  }
  // A new session; it is made outside the lock, since its listing factory
  // takes a moment.
  auto session =
      std::make_shared<Session>(m_options, m_options.listing.language.value_or(rz::GetResourceLanguage()));
  id = NewSessionId();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recent.push_front(id);
    m_sessions[id] = {session, m_recent.begin()};
    while (m_sessions.size() > m_options.maxSessions) {
      // A request still using the dropped session keeps it alive until it ends.
      m_sessions.erase(m_recent.back());
      m_recent.pop_back();
    }
  }
  response.set_header("Set-Cookie", prefix + id + "; Path=/; HttpOnly; SameSite=Strict");
  return session;
}

bool IsLocalHostHeader(const std::string& host) {
  // "name:port", "[v6]:port" or either without the port.
  std::string name = host;
  if (!name.empty() && name[0] == '[') return name.find(']') != std::string::npos;
  const size_t colon = name.rfind(':');
  if (colon != std::string::npos) name.erase(colon);
  if (name == "localhost") return true;
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

void Viewer::Mount(httplib::Server& server) {
  // Only requests to an address, not to a host name: a page of another
  // site whose name was made to point at this machine (DNS rebinding) gets
  // nothing.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (IsLocalHostHeader(request.get_header_value("Host")))
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content(Dump({{"error", "ask for this server by its address, such as 127.0.0.1"}}),
                         "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto page = [this](const WebFile& file) {
    return [this, &file](const httplib::Request& request, httplib::Response& response) {
      SessionOf(request, response);
      response.set_header("Content-Security-Policy", "default-src 'self'");
      response.set_header("X-Content-Type-Options", "nosniff");
      response.set_header("Cache-Control", "no-store");
      response.set_content(reinterpret_cast<const char*>(file.data), file.size, file.type);
    };
  };
  for (size_t i = 0; i < kWebFileCount; ++i) {
    const WebFile& file = kWebFiles[i];
    server.Get(std::string("/") + file.name, page(file));
    if (std::strcmp(file.name, "index.html") == 0) server.Get("/", page(file));
  }

  // Every API call: the session of the cookie, under its mutex; errors as
  // {"error": "..."} with their status.
  using Handler = std::function<std::string(Session&, const httplib::Request&)>;
  auto api = [this](bool post, Handler handler) {
    return [this, post, handler](const httplib::Request& request, httplib::Response& response) {
      int status = 200;
      std::string body;
      try {
        // A form of another site cannot send JSON without asking first.
        if (post && request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
          throw HttpError(415, "send the body as application/json");
        std::shared_ptr<Session> session = SessionOf(request, response);
        std::lock_guard<std::mutex> lock(session->mutex);
        session->EnsureRefreshed();
        body = handler(*session, request);
      } catch (const HttpError& e) {
        status = e.status;
        body = Dump({{"error", Masked(e.what())}});
      } catch (const rzlist::UsageError& e) {
        status = 400;
        body = Dump({{"error", Masked(e.what())}});
      } catch (const rzlist::DamagedFilterError& e) {
        status = 409;
        body = Dump({{"error", Masked(e.what())}});
      } catch (const CSQLHelper::CSQLException& e) {
        status = 500;
        body = Dump({{"error", Masked(Utf8(e.ToString()))}});
      } catch (const _com_error& e) {
        status = 500;
        body = Dump({{"error", Masked(rzlist::ErrorText(e))}});
      } catch (const std::exception& e) {
        status = 500;
        body = Dump({{"error", Masked(e.what())}});
      }
      response.status = status;
      response.set_header("Cache-Control", "no-store");
      response.set_content(body, "application/json");
    };
  };

  server.Get("/api/state", api(false, [](Session& s, const httplib::Request&) { return Dump(s.State()); }));
  server.Get("/api/rows", api(false, [](Session& s, const httplib::Request& r) {
               const int from = QueryNumber(r, "from", 0);
               const int count = QueryNumber(r, "count", 100);
               return s.Rows(from, count);
             }));
  server.Post("/api/sort", api(true, [](Session& s, const httplib::Request& r) {
                const json body = Body(r);
                if (BoolField(body, "clear", false))
                  s.ClearSort();
                else
                  s.ToggleSort(StringField(body, "column"));
                return Dump(s.State());
              }));
  server.Post("/api/columns", api(true, [](Session& s, const httplib::Request& r) {
                s.SetColumns(StringList(Body(r), "columns"));
                return Dump(s.State());
              }));
  server.Post("/api/filter", api(true, [](Session& s, const httplib::Request& r) {
                const json body = Body(r);
                s.SetFilters(StringList(body, "filters"), BoolField(body, "any", false));
                s.Refresh();
                return Dump(s.State());
              }));
  server.Post("/api/language", api(true, [](Session& s, const httplib::Request& r) {
                const std::string text = StringField(Body(r), "language");
                const std::optional<rz::LANGID> language = rz::ParseLanguage(text);
                if (!language) throw HttpError(400, "unknown language '" + text + "'");
                s.SetLanguage(*language);
                s.Refresh();  // a Chinese name search reads pinyin initials too
                return Dump(s.State());
              }));
  server.Get("/api/filters", api(false, [](Session&, const httplib::Request&) {
               json names = json::array();
               std::lock_guard<std::mutex> lock(g_storeMutex);
               for (const std::wstring& name : rzlist::SavedFilterNames()) names.push_back(Utf8(name));
               return Dump({{"names", names}});
             }));
  server.Post("/api/filter/save", api(true, [](Session& s, const httplib::Request& r) {
                s.SaveFilter(StringField(Body(r), "name"));
                return Dump({{"saved", true}});
              }));
  server.Post("/api/filter/load", api(true, [](Session& s, const httplib::Request& r) {
                s.LoadFilter(StringField(Body(r), "name"));
                return Dump(s.State());
              }));
  server.Get("/api/find", api(false, [](Session& s, const httplib::Request& r) {
               const CGuid guid = QueryGuid(r);
               const int row = s.Find(guid);
               if (row < 0) throw HttpError(404, "no study " + Utf8(guid.ToString()) + " in the listing");
               return Dump({{"row", row}});
             }));
  server.Get("/api/record",
             api(false, [](Session& s, const httplib::Request& r) { return Dump(s.Record(QueryGuid(r))); }));
  server.Post("/api/record", api(true, [](Session& s, const httplib::Request& r) {
                const json body = Body(r);
                const std::optional<CGuid> guid = CGuid::Parse(rz::FromUtf8(StringField(body, "guid")));
                if (!guid)
                  throw HttpError(400, "'guid' takes a GUID such as {5D000000-0000-4000-8000-000000000001}");
                const auto fields = body.find("fields");
                if (fields == body.end() || !fields->is_object())
                  throw HttpError(400, "'fields' must be an object of field names and values");
                std::vector<std::pair<std::string, std::string>> changes;
                for (const auto& [name, value] : fields->items()) {
                  if (!value.is_string())
                    throw HttpError(400, "the value of '" + name + "' must be a string");
                  changes.emplace_back(name, value.get<std::string>());
                }
                return Dump(s.SetFields(*guid, changes));
              }));
  server.Post("/api/refresh", api(true, [](Session& s, const httplib::Request&) {
                s.Refresh();
                return Dump(s.State());
              }));
}

}  // namespace rzview
