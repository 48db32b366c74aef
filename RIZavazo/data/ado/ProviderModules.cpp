/*
 * Finds provider modules on disk and loads them once per process so that they register their
 * providers. ProviderModuleFolders lists the folders from RIZAVAZO_PROVIDER_PATH first, then the
 * providers folder beside the binary that holds this code. LoadProviderModules scans those folders
 * on its first call only. It keeps the loader messages of modules that failed and returns them on
 * every call.
 */
#include "RIZavazo/data/ado/ProviderModules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/logging/Log.h"
#include "platform/text/WString.h"

namespace ado::provider {

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO_ADO", "MVDB/RIZavazo/ProviderModules");

constexpr std::string_view kPrefix = "librizavazo-";
constexpr std::string_view kSuffix = ".so";

// The folder of the binary that holds this code: librizavazo.so for a host,
// the program itself where the seam is linked in statically.
std::filesystem::path OwnFolder() {
  Dl_info info{};
  // The address of this function finds the file it was loaded from, and canonical resolves
  // symlinks. Any failure gives an empty path, so that folder is left out.
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

bool IsModuleName(const std::string& name) {
  // The name must be longer than prefix plus suffix, so librizavazo-.so is not taken as a module.
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

}  // namespace

std::vector<std::string> ProviderModuleFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("RIZAVAZO_PROVIDER_PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      // Empty segments, as in "a::b" or after a trailing ':', are skipped.
      if (!folder.empty()) folders.emplace_back(folder);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  const std::filesystem::path own = OwnFolder();
  if (!own.empty()) folders.push_back((own / "rizavazo" / "providers").string());
  return folders;
}

std::vector<std::wstring> LoadProviderModules() {
  static std::once_flag once;
  static std::vector<std::wstring> failures;
  // call_once makes concurrent first callers wait for a single scan. Later calls get a copy of the
  // same failure list.
  std::call_once(once, [] {
    for (const std::string& folder : ProviderModuleFolders()) {
      std::error_code ec;
      std::vector<std::filesystem::path> modules;
      // Because of the error_code form, a folder that cannot be opened yields no entries instead
      // of throwing.
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (IsModuleName(entry.path().filename().string())) modules.push_back(entry.path());
      }
      // Sorting fixes the load order, and with it the registration order that decides which
      // provider Connection::Open asks first.
      std::sort(modules.begin(), modules.end());
      for (const auto& module : modules) {
        // Kept loaded for the life of the process: its provider is registered.
        if (dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) {
          RZ_LOG(s_log, 4, L"Loaded provider module %s", rz::FromUtf8(module.string()));
        } else {
          const char* why = dlerror();
          failures.push_back(rz::FromUtf8(why ? why : module.string()));
          RZ_LOG(s_log, 1, L"Cannot load provider module %s", failures.back());
        }
      }
    }
  });
  return failures;
}

}  // namespace ado::provider
