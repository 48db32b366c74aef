// The pinyin sorting method: its four statements, the rewrite of name
// conditions, and the choice of method by resource language.
#include <gtest/gtest.h>

#include <string>

#include "RIZavazo/listing/ChineseSorting.h"
#include "RIZavazo/listing/LanguagesSortingFactory.h"

namespace {

// Restores the process-wide created flag after each test.
class ChineseSortingTest : public ::testing::Test {
 protected:
  // TearDown runs after each test even when it fails, so no test can leave the flag set for the
  // next.
  void TearDown() override { sorting.SetCreated(false); }
  ChineseSorting sorting;
};

TEST_F(ChineseSortingTest, StatementsAreTheInstalledFunctionsText) {
  // The drop statement removes the function only if it exists, so an install can start from either
  // state.
  EXPECT_EQ(sorting.GetDropStatement(),
            L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = "
            L"OBJECT_ID(N'[dbo].[fnCHNGetPYFirstLetter]') AND type in (N'FN', N'IF', N'TF', N'FS', N'FT')) "
            L"DROP FUNCTION [dbo].[fnCHNGetPYFirstLetter] ");
  EXPECT_EQ(sorting.GetGrantStatement(), L"GRANT EXEC ON dbo.fnCHNGetPYFirstLetter TO marvo ");
  EXPECT_EQ(sorting.GetTestStatement(), L"EXEC dbo.fnCHNGetPYFirstLetter N'\u6D4B\u8BD5(Test)' ");
  // The function walks the string one character at a time. A character in the given range becomes
  // a letter looked up in the table; any other character is kept as it is. The whole text is
  // compared, so any change to the body must change this expected text too.
  EXPECT_EQ(
      sorting.GetCreateStatement(),
      L"Create FUNCTION dbo.fnCHNGetPYFirstLetter ( @str NVARCHAR(4000) ) RETURNS NVARCHAR(4000) AS BEGIN "
      L"DECLARE @WORD NCHAR(1),@PY NVARCHAR(4000) SET @PY='' WHILE LEN(@STR)>0 BEGIN "
      L"SET @WORD=LEFT(@STR,1) "
      L"SET @PY=@PY+(CASE WHEN UNICODE(@WORD) BETWEEN 19968 AND 19968+20901 THEN ( SELECT TOP 1 PY FROM ( "
      L"SELECT 'A' AS PY,N'\u9A41' AS WORD "
      L"UNION ALL SELECT 'B',N'\u7C3F' UNION ALL SELECT 'C',N'\u932F' UNION ALL SELECT 'D',N'\u9D7D' "
      L"UNION ALL SELECT 'E',N'\u6A32' UNION ALL SELECT 'F',N'\u9C12' UNION ALL SELECT 'G',N'\u8142' "
      L"UNION ALL SELECT 'H',N'\u593B' UNION ALL SELECT 'J',N'\u6508' UNION ALL SELECT 'K',N'\u7A52' "
      L"UNION ALL SELECT 'L',N'\u9C73' UNION ALL SELECT 'M',N'\u65C0' UNION ALL SELECT 'N',N'\u685B' "
      L"UNION ALL SELECT 'O',N'\u6F1A' UNION ALL SELECT 'P',N'\u66DD' UNION ALL SELECT 'Q',N'\u56D5' "
      L"UNION ALL SELECT 'R',N'\u9DB8' UNION ALL SELECT 'S',N'\u8736' UNION ALL SELECT 'T',N'\u7C5C' "
      L"UNION ALL SELECT 'W',N'\u9DA9' UNION ALL SELECT 'X',N'\u9442' UNION ALL SELECT 'Y',N'\u97FB' "
      L"UNION ALL SELECT 'Z',N'\u505A' "
      L") T WHERE WORD>=@WORD COLLATE CHINESE_PRC_CS_AS_KS_WS ORDER BY PY ASC ) ELSE @WORD END) "
      L"SET @STR=RIGHT(@STR,LEN(@STR)-1) END RETURN @PY END ");
}

TEST_F(ChineseSortingTest, ConditionsPassUnchangedUntilTheFunctionIsCreated) {
  const std::wstring condition =
      L"(tblPatient.LastName LIKE N'%zs%') and ([tblPatient].FirstName LIKE N'%a%')";
  // With the flag off, conditions come back unchanged.
  sorting.SetCreated(false);
  EXPECT_EQ(sorting.AdaptCondition(condition), condition);

  // The flag is one value for the process: another instance sees it.
  ChineseSorting other;
  other.SetCreated(true);
  EXPECT_TRUE(ChineseSorting::IsCreated());
  // sorting never set the flag itself, yet it rewrites while other holds the flag set.
  EXPECT_NE(sorting.AdaptCondition(condition), condition);
  other.SetCreated(false);
  EXPECT_EQ(sorting.AdaptCondition(condition), condition);
}

TEST_F(ChineseSortingTest, NameConditionsCompareTheInitialsOnceCreated) {
  sorting.SetCreated(true);
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  // Each rewrite puts the plain LIKE and the initials LIKE into one bracketed OR, so the
  // surrounding and/or keeps its meaning. "(A)" becomes "((A OR B))", and a bare "A" becomes "(A
  // OR B)".
  const Case cases[] = {
      // The form the library's own LIKE constraints write. A pattern with a
      // wildcard inside is no pinyin search: the initials alone are added.
      {L"(tblPatient.LastName LIKE N'%Z_S%')",
       L"((tblPatient.LastName LIKE N'%Z_S%' OR dbo.fnCHNGetPYFirstLetter(tblPatient.LastName) LIKE "
       L"N'%Z_S%'))"},
      // A text of letters is also read as full pinyin, where there is a name.
      {L"(tblPatient.FirstName LIKE N'%m%')",
       L"((tblPatient.FirstName IS NOT NULL AND (tblPatient.FirstName LIKE N'%m%' OR "
       L"dbo.fnCHNGetPYFirstLetter(tblPatient.FirstName) LIKE N'%m%' OR "
       L"dbo.fnCHNGetPYFull(tblPatient.FirstName) "
       L"LIKE N'm%')))"},
      // The bracketed form.
      {L"[tblPatient].LastName LIKE N'%Z_S%'",
       L"([tblPatient].LastName LIKE N'%Z_S%' OR dbo.fnCHNGetPYFirstLetter([tblPatient].LastName) LIKE "
       L"N'%Z_S%')"},
      {L"([tblPatient].LastName LIKE N'a') or ([tblPatient].FirstName LIKE N'b') or "
       L"([tblPatient].LastName LIKE N'c')",
       L"(([tblPatient].LastName LIKE N'a' OR dbo.fnCHNGetPYFirstLetter([tblPatient].LastName) LIKE N'a')) "
       L"or "
       L"(([tblPatient].FirstName LIKE N'b' OR dbo.fnCHNGetPYFirstLetter([tblPatient].FirstName) LIKE N'b')) "
       L"or "
       L"(([tblPatient].LastName LIKE N'c' OR dbo.fnCHNGetPYFirstLetter([tblPatient].LastName) LIKE N'c'))"},
      // Exact patterns keep their meaning; a pattern with a doubled quote is
      // repeated whole.
      {L"tblPatient.LastName LIKE N'%O''B%'",
       L"(tblPatient.LastName LIKE N'%O''B%' OR dbo.fnCHNGetPYFirstLetter(tblPatient.LastName) LIKE "
       L"N'%O''B%')"},
      // Not a LIKE, another column, or a longer name: unchanged.
      {L"(( tblPatient.LastName IN (N'X')))", L"(( tblPatient.LastName IN (N'X')))"},
      {L"(tblPatient.LastName IS NULL OR tblPatient.LastName='')",
       L"(tblPatient.LastName IS NULL OR tblPatient.LastName='')"},
      {L"(tblPatient.MiddleName LIKE N'%a%')", L"(tblPatient.MiddleName LIKE N'%a%')"},
      {L"(OldtblPatient.LastName LIKE N'%a%')", L"(OldtblPatient.LastName LIKE N'%a%')"},
      // A pattern that spells a name condition is a value: left alone.
      {L"(tblStudy.StudyName LIKE N'%tblPatient.LastName LIKE x%')",
       L"(tblStudy.StudyName LIKE N'%tblPatient.LastName LIKE x%')"},
      {L"(tblStudy.StudyName LIKE N'%O''[tblPatient].LastName LIKE%') and (tblPatient.LastName LIKE N'%w_%')",
       L"(tblStudy.StudyName LIKE N'%O''[tblPatient].LastName LIKE%') and "
       L"((tblPatient.LastName LIKE N'%w_%' OR dbo.fnCHNGetPYFirstLetter(tblPatient.LastName) LIKE "
       L"N'%w_%'))"},
      {L"", L""},
  };
  // Each input is traced by its printed text, so a failing case can be found among the rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.in)));
    EXPECT_EQ(sorting.AdaptCondition(c.in), c.out);
  }
}

// Any letter case of "Chinese" yields one shared object, so the pointers compare equal. A trailing
// space, an empty name or any other language yields null.
TEST(LanguagesSortingFactoryTest, OnlyChineseHasAMethodInAnyLetterCase) {
  SortingMethod* chinese = CLanguagesSortingFactory::GetCurLanSortingMethod(L"Chinese");
  ASSERT_NE(chinese, nullptr);
  EXPECT_NE(dynamic_cast<ChineseSorting*>(chinese), nullptr);
  EXPECT_EQ(CLanguagesSortingFactory::GetCurLanSortingMethod(L"chinese"), chinese);
  EXPECT_EQ(CLanguagesSortingFactory::GetCurLanSortingMethod(L"CHINESE"), chinese);
  for (const wchar_t* other : {L"English", L"German", L"French", L"Italian", L"Japanese", L"Russian",
                               L"Spanish", L"", L"Chinese "}) {
    EXPECT_EQ(CLanguagesSortingFactory::GetCurLanSortingMethod(other), nullptr) << other;
  }
}

}  // namespace
