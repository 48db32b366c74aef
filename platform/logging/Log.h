// The logging library: named logger components with level masks, a manager
// that hands them out, and event-log entries.
//
// Every log line of the library goes through RZ_LOG, which asks, in order:
// is logging on at all, is the component there, is the level in its mask;
// only then is the text formatted and written. With logging off a call costs
// one relaxed atomic load.
//
// Configuration comes from the environment, read once at first use (and again
// by CMVLogManager::ReloadFromEnvironment):
//   RIZAVAZO_LOG        unset, "" or "0": logging off. "1" or "all": every
//                       component at every level. Otherwise a comma list of
//                       COMPONENT=MASK (mask in decimal or 0x hex) and
//                       "*=MASK" for the rest, e.g. "*=0x7,MVDB_RIZAVAZO=0x3f".
//   RIZAVAZO_LOG_FILE   "stderr" (the default) or a file path, appended to.
// Lines are written as
//   "2026-12-12 13:45:01.123 [MVDB_RIZAVAZO] 0x20 MVDB/RIZavazo/Lister:120 text"
// with a trailing line break added when the text has none.
// Event-log entries (CVktException::AddToEventLog) go to syslog.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Export.h"
#include "platform/text/Format.h"

class RZ_API CMVLoggerComponent {
 public:
  CMVLoggerComponent(std::wstring name, uint32_t mask) : m_name(std::move(name)), m_mask(mask) {}
  virtual ~CMVLoggerComponent() = default;

  // Writes one line: its level, the source file ("MVDB/RIZavazo/Lister"),
  // the source line and the text; to the manager's sink when one is set,
  // else to the configured output. Thread-safe.
  virtual void Write(uint32_t level, const char* file, int line, const std::wstring& text);

  bool IsLogging(uint32_t level) const noexcept {
    return (m_mask.load(std::memory_order_relaxed) & level) != 0;
  }
  uint32_t GetMask() const noexcept { return m_mask.load(std::memory_order_relaxed); }
  void SetMask(uint32_t mask) noexcept { m_mask.store(mask, std::memory_order_relaxed); }
  const std::wstring& GetName() const noexcept { return m_name; }

 private:
  std::wstring m_name;
  std::atomic<uint32_t> m_mask;
};

class RZ_API CMVLogManager {
 public:
  // True when logging is on at all; asked first for every line.
  static bool IsLogging() noexcept { return s_enabled.load(std::memory_order_relaxed); }
  // The component of that name, created on first request with the configured
  // mask; null when logging is off. Components live until the process ends.
  static CMVLoggerComponent* GetLogger(const wchar_t* name);

  template <class... Args>
  static std::wstring FormatStr(const wchar_t* format, const Args&... args) {
    return rz::Format(format, args...);
  }

  // A receiver of every written line, in place of the configured output;
  // tests use it to see lines. An empty function restores the output. The
  // sink is called for one line at a time (under the output lock), so it
  // needs no locking of its own and must not log.
  using Sink = std::function<void(const std::wstring& component, uint32_t level, const char* file, int line,
                                  const std::wstring& text)>;
  static void SetSink(Sink sink);
  // Switches logging on or off; components keep their masks.
  static void SetEnabled(bool enabled) noexcept;
  // Sets the mask of one component ("*" for every component, present and future).
  static void SetMask(const wchar_t* component, uint32_t mask);
  // Reads RIZAVAZO_LOG and RIZAVAZO_LOG_FILE again: existing components
  // take the masks now configured, malformed list entries are skipped, and
  // an output file that cannot be opened leaves the output on stderr.
  static void ReloadFromEnvironment();

 private:
  static std::atomic<bool> s_enabled;
};

// One source file's cached handle on a component: fetched on first use, and
// asked again while the manager returns null.
class RZ_API CLogSite {
 public:
  constexpr CLogSite(const wchar_t* component, const char* file) noexcept
      : m_component(component), m_file(file) {}
  CMVLoggerComponent* Get() noexcept {
    CMVLoggerComponent* c = m_cached.load(std::memory_order_acquire);
    if (!c) {
      c = CMVLogManager::GetLogger(m_component);
      m_cached.store(c, std::memory_order_release);
    }
    return c;
  }
  const char* File() const noexcept { return m_file; }

 private:
  const wchar_t* m_component;
  const char* m_file;
  std::atomic<CMVLoggerComponent*> m_cached{nullptr};
};

// RZ_LOG(site, level, format, args...): one log line through `site`.
#define RZ_LOG(site, level, ...)                                                                   \
  do {                                                                                             \
    if (CMVLogManager::IsLogging()) {                                                              \
      CMVLoggerComponent* rz_log_c_ = (site).Get();                                                \
      if (rz_log_c_ && rz_log_c_->IsLogging(level))                                                \
        rz_log_c_->Write((level), (site).File(), __LINE__, CMVLogManager::FormatStr(__VA_ARGS__)); \
    }                                                                                              \
  } while (0)

namespace rz {
// Writes a long text (a whole SQL statement) at level 0x20 on
// "MVDB_RIZAVAZO_SQLHELPER" in pieces of at most 100 characters, every piece
// after the first with a tab before it, each as its own line through the
// "%s" format (so '%' in the text is printed as it is). An empty text writes
// nothing. The source file given is "MVDB/RIZavazo/LongTrace".
RZ_API void LongTrace(const std::wstring& text);
}  // namespace rz

// An event-log entry. Construct, call AddToEventLog, destroy; never throws.
class RZ_API CVktException {
 public:
  CVktException(const char* file, int line, uint32_t code, const wchar_t* message, const void* data,
                int dataSize, int severity);
  // Writes the entry to the system log (syslog), tagged "rizavazo"; severity
  // 3 and above is LOG_ERR, 2 LOG_WARNING, below LOG_INFO. `file` and `line`
  // name the place of the call (the constructor's when file is null).
  void AddToEventLog(const char* file, int line) noexcept;

  uint32_t GetCode() const noexcept { return m_code; }
  int GetSeverity() const noexcept { return m_severity; }

  // A receiver of event-log entries in place of syslog, for tests; empty restores syslog.
  using Sink = std::function<void(uint32_t code, int severity, const std::string& file, int line,
                                  const std::wstring& message)>;
  static void SetSink(Sink sink);

 private:
  std::string m_file;
  int m_line;
  uint32_t m_code;
  std::wstring m_message;
  int m_severity;
};
