// Date phrasing of filter texts.
//
// A DBFilterTranslator puts date boundaries and date constraints into words
// with the word order of a language: the base class serves the European
// languages, DBFilterTranslator_CN and DBFilterTranslator_JP fill the same
// strings in their own order and name a period ("today", "this week") that
// both boundaries of a constraint share. Every text comes from the library's
// string resources, in the translator's own language, or, for a translator
// made without one, in the resource language at the time of the call.
//
// DBFilterTranslatorFactory picks the class from a language's name (string
// 189); DBFilterTranslatorWrapper keeps the translators the constraints use,
// one per language. Translators are immutable; all operations may be called
// from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "RIZavazo/constraints/DateConstraint.h"
#include "platform/Export.h"
#include "platform/resources/Resources.h"

class RZ_API DBFilterTranslator {
 public:
  // Texts in `language`; 0 follows the resource language of each call.
  explicit DBFilterTranslator(std::wstring languageName, rz::LANGID language = 0);
  virtual ~DBFilterTranslator();

  // The language name this translator was made for ("Unknown" when the
  // factory did not know the name).
  virtual std::wstring ToString() const;
  // The language of its texts; 0 when they follow the resource language.
  rz::LANGID GetLanguage() const { return m_language; }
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
  // String `id` in the translator's language.
  std::wstring Text(unsigned id) const;
  // "later" for an upper boundary, "earlier" for a lower one.
  std::wstring ComparisonWord(CDateBoundary::BoundarySide side) const;
  // "ahead" for a count of 0 or more, "ago" below.
  std::wstring DirectionWord(double value) const;
  // The period argument of the count-0 phrase of Chinese and Japanese: the
  // period GetLocalizedDateString names, else the unit name.
  std::wstring PeriodOfZero(CDateBoundary::DateBoundaryType type);

  std::wstring m_languageName;
  rz::LANGID m_language;  // 0: the resource language of each call
  // Both boundaries naming the same period read as one phrase (string 200).
  bool m_within;
};

class RZ_API DBFilterTranslator_CN : public DBFilterTranslator {
 public:
  explicit DBFilterTranslator_CN(rz::LANGID language = 0);
  std::wstring TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValue0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                           CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValueNon0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                              double value, CDateBoundary::BoundarySide side) override;
};

class RZ_API DBFilterTranslator_JP : public DBFilterTranslator {
 public:
  explicit DBFilterTranslator_JP(rz::LANGID language = 0);
  std::wstring TranslateDateBoundarySpecialDate(std::wstring field, std::wstring period,
                                                CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValue0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                           CDateBoundary::BoundarySide side) override;
  std::wstring TranslateDateBoundaryValueNon0(std::wstring field, CDateBoundary::DateBoundaryType type,
                                              double value, CDateBoundary::BoundarySide side) override;
};

class RZ_API DBFilterTranslatorFactory {
 public:
  // The translator of the resource language (string 189); its texts follow
  // the resource language of each call.
  static std::shared_ptr<DBFilterTranslator> CreateTranslator();
  // The translator of `language` (0: the resource language now), with its
  // texts in that language whatever the resource language later becomes.
  static std::shared_ptr<DBFilterTranslator> CreateTranslator(rz::LANGID language);

 protected:
  // By English language name, without regard to case: Chinese and Japanese
  // get their own classes, the six other carried languages the base class,
  // any other name a base translator named "Unknown". The texts are in
  // `language` (0: the resource language of each call).
  static std::shared_ptr<DBFilterTranslator> CreateTranslator(const std::wstring& languageName,
                                                              rz::LANGID language = 0);
};

class RZ_API DBFilterTranslatorWrapper {
 public:
  // The shared translator of `language` (0: the resource language now),
  // made with CreateTranslator(language) on its first use and kept.
  static std::shared_ptr<DBFilterTranslator> GetDBFilterTranslator(rz::LANGID language = 0);
  // Drops the shared translators (the next use makes new ones).
  static void Release();
  // The shared translator's slots 4 and 3, in `language`.
  static std::wstring TranslateDateBoundary(std::wstring field, CDateBoundary::DateBoundaryType type,
                                            double value, CDateBoundary::BoundarySide side,
                                            rz::LANGID language = 0);
  static std::wstring TranslateDateConstraint(std::wstring field, const CDateBoundary& from,
                                              const CDateBoundary& to, rz::LANGID language = 0);

 private:
  static std::mutex s_mutex;
  static std::map<rz::LANGID, std::shared_ptr<DBFilterTranslator>> s_translators;  // by language
};
