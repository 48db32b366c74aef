// rizavazo-view: shows the listing of a clinical database in a browser, from
// a web server on this machine (see --help).
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/CommandLine.h"
#include "apps/host/Setup.h"
#include "apps/view/Viewer.h"
#include "platform/resources/Resources.h"

#ifndef RIZAVAZO_VERSION
#define RIZAVAZO_VERSION "unknown"
#endif

namespace {

const char kHelp[] =
    "Usage: rizavazo-view [OPTIONS]\n"
    "Serves the listing of a database to a browser on this machine and prints its\n"
    "URL as the first line; the URL carries a secret token, and only a browser\n"
    "that opened it is served.\n"
    "\n"
    "  --listen ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N             port (default 8080; 0 picks a free one)\n"
    "  --max-sessions N     browser sessions at once (default 32; a session ends\n"
    "                       after 30 minutes unused, and a new one is refused\n"
    "                       while N are open)\n"
    "  --db PATH, --connect STRING, --generate N, --seed S\n"
    "                       the database, as rizavazo-list opens it (the sample\n"
    "                       database by default, generated on first use)\n"
    "  --columns, --filter, --any, --sort, --lang\n"
    "                       the listing a new browser session starts with\n"
    "  --help, --version\n";

// Stops the program on SIGINT and SIGTERM: the signals are blocked in every
// thread and taken by a thread of this object's own, so that the server is
// stopped outside a signal handler. Once the server runs, the program ends
// when the server and the sessions have wound down, or after a second
// whatever is still running (requests in the middle of a statement, counts);
// before that, at once.
class StopOnSignal {
 public:
  // Must be made before any other thread, which then inherits the mask.
  StopOnSignal() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    m_thread = std::thread([this] { Watch(); });
  }
  ~StopOnSignal() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // The server the next signal stops; null: none runs.
  void Serve(httplib::Server* server) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_server = server;
  }

 private:
  void Watch() {
    const timespec tick{0, 100'000'000};
    int signal = -1;
    while (signal < 0) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done) return;
      }
      signal = sigtimedwait(&m_signals, nullptr, &tick);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_server) std::_Exit(128 + signal);
    // A server that has not begun to listen yet cannot be stopped: it is
    // tried again until it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool stopped = false;
    while (!m_done) {
      if (!stopped && m_server && m_server->is_running()) {
        m_server->stop();
        stopped = true;
      }
      if (m_changed.wait_until(
              lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        std::cerr << "rizavazo-view: stopped with requests still running\n";
        std::_Exit(rzhost::kExitOk);
      }
    }
  }

  sigset_t m_signals;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  httplib::Server* m_server = nullptr;
  bool m_done = false;
  std::thread m_thread;
};

// What the command line asks of the server: where it listens, the sessions
// it keeps, and the database and the listing every session starts with.
struct ServerOptions {
  std::string listen = "127.0.0.1";
  int port = 8080;
  size_t maxSessions = 32;
  rzhost::ListingOptions listing;
  bool help = false;
  bool version = false;
};

ServerOptions ParseServerOptions(int argc, char** argv) {
  ServerOptions options;
  rzhost::ArgumentReader reader(std::vector<std::string>(argv + 1, argv + argc));
  while (reader.Next()) {
    if (rzhost::ReadListingOption(reader, options.listing)) continue;
    const std::string& name = reader.Name();
    if (name == "--listen") {
      options.listen = reader.Value();
    } else if (name == "--port") {
      options.port = static_cast<int>(rzhost::ParseNumber(name, reader.Value(), 0, 65535));
    } else if (name == "--max-sessions") {
      options.maxSessions = static_cast<size_t>(rzhost::ParseNumber(name, reader.Value(), 1, 10000));
    } else if (name == "--help" || name == "-h") {
      reader.Flag();
      options.help = true;
    } else if (name == "--version") {
      reader.Flag();
      options.version = true;
    } else {
      reader.Unknown();
    }
  }
  rzhost::CheckListingOptions(options.listing);
  return options;
}

// Binds the server to the address and port; false after saying why.
bool Bind(httplib::Server& server, const std::string& listen, int& port) {
  if (port == 0) {
    port = server.bind_to_any_port(listen);
    if (port >= 0) return true;
    std::cerr << "rizavazo-view: cannot listen on " << listen << "\n";
    return false;
  }
  if (server.bind_to_port(listen, port)) return true;
  std::cerr << "rizavazo-view: cannot listen on " << listen << ":" << port << "\n";
  return false;
}

int Run(int argc, char** argv, StopOnSignal& stopper) {
  ServerOptions options = ParseServerOptions(argc, argv);
  if (options.help) {
    std::cout << kHelp;
    return rzhost::kExitOk;
  }
  if (options.version) {
    std::cout << "rizavazo-view " << RIZAVAZO_VERSION << "\n";
    return rzhost::kExitOk;
  }
  if (options.listing.language) rz::SetResourceLanguage(*options.listing.language);

  rzview::ViewerOptions viewerOptions;
  viewerOptions.listing = options.listing;
  viewerOptions.maxSessions = options.maxSessions;
  viewerOptions.listenAddress = options.listen;
  viewerOptions.connectionString = rzhost::ConnectionStringOf(options.listing, "rizavazo-view", std::cerr);
  // The database must open before the server starts.
  rzhost::ConnectionStringProvider provider(viewerOptions.connectionString);
  if (!rzhost::OpenDatabase(provider, "rizavazo-view", std::cerr)) return rzhost::kExitFailure;

  rzview::Viewer viewer(viewerOptions);
  httplib::Server server;
  viewer.Mount(server);
  if (!Bind(server, options.listen, options.port)) return rzhost::kExitFailure;
  const std::string host =
      options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
  // The token is the only way in: it goes to the terminal, nowhere else.
  std::cout << "http://" << host << ":" << options.port << "/?token=" << viewer.Token() << std::endl;
  stopper.Serve(&server);
  const bool ok = server.listen_after_bind();
  stopper.Serve(nullptr);
  return ok ? rzhost::kExitOk : rzhost::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  StopOnSignal stopper;
  try {
    return Run(argc, argv, stopper);
  } catch (...) {
    return rzhost::ReportFailure("rizavazo-view", std::current_exception(), std::cerr);
  }
}
