// Date phrasing of filter texts.
//
// A DBFilterTranslator puts date boundaries and date constraints into words
// with the word order of the resource language: the base class serves the
// European languages, DBFilterTranslator_CN and DBFilterTranslator_JP fill
// the same strings in their own order and name a period ("today", "this
// week") that both boundaries of a constraint share. Every text comes from
// the library's string resources at the time of the call.
//
// DBFilterTranslatorFactory picks the class from the resource language's
// name (string 189); DBFilterTranslatorWrapper keeps the one translator the
// constraints use, made again when the resource language changes.
// Translators are immutable; all operations may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "RIZavazo/constraints/DateConstraint.h"
#include "platform/Export.h"

class RZ_API DBFilterTranslator {
 public:
  explicit DBFilterTranslator(std::wstring languageName);
  virtual ~DBFilterTranslator();

  // The language name this translator was made for ("Unknown" when the
  // factory did not know the name).
  virtual std::wstring ToString() const;
  // Both boundaries of a date constraint on `field` (an internal field name,
  // translated here); empty when neither boundary says anything.
  virtual std::wstring TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                               const CDateBoundary& to);
  // One boundary on `field` (already a display name).
  virtual std::wstring TranslateDateBoundary(std::wstring field, CDateBoundary::DateBoundaryType type,
                                             double value, CDateBoundary::BoundarySide side);

 protected:
  // The period a relative boundary names: true with "today", "yesterday" or
  // "this week"; false otherwise, with `out` set to "<count> <unit>" for a
  // non-zero count, emptied for a type without unit and left alone else.
  virtual bool GetLocalizedDateString(std::wstring& out, CDateBoundary::DateBoundaryType type, double value);
  virtual std::wstring TranslateDateBoundaryWithUnit(std::wstring field, CDateBoundary::DateBoundaryType type,
                                                     double value, CDateBoundary::BoundarySide side);

 public:
  // A boundary that names a period; the base translator has no such phrase.
  virtual std::wstring TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                        CDateBoundary::BoundarySide side);
  // A relative boundary with a count of 0.
  virtual std::wstring TranslateDateBoundaryValue0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                                   CDateBoundary::BoundarySide side);
  // A relative boundary with a non-zero count.
  virtual std::wstring TranslateDateBoundaryValueNon0(std::wstring field,
                                                      CDateBoundary::DateBoundaryType type, double value,
                                                      CDateBoundary::BoundarySide side);

 protected:
  // The unit name of types Year to Week; empty for every other type.
  std::wstring GetLocalizedDateUnitString(CDateBoundary::DateBoundaryType type) const;
  // "later" for an upper boundary, "earlier" for a lower one.
  static std::wstring ComparisonWord(CDateBoundary::BoundarySide side);
  // "ahead" for a count of 0 or more, "ago" below.
  static std::wstring DirectionWord(double value);
  // The period argument of the count-0 phrase of Chinese and Japanese: the
  // period GetLocalizedDateString names, else the unit name.
  std::wstring PeriodOfZero(CDateBoundary::DateBoundaryType type);

  std::wstring m_languageName;
  // Both boundaries naming the same period read as one phrase (string 200).
  bool m_within;
};

class RZ_API DBFilterTranslator_CN : public DBFilterTranslator {
 public:
  DBFilterTranslator_CN();
  std::wstring TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValue0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                           CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValueNon0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                              double value, CDateBoundary::BoundarySide side) override;
};

class RZ_API DBFilterTranslator_JP : public DBFilterTranslator {
 public:
  DBFilterTranslator_JP();
  std::wstring TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValue0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                           CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValueNon0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                              double value, CDateBoundary::BoundarySide side) override;
};

class RZ_API DBFilterTranslatorFactory {
 public:
  // The translator of the resource language (string 189).
  static std::shared_ptr<DBFilterTranslator> CreateTranslator();

 protected:
  // By English language name, without regard to case: Chinese and Japanese
  // get their own classes, the six other carried languages the base class,
  // any other name a base translator named "Unknown".
  static std::shared_ptr<DBFilterTranslator> CreateTranslator(const std::wstring& languageName);
};

class RZ_API DBFilterTranslatorWrapper {
 public:
  // The shared translator, made with CreateTranslator() when there is none
  // or when the resource language has changed since it was made.
  static std::shared_ptr<DBFilterTranslator> GetDBFilterTranslator();
  // Drops the shared translator (the next use makes a new one).
  static void Release();
  static std::wstring TranslateDateBoundary(std::wstring field, CDateBoundary::DateBoundaryType type,
                                            double value, CDateBoundary::BoundarySide side);
  static std::wstring TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                              const CDateBoundary& to);

 private:
  static std::shared_ptr<DBFilterTranslator> m_staticTranslator;
  static std::mutex s_mutex;
  static std::wstring s_madeFor;  // string 189 when m_staticTranslator was made
};
