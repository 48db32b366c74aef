// The filter in words as the programs show it: the library's sentence
// tidied, and the sample host's column names in the sentence's language.
#include <gtest/gtest.h>

#include <string>

#include "apps/host/Filter.h"
#include "apps/host/Sentence.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/text/WString.h"

namespace rzhost {
namespace {

TEST(TidySentence, ValueListsReadWithoutDoubleBlanksOrTheirSemicolon) {
  struct Case {
    rz::LANGID language;
    const wchar_t* raw;
    const wchar_t* shown;
  };
  const Case cases[] = {
      // The form the library writes, at the end and before a joiner.
      {rz::kLangEnglish,
       L"LastName  is one of  'Müller','Smith'; and CreationTime is not later than this year",
       L"LastName is one of 'Müller','Smith' and CreationTime is not later than this year"},
      {rz::kLangEnglish, L"StudyGroup  is NOT one of  1,2;", L"StudyGroup is NOT one of 1,2"},
      // Inside brackets; a second list after the first.
      {rz::kLangEnglish, L"(City  is one of  'Wien','Roma'; or StudyGroup=3) and Ward  is one of  'ICU','x';",
       L"(City is one of 'Wien','Roma' or StudyGroup=3) and Ward is one of 'ICU','x'"},
      // Quoted values keep their blanks, semicolons, commas and quotes.
      {rz::kLangEnglish, L"LastName  is one of  'a;  b','O''Brien; ','c,d';",
       L"LastName is one of 'a;  b','O''Brien; ','c,d'"},
      // Dates are quoted literals too.
      {rz::kLangEnglish, L"BirthDate  is one of  '7/3/2021 0:0:0','1/1/2000 0:0:0';",
       L"BirthDate is one of '7/3/2021 0:0:0','1/1/2000 0:0:0'"},
      // Nothing else is touched: single values, patterns, ranges.
      {rz::kLangEnglish, L"LastName='a  b;' and City is like x  y; and 1<=StudyGroup<=3",
       L"LastName='a  b;' and City is like x  y; and 1<=StudyGroup<=3"},
      {rz::kLangGerman, L"Nachname  ist einer der Werte  'Müller','Smith'; und Ort='Wien'",
       L"Nachname ist einer der Werte 'Müller','Smith' und Ort='Wien'"},
      {rz::kLangEnglish, L"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rz::ToUtf8(TidySentence(c.raw, c.language)), rz::ToUtf8(c.shown)) << rz::ToUtf8(c.raw);
}

// The sentence of a listing's filters, as both programs print it.
std::string Sentence(const std::vector<std::string>& filters, rz::LANGID language) {
  samplehost::SampleListingFactory factory;
  ConstraintPool pool;
  const BuiltFilters built = BuildFilters(filters, false, factory, pool);
  AdoptTree(*factory.GetConstraints(), *built.tree);
  CRIZavazo lister;
  lister.SetFactory(&factory);
  lister.SetLanguage(language);
  return rz::ToUtf8(FilterSentence(lister));
}

TEST(FilterSentence, ColumnsGoByTheHostsNamesWhereTheLibraryHasNone) {
  const std::vector<std::string> filters = {"LastName=Müller,Smith", "Diagnosis~epi",
                                            "CreationTime@-3:year..", "StudyGroup=2"};
  // English keeps the names the filters are written with.
  EXPECT_EQ(Sentence(filters, rz::kLangEnglish),
            "LastName is one of 'Müller','Smith' and Diagnosis is like epi and CreationTime is not earlier "
            "than 3 years ago and StudyGroup=2");
  // CreationTime is the library's own word; the others are the host's.
  EXPECT_EQ(Sentence(filters, rz::kLangGerman),
            "Nachname ist einer der Werte 'Müller','Smith' und Diagnose entspricht dem Muster epi und "
            "Erstellungszeit ist nicht früher als 3 Jahr(e) in der Vergangenheit und Untersuchungsgruppe=2");
  const std::string chinese = Sentence({"LastName=王", "Ward=ICU"}, rz::kLangChinese);
  EXPECT_EQ(chinese, "姓='王' 且 病区='ICU'") << chinese;

  // Outside a FilterSentence the constraints read as the library writes them.
  samplehost::SampleListingFactory factory;
  ConstraintPool pool;
  IDBConstraint* diagnosis = BuildFilter(ParseFilter("LastName=A"), factory, pool);
  EXPECT_EQ(rz::ToUtf8(diagnosis->ToString(rz::kLangGerman)), "LastName='A'");
}

}  // namespace
}  // namespace rzhost
