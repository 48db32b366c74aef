/*
 * Turns a captured exception into one line of text: ErrorHresult rethrows it to find an HRESULT by
 * its type, and DescribeError joins that code to what() and masks connection secrets.
 */
#include "RIZavazo/data/ErrorText.h"

#include <cstdio>

#include "RIZavazo/data/EntityDALC.h"
#include "RIZavazo/data/SQLHelper.h"
#include "platform/com/Guid.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

namespace rz {
namespace {

// S_OK counts as no code, so a COM error that records no failure adds nothing.
std::optional<HRESULT> CodeOf(const _com_error& error) {
  if (error.Error() == S_OK) return std::nullopt;
  return error.Error();
}

}  // namespace

std::optional<HRESULT> ErrorHresult(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    // Rethrowing is the only way to learn the type behind an exception_ptr.
    std::rethrow_exception(failure);
  } catch (const _com_error& e) {
    return CodeOf(e);
  } catch (const CSQLHelper::CSQLException& e) {
    return CodeOf(e.GetError());
  } catch (const CEntityDALC::CDALCException& e) {
    if (e.GetType() != CEntityDALC::SQLError) return std::nullopt;
    return CodeOf(e.GetSQLException().GetError());
  } catch (const NMarvoCom::CCheckException& e) {
    return e.GetErrorCode();
  } catch (...) {
    return std::nullopt;
  }
}

std::string DescribeError(std::exception_ptr failure) {
  if (!failure) return std::string();
  std::string reason;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown failure";
  }
  if (const std::optional<HRESULT> hr = ErrorHresult(failure)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(*hr));
    // The match is exact and case-sensitive: "0x80040E14" in the reason suppresses the suffix,
    // "0x80040e14" does not.
    if (reason.find(code) == std::string::npos) reason += std::string(" [HRESULT ") + code + "]";
  }
  return ToUtf8(MaskConnectionSecrets(FromUtf8(reason)));
}

}  // namespace rz
