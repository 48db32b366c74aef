#include "RIZavazo/constraints/DBFilterTranslator.h"

#include <cstdlib>

#include "RIZavazo/constraints/RIZavazoTranslationHelper.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

namespace {

// String `id` of the resource language; the English text should a language
// lack it.
std::wstring Res(unsigned id) {
  if (std::optional<std::wstring> text = rz::LoadResString(id)) return *text;
  return rz::LoadResString(id, rz::kLangEnglish).value_or(L"");
}

constexpr unsigned kAnd = 139;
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

DBFilterTranslator::DBFilterTranslator(std::wstring languageName)
    : m_languageName(std::move(languageName)), m_within(false) {}

DBFilterTranslator::~DBFilterTranslator() = default;

std::wstring DBFilterTranslator::ToString() const { return m_languageName; }

std::wstring DBFilterTranslator::TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                                         const CDateBoundary& to) {
  CRIZavazoTranslationHelper* helper = CRIZavazoTranslationHelper::getRIZavazoTranslationHelper();
  if (m_within) {
    std::wstring a, b;
    // Both calls are made: each fills its own period.
    const bool fromNamed = GetLocalizedDateString(a, from.GetType(), from.GetValue());
    const bool toNamed = GetLocalizedDateString(b, to.GetType(), to.GetValue());
    if (fromNamed && toNamed && a == b)
      return rz::Format(Res(kWithin).c_str(), helper->Translate(field.c_str()), a);
  }
  const std::wstring t = helper->Translate(field.c_str());
  const std::wstring f = from.ToString(t, CDateBoundary::From);
  const std::wstring g = to.ToString(t, CDateBoundary::To);
  if (!f.empty() && !g.empty()) return f + Res(kAnd) + g;
  return f.empty() ? g : f;
}

std::wstring DBFilterTranslator::TranslateDateBoundary(std::wstring field,
                                                       CDateBoundary::DateBoundaryType type, double value,
                                                       CDateBoundary::BoundarySide side) {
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
    default:
      return L"";
  }
  const COleDateTime dt(value);
  std::wstring text = dt.GetStatus() == COleDateTime::valid ? dt.Format(format) : L"";
  if (text.empty()) text = L"Invalid DateTime";
  return rz::Format(L"%s%s=%s", field, side == CDateBoundary::From ? L">" : L"<", text);
}

bool DBFilterTranslator::GetLocalizedDateString(std::wstring& out, CDateBoundary::DateBoundaryType type,
                                                double value) {
  const std::wstring unit = GetLocalizedDateUnitString(type);
  if (unit.empty()) {
    out.clear();
    return false;
  }
  const int n = CDateBoundary::TruncateCount(value);
  if (type == CDateBoundary::Week && n == 0) {
    out = Res(kThisWeek);
    return true;
  }
  if (type == CDateBoundary::Day && n == 0) {
    out = Res(kToday);
    return true;
  }
  if (type == CDateBoundary::Day && n == -1) {
    out = Res(kYesterday);
    return true;
  }
  if (n != 0) out = rz::Format(L"%d %s", std::llabs(static_cast<long long>(n)), unit);
  return false;
}

std::wstring DBFilterTranslator::TranslateDateBoundaryWithUnit(std::wstring field,
                                                               CDateBoundary::DateBoundaryType type,
                                                               double value,
                                                               CDateBoundary::BoundarySide side) {
  std::wstring s;
  if (GetLocalizedDateString(s, type, value) && m_within)
    return TranslateDateBoundarySpecialDate(field, s, side);
  if (CDateBoundary::TruncateCount(value) == 0) return TranslateDateBoundaryValue0(field, type, side);
  return TranslateDateBoundaryValueNon0(field, type, value, side);
}

std::wstring DBFilterTranslator::TranslateDateBoundarySpecialDate(std::wstring, std::wstring,
                                                                  CDateBoundary::BoundarySide) {
  return L"";
}

std::wstring DBFilterTranslator::TranslateDateBoundaryValue0(std::wstring field,
                                                             CDateBoundary::DateBoundaryType type,
                                                             CDateBoundary::BoundarySide side) {
  return rz::Format(Res(kNotThanThis).c_str(), field, ComparisonWord(side), GetLocalizedDateUnitString(type));
}

std::wstring DBFilterTranslator::TranslateDateBoundaryValueNon0(std::wstring field,
                                                                CDateBoundary::DateBoundaryType type,
                                                                double value,
                                                                CDateBoundary::BoundarySide side) {
  const long long n = std::llabs(static_cast<long long>(CDateBoundary::TruncateCount(value)));
  return rz::Format(Res(kNotThanCount).c_str(), field, ComparisonWord(side), n,
                    GetLocalizedDateUnitString(type), n > 1 ? Res(kPlural) : std::wstring(),
                    DirectionWord(value));
}

std::wstring DBFilterTranslator::GetLocalizedDateUnitString(CDateBoundary::DateBoundaryType type) const {
  if (type < CDateBoundary::Year || type > CDateBoundary::Week) return L"";
  return Res(kUnitYear + static_cast<unsigned>(type - CDateBoundary::Year));
}

std::wstring DBFilterTranslator::ComparisonWord(CDateBoundary::BoundarySide side) {
  return Res(side == CDateBoundary::To ? kLater : kEarlier);
}

std::wstring DBFilterTranslator::DirectionWord(double value) { return Res(value >= 0 ? kAhead : kAgo); }

std::wstring DBFilterTranslator::PeriodOfZero(CDateBoundary::DateBoundaryType type) {
  std::wstring period;
  GetLocalizedDateString(period, type, 0);
  return period.empty() ? GetLocalizedDateUnitString(type) : period;
}

// ---------------------------------------------------------------------------
// Chinese: "<field> not <earlier/later> than <period>"

DBFilterTranslator_CN::DBFilterTranslator_CN() : DBFilterTranslator(L"Chinese") { m_within = true; }

std::wstring DBFilterTranslator_CN::TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                                     CDateBoundary::BoundarySide side) {
  return rz::Format(Res(kNotThanCount).c_str(), field, ComparisonWord(side), period, L"");
}

std::wstring DBFilterTranslator_CN::TranslateDateBoundaryValue0(std::wstring field,
                                                                CDateBoundary::DateBoundaryType type,
                                                                CDateBoundary::BoundarySide side) {
  return rz::Format(Res(kNotThanThis).c_str(), field, ComparisonWord(side), PeriodOfZero(type));
}

std::wstring DBFilterTranslator_CN::TranslateDateBoundaryValueNon0(std::wstring field,
                                                                   CDateBoundary::DateBoundaryType type,
                                                                   double value,
                                                                   CDateBoundary::BoundarySide side) {
  std::wstring s;
  GetLocalizedDateString(s, type, value);
  return rz::Format(Res(kNotThanCount).c_str(), field, ComparisonWord(side), s, DirectionWord(value));
}

// ---------------------------------------------------------------------------
// Japanese: "<field> is not <earlier/later> than <period>", the comparison last

DBFilterTranslator_JP::DBFilterTranslator_JP() : DBFilterTranslator(L"Japanese") { m_within = true; }

std::wstring DBFilterTranslator_JP::TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                                     CDateBoundary::BoundarySide side) {
  return rz::Format(Res(kNotThanCount).c_str(), field, period, L"", ComparisonWord(side));
}

std::wstring DBFilterTranslator_JP::TranslateDateBoundaryValue0(std::wstring field,
                                                                CDateBoundary::DateBoundaryType type,
                                                                CDateBoundary::BoundarySide side) {
  return rz::Format(Res(kNotThanThis).c_str(), field, PeriodOfZero(type), ComparisonWord(side));
}

std::wstring DBFilterTranslator_JP::TranslateDateBoundaryValueNon0(std::wstring field,
                                                                   CDateBoundary::DateBoundaryType type,
                                                                   double value,
                                                                   CDateBoundary::BoundarySide side) {
  std::wstring s;
  GetLocalizedDateString(s, type, value);
  return rz::Format(Res(kNotThanCount).c_str(), field, s, DirectionWord(value), ComparisonWord(side));
}

// ---------------------------------------------------------------------------
// DBFilterTranslatorFactory

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorFactory::CreateTranslator() {
  return CreateTranslator(Res(189));
}

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorFactory::CreateTranslator(
    const std::wstring& languageName) {
  if (rz::EqualsNoCase(languageName, L"Chinese")) return std::make_shared<DBFilterTranslator_CN>();
  if (rz::EqualsNoCase(languageName, L"Japanese")) return std::make_shared<DBFilterTranslator_JP>();
  for (const wchar_t* name : {L"Spanish", L"English", L"French", L"German", L"Italian", L"Russian"}) {
    if (rz::EqualsNoCase(languageName, name)) return std::make_shared<DBFilterTranslator>(name);
  }
  return std::make_shared<DBFilterTranslator>(L"Unknown");
}

// ---------------------------------------------------------------------------
// DBFilterTranslatorWrapper

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorWrapper::m_staticTranslator;
std::mutex DBFilterTranslatorWrapper::s_mutex;
std::wstring DBFilterTranslatorWrapper::s_madeFor;

std::shared_ptr<DBFilterTranslator> DBFilterTranslatorWrapper::GetDBFilterTranslator() {
  const std::wstring language = Res(189);
  std::lock_guard<std::mutex> lock(s_mutex);
  if (!m_staticTranslator || language != s_madeFor) {
    m_staticTranslator = DBFilterTranslatorFactory::CreateTranslator();
    s_madeFor = language;
  }
  return m_staticTranslator;
}

void DBFilterTranslatorWrapper::Release() {
  std::lock_guard<std::mutex> lock(s_mutex);
  m_staticTranslator.reset();
  s_madeFor.clear();
}

std::wstring DBFilterTranslatorWrapper::TranslateDateBoundary(std::wstring field,
                                                              CDateBoundary::DateBoundaryType type,
                                                              double value,
                                                              CDateBoundary::BoundarySide side) {
  return GetDBFilterTranslator()->TranslateDateBoundary(std::move(field), type, value, side);
}

std::wstring DBFilterTranslatorWrapper::TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                                                const CDateBoundary& to) {
  return GetDBFilterTranslator()->TranslateDateConstraint(std::move(field), from, to);
}
