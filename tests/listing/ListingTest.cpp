// End-to-end listings on the hand-made sample database: the rows that come
// back, not only the SQL.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "RIZavazo/data/DBSearchFieldsMgr.h"
#include "RIZavazo/listing/ChineseSorting.h"
#include "platform/resources/Resources.h"
#include "platform/settings/SettingsStore.h"
#include "tests/listing/ListingFixture.h"

using NMarvoCom::CGuid;
using Strings = std::vector<std::wstring>;

namespace listing_test {
namespace {

// Each test gets a new hand-made database in its own temporary folder and a Listing over it. The
// resource language is set first, so every test starts in English.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rz::SetResourceLanguage(rz::kLangEnglish);
    path = dir.File("hand.db");
    CreateHandMadeDatabase(path);
    // The Listing is made only after the database exists.
    listing = std::make_unique<Listing>(path);
  }

  // Shows the study name (sorted by it, so that rows have a known order)
  // and the given columns.
  void ShowSortedByName(std::initializer_list<const wchar_t*> more = {}) {
    // StudyName is always shown first and the extra columns follow it.
    std::vector<const wchar_t*> names{L"StudyName"};
    names.insert(names.end(), more.begin(), more.end());
    CRIZavazo::GuidSet ids;
    for (const wchar_t* name : names) ids.insert(listing->Id(name));
    // Calls SetColumns directly instead of Show, so the required columns stay the ones the Listing
    // constructor set.
    listing->lister.SetColumns(ids);
    // The study names all differ, so sorting by name ascending gives one fixed row order: EMG 1,
    // EMG 2, Long 1, Routine 1, Routine 2, Routine 3, Sleep 1.
    listing->lister.ToggleSortOrder(listing->Id(L"StudyName"), CDBOrderSet::Ascending);
  }

  // Declared first, so it is destroyed last: the listing is gone before the folder and its
  // database are removed.
  TempDir dir;
  std::string path;
  std::unique_ptr<Listing> listing;
};

TEST_F(ListingTest, ListsColumnsOfBothTablesCustomFieldsAndFlags) {
  ShowSortedByName({L"LastName", L"FirstName", L"CreationTime", L"Diagnosis", L"Ward", L"Medication",
                    L"Urgent", L"Reviewed", L"Archived"});
  // No constraint is set, so all seven studies are listed and the background total is also seven.
  listing->lister.Refresh(false);

  ASSERT_EQ(listing->lister.GetRowCount(), 7);
  EXPECT_EQ(listing->lister.GetBkgTotalCount(), 7);
  EXPECT_EQ(listing->Values(L"StudyName"),
            (Strings{L"EMG 1", L"EMG 2", L"Long 1", L"Routine 1", L"Routine 2", L"Routine 3", L"Sleep 1"}));
  EXPECT_EQ(listing->Values(L"LastName"),
            (Strings{L"张", L"张", L"O'Brien", L"Müller", L"Müller", L"王", L"Schmidt"}));
  // Routine 3 shows <NULL> although a Diagnosis row names it, because that row's source LOCAL
  // differs from the study's REMOTE. EMG 1 has only a Ward, so its Diagnosis is <NULL> as well.
  EXPECT_EQ(listing->Values(L"Diagnosis"),
            (Strings{L"<NULL>", L"Epilepsy", L"Migraine", L"Epilepsy", L"Normal", L"<NULL>", L"Syncope"}));
  EXPECT_EQ(listing->Values(L"Ward"),
            (Strings{L"ICU", L"<NULL>", L"<NULL>", L"Neurology", L"<NULL>", L"<NULL>", L"<NULL>"}));

  listing->lister.Seek(3);  // Routine 1: flags 5
  EXPECT_EQ(listing->Value(L"FirstName"), L"Anna");
  // Both Medication rows of study 1 come back as one text, Levetiracetam before Valproate,
  // although they were inserted the other way round.
  EXPECT_EQ(listing->Value(L"Medication"),
            L"<CFTMedication_FieldValue>Levetiracetam</CFTMedication_FieldValue>"
            L"<CFTMedication_FieldValue>Valproate</CFTMedication_FieldValue>");
  const _variant_t* created = listing->lister.GetData(listing->Id(L"CreationTime"));
  // The creation time stays a date variant; only Text turns it into the text that is compared.
  EXPECT_EQ(created->vt(), VT_DATE);
  EXPECT_EQ(Text(*created), L"2020-01-10 10:00:00");
  // The flag columns return the address of one of two shared variants, so the test compares
  // pointers, not values.
  EXPECT_EQ(listing->lister.GetData(listing->Id(L"Urgent")), &CMaskCheckerDBLogicColumn::m_vtTrue);
  EXPECT_EQ(listing->lister.GetData(listing->Id(L"Reviewed")), &CMaskCheckerDBLogicColumn::m_vtTrue);
  EXPECT_EQ(listing->lister.GetData(listing->Id(L"Archived")), &CMaskCheckerDBLogicColumn::m_vtFalse);
}

TEST_F(ListingTest, GetDataGivesEmptyValueWhereThereIsNone) {
  ShowSortedByName();
  listing->lister.Refresh(false);
  ASSERT_EQ(listing->lister.GetRowCount(), 7);
  // A column the listing did not fetch, an unknown logical column, no column.
  EXPECT_TRUE(listing->lister.GetData(listing->Column(L"City"))->IsEmpty());
  EXPECT_TRUE(listing->lister.GetData(CGuid::Create())->IsEmpty());
  EXPECT_TRUE(listing->lister.GetData(static_cast<const CDBColumn*>(nullptr))->IsEmpty());

  // This lister has no factory and no data. Every id gets the same empty variant, so the two calls
  // return one address.
  CRIZavazo bare;
  EXPECT_TRUE(bare.GetData(listing->Id(L"StudyName"))->IsEmpty());
  EXPECT_EQ(bare.GetData(listing->Id(L"StudyName")), bare.GetData(CGuid::Create()));
}

TEST_F(ListingTest, CopySharesTheRecordsetAndKeepsItsOwnWindow) {
  ShowSortedByName();
  listing->lister.Refresh(false);
  const CDBColumn* name = listing->Column(L"StudyName");
  // The copy is made after the refresh and starts at the original's row 0; seeking either one
  // leaves the other's row alone.
  CRIZavazo copy(listing->lister);
  EXPECT_EQ(Text(*copy.GetData(name)), L"EMG 1");
  copy.Seek(6);
  EXPECT_EQ(Text(*copy.GetData(name)), L"Sleep 1");
  EXPECT_EQ(Text(*listing->lister.GetData(name)), L"EMG 1");
  listing->lister.Seek(3);
  EXPECT_EQ(Text(*listing->lister.GetData(name)), L"Routine 1");
}

// Each kind of constraint, on the user constraints, keeps the studies it
// should (by name, in name order).
TEST_F(ListingTest, EachConstraintKindFilters) {
  ShowSortedByName({L"CreationTime", L"StudyGUID", L"PatientGUID"});
  samplehost::SampleListingFactory& f = listing->factory;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<IDBConstraint>()> make;
    Strings studies;
  };
  const std::vector<Case> cases = {
      {"value list",
       [&] {
         // dr.adams reviewed studies 1 and 5, so Routine 1 and EMG 2 remain.
         auto c =
             std::make_unique<CValueConstraint>(CGuid::Create(), f.FindDBColumn(L"Reviewer"), true, false);
         c->AddValue(_variant_t(L"dr.adams"));
         return c;
       },
       {L"EMG 2", L"Routine 1"}},
      {"value list, exclusive, with NULLs",
       [&] {
         // Excluding dr.adams while keeping NULLs leaves studies 2, 3, 4, 6 and 7, whose reviewers
         // are NULL, dr.baker, dr.chen, NULL and dr.baker.
         auto c =
             std::make_unique<CValueConstraint>(CGuid::Create(), f.FindDBColumn(L"Reviewer"), false, true);
         c->AddValue(_variant_t(L"dr.adams"));
         return c;
       },
       {L"EMG 1", L"Long 1", L"Routine 2", L"Routine 3", L"Sleep 1"}},
      {"value list, exclusive, without NULLs",
       [&] {
         // With NULLs left out and both dr.adams and dr.chen excluded, only dr.baker's studies 3
         // and 7 remain.
         auto c =
             std::make_unique<CValueConstraint>(CGuid::Create(), f.FindDBColumn(L"Reviewer"), false, false);
         c->AddValue(_variant_t(L"dr.adams"));
         c->AddValue(_variant_t(L"dr.chen"));
         return c;
       },
       {L"Long 1", L"Sleep 1"}},
      {"no value, exclusive, with NULLs: the column is empty",
       [&] {
         // An exclusive list with no values that keeps NULLs matches only the rows whose Reviewer
         // is NULL: studies 2 and 6.
         return std::make_unique<CValueConstraint>(CGuid::Create(), f.FindDBColumn(L"Reviewer"), false, true);
       },
       {L"Routine 2", L"Routine 3"}},
      {"value of a custom field",
       [&] {
         // Custom-field values filter like table columns: Epilepsy belongs to studies 1 and 5.
         auto c =
             std::make_unique<CValueConstraint>(CGuid::Create(), f.FindDBColumn(L"Diagnosis"), true, false);
         c->AddValue(_variant_t(L"Epilepsy"));
         return c;
       },
       {L"EMG 2", L"Routine 1"}},
      {"like, case and accents beyond ASCII",
       [&] {
         // Matches Müller even though the pattern is upper case and Ü is outside ASCII, giving
         // Anna Müller's studies 1 and 2.
         auto c = std::make_unique<CLikeConstraint>(CGuid::Create(), f.FindDBColumn(L"LastName"));
         c->SetPattern(L"MÜL");
         return c;
       },
       {L"Routine 1", L"Routine 2"}},
      {"like with a quote",
       [&] {
         // The quote in the pattern has to reach SQL intact. The lower-case pattern still matches
         // only O'Brien's study 7.
         auto c = std::make_unique<CLikeConstraint>(CGuid::Create(), f.FindDBColumn(L"LastName"));
         c->SetPattern(L"o'b");
         return c;
       },
       {L"Long 1"}},
      {"range",
       [&] {
         // Keeps groups 2 to 3 with both ends included: studies 2 and 6 are group 2, studies 4 and
         // 5 are group 3.
         auto c = std::make_unique<CRangeConstraint>(CGuid::Create(), f.FindDBColumn(L"StudyGroup"), true);
         c->AddRange({_variant_t(int32_t{2}), _variant_t(int32_t{3})});
         return c;
       },
       {L"EMG 1", L"EMG 2", L"Routine 2", L"Routine 3"}},
      {"first study of each patient (grouped condition)",
       [&] {
         // Keeps the earliest creation time per patient. Patient 1 has Routine 1 (2020) before
         // Routine 2 (2021), patient 3 has EMG 2 (2018) before EMG 1 (2022), and patients 2, 4 and
         // 5 have one study each.
         return std::make_unique<CMinMaxConstraint>(CGuid::Create(), f.FindDBColumn(L"CreationTime"),
                                                    f.FindDBColumn(L"PatientGUID"), true, true);
       },
       {L"EMG 2", L"Long 1", L"Routine 1", L"Routine 3", L"Sleep 1"}},
      {"last study of each patient (grouped condition)",
       [&] {
         // Keeping the latest study per patient swaps those two pairs, giving Routine 2 and EMG 1.
         return std::make_unique<CMinMaxConstraint>(CGuid::Create(), f.FindDBColumn(L"CreationTime"),
                                                    f.FindDBColumn(L"PatientGUID"), false, true);
       },
       {L"EMG 1", L"Long 1", L"Routine 2", L"Routine 3", L"Sleep 1"}},
      {"date constraint",
       [&] {
         // Date boundaries cover whole days. Sleep 1 at 08:00 on the from day and Routine 2 at
         // 09:30 on the to day are both kept, and Routine 1 lies between them.
         auto c = std::make_unique<CDateConstraint>(CGuid::Create(), f.FindDBColumn(L"CreationTime"));
         c->SetFromBoundary(CDateBoundary(COleDateTime(2019, 3, 3, 0, 0, 0), CDateBoundary::Date));
         c->SetToBoundary(CDateBoundary(COleDateTime(2021, 6, 15, 0, 0, 0), CDateBoundary::Date));
         return c;
       },
       {L"Routine 1", L"Routine 2", L"Sleep 1"}},
  };
  // Each case adds its constraint, forces a refresh and checks the rows. It then removes the
  // constraint by id, so the next case starts unfiltered, and the removal happens before the
  // unique_ptr frees the constraint at the end of the iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IDBConstraint> constraint = c.make();
    constraint->SetEnabled(true);
    f.GetConstraints()->AddConstraint(constraint.get());
    listing->lister.Refresh(true);
    EXPECT_EQ(listing->lister.GetRowCount(), static_cast<int>(c.studies.size()));
    // User constraints do not narrow the background total, which stays at all seven studies.
    EXPECT_EQ(listing->lister.GetBkgTotalCount(), 7);
    EXPECT_EQ(listing->Values(L"StudyName"), c.studies);
    f.GetConstraints()->RemoveConstraint(constraint->GetID());
  }
}

TEST_F(ListingTest, GroupedConditionSortsAndReadsThroughTheTemporaryTable) {
  ShowSortedByName({L"CreationTime", L"StudyGUID", L"PatientGUID", L"Diagnosis"});
  // Toggling a second column makes CreationTime descending the primary sort, with StudyName
  // second.
  listing->lister.ToggleSortOrder(listing->Id(L"CreationTime"), CDBOrderSet::Descending);
  // Keeps each patient's earliest study, as in the grouped case of EachConstraintKindFilters.
  CMinMaxConstraint first(CGuid::Create(), listing->Column(L"CreationTime"), listing->Column(L"PatientGUID"),
                          true, true);
  first.SetEnabled(true);
  listing->factory.GetConstraints()->AddConstraint(&first);
  listing->lister.Refresh(false);
  ASSERT_EQ(listing->lister.GetRowCount(), 5);
  // Shows the five first studies, newest first. Their diagnoses show that the custom-field join
  // still works beside the grouped condition, with Routine 3 <NULL> because of its source
  // mismatch.
  EXPECT_EQ(listing->Values(L"CreationTime"),
            (Strings{L"2023-02-02 14:00:00", L"2020-01-10 10:00:00", L"2019-03-03 08:00:00",
                     L"2018-11-11 11:11:11", L"2017-05-05 07:00:00"}));
  EXPECT_EQ(listing->Values(L"Diagnosis"),
            (Strings{L"<NULL>", L"Epilepsy", L"Syncope", L"Epilepsy", L"Migraine"}));
}

TEST_F(ListingTest, CountsUnderUserAndBackgroundConstraints) {
  ShowSortedByName({L"LastName"});
  // This background constraint on source LOCAL drops study 6, so the background total is 6.
  CStringValueConstraint local(CGuid::Create(), listing->Column(L"SourceDB"));
  local.SetValue(L"LOCAL");
  local.SetEnabled(true);
  listing->factory.GetBackgroundConstraints()->AddConstraint(&local);
  // Among the LOCAL studies, groups 1 to 2 keep studies 1, 2, 3 and 7 (groups 1, 2, 1, 1); studies
  // 4 and 5 are group 3.
  CRangeConstraint early(CGuid::Create(), listing->Column(L"StudyGroup"), true);
  early.AddRange({_variant_t(int32_t{1}), _variant_t(int32_t{2})});
  early.SetEnabled(true);
  listing->factory.GetConstraints()->AddConstraint(&early);

  listing->lister.Refresh(false);
  EXPECT_EQ(listing->lister.GetBkgTotalCount(), 6);
  EXPECT_EQ(listing->lister.GetRowCount(), 4);
  EXPECT_EQ(listing->Values(L"StudyName"), (Strings{L"Long 1", L"Routine 1", L"Routine 2", L"Sleep 1"}));

  // Counting distinct patients instead of studies.
  listing->lister.SetCountColumn(listing->Column(L"PatientGUID")->GetID());
  // The refresh is forced because changing the count column does not mark the lister dirty (see
  // ConfigurationMarksDirtyOnlyOnChange), so a plain refresh would bail out.
  listing->lister.Refresh(true);
  // The LOCAL studies belong to the distinct patients 1, 2, 3 and 5; under the range only patients
  // 1, 2 and 5 remain.
  EXPECT_EQ(listing->lister.GetBkgTotalCount(), 4);
  EXPECT_EQ(listing->lister.GetRowCount(), 3);
}

TEST_F(ListingTest, SortTogglesReorderRows) {
  // No sort order is set yet; only the orders after the toggles are checked.
  listing->Show({L"StudyName", L"CreationTime", L"LastName"});
  CRIZavazo& lister = listing->lister;
  lister.Refresh(false);
  EXPECT_FALSE(lister.IsDirty());

  lister.ToggleSortOrder(listing->Id(L"CreationTime"), CDBOrderSet::Ascending);
  EXPECT_TRUE(lister.IsDirty());
  lister.Refresh(false);
  // Ascending creation time, from Long 1 in 2017 to Routine 3 in 2023.
  const Strings byTime{L"Long 1", L"EMG 2", L"Sleep 1", L"Routine 1", L"Routine 2", L"EMG 1", L"Routine 3"};
  EXPECT_EQ(listing->Values(L"StudyName"), byTime);

  // Toggling the primary column again flips it, whatever direction is given.
  lister.ToggleSortOrder(listing->Id(L"CreationTime"), CDBOrderSet::Ascending);
  lister.Refresh(false);
  EXPECT_EQ(listing->Values(L"StudyName"), Strings(byTime.rbegin(), byTime.rend()));

  // A new primary column; the time (descending) breaks ties.
  lister.ToggleSortOrder(listing->Id(L"LastName"), CDBOrderSet::Ascending);
  lister.Refresh(false);
  // Müller's two studies come newest first (Routine 2 from 2021, then Routine 1), and likewise 张's
  // EMG 1 (2022) comes before EMG 2 (2018).
  EXPECT_EQ(listing->Values(L"StudyName"),
            (Strings{L"Routine 2", L"Routine 1", L"Long 1", L"Sleep 1", L"EMG 1", L"EMG 2", L"Routine 3"}));

  // Sorting by a column that is not a database logical column changes nothing.
  lister.Refresh(false);
  lister.ToggleSortOrder(CGuid::Create(), CDBOrderSet::Ascending);
  EXPECT_FALSE(lister.IsDirty());
  // Clearing marks the lister dirty even though the last toggle changed nothing.
  lister.ClearSortOrder();
  EXPECT_TRUE(lister.IsDirty());
  EXPECT_TRUE(lister.GetSortOrder().GetConditions().empty());
}

TEST_F(ListingTest, SortOrderIsSavedAndLoadedWithoutMarkingDirty) {
  // A settings store in the test's folder becomes the default, so the save below writes there.
  rz::SettingsStore::SetDefault(rz::SettingsStore::Open(dir.File("settings.db")));
  struct DefaultStoreAfterwards {
    // Runs even when an ASSERT returns early, so later tests do not see this store.
    ~DefaultStoreAfterwards() { rz::SettingsStore::SetDefault(nullptr); }
  } restore;
  listing->lister.ToggleSortOrder(listing->Id(L"CreationTime"), CDBOrderSet::Descending);
  listing->lister.ToggleSortOrder(listing->Id(L"LastName"), CDBOrderSet::Ascending);
  // Saves LastName ascending as the primary sort, with CreationTime descending behind it.
  listing->lister.SaveSortOrder(L"SOFTWARE\\Kandor\\Test\\Sort");

  Listing other(path);
  other.Show({L"StudyName", L"CreationTime", L"LastName"});
  other.lister.Refresh(false);
  // The sort order is loaded after the refresh, so IsDirty shows whether loading alone marks the
  // lister dirty.
  other.lister.LoadSortOrder(L"SOFTWARE\\Kandor\\Test\\Sort");
  EXPECT_FALSE(other.lister.IsDirty());
  const CDBOrderSet::SortConditionList& loaded = other.lister.GetSortOrder().GetConditions();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.front().column, other.factory.FindLogicColumn(L"LastName"));
  EXPECT_EQ(loaded.back().direction, CDBOrderSet::Descending);
  // Forced because the load left the lister clean; the rows follow the LastName, then newest-first
  // order of SortTogglesReorderRows.
  other.lister.Refresh(true);
  EXPECT_EQ(other.Values(L"StudyName"),
            (Strings{L"Routine 2", L"Routine 1", L"Long 1", L"Sleep 1", L"EMG 1", L"EMG 2", L"Routine 3"}));
}

TEST_F(ListingTest, FillsThePickListsFromTheBackgroundFilter) {
  CStringValueConstraint local(CGuid::Create(), listing->Column(L"SourceDB"));
  local.SetValue(L"LOCAL");
  local.SetEnabled(true);
  // Patient 4's only study is REMOTE, so 王 is missing from every pick list.
  listing->factory.GetBackgroundConstraints()->AddConstraint(&local);
  // A user filter does not narrow the pick lists.
  CLikeConstraint schmidt(CGuid::Create(), listing->Column(L"LastName"));
  schmidt.SetPattern(L"Schmidt");
  schmidt.SetEnabled(true);
  listing->factory.GetConstraints()->AddConstraint(&schmidt);
  listing->Show({L"StudyName"});
  listing->lister.Refresh(false);
  // Only Schmidt's study remains as a row, but the pick lists below still hold the four LOCAL
  // patients.
  EXPECT_EQ(listing->lister.GetRowCount(), 1);

  // This instance serves the whole process, so its pick lists outlive this test.
  CDBSearchFieldsMgr* names = CDBSearchFieldsMgr::GetInstance();
  const CDBSearchFieldsMgr::PickList last = names->getLastNamePickList();
  EXPECT_EQ(last,
            (CDBSearchFieldsMgr::PickList{
                {L"Müller", L"Müller"}, {L"O'Brien", L"O'Brien"}, {L"Schmidt", L"Schmidt"}, {L"张", L"张"}}));
  EXPECT_EQ(names->getFirstNamePickList().size(), 4u);
  const CDBSearchFieldsMgr::FullNamePickList full = names->getFullNamePickList();
  ASSERT_EQ(full.size(), 4u);
  // Full-name keys are the last name, a comma and a space, then the first name.
  EXPECT_EQ(full.at(L"Müller, Anna"), (PatName{L"Anna", L"Müller"}));
  EXPECT_EQ(full.at(L"张, 伟"), (PatName{L"伟", L"张"}));
}

TEST_F(ListingTest, GetItemIndexFindsAStudysRow) {
  // StudyGUID is fetched as a required column so GetItemIndex has it to search.
  listing->Show({L"StudyName"}, {L"StudyGUID"});
  listing->lister.ToggleSortOrder(listing->Id(L"StudyName"), CDBOrderSet::Ascending);
  listing->lister.Refresh(false);
  const CDBColumn* guid = listing->Column(L"StudyGUID");
  // Indexes are rows in name order; an id with no study gives -1.
  EXPECT_EQ(listing->lister.GetItemIndex(guid, StudyId(4)), 0);  // EMG 1, the first row
  EXPECT_EQ(listing->lister.GetItemIndex(guid, StudyId(6)), 5);  // Routine 3
  EXPECT_EQ(listing->lister.GetItemIndex(guid, StudyId(3)), 6);  // Sleep 1, the last row
  EXPECT_EQ(listing->lister.GetItemIndex(guid, StudyId(99)), -1);
  // The search leaves the current row and its values alone.
  EXPECT_EQ(listing->lister.CurrentRow(), 0);
  EXPECT_EQ(listing->Value(L"StudyName"), L"EMG 1");
  listing->lister.Seek(5);
  // Row 5's GUID reads back in the same text form that CGuid::ToString gives.
  EXPECT_EQ(Text(*listing->lister.GetData(guid)), StudyId(6).ToString());
}

TEST_F(ListingTest, EmptyListingLogsAndGivesEmptyValues) {
  // Made before the refresh, so the empty-recordset line is captured.
  LogCapture log;
  ShowSortedByName();
  CLikeConstraint nobody(CGuid::Create(), listing->Column(L"LastName"));
  nobody.SetPattern(L"nobody");
  nobody.SetEnabled(true);
  listing->factory.GetConstraints()->AddConstraint(&nobody);
  listing->lister.Refresh(false);
  // No last name contains nobody, so there are zero rows; the recordset still stays open and
  // GetData gives an empty value.
  EXPECT_EQ(listing->lister.GetRowCount(), 0);
  EXPECT_TRUE(listing->lister.DataOpen());
  EXPECT_EQ(log.Count(L"CRIZavazo::Refresh - empty recordset in data retrieval\n"), 1);
  EXPECT_TRUE(listing->lister.GetData(listing->Id(L"StudyName"))->IsEmpty());
}

TEST_F(ListingTest, SkipsColumnsThatAreNoDatabaseColumns) {
  LogCapture log;
  const CGuid unknown = CGuid::Create();
  // The random id names no column of the factory. It is logged once and skipped, while StudyName
  // is still fetched.
  listing->lister.SetColumns({unknown, listing->Id(L"StudyName")});
  listing->lister.Refresh(false);
  EXPECT_EQ(listing->lister.GetRowCount(), 7);
  EXPECT_EQ(log.CountPrefix(L"CRIZavazo::Refresh - column " + unknown.ToString()), 1);
  EXPECT_NE(listing->Value(L"StudyName"), L"<EMPTY>");
}

TEST_F(ListingTest, ConfigurationMarksDirtyOnlyOnChange) {
  LogCapture log;
  CRIZavazo& lister = listing->lister;
  listing->Show({L"StudyName"});
  lister.Refresh(false);
  ASSERT_FALSE(lister.IsDirty());

  log.Clear();
  // Setting each property to its current value logs only the entry line, with no end line, and
  // leaves the lister clean. SetCountColumn logs nothing and does not mark dirty either.
  lister.SetColumns(lister.GetColumns());
  lister.SetRequiredDatabaseColumns(lister.GetRequiredDatabaseColumns());
  lister.SetFactory(lister.GetFactory());
  lister.SetConnectionProvider(lister.GetConnectionProvider());
  lister.SetCountColumn(listing->Column(L"PatientGUID")->GetID());
  EXPECT_FALSE(lister.IsDirty());
  EXPECT_EQ(log.Lines(), (Strings{L"CRIZavazo::SetColumns()", L"CRIZavazo::SetRequiredDatabaseColumns()",
                                  L"CRIZavazo::SetFactory()", L"CRIZavazo::SetConnectionProvider"}));

  log.Clear();
  // A real change logs the end line too and marks the lister dirty.
  lister.SetRequiredDatabaseColumns({listing->Column(L"StudyGUID")->GetID()});
  EXPECT_TRUE(lister.IsDirty());
  EXPECT_EQ(log.Lines(), (Strings{L"CRIZavazo::SetRequiredDatabaseColumns()",
                                  L"CRIZavazo::SetRequiredDatabaseColumns() -  end"}));

  // A new factory empties the columns and the sort order; the next refresh
  // stops at the column check.
  samplehost::SampleListingFactory other(&lister);
  // A sort condition is added first, so its removal by SetFactory can be seen.
  lister.ToggleSortOrder(listing->Id(L"StudyName"), CDBOrderSet::Ascending);
  lister.SetFactory(&other);
  EXPECT_TRUE(lister.GetColumns().empty());
  EXPECT_TRUE(lister.GetSortOrder().GetConditions().empty());
  log.Clear();
  lister.Refresh(false);
  // A refresh with no columns logs the failed assertion, skips the end line and still leaves the
  // lister clean.
  EXPECT_EQ(log.Count(L"ASSERT(!m_columns.empty()); "), 1);
  EXPECT_EQ(log.Count(L"CRIZavazo::Refresh - end\n"), 0);
  EXPECT_FALSE(lister.IsDirty());
  // Puts the fixture's factory back before other goes out of scope, so the lister keeps no pointer
  // to a destroyed factory.
  lister.SetFactory(&listing->factory);
}

TEST_F(ListingTest, SecondRefreshWithoutChangeSendsNoSQL) {
  ShowSortedByName({L"LastName", L"Diagnosis"});
  // The recorder and the capture are made after ShowSortedByName and before the first refresh, so
  // they see exactly one refresh's output.
  StatementRecorder sql;
  LogCapture log;
  listing->lister.Refresh(false);
  EXPECT_EQ(sql.Statements().size(), 6u);  // version, level, two counts, names, data
  sql.Clear();
  log.Clear();
  listing->lister.Refresh(false);
  // Nothing changed since the last refresh, so it bails out without sending any statement.
  EXPECT_TRUE(sql.Statements().empty());
  EXPECT_EQ(log.Lines(), (Strings{L"CRIZavazo::Refresh(no force)\n", L"CRIZavazo::Refresh - bailout\n"}));
  // Forced, a clean lister runs the whole sequence again.
  listing->lister.Refresh(true);
  EXPECT_EQ(sql.Statements().size(), 6u);
  EXPECT_EQ(log.Count(L"CRIZavazo::Refresh - end\n"), 1);
}

// Each database listed in a process gets the initials function before its
// first count, and a name matches by its characters or by their initials.
TEST_F(ListingTest, ChineseNameSearchInEveryDatabaseByCharactersOrInitials) {
  // Restores English when the test leaves, so other tests start in English.
  struct EnglishAfterwards {
    ~EnglishAfterwards() { rz::SetResourceLanguage(rz::kLangEnglish); }
  } restore;
  rz::SetResourceLanguage(rz::kLangChinese);
  // Uses two databases in one process, so the initials function has to be installed in the second
  // database as well, not only in the first one listed.
  for (const char* file : {"first.db", "second.db"}) {
    SCOPED_TRACE(file);
    CreateHandMadeDatabase(dir.File(file));
    Listing each(dir.File(file));
    each.Show({L"StudyName"});
    each.lister.ToggleSortOrder(each.Id(L"StudyName"), CDBOrderSet::Ascending);
    // Enabled with no pattern yet; each case sets its pattern before the forced refresh.
    CLikeConstraint name(CGuid::Create(), each.Column(L"LastName"));
    name.SetEnabled(true);
    each.factory.GetConstraints()->AddConstraint(&name);
    const struct {
      const wchar_t* pattern;
      Strings studies;
    } cases[] = {{L"Z", {L"EMG 1", L"EMG 2"}}, {L"张", {L"EMG 1", L"EMG 2"}}, {L"王", {L"Routine 3"}}};
    for (const auto& c : cases) {
      name.SetPattern(c.pattern);
      each.lister.Refresh(true);
      EXPECT_TRUE(each.lister.GetRefreshErrors().empty());
      // The count and the rows come from the same condition.
      EXPECT_EQ(each.lister.GetRowCount(), static_cast<int>(c.studies.size()));
      EXPECT_EQ(each.Values(L"StudyName"), c.studies);
    }
    // Removed before name is destroyed at the end of this iteration.
    each.factory.GetConstraints()->RemoveConstraint(name.GetID());
  }
}

TEST_F(ListingTest, ChineseResourcesInstallTheInitialsFunctionOnceAndSearchByInitials) {
  struct EnglishAfterwards {
    ~EnglishAfterwards() { rz::SetResourceLanguage(rz::kLangEnglish); }
  } restore;
  rz::SetResourceLanguage(rz::kLangChinese);
  // The install happens once per database (this test's database is new).
  ShowSortedByName({L"LastName"});
  // Made after ShowSortedByName so it records the first refresh, which is where the install
  // happens.
  StatementRecorder sql;
  listing->lister.Refresh(false);
  std::vector<std::wstring> install;
  for (const std::wstring& s : sql.Statements())
    if (s.find(L"fnCHNGetPYFirstLetter") != std::wstring::npos) install.push_back(s);
  // Four statements name the initials function, in this order: the one starting IF  EXISTS, the
  // create, the grant and the exec.
  ASSERT_EQ(install.size(), 4u);
  EXPECT_EQ(install[0].rfind(L"IF  EXISTS", 0), 0u);
  EXPECT_EQ(install[1].rfind(L"Create FUNCTION", 0), 0u);
  EXPECT_EQ(install[2].rfind(L"GRANT EXEC", 0), 0u);
  EXPECT_EQ(install[3].rfind(L"EXEC dbo.", 0), 0u);
  // Then the full-pinyin function's reading table, made for this database.
  EXPECT_GT(sql.CountContaining(L"INSERT INTO tblPinyinReading"), 0);
  EXPECT_EQ(sql.CountContaining(L"Create FUNCTION dbo.fnCHNGetPYFull"), 1);

  // Initials: Z finds the studies of 张 (Zhang), and only them.
  CLikeConstraint initials(CGuid::Create(), listing->Column(L"LastName"));
  initials.SetPattern(L"Z");
  initials.SetEnabled(true);
  listing->factory.GetConstraints()->AddConstraint(&initials);
  sql.Clear();
  // A forced refresh of the same lister installs nothing again.
  listing->lister.Refresh(true);
  EXPECT_EQ(sql.CountContaining(L"GRANT EXEC"), 0);
  EXPECT_EQ(listing->Values(L"StudyName"), (Strings{L"EMG 1", L"EMG 2"}));

  // A second lister of the same database installs nothing either.
  Listing second(path);
  second.Show({L"StudyName"});
  sql.Clear();
  second.lister.Refresh(false);
  EXPECT_EQ(sql.CountContaining(L"fnCHNGetPYFirstLetter"), 0);

  // Through another connection string the functions go in again, but the
  // reading table is made once per database: found complete, it stays.
  const std::filesystem::path file(path);
  // The "." step names the same file through a different path string, so the connection string
  // differs while the database does not.
  Listing other((file.parent_path() / "." / file.filename()).string());
  other.Show({L"StudyName"});
  sql.Clear();
  other.lister.Refresh(false);
  EXPECT_EQ(sql.CountContaining(L"Create FUNCTION dbo.fnCHNGetPYFirstLetter"), 1);
  EXPECT_EQ(sql.CountContaining(L"Create FUNCTION dbo.fnCHNGetPYFull"), 1);
  // The reading table already exists complete, so no statement creates or fills it.
  EXPECT_EQ(sql.CountContaining(L"tblPinyinReading ("), 0);  // neither created nor filled
}

}  // namespace
}  // namespace listing_test

namespace listing_test {
namespace {

// A study listing that fetches no patient column has no names to collect:
// the names statement fails, and the listing still shows its rows.
TEST(ListingWithoutNamesTest, ListsRowsWhenTheNamesStatementFails) {
  // This test is outside the fixture, so it sets the language itself.
  rz::SetResourceLanguage(rz::kLangEnglish);
  TempDir dir;
  const std::string path = dir.File("hand.db");
  CreateHandMadeDatabase(path);
  Listing listing(path);
  listing.lister.SetColumns({listing.Id(L"StudyName")});
  // With no required columns and only StudyName shown, no patient column is fetched, so the names
  // statement fails.
  listing.lister.SetRequiredDatabaseColumns({});
  LogCapture log;
  listing.lister.Refresh(false);
  // Only the names step logs an error; the data step succeeds and all seven rows are read.
  EXPECT_EQ(log.CountPrefix(L"Error in CRIZavazo::Refresh() - getting patient names : "), 1);
  EXPECT_EQ(log.CountPrefix(L"Error in CRIZavazo::Refresh() - getting data : "), 0);
  ASSERT_EQ(listing.lister.GetRowCount(), 7);
  EXPECT_EQ(listing.Values(L"StudyName").size(), 7u);
  EXPECT_FALSE(listing.lister.GetData(listing.Id(L"StudyName"))->IsEmpty());
}

}  // namespace
}  // namespace listing_test

namespace listing_test {
namespace {

// Rows before counts: the first screen is read while the counts and the
// names finish on their own connection; the host is told when they are in,
// and then sees what a counts-first refresh gives.
TEST(RowsFirstRefresh, RowsFirstThenTheSameCountsAndNames) {
  TempDir dir;
  CreateHandMadeDatabase(dir.File("hand.db"));
  Listing listing(dir.File("hand.db"));
  listing.Show({L"StudyName", L"LastName"});
  listing.lister.ToggleSortOrder(listing.Id(L"StudyName"), CDBOrderSet::Ascending);
  // A counts-first forced refresh gives the reference rows, total and names.
  listing.lister.Refresh(true);
  const int rows = listing.lister.GetRowCount();
  const int total = listing.lister.GetBkgTotalCount();
  const std::vector<std::wstring> names = listing.Values(L"StudyName");
  ASSERT_GT(rows, 2);

  std::atomic<int> told{0};
  // Rows-first from here on. The listener counts the completions in an atomic counter, since the
  // counts finish on their own connection.
  listing.lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
  listing.lister.SetCountsListener([&] { ++told; });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The pick lists are emptied each round, to show that this refresh refills them.
    CDBSearchFieldsMgr::GetInstance()->setPickLists({}, {}, {});
    listing.lister.Refresh(true);
    // Row 0 is there whether or not the counts are in.
    EXPECT_EQ(listing.Value(L"StudyName"), names[0]);
    // Blocks until the counts and names are in; only then are the counts, rows and pick lists
    // compared.
    listing.lister.WaitForCounts();
    EXPECT_TRUE(listing.lister.AreCountsReady());
    EXPECT_EQ(listing.lister.GetRowCount(), rows);
    EXPECT_EQ(listing.lister.GetBkgTotalCount(), total);
    EXPECT_EQ(listing.Values(L"StudyName"), names);
    EXPECT_FALSE(CDBSearchFieldsMgr::GetInstance()->getLastNamePickList().empty());
    EXPECT_TRUE(listing.lister.GetRefreshErrors().empty());
    // One notification per refresh, so the count is 1 after round 0 and 2 after round 1.
    EXPECT_EQ(told.load(), round + 1);
  }
}

}  // namespace
}  // namespace listing_test
