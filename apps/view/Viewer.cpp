#include "apps/view/Viewer.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "RIZavazo/data/ErrorText.h"
#include "apps/host/SavedFilters.h"
#include "apps/view/WebFiles.h"
#include "platform/com/ComError.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;
using rzhost::Json;

namespace rzview {
namespace {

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

// The study GUID of a parameter or field named "guid".
CGuid ParseGuid(const std::string& text) {
  const std::optional<CGuid> guid = CGuid::Parse(rz::FromUtf8(text));
  if (!guid) throw HttpError(400, "'guid' takes a GUID such as {5D000000-0000-4000-8000-000000000001}");
  return *guid;
}

CGuid QueryGuid(const httplib::Request& request) {
  if (!request.has_param("guid")) throw HttpError(400, "the parameter 'guid' is missing");
  return ParseGuid(request.get_param_value("guid"));
}

// The JSON object of a POST body.
Json Body(const httplib::Request& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw HttpError(400, "the body must be a JSON object");
  return body;
}

std::string StringField(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string())
    throw HttpError(400, std::string("'") + name + "' must be given as a string");
  return it->get<std::string>();
}

std::vector<std::string> StringList(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_array()) throw HttpError(400, std::string("'") + name + "' must be a list");
  std::vector<std::string> list;
  for (const Json& item : *it) {
    if (!item.is_string()) throw HttpError(400, std::string("'") + name + "' must hold strings");
    list.push_back(item.get<std::string>());
  }
  return list;
}

bool BoolField(const Json& body, const char* name, bool fallback) {
  const auto it = body.find(name);
  if (it == body.end()) return fallback;
  if (!it->is_boolean()) throw HttpError(400, std::string("'") + name + "' must be true or false");
  return it->get<bool>();
}

// The "fields" object of POST /api/record: names and their new values as text.
std::vector<std::pair<std::string, std::string>> FieldChanges(const Json& body) {
  const auto fields = body.find("fields");
  if (fields == body.end() || !fields->is_object())
    throw HttpError(400, "'fields' must be an object of field names and values");
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& [name, value] : fields->items()) {
    if (!value.is_string()) throw HttpError(400, "the value of '" + name + "' must be a string");
    changes.emplace_back(name, value.get<std::string>());
  }
  return changes;
}

// The answer to every failure: its status and {"error": reason}.
void AnswerFailure(const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
  response.status = StatusOf(failure);
  if (!response.has_header("Cache-Control")) response.set_header("Cache-Control", "no-store");
  response.set_content(rzhost::DumpJson({{"error", rz::DescribeError(failure)}}), "application/json");
}

}  // namespace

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
  NewSession();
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
  std::shared_ptr<Session> session = NewSession();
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

std::shared_ptr<Session> Viewer::NewSession() const {
  return std::make_shared<Session>(m_options.connectionString, m_options.listing,
                                   m_options.listing.language.value_or(rz::GetResourceLanguage()));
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

int StatusOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    return e.status;
  } catch (const rzhost::UsageError&) {
    return 400;
  } catch (const rzhost::DamagedFilterError&) {
    return 409;
  } catch (...) {
  }
  return rz::ErrorHresult(failure) == DB_E_INTEGRITYVIOLATION ? 409 : 500;
}

void Viewer::Mount(httplib::Server& server) {
  RefuseHostNames(server);
  MountPage(server);
  MountListingApi(server);
  MountFilterApi(server);
  MountRecordApi(server);
  server.set_exception_handler(AnswerFailure);
}

void Viewer::RefuseHostNames(httplib::Server& server) {
  // A page of another site whose name was made to point at this machine
  // (DNS rebinding) gets nothing.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (IsLocalHostHeader(request.get_header_value("Host")))
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content(
        rzhost::DumpJson({{"error", "ask for this server by its address, such as 127.0.0.1"}}),
        "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
}

void Viewer::MountPage(httplib::Server& server) {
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
}

httplib::Server::Handler Viewer::Api(bool post, ApiHandler handler) {
  return [this, post, handler](const httplib::Request& request, httplib::Response& response) {
    // A form of another site cannot send JSON without asking first.
    if (post && request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      throw HttpError(415, "send the body as application/json");
    std::shared_ptr<Session> session = SessionOf(request, response);
    std::lock_guard<std::mutex> lock(session->mutex);
    session->EnsureRefreshed();
    const std::string body = rzhost::DumpJson(handler(*session, request));
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json");
  };
}

void Viewer::MountListingApi(httplib::Server& server) {
  server.Get("/api/state", Api(false, [](Session& s, const httplib::Request&) { return s.State(); }));
  server.Get("/api/rows", Api(false, [](Session& s, const httplib::Request& r) {
               return s.Rows(QueryNumber(r, "from", 0), QueryNumber(r, "count", 100));
             }));
  server.Post("/api/sort", Api(true, [](Session& s, const httplib::Request& r) {
                const Json body = Body(r);
                if (BoolField(body, "clear", false))
                  s.ClearSort();
                else
                  s.ToggleSort(StringField(body, "column"));
                return s.State();
              }));
  server.Post("/api/columns", Api(true, [](Session& s, const httplib::Request& r) {
                s.SetColumns(StringList(Body(r), "columns"));
                return s.State();
              }));
  server.Post("/api/language", Api(true, [](Session& s, const httplib::Request& r) {
                const std::string text = StringField(Body(r), "language");
                const std::optional<rz::LANGID> language = rz::ParseLanguage(text);
                if (!language) throw HttpError(400, "unknown language '" + text + "'");
                s.SetLanguage(*language);
                s.Refresh();  // a Chinese name search reads pinyin initials too
                return s.State();
              }));
  server.Get("/api/find", Api(false, [](Session& s, const httplib::Request& r) {
               const CGuid guid = QueryGuid(r);
               const int row = s.Find(guid);
               if (row < 0)
                 throw HttpError(404, "no study " + rz::ToUtf8(guid.ToString()) + " in the listing");
               return Json{{"row", row}};
             }));
  server.Post("/api/refresh", Api(true, [](Session& s, const httplib::Request&) {
                s.Refresh();
                return s.State();
              }));
}

void Viewer::MountFilterApi(httplib::Server& server) {
  server.Post("/api/filter", Api(true, [](Session& s, const httplib::Request& r) {
                const Json body = Body(r);
                s.SetFilters(StringList(body, "filters"), BoolField(body, "any", false));
                s.Refresh();
                return s.State();
              }));
  server.Get("/api/filters", Api(false, [](Session&, const httplib::Request&) {
               return Json{{"names", Session::SavedFilterNames()}};
             }));
  server.Post("/api/filter/save", Api(true, [](Session& s, const httplib::Request& r) {
                s.SaveFilter(StringField(Body(r), "name"));
                return Json{{"saved", true}};
              }));
  server.Post("/api/filter/load", Api(true, [](Session& s, const httplib::Request& r) {
                s.LoadFilter(StringField(Body(r), "name"));
                return s.State();
              }));
}

void Viewer::MountRecordApi(httplib::Server& server) {
  server.Get("/api/record",
             Api(false, [](Session& s, const httplib::Request& r) { return s.Record(QueryGuid(r)); }));
  server.Post("/api/record", Api(true, [](Session& s, const httplib::Request& r) {
                const Json body = Body(r);
                const CGuid guid = ParseGuid(StringField(body, "guid"));
                return s.SetFields(guid, FieldChanges(body));
              }));
}

}  // namespace rzview
