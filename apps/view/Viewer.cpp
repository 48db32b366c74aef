/*
 * Serves the viewer's HTTP API through httplib. A pre-routing check vets each request's Host
 * header and body encoding, and it trades a correct token for a session cookie. Sessions live in a
 * map keyed by a random cookie id, with idle ones taken out under m_mutex and released only after
 * the lock is dropped. Each API route goes through Api, which finds the session, marks or stops
 * the work a request replaces, takes the session's mutex and answers JSON. Anything thrown along
 * the way is answered by AnswerFailure, with a status from StatusOf and a code from ErrorCodeOf.
 */
#include "apps/view/Viewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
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
  // Only an absent parameter takes `fallback`, and with no fallback it is a 400. A present value
  // always goes through ParseQueryNumber, so "-1" or "1e3" is refused rather than read as
  // something else.
  if (!request.has_param(name)) {
    if (fallback) return *fallback;
    throw HttpError(400, std::string("the parameter '") + name + "' is missing");
  }
  return ParseQueryNumber(name, request.get_param_value(name));
}

// The study GUID of a parameter or field named "guid".
CGuid ParseGuid(const std::string& text) {
  // CGuid::Parse takes wide text, so the UTF-8 parameter is converted first; any text it does not
  // accept is answered 400.
  const std::optional<CGuid> guid = CGuid::Parse(rz::FromUtf8(text));
  if (!guid) throw HttpError(400, "'guid' takes a GUID such as {5D000000-0000-4000-8000-000000000001}");
  return *guid;
}

CGuid QueryGuid(const httplib::Request& request) {
  if (!request.has_param("guid")) throw HttpError(400, "the parameter 'guid' is missing");
  return ParseGuid(request.get_param_value("guid"));
}

Json Body(const httplib::Request& request) { return ParseBody(request.body); }

// A missing field and a field of another JSON type, such as a number or null, both give the same
// 400.
std::string StringField(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string())
    throw HttpError(400, std::string("'") + name + "' must be given as a string");
  return it->get<std::string>();
}

// Each item must be a string, and the first that is not fails the whole list, so the session never
// gets a partial list.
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

// Only a missing field takes `fallback`; null or the string "true" is refused with 400 rather than
// read as a flag.
bool BoolField(const Json& body, const char* name, bool fallback) {
  const auto it = body.find(name);
  if (it == body.end()) return fallback;
  if (!it->is_boolean()) throw HttpError(400, std::string("'") + name + "' must be true or false");
  return it->get<bool>();
}

// The "fields" object of POST /api/record: names and their new values, each
// a text, null (empty) or a list of texts (a multi-value custom field).
std::vector<Session::FieldValues> FieldChanges(const Json& body) {
  const auto fields = body.find("fields");
  if (fields == body.end() || !fields->is_object())
    throw HttpError(400, "'fields' must be an object of field names and values");
  std::vector<Session::FieldValues> changes;
  for (const auto& [name, value] : fields->items()) {
    // `list` records whether the value came as an array, so ["a"] and "a" stay distinct. Null
    // becomes one empty value, and an empty array gives a change with no values at all.
    Session::FieldValues change{name, {}, value.is_array()};
    if (value.is_string()) {
      change.values.emplace_back(value.get<std::string>());
    } else if (value.is_null()) {
      change.values.emplace_back(std::nullopt);
    } else if (value.is_array()) {
      for (const Json& item : value) {
        if (!item.is_string()) throw HttpError(400, "the values of '" + name + "' must be strings");
        change.values.emplace_back(item.get<std::string>());
      }
    } else {
      throw HttpError(400, "the value of '" + name + "' must be a string, null or a list of strings");
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// The "keys" of POST /api/sort: [{"column": C, "descending": false}, ...].
std::vector<SortKeyRequest> SortKeys(const Json& keys) {
  // Each key needs a string "column", and "descending" defaults to false. How many keys and
  // whether a column repeats is left to Session::SetSort.
  if (!keys.is_array()) throw HttpError(400, "'keys' must be a list");
  std::vector<SortKeyRequest> sort;
  for (const Json& key : keys) {
    if (!key.is_object()) throw HttpError(400, "each sort key must be an object with 'column'");
    sort.push_back({StringField(key, "column"), BoolField(key, "descending", false)});
  }
  return sort;
}

// The "widths" of POST /api/layout: column names and whole numbers.
std::map<std::string, int> Widths(const Json& body) {
  const auto widths = body.find("widths");
  if (widths == body.end() || !widths->is_object())
    throw HttpError(400, "'widths' must be an object of column names and widths");
  std::map<std::string, int> out;
  for (const auto& [name, width] : widths->items()) {
    // The width is read as int64_t before the cast, so 3000000000 is refused instead of wrapping
    // to a negative int. Negative numbers and non-integers such as 12.5 are refused too.
    if (!width.is_number_integer() || width.get<int64_t>() < 0 ||
        width.get<int64_t>() > std::numeric_limits<int>::max())
      throw HttpError(400, "the width of '" + name + "' must be a whole number of pixels");
    out[name] = static_cast<int>(width.get<int64_t>());
  }
  return out;
}

// The answer to every failure: its status and {"error": reason}.
void AnswerFailure(const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
  // A Cache-Control header the failing handler already set is kept; otherwise no-store is added,
  // so an error answer is not cached.
  response.status = StatusOf(failure);
  if (!response.has_header("Cache-Control")) response.set_header("Cache-Control", "no-store");
  response.set_content(
      rzhost::DumpJson({{"error", rz::DescribeError(failure)}, {"code", ErrorCodeOf(failure)}}),
      "application/json");
}

// Compares secrets in a time that does not tell how much of them matched.
bool SameSecret(const std::string& given, const std::string& secret) {
  // A length mismatch sets `differ` at once, but the loop still runs over every byte of `given`,
  // OR-ing each XOR. The time therefore follows the given length, not where the first mismatch
  // lies. Indexing the secret modulo its size keeps reads inside it when `given` is longer. For
  // "abc" against "abd", all three bytes are compared before the last one makes `differ` non-zero.
  unsigned char differ = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    differ |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
  return differ == 0;
}

// An IP address in binary form (4 or 16 bytes); nothing when `text` is not
// an IPv4 or IPv6 literal.
std::optional<std::string> IpAddress(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;  // inet_pton would stop there
  // The buffer is sized for IPv6 so both calls can write into it; an IPv4 literal fills only its
  // first 4 bytes.
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
    return std::string(reinterpret_cast<char*>(bytes), sizeof(in6_addr));
  return std::nullopt;
}

bool IsLoopback(const std::string& address) {
  if (address.size() == 4) return address[0] == 127;
  static const std::string v6Loopback = std::string(15, '\0') + '\1';
  static const std::string v4Mapped = std::string(10, '\0') + "\xff\xff";
  return address == v6Loopback || (address.compare(0, 12, v4Mapped) == 0 && address[12] == 127);
}

}  // namespace

int ParseQueryNumber(const std::string& name, const std::string& text) {
  // At most 10 digits keeps std::stoll from ever overflowing or throwing. "9999999999" still fits
  // a long long and is then refused as too large. Leading zeros pass ("007" gives 7), while a
  // sign, a space or empty text is refused.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw HttpError(400, "'" + name + "' takes a whole number from 0, not '" + text + "'");
  const long long value = std::stoll(text);
  if (value > std::numeric_limits<int>::max()) throw HttpError(400, "'" + name + "' is too large");
  return static_cast<int>(value);
}

Json ParseBody(const std::string& text) {
  Json body = Json::parse(text, nullptr, false);
  // With exceptions off, bad JSON parses to a discarded value. Malformed text and valid JSON that
  // is no object, such as [1] or "x", therefore both end in the same 400.
  if (body.is_discarded() || !body.is_object()) throw HttpError(400, "the body must be a JSON object");
  return body;
}

std::vector<std::string> FilterList(const Json& body) {
  std::vector<std::string> filters = StringList(body, "filters");
  // Both the number of filters and the sum of their bytes are limited. Each limit answers 413,
  // which ErrorCodeOf turns into "tooLarge" rather than "badValue".
  if (filters.size() > kMaxFilters)
    throw HttpError(413, "at most " + std::to_string(kMaxFilters) + " filters can be given");
  size_t bytes = 0;
  for (const std::string& filter : filters) bytes += filter.size();
  if (bytes > kMaxFilterBytes)
    throw HttpError(413,
                    "the filters may hold at most " + std::to_string(kMaxFilterBytes) + " bytes of text");
  return filters;
}

std::string SessionCookie(const std::string& cookies) {
  // The Cookie header is split on ';', leading spaces are dropped from each pair, and the name is
  // matched together with its '='. A later pair of the same name replaces an earlier one, so the
  // last wins. Without the cookie the id is empty, and it matches no session, since every id is
  // made by RandomHex(16).
  const std::string prefix = std::string(kCookieName) + "=";
  std::string id;
  size_t start = 0;
  while (start < cookies.size()) {
    size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(start, end - start);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.compare(0, prefix.size(), prefix) == 0) id = pair.substr(prefix.size());
    // When `end` is the header's length, `start` steps past it and the loop ends.
    start = end + 1;
  }
  return id;
}

std::string RandomHex(size_t count) {
  // getrandom may return fewer bytes than asked for, or be interrupted by a signal. The loop asks
  // again for what is still missing and retries on EINTR; any other error throws instead of
  // returning a shorter secret.
  std::vector<unsigned char> bytes(count);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(bytes.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for a secret");
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string text;
  // Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7".
  // RandomHex(32) therefore returns 64 characters and RandomHex(16) returns 32.
  for (unsigned char b : bytes) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

// m_token is the 64-character secret that a request's "token" parameter must match in MountChecks.
// The session made here is not kept.
Viewer::Viewer(ViewerOptions options) : m_options(std::move(options)), m_token(RandomHex(32)) {
  // The options of a session are checked once, before any request.
  NewSession();
}

Viewer::~Viewer() = default;

size_t Viewer::SessionCount() const {
  // m_mutex guards both m_sessions and m_opening.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sessions.size();
}

// The caller must hold m_mutex. Removed sessions are moved into `ended` rather than destroyed
// here, so no Session destructor runs while m_mutex is held.
void Viewer::TakeIdleSessions(std::vector<std::shared_ptr<Session>>& ended) {
  const ViewerOptions::Clock::time_point now = m_options.now();
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    // A session unused for exactly idleTimeout already counts as idle. `now` comes from
    // m_options.now, so the clock is supplied by the options.
    if (now - it->second.lastUsed >= m_options.idleTimeout) {
      // A request still using it keeps it alive until it ends.
      ended.push_back(std::move(it->second.session));
      it = m_sessions.erase(it);
    } else {
      ++it;
    }
  }
}

// Works like SessionOf but gives an empty id instead of throwing 403, so MountChecks can decide
// whether to open a session. A match also renews its lastUsed. `ended` is declared before `lock`,
// so in reverse destruction order the lock is released before the sessions go.
std::string Viewer::LiveSessionId(const httplib::Request& request) {
  const std::string id = SessionCookie(request.get_header_value("Cookie"));
  std::vector<std::shared_ptr<Session>> ended;  // let go after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  TakeIdleSessions(ended);
  const auto it = m_sessions.find(id);
  if (it == m_sessions.end()) return {};
  it->second.lastUsed = m_options.now();
  return id;
}

// Every API request passes here, and finding the session renews its lastUsed. A session therefore
// lasts as long as requests keep coming within idleTimeout. The returned shared_ptr keeps the
// session alive even if another request takes it as idle meanwhile.
std::shared_ptr<Session> Viewer::SessionOf(const httplib::Request& request) {
  const std::string id = SessionCookie(request.get_header_value("Cookie"));
  std::vector<std::shared_ptr<Session>> ended;  // let go after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  TakeIdleSessions(ended);
  const auto it = m_sessions.find(id);
  if (it == m_sessions.end())
    throw HttpError(403,
                    "no session: open the address rizavazo-view printed when it started (with its token)");
  it->second.lastUsed = m_options.now();
  return it->second.session;
}

void Viewer::OpenSession(httplib::Response& response) {
  std::vector<std::shared_ptr<Session>> ended;  // let go after the lock
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    TakeIdleSessions(ended);
    // Sessions still being built (m_opening) count toward the limit, so two concurrent openings
    // cannot both take the last place. With maxSessions 4, three open and one opening, the next
    // request is answered 503.
    if (m_sessions.size() + m_opening >= m_options.maxSessions)
      throw HttpError(503, std::to_string(m_options.maxSessions) +
                               " sessions are open, as many as this viewer keeps; a session ends after " +
                               std::to_string(m_options.idleTimeout.count()) + " s unused");
    ++m_opening;
  }
  // The session is made outside the lock, since its listing factory takes a
  // moment; its place is kept meanwhile.
  std::shared_ptr<Session> session;
  try {
    session = NewSession();
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_opening;
    throw;
  }
  // The id takes 16 random bytes, which give 32 hex digits. It is made outside the lock and
  // inserted under it, together with the release of the reserved place.
  const std::string id = RandomHex(16);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_opening;
    m_sessions[id] = {std::move(session), m_options.now()};
  }
  // HttpOnly keeps the id from page scripts, and SameSite=Strict keeps requests started by other
  // sites from carrying it.
  response.set_header("Set-Cookie",
                      std::string(kCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict");
}

std::shared_ptr<Session> Viewer::NewSession() const {
  // The language uses the one given in the options, else the resource language.
  return std::make_shared<Session>(m_options.connectionString, m_options.listing,
                                   m_options.listing.language.value_or(rz::GetResourceLanguage()));
}

bool IsLocalHostHeader(const std::string& host, const std::string& listenAddress) {
  // "name", "name:port", "[v6]" or "[v6]:port".
  std::string name, port;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    name = host.substr(1, close - 1);
    port = host.substr(close + 1);
    if (name.find(':') == std::string::npos) return false;  // brackets hold IPv6 only
  } else {
    // Without brackets the first colon ends the name, so a bare IPv6 literal like "::1" leaves an
    // empty name, which is then refused.
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string::npos) port = host.substr(colon);
  }
  // A port must be ':' followed by 1 to 5 digits. ":" alone, ":80a" or text after ']' that does
  // not start with ':' refuses the header. The port's value is never compared with the listening
  // port.
  if (!port.empty() &&
      (port.size() < 2 || port.size() > 6 || port[0] != ':' ||
       !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return false;
  // "LOCALHOST" matches as well, since the comparison ignores case.
  if (rz::EqualsNoCase(rz::FromUtf8(name), L"localhost")) return true;
  const std::optional<std::string> address = IpAddress(name);
  if (!address) return false;
  if (IsLoopback(*address)) return true;
  const std::optional<std::string> listening = IpAddress(listenAddress);
  if (!listening) return false;
  // Listening on every address: any address of the machine may be named.
  if (listening->find_first_not_of('\0') == std::string::npos) return true;
  // Otherwise the named address must equal the listened one byte for byte, so an IPv4 name never
  // matches an IPv6 listen address, whose length differs.
  return *address == *listening;
}

int StatusOf(const std::exception_ptr& failure) {
  // Rethrowing inside try is how the exception's type is recovered from an exception_ptr. Types
  // not caught here fall through to the HRESULT check: a database integrity violation gives 409
  // and anything else 500.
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

std::string ErrorCodeOf(const std::exception_ptr& failure) {
  // An HttpError that carries its own code keeps it. One without a code falls through to the
  // status switch, like every other failure but DamagedFilterError.
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    if (!e.code.empty()) return e.code;
  } catch (const rzhost::DamagedFilterError&) {
    return "damagedFilter";
  } catch (...) {
  }
  // A UsageError gets 400 from StatusOf and so "badValue". A database failure with status 500
  // takes its code from FailureCode, applied to its description.
  switch (StatusOf(failure)) {
    case 400:
      return "badValue";
    case 403:
      return "noSession";
    case 404:
      return "notFound";
    case 409:
      return "refused";
    case 413:
      return "tooLarge";
    case 415:
      return "badRequest";
    case 503:
      return "tooManySessions";
    default:
      return FailureCode(rz::DescribeError(failure));
  }
}

void Viewer::Mount(httplib::Server& server) {
  // Requests run on a pool of kServerThreads threads. Bodies longer than kMaxBodyBytes are refused
  // by the server before any handler runs. The exception handler set below answers whatever any
  // handler throws, the pre-routing check included.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_read_timeout(kReadTimeoutSeconds);
  server.set_payload_max_length(kMaxBodyBytes);
  MountChecks(server);
  MountPage(server);
  MountListingApi(server);
  MountFilterApi(server);
  MountRecordApi(server);
  server.set_exception_handler(AnswerFailure);
}

void Viewer::MountChecks(httplib::Server& server) {
  // Runs before a body is read; what it throws is answered as a failure.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (!IsLocalHostHeader(request.get_header_value("Host"), m_options.listenAddress))
      throw HttpError(403, "ask for this server by its address, such as 127.0.0.1", "wrongHost");
    // A compressed body would be inflated before any size check: refused.
    const std::string encoding = request.get_header_value("Content-Encoding");
    if (!encoding.empty() && !rz::EqualsNoCase(rz::FromUtf8(encoding), L"identity"))
      throw HttpError(415, "request bodies are accepted without Content-Encoding only");
    if (!request.has_param("token")) return httplib::Server::HandlerResponse::Unhandled;
    // A wrong token is answered 403 and opens no session.
    if (!SameSecret(request.get_param_value("token"), m_token))
      throw HttpError(403, "this is not the token rizavazo-view printed");
    // A browser that has a session keeps it.
    if (LiveSessionId(request).empty()) OpenSession(response);
    response.set_header("Cache-Control", "no-store");
    // Only a path of this server: "//host" or "/\host" would lead elsewhere.
    const std::string& path = request.path;
    // The redirect target is the path alone, without the query, so the token leaves the address
    // bar. "/?token=..." goes to "/", and a path "//x" also goes to "/".
    const bool local =
        !path.empty() && path[0] == '/' && (path.size() == 1 || (path[1] != '/' && path[1] != '\\'));
    // 303 makes the browser follow the redirect with a GET.
    response.set_redirect(local ? path : "/", 303);
    return httplib::Server::HandlerResponse::Handled;
  });
}

void Viewer::MountPage(httplib::Server& server) {
  // Each handler holds a reference into kWebFiles, so that entry must outlive the server.
  auto page = [](const WebFile& file) {
    return [&file](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Security-Policy", "default-src 'self'");
      response.set_header("X-Content-Type-Options", "nosniff");
      response.set_header("Referrer-Policy", "no-referrer");
      response.set_header("Cache-Control", "no-store");
      response.set_content(reinterpret_cast<const char*>(file.data), file.size, file.type);
    };
  };
  for (size_t i = 0; i < kWebFileCount; ++i) {
    const WebFile& file = kWebFiles[i];
    server.Get(std::string("/") + file.name, page(file));
    // index.html is also served at "/".
    if (std::strcmp(file.name, "index.html") == 0) server.Get("/", page(file));
  }
}

httplib::Server::Handler Viewer::Api(bool post, ApiHandler handler, Work work) {
  return [this, post, handler, work](const httplib::Request& request, httplib::Response& response) {
    // A form of another site cannot send JSON without asking first.
    if (post && request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      throw HttpError(415, "send the body as application/json");
    std::shared_ptr<Session> session = SessionOf(request);
    // What this request replaces stops before it waits for the mutex.
    struct Change {
      Session* session;
      ~Change() {
        if (session) session->EndChange();
      }
    } change{work == Work::kReplaces ? session.get() : nullptr};
    if (work == Work::kReplaces) session->BeginChange();
    // A jump stops the running work without marking a change, so rows asked for afterwards are
    // still served.
    if (work == Work::kJumps) session->CancelWork();
    // Rows of the listing a change replaces would wait for the change only
    // to be refused (Session::Rows): they are refused before they queue.
    if (work == Work::kRows && request.has_param("generation") && session->Changing())
      throw HttpError(409, "the listing is changing", "superseded");
    std::lock_guard<std::mutex> lock(session->mutex);
    // Every API request, State included, refreshes the listing first if it never was refreshed;
    // this happens under the session's mutex.
    session->EnsureRefreshed();
    rzhost::Json answer;
    try {
      answer = handler(*session, request);
    } catch (...) {
      // What the change stopped is refreshed again; its own failure is told.
      if (work == Work::kReplaces) {
        try {
          // Anything the restore throws is swallowed, so the handler's own failure is what gets
          // answered.
          session->RestoreIfCancelled();
        } catch (const std::exception&) {
        }
      }
      throw;
    }
    // When the restore refreshed the listing again, the handler's answer is replaced by the new
    // state, so the page sees the generation now current.
    if (work == Work::kReplaces && session->RestoreIfCancelled()) answer = session->State();
    const std::string body = rzhost::DumpJson(answer);
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json");
  };
}

void Viewer::MountListingApi(httplib::Server& server) {
  server.Get("/api/state", Api(false, [](Session& s, const httplib::Request&) { return s.State(); }));
  server.Get("/api/rows", Api(
                              false,
                              [](Session& s, const httplib::Request& r) {
                                std::optional<uint64_t> generation;
                                if (r.has_param("generation"))
                                  generation = static_cast<uint64_t>(
                                      ParseQueryNumber("generation", r.get_param_value("generation")));
                                return s.Rows(QueryNumber(r, "from", 0), QueryNumber(r, "count", 100),
                                              generation);
                              },
                              Work::kRows));
  server.Get("/api/values", Api(false, [](Session& s, const httplib::Request& r) {
               if (!r.has_param("column")) throw HttpError(400, "the parameter 'column' is missing");
               return s.Values(r.get_param_value("column"));
             }));
  server.Post("/api/sort", Api(
                               true,
                               [](Session& s, const httplib::Request& r) {
                                 // "clear" true wins over "keys", and "keys" wins over a single
                                 // "column" toggle.
                                 const Json body = Body(r);
                                 if (BoolField(body, "clear", false))
                                   s.ClearSort();
                                 else if (body.contains("keys"))
                                   s.SetSort(SortKeys(body["keys"]));
                                 else
                                   s.ToggleSort(StringField(body, "column"));
                                 return s.State();
                               },
                               Work::kReplaces));
  server.Post("/api/columns", Api(
                                  true,
                                  [](Session& s, const httplib::Request& r) {
                                    s.SetColumns(StringList(Body(r), "columns"));
                                    return s.State();
                                  },
                                  Work::kReplaces));
  // Widths do not change the rows, so this route marks no change and stops no work.
  server.Post("/api/layout", Api(true, [](Session& s, const httplib::Request& r) {
                return Json{{"saved", s.SetWidths(Widths(Body(r)))}};
              }));
  server.Post("/api/language", Api(
                                   true,
                                   [](Session& s, const httplib::Request& r) {
                                     const std::string text = StringField(Body(r), "language");
                                     const std::optional<rz::LANGID> language = rz::ParseLanguage(text);
                                     if (!language) throw HttpError(400, "unknown language '" + text + "'");
                                     s.SetLanguage(*language);
                                     s.Refresh();  // a Chinese name search reads pinyin initials too
                                     return s.State();
                                   },
                                   Work::kReplaces));
  server.Get("/api/find", Api(
                              false,
                              [](Session& s, const httplib::Request& r) {
                                // Marked as a jump: finding a row stops the session's running work
                                // first.
                                const CGuid guid = QueryGuid(r);
                                const int row = s.Find(guid);
                                if (row < 0)
                                  throw HttpError(
                                      404, "no study " + rz::ToUtf8(guid.ToString()) + " in the listing",
                                      "notInListing");
                                return Json{{"row", row}};
                              },
                              Work::kJumps));
  server.Post("/api/refresh", Api(
                                  true,
                                  [](Session& s, const httplib::Request&) {
                                    s.Refresh();
                                    return s.State();
                                  },
                                  Work::kReplaces));
}

void Viewer::MountFilterApi(httplib::Server& server) {
  server.Post("/api/filter", Api(
                                 true,
                                 [](Session& s, const httplib::Request& r) {
                                   const Json body = Body(r);
                                   // An absent "search" gives an empty search, so each filter
                                   // request replaces the quick search as well.
                                   const std::string search =
                                       body.contains("search") ? StringField(body, "search") : std::string();
                                   s.SetFilters(FilterList(body), BoolField(body, "any", false), search);
                                   s.Refresh();
                                   return s.State();
                                 },
                                 Work::kReplaces));
  // The saved filters are shared by every session, yet the request still needs a session of its
  // own.
  server.Get("/api/filters", Api(false, [](Session&, const httplib::Request&) {
               return Json{{"names", Session::SavedFilterNames()}};
             }));
  // Saving leaves the listing as it is, so it marks no change; loading replaces the filters and
  // does.
  server.Post("/api/filter/save", Api(true, [](Session& s, const httplib::Request& r) {
                s.SaveFilter(StringField(Body(r), "name"));
                return Json{{"saved", true}};
              }));
  server.Post("/api/filter/load", Api(
                                      true,
                                      [](Session& s, const httplib::Request& r) {
                                        s.LoadFilter(StringField(Body(r), "name"));
                                        return s.State();
                                      },
                                      Work::kReplaces));
}

void Viewer::MountRecordApi(httplib::Server& server) {
  server.Get("/api/record",
             Api(false, [](Session& s, const httplib::Request& r) { return s.Record(QueryGuid(r)); }));
  server.Post("/api/record", Api(true, [](Session& s, const httplib::Request& r) {
                const Json body = Body(r);
                // The GUID and every field are parsed from the body before SetFields runs, so a
                // malformed request writes nothing.
                const CGuid guid = ParseGuid(StringField(body, "guid"));
                return s.SetFields(guid, FieldChanges(body));
              }));
}

}  // namespace rzview
