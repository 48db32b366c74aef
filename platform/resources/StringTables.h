// The string tables of the library, one per carried language. Internal to
// platform/resources; the rest of the library reads them through
// LoadResString (Resources.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/resources/Resources.h"

namespace rz::resources {

// One string of a table. Tables are sorted by id, ids unique.
struct StringEntry {
  uint16_t id;
  const wchar_t* text;  // static storage, never null
};

struct LanguageTable {
  LANGID language;
  std::span<const StringEntry> strings;
};

// The eight tables, sorted by language id.
std::span<const LanguageTable> LanguageTables();

}  // namespace rz::resources
