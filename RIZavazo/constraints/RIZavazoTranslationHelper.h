// CRIZavazoTranslationHelper: display words for the internal names of fields
// and values ("CreationTime", "Male", "RefPhys", ...), taken from the
// library's string resources.
//
// One instance per process, reached through getRIZavazoTranslationHelper();
// it lives until the library is unloaded. Each resource language has its own
// table, filled once on its first use; lookups then run without locks. All
// operations may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/com/Variant.h"
#include "platform/resources/Resources.h"

class RZ_API CRIZavazoTranslationHelper {
 public:
  CRIZavazoTranslationHelper(const CRIZavazoTranslationHelper&) = delete;
  CRIZavazoTranslationHelper& operator=(const CRIZavazoTranslationHelper&) = delete;
  virtual ~CRIZavazoTranslationHelper();

  // The display word of `key` in `language` (0: the current resource
  // language); `key` itself when the table has no such key; empty for null.
  // Keys compare exactly.
  std::wstring Translate(const wchar_t* key, rz::LANGID language);
  // The key whose display word in `language` is `text`, or `text` itself;
  // empty for null.
  std::wstring GetKey(const wchar_t* text, rz::LANGID language);
  // A non-empty text value translated with Translate; any other value
  // (an empty text included) returned as it is.
  _variant_t TranslateV(const _variant_t& value, rz::LANGID language);

  // The same in the current resource language.
  virtual std::wstring Translate(const wchar_t* key);
  virtual std::wstring GetKey(const wchar_t* text);
  virtual _variant_t TranslateV(const _variant_t& value);

  // The process-wide instance (never null); created on first call.
  static CRIZavazoTranslationHelper* getRIZavazoTranslationHelper();

 protected:
  CRIZavazoTranslationHelper();

  struct Maps {
    std::map<std::wstring, std::wstring> keyToText;
    std::map<std::wstring, std::wstring> textToKey;
  };
  // The tables of `language` (0: the current resource language), filled on
  // first use.
  const Maps& InitTranslationMap(rz::LANGID language);

 private:
  struct LanguageMaps;
  // One entry per carried language, made in the constructor and never
  // added to afterwards, so that lookups need no lock.
  std::map<rz::LANGID, std::unique_ptr<LanguageMaps>> m_languages;
};
