// Chooses the sorting method of a resource language.
#pragma once

#include <string>

#include "RIZavazo/listing/SortingMethod.h"
#include "platform/Export.h"

class RZ_API CLanguagesSortingFactory {
 public:
  virtual ~CLanguagesSortingFactory() = default;

  // The method for `language`, an English language name as string resource
  // 189 holds it ("Chinese", "English", ...): the process-wide ChineseSorting
  // instance (created on first request, never destroyed) for "Chinese" in any
  // letter case, null for every other language. The result is borrowed.
  static SortingMethod* GetCurLanSortingMethod(std::wstring language);
};
