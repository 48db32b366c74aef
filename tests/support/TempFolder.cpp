/*
 * Makes unique folders under the system temporary folder with mkdtemp, removes them recursively on
 * destruction, and hands out numbered file names inside one program-wide folder.
 */
#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <atomic>
#include <stdexcept>

namespace rz_test {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("rz-" + prefix + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so the pattern becomes the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
  m_path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws.
  std::filesystem::remove_all(m_path, ignored);
}

const TempFolder& ProgramTempFolder() {
  // Deliberately a function-local static: destroyed (and removed) at exit.
  static const TempFolder folder("program");
  return folder;
}

std::string NewTempFile(const std::string& suffix) {
  static std::atomic<int> counter{0};
  // The atomic counter gives f1.db, f2.db and so on, never repeated across threads.
  return ProgramTempFolder().File("f" + std::to_string(++counter) + suffix);
}

}  // namespace rz_test
