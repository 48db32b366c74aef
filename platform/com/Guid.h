// 128-bit identifiers: the GUID value, its generator, and `NMarvoCom::CGuid`,
// the identifier type of columns, constraints, joins and records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/ComError.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// Fills *guid with a new random (version 4) identifier from the system's
// random source. E_POINTER for a null pointer, E_FAIL when no randomness
// could be had.
HRESULT CoCreateGuid(GUID* guid);

namespace NMarvoCom {

// Thrown where a platform call that must succeed returned a failure code.
class CCheckException {
 public:
  explicit CCheckException(HRESULT hr) noexcept : m_hr(hr) {}
  HRESULT GetErrorCode() const noexcept { return m_hr; }

 private:
  HRESULT m_hr;
};

// An identifier value. Compared by all 16 bytes; ordered (byte-wise, in the
// registry text's digit order) so that sets and maps can be keyed by it.
// The default value is the null identifier (all zero).
class CGuid {
 public:
  CGuid() noexcept : m_guid{} {}
  CGuid(const GUID& guid) noexcept : m_guid(guid) {}  // NOLINT: implicit by design

  // A new random identifier; throws CCheckException when the generator fails.
  static CGuid Create();
  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or the same without braces,
  // hexadecimal digits in either case, surrounding blanks ignored. Empty
  // result for anything else.
  static std::optional<CGuid> Parse(std::wstring_view text);

  bool IsNull() const noexcept;
  const GUID& Get() const noexcept { return m_guid; }
  operator const GUID&() const noexcept { return m_guid; }

  // The registry form: 38 characters, braces, hyphens, upper-case digits.
  std::wstring ToString() const;
  // The 16 bytes in text order (Data1..Data3 big-endian, then Data4).
  std::array<uint8_t, 16> Bytes() const noexcept;

  friend bool operator==(const CGuid& a, const CGuid& b) noexcept;
  friend bool operator!=(const CGuid& a, const CGuid& b) noexcept { return !(a == b); }
  friend bool operator<(const CGuid& a, const CGuid& b) noexcept;

 private:
  GUID m_guid;
};

}  // namespace NMarvoCom

template <>
struct std::hash<NMarvoCom::CGuid> {
  size_t operator()(const NMarvoCom::CGuid& g) const noexcept;
};
