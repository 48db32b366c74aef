// The server's conversions between its data types, for the native functions
// of the dialect bridge: typed arithmetic, CAST and CONVERT, assignment to a
// typed column, and the date functions. Values are SQLite's (NULL, integer,
// real, text); a date is text in the stored form. Failures throw
// ServerError with the server's message. Internal to the SQLite provider.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "providers/tsql/DateText.h"

namespace sqlite_dialect {

using namespace tsql;  // the T-SQL front shared with the PostgreSQL bridge

// A failure the server reports; what() is its message.
class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of SQLite's, with what the translator knows of its server type:
// 'v' varchar (a '...' literal, a char or varchar column), 'n' nvarchar
// (N'...', nchar, nvarchar, text columns), 'd' a date, 'i' int, 'b' bigint,
// '?' nothing known (integers count as int, text as varchar).
struct Value {
  enum Kind { Null, Int, Real, Text } kind = Null;
  int64_t i = 0;
  double r = 0;
  std::string text;  // UTF-8
  char hint = '?';

  static Value Of(int64_t v) {
    Value x;
    x.kind = Int;
    x.i = v;
    return x;
  }
  static Value OfReal(double v) {
    Value x;
    x.kind = Real;
    x.r = v;
    return x;
  }
  static Value OfText(std::string v, char hint = '?') {
    Value x;
    x.kind = Text;
    x.text = std::move(v);
    x.hint = hint;
    return x;
  }
};

// A server data type as written: "nvarchar(64)", "decimal(10, 2)", "int".
struct ServerType {
  std::string name;  // lower case: int, bigint, smallint, tinyint, bit, decimal, float, real, money,
                     // char, varchar, nchar, nvarchar, text, ntext, datetime, smalldatetime, date,
                     // datetime2, datetimeoffset, time, uniqueidentifier; "" when not a server type
  int length = -1;   // characters of the text types; -1 for none given, 0 for MAX
  int precision = 18, scale = 0;

  bool IsText() const;
  bool IsNational() const;  // nchar, nvarchar, ntext (and text as this bridge stores it)
  bool IsInteger() const;   // int, bigint, smallint, tinyint, bit
  bool IsDate() const;
  std::string Display() const;  // "int", "nvarchar", "datetime": the name the server's messages use
};

// Reads a declared or written type; name "" when it names no server type.
ServerType ParseServerType(std::string_view text);

// CAST(v AS type) and CONVERT(type, v, style) (style < 0: none).
Value Convert(const Value& v, const ServerType& type, int style = -1);

// The value stored in a column of `type` for an INSERT or UPDATE of `v`: the
// conversion, then the length check of the text types (the server's error
// 8152 "String or binary data would be truncated.").
Value Assign(const Value& v, const ServerType& type);

// a + b, a - b, a * b, a / b, a % b with the server's typing: text + text
// concatenates; text beside a number converts to the number's type (or
// fails as the server does); int results beyond the int range fail with the
// server's overflow error; a date plus or minus a number moves by days;
// division by zero fails.
Value Arithmetic(char op, const Value& a, const Value& b);

// The date a value stands for: the stored text, the forms of ParseServerDate,
// or a number (an automation day count where the hint says date, else days
// since 1 January 1900 as the server counts them). Throws the server's
// conversion errors.
DateTimeParts DateOf(const Value& v);

// The integer a value converts to for an int argument (DATEADD's number).
int64_t IntegerOf(const Value& v);

// The text of a value as CONVERT writes it without a style.
std::string TextOf(const Value& v);

}  // namespace sqlite_dialect
