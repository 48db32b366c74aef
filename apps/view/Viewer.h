// rizavazo-view: a local web server that shows the listing of the sample
// host in a browser.
//
// Every browser session (a random cookie, HttpOnly, SameSite=Strict) gets a
// Session (Session.h) of its own, with its own listing factory, filters and
// connection; a request reaches only the session of its cookie and holds
// the session's mutex while it runs. At most `maxSessions` sessions are
// kept; a new one drops the least recently used.
//
// The HTTP API (its requests, answers and statuses) is described in
// README.md, section "The browser viewer". Every failure is answered with
// its status and {"error": "<reason>"}.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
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

struct ViewerOptions {
  std::wstring connectionString;  // of the database every session opens
  // The initial listing of a new session: --columns, --filter, --any,
  // --sort and --lang of the command line.
  rzhost::ListingOptions listing;
  size_t maxSessions = 32;
};

class Viewer {
 public:
  // Throws rzhost::UsageError when the initial listing does not build.
  explicit Viewer(ViewerOptions options);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Adds the page, the API and the answer to failures to `server`.
  void Mount(httplib::Server& server);

  size_t SessionCount() const;

 private:
  // Answers only requests that name the server by an address.
  static void RefuseHostNames(httplib::Server& server);
  void MountPage(httplib::Server& server);
  void MountListingApi(httplib::Server& server);
  void MountFilterApi(httplib::Server& server);
  void MountRecordApi(httplib::Server& server);
  // A handler of the API: the session of the cookie, refreshed once, under
  // its mutex; `handler`'s answer as JSON. A POST must send JSON.
  using ApiHandler = std::function<rzhost::Json(Session&, const httplib::Request&)>;
  httplib::Server::Handler Api(bool post, ApiHandler handler);

  // The session of the request's cookie; a new one (with its cookie set on
  // `response`) when it has none or an unknown one.
  std::shared_ptr<Session> SessionOf(const httplib::Request& request, httplib::Response& response);
  // A new session with the initial listing.
  std::shared_ptr<Session> NewSession() const;

  ViewerOptions m_options;
  mutable std::mutex m_mutex;       // guards the two below
  std::list<std::string> m_recent;  // session ids, most recently used first
  std::unordered_map<std::string, std::pair<std::shared_ptr<Session>, std::list<std::string>::iterator>>
      m_sessions;
};

// A new session id: 128 bits of the system's random source, as hex.
std::string NewSessionId();

// True when a request's Host header names an IP address or localhost (with
// or without a port); the viewer answers other names with 403.
bool IsLocalHostHeader(const std::string& host);

// The status of the answer to a failure: an HttpError's own, 400 for a
// usage error, 409 for a damaged saved filter or a write the database
// refused for its constraints, 500 for any other failure.
int StatusOf(const std::exception_ptr& failure);

}  // namespace rzview
