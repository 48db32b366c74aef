// The JSON both programs write: rizavazo-list's --format json and every
// answer of rizavazo-view. Values are made with nlohmann::json (keys kept in
// the order they are set) and turned into text by DumpJson alone.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/com/Variant.h"

namespace rzhost {

using Json = nlohmann::ordered_json;

// A value of the database as JSON: null for NULL and empty, true/false, a
// number for the numeric types (null when not finite), else a string of its
// cell text (dates as "YYYY-MM-DD HH:MM:SS").
Json JsonValue(const _variant_t& value);

// `value` as compact UTF-8 text. Bytes that are not UTF-8 become U+FFFD;
// besides the escapes JSON requires, DEL, the C1 controls and U+2028/U+2029
// are written as \uXXXX, so that neither a terminal nor a script reading
// the text takes them for commands or line ends.
std::string DumpJson(const Json& value);

}  // namespace rzhost
