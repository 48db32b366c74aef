/*
 * The constructor makes one empty key/text table per resource language, and InitTranslationMap
 * fills a table from kRows on its first use. Translate and GetKey then look up the two directions
 * of that table, falling back to their input. The map of entries never changes after construction,
 * so only the fill needs synchronizing.
 */
#include "RIZavazo/constraints/RIZavazoTranslationHelper.h"

#include <mutex>
#include <optional>

namespace {

struct Row {
  const wchar_t* key;
  unsigned id;
};

// In table order; a key that occurs twice takes the text of its last row.
constexpr Row kRows[] = {
    {L"City", 135},           {L"Gender", 136},        {L"Male", 162},           {L"Female", 163},
    {L"RefPhys", 164},        {L"State", 165},         {L"Country", 166},        {L"ZIP", 167},
    {L"BillingID", 168},      {L"Creator", 169},       {L"ToBeReviewedBy", 171}, {L"StudyName", 172},
    {L"study", 173},          {L"StudyTypeName", 174}, {L"CreationTime", 194},   {L"PatientGUID", 190},
    {L"ToBeReviewedBy", 191}, {L"Reviewer", 192},      {L"StudyName", 193},      {L"OrderName", 195},
    {L"VisitName", 196},
};

}  // namespace

struct CRIZavazoTranslationHelper::LanguageMaps {
  std::once_flag filled;
  Maps maps;
};

CRIZavazoTranslationHelper::CRIZavazoTranslationHelper() {
  for (rz::LANGID language : rz::ResourceLanguages())
    m_languages.emplace(language, std::make_unique<LanguageMaps>());
}

CRIZavazoTranslationHelper::~CRIZavazoTranslationHelper() = default;

CRIZavazoTranslationHelper* CRIZavazoTranslationHelper::getRIZavazoTranslationHelper() {
  // Subclassing only to reach the protected constructor.
  struct Instance : CRIZavazoTranslationHelper {};
  // A function-local static is built once even when first calls race, and it lives until static
  // destruction.
  static Instance instance;
  return &instance;
}

const CRIZavazoTranslationHelper::Maps& CRIZavazoTranslationHelper::InitTranslationMap(rz::LANGID language) {
  auto it = m_languages.find(rz::ResolveLanguage(language));
  // A language without its own entry uses the English table.
  if (it == m_languages.end()) it = m_languages.find(rz::kLangEnglish);
  LanguageMaps& entry = *it->second;
  // call_once fills each table exactly once, and concurrent callers block until the fill ends. The
  // lambda loads with the entry's own language, so a request for 0 fills the resolved language's
  // table.
  std::call_once(entry.filled, [&entry, language = it->first] {
    for (const Row& row : kRows) {
      const std::optional<std::wstring> text = rz::LoadResString(row.id, language);
      // A row whose string is missing is skipped, so Translate of that key returns the key
      // unchanged.
      if (!text) continue;
      entry.maps.keyToText[row.key] = *text;
      // When two keys share one text, GetKey returns the key of the later row.
      entry.maps.textToKey[*text] = row.key;
    }
  });
  return entry.maps;
}

std::wstring CRIZavazoTranslationHelper::Translate(const wchar_t* key, rz::LANGID language) {
  if (!key) return L"";
  const Maps& maps = InitTranslationMap(language);
  const auto it = maps.keyToText.find(key);
  return it == maps.keyToText.end() ? std::wstring(key) : it->second;
}

std::wstring CRIZavazoTranslationHelper::GetKey(const wchar_t* text, rz::LANGID language) {
  if (!text) return L"";
  const Maps& maps = InitTranslationMap(language);
  const auto it = maps.textToKey.find(text);
  return it == maps.textToKey.end() ? std::wstring(text) : it->second;
}

_variant_t CRIZavazoTranslationHelper::TranslateV(const _variant_t& value, rz::LANGID language) {
  if (value.vt() == VT_BSTR && !value.bstrVal().empty())
    return _variant_t(Translate(value.bstrVal().c_str(), language));
  return value;
}

std::wstring CRIZavazoTranslationHelper::Translate(const wchar_t* key) { return Translate(key, 0); }

std::wstring CRIZavazoTranslationHelper::GetKey(const wchar_t* text) { return GetKey(text, 0); }

_variant_t CRIZavazoTranslationHelper::TranslateV(const _variant_t& value) { return TranslateV(value, 0); }
