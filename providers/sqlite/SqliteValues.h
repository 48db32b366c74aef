// Values between SQLite and variants: the variant type of a declared column
// type, a column of the current row as a variant, and variants and command
// parameters bound to a statement's markers. Internal to the SQLite provider.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/com/Variant.h"

namespace sqlite_provider {

// True when a declared column type holds dates (it names DATE or TIMESTAMP).
bool IsDateType(const char* declared);
// The variant type of a declared column type; VT_EMPTY when it says none.
VARTYPE DeclaredVarType(const char* declared);

// Column `column` of the statement's current row. In a date column
// (`isDate`) a number is an automation day count and text that parses is a
// date; other text stays text.
_variant_t ReadValue(sqlite3_stmt* stmt, int column, bool isDate);

// Binds a value by its own variant type; SQLite's result code.
int BindVariant(sqlite3_stmt* stmt, int index, const _variant_t& v);

// Binds a command parameter (the seam has converted it to its declared type
// already); throws _com_error when SQLite refuses it.
void BindParameter(sqlite3* db, sqlite3_stmt* stmt, int index, const ado::provider::ParamBinding& p);

// Binds the statement's share of a batch's parameters: its markers take
// params[first], params[first + 1], ... Throws _com_error when a value is
// missing or SQLite refuses one.
void BindShare(sqlite3* db, sqlite3_stmt* stmt, const std::vector<ado::provider::ParamBinding>& params,
               int first);

}  // namespace sqlite_provider
