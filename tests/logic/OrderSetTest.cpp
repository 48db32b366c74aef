/*
 * Exercises CDBOrderSet, a priority list of sort conditions that is turned into ORDER BY text and
 * stored as numbered subkeys. The fixture builds database columns s.A to s.E, with pass-through
 * logical columns A to E over them, F sharing s.A, and X, which sorts by an expression. All of
 * them are owned by m_columns and deleted in TearDown. Tests toggle columns into a set and then
 * check the condition order through Describe, the derived database-column set, the ORDER BY text,
 * and what Save writes to m_store and Load reads back.
 */
#include <gtest/gtest.h>

#include "RIZavazo/listing/DBOrderSet.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"
#include "tests/logic/LogicFixtures.h"
#include "tests/settings/TempStore.h"
#include "utilities/RegSetup.h"

namespace {

using Dir = CDBOrderSet::SortDirection;
constexpr Dir ASC = CDBOrderSet::Ascending;
constexpr Dir DESC = CDBOrderSet::Descending;

// A column that sorts by an expression of its own.
class ExpressionColumn : public CSingleFieldDBLogicColumn {
 public:
  using CSingleFieldDBLogicColumn::CSingleFieldDBLogicColumn;
  const _variant_t* GetData() override { return GetTheColumnData(); }
  bool HasCustomWhereClause() const override { return true; }
  // The text depends only on useSelectName, so the ORDER BY tests can tell which naming mode was
  // requested: LEN(sel) for select names, LEN(full) otherwise.
  std::wstring GetCustomWhereClause(CDBColumnSet*, bool useSelectName, int) const override {
    return rz::Format(L"LEN(%s)", useSelectName ? L"sel" : L"full");
  }
};

// Logical columns A..E over database columns s.A..s.E; F shares A's
// database column; X sorts by an expression over s.A.
class OrderSetTest : public TempStoreTest {
 protected:
  void SetUp() override {
    TempStoreTest::SetUp();
    for (int i = 0; i < 5; ++i) {
      // A null-terminated one-letter field name, so i = 2 gives "C".
      const wchar_t name[2] = {static_cast<wchar_t>(L'A' + i), 0};
      m_db.push_back(MakeColumn(static_cast<uint8_t>(1 + i), L"s", name));
      // Logical ids 101 to 105 pair with database ids 1 to 5, and Col relies on this numbering.
      Add(new CPassThroughDBLogicColumn(Id(static_cast<uint8_t>(101 + i)), m_db.back().get(), nullptr));
    }
    Add(new CPassThroughDBLogicColumn(Id(106), m_db[0].get(), nullptr));  // F
    Add(new ExpressionColumn(Id(124), m_db[0].get(), nullptr));           // X
  }
  void TearDown() override {
    // Removal runs from the back so the indexes still to visit stay valid. RemoveColumn also
    // deletes each column that Add handed to the set.
    for (int i = m_columns.GetColumnCount() - 1; i >= 0; --i) {
      m_columns.RemoveColumn(m_columns.GetColumn(i)->GetID());
    }
    TempStoreTest::TearDown();
  }
  void Add(CDBLogicColumn* column) { m_columns.AddColumn(column); }

  // Maps a letter to its logical id: 'A' gives 101, 'F' gives 106, and 'X' gives 100 + 23 + 1 =
  // 124. The result is null if the id is absent or the column is not a CDBLogicColumn.
  CDBLogicColumn* Col(char letter) {
    return dynamic_cast<CDBLogicColumn*>(
        m_columns.GetColumn(Id(static_cast<uint8_t>(100 + letter - 'A' + 1))));
  }

  // The conditions as "A ASC,B DESC".
  std::string Describe(const CDBOrderSet& set) {
    std::string text;
    for (const auto& c : set.GetConditions()) {
      if (!text.empty()) text += ",";
      // Reverses the numbering from the id's last byte: 101 gives 'A', and 124 gives 'A' + 23 =
      // 'X'.
      text += static_cast<char>('A' + c.id.Get().Data4[7] - 101);
      text += c.direction == ASC ? " ASC" : " DESC";
      // Each condition's column pointer must agree with its stored id.
      EXPECT_EQ(c.column->GetID(), c.id);
    }
    return text;
  }

  std::vector<std::unique_ptr<CDBColumn>> m_db;
  CLogicColumnSet m_columns;  // deleted in TearDown
};

TEST_F(OrderSetTest, ToggleAddsInFrontFlipsThePrimaryAndTrims) {
  std::vector<std::wstring> lines;
  CMVLogManager::SetEnabled(true);
  CMVLogManager::SetMask(L"MVDB_RIZAVAZO", 0x20);
  // The sink keeps only order-set trace lines at level 0x20, so the list checked at the end holds
  // only what ToggleSortOrder logs.
  CMVLogManager::SetSink(
      [&](const std::wstring& component, uint32_t level, const char* file, int, const std::wstring& text) {
        if (component == L"MVDB_RIZAVAZO" && level == 0x20 && std::string(file) == "MVDB/RIZavazo/OrderSet") {
          lines.push_back(text);
        }
      });
  CDBOrderSet set;
  EXPECT_EQ(set.GetMaxSize(), 3);
  EXPECT_TRUE(set.ToggleSortOrder(Col('A'), DESC));
  EXPECT_EQ(Describe(set), "A DESC");
  set.ToggleSortOrder(Col('A'), DESC);  // primary: flipped whatever is asked
  EXPECT_EQ(Describe(set), "A ASC");
  // A column that is not yet listed goes to the front and pushes the earlier conditions back.
  set.ToggleSortOrder(Col('B'), ASC);
  EXPECT_EQ(Describe(set), "B ASC,A ASC");
  set.ToggleSortOrder(Col('A'), DESC);  // not primary: moved to the front
  EXPECT_EQ(Describe(set), "A DESC,B ASC");
  set.ToggleSortOrder(Col('C'), ASC);
  // D arrives with three conditions already present (C, A, B), so B falls off the end to keep the
  // size at 3.
  set.ToggleSortOrder(Col('D'), DESC);
  EXPECT_EQ(Describe(set), "D DESC,C ASC,A DESC");
  // Shrinking trims the tail at once, and raising the limit again does not bring back C or A.
  set.SetMaxSize(1);
  EXPECT_EQ(Describe(set), "D DESC");
  set.SetMaxSize(3);
  set.ToggleSortOrder(Col('E'), ASC);
  EXPECT_EQ(Describe(set), "E ASC,D DESC");

  CMVLogManager::SetSink(nullptr);
  CMVLogManager::SetEnabled(false);
  // The whole sequence logs exactly these two lines, in this order.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"CDBOrderSet::ToggleSortOrder - changing direction",
                                              L"CDBOrderSet::ToggleSortOrder - removing condition"}));
}

TEST_F(OrderSetTest, ColumnsFollowTheConditionsAndSurviveClear) {
  CDBOrderSet set;
  set.ToggleSortOrder(Col('B'), ASC);
  set.ToggleSortOrder(Col('A'), ASC);
  // The conditions are now F, A, B. Both F and A map to s.A, so the derived set holds each
  // database column once, in condition order.
  set.ToggleSortOrder(Col('F'), ASC);  // shares s.A with A
  const CDBColumnSet& columns = set.GetColumns();
  ASSERT_EQ(columns.GetColumnCount(), 2);
  EXPECT_EQ(columns.GetColumn(0), m_db[0].get());
  EXPECT_EQ(columns.GetColumn(1), m_db[1].get());

  set.Clear();
  EXPECT_TRUE(set.GetConditions().empty());
  // Clear empties the conditions but leaves the derived columns until the next toggle rebuilds
  // them.
  EXPECT_EQ(set.GetColumns().GetColumnCount(), 2);  // until the next change
  set.ToggleSortOrder(Col('C'), ASC);
  ASSERT_EQ(set.GetColumns().GetColumnCount(), 1);
  EXPECT_EQ(set.GetColumns().GetColumn(0), m_db[2].get());
}

TEST_F(OrderSetTest, OrderByText) {
  CDBOrderSet set;
  EXPECT_EQ(set.FormatORDERCondition(nullptr, false), L"");
  set.ToggleSortOrder(Col('B'), ASC);
  set.ToggleSortOrder(Col('A'), DESC);
  EXPECT_EQ(set.FormatORDERCondition(nullptr, false), L"s.A DESC,s.B ASC");
  // The conditions appear in priority order. Passing true switches to select names, here s_A
  // instead of s.A.
  EXPECT_EQ(set.FormatORDERCondition(nullptr, true), L"s_A DESC,s_B ASC");

  // A column outside the query does not sort it.
  CDBColumnSet query(m_db[1].get());
  // With a query column set, conditions on columns outside it are dropped, and an empty query
  // drops them all.
  EXPECT_EQ(set.FormatORDERCondition(&query, false), L"s.B ASC");
  CDBColumnSet empty;
  EXPECT_EQ(set.FormatORDERCondition(&empty, false), L"");
}

TEST_F(OrderSetTest, OrderByTextTakesOneConditionPerKey) {
  CDBOrderSet set;
  set.ToggleSortOrder(Col('A'), ASC);
  set.ToggleSortOrder(Col('F'), DESC);  // same first database column, higher priority
  // F and A share s.A, so only F's higher-priority DESC condition is written.
  EXPECT_EQ(set.FormatORDERCondition(nullptr, false), L"s.A DESC");

  // An expression column is told apart by its own identifier and is kept
  // even when its database column is not in the query.
  set.ToggleSortOrder(Col('X'), ASC);
  // X is told apart by its own id rather than by s.A, and its expression replaces the column name.
  EXPECT_EQ(set.FormatORDERCondition(nullptr, true), L"LEN(sel) ASC,s_A DESC");
  CDBColumnSet empty;
  EXPECT_EQ(set.FormatORDERCondition(&empty, false), L"LEN(full) ASC");
}

TEST_F(OrderSetTest, SaveNumbersFromTheLastConditionAndLoadRestoresTheOrder) {
  CDBOrderSet set;
  set.ToggleSortOrder(Col('C'), ASC);
  set.ToggleSortOrder(Col('B'), DESC);
  set.ToggleSortOrder(Col('A'), ASC);  // [A ASC, B DESC, C ASC]
  // Save numbers the subkeys from the last condition, so C is 1 and A, the primary, is 3. Each
  // subkey holds Column as id text and Dir as ASC or DESC.
  set.Save(L"SOFTWARE\\Test\\Sort");

  auto text = [&](const wchar_t* key, const wchar_t* name) {
    // A missing value becomes a default SettingValue, so an absent entry fails the comparison
    // instead of throwing.
    return m_store->GetValue(std::wstring(L"SOFTWARE\\Test\\Sort\\") + key, name)
        .value_or(rz::SettingValue());
  };
  EXPECT_EQ(text(L"1", L"Column"), rz::SettingValue::String(Id(103).ToString()));
  EXPECT_EQ(text(L"1", L"Dir"), rz::SettingValue::String(L"ASC"));
  EXPECT_EQ(text(L"2", L"Column"), rz::SettingValue::String(Id(102).ToString()));
  EXPECT_EQ(text(L"2", L"Dir"), rz::SettingValue::String(L"DESC"));
  EXPECT_EQ(text(L"3", L"Column"), rz::SettingValue::String(Id(101).ToString()));

  CDBOrderSet loaded;
  loaded.Load(L"SOFTWARE\\Test\\Sort", m_columns);
  EXPECT_EQ(Describe(loaded), "A ASC,B DESC,C ASC");
}

TEST_F(OrderSetTest, ShorterSaveLeavesOlderSubkeys) {
  CDBOrderSet set;
  set.ToggleSortOrder(Col('C'), ASC);
  set.ToggleSortOrder(Col('B'), ASC);
  set.ToggleSortOrder(Col('A'), ASC);
  set.Save(L"Sort");
  CDBOrderSet one;
  one.ToggleSortOrder(Col('D'), DESC);
  // Only subkey 1 is overwritten and subkeys 2 and 3 remain, so the load gives A, B and then D in
  // C's old place.
  one.Save(L"Sort");  // writes subkey 1 only

  CDBOrderSet loaded;
  loaded.Load(L"Sort", m_columns);
  EXPECT_EQ(Describe(loaded), "A ASC,B ASC,D DESC");
}

TEST_F(OrderSetTest, LoadReadsDirectionsAndSkipsWhatDoesNotResolve) {
  // Writes entries straight into the store, including malformed ones that Save would not produce.
  RegSetup key(HKEY_LOCAL_MACHINE, L"Sort");
  auto entry = [&](const wchar_t* name, const std::wstring& column, const wchar_t* dir) {
    RegSetup sub = key.OpenSubkey(name);
    sub.WriteText(L"Column", column);
    if (dir) sub.WriteText(L"Dir", dir);
  };
  // Highest number = primary. "10" sorts before "2" by name but after it by number.
  entry(L"10", Id(101).ToString(), L"asc");                            // A ascending, any case
  entry(L"2", Id(102).ToString(), L"Descending");                      // B: other text is descending
  entry(L"1", Id(103).ToString(), nullptr);                            // C: no Dir is descending
  entry(L"3", Id(199).ToString(), L"ASC");                             // unknown column: skipped
  entry(L"4", L"not a guid", L"ASC");                                  // no identifier: skipped
  entry(L"0", Id(104).ToString(), L"ASC");                             // number 0: left out
  entry(L"x", Id(104).ToString(), L"ASC");                             // no number: left out
  entry(L"5", rz::ToLower(Id(105).ToString()).substr(1, 36), L"ASC");  // E, without braces

  CDBOrderSet set;
  // The limit is raised so all four resolvable entries fit. At the default of 3, C would be
  // trimmed.
  set.SetMaxSize(10);
  set.Load(L"Sort", m_columns);
  // Entries are ordered by number, highest first: 10 (A), 5 (E), 2 (B), 1 (C).
  EXPECT_EQ(Describe(set), "A ASC,E ASC,B DESC,C DESC");
}

TEST_F(OrderSetTest, LoadIntoANonEmptyListToggles) {
  CDBOrderSet saved;
  saved.ToggleSortOrder(Col('A'), ASC);
  saved.Save(L"Sort");
  CDBOrderSet set;
  set.ToggleSortOrder(Col('A'), DESC);
  // Load does not clear the list first, so each loaded entry goes through the toggle rule.
  set.Load(L"Sort", m_columns);  // A is primary: flipped
  EXPECT_EQ(Describe(set), "A ASC");
}

TEST_F(OrderSetTest, ReloadBindsNewColumnsAndDropsMissingOnes) {
  CDBOrderSet set;
  set.ToggleSortOrder(Col('C'), ASC);
  set.ToggleSortOrder(Col('B'), DESC);
  set.ToggleSortOrder(Col('A'), ASC);
  EXPECT_EQ(set.GetColumns().GetColumnCount(), 3);

  // The host's new columns: A on another database column, B gone, C the same.
  CPassThroughDBLogicColumn newA(Id(101), m_db[3].get(), nullptr);
  CLogicColumnSet replaced;
  replaced.AddColumn(&newA);
  replaced.AddColumn(Col('C'));
  // Reload looks up each condition's id in the new set. A rebinds to newA over s.D, B is dropped,
  // and C is kept, so the derived columns and the ORDER BY text follow the new bindings.
  set.Reload(replaced);
  EXPECT_EQ(Describe(set), "A ASC,C ASC");
  EXPECT_EQ(set.GetConditions().front().column, &newA);
  ASSERT_EQ(set.GetColumns().GetColumnCount(), 2);
  EXPECT_EQ(set.GetColumns().GetColumn(0), m_db[3].get());
  EXPECT_EQ(set.FormatORDERCondition(nullptr, false), L"s.D ASC,s.C ASC");
}

}  // namespace
