// Masking connection strings, against the reader that every provider uses:
// the masked text reads as the same keys with the same values, but "***" for
// every password (a PWD or Password key, in any letter case), and a password
// written once in the text is nowhere in the masked text.
#include "fuzz/FuzzSupport.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/ConnectionString.h"

namespace {

bool IsPassword(const std::wstring& key) {
  return rz::EqualsNoCase(key, L"pwd") || rz::EqualsNoCase(key, L"password");
}

size_t Count(std::wstring_view text, std::wstring_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = rz_fuzz::WideText(data, size);
  const std::wstring masked = rz::MaskConnectionSecrets(text);
  const rz::ConnectionString read = rz::ConnectionString::Parse(text);
  const rz::ConnectionString reread = rz::ConnectionString::Parse(masked);
  rz_fuzz::Expect(read.Pairs().size() == reread.Pairs().size(), "the masked text has the same pairs");
  for (size_t i = 0; i < read.Pairs().size(); ++i) {
    const auto& [key, value] = read.Pairs()[i];
    rz_fuzz::Expect(reread.Pairs()[i].first == key, "every key is kept");
    if (!IsPassword(key)) {
      // Other keys may name secrets too ("Jet OLEDB:Database Password").
      rz_fuzz::Expect(reread.Pairs()[i].second == value || reread.Pairs()[i].second == L"***",
                      "a value without a secret is kept");
      continue;
    }
    rz_fuzz::Expect(reread.Pairs()[i].second == L"***", "a password reads as ***");
    // Where the password is written (as the reader says) holds its only
    // occurrence in the text: then the masked text must not hold it at all
    // (unless it has a '*', which the mask itself may form).
    const rz::ConnectionString::Extent at = read.ValueExtents()[i];
    const std::wstring_view written = std::wstring_view(text).substr(at.begin, at.end - at.begin);
    if (!value.empty() && value.find(L'*') == std::wstring::npos && Count(text, value) == 1 &&
        Count(written, value) == 1)
      rz_fuzz::Expect(masked.find(value) == std::wstring::npos, "a password is not in the masked text");
  }
  return 0;
}
