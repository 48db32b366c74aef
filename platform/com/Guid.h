// 128-bit identifiers: the GUID value, its generator, and `NMarvoCom::CGuid`,
// the identifier type of columns, constraints, joins and records.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/com/ComError.h"

struct RZ_API GUID {  // 16 bytes, no padding
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// Fills *guid with a new random (version 4) identifier from the system's
// random source. E_POINTER for a null pointer, E_FAIL when no randomness
// could be had.
RZ_API HRESULT CoCreateGuid(GUID* guid);

static_assert(sizeof(GUID) == 16, "GUID must have no padding");

namespace NMarvoCom {

// Thrown where a platform call that must succeed returned a failure code.
class RZ_API CCheckException : public std::exception {
 public:
  explicit CCheckException(HRESULT hr) noexcept : m_hr(hr) {}
  HRESULT GetErrorCode() const noexcept { return m_hr; }
  const char* what() const noexcept override { return "a system call that must succeed failed"; }

 private:
  HRESULT m_hr;
};

// An identifier value. Compared by all 16 bytes; ordered (byte-wise, in the
// registry text's digit order) so that sets and maps can be keyed by it.
// The default value is the null identifier (all zero).
class RZ_API CGuid {
 public:
  CGuid() noexcept : m_guid{} {}
  CGuid(const GUID& guid) noexcept : m_guid(guid) {}  // NOLINT: implicit by design

  // A new random identifier; throws CCheckException when the generator fails.
  static CGuid Create();
  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or the same without braces,
  // hexadecimal digits in either case, surrounding blanks ignored. Empty
  // result for anything else.
  static std::optional<CGuid> Parse(std::wstring_view text);
  // Only the registry form that ToString writes (braces, hyphens, upper-case
  // digits), from narrow text: for text that must come back byte for byte
  // from ToUtf8, such as a key read from a database and bound again. Empty
  // result for anything else. Allocates nothing.
  static std::optional<CGuid> ParseRegistryForm(std::string_view text) noexcept;

  bool IsNull() const noexcept;
  const GUID& Get() const noexcept { return m_guid; }
  operator const GUID&() const noexcept { return m_guid; }

  // The registry form: 38 characters, braces, hyphens, upper-case digits.
  std::wstring ToString() const;
  // The same registry form as narrow (ASCII) text.
  std::string ToUtf8() const;
  // The 16 bytes in text order (Data1..Data3 big-endian, then Data4).
  std::array<uint8_t, 16> Bytes() const noexcept;

  // Inline: identifiers key the maps that every value read goes through.
  friend bool operator==(const CGuid& a, const CGuid& b) noexcept {
    return std::memcmp(&a.m_guid, &b.m_guid, sizeof(GUID)) == 0;
  }
  friend bool operator!=(const CGuid& a, const CGuid& b) noexcept { return !(a == b); }
  // Byte order of the text form: Data1..Data3 as numbers, then Data4.
  friend bool operator<(const CGuid& a, const CGuid& b) noexcept {
    if (a.m_guid.Data1 != b.m_guid.Data1) return a.m_guid.Data1 < b.m_guid.Data1;
    if (a.m_guid.Data2 != b.m_guid.Data2) return a.m_guid.Data2 < b.m_guid.Data2;
    if (a.m_guid.Data3 != b.m_guid.Data3) return a.m_guid.Data3 < b.m_guid.Data3;
    return std::memcmp(a.m_guid.Data4, b.m_guid.Data4, sizeof a.m_guid.Data4) < 0;
  }

 private:
  GUID m_guid;
};

}  // namespace NMarvoCom

template <>
struct std::hash<NMarvoCom::CGuid> {
  size_t operator()(const NMarvoCom::CGuid& g) const noexcept {
    uint64_t h1, h2;
    std::memcpy(&h1, &g.Get(), 8);
    std::memcpy(&h2, reinterpret_cast<const unsigned char*>(&g.Get()) + 8, 8);
    uint64_t h = h1 * 0x9E3779B97F4A7C15ull ^ (h2 + 0x7F4A7C159E3779B9ull + (h1 << 6) + (h1 >> 2));
    h ^= h >> 29;
    return static_cast<size_t>(h);
  }
};
