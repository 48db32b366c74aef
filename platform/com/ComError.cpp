/*
 * Implements the COM error exception: a code plus an optional description shared between copies,
 * with two texts built lazily from the code by BuildMessage. ErrorMessage caches the system text
 * behind a plain pointer, while what() builds its own UTF-8 text and publishes it through an
 * atomic compare-exchange, so concurrent first calls agree on one string. Copies share the
 * description but rebuild both texts.
 */
#include "platform/com/ComError.h"

#include <cstdint>

#include "platform/text/WString.h"

namespace {

struct KnownMessage {
  HRESULT hr;
  const wchar_t* text;
};

// The system's own texts for the codes the library raises itself. Codes in
// the interface range (FACILITY_ITF, such as the data-access codes) and the
// data-access library's own codes have no system text.
constexpr KnownMessage kKnownMessages[] = {
    {S_OK, L"The operation completed successfully."},
    {E_NOTIMPL, L"Not implemented"},
    {E_POINTER, L"Invalid pointer"},
    {E_FAIL, L"Unspecified error"},
    {E_UNEXPECTED, L"Catastrophic failure"},
    {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, L"The parameter is incorrect."},
    {DISP_E_TYPEMISMATCH, L"Type mismatch."},
    {DISP_E_BADVARTYPE, L"Bad variable type."},
    {DISP_E_OVERFLOW, L"Out of present range."},
};

// Table codes win. Otherwise codes 0x80040200..0x8004FFFF are numbered from 0x200, so 0x80040E14
// gives 0xE14 - 0x200 = 3092, "IDispatch error #3092". Anything else prints its hex, such as
// "Unknown error 0x800A0BB9".
std::wstring BuildMessage(HRESULT hr) {
  for (const KnownMessage& m : kKnownMessages)
    if (m.hr == hr) return m.text;
  const uint32_t code = static_cast<uint32_t>(hr);
  if (code >= 0x80040200u && code <= 0x8004FFFFu)
    return rz::Format(L"IDispatch error #%d", static_cast<int>((code & 0xFFFFu) - 0x200u));
  return rz::Format(L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
}

}  // namespace

_com_error::_com_error(HRESULT hr) noexcept : m_hr(hr) {}

_com_error::_com_error(HRESULT hr, std::wstring description)
    : m_hr(hr), m_description(std::make_shared<const std::wstring>(std::move(description))) {}

_com_error::_com_error(const _com_error& other) noexcept
    : std::exception(other), m_hr(other.m_hr), m_description(other.m_description) {}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
  if (this != &other) {
    m_hr = other.m_hr;
    m_description = other.m_description;
    // The cached texts belong to the old code, so both are dropped and rebuilt on demand; the
    // exchange takes the pointer out before deleting it.
    m_message.reset();
    delete m_what.exchange(nullptr);
  }
  return *this;
}

_com_error::~_com_error() { delete m_what.load(); }

std::wstring _com_error::Description() const { return m_description ? *m_description : std::wstring(); }

const wchar_t* _com_error::ErrorMessage() const {
  if (!m_message) m_message = std::make_unique<std::wstring>(BuildMessage(m_hr));
  return m_message->c_str();
}

const char* _com_error::what() const noexcept {
  const std::string* text = m_what.load(std::memory_order_acquire);
  if (text) return text->c_str();
  try {
    // Built from the code itself rather than through ErrorMessage(), whose
    // text is not guarded for threads.
    std::wstring reason = BuildMessage(m_hr);
    if (m_description && !m_description->empty()) reason += L" (" + *m_description + L")";
    auto built = std::make_unique<const std::string>(rz::ToUtf8(reason));
    const std::string* expected = nullptr;
    // The loser of a race frees its own string through the unique_ptr and returns the winner's,
    // which m_what owns until the destructor.
    if (m_what.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel))
      return built.release()->c_str();
    return expected->c_str();  // another thread was first
  } catch (...) {
    return "COM error";
  }
}
