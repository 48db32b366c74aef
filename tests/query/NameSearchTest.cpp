// The Chinese name search, run through the SQLite provider: surnames found by
// their surname readings (initials and full pinyin), the customary readings
// kept, compound surnames, full pinyin of whole names and mixed searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RIZavazo/constraints/NameSearch.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/ChineseSorting.h"
#include "RIZavazo/schema/SQLText.h"
#include "platform/com/ComError.h"
#include "platform/text/Pinyin.h"
#include "platform/text/WString.h"
#include "tests/support/TempFolder.h"

namespace {

// A surname of the search's table, the initials and the full pinyin a
// Chinese user types for it.
struct SurnameCase {
  const wchar_t* surname;
  const char* initials;
  const char* spelling;
};

// Surnames read otherwise than their characters' customary reading
// (曾 zeng, customary ceng), single and compound.
const SurnameCase kSurnames[] = {
    {L"曾", "z", "zeng"},      {L"单", "s", "shan"},      {L"解", "x", "xie"},      {L"区", "o", "ou"},
    {L"仇", "q", "qiu"},       {L"查", "z", "zha"},       {L"覃", "q", "qin"},      {L"秘", "b", "bi"},
    {L"翟", "z", "zhai"},      {L"召", "s", "shao"},      {L"句", "g", "gou"},      {L"繁", "p", "po"},
    {L"祭", "z", "zhai"},      {L"种", "c", "chong"},     {L"重", "c", "chong"},    {L"粘", "n", "nian"},
    {L"长", "c", "chang"},     {L"乐", "y", "yue"},       {L"尉迟", "yc", "yuchi"}, {L"万俟", "mq", "moqi"},
    {L"单于", "cy", "chanyu"}, {L"澹台", "tt", "tantai"},
};

class NameSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_path = rz_test::NewTempFile(".db");
    ado::ConnectionPtr c = Open();
    c->Execute(
        L"CREATE TABLE tblPatient (PatientGUID TEXT NOT NULL PRIMARY KEY COLLATE RZ_CI, LastName TEXT "
        L"COLLATE "
        L"RZ_CI, FirstName TEXT COLLATE RZ_CI, BirthName TEXT COLLATE RZ_CI)");
    // Each surname with the given name 明 (ming) in the surname column, as
    // sites that keep the whole name there write it; the id is the surname.
    for (const SurnameCase& s : kSurnames)
      c->Execute(L"INSERT INTO tblPatient VALUES (N'" + std::wstring(s.surname) + L"', N'" + s.surname +
                 L"\u660E', N'\u660E', NULL)");
    // 王秀英 (wang xiuying), as a whole name and split.
    c->Execute(L"INSERT INTO tblPatient VALUES ('wxy', N'\u738B\u79C0\u82F1', NULL, NULL)");
    c->Execute(L"INSERT INTO tblPatient VALUES ('w', N'\u738B', N'\u79C0\u82F1', N'\u66FE')");
    c->Execute(L"INSERT INTO tblPatient VALUES ('smith', N'Smith', N'John', NULL)");
    ChineseSorting sorting;
    for (const std::wstring& sql : {sorting.GetDropStatement(), sorting.GetCreateStatement(),
                                    sorting.GetGrantStatement(), sorting.GetTestStatement()})
      c->Execute(sql);
    for (const std::wstring& sql : sorting.GetFurtherData().statements) c->Execute(sql);
    for (const std::wstring& sql : sorting.GetFurtherStatements()) c->Execute(sql);
  }
  static ado::ConnectionPtr Open() {
    ado::ConnectionPtr c = ado::Connection::Create();
    c->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(s_path.string()));
    return c;
  }
  void SetUp() override { sorting.SetCreated(true); }
  void TearDown() override { sorting.SetCreated(false); }

  // The patients whose `column` contains `text` as a LIKE constraint writes
  // it, under the rewrite.
  std::vector<std::wstring> Find(const std::wstring& column, const std::wstring& text) {
    const std::wstring where =
        sorting.AdaptCondition(L"(" + column + L" LIKE N'%" + EscapeSQLQuotes(text) + L"%')");
    std::vector<std::wstring> ids;
    try {
      ado::RecordsetPtr rs = connection->Execute(L"SELECT PatientGUID FROM tblPatient WHERE " + where);
      while (!rs->IsEOF()) {
        ids.push_back(rs->GetField(0L).GetValue().ToString());
        rs->MoveNext();
      }
    } catch (const _com_error& e) {
      ADD_FAILURE() << rz::ToUtf8(e.Description()) << "\n" << rz::ToUtf8(where);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  bool Finds(const std::wstring& column, const std::wstring& text, const std::wstring& id) {
    const std::vector<std::wstring> ids = Find(column, text);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  static inline std::filesystem::path s_path;
  ado::ConnectionPtr connection = Open();
  ChineseSorting sorting;
};

std::wstring Wide(const char* ascii) { return rz::FromUtf8(ascii); }

TEST_F(NameSearchTest, SurnamesAreFoundByTheirSurnameReadings) {
  const std::wstring last = L"tblPatient.LastName";
  for (const SurnameCase& s : kSurnames) {
    SCOPED_TRACE(rz::ToUtf8(s.surname));
    const std::wstring initials = Wide(s.initials);
    const std::wstring spelling = Wide(s.spelling);
    // The surname by its initials or its full pinyin, whole or begun, in
    // either letter case; then the given name 明 by initial or in full.
    for (const std::wstring& text :
         {initials, rz::ToUpper(initials), spelling, spelling.substr(0, 2), initials + L"m", spelling + L"m",
          spelling + L"ming", spelling + L" Ming"})
      EXPECT_TRUE(Finds(last, text, s.surname)) << rz::ToUtf8(text);
    // A given name it does not have.
    EXPECT_FALSE(Finds(last, spelling + L"x", s.surname));
    EXPECT_FALSE(Finds(last, initials + L"x", s.surname));
  }
}

TEST_F(NameSearchTest, CustomaryReadingsStillFind) {
  const std::wstring last = L"tblPatient.LastName";
  // The initials and spelling the function gives, as before.
  EXPECT_TRUE(Finds(last, L"C", L"曾"));
  EXPECT_TRUE(Finds(last, L"ceng", L"曾"));
  EXPECT_TRUE(Finds(last, L"dm", L"单"));
  EXPECT_TRUE(Finds(last, L"le", L"乐"));
  EXPECT_TRUE(Finds(last, L"wc", L"尉迟"));
  EXPECT_TRUE(Finds(last, L"dy", L"单于"));
  // By characters, as before.
  EXPECT_EQ(Find(last, L"\u660E").size(), std::size(kSurnames));
}

TEST_F(NameSearchTest, FullPinyinAndMixedSearchesFindWholeNames) {
  const std::wstring last = L"tblPatient.LastName";
  const std::wstring first = L"tblPatient.FirstName";
  const struct {
    const std::wstring* column;
    const wchar_t* text;
    std::vector<std::wstring> ids;
  } cases[] = {
      // The whole name, in the surname column or split between it and FirstName.
      {&last, L"wangxiuying", {L"w", L"wxy"}},
      {&last, L"wang xiuying", {L"w", L"wxy"}},
      {&last, L"WangXiu", {L"w", L"wxy"}},
      {&last, L"wxy", {L"w", L"wxy"}},
      {&last, L"wangxy", {L"w", L"wxy"}},   // the surname spelt, the given name by initials
      {&last, L"王xy", {L"w", L"wxy"}},     // characters, then initials
      {&last, L"王 xiuy", {L"w", L"wxy"}},  // characters, then full pinyin
      {&last, L"wang", {L"w", L"wxy"}},
      {&last, L"wangxiuyingx", {}},
      {&last, L"xiuying", {}},  // full pinyin matches from the start of the name
      {&first, L"xiuying", {L"w"}},
      {&first, L"xy", {L"w"}},
      {&last, L"smi", {L"smith"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(*c.column + L" ~ " + c.text));
    EXPECT_EQ(Find(*c.column, c.text), c.ids);
  }
  // Every surname row's given name 明 is ming.
  EXPECT_EQ(Find(first, L"ming").size(), std::size(kSurnames));
}

TEST_F(NameSearchTest, SurnameReadingsOnlyOnSurnameColumns) {
  // 曾 in BirthName: not a surname column until the host declares it; the
  // customary reading finds it in any case.
  const std::wstring birth = L"tblPatient.BirthName";
  EXPECT_EQ(Find(birth, L"zeng"), std::vector<std::wstring>{});
  EXPECT_EQ(Find(birth, L"ceng"), std::vector<std::wstring>{});  // not a name column either
  CNameSearchColumns::DeclareSurnameColumn(birth);
  EXPECT_EQ(Find(birth, L"zeng"), std::vector<std::wstring>{L"w"});
  EXPECT_EQ(Find(birth, L"ceng"), std::vector<std::wstring>{L"w"});
  EXPECT_EQ(Find(L"[tblPatient].BirthName", L"z"), std::vector<std::wstring>{L"w"});
  CNameSearchColumns::ForgetSurnameColumn(birth);
  EXPECT_EQ(Find(birth, L"zeng"), std::vector<std::wstring>{});
  // FirstName holds no surname: 曾 there is not read zeng.
  EXPECT_FALSE(CNameSearchColumns::IsSurnameColumn(L"tblPatient.FirstName"));
  EXPECT_TRUE(CNameSearchColumns::IsSurnameColumn(L"TBLPATIENT.lastname"));
}

// What the user types stays a value: a text that is not a plain name search
// adds nothing, and the statement runs as written.
TEST_F(NameSearchTest, OtherTextsAreNoPinyinSearch) {
  const std::wstring last = L"tblPatient.LastName";
  for (const wchar_t* text : {L"zeng'--", L"ze%ng", L"z_ng", L"[z]eng", L"zeng1", L"x\u660Ey", L"\u738B"}) {
    SCOPED_TRACE(rz::ToUtf8(text));
    const std::wstring where =
        sorting.AdaptCondition(L"(" + last + L" LIKE N'%" + EscapeSQLQuotes(text) + L"%')");
    EXPECT_EQ(where.find(L"fnCHNGetPYFull"), std::wstring::npos) << rz::ToUtf8(where);
    Find(last, text);  // runs
  }
  const struct {
    const wchar_t* text;
    bool search;
    const wchar_t* characters;
    const char* letters;
  } reads[] = {
      {L"Wang XiuYing", true, L"", "wangxiuying"},
      {L"\u66FE xm", true, L"\u66FE", "xm"},
      {L"\u66FE", false, L"", ""},
      {L"xm\u66FE", false, L"", ""},
      {L" ", false, L"", ""},
      {L"o'neil", false, L"", ""},
  };
  for (const auto& r : reads) {
    const auto search = rz::pinyin::ReadNameSearch(r.text);
    ASSERT_EQ(search.has_value(), r.search) << rz::ToUtf8(r.text);
    if (!search) continue;
    EXPECT_EQ(search->characters, r.characters);
    EXPECT_EQ(search->letters, r.letters);
  }
}

// The full-pinyin function on its own: each character its reading, anything
// else itself, as the server's body reads the reading table.
TEST_F(NameSearchTest, FullPinyinFunction) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {{L"王秀英", L"wangxiuying"}, {L"欧阳 Na", L"ouyang Na"}, {L"绿", L"lv"}, {L"", L""}};
  for (const auto& c : cases) {
    ado::RecordsetPtr rs = connection->Execute(L"SELECT dbo.fnCHNGetPYFull(N'" + std::wstring(c.in) + L"')");
    EXPECT_EQ(rs->GetField(0L).GetValue().ToString(), c.out) << rz::ToUtf8(c.in);
  }
  ado::RecordsetPtr rs = connection->Execute(L"EXEC dbo.fnCHNGetPYFull N'\u6D4B\u8BD5(Test)' ");
  EXPECT_EQ(rs->GetField(0L).GetValue().ToString(), L"ceshi(Test)");
}

}  // namespace
