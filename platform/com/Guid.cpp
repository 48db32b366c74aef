/*
 * Generates random version 4 identifiers and converts CGuid between its GUID fields, a 16-byte
 * array in text order and the braced registry text. The byte order is the same throughout: Data1,
 * Data2 and Data3 big-endian, then Data4, so the generator, the digit reader and Bytes build and
 * read the fields alike. The lenient wide parser and the strict narrow one share a single digit
 * reader.
 */
#include "platform/com/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  uint8_t b[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop retries
  // on EINTR and keeps filling from where it stopped; any other error fails.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  // Version nibble 4 goes in the high half of byte 6 and variant bits 10 at the top of byte 8;
  // byte 6 becomes the high byte of Data3, so Data3 always reads 4xxx in the text.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  guid->Data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  guid->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  guid->Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}

namespace NMarvoCom {

namespace {

// Digit values by character: 0-15, 0xFF for a character that is no
// hexadecimal digit; the lower-case letters in a table of their own.
struct HexDigits {
  uint8_t upper[256];
  uint8_t any[256];
  // Built at compile time. The upper table lacks 'a'..'f', so the strict parser rejects lower-case
  // digits.
  constexpr HexDigits() : upper(), any() {
    for (int c = 0; c < 256; ++c) upper[c] = any[c] = 0xFF;
    for (int c = 0; c < 10; ++c) upper['0' + c] = any['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
      upper['A' + c] = any['A' + c] = any['a' + c] = static_cast<uint8_t>(10 + c);
    }
  }
};
constexpr HexDigits kHex;

template <class Char>
int HexValue(Char c, bool upperOnly) noexcept {
  // Converting to the unsigned type keeps a negative char such as '\x80' from indexing below the
  // table; wide characters above 0xFF are no digits.
  const auto u = static_cast<std::make_unsigned_t<Char>>(c);
  if (u > 0xFF) return -1;
  const uint8_t v = (upperOnly ? kHex.upper : kHex.any)[u];
  return v == 0xFF ? -1 : v;
}

bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters, no braces).
template <class Char>
std::optional<CGuid> ReadDigits(std::basic_string_view<Char> text, bool upperOnly) noexcept {
  if (text.size() != 36) return std::nullopt;
  uint8_t b[16];
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    // Hyphens sit at offsets 8, 13, 18 and 23, leaving 32 digits in pairs, so i + 1 stays below 36
    // and exactly 16 bytes are filled.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexValue(text[i], upperOnly);
    const int lo = HexValue(text[i + 1], upperOnly);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  g.Data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  g.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(g.Data4, b + 8, 8);
  return CGuid(g);
}

// The registry form: 38 characters, braces, hyphens, upper-case digits.
template <class String>
String RegistryForm(const std::array<uint8_t, 16>& b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  String s;
  s.reserve(38);
  s.push_back('{');
  for (size_t i = 0; i < 16; ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kDigits[b[i] >> 4]);
    s.push_back(kDigits[b[i] & 0xF]);
  }
  s.push_back('}');
  return s;
}

}  // namespace

CGuid CGuid::Create() {
  GUID g;
  const HRESULT hr = CoCreateGuid(&g);
  if (FAILED(hr)) throw CCheckException(hr);
  return CGuid(g);
}

std::optional<CGuid> CGuid::Parse(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // After trimming, 38 characters must be braced. Any other length goes to ReadDigits, which takes
  // only 36, so a brace on one side alone fails.
  if (text.size() == 38) {
    if (text.front() != L'{' || text.back() != L'}') return std::nullopt;
    text = text.substr(1, 36);
  }
  return ReadDigits(text, false);
}

std::optional<CGuid> CGuid::ParseRegistryForm(std::string_view text) noexcept {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  return ReadDigits(text.substr(1, 36), true);
}

bool CGuid::IsNull() const noexcept {
  const auto b = Bytes();
  for (uint8_t x : b)
    if (x) return false;
  return true;
}

std::array<uint8_t, 16> CGuid::Bytes() const noexcept {
  std::array<uint8_t, 16> b{};
  b[0] = static_cast<uint8_t>(m_guid.Data1 >> 24);
  b[1] = static_cast<uint8_t>(m_guid.Data1 >> 16);
  b[2] = static_cast<uint8_t>(m_guid.Data1 >> 8);
  b[3] = static_cast<uint8_t>(m_guid.Data1);
  b[4] = static_cast<uint8_t>(m_guid.Data2 >> 8);
  b[5] = static_cast<uint8_t>(m_guid.Data2);
  b[6] = static_cast<uint8_t>(m_guid.Data3 >> 8);
  b[7] = static_cast<uint8_t>(m_guid.Data3);
  std::memcpy(b.data() + 8, m_guid.Data4, 8);
  return b;
}

std::wstring CGuid::ToString() const { return RegistryForm<std::wstring>(Bytes()); }

std::string CGuid::ToUtf8() const { return RegistryForm<std::string>(Bytes()); }

}  // namespace NMarvoCom
