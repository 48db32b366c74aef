// Every exception of the library is a std::exception whose what() gives the
// reason; DescribeError adds the HRESULT and never shows a password.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "RIZavazo/data/EntityDALC.h"
#include "RIZavazo/data/ErrorText.h"
#include "RIZavazo/data/SQLHelper.h"
#include "platform/com/Guid.h"

namespace {

TEST(ErrorText, EveryLibraryFailureIsAStdExceptionWithItsReason) {
  const _com_error described(DB_E_ERRORSINCOMMAND, L"no such table: tblX");
  const _com_error secret(E_FAIL, L"cannot open Server=db1;UID=u;PWD=s3cret;Database=d");
  const CSQLHelper::CSQLException sql(described, CSQLHelper::DatabaseError);
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string what;       // what() as a catch of std::exception reads it
    std::string described;  // DescribeError
    std::optional<HRESULT> hr;
  };
  const Case cases[] = {
      {"COM error with a description", [&] { throw described; },
       "IDispatch error #3092 (no such table: tblX)",
       "IDispatch error #3092 (no such table: tblX) [HRESULT 0x80040E14]", DB_E_ERRORSINCOMMAND},
      {"COM error without one", [] { throw _com_error(E_FAIL); }, "Unspecified error",
       "Unspecified error [HRESULT 0x80004005]", E_FAIL},
      {"code already in the text", [] { throw _com_error(adErrNoCurrentRecord); }, "Unknown error 0x800A0BCD",
       "Unknown error 0x800A0BCD", adErrNoCurrentRecord},
      {"password in a description", [&] { throw secret; },
       "Unspecified error (cannot open Server=db1;UID=u;PWD=s3cret;Database=d)",
       "Unspecified error (cannot open Server=db1;UID=u;PWD=***;Database=d) [HRESULT 0x80004005]", E_FAIL},
      {"SQL helper, caused by a COM error", [&] { throw sql; },
       "CSQLHelper::CSQLException : Database error: IDispatch error #3092 (no such table: tblX)",
       "CSQLHelper::CSQLException : Database error: IDispatch error #3092 (no such table: tblX) "
       "[HRESULT 0x80040E14]",
       DB_E_ERRORSINCOMMAND},
      {"SQL helper, no COM error", [] { throw CSQLHelper::CSQLException(CSQLHelper::InvalidParameters); },
       "CSQLHelper::CSQLException : Invalid parameters passed to a SQL command",
       "CSQLHelper::CSQLException : Invalid parameters passed to a SQL command", std::nullopt},
      {"entity layer over the SQL helper", [&] { throw CEntityDALC::CDALCException(sql); },
       "Data access layer error : SQL error : CSQLHelper::CSQLException : Database error: IDispatch error "
       "#3092 (no such table: tblX)",
       "Data access layer error : SQL error : CSQLHelper::CSQLException : Database error: IDispatch error "
       "#3092 (no such table: tblX) [HRESULT 0x80040E14]",
       DB_E_ERRORSINCOMMAND},
      {"entity layer, its own message",
       [] { throw CEntityDALC::CDALCException(CEntityDALC::SQLError, L"Query is too long"); },
       "Data access layer error : SQL error : CSQLHelper::CSQLException : Unknown error (Query is too long)",
       "Data access layer error : SQL error : CSQLHelper::CSQLException : Unknown error (Query is too long)",
       std::nullopt},
      {"entity layer, a missing field",
       [] { throw CEntityDALC::CDALCException(CEntityDALC::FieldNotFound, L"tblX.A"); },
       "Data access layer error : Field tblX.A not found", "Data access layer error : Field tblX.A not found",
       std::nullopt},
      {"platform check", [] { throw NMarvoCom::CCheckException(E_OUTOFMEMORY); },
       "a system call that must succeed failed",
       "a system call that must succeed failed [HRESULT 0x8007000E]", E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr failure;
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.what, e.what());
      failure = std::current_exception();
    }
    EXPECT_EQ(c.described, rz::DescribeError(failure));
    EXPECT_EQ(c.hr, rz::ErrorHresult(failure));
  }

  EXPECT_EQ("unknown failure", rz::DescribeError(std::make_exception_ptr(7)));
  EXPECT_EQ("", rz::DescribeError(nullptr));
}

TEST(ErrorText, AnAssignedComErrorReadsItsNewCode) {
  _com_error error(E_FAIL);
  EXPECT_STREQ("Unspecified error", error.what());
  const _com_error other(DB_E_INTEGRITYVIOLATION, L"UNIQUE constraint failed");
  error = other;
  EXPECT_STREQ("IDispatch error #3119 (UNIQUE constraint failed)", error.what());
  const _com_error copy(error);
  EXPECT_STREQ(error.what(), copy.what());
}

}  // namespace
