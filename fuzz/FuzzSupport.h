// Helpers of the fuzz targets: a stop that libFuzzer reports as a crash when
// an expectation fails, and the input as wide text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/WString.h"

namespace rz_fuzz {

// Aborts with `what` when `condition` is false: a finding.
inline void Expect(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
  }
}

// The input read as UTF-8 (ill-formed bytes become U+FFFD).
inline std::wstring WideText(const uint8_t* data, size_t size) {
  return rz::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace rz_fuzz
