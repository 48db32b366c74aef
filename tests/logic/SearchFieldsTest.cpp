#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RIZavazo/data/DBSearchFieldsMgr.h"

namespace {

TEST(SearchFieldsTest, StoresCopiesOfWhatItIsGiven) {
  CDBSearchFieldsMgr* mgr = CDBSearchFieldsMgr::GetInstance();
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(CDBSearchFieldsMgr::GetInstance(), mgr);
  // Before any lister refresh the lists are empty.
  EXPECT_TRUE(mgr->getLastNamePickList().empty());
  EXPECT_TRUE(mgr->getFirstNamePickList().empty());
  EXPECT_TRUE(mgr->getFullNamePickList().empty());

  mgr->setLastNamePickList({{L"M\u00fcller", L"M\u00fcller"}, {L"m\u00fcller", L"m\u00fcller"}});
  mgr->setFirstNamePickList({{L"Anna", L"Anna"}});
  mgr->setFullNamePickList({{L"M\u00fcller, Anna", PatName{L"Anna", L"M\u00fcller"}}});

  // Names that differ in case only are two keys.
  EXPECT_EQ(mgr->getLastNamePickList().size(), 2u);
  CDBSearchFieldsMgr::PickList copy = mgr->getFirstNamePickList();
  copy[L"Bob"] = L"Bob";
  EXPECT_EQ(mgr->getFirstNamePickList().size(), 1u);
  EXPECT_EQ(mgr->getFullNamePickList().at(L"M\u00fcller, Anna"), (PatName{L"Anna", L"M\u00fcller"}));

  // Setting a list to its own content changes nothing; copies are independent.
  mgr->setFirstNamePickList(mgr->getFirstNamePickList());
  EXPECT_EQ(mgr->getFirstNamePickList().size(), 1u);
  CDBSearchFieldsMgr snapshot(*mgr);
  mgr->setPickLists({}, {}, {});
  EXPECT_TRUE(mgr->getLastNamePickList().empty());
  EXPECT_EQ(snapshot.getLastNamePickList().size(), 2u);
}

// Listers refreshing on several threads while others read: every list read
// is one whole list that some thread set.
TEST(SearchFieldsTest, ConcurrentRefreshesAndReadsSeeWholeLists) {
  CDBSearchFieldsMgr* mgr = CDBSearchFieldsMgr::GetInstance();
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Each list set holds 20 names of one length.
        const size_t length = static_cast<size_t>(1 + (t + round) % 5);
        CDBSearchFieldsMgr::PickList names;
        for (int i = 0; i < 20; ++i) {
          std::wstring name(length, static_cast<wchar_t>(L'a' + i));
          names[name] = name;
        }
        mgr->setLastNamePickList(names);
        const CDBSearchFieldsMgr::PickList read = mgr->getLastNamePickList();
        for (const auto& [key, value] : read) {
          if (read.size() != 20 || key != value || key.size() != read.begin()->first.size()) ++mixed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
