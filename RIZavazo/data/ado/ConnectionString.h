// Connection strings of the data-access seam, read and written in one place
// for every provider.
//
// A connection string is a list of "key=value" pairs separated by ';'. Keys
// compare without regard to case and spaces around keys and values are
// dropped. A value in braces ({...}) is taken literally, ';', '=' and spaces
// included; "}}" inside braces stands for one '}'. This is ODBC's form, and
// the SQLite provider reads the same: "Data Source={/data/a;b.db}" names the
// file "/data/a;b.db".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace ado {

class RZ_API ConnectionString {
 public:
  // The pairs of `text`, in order; parts without '=' are skipped. A string
  // with no '=' at all has no pairs (providers may read it as a bare path).
  static ConnectionString Parse(std::wstring_view text);

  // The value of the first pair with this key (any letter case); nothing
  // when there is none.
  std::optional<std::wstring> Get(std::wstring_view key) const;
  bool Has(std::wstring_view key) const { return Get(key).has_value(); }
  const std::vector<std::pair<std::wstring, std::wstring>>& Pairs() const { return m_pairs; }

  // How long a provider waits for the server: "Connect Timeout" for opening
  // the connection (default 15 seconds), "Command Timeout" for each
  // statement and each fetch (default 30 seconds); 0 waits without limit.
  // Throws _com_error(adErrInvalidArgument) for a value that is not a whole
  // number of seconds from 0 to 2147483647.
  struct TimeoutSettings {
    std::chrono::seconds connect{15};
    std::chrono::seconds command{30};
  };
  TimeoutSettings Timeouts() const;
  // The keys the seam itself reads (the timeouts), which a provider does
  // not pass on to its driver.
  static bool IsSeamKey(std::wstring_view key);

 private:
  std::vector<std::pair<std::wstring, std::wstring>> m_pairs;  // keys as written, trimmed
};

// A value as it must be written in a connection string: in braces when it
// holds a character that would end, quote or trim it (';', '{', '}', '=',
// or a space at either end), with '}' doubled inside.
RZ_API std::wstring QuoteConnectionValue(const std::wstring& value);

}  // namespace ado
