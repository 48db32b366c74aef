// rizavazo-view: shows the listing of a clinical database in a browser, from
// a web server on this machine (see --help).
#include <httplib.h>

#include <csignal>
#include <iostream>
#include <string>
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
    "URL as the first line.\n"
    "\n"
    "  --listen ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N             port (default 8080; 0 picks a free one)\n"
    "  --max-sessions N     browser sessions kept (default 32; the least recently\n"
    "                       used goes first)\n"
    "  --db PATH, --connect STRING, --generate N, --seed S\n"
    "                       the database, as rizavazo-list opens it (the sample\n"
    "                       database by default, generated on first use)\n"
    "  --columns, --filter, --any, --sort, --lang\n"
    "                       the listing a new browser session starts with\n"
    "  --help, --version\n";

httplib::Server* g_server = nullptr;

void Stop(int) {
  if (g_server) g_server->stop();
}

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

int Run(int argc, char** argv) {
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
  viewerOptions.connectionString = rzhost::ConnectionStringOf(options.listing, "rizavazo-view", std::cerr);
  // The database must open before the server starts.
  rzhost::ConnectionStringProvider provider(viewerOptions.connectionString);
  if (!rzhost::OpenDatabase(provider, "rizavazo-view", std::cerr)) return rzhost::kExitFailure;

  rzview::Viewer viewer(viewerOptions);
  httplib::Server server;
  server.set_payload_max_length(1 << 20);  // the API's bodies are small
  viewer.Mount(server);
  if (!Bind(server, options.listen, options.port)) return rzhost::kExitFailure;
  const std::string host =
      options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
  std::cout << "http://" << host << ":" << options.port << "/" << std::endl;
  g_server = &server;
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  const bool ok = server.listen_after_bind();
  g_server = nullptr;
  return ok ? rzhost::kExitOk : rzhost::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {
    return rzhost::ReportFailure("rizavazo-view", std::current_exception(), std::cerr);
  }
}
