// rizavazo-view as a process: a database damaged and restored under it,
// compressed request bodies, and the signals that stop it. Every wait has a
// guard, so that a hang fails the test instead of stalling it (and ctest's
// timeout bounds the whole program).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/samplehost/SampleDatabase.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The running program: started with `args`, its URL read from its first line.
class ViewProcess {
 public:
  explicit ViewProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {RIZAVAZO_VIEW_PROGRAM, "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, RIZAVAZO_VIEW_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    m_out = out[0];
    const std::string line = ReadLine(60s);
    std::smatch match;
    if (std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
      port = std::stoi(match[1]);
      token = match[2];
    }
  }
  ~ViewProcess() {
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }

  bool Started() const { return port > 0; }

  // Sends `signal` and waits for the exit; its status, or -1 when the
  // program was still running after the guard (it is then killed).
  int Stop(int signal) {
    kill(m_pid, signal);
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < guard) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // One request; the cookie, when given, is sent, and the one set kept.
  httplib::Result Send(const std::string& method, const std::string& path, std::string* cookie,
                       const std::string& body = "", const httplib::Headers& extra = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);  // a guard against a hang
    httplib::Headers headers = extra;
    if (cookie && !cookie->empty()) headers.emplace("Cookie", *cookie);
    httplib::Result result =
        method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json");
    if (cookie && result && result->has_header("Set-Cookie")) {
      const std::string set = result->get_header_value("Set-Cookie");
      *cookie = set.substr(0, set.find(';'));
    }
    return result;
  }
  // A new session, as a browser that opens the printed URL gets one.
  std::string OpenSession() {
    std::string cookie;
    httplib::Result result = Send("GET", "/?token=" + token, &cookie);
    EXPECT_TRUE(result && result->status == 303) << (result ? result->body : "no answer");
    return cookie;
  }
  // The status of GET `path` with the cookie; -1 without an answer.
  int Status(const std::string& path, std::string cookie) {
    httplib::Result result = Send("GET", path, &cookie);
    return result ? result->status : -1;
  }
  // The state once the counts are in; null when they never come.
  json CountedState(std::string cookie) {
    for (int i = 0; i < 1000; ++i) {
      httplib::Result result = Send("GET", "/api/state", &cookie);
      if (!result || result->status != 200) return nullptr;
      json state = json::parse(result->body);
      if (state["countsReady"] == true) return state;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  int port = 0;
  std::string token;

 private:
  std::string ReadLine(std::chrono::seconds guard) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + guard;
    char c = 0;
    while (std::chrono::steady_clock::now() < end) {
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      if (read(m_out, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  bool m_exited = false;
};

class ViewProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RIZAVAZO_SETTINGS", folder.File("settings.db").c_str(), 1);
    samplehost::GeneratorOptions options;
    options.studies = 60;
    samplehost::GenerateSampleDatabase(db, options);
  }

  // Overwrites the first `size` bytes of the database; returns what was there.
  std::string Overwrite(size_t size, const std::string& bytes) {
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    std::string before(size, '\0');
    file.read(before.data(), static_cast<std::streamsize>(size));
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return before;
  }

  rz_test::TempFolder folder{"view-process"};
  const std::string db = folder.File("view.db");
};

TEST_F(ViewProcessTest, ADamagedDatabaseLeavesTheViewerServingEveryone) {
  ViewProcess view({"--db", db, "--max-sessions", "2"});
  ASSERT_TRUE(view.Started());
  const std::string original = Overwrite(8192, std::string(8192, 'Z'));
  // A session opened on the damaged file: its refresh fails, and says so.
  const std::string a = view.OpenSession();
  for (const char* path : {"/api/state", "/api/rows?from=0&count=5", "/api/state"}) {
    const int status = view.Status(path, a);
    EXPECT_TRUE(status == 200 || status == 500) << path << ": " << status;
  }
  EXPECT_EQ(403, view.Status("/api/state", ""));

  Overwrite(8192, original);
  std::string cookie = a;
  httplib::Result refreshed = view.Send("POST", "/api/refresh", &cookie, "{}");
  ASSERT_TRUE(refreshed) << "the session of the failed refresh hangs";
  EXPECT_EQ(200, refreshed->status) << refreshed->body;
  EXPECT_EQ(60, view.CountedState(a)["count"]);
  const std::string b = view.OpenSession();
  EXPECT_EQ(60, view.CountedState(b)["count"]);
  EXPECT_EQ(60, view.CountedState(a)["count"]);

  EXPECT_EQ(0, view.Stop(SIGTERM));
}

// A request that stopped half-way does not keep the program from stopping.
TEST_F(ViewProcessTest, SignalsStopTheViewer) {
  for (const int signal : {SIGTERM, SIGINT}) {
    ViewProcess view({"--db", db});
    ASSERT_TRUE(view.Started());
    EXPECT_EQ(200, view.Status("/api/state", view.OpenSession()));
    httplib::Client half("127.0.0.1", view.port);
    std::thread pending([&] { half.Post("/api/filter", std::string(1000, ' '), "application/json"); });
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(view.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(4, send(fd, "GET ", 4, MSG_NOSIGNAL));
    EXPECT_EQ(0, view.Stop(signal)) << strsignal(signal);
    close(fd);
    half.stop();
    pending.join();
  }
}

// `size` zero bytes compressed as gzip (window bits 31) or zlib's deflate
// format (15): a small body that inflates to a large one.
std::string Bomb(size_t size, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (size_t done = 0; done <= size; done += zeros.size()) {
    const bool last = done + zeros.size() > size;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = last ? static_cast<uInt>(size - done) : static_cast<uInt>(zeros.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    if (last) break;
  }
  deflateEnd(&stream);
  return out;
}

TEST_F(ViewProcessTest, CompressedBodiesAreRefusedBeforeTheyInflate) {
  ViewProcess view({"--db", db});
  ASSERT_TRUE(view.Started());
  std::string cookie = view.OpenSession();
  const std::string gzip = Bomb(size_t{256} << 20, 31), deflate = Bomb(size_t{256} << 20, 15);
  ASSERT_LT(gzip.size(), 1u << 20);
  const struct {
    const char* encoding;
    std::string body;
    int status;
  } cases[] = {
      {"gzip", gzip, 415},
      {"deflate", deflate, 415},
      {"GZIP", gzip, 415},
      {"br", "not brotli", 415},
      {"gzip", "not gzip at all", 415},
      {"identity", R"({"filters": ["StudyGroup=1"]})", 200},
      {"", std::string(2 << 20, ' '), 413},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (*c.encoding) headers.emplace("Content-Encoding", c.encoding);
    httplib::Result result = view.Send("POST", "/api/filter", &cookie, c.body, headers);
    ASSERT_TRUE(result) << c.encoding;
    EXPECT_EQ(c.status, result->status) << c.encoding << ": " << result->body;
  }
  const json state = view.CountedState(cookie);
  EXPECT_EQ(json::array({"StudyGroup=1"}), state["filters"]);
  EXPECT_EQ(0, view.Stop(SIGTERM));
}

}  // namespace
