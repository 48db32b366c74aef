// The wide format helper with an arbitrary format and arguments of every
// kind; the first byte says how many of them are passed.
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::wstring format = rz_fuzz::WideText(data + 1, size - 1);
  const std::wstring text = L"text";
  const rz::detail::FormatValue values[] = {
      rz::detail::MakeFormatValue(42),
      rz::detail::MakeFormatValue(-7LL),
      rz::detail::MakeFormatValue(2.5),
      rz::detail::MakeFormatValue(text),
      rz::detail::MakeFormatValue(static_cast<const wchar_t*>(nullptr)),
      rz::detail::MakeFormatValue(static_cast<uint8_t>(200)),
      rz::detail::MakeFormatValue(static_cast<const void*>(&text)),
      rz::detail::MakeFormatValue(-1e300),
      rz::detail::MakeFormatValue(static_cast<unsigned short>(65535)),
      rz::detail::MakeFormatValue(1000000),
  };
  const size_t count = data[0] % (sizeof values / sizeof values[0] + 1);
  (void)rz::detail::FormatValues(format.c_str(), count ? values : nullptr, count);
  return 0;
}
