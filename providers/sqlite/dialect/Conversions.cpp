/*
 * Applies the server's typing rules to SQLite values: reading type names, CAST and CONVERT,
 * assignment into typed columns, and the arithmetic operators, each failing through ServerError
 * with the server's wording. Convert is the hub: Assign, IntegerOf and Arithmetic fall back on it.
 * Every path that produces a date ends in DateValue, which rounds calendar parts to the target
 * type and stores them as text hinted 'd'. Text lengths are counted in UTF-16 units of the UTF-8
 * text. Integer work is done in __int128 and range-checked against the named type before narrowing
 * to int64_t.
 */
#include "providers/sqlite/dialect/Conversions.h"

#include <unicode/utf8.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/dates/Calendar.h"

namespace sqlite_dialect {

using namespace tsql;  // the T-SQL front shared with the PostgreSQL bridge
namespace {

// noreturn lets value-returning helpers end a branch with Fail and no return.
[[noreturn]] void Fail(const std::string& message) { throw ServerError(message); }

// Lowers ASCII letters only and leaves every byte at or above 0x80 alone, so UTF-8 text stays
// intact.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Only space, tab, CR and LF count as blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The server's name of the text type a value of text had.
const char* TextTypeOf(const Value& v) { return v.hint == 'n' ? "nvarchar" : "varchar"; }

// UTF-16 units of UTF-8 text (the server's characters in a non-SC collation).
size_t Units(std::string_view s) {
  // Counts lead bytes (any byte not of the form 10xxxxxx) and gives a four-byte sequence two
  // units, as a surrogate pair; "a", "é" and one four-byte character make 1 + 1 + 2 = 4.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The first `units` UTF-16 units of UTF-8 text (a pair cut in half is dropped).
std::string FirstUnits(std::string_view s, size_t units) {
  // Walks whole characters by lead-byte width and stops at the first one that would exceed the
  // budget, so with units = 2 the text "a" plus a four-byte character yields "a". The min guards
  // against a final lead byte whose width runs past the end.
  size_t n = 0, i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const size_t u = c >= 0xF0 ? 2 : 1;
    if (n + u > units) break;
    n += u;
    i += width;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

struct IntRange {
  int64_t lo, hi;
};

// Any other name, "int" and "bit" included, gets the 32-bit range; Convert widens bit to bigint
// before parsing text.
IntRange RangeOf(const std::string& name) {
  if (name == "bigint") return {INT64_MIN, INT64_MAX};
  if (name == "smallint") return {-32768, 32767};
  if (name == "tinyint") return {0, 255};
  return {INT32_MIN, INT32_MAX};
}

// Text to an integer type, as CAST('..' AS INT) reads it: blanks around, a
// sign, digits; a blank text is 0.
int64_t TextToInteger(const Value& v, const ServerType& type) {
  const std::string_view t = Trim(v.text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // digits is false only when nothing follows the optional sign, so a lone "+" or "-" fails below;
  // a blank text skips the loop and returns 0.
  const bool digits = i < t.size();
  __int128 value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9' || !digits) break;
    value = value * 10 + (t[i] - '0');
    // Clamping at 2^64 bounds the accumulator for any number of digits while staying outside every
    // range, so a huge number reports overflow instead of wrapping.
    if (value > (static_cast<__int128>(1) << 64)) value = static_cast<__int128>(1) << 64;
  }
  // Stopping early means a non-digit remained: " 12 " gives 12, but "12a" or "- 5" fails as a
  // conversion. The range is checked only after that, so "40000" to smallint fails as an overflow.
  if (i != t.size() || (!digits && !t.empty()))
    Fail("Conversion failed when converting the " + std::string(TextTypeOf(v)) + " value '" + v.text +
         "' to data type " + type.name + ".");
  if (negative) value = -value;
  const IntRange range = RangeOf(type.name);
  if (value < range.lo || value > range.hi)
    Fail("The conversion of the " + std::string(TextTypeOf(v)) + " value '" + v.text + "' overflowed an " +
         type.name + " column.");
  return static_cast<int64_t>(value);
}

double TextToReal(const Value& v, const ServerType& type) {
  const std::string t(Trim(v.text));
  if (t.empty()) {
    if (type.name == "float" || type.name == "real") return 0;
    Fail("Error converting data type " + std::string(TextTypeOf(v)) + " to numeric.");
  }
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(t.c_str(), &end);
  // strtod alone accepts hex, "inf" and "nan" forms that the server rejects, hence the letter
  // test. Decimal targets also refuse exponents: "1e3" gives 1000 as float but fails as decimal.
  const bool exponent = t.find_first_of("eE") != std::string::npos;
  const bool other =
      t.find_first_of("xXpPnN") != std::string::npos;  // hex, inf, nan: no number to the server
  if (end != t.c_str() + t.size() || other || errno == ERANGE ||
      (exponent && type.name != "float" && type.name != "real"))
    Fail("Error converting data type " + std::string(TextTypeOf(v)) + " to " +
         (type.name == "float" || type.name == "real" ? "float" : "numeric") + ".");
  return d;
}

// Range check for arithmetic results, with the generic overflow message that does not name the
// value.
int64_t CheckedInteger(__int128 value, const std::string& typeName) {
  const IntRange range = RangeOf(typeName);
  if (value < range.lo || value > range.hi)
    Fail("Arithmetic overflow error converting expression to data type " + typeName + ".");
  return static_cast<int64_t>(value);
}

// The decimal scale of a real, rounded half away from zero.
double RoundTo(double d, int scale) {
  // Rounds half away from zero through std::round: 1.25 at scale 1 is round(12.5) / 10 = 1.3, and
  // -1.25 becomes -1.3.
  const double f = std::pow(10.0, scale);
  return std::round(d * f) / f;
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

const char* ShortMonth(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 1–12 yields an empty name rather than reading past the table.
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

// A date as CONVERT writes it in `style` (0 for CAST).
std::string DateToText(const DateTimeParts& p, int style, bool dateOnly) {
  char b[64];
  // The hundreds of the style pick the year width and style % 100 picks the layout, so 3 writes
  // dd/mm/yy and 103 writes dd/mm/yyyy. Styles 0, 20, 21 and 23 use four digits, as do the layouts
  // that write yyyy themselves.
  const bool century = style >= 100 || style == 20 || style == 21 || style == 23 || style == 0;
  const std::string y = century ? std::to_string(p.year) : TwoDigits(p.year % 100);
  const std::string yyyy = [&] {
    char t[8];
    std::snprintf(t, sizeof t, "%04d", p.year);
    return std::string(t);
  }();
  const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  const char* ampm = p.hour < 12 ? "AM" : "PM";
  const std::string mm = TwoDigits(p.month), dd = TwoDigits(p.day);
  char ms[8];
  std::snprintf(ms, sizeof ms, "%03d", p.millisecond);
  const std::string hms = TwoDigits(p.hour) + ":" + TwoDigits(p.minute) + ":" + TwoDigits(p.second);
  switch (style % 100) {
    case 0:
      // Only a plain CAST of a date-only value writes yyyy-mm-dd; style 100 shares this case but
      // always writes the month-name form with the time.
      if (style == 0 && dateOnly) return yyyy + "-" + mm + "-" + dd;
      std::snprintf(b, sizeof b, "%s %2d %s %2d:%02d%s", ShortMonth(p.month), p.day, yyyy.c_str(), h12,
                    p.minute, ampm);
      return b;
    case 1:
      return mm + "/" + dd + "/" + y;
    case 2:
      return y + "." + mm + "." + dd;
    case 3:
      return dd + "/" + mm + "/" + y;
    case 4:
      return dd + "." + mm + "." + y;
    case 5:
      return dd + "-" + mm + "-" + y;
    case 6:
      return dd + " " + ShortMonth(p.month) + " " + y;
    case 7:
      return std::string(ShortMonth(p.month)) + " " + dd + ", " + y;
    case 8:
      return hms;
    case 9:
      std::snprintf(b, sizeof b, "%s %2d %s %2d:%02d:%02d:%s%s", ShortMonth(p.month), p.day, yyyy.c_str(),
                    h12, p.minute, p.second, ms, ampm);
      return b;
    case 10:
      return mm + "-" + dd + "-" + y;
    case 11:
      return y + "/" + mm + "/" + dd;
    case 12:
      return y + mm + dd;
    case 13:
      return dd + " " + ShortMonth(p.month) + " " + yyyy + " " + hms + ":" + ms;
    case 14:
      return hms + ":" + ms;
    case 20:
      return yyyy + "-" + mm + "-" + dd + " " + hms;
    case 21:
      return yyyy + "-" + mm + "-" + dd + " " + hms + "." + ms;
    case 22:
      std::snprintf(b, sizeof b, "%s/%s/%s %2d:%02d:%02d %s", mm.c_str(), dd.c_str(),
                    TwoDigits(p.year % 100).c_str(), h12, p.minute, p.second, ampm);
      return b;
    case 23:
      return yyyy + "-" + mm + "-" + dd;
    case 26:
    case 27:
      // Styles 26 and 27 add milliseconds only when they are nonzero.
      return yyyy + "-" + mm + "-" + dd + "T" + hms + (p.millisecond ? std::string(".") + ms : "");
    default:
      // A style with no layout here, such as 15, fails with the server's invalid-style message.
      Fail(std::to_string(style) +
           " is not a valid style number when converting from datetime to a character "
           "string.");
  }
}

// Reads text as a date in a CONVERT style: the day-first styles swap the
// numeric month and day.
ParsedDate ParseStyled(const std::string& text, int style) {
  const int s = style % 100;
  // Styles 3, 4, 5, 6 and 13, in either year width, are day-first; every other style is read
  // month-first by ParseServerDate.
  const bool dayFirst = s == 3 || s == 4 || s == 5 || s == 6 || s == 13;
  if (!dayFirst) return ParseServerDate(text);
  // d/m/y: read as m/d/y with the first two numbers exchanged.
  std::string swapped = text;
  size_t a = swapped.find_first_of("0123456789");
  if (a != std::string::npos) {
    size_t ae = swapped.find_first_not_of("0123456789", a);
    if (ae != std::string::npos && (swapped[ae] == '/' || swapped[ae] == '.' || swapped[ae] == '-')) {
      size_t b = ae + 1, be = swapped.find_first_not_of("0123456789", b);
      if (be == std::string::npos) be = swapped.size();
      // The swap needs a first number of at most two digits followed by '/', '.' or '-'. So
      // "dd/mm/yyyy" is passed on as "mm/dd/yyyy", while a leading four-digit year ("yyyy-mm-dd")
      // is left as it is.
      if (be > b && ae - a <= 2)
        swapped = swapped.substr(0, a) + swapped.substr(b, be - b) + swapped[ae] + swapped.substr(a, ae - a) +
                  swapped.substr(be);
    }
  }
  return ParseServerDate(swapped);
}

std::string RealText(double d) {
  // Whole values below 1e15 in magnitude print without a fraction (3.0 gives "3"); others use 15
  // significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20".
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
    return std::to_string(static_cast<int64_t>(d));
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", d);
  return b;
}

Value DateValue(const DateTimeParts& p, const ServerType& type) {
  std::string name;
  // An empty type name is treated as datetime; when the parts do not fit, the name RoundToDateType
  // reports goes into the message.
  const auto rounded = RoundToDateType(type.name.empty() ? "datetime" : type.name, p, &name);
  if (!rounded)
    Fail("The conversion of a varchar data type to a " + name +
         " data type resulted in an out-of-range value.");
  Value out = Value::OfText(FormatDateText(*rounded), 'd');
  return out;
}

}  // namespace

bool ServerType::IsText() const {
  return name == "char" || name == "varchar" || name == "nchar" || name == "nvarchar" || name == "text" ||
         name == "ntext";
}
bool ServerType::IsNational() const {
  return name == "nchar" || name == "nvarchar" || name == "ntext" || name == "text";
}
bool ServerType::IsInteger() const {
  return name == "int" || name == "bigint" || name == "smallint" || name == "tinyint" || name == "bit";
}
bool ServerType::IsDate() const {
  return name == "datetime" || name == "smalldatetime" || name == "date" || name == "datetime2" ||
         name == "datetimeoffset" || name == "time";
}
std::string ServerType::Display() const { return name; }

ServerType ParseServerType(std::string_view text) {
  ServerType t;
  // Synonyms are mapped on the part before '(' and then matched against the known names. An
  // unknown base leaves name empty and returns at once, with the default length, precision and
  // scale.
  std::string s = Lower(Trim(text));
  size_t open = s.find('(');
  std::string base = std::string(Trim(s.substr(0, open)));
  // SQLite's own names and the synonyms the server accepts.
  if (base == "integer") base = "int";
  if (base == "character varying" || base == "char varying") base = "varchar";
  if (base == "national character varying" || base == "national char varying") base = "nvarchar";
  if (base == "double precision") base = "float";
  if (base == "numeric" || base == "dec") base = "decimal";
  if (base == "smallmoney") base = "money";
  if (base == "timestamp") base = "datetime";
  static const char* const kNames[] = {
      "int",      "bigint",          "smallint", "tinyint",   "bit",
      "decimal",  "float",           "real",     "money",     "char",
      "varchar",  "nchar",           "nvarchar", "text",      "ntext",
      "datetime", "smalldatetime",   "date",     "datetime2", "datetimeoffset",
      "time",     "uniqueidentifier"};
  for (const char* n : kNames)
    if (base == n) t.name = n;
  if (t.name.empty()) return t;
  if (open != std::string::npos) {
    const size_t close = s.find(')', open);
    // A missing ')' takes the rest of the text as arguments. "max" sets length 0. A number sets
    // length only for text types but always sets precision, and a second number sets scale:
    // "decimal(10, 2)" gives precision 10 and scale 2, and "nvarchar(64)" gives length 64.
    std::string args = s.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    const size_t comma = args.find(',');
    const std::string first(Trim(args.substr(0, comma)));
    if (first == "max") {
      t.length = 0;
    } else if (!first.empty()) {
      const int n = std::atoi(first.c_str());
      if (t.IsText()) t.length = n;
      t.precision = n;
      if (comma != std::string::npos) t.scale = std::atoi(std::string(Trim(args.substr(comma + 1))).c_str());
    }
  }
  // money ignores written arguments and always gets precision 19, scale 4; this includes
  // smallmoney, renamed above.
  if (t.name == "money") t.precision = 19, t.scale = 4;
  return t;
}

DateTimeParts DateOf(const Value& v) {
  switch (v.kind) {
    case Value::Int:
    case Value::Real: {
      const double d = v.kind == Value::Int ? static_cast<double>(v.i) : v.r;
      // The provider keeps dates as automation day counts; the server counts
      // days from 1 January 1900.
      const double ole = v.hint == 'd' ? d : d + 2;
      if (auto p = PartsFromOleDate(ole)) return *p;
      Fail("Arithmetic overflow error converting expression to data type datetime.");
    }
    case Value::Text: {
      const ParsedDate p = ParseServerDate(v.text);
      if (p.status == DateStatus::Ok) return p.parts;
      // Text that reads as a date but lies out of range gets the out-of-range message; text that
      // is no date gets the generic one.
      if (p.status == DateStatus::OutOfRange)
        Fail("The conversion of a " + std::string(TextTypeOf(v)) +
             " data type to a datetime data type resulted in an out-of-range value.");
      Fail("Conversion failed when converting date and/or time from character string.");
    }
    default:
      // Null and any other kind fail as a conversion from text; Convert and Arithmetic return
      // before reaching here with a Null.
      Fail("Conversion failed when converting date and/or time from character string.");
  }
}

int64_t IntegerOf(const Value& v) {
  ServerType t;
  t.name = "int";
  // Goes through CAST to int, so 2.9 gives 2, "7" gives 7 and "abc" throws; a Null result reads as
  // 0.
  const Value c = Convert(v, t);
  return c.kind == Value::Int ? c.i : 0;
}

std::string TextOf(const Value& v) {
  switch (v.kind) {
    case Value::Int:
      return std::to_string(v.i);
    case Value::Real:
      return RealText(v.r);
    case Value::Text:
      return v.text;
    default:
      return {};
  }
}

Value Convert(const Value& v, const ServerType& type, int style) {
  // Null and an unknown type (empty name) pass through unchanged.
  if (v.kind == Value::Null || type.name.empty()) return v;
  if (type.IsInteger()) {
    __int128 n = 0;
    if (v.kind == Value::Text) {
      // bit accepts "true" and "false" in any case. Other text is parsed against the bigint range,
      // so "2" becomes 1 instead of failing a narrower range.
      if (type.name == "bit") {
        const std::string t = Lower(Trim(v.text));
        if (t == "true") return Value::Of(1);
        if (t == "false") return Value::Of(0);
      }
      ServerType wide = type;
      if (type.name == "bit") wide.name = "bigint";
      n = TextToInteger(v, wide);
    } else if (v.kind == Value::Real) {
      // The bound keeps the value well inside __int128 before the cast, and the negated test also
      // rejects NaN. The value is then truncated toward zero, so -2.7 becomes -2.
      if (!(v.r > -9.3e18 && v.r < 9.3e18))
        Fail("Arithmetic overflow error converting float to data type " + type.name + ".");
      n = static_cast<__int128>(std::trunc(v.r));
      if (type.name != "bit" && (n < RangeOf(type.name).lo || n > RangeOf(type.name).hi))
        Fail("Arithmetic overflow error converting float to data type " + type.name + ".");
    } else {
      n = v.i;
    }
    // bit maps any nonzero value to 1 and skips the range check.
    if (type.name == "bit") return Value::Of(n != 0 ? 1 : 0);
    const IntRange range = RangeOf(type.name);
    if (n < range.lo || n > range.hi) {
      // smallint and tinyint name the value in the message: 300 to tinyint fails with "..., value
      // = 300.".
      if (type.name == "smallint" || type.name == "tinyint")
        Fail("Arithmetic overflow error for data type " + type.name +
             ", value = " + std::to_string(static_cast<int64_t>(n)) + ".");
      Fail("Arithmetic overflow error converting expression to data type " + type.name + ".");
    }
    Value out = Value::Of(static_cast<int64_t>(n));
    // The hint records int or bigint so that later arithmetic keeps the width; smallint and
    // tinyint results count as int.
    out.hint = type.name == "bigint" ? 'b' : 'i';
    return out;
  }
  if (type.name == "decimal" || type.name == "money" || type.name == "float" || type.name == "real") {
    double d = v.kind == Value::Text  ? TextToReal(v, type)
               : v.kind == Value::Int ? static_cast<double>(v.i)
                                      : v.r;
    // Decimal and money round to the scale first and must then stay below 10^(precision - scale).
    // For decimal(5, 2), 999.996 rounds to 1000.00 and fails. Float and real are neither rounded
    // nor bounded here.
    if (type.name == "decimal" || type.name == "money") {
      d = RoundTo(d, type.scale);
      if (std::fabs(d) >= std::pow(10.0, type.precision - type.scale))
        Fail("Arithmetic overflow error converting " +
             std::string(v.kind == Value::Text ? TextTypeOf(v) : "expression") + " to data type numeric.");
    }
    return Value::OfReal(d);
  }
  if (type.IsDate()) {
    if (v.kind == Value::Text) {
      // A style selects day-first reading. The parse status separates text that is no date from a
      // date the type cannot hold.
      const ParsedDate p = style >= 0 ? ParseStyled(v.text, style) : ParseServerDate(v.text);
      if (p.status == DateStatus::NotADate)
        Fail("Conversion failed when converting date and/or time from character string.");
      std::string name;
      if (p.status == DateStatus::OutOfRange || !RoundToDateType(type.name, p.parts, &name))
        Fail("The conversion of a " + std::string(TextTypeOf(v)) + " data type to a " +
             (name.empty() ? type.name : name) + " data type resulted in an out-of-range value.");
      return DateValue(p.parts, type);
    }
    // A number never converts to date, and the message names int even for a real; to the other
    // date types, numbers go through DateOf.
    if (type.name == "date") Fail("Explicit conversion from data type int to date is not allowed.");
    return DateValue(DateOf(v), type);
  }
  if (type.IsText()) {
    std::string text;
    // Date-hinted text is rewritten in the CONVERT style, or in style 0 for CAST, which gives the
    // month-name form with the time.
    if (v.hint == 'd' && v.kind == Value::Text) {
      const DateTimeParts p = DateOf(v);
      text = DateToText(p, style < 0 ? 0 : style, false);
    } else {
      text = TextOf(v);
    }
    // With no length given, the limit is 30 units; MAX (0) means no limit. A non-text value that
    // does not fit becomes "*", while text is cut: CAST(12345 AS varchar(3)) gives "*", and
    // CAST('abcdef' AS varchar(3)) gives "abc".
    const size_t length = type.length < 0    ? 30
                          : type.length == 0 ? SIZE_MAX
                                             : static_cast<size_t>(type.length);
    if (Units(text) > length) {
      if (v.kind != Value::Text) return Value::OfText("*", type.IsNational() ? 'n' : 'v');
      text = FirstUnits(text, length);
    }
    // Fixed-length types pad with spaces up to the length in units, so 'ab' as char(4) gives "ab
    // ".
    if ((type.name == "char" || type.name == "nchar") && type.length > 0)
      text.append(static_cast<size_t>(type.length) - std::min<size_t>(Units(text), type.length), ' ');
    return Value::OfText(text, type.IsNational() ? 'n' : 'v');
  }
  if (type.name == "uniqueidentifier") {
    std::string t(Trim(TextOf(v)));
    std::string hex;
    // Accepts 36 characters with dashes at 8, 13, 18 and 23 and hex digits elsewhere, optionally
    // inside braces; the result is upper case with no hint.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    bool ok = t.size() == 36;
    for (size_t i = 0; ok && i < t.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      ok = dash ? t[i] == '-' : std::isxdigit(static_cast<unsigned char>(t[i])) != 0;
    }
    if (!ok) Fail("Conversion failed when converting from a character string to uniqueidentifier.");
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Value::OfText(t);
  }
  // Any other type name returns the value unchanged.
  return v;
}

Value Assign(const Value& v, const ServerType& type) {
  if (v.kind == Value::Null || type.name.empty()) return v;
  if (type.IsText()) {
    // Unlike Convert, no length or MAX means no limit here, and date-hinted text is written in
    // style 0.
    std::string text = v.hint == 'd' ? DateToText(DateOf(v), 0, false) : TextOf(v);
    if (type.length > 0 && Units(text) > static_cast<size_t>(type.length)) {
      // Blanks past the length are cut without an error, as the server pads and trims.
      const std::string kept = FirstUnits(text, static_cast<size_t>(type.length));
      // Assignment fails only when something other than spaces would be cut, so "abc  " into
      // varchar(3) stores "abc" but "abcd" fails.
      if (text.find_first_not_of(' ', kept.size()) != std::string::npos)
        Fail("String or binary data would be truncated.");
      text = kept;
    }
    return Value::OfText(text, type.IsNational() ? 'n' : 'v');
  }
  // Date-hinted text goes straight to DateValue without being parsed again; every other case takes
  // Convert's rules.
  if (type.IsDate() && v.kind == Value::Text && v.hint == 'd') {
    const DateTimeParts p = DateOf(v);
    return DateValue(p, type);
  }
  return Convert(v, type);
}

Value Arithmetic(char op, const Value& a0, const Value& b0) {
  // Null on either side yields a Null value.
  if (a0.kind == Value::Null || b0.kind == Value::Null) return Value();
  Value a = a0, b = b0;
  const bool aText = a.kind == Value::Text && a.hint != 'd', bText = b.kind == Value::Text && b.hint != 'd';
  if (aText && bText) {
    // The concatenation is nvarchar when either side is, otherwise it keeps a's hint. The other
    // operators fail, and any op other than -, * or / is named modulo in the message.
    if (op == '+') return Value::OfText(a.text + b.text, a.hint == 'n' || b.hint == 'n' ? 'n' : a.hint);
    Fail("The data types " + std::string(TextTypeOf(a)) + " and " + TextTypeOf(b) +
         " are incompatible in the " +
         (op == '-'   ? "subtract"
          : op == '*' ? "multiply"
          : op == '/' ? "divide"
                      : "modulo") +
         " operator.");
  }
  // A date plus or minus a number of days; a date minus a date.
  const bool aDate = a.hint == 'd', bDate = b.hint == 'd';
  if ((aDate || bDate) && (op == '+' || op == '-')) {
    // Milliseconds on one linear scale from the civil day count, so dates and day offsets add
    // directly.
    auto ticks = [](const DateTimeParts& p) {
      return static_cast<double>(DaysFromCivil(p.year, p.month, p.day)) * 86400000.0 +
             ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
    };
    const DateTimeParts base = DateOf(aDate ? a : b);
    double ms;
    if (aDate && bDate) {
      if (op == '+') Fail("Operand data type datetime is invalid for add operator.");
      // A date minus a date is the span between them, read as a datetime counted from 1900 day 0;
      // date + date fails.
      ms = ticks(base) - ticks(DateOf(b)) + static_cast<double>(DaysFromCivil(1900, 1, 1)) * 86400000.0;
    } else {
      const Value& n = aDate ? b : a;
      // number - date fails, while number + date is allowed. The days go through CAST to float, so
      // 1.5 or '1.5' moves the date by 36 hours.
      if (!aDate && op == '-') Fail("Operand data type datetime is invalid for subtract operator.");
      ServerType f;
      f.name = "float";
      const double days = Convert(n, f).r;
      ms = ticks(base) + (op == '-' ? -days : days) * 86400000.0;
    }
    // floor keeps the time of day non-negative for negative day counts. Results outside the years
    // 1753 to 9999 fail as datetime overflow, and the result is always a datetime.
    const double dayCount = std::floor(ms / 86400000.0);
    const int64_t inDay = static_cast<int64_t>(std::llround(ms - dayCount * 86400000.0));
    DateTimeParts p;
    if (dayCount < static_cast<double>(DaysFromCivil(1753, 1, 1)) ||
        dayCount >= static_cast<double>(DaysFromCivil(10000, 1, 1)))
      Fail("Arithmetic overflow error converting expression to data type datetime.");
    rz::CivilFromDays(static_cast<int64_t>(dayCount), p.year, p.month, p.day);
    p.hour = static_cast<int>(inDay / 3600000);
    p.minute = static_cast<int>(inDay / 60000 % 60);
    p.second = static_cast<int>(inDay / 1000 % 60);
    p.millisecond = static_cast<int>(inDay % 1000);
    ServerType dt;
    dt.name = "datetime";
    return DateValue(p, dt);
  }
  // Text beside a number becomes the number's type.
  auto numberType = [](const Value& other) {
    ServerType t;
    t.name = other.kind == Value::Real                                           ? "float"
             : (other.hint == 'b' || other.i > INT32_MAX || other.i < INT32_MIN) ? "bigint"
                                                                                 : "int";
    return t;
  };
  // Text on one side takes the other side's type, b after a's conversion, so '5' + 2 is 7 and '10'
  // + 2.5 is 12.5; text that is no number fails as a CAST would.
  if (a.kind == Value::Text) a = Convert(a, numberType(b));
  if (b.kind == Value::Text) b = Convert(b, numberType(a));
  // A real on either side makes the whole operation real; the default case is %, done with fmod.
  if (a.kind == Value::Real || b.kind == Value::Real) {
    const double x = a.kind == Value::Real ? a.r : static_cast<double>(a.i);
    const double y = b.kind == Value::Real ? b.r : static_cast<double>(b.i);
    switch (op) {
      case '+':
        return Value::OfReal(x + y);
      case '-':
        return Value::OfReal(x - y);
      case '*':
        return Value::OfReal(x * y);
      case '/':
        if (y == 0) Fail("Divide by zero error encountered.");
        return Value::OfReal(x / y);
      default:
        if (y == 0) Fail("Divide by zero error encountered.");
        return Value::OfReal(std::fmod(x, y));
    }
  }
  // Computing in __int128 means even a bigint product cannot wrap before CheckedInteger.
  // 2147483647 + 1 fails as int but gives 2147483648 when either side is hinted bigint.
  const bool big = a.hint == 'b' || b.hint == 'b' || a.i > INT32_MAX || a.i < INT32_MIN || b.i > INT32_MAX ||
                   b.i < INT32_MIN;
  const std::string typeName = big ? "bigint" : "int";
  const __int128 x = a.i, y = b.i;
  __int128 r = 0;
  switch (op) {
    case '+':
      r = x + y;
      break;
    case '-':
      r = x - y;
      break;
    case '*':
      r = x * y;
      break;
    case '/':
      if (y == 0) Fail("Divide by zero error encountered.");
      // / and % truncate toward zero as C++ does: -7 / 2 is -3 and -7 % 2 is -1.
      r = x / y;
      break;
    default:
      if (y == 0) Fail("Divide by zero error encountered.");
      r = x % y;
      break;
  }
  Value out = Value::Of(CheckedInteger(r, typeName));
  out.hint = big ? 'b' : 'i';
  return out;
}

}  // namespace sqlite_dialect
