// What rizavazo-view reads from a request: the Host header, the session
// cookie, a number of the query string and a JSON body made into filters.
// The input's first three lines are the Host header, the Cookie header and
// the number; the rest is the body. Each part is refused with HttpError or
// UsageError, or read as the checks below say.
#include <climits>
#include <string>
#include <vector>

#include "apps/host/CommandLine.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleHost.h"
#include "apps/view/Viewer.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The next line of `text` from `start` (all of the rest when there is no
// line break).
std::string NextLine(const std::string& text, size_t& start) {
  if (start >= text.size()) return {};
  const size_t end = std::min(text.find('\n', start), text.size());
  std::string line = text.substr(start, end - start);
  start = end + 1;
  return line;
}

// Whether `host` holds only what a name of this server can: "localhost"
// (any case) or an address literal, with a port.
bool LooksLocal(const std::string& host) {
  std::string lower;
  for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.rfind("localhost", 0) == 0) lower.erase(0, 9);
  for (char c : lower)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

void CheckHost(const std::string& host) {
  for (const char* listen : {"127.0.0.1", "0.0.0.0", "::"})
    if (rzview::IsLocalHostHeader(host, listen))
      rz_fuzz::Expect(LooksLocal(host), "only localhost and addresses name the server");
}

void CheckNumber(const std::string& text) {
  try {
    const int value = rzview::ParseQueryNumber("from", text);
    rz_fuzz::Expect(value >= 0, "numbers of the query are not negative");
    std::string digits = text;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    rz_fuzz::Expect(std::to_string(value) == digits, "a number reads as its digits");
  } catch (const rzview::HttpError& e) {
    rz_fuzz::Expect(e.status == 400, "a bad number is a bad request");
  }
}

void CheckFilters(const std::string& body) {
  static samplehost::SampleListingFactory factory;
  try {
    const rzhost::Json json = rzview::ParseBody(body);
    const std::vector<std::string> filters = rzview::FilterList(json);
    size_t bytes = 0;
    for (const std::string& filter : filters) bytes += filter.size();
    rz_fuzz::Expect(filters.size() <= rzview::kMaxFilters && bytes <= rzview::kMaxFilterBytes,
                    "filters within their bounds");
    rzhost::ConstraintPool pool;
    const rzhost::BuiltFilters built = rzhost::BuildFilters(filters, false, factory, pool);
    (void)built.tree->ToString();
  } catch (const rzview::HttpError& e) {
    rz_fuzz::Expect(e.status == 400 || e.status == 413, "a bad body is a bad request");
  } catch (const rzhost::UsageError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  const std::string host = NextLine(input, start);
  const std::string cookie = NextLine(input, start);
  const std::string number = NextLine(input, start);
  const std::string body = start < input.size() ? input.substr(start) : std::string();

  CheckHost(host);
  const std::string id = rzview::SessionCookie(cookie);
  rz_fuzz::Expect(id.empty() || cookie.find(id) != std::string::npos, "a cookie's value is in the header");
  CheckNumber(number);
  CheckFilters(body);
  return 0;
}
