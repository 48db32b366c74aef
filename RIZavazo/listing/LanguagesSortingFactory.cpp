#include "RIZavazo/listing/LanguagesSortingFactory.h"

#include "RIZavazo/listing/ChineseSorting.h"
#include "platform/text/WString.h"

SortingMethod* CLanguagesSortingFactory::GetCurLanSortingMethod(std::wstring language) {
  if (!rz::EqualsNoCase(language, L"Chinese")) return nullptr;
  // Created on first request and kept for the life of the process.
  static ChineseSorting* const s_chinese = new ChineseSorting();
  return s_chinese;
}
