// Listers in languages of their own: the name search and the filter text
// follow the lister's language, not the process's, and two listers of
// different languages refresh side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "platform/resources/Resources.h"
#include "tests/listing/ListingFixture.h"

using NMarvoCom::CGuid;
using Strings = std::vector<std::wstring>;

namespace listing_test {
namespace {

// A lister over its own hand-made database, filtered by last names like "Z"
// and by studies of the last hundred years.
struct FilteredListing {
  FilteredListing(const std::string& path, rz::LANGID language)
      : listing((CreateHandMadeDatabase(path), path)),
        name(CGuid::Create(), listing.Column(L"LastName")),
        recent(CGuid::Create(), listing.Column(L"CreationTime")) {
    listing.Show({L"StudyName"});
    listing.lister.ToggleSortOrder(listing.Id(L"StudyName"), CDBOrderSet::Ascending);
    listing.lister.SetLanguage(language);
    name.SetPattern(L"Z");
    name.SetEnabled(true);
    recent.SetFromBoundary(CDateBoundary(CDateBoundary::Year, -100));
    recent.SetEnabled(true);
    listing.factory.GetConstraints()->AddConstraint(&name);
    listing.factory.GetConstraints()->AddConstraint(&recent);
  }
  ~FilteredListing() { listing.factory.GetConstraints()->Clear(); }

  Listing listing;
  CLikeConstraint name;
  CDateConstraint recent;
};

struct Expected {
  rz::LANGID language;
  Strings studies;  // the initials search finds 张 (Zhang) in Chinese only
  const wchar_t* filterText;
};

const Expected kChinese{rz::kLangChinese,
                        {L"EMG 1", L"EMG 2"},
                        L"LastName匹配Z，或按拼音匹配（全拼、首字母或姓氏读音） 且 创建时间不早于100 年前"};
const Expected kEnglish{
    rz::kLangEnglish, {}, L"LastName is like Z and CreationTime is not earlier than 100 years ago"};

void ExpectListing(FilteredListing& f, const Expected& e) {
  f.listing.lister.Refresh(true);
  EXPECT_TRUE(f.listing.lister.GetRefreshErrors().empty());
  EXPECT_EQ(f.listing.lister.GetRowCount(), static_cast<int>(e.studies.size()));
  EXPECT_EQ(f.listing.Values(L"StudyName"), e.studies);
  EXPECT_EQ(f.listing.lister.GetFilterText(), e.filterText);
}

struct ResetLanguage {
  ~ResetLanguage() { rz::SetResourceLanguage(rz::kLangEnglish); }
};

TEST(ListerLanguageTest, TheListersLanguageDecidesWhateverTheProcesssIs) {
  const ResetLanguage reset;
  rz::SetResourceLanguage(rz::kLangGerman);
  TempDir dir;
  FilteredListing chinese(dir.File("zh.db"), rz::kLangChinese);
  ExpectListing(chinese, kChinese);

  // Back to the default: the process's language, German here.
  chinese.listing.lister.SetLanguage(0);
  EXPECT_TRUE(chinese.listing.lister.IsDirty());
  chinese.listing.lister.Refresh(false);
  EXPECT_EQ(chinese.listing.lister.GetRowCount(), 0);
  EXPECT_EQ(chinese.listing.lister.GetFilterText(),
            L"LastName entspricht dem Muster Z und Erstellungszeit ist nicht früher als 100 Jahr(e) in der "
            L"Vergangenheit");
  rz::SetResourceLanguage(rz::kLangChinese);
  chinese.listing.lister.Refresh(true);
  EXPECT_EQ(chinese.listing.Values(L"StudyName"), kChinese.studies);
  EXPECT_EQ(chinese.listing.lister.GetFilterText(), kChinese.filterText);
}

// Two listers of two languages on two threads, while the process's language
// keeps changing under them: each keeps its own rows and its own text.
TEST(ListerLanguageTest, ListersOfTwoLanguagesRefreshSideBySide) {
  const ResetLanguage reset;
  TempDir dir;
  FilteredListing chinese(dir.File("zh.db"), kChinese.language);
  FilteredListing english(dir.File("en.db"), kEnglish.language);

  std::atomic<int> running{2};
  auto side = [&running](FilteredListing& f, const Expected& e) {
    for (int i = 0; i < 25; ++i) ExpectListing(f, e);
    --running;
  };
  std::thread a(side, std::ref(chinese), std::cref(kChinese));
  std::thread b(side, std::ref(english), std::cref(kEnglish));
  while (running > 0) {
    for (rz::LANGID language : {rz::kLangGerman, rz::kLangJapanese, rz::kLangChinese, rz::kLangEnglish})
      rz::SetResourceLanguage(language);
    std::this_thread::yield();
  }
  a.join();
  b.join();
}

}  // namespace
}  // namespace listing_test
