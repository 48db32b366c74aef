// Filter texts: every constraint kind in words, in each resource language,
// the date translators and the translation table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DBFilterTranslator.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "RIZavazo/constraints/RIZavazoTranslationHelper.h"
#include "platform/resources/Resources.h"
#include "tests/constraints/ConstraintTestUtil.h"

using rz_test::G;

namespace {

// Columns named by keys of the translation table, and one that is not.
struct Columns {
  // Every column here but studyGroup, patientGuid and reviewer is shown translated in the language
  // table below; studyGroup stays as written in every language.
  CDBColumn gender{G(1), L"tblPatient", L"Gender", L"", L"", false};
  CDBColumn city{G(2), L"tblPatient", L"City", L"", L"", false};
  CDBColumn studyName{G(3), L"tblStudy", L"StudyName", L"", L"", false};
  CDBColumn refPhys{G(4), L"tblPatient", L"RefPhys", L"", L"", false};
  CDBColumn studyGroup{G(5), L"tblStudy", L"StudyGroup", L"", L"", false};
  CDBColumn creationTime{G(6), L"tblStudy", L"CreationTime", L"", L"", false};
  CDBColumn patientGuid{G(7), L"tblStudy", L"PatientGUID", L"", L"", false};
  CDBColumn reviewer{G(8), L"tblStudy", L"Reviewer", L"", L"", false};
  // This custom field is shown by the name Diagnosis in ValueListForms.
  CDBColumn diagnosis{G(9), L"CFTDiagnosis", L"FieldValue", L"tblCustomFieldValues", L"Diagnosis", false};
};

class DisplayText : public testing::Test {
 protected:
  // Resets the resource language so that no test leaves its language set for the next.
  void TearDown() override { rz::SetResourceLanguage(0); }

  // The text of a date constraint on CreationTime, in `language` when one is
  // named, else in the resource language.
  static std::wstring Dates(const Columns& c, CDateBoundary from, CDateBoundary to, rz::LANGID language = 0) {
    CDateConstraint d(G(20), &c.creationTime);
    d.SetFromBoundary(from);
    d.SetToBoundary(to);
    // A language of 0 means ToString() with no argument, which follows the resource language.
    return language ? d.ToString(language) : d.ToString();
  }

  Columns m_cols;
};

// One row per language: each constraint kind in words.
struct LanguageCase {
  rz::LANGID language;
  const wchar_t* valueOne;      // Gender = 'Male' (value translated too)
  const wchar_t* valueSeveral;  // City exclusive of 'Paris', 'Rome'
  const wchar_t* like;          // StudyName like "epi"
  const wchar_t* likeEmpty;     // RefPhys, empty pattern
  const wchar_t* ranges;        // StudyGroup 1..5 and 10..
  const wchar_t* minMax;        // first CreationTime per PatientGUID
  const wchar_t* lastWeek;      // CreationTime From -7 Day, To 0 Day
  const wchar_t* today;         // CreationTime From 0 Day, To 0 Day
  const wchar_t* thisMonth;     // CreationTime To 0 Month
  const wchar_t* base;          // a plain column constraint on City
  const wchar_t* both;          // valueOne and like, joined by "and"
};

// There is one row for each resource language; the test checks that the counts match before
// looping.
const LanguageCase kLanguages[] = {
    {rz::kLangEnglish, L"Gender='Male'", L"City  is NOT one of  'Paris','Rome';", L"StudyName is like epi",
     L"RefPhys is empty", L"1<=StudyGroup<=5 or (StudyGroup>=10)", L"Min CreationTime grouped by PatientGUID",
     L"CreationTime is not earlier than 7 days ago and CreationTime is not later than this day",
     L"CreationTime is not earlier than this day and CreationTime is not later than this day",
     L"CreationTime is not later than this month", L"Constraint on City",
     L"Gender='Male' and StudyName is like epi"},
    {rz::kLangGerman, L"Geschlecht='Männlich'", L"Ort  ist KEINER der Werte  'Paris','Rome';",
     L"Untersuchungsname entspricht dem Muster epi", L"Überweisender Arzt ist leer",
     L"1<=StudyGroup<=5 oder (StudyGroup>=10)", L"Min Erstellungszeit gruppiert nach Patienten-GUID",
     L"Erstellungszeit ist nicht früher als 7 Tag(e) in der Vergangenheit und "
     L"Erstellungszeit ist nicht später als der aktuelle Zeitraum (Tag(e))",
     L"Erstellungszeit ist nicht früher als der aktuelle Zeitraum (Tag(e)) und "
     L"Erstellungszeit ist nicht später als der aktuelle Zeitraum (Tag(e))",
     L"Erstellungszeit ist nicht später als der aktuelle Zeitraum (Monat(e))", L"Einschränkung für Ort",
     L"Geschlecht='Männlich' und Untersuchungsname entspricht dem Muster epi"},
    {rz::kLangFrench, L"Sexe='Masculin'", L"Ville  n'est AUCUNE des valeurs  'Paris','Rome';",
     L"Nom de l'examen correspond au modèle epi", L"Médecin référent est vide",
     L"1<=StudyGroup<=5 ou (StudyGroup>=10)", L"Min Date de création groupé par GUID du patient",
     L"Date de création n'est pas antérieur à 7 jour(s) dans le passé et "
     L"Date de création n'est pas postérieur à la période en cours (jour(s))",
     L"Date de création n'est pas antérieur à la période en cours (jour(s)) et "
     L"Date de création n'est pas postérieur à la période en cours (jour(s))",
     L"Date de création n'est pas postérieur à la période en cours (mois)", L"Contrainte sur Ville",
     L"Sexe='Masculin' et Nom de l'examen correspond au modèle epi"},
    {rz::kLangItalian, L"Sesso='Maschio'", L"Città  NON è uno tra  'Paris','Rome';",
     L"Nome esame corrisponde al modello epi", L"Medico inviante è vuoto",
     L"1<=StudyGroup<=5 o (StudyGroup>=10)", L"Min Data di creazione raggruppato per GUID paziente",
     L"Data di creazione non è precedente a 7 giorno/i fa e "
     L"Data di creazione non è successivo al periodo corrente (giorno/i)",
     L"Data di creazione non è precedente al periodo corrente (giorno/i) e "
     L"Data di creazione non è successivo al periodo corrente (giorno/i)",
     L"Data di creazione non è successivo al periodo corrente (mese/i)", L"Vincolo su Città",
     L"Sesso='Maschio' e Nome esame corrisponde al modello epi"},
    {rz::kLangRussian, L"Пол='Мужской'", L"Город  НЕ входит в список  'Paris','Rome';",
     L"Название исследования соответствует шаблону epi", L"Направивший врач: не заполнено",
     L"1<=StudyGroup<=5 или (StudyGroup>=10)", L"Мин. Время создания с группировкой по GUID пациента",
     L"Время создания не раньше, чем 7 дн. назад и Время создания не позже, чем текущий период (дн.)",
     L"Время создания не раньше, чем текущий период (дн.) и Время создания не позже, чем текущий период "
     L"(дн.)",
     L"Время создания не позже, чем текущий период (мес.)", L"Ограничение по полю Город",
     L"Пол='Мужской' и Название исследования соответствует шаблону epi"},
    {rz::kLangSpanish, L"Sexo='Masculino'", L"Ciudad  NO es uno de  'Paris','Rome';",
     L"Nombre del estudio coincide con el patrón epi", L"Médico remitente está vacío",
     L"1<=StudyGroup<=5 o (StudyGroup>=10)", L"Mín Fecha de creación agrupado por GUID del paciente",
     L"Fecha de creación no es anterior a 7 día(s) atrás y Fecha de creación no es posterior al período "
     L"actual (día(s))",
     L"Fecha de creación no es anterior al período actual (día(s)) y "
     L"Fecha de creación no es posterior al período actual (día(s))",
     L"Fecha de creación no es posterior al período actual (mes(es))", L"Restricción sobre Ciudad",
     L"Sexo='Masculino' y Nombre del estudio coincide con el patrón epi"},
    // Chinese and Japanese name the period both boundaries share, and put
    // the count before its direction.
    {rz::kLangChinese, L"性别='男'", L"城市  不是以下之一  'Paris','Rome';", L"检查名称匹配epi",
     L"转诊医生为空", L"1<=StudyGroup<=5 或 (StudyGroup>=10)", L"最小创建时间，按患者GUID分组",
     L"创建时间不早于7 天前 且 创建时间不晚于今天", L"创建时间在今天内", L"创建时间不晚于此个月",
     L"城市的约束条件", L"性别='男' 且 检查名称匹配epi"},
    {rz::kLangJapanese, L"性別='男性'", L"市区町村  が次のいずれでもない  'Paris','Rome';",
     L"検査名がパターンepiに一致", L"紹介医が空", L"1<=StudyGroup<=5 または (StudyGroup>=10)",
     L"最小 作成日時（患者GUIDでグループ化）",
     L"作成日時が7 日前より前でない かつ 作成日時が今日より後でない",
     L"作成日時は今日より前でもなく、後でもない", L"作成日時がこの一か月より後でない", L"市区町村の条件",
     L"性別='男性' かつ 検査名がパターンepiに一致"},
};

TEST_F(DisplayText, EveryKindInEveryLanguage) {
  ASSERT_EQ(std::size(kLanguages), rz::ResourceLanguages().size());
  // Each language once as the resource language, and once named by the
  // caller while another language is the resource language.
  for (const bool named : {false, true})
    for (const LanguageCase& c : kLanguages) {
      SCOPED_TRACE(testing::Message() << c.language << (named ? " named" : " by default"));
      // The named pass sets a different resource language (Japanese for the German row, German
      // otherwise), so a text taken from the resource language instead of the named one fails.
      const rz::LANGID other = c.language == rz::kLangGerman ? rz::kLangJapanese : rz::kLangGerman;
      rz::SetResourceLanguage(named ? other : c.language);
      // 0 makes Dates use the resource language, which in the default pass is c.language.
      const rz::LANGID asked = named ? c.language : rz::LANGID{0};
      const auto text = [&](IDBConstraint& k) { return named ? k.ToString(c.language) : k.ToString(); };

      CValueConstraint one(G(10), &m_cols.gender, true, false);
      one.AddValue(_variant_t(L"Male"));
      // One value renders with "=", and the value itself is translated too (Male becomes Männlich
      // in German).
      EXPECT_EQ(text(one), c.valueOne);

      CValueConstraint several(G(11), &m_cols.city, false, false);
      several.AddValue(_variant_t(L"Paris"));
      several.AddValue(_variant_t(L"Rome"));
      // A false third argument gives the NOT form; the values stay untranslated, and the double
      // spaces and the trailing semicolon belong to the format.
      EXPECT_EQ(text(several), c.valueSeveral);

      CLikeConstraint like(G(12), &m_cols.studyName);
      like.SetPattern(L"epi");
      EXPECT_EQ(text(like), c.like);
      CLikeConstraint likeEmpty(G(13), &m_cols.refPhys);
      // A like constraint with no pattern reads as "is empty".
      EXPECT_EQ(text(likeEmpty), c.likeEmpty);

      CRangeConstraint ranges(G(14), &m_cols.studyGroup, true);
      ranges.AddRange({_variant_t(int32_t{1}), _variant_t(int32_t{5})});
      ranges.AddRange({_variant_t(int32_t{10}), _variant_t()});
      // A range with no upper bound renders only ">="; the second range is bracketed and joined
      // with the language's "or", and StudyGroup stays untranslated.
      EXPECT_EQ(text(ranges), c.ranges);

      CMinMaxConstraint minMax(G(15), &m_cols.creationTime, &m_cols.patientGuid, true, true);
      EXPECT_EQ(text(minMax), c.minMax);

      // Chinese and Japanese fold equal From and To periods into one phrase (the today row), while
      // the other languages write two comparisons.
      EXPECT_EQ(
          Dates(m_cols, CDateBoundary(CDateBoundary::Day, -7), CDateBoundary(CDateBoundary::Day, 0), asked),
          c.lastWeek);
      EXPECT_EQ(
          Dates(m_cols, CDateBoundary(CDateBoundary::Day, 0), CDateBoundary(CDateBoundary::Day, 0), asked),
          c.today);
      EXPECT_EQ(Dates(m_cols, CDateBoundary(), CDateBoundary(CDateBoundary::Month, 0), asked), c.thisMonth);

      CColumnConstraint base(G(16), &m_cols.city, true);
      EXPECT_EQ(text(base), c.base);

      CDBCompositeConstraint both(G(17));
      // Both are enabled here so that the composite includes them.
      one.SetEnabled(true);
      like.SetEnabled(true);
      both.AddConstraint(&one);
      both.AddConstraint(&like);
      EXPECT_EQ(text(both), c.both);
    }
}

TEST_F(DisplayText, EnglishDateBoundaries) {
  rz::SetResourceLanguage(rz::kLangEnglish);
  struct Case {
    CDateBoundary from, to;
    const wchar_t* text;
  };
  // A fixed boundary renders as a comparison with a quoted date, a date-time or only the time of
  // day; relative boundaries say ago or ahead, and both None gives an empty text.
  const Case cases[] = {
      {CDateBoundary(CDateBoundary::Day, -7), {}, L"CreationTime is not earlier than 7 days ago"},
      {{}, CDateBoundary(CDateBoundary::Week, 0), L"CreationTime is not later than this week"},
      {CDateBoundary(CDateBoundary::Month, 1), {}, L"CreationTime is not earlier than 1 month ahead"},
      // A count is truncated: -2.5 is 2, ago; the plural ending from 2 on.
      {CDateBoundary(COleDateTime(-2.5), CDateBoundary::Year),
       {},
       L"CreationTime is not earlier than 2 years ago"},
      {CDateBoundary(CDateBoundary::Hour, -1), CDateBoundary(CDateBoundary::Minute, 90),
       L"CreationTime is not earlier than 1 hour ago and CreationTime is not later than 90 minutes ahead"},
      {CDateBoundary(COleDateTime(2021, 3, 7, 0, 0, 0), CDateBoundary::Date),
       {},
       L"CreationTime>='03/07/2021'"},
      {{},
       CDateBoundary(COleDateTime(1899, 12, 30, 14, 5, 9), CDateBoundary::Time),
       L"CreationTime<='14:05:09'"},
      {CDateBoundary(COleDateTime(2021, 3, 7, 8, 30, 0), CDateBoundary::DateTime),
       CDateBoundary(COleDateTime(2021, 4, 1, 0, 0, 0), CDateBoundary::Date),
       L"CreationTime>='03/07/2021 08:30:00' and CreationTime<='04/01/2021'"},
      {{}, {}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(c.text));
    EXPECT_EQ(Dates(m_cols, c.from, c.to), c.text);
  }
  // A boundary on its own can be rendered for any column name and side.
  EXPECT_EQ(CDateBoundary(CDateBoundary::Second, 1).ToString(L"Any", CDateBoundary::To),
            L"Any is not later than 1 second ahead");
}

TEST_F(DisplayText, ChineseAndJapaneseNamePeriods) {
  struct Case {
    rz::LANGID language;
    CDateBoundary from, to;
    const wchar_t* text;
  };
  // Equal periods become one phrase in Chinese and Japanese, such as yesterday or this week;
  // different periods or a single boundary give separate phrases with the count first.
  const Case cases[] = {
      {rz::kLangChinese, CDateBoundary(CDateBoundary::Week, 0), CDateBoundary(CDateBoundary::Week, 0),
       L"创建时间在本周内"},
      {rz::kLangChinese, CDateBoundary(CDateBoundary::Day, -1), CDateBoundary(CDateBoundary::Day, -1),
       L"创建时间在昨天内"},
      // Different periods: two phrases.
      {rz::kLangChinese, CDateBoundary(CDateBoundary::Day, -1), CDateBoundary(CDateBoundary::Day, 0),
       L"创建时间不早于昨天 且 创建时间不晚于今天"},
      {rz::kLangChinese, CDateBoundary(CDateBoundary::Year, 2), {}, L"创建时间不早于2 年后"},
      {rz::kLangJapanese, {}, CDateBoundary(CDateBoundary::Week, 0), L"作成日時が今週より後でない"},
      {rz::kLangJapanese, CDateBoundary(CDateBoundary::Hour, -3), {}, L"作成日時が3 時間前より前でない"},
      // The direction ("ago") before the comparison ("later").
      {rz::kLangJapanese, {}, CDateBoundary(CDateBoundary::Hour, -3), L"作成日時が3 時間前より後でない"},
      {rz::kLangChinese, {}, CDateBoundary(CDateBoundary::Month, -3), L"创建时间不晚于3 个月前"},
      {rz::kLangJapanese, CDateBoundary(CDateBoundary::Day, -1), CDateBoundary(CDateBoundary::Day, -1),
       L"作成日時は昨日より前でもなく、後でもない"},
      // The base translator has no such phrase.
      {rz::kLangEnglish, CDateBoundary(CDateBoundary::Day, -1), CDateBoundary(CDateBoundary::Day, -1),
       L"CreationTime is not earlier than 1 day ago and CreationTime is not later than 1 day ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(c.text));
    rz::SetResourceLanguage(c.language);
    EXPECT_EQ(Dates(m_cols, c.from, c.to), c.text);
  }
}

TEST_F(DisplayText, ValueListForms) {
  rz::SetResourceLanguage(rz::kLangEnglish);
  CValueConstraint in(G(1), &m_cols.reviewer, true, false);
  EXPECT_EQ(in.ToString(), L"");
  in.AddValue(_variant_t(L"%cu%"));
  // A single %cu% value is shown as <Current User>, but in a list of two it stays literal, and the
  // quote in O'Hara is doubled.
  EXPECT_EQ(in.ToString(), L"Reviewer='<Current User>'");
  in.AddValue(_variant_t(L"O'Hara"));
  EXPECT_EQ(in.ToString(), L"Reviewer  is one of  '%cu%','O''Hara';");

  CValueConstraint out(G(2), &m_cols.studyGroup, false, true);
  out.AddValue(_variant_t(int32_t{3}));
  // The fourth argument is the NULL setting: with no values, true reads =NULL and false reads
  // <>NULL.
  EXPECT_EQ(out.ToString(), L"StudyGroup<>3");
  // Exclusive without values is the NULL test, and says so.
  out.ClearValues();
  EXPECT_EQ(out.ToString(), L"StudyGroup=NULL");
  out.SetIncludeNULLs(false);
  EXPECT_EQ(out.ToString(), L"StudyGroup<>NULL");

  CLikeConstraint like(G(3), &m_cols.reviewer);
  like.SetPattern(L"%cu%");
  EXPECT_EQ(like.ToString(), L"Reviewer is like <Current User>");

  // A custom field is named by its custom name.
  CLikeConstraint custom(G(4), &m_cols.diagnosis);
  custom.SetPattern(L"epi");
  EXPECT_EQ(custom.ToString(), L"Diagnosis is like epi");

  // Dates are shown as SQL literals, unprefixed; an unbounded range says nothing.
  CRangeConstraint ranges(G(5), &m_cols.creationTime, true);
  // An empty lower bound and a Null upper bound say nothing; a date bound prints month, day and
  // time fields without zero padding.
  ranges.AddRange({_variant_t(), _variant_t::Null()});
  EXPECT_EQ(ranges.ToString(), L"");
  ranges.AddRange({_variant_t(), _variant_t(COleDateTime(2021, 7, 3, 14, 5, 9))});
  EXPECT_EQ(ranges.ToString(), L"(CreationTime<='7/3/2021 14:5:9')");
}

// Under Chinese resources a search of pinyin letters on a name column says
// that it reads pinyin, and on a surname column the surname readings too;
// every other search, column or language keeps the plain text.
TEST_F(DisplayText, ChineseNameSearchesSayTheyReadPinyin) {
  // These columns are not in the translation table, so their names stay as written in every
  // language.
  CDBColumn last{G(30), L"tblPatient", L"LastName", L"", L"", false};
  CDBColumn first{G(31), L"tblPatient", L"FirstName", L"", L"", false};
  // The pinyin note appears only under Chinese, and only for patterns of letters, even when mixed
  // with Chinese and a space; Chinese alone or a pattern with the _ wildcard stays plain, and
  // FirstName gets the note without the surname readings.
  const struct {
    const CDBColumn* column;
    const wchar_t* pattern;
    rz::LANGID language;
    const wchar_t* text;
  } cases[] = {
      {&last, L"zeng", rz::kLangChinese, L"LastName匹配zeng，或按拼音匹配（全拼、首字母或姓氏读音）"},
      {&last, L"曾 xm", rz::kLangChinese, L"LastName匹配曾 xm，或按拼音匹配（全拼、首字母或姓氏读音）"},
      {&first, L"XY", rz::kLangChinese, L"FirstName匹配XY，或按拼音匹配（全拼或首字母）"},
      {&last, L"曾", rz::kLangChinese, L"LastName匹配曾"},
      {&last, L"z_ng", rz::kLangChinese, L"LastName匹配z_ng"},
      {&m_cols.studyName, L"epi", rz::kLangChinese, L"检查名称匹配epi"},
      {&last, L"zeng", rz::kLangEnglish, L"LastName is like zeng"},
      {&last, L"zeng", rz::kLangGerman, L"LastName entspricht dem Muster zeng"},
  };
  for (const auto& c : cases) {
    CLikeConstraint like(G(32), c.column);
    like.SetPattern(c.pattern);
    EXPECT_EQ(like.ToString(c.language), c.text);
  }
  // Every language carries both texts, with the pattern's two arguments.
  for (rz::LANGID language : {rz::kLangGerman, rz::kLangEnglish, rz::kLangFrench, rz::kLangItalian,
                              rz::kLangJapanese, rz::kLangRussian, rz::kLangChinese, rz::kLangSpanish})
    for (unsigned id : {201u, 202u}) {
      const std::wstring text = rz::ResourceText(id, language);
      size_t arguments = 0;
      // Counts %s occurrences by restarting the search two characters past each hit, so each text
      // must contain exactly two.
      for (size_t at = text.find(L"%s"); at != std::wstring::npos; at = text.find(L"%s", at + 2)) ++arguments;
      EXPECT_EQ(arguments, 2u) << language << " " << id;
    }
}

// A part joined by the other operator is bracketed, disabled parts and empty texts are left out,
// and a single part needs no brackets.
TEST_F(DisplayText, CompositeJoinsEnabledPartsAndBracketsTheOtherOperator) {
  rz::SetResourceLanguage(rz::kLangEnglish);
  CValueConstraint gender(G(1), &m_cols.gender, true, false);
  gender.AddValue(_variant_t(L"Female"));
  CLikeConstraint like(G(2), &m_cols.studyName);
  like.SetPattern(L"epi");
  CDateConstraint dates(G(3), &m_cols.creationTime);
  dates.SetFromBoundary(CDateBoundary(CDateBoundary::Day, -7));
  dates.SetToBoundary(CDateBoundary(CDateBoundary::Day, 0));
  CValueConstraint silent(G(4), &m_cols.city, true, false);  // no values: no text
  for (IDBConstraint* c : std::vector<IDBConstraint*>{&gender, &like, &dates, &silent}) c->SetEnabled(true);

  CDBCompositeConstraint either(G(10));
  either.SetCompositionOperator(CDBCompositeConstraint::Or);
  either.AddConstraint(&gender);
  either.AddConstraint(&dates);
  either.AddConstraint(&silent);
  CDBCompositeConstraint all(G(11));
  all.AddConstraint(&like);
  all.AddConstraint(&either);

  EXPECT_EQ(either.ToString(),
            L"Gender='Female' or (CreationTime is not earlier than 7 days ago and "
            L"CreationTime is not later than this day)");
  EXPECT_EQ(all.ToString(),
            L"StudyName is like epi and (Gender='Female' or (CreationTime is not earlier than 7 days ago and "
            L"CreationTime is not later than this day))");
  // Disabled parts are left out; a single part needs no brackets.
  like.SetEnabled(false);
  dates.SetEnabled(false);
  EXPECT_EQ(all.ToString(), L"Gender='Female'");
  all.SetEnabled(false);  // the composite's own flag is its parent's business
  EXPECT_EQ(all.ToString(), L"Gender='Female'");
  // A composite with no children renders an empty text.
  EXPECT_EQ(CDBCompositeConstraint(G(12)).ToString(), L"");
}

TEST_F(DisplayText, TranslationTable) {
  rz::SetResourceLanguage(rz::kLangGerman);
  // The helper is a single shared instance, and its lookups follow the resource language unless a
  // language is passed.
  CRIZavazoTranslationHelper* helper = CRIZavazoTranslationHelper::getRIZavazoTranslationHelper();
  EXPECT_EQ(helper, CRIZavazoTranslationHelper::getRIZavazoTranslationHelper());
  EXPECT_EQ(helper->Translate(L"CreationTime"), L"Erstellungszeit");
  // Unknown keys come back unchanged, and a null key gives an empty text.
  EXPECT_EQ(helper->Translate(L"creationtime"), L"creationtime");  // keys compare exactly
  EXPECT_EQ(helper->Translate(L"StudyGroup"), L"StudyGroup");
  EXPECT_EQ(helper->Translate(nullptr), L"");
  // GetKey is the reverse lookup, from a translated text back to its key.
  EXPECT_EQ(helper->GetKey(L"Befunder"), L"Reviewer");
  EXPECT_EQ(helper->GetKey(L"unbekannt"), L"unbekannt");
  EXPECT_EQ(helper->GetKey(nullptr), L"");
  EXPECT_EQ(helper->TranslateV(_variant_t(L"Female")), _variant_t(L"Weiblich"));
  EXPECT_EQ(helper->TranslateV(_variant_t(L"")), _variant_t(L""));
  // Only string variants are translated; other variants pass through unchanged.
  EXPECT_EQ(helper->TranslateV(_variant_t(int32_t{7})), _variant_t(int32_t{7}));
  // Each language has its own table.
  rz::SetResourceLanguage(rz::kLangEnglish);
  EXPECT_EQ(helper->Translate(L"CreationTime"), L"CreationTime");
  EXPECT_EQ(helper->Translate(L"study"), L"study");
  rz::SetResourceLanguage(rz::kLangChinese);
  EXPECT_EQ(helper->Translate(L"ToBeReviewedBy"), L"待审阅医生");
  // A language named by the caller, whatever the resource language.
  EXPECT_EQ(helper->Translate(L"CreationTime", rz::kLangGerman), L"Erstellungszeit");
  EXPECT_EQ(helper->GetKey(L"Befunder", rz::kLangGerman), L"Reviewer");
  EXPECT_EQ(helper->TranslateV(_variant_t(L"Female"), rz::kLangGerman), _variant_t(L"Weiblich"));
  EXPECT_EQ(helper->Translate(L"CreationTime", rz::kLangEnglish), L"CreationTime");
}

// The using-declaration brings the base's CreateTranslator overloads into this struct, so the test
// can call the overload that takes a language name through Factory.
struct Factory : DBFilterTranslatorFactory {
  using DBFilterTranslatorFactory::CreateTranslator;
};

TEST_F(DisplayText, FactoryChoosesTheTranslatorByLanguageName) {
  struct Case {
    const wchar_t* name;
    const wchar_t* translator;
    bool within;
  };
  // Names match without regard to case, and an unknown or empty name gives the Unknown translator;
  // only the Chinese and Japanese translators fold the today range into one phrase.
  const Case cases[] = {
      {L"Chinese", L"Chinese", true},  {L"japanese", L"Japanese", true}, {L"ENGLISH", L"English", false},
      {L"German", L"German", false},   {L"french", L"French", false},    {L"Italian", L"Italian", false},
      {L"Russian", L"Russian", false}, {L"Spanish", L"Spanish", false},  {L"Klingon", L"Unknown", false},
      {L"", L"Unknown", false},
  };
  rz::SetResourceLanguage(rz::kLangChinese);  // texts in Chinese; the phrasing is the translator's
  for (const Case& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(c.name));
    const std::shared_ptr<DBFilterTranslator> t = Factory::CreateTranslator(c.name);
    EXPECT_EQ(t->ToString(), c.translator);
    const std::wstring today = t->TranslateDateConstraint(
        L"CreationTime", CDateBoundary(CDateBoundary::Day, 0), CDateBoundary(CDateBoundary::Day, 0));
    EXPECT_EQ(today == L"创建时间在今天内", c.within) << rz::ToUtf8(today);
  }
  // With no argument, the translator follows the resource language, here Chinese.
  EXPECT_EQ(Factory::CreateTranslator()->ToString(), L"Chinese");
}

TEST_F(DisplayText, SharedTranslatorFollowsTheResourceLanguage) {
  rz::SetResourceLanguage(rz::kLangEnglish);
  DBFilterTranslatorWrapper::Release();
  const std::shared_ptr<DBFilterTranslator> english = DBFilterTranslatorWrapper::GetDBFilterTranslator();
  EXPECT_EQ(english->ToString(), L"English");
  // The shared translator is reused while the language stays and is rebuilt when it changes.
  EXPECT_EQ(DBFilterTranslatorWrapper::GetDBFilterTranslator(), english);  // kept while the language stays
  rz::SetResourceLanguage(rz::kLangJapanese);
  EXPECT_EQ(DBFilterTranslatorWrapper::GetDBFilterTranslator()->ToString(), L"Japanese");
  EXPECT_EQ(
      DBFilterTranslatorWrapper::TranslateDateBoundary(L"X", CDateBoundary::Day, 0, CDateBoundary::From),
      L"Xが今日より前でない");
  DBFilterTranslatorWrapper::Release();
  // After Release, the next call builds a new translator for the current resource language.
  EXPECT_EQ(DBFilterTranslatorWrapper::GetDBFilterTranslator()->ToString(), L"Japanese");
}

// A translator made for a language keeps its texts whatever the resource
// language becomes; the shared translators are one per language.
TEST_F(DisplayText, TranslatorOfALanguageKeepsItsTexts) {
  using Wrapper = DBFilterTranslatorWrapper;
  const auto today = [](DBFilterTranslator& t) {
    return t.TranslateDateConstraint(L"CreationTime", CDateBoundary(CDateBoundary::Day, 0),
                                     CDateBoundary(CDateBoundary::Day, 0));
  };
  rz::SetResourceLanguage(rz::kLangEnglish);
  // Made while English is the resource language; it keeps its Chinese texts after the switch to
  // German.
  const std::shared_ptr<DBFilterTranslator> chinese =
      DBFilterTranslatorFactory::CreateTranslator(rz::kLangChinese);
  rz::SetResourceLanguage(rz::kLangGerman);
  EXPECT_EQ(chinese->ToString(), L"Chinese");
  EXPECT_EQ(today(*chinese), L"创建时间在今天内");
  // A language id the factory does not map falls back to English, while 0 takes the current
  // resource language.
  EXPECT_EQ(DBFilterTranslatorFactory::CreateTranslator(1028)->GetLanguage(),
            rz::kLangEnglish);  // not carried
  EXPECT_EQ(DBFilterTranslatorFactory::CreateTranslator(0)->GetLanguage(), rz::kLangGerman);

  const std::shared_ptr<DBFilterTranslator> japanese = Wrapper::GetDBFilterTranslator(rz::kLangJapanese);
  // Shared translators are cached one per language, and the call with no argument returns the
  // translator of the current resource language.
  EXPECT_EQ(Wrapper::GetDBFilterTranslator(rz::kLangJapanese), japanese);
  EXPECT_EQ(Wrapper::GetDBFilterTranslator(), Wrapper::GetDBFilterTranslator(rz::kLangGerman));
  EXPECT_EQ(today(*japanese), L"作成日時は今日より前でもなく、後でもない");
  // An explicit language overrides the resource language for a single boundary.
  EXPECT_EQ(
      Wrapper::TranslateDateBoundary(L"X", CDateBoundary::Day, -1, CDateBoundary::From, rz::kLangEnglish),
      L"X is not earlier than 1 day ago");
}

}  // namespace
