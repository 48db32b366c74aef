// What the tests that need a database server share: the HRESULT a call
// fails with, and the control of the server that scripts/servers.sh started
// (RIZAVAZO_TEST_SERVER_CONTROL: its command line for one server, to which
// a verb is added: start, stop, kill, pause, resume, restart).
#pragma once

#include <functional>
#include <string>

#include "platform/com/ComError.h"

namespace rz_test {

// S_OK when `call` returns, else the HRESULT of the _com_error it throws
// (and its description into *description when given).
HRESULT ErrorOf(const std::function<void()>& call, std::wstring* description = nullptr);

// True when the environment names a server control command.
bool ServerControlAvailable();
// Runs the server control command with `verb`; false when it failed or no
// command is set.
bool ControlServer(const std::string& verb);

}  // namespace rz_test
