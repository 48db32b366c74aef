// Values between SQLite and variants (see SqliteValues.h).
#include "providers/sqlite/SqliteValues.h"

#include <cctype>
#include <string>

#include "platform/text/WString.h"
#include "providers/sqlite/SqliteHandles.h"

namespace sqlite_provider {

using ado::provider::ParamBinding;

namespace {

// Converts the wide text to UTF-8 and binds it with SQLITE_TRANSIENT, which makes SQLite copy the
// bytes; the local utf8 buffer dies when this returns.
void BindText(sqlite3_stmt* stmt, int index, const std::wstring& text) {
  const std::string utf8 = rz::ToUtf8(text);
  sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

// Case-insensitive substring test, so "datetime2", "Date" and "TIMESTAMP WITH TIME ZONE" all
// count; a null declaration counts as not a date.
bool IsDateType(const char* declared) {
  if (!declared) return false;
  std::string t(declared);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t.find("DATE") != std::string::npos || t.find("TIMESTAMP") != std::string::npos;
}

// The order of the substring tests decides ties. Dates come first, then BIGINT before INT, because
// "BIGINT" also contains "INT"; so "TINYINT" and "SMALLINT" give VT_I4 and "BIGINT" gives VT_I8.
// "NVARCHAR(50)" gives VT_BSTR and "DOUBLE PRECISION" gives VT_R8. Null, empty or unmatched
// declarations give VT_EMPTY.
VARTYPE DeclaredVarType(const char* declared) {
  if (!declared || !*declared) return VT_EMPTY;
  std::string t(declared);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (IsDateType(declared)) return VT_DATE;
  if (t.find("BIGINT") != std::string::npos) return VT_I8;
  if (t.find("INT") != std::string::npos) return VT_I4;
  if (t.find("BIT") != std::string::npos || t.find("BOOL") != std::string::npos) return VT_BOOL;
  if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
      t.find("CLOB") != std::string::npos || t.find("GUID") != std::string::npos ||
      t.find("UNIQUEIDENTIFIER") != std::string::npos)
    return VT_BSTR;
  if (t.find("BLOB") != std::string::npos || t.find("BINARY") != std::string::npos ||
      t.find("IMAGE") != std::string::npos)
    return VT_ARRAY | VT_UI1;
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos || t.find("NUMERIC") != std::string::npos ||
      t.find("DECIMAL") != std::string::npos || t.find("MONEY") != std::string::npos)
    return VT_R8;
  return VT_EMPTY;
}

// Chooses the variant by the storage class SQLite reports for this row's value, not by the
// declared type, so one column can yield different variant types from row to row.
_variant_t ReadValue(sqlite3_stmt* stmt, int column, bool isDate) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return _variant_t::Null();
    case SQLITE_INTEGER: {
      const sqlite3_int64 v = sqlite3_column_int64(stmt, column);
      if (isDate) return _variant_t::Date(static_cast<double>(v));
      return _variant_t(static_cast<long>(v));
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, column);
      if (isDate) return _variant_t::Date(v);
      return _variant_t(v);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The byte count is read after sqlite3_column_text, so it counts the UTF-8 form just
      // produced; a null text pointer is read as empty.
      const int bytes = sqlite3_column_bytes(stmt, column);
      std::wstring value = rz::FromUtf8(std::string_view(text ? text : "", static_cast<size_t>(bytes)));
      if (isDate) {
        COleDateTime date;
        if (date.ParseDateTime(value)) return _variant_t(date);
      }
      return _variant_t(std::move(value));
    }
    // Only a blob remains; its bytes are copied into the variant's vector here, before the
    // statement moves on.
    default: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      const int bytes = sqlite3_column_bytes(stmt, column);
      return _variant_t(std::vector<uint8_t>(data, data + bytes));
    }
  }
}

// Binds a value by its own variant type.
int BindVariant(sqlite3_stmt* stmt, int index, const _variant_t& v) {
  // Dates are bound as ISO text, which ReadValue turns back into a date when the column is
  // declared as a date; any type without a case here is bound as its string form.
  switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return sqlite3_bind_null(stmt, index);
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_BOOL:
      return sqlite3_bind_int64(stmt, index, v.ToInt64());
    case VT_R4:
    case VT_R8:
    case VT_CY:
      return sqlite3_bind_double(stmt, index, v.ToDouble());
    case VT_DATE:
      BindText(stmt, index, COleDateTime(v.date()).ToIsoString());
      return SQLITE_OK;
    case VT_ARRAY | VT_UI1:
      return sqlite3_bind_blob64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_TRANSIENT);
    default:
      BindText(stmt, index, v.ToString());
      return SQLITE_OK;
  }
}

// The seam has given the parameter its declared type already (ParamBinding),
// so it binds by its own variant type.
void BindParameter(sqlite3* db, sqlite3_stmt* stmt, int index, const ParamBinding& p) {
  // Any result other than SQLITE_OK goes to ThrowSqlite with the connection, so a refusal such as
  // an out-of-range index surfaces as an exception.
  const int rc = BindVariant(stmt, index, p.value);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

// SQLite numbers markers from 1, so marker j+1 takes params[first + j]; with first = 3 and two
// markers, the statement binds params[3] and params[4]. Running out of params first throws
// DB_E_ERRORSINCOMMAND, and params past the last marker are not touched here.
void BindShare(sqlite3* db, sqlite3_stmt* stmt, const std::vector<ParamBinding>& params, int first) {
  const int markers = sqlite3_bind_parameter_count(stmt);
  for (int j = 0; j < markers; ++j) {
    const size_t index = static_cast<size_t>(first) + static_cast<size_t>(j);
    if (index >= params.size())
      throw _com_error(DB_E_ERRORSINCOMMAND, L"No value given for one or more required parameters.");
    BindParameter(db, stmt, j + 1, params[index]);
  }
}

}  // namespace sqlite_provider
