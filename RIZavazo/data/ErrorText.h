// The reason a program shows for a failure of the library.
//
// Every exception the library throws derives from std::exception, and its
// what() is the reason in UTF-8. Those that carry an HRESULT (_com_error,
// CSQLHelper::CSQLException and CEntityDALC::CDALCException when a COM error
// caused them, NMarvoCom::CCheckException) give it through ErrorHresult.
// DescribeError puts the two together, with the password of any connection
// string in the text masked, for a message line, a log line or an answer to
// a browser: a host catches (...) once and shows DescribeError of
// std::current_exception().
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "platform/Export.h"
#include "platform/com/ComError.h"

namespace rz {

// The HRESULT of the failure; nothing for an exception that carries none (a
// CSQLException or CDALCException no COM error caused, a std::exception of
// another kind, a null pointer).
RZ_API std::optional<HRESULT> ErrorHresult(const std::exception_ptr& failure);

// The failure's reason, UTF-8, with its HRESULT after it when it has one
// ("IDispatch error #3092 (no such table: x) [HRESULT 0x80040E14]"; left out
// when the reason already names the code) and every PWD or ...Password
// value replaced by "***". "unknown failure" for an exception that is no
// std::exception; empty for a null pointer.
RZ_API std::string DescribeError(std::exception_ptr failure);

}  // namespace rz
