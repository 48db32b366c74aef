// rizavazo-view: a local web server that shows the listing of the sample
// host in a browser.
//
// Every browser session (a random cookie, HttpOnly, SameSite=Strict) gets a
// lister of its own, with its own listing factory, filters and connection;
// a request reaches only the session of its cookie. Listers are not
// thread-safe: each session's lister is used under the session's mutex. At
// most `maxSessions` sessions are kept; a new one drops the least recently
// used.
//
// The API (JSON in and out; a bad parameter gives 400 and {"error": "..."}
// and changes nothing):
//   GET  /api/state                 columns, sort, filter, counts, refresh errors
//   GET  /api/rows?from=N&count=M   rows N.. (M at most kMaxRows)
//   POST /api/sort      {"column": "LastName"} toggles it; {"clear": true}
//   POST /api/columns   {"columns": ["LastName", ...]}
//   POST /api/filter    {"filters": ["COND", ...], "any": false}
//   POST /api/language  {"language": "de"}
//   GET  /api/filters; POST /api/filter/save, /api/filter/load {"name": "..."}
//   GET  /api/find?guid=G           {"row": N}
//   GET  /api/record?guid=G; POST /api/record {"guid", "field", "value"}
//   POST /api/refresh
#pragma once

#include <httplib.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/list/Options.h"

namespace rzview {

// Rows one /api/rows request returns at most.
inline constexpr int kMaxRows = 500;
// The session cookie's name.
inline constexpr char kCookieName[] = "rzview";

struct ViewerOptions {
  std::wstring connectionString;  // of the database every session opens
  // The initial listing of a new session: --columns, --filter, --any,
  // --sort and --lang of the command line.
  rzlist::Options listing;
  size_t maxSessions = 32;
};

class Session;

class Viewer {
 public:
  explicit Viewer(ViewerOptions options);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Adds the page and the API to `server`.
  void Mount(httplib::Server& server);

  size_t SessionCount() const;

 private:
  // The session of the request's cookie; a new one (with its cookie set on
  // `response`) when it has none or an unknown one.
  std::shared_ptr<Session> SessionOf(const httplib::Request& request, httplib::Response& response);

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

}  // namespace rzview
