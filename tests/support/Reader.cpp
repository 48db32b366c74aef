/*
 * Runs a function in a forked child and sends the string it returns back through a pipe. When the
 * tests run as root, the child first drops to user and group 65534. SetFolderMode changes a
 * folder's mode. When the reader is another user, it first adds the others-search bit to each
 * folder above.
 */
#include "tests/support/Reader.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace rz_test {

namespace {
constexpr uid_t kNobody = 65534;
}

bool ReaderIsAnotherUser() { return geteuid() == 0; }

std::string RunAsReader(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed";
  const pid_t child = fork();
  if (child < 0) return "child failed";
  if (child == 0) {
    close(fds[0]);
    // Groups and gid are set before uid, because once uid is dropped the process may no longer
    // change them. A failure exits with 2, which the parent reports as "child failed".
    if (ReaderIsAnotherUser() && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(2);
    std::string answer;
    try {
      answer = body();
    } catch (const std::exception& e) {
      answer = std::string("exception: ") + e.what();
    } catch (...) {
      answer = "exception";
    }
    // write may take only part of the text, so it is repeated until all is sent.
    size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = write(fds[1], answer.data() + written, answer.size() - written);
      if (n <= 0) _exit(3);
      written += static_cast<size_t>(n);
    }
    // _exit skips static destructors and atexit handlers, so the child never runs the parent's
    // exit cleanup, such as removing the program's temporary folder.
    _exit(0);
  }
  // The parent closes its write end so that read sees end of file once the child exits.
  close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Any abnormal end or non-zero exit gives "child failed", even if some text was read.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  return answer;
}

bool SetFolderMode(const std::string& folder, mode_t mode) {
  // Starting the search at index 1 skips the root. For "/tmp/rz-a/sub", "/tmp" and "/tmp/rz-a" are
  // checked.
  if (ReaderIsAnotherUser()) {
    // The folders above (temporary folders are private) must let the reader through.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
      struct stat info {};
      const std::string above = folder.substr(0, slash);
      if (stat(above.c_str(), &info) != 0) return false;
      // Existing mode bits are kept, and only the others-execute bit is added where missing.
      if ((info.st_mode & S_IXOTH) == 0 && chmod(above.c_str(), (info.st_mode & 07777) | S_IXOTH) != 0)
        return false;
    }
  }
  return chmod(folder.c_str(), mode) == 0;
}

}  // namespace rz_test
