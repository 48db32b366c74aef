// rizavazo-view: a local web server that shows the listing of the sample
// host in a browser.
//
// Access: the viewer makes a secret token when it starts, and the URL it
// prints carries it (/?token=...). A request that brings the token gets a
// session cookie and is sent on to the same path without the token; every
// API request must then bring a cookie of a live session (403 otherwise).
// The page's own files are served to anyone.
//
// Every session (a random cookie, HttpOnly, SameSite=Strict) has a Session
// (Session.h) of its own, with its own listing factory, filters and
// connection; a request reaches only the session of its cookie and holds
// the session's mutex while it runs. A session unused for `idleTimeout`
// ends; at most `maxSessions` live at once, and a token brought while that
// many are in use is refused (503) rather than ending a session in use.
//
// The HTTP API (its requests, answers and statuses) is described in
// README.md, section "The browser viewer". Every failure is answered with
// its status and {"error": "<reason>", "code": "<word>"}: the reason as the
// programs print it, and a word for the page (ErrorCodeOf), which says what
// went wrong in the user's language and shows the reason on demand.
//
// A request that changes the listing (sort, filter, columns, language,
// refresh) or jumps to a row first stops the session's running work
// (Session::BeginChange, CancelWork), then waits for the session's mutex.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/host/CommandLine.h"
#include "apps/view/Session.h"

namespace rzview {

// The session cookie's name.
inline constexpr char kCookieName[] = "rzview";

// Filters of one POST /api/filter: at most this many, and at most this many
// bytes of text in all (413 beyond).
inline constexpr size_t kMaxFilters = 64;
inline constexpr size_t kMaxFilterBytes = 16 * 1024;
// Bodies of requests, in bytes (413 beyond).
inline constexpr size_t kMaxBodyBytes = 1 << 20;
// Threads that serve connections, and how long one waits for the next bytes
// of a request: a few connections that stop half-way hold a thread each for
// that long and delay nobody else.
inline constexpr size_t kServerThreads = 64;
inline constexpr int kReadTimeoutSeconds = 5;

struct ViewerOptions {
  using Clock = std::chrono::steady_clock;

  std::wstring connectionString;  // of the database every session opens
  // The initial listing of a new session: --columns, --filter, --any,
  // --sort and --lang of the command line.
  rzhost::ListingOptions listing;
  size_t maxSessions = 32;
  std::chrono::seconds idleTimeout = std::chrono::minutes(30);
  // The address the server listens on: a Host header may name it.
  std::string listenAddress = "127.0.0.1";
  // The time for idle sessions (tests set their own).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class Viewer {
 public:
  // Throws rzhost::UsageError when the initial listing does not build.
  explicit Viewer(ViewerOptions options);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Adds the page, the API and the answer to failures to `server`, and sets
  // its limits (threads, read timeout, body size).
  void Mount(httplib::Server& server);

  // The secret of the URL the viewer prints: 32 random bytes as hex.
  const std::string& Token() const { return m_token; }
  size_t SessionCount() const;

 private:
  // Checks every request before it is routed: the Host header, compressed
  // bodies, and the token (traded for a session cookie).
  void MountChecks(httplib::Server& server);
  void MountPage(httplib::Server& server);
  void MountListingApi(httplib::Server& server);
  void MountFilterApi(httplib::Server& server);
  void MountRecordApi(httplib::Server& server);
  // A handler of the API: the session of the cookie, refreshed once, under
  // its mutex; `handler`'s answer as JSON. A POST must send JSON. What the
  // request does to the session's running work:
  enum class Work {
    kReads,     // nothing: it waits its turn
    kRows,      // nothing; rows of a generation are refused at once while a change is under way
    kJumps,     // stops it (Session::CancelWork): a find
    kReplaces,  // stops it, and rows are refused until it is done (Session::BeginChange)
  };
  using ApiHandler = std::function<rzhost::Json(Session&, const httplib::Request&)>;
  httplib::Server::Handler Api(bool post, ApiHandler handler, Work work = Work::kReads);

  // The live session of the request's cookie; HttpError 403 when there is none.
  std::shared_ptr<Session> SessionOf(const httplib::Request& request);
  // The id of the live session of the request's cookie; empty when none.
  std::string LiveSessionId(const httplib::Request& request);
  // A new session, its cookie set on `response`; HttpError 503 when
  // maxSessions are live.
  void OpenSession(httplib::Response& response);
  // A new session with the initial listing.
  std::shared_ptr<Session> NewSession() const;
  // Takes the sessions unused for idleTimeout out of the map (the lock
  // held); the caller lets them go once the lock is released, since a
  // session may wait for its counts as it ends.
  void TakeIdleSessions(std::vector<std::shared_ptr<Session>>& ended);

  struct Entry {
    std::shared_ptr<Session> session;
    ViewerOptions::Clock::time_point lastUsed;
  };
  ViewerOptions m_options;
  const std::string m_token;
  mutable std::mutex m_mutex;  // guards the two below
  std::unordered_map<std::string, Entry> m_sessions;
  size_t m_opening = 0;  // sessions being made outside the lock
};

// What the viewer reads from a request, each part on its own. Each throws
// HttpError (400, or 413 for filters too large) for what it refuses.
//
// A query parameter that takes a whole number 0..INT_MAX: digits only.
int ParseQueryNumber(const std::string& name, const std::string& text);
// A POST body, which must be a JSON object.
rzhost::Json ParseBody(const std::string& text);
// The "filters" of POST /api/filter: a list of strings within kMaxFilters
// and kMaxFilterBytes.
std::vector<std::string> FilterList(const rzhost::Json& body);
// The value of the session cookie in a Cookie header ("a=1; rzview=..."),
// the last one when several are given; empty when there is none.
std::string SessionCookie(const std::string& cookieHeader);

// `bytes` bytes of the system's random source, as hex: session ids (16) and
// the token (32).
std::string RandomHex(size_t bytes);

// True when a request's Host header (with or without a port) names this
// server: localhost, a loopback address, or `listenAddress` (any IP address
// when that is 0.0.0.0 or ::). The viewer answers other hosts with 403, so
// that a page of another site whose name was pointed at this machine (DNS
// rebinding) gets nothing.
bool IsLocalHostHeader(const std::string& host, const std::string& listenAddress);

// The status of the answer to a failure: an HttpError's own, 400 for a
// usage error, 409 for a damaged saved filter or a write the database
// refused for its constraints, 500 for any other failure.
int StatusOf(const std::exception_ptr& failure);
// The word for the page: an HttpError's own code, else by status ("badValue"
// 400, "noSession" 403, "notFound" 404, "damagedFilter" or "refused" 409,
// "tooLarge" 413, "badRequest" 415, "tooManySessions" 503), and for other
// failures FailureCode of the reason.
std::string ErrorCodeOf(const std::exception_ptr& failure);

}  // namespace rzview
