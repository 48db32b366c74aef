// rizavazo-view: shows the listing of a clinical database in a browser, from
// a web server on this machine (see --help).
#include <httplib.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "RIZavazo/data/SQLHelper.h"
#include "apps/list/Output.h"
#include "apps/list/Records.h"
#include "apps/list/Runner.h"
#include "apps/list/Setup.h"
#include "apps/view/Viewer.h"
#include "platform/com/ComError.h"
#include "platform/resources/Resources.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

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

int Number(const std::string& option, const std::string& text, int low, int high) {
  try {
    size_t used = 0;
    const long value = std::stol(text, &used);
    if (used == text.size() && value >= low && value <= high) return static_cast<int>(value);
  } catch (const std::exception&) {
  }
  throw rzlist::UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not '" + text + "'");
}

int Run(int argc, char** argv) {
  std::string listen = "127.0.0.1";
  int port = 8080;
  size_t maxSessions = 32;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    auto next = [&]() -> std::string {
      if (equals != std::string::npos) return arg.substr(equals + 1);
      if (i + 1 >= argc) throw rzlist::UsageError(name + " needs a value");
      return argv[++i];
    };
    if (name == "--listen") {
      listen = next();
    } else if (name == "--port") {
      port = Number(name, next(), 0, 65535);
    } else if (name == "--max-sessions") {
      maxSessions = static_cast<size_t>(Number(name, next(), 1, 10000));
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return rzlist::kExitOk;
    } else if (arg == "--version") {
      std::cout << "rizavazo-view " << RIZAVAZO_VERSION << "\n";
      return rzlist::kExitOk;
    } else {
      rest.push_back(arg);
    }
  }
  const rzlist::Options options = rzlist::ParseArguments(rest);
  if (rzlist::IsRecordJob(options) || options.changedSince || options.autoMove || options.listFilters ||
      !options.saveFilter.empty() || !options.loadFilter.empty() || !options.find.empty() ||
      options.showSql || options.from || options.rows != 20 ||
      options.format != rzlist::OutputFormat::Table || options.help || options.version)
    throw rzlist::UsageError("that option belongs to rizavazo-list; see rizavazo-view --help");
  if (options.language) rz::SetResourceLanguage(*options.language);

  rzview::ViewerOptions viewerOptions;
  viewerOptions.listing = options;
  viewerOptions.maxSessions = maxSessions;
  try {
    viewerOptions.connectionString = rzlist::ConnectionStringOf(options, "rizavazo-view", std::cerr);
    // The database must open before the server starts.
    rzlist::ConnectionStringProvider(viewerOptions.connectionString).GetActiveConnection();
  } catch (const CSQLHelper::CSQLException& e) {
    std::cerr << "rizavazo-view: cannot open "
              << rz::ToUtf8(rz::MaskConnectionSecrets(viewerOptions.connectionString)) << ": "
              << rzlist::PrintableMessage(rz::ToUtf8(e.ToString())) << "\n";
    return rzlist::kExitFailure;
  } catch (const _com_error& e) {
    std::cerr << "rizavazo-view: cannot open "
              << rz::ToUtf8(rz::MaskConnectionSecrets(viewerOptions.connectionString)) << ": "
              << rzlist::PrintableMessage(rzlist::ErrorText(e)) << "\n";
    return rzlist::kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "rizavazo-view: "
              << rzlist::PrintableMessage(rz::ToUtf8(rz::MaskConnectionSecrets(rz::FromUtf8(e.what()))))
              << "\n";
    return rzlist::kExitFailure;
  }

  rzview::Viewer viewer(viewerOptions);
  httplib::Server server;
  server.set_payload_max_length(1 << 20);  // the API's bodies are small
  viewer.Mount(server);
  if (port == 0) {
    port = server.bind_to_any_port(listen);
    if (port < 0) {
      std::cerr << "rizavazo-view: cannot listen on " << listen << "\n";
      return rzlist::kExitFailure;
    }
  } else if (!server.bind_to_port(listen, port)) {
    std::cerr << "rizavazo-view: cannot listen on " << listen << ":" << port << "\n";
    return rzlist::kExitFailure;
  }
  const std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  std::cout << "http://" << host << ":" << port << "/" << std::endl;
  g_server = &server;
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  const bool ok = server.listen_after_bind();
  g_server = nullptr;
  return ok ? rzlist::kExitOk : rzlist::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const rzlist::UsageError& e) {
    std::cerr << "rizavazo-view: " << rzlist::PrintableMessage(e.what()) << "\n";
    return rzlist::kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "rizavazo-view: " << rzlist::PrintableMessage(e.what()) << "\n";
    return rzlist::kExitFailure;
  }
}
