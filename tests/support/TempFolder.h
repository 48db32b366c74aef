// Temporary folders for tests: one made for a test or a suite and removed
// with everything in it when it goes, and one for the whole test program,
// removed at exit, in which new file names never repeat.
#pragma once

#include <filesystem>
#include <string>

namespace rz_test {

// A new folder below the system's temporary folder, named after `prefix`
// ("rz-" + prefix + random letters); removed with its contents on destruction.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  // The path of `name` in the folder (the file is not created).
  std::string File(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

// The test program's own temporary folder, made on first use.
const TempFolder& ProgramTempFolder();

// A path in the program's folder that no other call returns, ending in
// `suffix` (the file does not exist yet). Safe from several threads.
std::string NewTempFile(const std::string& suffix = ".db");

}  // namespace rz_test
