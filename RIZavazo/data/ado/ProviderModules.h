// Loading of provider modules, for the seam's Connection::Open. Not installed.
//
// A provider other than the built-in SQLite one is a loadable module,
// librizavazo-NAME.so, that registers itself with RegisterProvider when it is
// loaded. The seam looks for modules, in this order, in every folder of the
// environment variable RIZAVAZO_PROVIDER_PATH (folders separated by ':') and
// in the folder rizavazo/providers beside librizavazo itself (for an install
// in /usr/lib/x86_64-linux-gnu: /usr/lib/x86_64-linux-gnu/rizavazo/providers).
#pragma once

#include <string>
#include <vector>

namespace ado::provider {

// Loads every module of the search path not loaded yet; the first call does
// the work, later calls only report. Returns the messages of modules that
// could not be loaded (the loader's own text, naming the file).
std::vector<std::wstring> LoadProviderModules();

// The folders searched, in order.
std::vector<std::string> ProviderModuleFolders();

}  // namespace ado::provider
