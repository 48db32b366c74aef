// HRESULT status codes and the COM error exception.
//
// The library reports data-access and conversion failures the way the
// original platform did: as a `_com_error` that carries a 32-bit HRESULT and,
// where a data provider supplied one, its description text. Only the codes
// that the library raises or tests for are defined here.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/Export.h"

typedef int32_t HRESULT;
typedef uint32_t DWORD;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// Variant conversion failures.
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
// Data-access failures (the codes ADO itself reports).
constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14u);  // SQL the provider refused
constexpr HRESULT DB_E_INTEGRITYVIOLATION = static_cast<HRESULT>(0x80040E2Fu);
constexpr HRESULT DB_E_CANCELED = static_cast<HRESULT>(0x80040E4Eu);  // the caller cancelled
constexpr HRESULT adErrInvalidArgument = static_cast<HRESULT>(0x800A0BB9u);
constexpr HRESULT adErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDu);  // BOF or EOF
constexpr HRESULT adErrFeatureNotAvailable = static_cast<HRESULT>(0x800A0CB3u);
constexpr HRESULT adErrItemNotFound = static_cast<HRESULT>(0x800A0CC1u);
constexpr HRESULT adErrObjectClosed = static_cast<HRESULT>(0x800A0E78u);
constexpr HRESULT adErrObjectOpen = static_cast<HRESULT>(0x800A0E79u);
constexpr HRESULT adErrProviderNotFound = static_cast<HRESULT>(0x800A0E7Au);

// The COM error exception: an HRESULT, the optional description that the
// failing component gave (shared between copies, as the platform's counted
// error-information object is), and the system message text for the code,
// built on first use and never copied. A std::exception, so that a host can
// catch every failure of the library in one place.
class RZ_API _com_error : public std::exception {
 public:
  explicit _com_error(HRESULT hr) noexcept;
  _com_error(HRESULT hr, std::wstring description);
  _com_error(const _com_error& other) noexcept;
  _com_error& operator=(const _com_error& other) noexcept;
  ~_com_error();

  HRESULT Error() const noexcept { return m_hr; }
  // True when the failing component supplied a description.
  bool HasDescription() const noexcept { return m_description != nullptr; }
  // The description text; empty when there is none.
  std::wstring Description() const;
  // The system message for the HRESULT: a known code's text, else
  // "IDispatch error #%d" for 0x80040200..0x8004FFFF, else "Unknown error 0x%0lX".
  const wchar_t* ErrorMessage() const;
  // The system message and, when there is one, the description in
  // brackets, UTF-8: "IDispatch error #3092 (no such table: x)". Built on
  // first use (safely from several threads) and never copied.
  const char* what() const noexcept override;

 private:
  HRESULT m_hr;
  std::shared_ptr<const std::wstring> m_description;
  mutable std::unique_ptr<std::wstring> m_message;
  mutable std::atomic<const std::string*> m_what{nullptr};  // owned
};

// Throws _com_error(hr) when hr is a failure code.
inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw _com_error(hr);
}
