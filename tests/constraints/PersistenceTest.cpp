// Saving constraint trees under settings keys and loading them into freshly
// built trees of the same shape.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "platform/logging/Log.h"
#include "tests/constraints/ConstraintTestUtil.h"
#include "tests/settings/TempStore.h"

using rz_test::G;

namespace {

// Key under which most tests here save and load; StoreLayout and
// MissingKeyGivesDefaultsAndWritesThem use their own keys so they can read exact paths back from
// the store.
constexpr wchar_t kRoot[] = L"SOFTWARE\\Kandor\\Test\\Filter";

// A tree holding every kind of constraint: an "or" root over a value list,
// a single text value, a pattern, ranges, first/last, dates and a nested
// "and" composite with one disabled child. Built empty (the host's part);
// Fill() sets the state that persistence keeps.
struct Tree {
  // The saved tree and the loaded tree are both built by this constructor, so each constraint gets
  // the same ID and column in both; the round-trip test relies on that matching shape, since Load
  // only fills state into members that already exist.
  explicit Tree(const rz_test::Columns& c)
      : root(G(100)),
        values(G(101), &c.studyGroup, false, false),
        text(G(102), &c.studyName),
        like(G(103), &c.lastName),
        ranges(G(104), &c.creationTime, true),
        minMax(G(105), &c.creationTime, &c.patientGuid, true, true),
        dates(G(106), &c.creationTime),
        nested(G(107)),
        disabled(G(108), &c.studyName),
        doubles(G(109), &c.duration, true, false) {
    // Seven children go under root in this order; nested is itself one of them, which gives the
    // tree a second level.
    for (IDBConstraint* child :
         std::vector<IDBConstraint*>{&values, &text, &like, &ranges, &minMax, &dates, &nested})
      root.AddConstraint(child);
    // disabled is never enabled in Fill, so after a round trip it must still read as disabled
    // while its pattern "x" still comes back.
    nested.AddConstraint(&disabled);
    nested.AddConstraint(&doubles);
  }

  // Only the saved tree is filled, so any value the loaded tree shows can only have come from the
  // store.
  void Fill() {
    root.SetCompositionOperator(CDBCompositeConstraint::Or);
    nested.SetCompositionOperator(CDBCompositeConstraint::And);
    values.AddValue(_variant_t(int32_t{3}));
    // A 64-bit value beside a 32-bit one; the round trip checks that the second keeps VT_I8, so
    // the stored type tag matters as well as the text.
    values.AddValue(_variant_t(int64_t{5000000000}));
    values.SetIncludeNULLs(true);
    // An apostrophe and a non-ASCII character check quoting and wide text through Save and Load.
    text.SetValue(L"O'Brien \u738b");
    like.SetPattern(L"M_ller%");
    // Each range leaves one bound as an empty variant, so open bounds must survive the store in
    // both positions.
    ranges.AddRange({_variant_t(COleDateTime(2021, 1, 1, 8, 30, 0)), _variant_t()});
    ranges.AddRange({_variant_t(), _variant_t(COleDateTime(2019, 12, 31, 0, 0, 0))});
    minMax.SetMinOrMax(false);
    // One relative boundary (Day, -7) and one absolute DateTime boundary, so both boundary kinds
    // are saved.
    dates.SetFromBoundary(CDateBoundary(CDateBoundary::Day, -7));
    dates.SetToBoundary(CDateBoundary(COleDateTime(2021, 7, 3, 14, 5, 9), CDateBoundary::DateTime));
    disabled.SetPattern(L"x");
    doubles.AddValue(_variant_t(2.5));
    // A double, a bool and an empty string in one list check that mixed variant types come back in
    // order.
    doubles.AddValue(_variant_t(true));
    doubles.AddValue(_variant_t(L""));
    // Root and nested are not enabled here; the round trip still expects them enabled, because a
    // composite with children loads as enabled.
    for (IDBConstraint* leaf :
         std::vector<IDBConstraint*>{&values, &text, &like, &ranges, &minMax, &dates, &doubles})
      leaf->SetEnabled(true);
  }

  CDBCompositeConstraint root;
  CValueConstraint values;
  CStringValueConstraint text;
  CLikeConstraint like;
  CRangeConstraint ranges;
  CMinMaxConstraint minMax;
  CDateConstraint dates;
  CDBCompositeConstraint nested;
  CLikeConstraint disabled;
  CValueConstraint doubles;
};

// Copies the constraint's values into a plain vector so EXPECT_EQ can compare two constraints'
// lists and print them on failure.
std::vector<_variant_t> Values(const CValueConstraint& c) {
  return {c.GetValues().begin(), c.GetValues().end()};
}

class Persistence : public TempStoreTest {
 protected:
  // Reads one named setting straight from the store, without the constraint classes, so the layout
  // Save writes can be checked; the result is a std::optional, so a missing value never equals a
  // SettingValue.
  std::optional<rz::SettingValue> Value(const std::wstring& key, const std::wstring& name) {
    return m_store->GetValue(key, name);
  }
  std::vector<std::wstring> Subkeys(const std::wstring& key) { return m_store->GetSubkeyNames(key); }

  rz_test::Columns m_cols;
};

// Saves a filled tree and loads it into an empty one of the same shape, then checks each member
// and finally the WHERE text built from the whole tree.
TEST_F(Persistence, TreeWithEveryKindComesBack) {
  Tree saved(m_cols);
  saved.Fill();
  saved.root.Save(kRoot);

  Tree loaded(m_cols);
  loaded.root.Load(kRoot);

  EXPECT_EQ(loaded.root.GetCompositionOperator(), CDBCompositeConstraint::Or);
  EXPECT_EQ(loaded.nested.GetCompositionOperator(), CDBCompositeConstraint::And);
  EXPECT_TRUE(loaded.root.GetEnabled());
  EXPECT_TRUE(loaded.nested.GetEnabled());
  EXPECT_EQ(Values(loaded.values), Values(saved.values));
  // Equal values alone would not show the type was kept, so the tag of the 64-bit value is checked
  // on its own.
  EXPECT_EQ(loaded.values.GetValues()[1].vt(), VT_I8);
  EXPECT_TRUE(loaded.values.GetIncludeNULLs());
  EXPECT_EQ(loaded.text.GetValue(), L"O'Brien \u738b");
  EXPECT_EQ(loaded.like.GetPattern(), L"M_ller%");
  ASSERT_EQ(loaded.ranges.GetRanges().size(), 2u);
  EXPECT_EQ(loaded.ranges.GetRanges()[0], saved.ranges.GetRanges()[0]);
  EXPECT_EQ(loaded.ranges.GetRanges()[1], saved.ranges.GetRanges()[1]);
  EXPECT_FALSE(loaded.minMax.GetMinOrMax());
  EXPECT_EQ(loaded.dates.GetFromBoundary(), saved.dates.GetFromBoundary());
  EXPECT_EQ(loaded.dates.GetToBoundary(), saved.dates.GetToBoundary());
  EXPECT_FALSE(loaded.disabled.GetEnabled());
  EXPECT_EQ(loaded.disabled.GetPattern(), L"x");
  EXPECT_EQ(Values(loaded.doubles), Values(saved.doubles));
  // Each failure is tagged with the leaf's ID text, so it is clear which of the seven leaves came
  // back disabled.
  for (IDBConstraint* leaf :
       std::vector<IDBConstraint*>{&loaded.values, &loaded.text, &loaded.like, &loaded.ranges, &loaded.minMax,
                                   &loaded.dates, &loaded.doubles})
    EXPECT_TRUE(leaf->GetEnabled()) << leaf->GetID().ToString();
  // Everything the WHERE text depends on came back.
  EXPECT_EQ(loaded.root.FormatWHERECondition(), saved.root.FormatWHERECondition());
}

// Pins down the key and value names Save writes: one subkey per child named by its ID text, a
// Values subkey holding Value0, Value1..., and From/To subkeys for date boundaries.
TEST_F(Persistence, StoreLayout) {
  CDBCompositeConstraint root(G(1));
  // Inclusive with includeNULLs false, which is why IncludeNULLS is expected as 0 below.
  CValueConstraint values(G(2), &m_cols.studyGroup, true, false);
  CDateConstraint dates(G(3), &m_cols.creationTime);
  values.AddValue(_variant_t(int32_t{1}));
  values.AddValue(_variant_t(int32_t{2}));
  dates.SetFromBoundary(CDateBoundary(CDateBoundary::Day, -7));
  // The date is kept as its raw double so the reloaded boundary can be compared exactly, not just
  // to the second.
  const double fixed = COleDateTime(2021, 7, 3, 14, 5, 9).m_dt;
  dates.SetToBoundary(CDateBoundary(COleDateTime(fixed), CDateBoundary::DateTime));
  values.SetEnabled(true);
  root.AddConstraint(&values);
  root.AddConstraint(&dates);
  // The expected paths below have no trailing separator, so a key given with one must yield the
  // same child paths.
  root.Save(L"SOFTWARE\\Kandor\\Test\\P\\");  // a final "\" is not doubled

  using rz::SettingValue;
  const std::wstring p = L"SOFTWARE\\Kandor\\Test\\P";
  const std::wstring g = p + L"\\" + G(2).ToString();
  const std::wstring d = p + L"\\" + G(3).ToString();
  EXPECT_EQ(G(2).ToString(), L"{00000002-0000-0000-0000-000000000000}");
  // Child subkeys are listed in the order the children were added.
  EXPECT_EQ(Subkeys(p), (std::vector<std::wstring>{G(2).ToString(), G(3).ToString()}));
  EXPECT_EQ(Value(p, L"Enabled"), SettingValue::Dword(1));
  // The operator was never set on this root, so 0 is what the default operator is stored as.
  EXPECT_EQ(Value(p, L"CompositionOperator"), SettingValue::Dword(0));
  EXPECT_EQ(Value(g, L"Enabled"), SettingValue::Dword(1));
  EXPECT_EQ(Value(g, L"IncludeNULLS"), SettingValue::Dword(0));
  EXPECT_EQ(Subkeys(g + L"\\Values"), (std::vector<std::wstring>{L"Value0", L"Value1"}));
  EXPECT_EQ(Value(g + L"\\Values\\Value0", L"Value"), SettingValue::String(L"1"));
  EXPECT_EQ(Value(g + L"\\Values\\Value0", L"VarType"), SettingValue::Dword(VT_I4));
  EXPECT_EQ(Value(g + L"\\Values\\Value1", L"Value"), SettingValue::String(L"2"));
  // dates was never enabled, so it is stored with Enabled 0 while values, which was enabled, has
  // 1.
  EXPECT_EQ(Value(d, L"Enabled"), SettingValue::Dword(0));
  EXPECT_EQ(Subkeys(d), (std::vector<std::wstring>{L"From", L"To"}));
  EXPECT_EQ(Value(d + L"\\From", L"Type"), SettingValue::Dword(CDateBoundary::Day));
  // A relative boundary stores its count as text, here "-7" for seven days back.
  EXPECT_EQ(Value(d + L"\\From", L"Value"), SettingValue::String(L"-7"));
  EXPECT_EQ(Value(d + L"\\To", L"Type"), SettingValue::Dword(CDateBoundary::DateTime));
  // The absolute value is written with %.20g so every digit of the double is kept; the exact
  // comparison after the reload below depends on this.
  EXPECT_EQ(Value(d + L"\\To", L"Value"), SettingValue::String(rz::Format(L"%.20g", fixed)));

  // Every digit of a fixed date comes back.
  CDateConstraint reloaded(G(3), &m_cols.creationTime);
  reloaded.Load(d);
  EXPECT_EQ(reloaded.GetToBoundary().GetValue(), fixed);
  // For a relative boundary GetValue gives the stored count, so -7 comes back as -7.0.
  EXPECT_EQ(reloaded.GetFromBoundary().GetValue(), -7.0);
}

// Loading from a key that does not exist resets each constraint to its load defaults and writes
// those defaults back, so the key exists afterwards.
TEST_F(Persistence, MissingKeyGivesDefaultsAndWritesThem) {
  const std::wstring base = L"SOFTWARE\\Kandor\\Test\\Missing\\";
  CValueConstraint exclusive(G(1), &m_cols.studyGroup, false, false);
  // The two value constraints start with opposite flags, and the load defaults flip both:
  // exclusive ends with IncludeNULLs true and inclusive with false.
  CValueConstraint inclusive(G(2), &m_cols.studyGroup, true, true);
  CLikeConstraint like(G(3), &m_cols.lastName);
  CMinMaxConstraint minMax(G(4), &m_cols.creationTime, &m_cols.patientGuid, true, true);
  CDateConstraint dates(G(5), &m_cols.creationTime);
  like.SetPattern(L"kept?");
  dates.SetFromBoundary(CDateBoundary(CDateBoundary::Week, 3));
  for (IDBConstraint* c : std::vector<IDBConstraint*>{&exclusive, &inclusive, &like, &minMax, &dates}) {
    c->SetEnabled(true);
    // Formatting first clears the dirty flag, so the IsDirty check below shows that Load itself
    // marked the constraint dirty.
    c->FormatWHERECondition();
    c->Load(base + c->GetID().ToString());
    EXPECT_FALSE(c->GetEnabled());
    EXPECT_TRUE(c->IsDirty());
    EXPECT_EQ(Value(base + c->GetID().ToString(), L"Enabled"), rz::SettingValue::Dword(0));
  }
  EXPECT_TRUE(exclusive.GetIncludeNULLs());
  EXPECT_FALSE(inclusive.GetIncludeNULLs());
  EXPECT_EQ(Value(base + G(1).ToString(), L"IncludeNULLS"), rz::SettingValue::Dword(1));
  EXPECT_EQ(like.GetPattern(), L"");
  EXPECT_EQ(Value(base + G(3).ToString(), L"Pattern"), rz::SettingValue::String(L""));
  // minMax was built with true and stays true, since no stored flag replaces it.
  EXPECT_TRUE(minMax.GetMinOrMax());  // the current flag is the default
  // A missing boundary keeps its type; its value reads as 0.
  EXPECT_EQ(dates.GetFromBoundary(), CDateBoundary(CDateBoundary::Week, 0));
  EXPECT_EQ(Value(base + G(5).ToString() + L"\\From", L"Value"), rz::SettingValue::String(L"0"));

  // A composite whose children have no keys yet: they load disabled, and
  // the composite is enabled because it has children.
  CDBCompositeConstraint root(G(6));
  CLikeConstraint child(G(7), &m_cols.lastName);
  child.SetEnabled(true);
  root.AddConstraint(&child);
  // The composite has no key yet; it still loads enabled because it has a child, while the child
  // loads disabled.
  root.Load(base + L"Tree");
  EXPECT_TRUE(root.GetEnabled());
  EXPECT_FALSE(child.GetEnabled());
}

// Saving fewer children, values and ranges over an earlier, longer save must remove the leftover
// subkeys, not just overwrite the first ones.
TEST_F(Persistence, ShorterSavesReplaceLongerOnes) {
  CDBCompositeConstraint root(G(1));
  CValueConstraint values(G(2), &m_cols.studyGroup, true, false);
  CRangeConstraint ranges(G(3), &m_cols.studyGroup, true);
  CLikeConstraint dropped(G(4), &m_cols.lastName);
  // Three values and three ranges, so the first save writes Value0 to Value2 under each Values
  // key.
  for (int i = 1; i <= 3; ++i) {
    values.AddValue(_variant_t(int32_t{i}));
    ranges.AddRange({_variant_t(int32_t{i}), _variant_t(int32_t{i + 10})});
  }
  root.AddConstraint(&values);
  root.AddConstraint(&ranges);
  root.AddConstraint(&dropped);
  root.Save(kRoot);

  values.ClearValues();
  values.AddValue(_variant_t(int32_t{9}));
  ranges.ClearValues();
  ranges.AddRange({_variant_t(), _variant_t(int32_t{7})});
  // Removing the third child means the second save must also delete that child's subkey under
  // kRoot.
  root.RemoveConstraint(G(4));
  root.Save(kRoot);

  const std::wstring root_ = kRoot;
  EXPECT_EQ(Subkeys(root_), (std::vector<std::wstring>{G(2).ToString(), G(3).ToString()}));
  EXPECT_EQ(Subkeys(root_ + L"\\" + G(2).ToString() + L"\\Values"), std::vector<std::wstring>{L"Value0"});
  EXPECT_EQ(Subkeys(root_ + L"\\" + G(3).ToString() + L"\\Values"), std::vector<std::wstring>{L"Value0"});

  CValueConstraint loadedValues(G(2), &m_cols.studyGroup, true, false);
  CRangeConstraint loadedRanges(G(3), &m_cols.studyGroup, true);
  // This value is absent after Load, so Load replaces the list rather than adding to it.
  loadedValues.AddValue(_variant_t(int32_t{42}));  // replaced, not added to
  loadedValues.Load(root_ + L"\\" + G(2).ToString());
  loadedRanges.Load(root_ + L"\\" + G(3).ToString());
  EXPECT_EQ(Values(loadedValues), std::vector<_variant_t>{_variant_t(int32_t{9})});
  ASSERT_EQ(loadedRanges.GetRanges().size(), 1u);
  EXPECT_EQ(loadedRanges.GetRanges()[0], CRangeConstraint::Range(_variant_t(), _variant_t(int32_t{7})));
}

// Twelve values are stored as Value0 to Value11 and read back in key-name text order: Value0,
// Value1, Value10, Value11, Value2 and so on, which yields 0, 1, 10, 11, 2...9.
TEST_F(Persistence, MoreThanTenValuesComeBackInKeyNameOrder) {
  CValueConstraint saved(G(1), &m_cols.studyGroup, true, false);
  for (int i = 0; i < 12; ++i) saved.AddValue(_variant_t(int32_t{i}));
  saved.Save(kRoot);
  CValueConstraint loaded(G(1), &m_cols.studyGroup, true, false);
  loaded.Load(kRoot);
  std::vector<_variant_t> expected;
  for (int i : {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9}) expected.push_back(_variant_t(int32_t{i}));
  EXPECT_EQ(Values(loaded), expected);
}

TEST_F(Persistence, DisabledCompositeWithChildrenLoadsEnabled) {
  CDBCompositeConstraint saved(G(1));
  CLikeConstraint child(G(2), &m_cols.lastName);
  saved.AddConstraint(&child);
  saved.SetEnabled(false);
  saved.Save(kRoot);
  // The stored flag is 0, yet the composite below loads enabled because it has a child, even after
  // SetEnabled(false).
  EXPECT_EQ(Value(kRoot, L"Enabled"), rz::SettingValue::Dword(0));

  CDBCompositeConstraint loaded(G(1));
  CLikeConstraint loadedChild(G(2), &m_cols.lastName);
  loaded.AddConstraint(&loadedChild);
  loaded.SetEnabled(false);
  loaded.Load(kRoot);
  EXPECT_TRUE(loaded.GetEnabled());

  // Without children it is disabled, whatever was stored.
  CDBCompositeConstraint empty(G(1));
  // The flag is written as 1 directly, yet a composite with no children loads disabled.
  m_store->SetValue(kRoot, L"Enabled", rz::SettingValue::Dword(1));
  empty.Load(kRoot);
  EXPECT_FALSE(empty.GetEnabled());
}

TEST_F(Persistence, UnconvertibleValuesAreSkippedAndLogged) {
  struct Line {
    std::wstring component;
    uint32_t level;
    std::string file;
    std::wstring text;
  };
  std::vector<Line> lines;
  // The sink captures lines by reference, so it is removed again below before lines goes out of
  // scope.
  CMVLogManager::SetSink(
      [&](const std::wstring& component, uint32_t level, const char* file, int, const std::wstring& text) {
        lines.push_back({component, level, file, text});
      });
  // The expectations below check that each captured line carries this component and level 4.
  CMVLogManager::SetMask(L"MVDB_RIZAVAZO", 4);
  CMVLogManager::SetEnabled(true);

  const std::wstring values = std::wstring(kRoot) + L"\\Values\\";
  // Writes one value's text and its type tag under Values\sub, the same layout Save produces.
  auto put = [&](const std::wstring& sub, const std::wstring& name, const std::wstring& text,
                 const std::wstring& typeName, DWORD type) {
    m_store->SetValue(values + sub, name, rz::SettingValue::String(text));
    m_store->SetValue(values + sub, typeName, rz::SettingValue::Dword(type));
  };
  // "abc" cannot become VT_I4, so it is skipped and gives the first log line; "5" and the date
  // text convert and are kept.
  put(L"Value0", L"Value", L"abc", L"VarType", VT_I4);
  put(L"Value1", L"Value", L"5", L"VarType", VT_I4);
  put(L"Value2", L"Value", L"2021-07-03 14:05:09", L"VarType", VT_DATE);
  // The tag carries an extra high bit, so setting the type fails and this entry gives the second
  // log line.
  put(L"Value3", L"Value", L"1", L"VarType", 0x10000 + VT_I4);  // no variant type
  CValueConstraint loaded(G(1), &m_cols.studyGroup, true, false);
  loaded.Load(kRoot);

  // A range is kept or skipped whole.
  const std::wstring rangeKey = L"SOFTWARE\\Kandor\\Test\\Ranges";
  const std::wstring rangeValues = rangeKey + L"\\Values\\";
  // Range Value0 has a good lower bound but an upper bound "x" tagged as VT_R8; the conversion
  // fails and the whole range is dropped, giving the third log line.
  m_store->SetValue(rangeValues + L"Value0", L"Value1", rz::SettingValue::String(L"1"));
  m_store->SetValue(rangeValues + L"Value0", L"VarType1", rz::SettingValue::Dword(VT_I4));
  m_store->SetValue(rangeValues + L"Value0", L"Value2", rz::SettingValue::String(L"x"));
  m_store->SetValue(rangeValues + L"Value0", L"VarType2", rz::SettingValue::Dword(VT_R8));
  // Range Value1 stores only its lower bound, so it loads as (3, empty).
  m_store->SetValue(rangeValues + L"Value1", L"Value1", rz::SettingValue::String(L"3"));
  m_store->SetValue(rangeValues + L"Value1", L"VarType1", rz::SettingValue::Dword(VT_I4));
  CRangeConstraint ranges(G(2), &m_cols.studyGroup, true);
  ranges.Load(rangeKey);

  CMVLogManager::SetEnabled(false);
  CMVLogManager::SetSink({});

  EXPECT_EQ(Values(loaded), (std::vector<_variant_t>{_variant_t(int32_t{5}),
                                                     _variant_t(COleDateTime(2021, 7, 3, 14, 5, 9))}));
  ASSERT_EQ(ranges.GetRanges().size(), 1u);
  EXPECT_EQ(ranges.GetRanges()[0], CRangeConstraint::Range(_variant_t(int32_t{3}), _variant_t()));
  // Exactly one line per skipped entry; the kept values and range log nothing.
  ASSERT_EQ(lines.size(), 3u);
  const std::wstring prefix = L"Error setting VARTYPE for constraint value loaded from ";
  EXPECT_EQ(lines[0].text, prefix + values + L"Value0 : ");
  EXPECT_EQ(lines[1].text, prefix + values + L"Value3 : ");
  EXPECT_EQ(lines[2].text, prefix + rangeValues + L"Value0 : ");
  EXPECT_EQ(lines[0].component, L"MVDB_RIZAVAZO");
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[0].file, "MVDB/RIZavazo/DBConstraint");
}

// A NULL value cannot be saved: Save throws a _com_error with DISP_E_TYPEMISMATCH, and Value0,
// written before the NULL was reached, is not rolled back.
TEST_F(Persistence, NullValueCannotBeSaved) {
  CValueConstraint values(G(1), &m_cols.studyGroup, true, false);
  values.AddValue(_variant_t(int32_t{1}));
  values.AddValue(_variant_t::Null());
  try {
    values.Save(kRoot);
    FAIL() << "saved a NULL value";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  // What was written before the failure stays.
  EXPECT_EQ(Subkeys(std::wstring(kRoot) + L"\\Values"), std::vector<std::wstring>{L"Value0"});
}

// The default store is opened read-only at a path whose directory does not exist; Save then writes
// nothing and Load gives the defaults, a disabled constraint with an empty pattern.
TEST_F(Persistence, UnreachableStoreReadsDefaultsAndWritesNothing) {
  rz::SettingsStore::SetDefault(
      rz::SettingsStore::Open(m_dir + "/missing/dir/settings.db", rz::SettingsStore::Access::kReadOnly));
  CLikeConstraint like(G(1), &m_cols.lastName);
  like.SetPattern(L"abc");
  like.SetEnabled(true);
  like.Save(kRoot);
  like.Load(kRoot);
  EXPECT_FALSE(like.GetEnabled());
  EXPECT_EQ(like.GetPattern(), L"");
  // The fixture's own store never received the key.
  EXPECT_FALSE(m_store->KeyExists(kRoot));
}

}  // namespace
