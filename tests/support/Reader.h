// A reader who may not write a folder: a child process that runs as another
// user when the tests run as root (who may write anywhere), and as this user
// otherwise. Tests of files that are only read use it with a folder made
// read-only (SetFolderMode), so that a file opened there cannot take the
// files SQLite would create beside it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace rz_test {

// True when the reader runs as another user (the tests run as root): only
// then can a folder be writable by its owner and not by the reader.
bool ReaderIsAnotherUser();

// Runs `body` in a child process as the reader and returns what it returned
// ("child failed" when it died or did not answer). The child never returns
// into the test program: it ends when `body` does.
std::string RunAsReader(const std::function<std::string()>& body);

// Sets the mode of `folder` (and lets the reader through the folders above
// it when it is another user); false on failure.
bool SetFolderMode(const std::string& folder, mode_t mode);

}  // namespace rz_test
