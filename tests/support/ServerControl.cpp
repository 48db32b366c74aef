/*
 * Turns a call's _com_error into its HRESULT, and runs the shell command named by an environment
 * variable with a verb appended and its output discarded.
 */
#include "tests/support/ServerControl.h"

#include <cstdlib>

namespace rz_test {

HRESULT ErrorOf(const std::function<void()>& call, std::wstring* description) {
  try {
    call();
  } catch (const _com_error& e) {
    if (description) *description = e.Description();
    return e.Error();
  }
  return S_OK;
}

bool ServerControlAvailable() {
  const char* command = std::getenv("RIZAVAZO_TEST_SERVER_CONTROL");
  return command && *command;
}

bool ControlServer(const std::string& verb) {
  if (!ServerControlAvailable()) return false;
  const std::string line =
      std::string(std::getenv("RIZAVAZO_TEST_SERVER_CONTROL")) + " " + verb + " >/dev/null 2>&1";
  // std::system returns 0 only when the shell and the command succeeded, so any other status reads
  // as failure.
  return std::system(line.c_str()) == 0;
}

}  // namespace rz_test
