// Connection strings, read and written in one place: by the data-access seam
// for every provider, and by the masking of their secrets.
//
// A connection string is a list of "key=value" pairs separated by ';'. Keys
// compare without regard to case and spaces around keys and values are
// dropped. A value in braces ({...}) is taken literally, ';', '=' and spaces
// included; "}}" inside braces stands for one '}'. Quotes are not special. This
// is ODBC's form, and the SQLite provider reads the same: "Data
// Source={/data/a;b.db}" names the file "/data/a;b.db".
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rz {

class ConnectionString {
 public:
  // Where a pair's value is written in the parsed text: from just after its
  // '=' to its ';' (or the end of the text), braces and blanks included.
  struct Extent {
    size_t begin;
    size_t end;
  };

  // The pairs of `text`, in order; parts without '=' and pairs with an empty
  // key are skipped. A string with no '=' at all has no pairs (providers may
  // read it as a bare path). An unterminated brace runs to the end of the text.
  static ConnectionString Parse(std::wstring_view text);

  // The value of the first pair with this key (any letter case); nothing
  // when there is none.
  std::optional<std::wstring> Get(std::wstring_view key) const;
  bool Has(std::wstring_view key) const { return Get(key).has_value(); }
  const std::vector<std::pair<std::wstring, std::wstring>>& Pairs() const { return m_pairs; }
  // The extent of each pair's value, in the order of Pairs().
  const std::vector<Extent>& ValueExtents() const { return m_extents; }

  // How long a provider waits for the server: "Connect Timeout" for opening
  // the connection (default 15 seconds), "Command Timeout" for each
  // statement and each fetch (default 30 seconds); 0 waits without limit.
  // Throws std::invalid_argument (naming the key, never the value) for a
  // value that is not a whole number of seconds from 0 to 2147483647.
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
  std::vector<Extent> m_extents;
};

// A value as it must be written in a connection string: in braces when it
// holds a character that would end, quote or trim it (';', '{', '}', '=',
// or a space at either end), with '}' doubled inside.
std::wstring QuoteConnectionValue(const std::wstring& value);

}  // namespace rz
