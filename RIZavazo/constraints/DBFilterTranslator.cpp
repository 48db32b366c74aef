/*
 * Turns date constraints and single date boundaries into readable filter text, with each
 * language's word order set by a subclass. TranslateDateConstraint translates the field name and
 * asks each boundary for its own text. That request comes back through DBFilterTranslatorWrapper
 * into TranslateDateBoundary of the shared translator for the language. TranslateDateBoundary
 * sends the unit types through GetLocalizedDateString and the virtual SpecialDate, Value0 and
 * ValueNon0 phrases, and prints absolute dates itself. The factory maps a resource language name
 * to a class, and the wrapper caches one translator per resolved language under a mutex.
 */
#include "RIZavazo/constraints/DBFilterTranslator.h"

#include <cstdlib>

#include "RIZavazo/constraints/RIZavazoTranslationHelper.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

namespace {

// Resource string IDs read through Text. The format strings behind kNotThanThis, kNotThanCount and
// kWithin get their arguments in the order each phrase method passes them.
constexpr unsigned kLanguageName = 189;
constexpr unsigned kAnd = 139;
// First of the unit names. GetLocalizedDateUnitString adds the type's distance from Year, so the
// unit types must map onto consecutive IDs starting here.
constexpr unsigned kUnitYear = 145;
constexpr unsigned kNotThanThis = 152;
constexpr unsigned kLater = 153;
constexpr unsigned kEarlier = 154;
constexpr unsigned kNotThanCount = 155;
constexpr unsigned kAgo = 156;
constexpr unsigned kAhead = 157;
constexpr unsigned kPlural = 158;
constexpr unsigned kToday = 197;
constexpr unsigned kYesterday = 198;
constexpr unsigned kThisWeek = 199;
constexpr unsigned kWithin = 200;

}  // namespace

// ---------------------------------------------------------------------------
// DBFilterTranslator

DBFilterTranslator::DBFilterTranslator(std::wstring languageName, rz::LANGID language)
    : m_languageName(std::move(languageName)), m_language(language), m_within(false) {}

DBFilterTranslator::~DBFilterTranslator() = default;

std::wstring DBFilterTranslator::ToString() const { return m_languageName; }

// Every phrase is read here. A translator made with language 0 therefore reads each string in the
// resource language that applies at the time of the call.
std::wstring DBFilterTranslator::Text(unsigned id) const { return rz::ResourceText(id, m_language); }

std::wstring DBFilterTranslator::TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                                         const CDateBoundary& to) {
  // The helper turns the internal field name into the display name used in every phrase below.
  CRIZavazoTranslationHelper* helper = CRIZavazoTranslationHelper::getRIZavazoTranslationHelper();
  // Only the Chinese and Japanese translators set m_within. For them, two boundaries naming the
  // same period collapse into one kWithin phrase. For example, from and to both being Day with
  // count 0 name "today" twice and read as one phrase.
  if (m_within) {
    std::wstring a, b;
    // Both calls are made: each fills its own period.
    const bool fromNamed = GetLocalizedDateString(a, from.GetType(), from.GetValue());
    const bool toNamed = GetLocalizedDateString(b, to.GetType(), to.GetValue());
    // Both must be named periods. A false return can still leave "3 <unit>" in a or b, so equal
    // counts such as -3 days on both sides do not count as a shared period.
    if (fromNamed && toNamed && a == b)
      return rz::Format(Text(kWithin).c_str(), helper->Translate(field.c_str(), m_language), a);
  }
  // The boundaries get the display name. Each boundary's ToString goes back through the wrapper to
  // TranslateDateBoundary.
  const std::wstring t = helper->Translate(field.c_str(), m_language);
  const std::wstring f = from.ToString(t, CDateBoundary::From, m_language);
  const std::wstring g = to.ToString(t, CDateBoundary::To, m_language);
  // With f "A" and g "B" the result is "A", the and-text, then "B". When one side is empty the
  // other is returned alone; when both are empty the result is empty.
  if (!f.empty() && !g.empty()) return f + Text(kAnd) + g;
  return f.empty() ? g : f;
}

std::wstring DBFilterTranslator::TranslateDateBoundary(std::wstring field,
                                                       CDateBoundary::DateBoundaryType type, double value,
                                                       CDateBoundary::BoundarySide side) {
  // Types with a unit name hold a relative count. Every other type holds an absolute automation
  // date or yields no text.
  if (!GetLocalizedDateUnitString(type).empty())
    return TranslateDateBoundaryWithUnit(field, type, value, side);
  const wchar_t* format = nullptr;
  switch (type) {
    case CDateBoundary::Date:
      format = L"'%m/%d/%Y'";
      break;
    case CDateBoundary::Time:
      format = L"'%H:%M:%S'";
      break;
    case CDateBoundary::DateTime:
      format = L"'%m/%d/%Y %H:%M:%S'";
      break;
    // None and any other type give no text, so TranslateDateConstraint drops that side.
    default:
      return L"";
  }
  // The value is the day number COleDateTime stores. An invalid status or empty formatted text
  // becomes the literal "Invalid DateTime".
  const COleDateTime dt(value);
  std::wstring text = dt.GetStatus() == COleDateTime::valid ? dt.Format(format) : L"";
  if (text.empty()) text = L"Invalid DateTime";
  // From gives ">=" and To gives "<=". For example, field Created, From and Date give
  // Created>='<mm/dd/yyyy>'.
  return rz::Format(L"%s%s=%s", field, side == CDateBoundary::From ? L">" : L"<", text);
}

bool DBFilterTranslator::GetLocalizedDateString(std::wstring& out, CDateBoundary::DateBoundaryType type,
                                                double value) {
  const std::wstring unit = GetLocalizedDateUnitString(type);
  if (unit.empty()) {
    out.clear();
    return false;
  }
  // The fraction is dropped toward zero, so -1.5 on Day counts as -1 and names yesterday.
  const int n = CDateBoundary::TruncateCount(value);
  // Only these three combinations return true. They are the periods that the m_within translators
  // may phrase as a whole.
  if (type == CDateBoundary::Week && n == 0) {
    out = Text(kThisWeek);
    return true;
  }
  if (type == CDateBoundary::Day && n == 0) {
    out = Text(kToday);
    return true;
  }
  if (type == CDateBoundary::Day && n == -1) {
    out = Text(kYesterday);
    return true;
  }
  // The count is printed without its sign, since DirectionWord supplies the direction. For count 0
  // on other unit types, out keeps what the caller passed in.
  if (n != 0) out = rz::Format(L"%d %s", std::llabs(static_cast<long long>(n)), unit);
  return false;
}

std::wstring DBFilterTranslator::TranslateDateBoundaryWithUnit(std::wstring field,
                                                               CDateBoundary::DateBoundaryType type,
                                                               double value,
                                                               CDateBoundary::BoundarySide side) {
  std::wstring s;
  // GetLocalizedDateString runs first and fills s. Named periods only go to SpecialDate when
  // m_within is set, so the base class sends "today" to Value0 and "yesterday" to ValueNon0 like
  // any other count.
  if (GetLocalizedDateString(s, type, value) && m_within)
    return TranslateDateBoundarySpecialDate(field, s, side);
  if (CDateBoundary::TruncateCount(value) == 0) return TranslateDateBoundaryValue0(field, type, side);
  return TranslateDateBoundaryValueNon0(field, type, value, side);
}

std::wstring DBFilterTranslator::TranslateDateBoundarySpecialDate(std::wstring, std::wstring,
                                                                  CDateBoundary::BoundarySide) {
  // The base class has no such phrase. It is reached only with m_within set, which the base
  // constructor never does.
  return L"";
}

std::wstring DBFilterTranslator::TranslateDateBoundaryValue0(std::wstring field,
                                                             CDateBoundary::DateBoundaryType type,
                                                             CDateBoundary::BoundarySide side) {
  // For example, Day and To fill kNotThanThis with the field, the later-word and the day unit
  // name.
  return rz::Format(Text(kNotThanThis).c_str(), field, ComparisonWord(side),
                    GetLocalizedDateUnitString(type));
}

std::wstring DBFilterTranslator::TranslateDateBoundaryValueNon0(std::wstring field,
                                                                CDateBoundary::DateBoundaryType type,
                                                                double value,
                                                                CDateBoundary::BoundarySide side) {
  // For example, value -3.8 on Day gives n 3. The plural suffix is added because n > 1, and the
  // negative value picks the ago-word. A count of 1 gets no plural suffix.
  const long long n = std::llabs(static_cast<long long>(CDateBoundary::TruncateCount(value)));
  return rz::Format(Text(kNotThanCount).c_str(), field, ComparisonWord(side), n,
                    GetLocalizedDateUnitString(type), n > 1 ? Text(kPlural) : std::wstring(),
                    DirectionWord(value));
}

std::wstring DBFilterTranslator::GetLocalizedDateUnitString(CDateBoundary::DateBoundaryType type) const {
  // This relies on the unit types being declared from Year to Week. An empty result is what marks
  // a type as absolute for TranslateDateBoundary.
  if (type < CDateBoundary::Year || type > CDateBoundary::Week) return L"";
  return Text(kUnitYear + static_cast<unsigned>(type - CDateBoundary::Year));
}

std::wstring DBFilterTranslator::ComparisonWord(CDateBoundary::BoundarySide side) const {
  // An upper (To) boundary reads as "not later than", a lower (From) one as "not earlier than".
  return Text(side == CDateBoundary::To ? kLater : kEarlier);
}

std::wstring DBFilterTranslator::DirectionWord(double value) const {
  // A count of 0 takes the ahead-word.
  return Text(value >= 0 ? kAhead : kAgo);
}

std::wstring DBFilterTranslator::PeriodOfZero(CDateBoundary::DateBoundaryType type) {
  std::wstring period;
  // With value 0, Week names this week and Day names today. Other types leave period empty, so the
  // unit name is used, e.g. the month unit for Month.
  GetLocalizedDateString(period, type, 0);
  return period.empty() ? GetLocalizedDateUnitString(type) : period;
}

// ---------------------------------------------------------------------------
// Chinese: "<field> not <earlier/later> than <period>"

DBFilterTranslator_CN::DBFilterTranslator_CN(rz::LANGID language) : DBFilterTranslator(L"Chinese", language) {
  // Enables both the within collapsing in TranslateDateConstraint and the SpecialDate route in
  // TranslateDateBoundaryWithUnit.
  m_within = true;
}

std::wstring DBFilterTranslator_CN::TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                                     CDateBoundary::BoundarySide side) {
  // The named period takes the count slot and the direction slot stays empty, so "today" stands
  // where "3 days ago" would.
  return rz::Format(Text(kNotThanCount).c_str(), field, ComparisonWord(side), period, L"");
}

std::wstring DBFilterTranslator_CN::TranslateDateBoundaryValue0(std::wstring field,
                                                                CDateBoundary::DateBoundaryType type,
                                                                CDateBoundary::BoundarySide side) {
  return rz::Format(Text(kNotThanThis).c_str(), field, ComparisonWord(side), PeriodOfZero(type));
}

std::wstring DBFilterTranslator_CN::TranslateDateBoundaryValueNon0(std::wstring field,
                                                                   CDateBoundary::DateBoundaryType type,
                                                                   double value,
                                                                   CDateBoundary::BoundarySide side) {
  std::wstring s;
  // The return value is ignored. Named periods were already routed to SpecialDate because m_within
  // is set, so s holds the unsigned count and the unit.
  GetLocalizedDateString(s, type, value);
  return rz::Format(Text(kNotThanCount).c_str(), field, ComparisonWord(side), s, DirectionWord(value));
}

// ---------------------------------------------------------------------------
// Japanese: "<field> is not <earlier/later> than <period>", the comparison last

DBFilterTranslator_JP::DBFilterTranslator_JP(rz::LANGID language)
    : DBFilterTranslator(L"Japanese", language) {
  m_within = true;
}

std::wstring DBFilterTranslator_JP::TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                                     CDateBoundary::BoundarySide side) {
  // Same format string as the Chinese phrase, with the arguments ordered so the comparison word
  // comes last.
  return rz::Format(Text(kNotThanCount).c_str(), field, period, L"", ComparisonWord(side));
}

std::wstring DBFilterTranslator_JP::TranslateDateBoundaryValue0(std::wstring field,
                                                                CDateBoundary::DateBoundaryType type,
                                                                CDateBoundary::BoundarySide side) {
  return rz::Format(Text(kNotThanThis).c_str(), field, PeriodOfZero(type), ComparisonWord(side));
}

std::wstring DBFilterTranslator_JP::TranslateDateBoundaryValueNon0(std::wstring field,
                                                                   CDateBoundary::DateBoundaryType type,
                                                                   double value,
                                                                   CDateBoundary::BoundarySide side) {
  std::wstring s;
  GetLocalizedDateString(s, type, value);
  // Period, then direction, then comparison: the same slots as the Chinese ValueNon0 in Japanese
  // order.
  return rz::Format(Text(kNotThanCount).c_str(), field, s, DirectionWord(value), ComparisonWord(side));
}

// ---------------------------------------------------------------------------
// DBFilterTranslatorFactory

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorFactory::CreateTranslator() {
  // The name is read with language 0, and the translator is made with language 0, so its texts
  // follow the resource language of each call.
  return CreateTranslator(rz::ResourceText(kLanguageName, 0));
}

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorFactory::CreateTranslator(rz::LANGID language) {
  // Resolved before the lookup, so a 0 is fixed to one concrete language for the translator's
  // lifetime.
  language = rz::ResolveLanguage(language);
  return CreateTranslator(rz::ResourceText(kLanguageName, language), language);
}

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorFactory::CreateTranslator(
    const std::wstring& languageName, rz::LANGID language) {
  // Matching ignores case, e.g. "chinese" also picks the Chinese class.
  if (rz::EqualsNoCase(languageName, L"Chinese")) return std::make_shared<DBFilterTranslator_CN>(language);
  if (rz::EqualsNoCase(languageName, L"Japanese")) return std::make_shared<DBFilterTranslator_JP>(language);
  for (const wchar_t* name : {L"Spanish", L"English", L"French", L"German", L"Italian", L"Russian"}) {
    // The stored name is the list's spelling, not the caller's.
    if (rz::EqualsNoCase(languageName, name)) return std::make_shared<DBFilterTranslator>(name, language);
  }
  // An unknown name still gets a working base translator, with its texts in language.
  return std::make_shared<DBFilterTranslator>(L"Unknown", language);
}

// ---------------------------------------------------------------------------
// DBFilterTranslatorWrapper

std::mutex DBFilterTranslatorWrapper::s_mutex;
// Read and written only while s_mutex is held.
std::map<rz::LANGID, std::shared_ptr<DBFilterTranslator>> DBFilterTranslatorWrapper::s_translators;

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorWrapper::GetDBFilterTranslator(rz::LANGID language) {
  language = rz::ResolveLanguage(language);
  // The lock is held through creation, so concurrent first calls for one language make only one
  // translator.
  std::lock_guard<std::mutex> lock(s_mutex);
  // operator[] inserts an empty pointer on first use, which the next line fills. References into a
  // std::map stay valid across later inserts.
  std::shared_ptr<DBFilterTranslator>& translator = s_translators[language];
  if (!translator) translator = DBFilterTranslatorFactory::CreateTranslator(language);
  return translator;
}

void DBFilterTranslatorWrapper::Release() {
  std::lock_guard<std::mutex> lock(s_mutex);
  // Callers still holding a shared_ptr keep that translator alive; only the cache entries go.
  s_translators.clear();
}

std::wstring DBFilterTranslatorWrapper::TranslateDateBoundary(std::wstring field,
                                                              CDateBoundary::DateBoundaryType type,
                                                              double value, CDateBoundary::BoundarySide side,
                                                              rz::LANGID language) {
  // The field is already a display name here; it is not translated again.
  return GetDBFilterTranslator(language)->TranslateDateBoundary(std::move(field), type, value, side);
}

std::wstring DBFilterTranslatorWrapper::TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                                                const CDateBoundary& to,
                                                                rz::LANGID language) {
  return GetDBFilterTranslator(language)->TranslateDateConstraint(std::move(field), from, to);
}
