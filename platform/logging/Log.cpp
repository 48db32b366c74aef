/*
 * Implements logging configured from the RIZAVAZO_LOG and RIZAVAZO_LOG_FILE environment variables
 * and from SetMask and SetSink. GetLogger creates named components on demand, and they live for
 * the whole process. Shared settings sit in one LogState guarded by mu, while outMu serialises
 * every line, whether it goes to the file, stderr or a sink. Sinks are held in shared_ptrs copied
 * under a lock, so they can be replaced while a line is being written. CVktException entries go to
 * their own sink or to syslog.
 */
#include "platform/logging/Log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "platform/text/WString.h"

std::atomic<bool> CMVLogManager::s_enabled{false};

namespace {

constexpr uint32_t kAllLevels = 0xFFFFFFFFu;

// The manager's state. Created on first use and never destroyed, so that
// components (and the lines logged from static destructors) stay valid.
struct LogState {
  std::mutex mu;  // guards everything below but the output stream's use
  std::map<std::wstring, CMVLoggerComponent*> components;
  std::map<std::wstring, uint32_t> configured;  // masks named in the configuration
  uint32_t defaultMask = 0;
  std::shared_ptr<const CMVLogManager::Sink> sink;

  std::mutex outMu;  // serialises writes to `out`
  FILE* out = stderr;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

uint32_t MaskFor(const LogState& s, const std::wstring& name) {
  const auto it = s.configured.find(name);
  return it != s.configured.end() ? it->second : s.defaultMask;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal ("0x30" and "48" both give 48, "010" gives
// 8). A leading '-' is rejected because strtoull would wrap it.
bool ParseMask(const std::string& text, uint32_t& mask) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
  mask = static_cast<uint32_t>(v);
  return true;
}

std::string TrimAscii(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::shared_ptr<const CMVLogManager::Sink> CurrentSink() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.sink;
}

// Reads the environment once, before main, so that IsLogging() is right
// from the first line.
struct EnvironmentReader {
  EnvironmentReader() { CMVLogManager::ReloadFromEnvironment(); }
} g_environmentReader;

std::mutex g_eventMu;
std::shared_ptr<const CVktException::Sink> g_eventSink;

}  // namespace

void CMVLoggerComponent::Write(uint32_t level, const char* file, int line, const std::wstring& text) {
  // The sink runs under outMu, so it receives one line at a time; it does its own time stamping
  // and layout.
  if (const auto sink = CurrentSink(); sink && *sink) {
    std::lock_guard<std::mutex> lock(State().outMu);  // one line at a time, as for the output
    (*sink)(m_name, level, file ? file : "", line, text);
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  char head[64];
  std::snprintf(head, sizeof head, "] 0x%x ", level);
  std::string out;
  out.reserve(text.size() + 96);
  out += stamp;
  out += " [";
  out += rz::ToUtf8(m_name);
  out += head;
  out += file ? file : "";
  out += ':';
  out += std::to_string(line);
  out += ' ';
  out += rz::ToUtf8(text);
  // Layout: local time with milliseconds, "[name] 0xLEVEL file:line text". One newline is added
  // when the text lacks it.
  if (out.empty() || out.back() != '\n') out += '\n';
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.outMu);
  std::fwrite(out.data(), 1, out.size(), s.out);
  std::fflush(s.out);
}

CMVLoggerComponent* CMVLogManager::GetLogger(const wchar_t* name) {
  // Returns null while logging is off. Each name gets one component that is never deleted, so
  // returned pointers stay valid. Its mask is taken from the configuration when it is created.
  if (!IsLogging() || !name) return nullptr;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  const std::wstring key(name);
  auto it = s.components.find(key);
  if (it == s.components.end())
    it = s.components.emplace(key, new CMVLoggerComponent(key, MaskFor(s, key))).first;
  return it->second;
}

void CMVLogManager::SetSink(Sink sink) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (sink)
    s.sink = std::make_shared<const Sink>(std::move(sink));
  else
    s.sink.reset();
}

void CMVLogManager::SetEnabled(bool enabled) noexcept { s_enabled.store(enabled, std::memory_order_relaxed); }

void CMVLogManager::SetMask(const wchar_t* component, uint32_t mask) {
  if (!component) return;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  const std::wstring name(component);
  // "*" becomes the default, drops all per-name masks and is applied to every existing component.
  if (name == L"*") {
    s.defaultMask = mask;
    s.configured.clear();
    for (auto& [key, c] : s.components) c->SetMask(mask);
    return;
  }
  s.configured[name] = mask;
  if (const auto it = s.components.find(name); it != s.components.end()) it->second->SetMask(mask);
}

void CMVLogManager::ReloadFromEnvironment() {
  const char* config = std::getenv("RIZAVAZO_LOG");
  const char* file = std::getenv("RIZAVAZO_LOG_FILE");
  const std::string value = config ? TrimAscii(config) : std::string();
  // Empty or "0" turns logging off, and "1" or "all" enables every level. Anything else is a comma
  // list of name=mask entries, with "*" for the default, e.g. "SQL=0x20, *=1".
  const bool on = !value.empty() && value != "0";

  std::map<std::wstring, uint32_t> configured;
  uint32_t defaultMask = 0;
  if (value == "1" || value == "all") {
    defaultMask = kAllLevels;
  } else if (on) {
    size_t start = 0;
    // The <= bound reads an entry after a final comma. After the last entry, start becomes size+1
    // and the loop ends.
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      const std::string entry = value.substr(start, comma - start);
      start = comma + 1;
      const size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;  // malformed entries are skipped
      const std::string name = TrimAscii(entry.substr(0, eq));
      uint32_t mask = 0;
      if (name.empty() || !ParseMask(TrimAscii(entry.substr(eq + 1)), mask)) continue;
      if (name == "*")
        defaultMask = mask;
      else
        configured[rz::FromUtf8(name)] = mask;
    }
  }

  LogState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Replaces rather than merges, so masks set earlier through SetMask are lost.
    s.configured = std::move(configured);
    s.defaultMask = defaultMask;
    for (auto& [key, c] : s.components) c->SetMask(MaskFor(s, key));
  }
  {
    std::lock_guard<std::mutex> lock(s.outMu);
    if (s.out != stderr) std::fclose(s.out);
    s.out = stderr;
    if (file && *file && std::strcmp(file, "stderr") != 0) {
      // Mode "ae" appends with close-on-exec. If opening fails, output stays on stderr.
      if (FILE* f = std::fopen(file, "ae")) s.out = f;
    }
  }
  SetEnabled(on);
}

namespace rz {

void LongTrace(const std::wstring& text) {
  static CLogSite site(L"MVDB_RIZAVAZO_SQLHELPER", "MVDB/RIZavazo/LongTrace");
  constexpr size_t kPiece = 100;
  if (!CMVLogManager::IsLogging()) return;
  // Splits the text into 100-character lines at level 0x20, with a tab before each continuation.
  // 250 characters give lines of 100, 100 and 50.
  for (size_t pos = 0; pos < text.size(); pos += kPiece) {
    std::wstring piece = text.substr(pos, kPiece);
    if (pos > 0) piece.insert(piece.begin(), L'\t');
    RZ_LOG(site, 0x20, L"%s", piece);
  }
}

}  // namespace rz

CVktException::CVktException(const char* file, int line, uint32_t code, const wchar_t* message,
                             const void* /*data*/, int /*dataSize*/, int severity)
    : m_file(file ? file : ""),
      m_line(line),
      m_code(code),
      m_message(message ? message : L""),
      m_severity(severity) {}

void CVktException::AddToEventLog(const char* file, int line) noexcept {
  try {
    // A location passed here overrides the one given at construction.
    const std::string where = file ? file : m_file;
    const int at = file ? line : m_line;
    std::shared_ptr<const Sink> sink;
    {
      std::lock_guard<std::mutex> lock(g_eventMu);
      sink = g_eventSink;
    }
    // The sink was copied under g_eventMu, so that lock is not held while it runs.
    if (sink && *sink) {
      (*sink)(m_code, m_severity, where, at, m_message);
      return;
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("rizavazo", LOG_PID, LOG_USER); });
    // Severity 3 and above logs as an error, 2 as a warning, and anything else as information.
    const int priority = m_severity >= 3 ? LOG_ERR : m_severity == 2 ? LOG_WARNING : LOG_INFO;
    const std::string text = rz::ToUtf8(m_message);
    syslog(priority, "event 0x%08X at %s:%d%s%s", m_code, where.c_str(), at, text.empty() ? "" : ": ",
           text.c_str());
  } catch (...) {
    // An event-log entry never throws.
  }
}

void CVktException::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(g_eventMu);
  if (sink)
    g_eventSink = std::make_shared<const Sink>(std::move(sink));
  else
    g_eventSink.reset();
}
