/*
 * Checks the logical-column layer through its observable behaviour. Pass-through and mask-checking
 * columns read values from a FakeProvider keyed by database column, CLogicColumnSet and
 * CLogicColumnFactory hold columns by identifier, and CVariant2Data converts variants to integers,
 * strings, dates and GUID text. Each TEST_F gets a fresh m_flags database column and an empty
 * provider, so values set in one test never reach another. CountedColumn bumps a shared counter
 * when destroyed, which shows which containers delete their columns and which only hold pointers.
 */
#include <gtest/gtest.h>

#include "RIZavazo/listing/LogicColumnFactory.h"
#include "RIZavazo/listing/LogicColumnSet.h"
#include "RIZavazo/listing/Variant2Data.h"
#include "tests/logic/LogicFixtures.h"

namespace {

class LogicColumnTest : public ::testing::Test {
 protected:
  // Every logical column in these tests reads this database column. As a fixture member it
  // outlives the columns declared inside each test body.
  std::unique_ptr<CDBColumn> m_flags = MakeColumn(1, L"s", L"Flags");
  FakeProvider m_provider;
};

TEST_F(LogicColumnTest, PassThroughReturnsTheProvidersOwnValue) {
  CPassThroughDBLogicColumn column(Id(10), m_flags.get(), &m_provider);
  m_provider.Set(m_flags.get(), _variant_t(L"text"));
  // Pointers are compared, so the column must hand back the provider's own stored variant rather
  // than a copy.
  EXPECT_EQ(column.GetData(), m_provider.GetData(m_flags.get()));
  EXPECT_EQ(column.ColumnSet().GetColumnCount(), 1);
  EXPECT_EQ(column.ColumnSet().GetColumn(0), m_flags.get());

  // A copy shares provider and database column.
  CPassThroughDBLogicColumn copy(column);
  EXPECT_EQ(copy.GetData(), column.GetData());
  EXPECT_EQ(copy.GetID(), Id(10));

  // Without a provider the value is empty, never a null pointer.
  column.SetDataProvider(nullptr);
  // ASSERT stops the test here if the result is null, so the IsEmpty call below never dereferences
  // null.
  ASSERT_NE(column.GetData(), nullptr);
  EXPECT_TRUE(column.GetData()->IsEmpty());
}

TEST_F(LogicColumnTest, MaskCheckerTestsIntegerBits) {
  // Only 32-bit integers are tested against the mask. 5 is binary 101, so mask 4 hits and mask 2
  // misses, and -1 has every bit set, so a high bit hits. NULL, empty, text, 64-bit and 16-bit
  // values all give false, even where the number itself would match.
  struct Case {
    const char* what;
    _variant_t value;
    int mask;
    bool expected;
  } cases[] = {
      {"5 & 4", _variant_t(int32_t{5}), 4, true},
      {"5 & 2", _variant_t(int32_t{5}), 2, false},
      {"negative", _variant_t(int32_t{-1}), 0x40000000, true},
      {"NULL", _variant_t::Null(), -1, false},
      {"empty", _variant_t(), -1, false},
      {"text", _variant_t(L"5"), 4, false},
      {"64-bit", _variant_t(5LL), 4, false},
      {"16-bit", _variant_t(int16_t{5}), 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The provider is updated before the column is built, so each case's column reads that case's
    // value.
    m_provider.Set(m_flags.get(), c.value);
    CMaskCheckerDBLogicColumn column(Id(11), c.mask, m_flags.get(), &m_provider);
    const _variant_t* result = column.GetData();
    // Results are compared by address with the two static variants, so every answer is one of
    // those shared objects.
    EXPECT_EQ(result,
              c.expected ? &CMaskCheckerDBLogicColumn::m_vtTrue : &CMaskCheckerDBLogicColumn::m_vtFalse);
  }
  EXPECT_EQ(CMaskCheckerDBLogicColumn::m_vtTrue.vt(), VT_BOOL);
  EXPECT_EQ(CMaskCheckerDBLogicColumn::m_vtTrue.boolVal(), VARIANT_TRUE);
  EXPECT_EQ(CMaskCheckerDBLogicColumn::m_vtFalse.boolVal(), VARIANT_FALSE);
}

TEST_F(LogicColumnTest, MaskCheckerWithoutValueRaisesEPointer) {
  // FakeProvider returns null for a column it holds no value for. The mask checker turns that into
  // a _com_error carrying E_POINTER instead of returning null.
  CMaskCheckerDBLogicColumn column(Id(11), 1, m_flags.get(), &m_provider);  // provider has no value
  try {
    column.GetData();
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  column.SetMask(2);
  EXPECT_EQ(column.GetMask(), 2);
}

TEST_F(LogicColumnTest, SetKeepsFirstColumnOfAnIdentifierAndItsOrder) {
  int deaths = 0;
  CountedColumn a(Id(1), m_flags.get(), &deaths);
  CountedColumn b(Id(2), m_flags.get(), &deaths);
  CountedColumn duplicate(Id(1), m_flags.get(), &deaths);
  CLogicColumnSet set;
  // Insertion order is kept, so b, added first, stays at index 0. Adding an identifier that is
  // already present returns false and keeps the first column.
  EXPECT_TRUE(set.AddColumn(&b));
  EXPECT_TRUE(set.AddColumn(&a));
  EXPECT_FALSE(set.AddColumn(&duplicate));
  EXPECT_EQ(set.GetColumnCount(), 2);
  EXPECT_EQ(set.GetColumn(Id(1)), &a);
  EXPECT_EQ(set.GetColumn(0), &b);
  EXPECT_EQ(set.GetColumn(1), &a);
  // An index past the end and an unknown identifier both give null.
  EXPECT_EQ(set.GetColumn(2), nullptr);
  EXPECT_EQ(set.GetColumn(Id(3)), nullptr);

  CLogicColumnSet other;
  other.AddColumn(&duplicate);
  // Merging skips identifiers the target already has, so other keeps duplicate for Id(1) and
  // appends only b.
  other.AddColumnSet(set);  // keeps its own column for Id(1)
  EXPECT_EQ(other.GetColumn(0), &duplicate);
  EXPECT_EQ(other.GetColumn(1), &b);

  CLogicColumnSet copy(set);  // shares the pointers
  set.Clear();
  EXPECT_EQ(set.GetColumnCount(), 0);
  EXPECT_EQ(copy.GetColumn(Id(2)), &b);
  // Copying and Clear only handle pointers: the copy still finds b after the original is cleared,
  // and no column was destroyed.
  EXPECT_EQ(deaths, 0);
}

TEST_F(LogicColumnTest, SetRemoveColumnDeletesItAndKeepsTheRestInOrder) {
  int deaths = 0;
  CLogicColumnSet set;
  // These columns are created with new because RemoveColumn deletes what it removes.
  for (uint8_t n = 1; n <= 3; ++n) set.AddColumn(new CountedColumn(Id(n), m_flags.get(), &deaths));
  // Removing Id(2) destroys it and closes the gap, so Id(3) moves to index 1.
  set.RemoveColumn(Id(2));
  set.RemoveColumn(Id(9));  // absent: nothing
  EXPECT_EQ(deaths, 1);
  ASSERT_EQ(set.GetColumnCount(), 2);
  EXPECT_EQ(set.GetColumn(0)->GetID(), Id(1));
  EXPECT_EQ(set.GetColumn(1)->GetID(), Id(3));
  EXPECT_EQ(set.GetColumn(Id(2)), nullptr);
  set.RemoveColumn(Id(1));
  set.RemoveColumn(Id(3));
  EXPECT_EQ(deaths, 3);
}

TEST_F(LogicColumnTest, LogicColumnValueOfUnknownIdentifierIsOneStaticEmptyValue) {
  CPassThroughDBLogicColumn column(Id(10), m_flags.get(), &m_provider);
  m_provider.Set(m_flags.get(), _variant_t(int32_t{7}));
  CLogicColumnSet set;
  set.AddColumn(&column);
  EXPECT_EQ(set.GetLogicColumnValue(Id(10)), m_provider.GetData(m_flags.get()));
  // An unknown identifier yields a non-null empty variant. A separate empty set returns the same
  // address, so callers can dereference the result without checking it.
  const _variant_t* nothing = set.GetLogicColumnValue(Id(99));
  ASSERT_NE(nothing, nullptr);
  EXPECT_TRUE(nothing->IsEmpty());
  EXPECT_EQ(CLogicColumnSet().GetLogicColumnValue(Id(98)), nothing);
}

// Exposes the protected AddColumn and RemoveColumn so the test can call them.
class TestFactory : public CLogicColumnFactory {
 public:
  using CLogicColumnFactory::AddColumn;
  using CLogicColumnFactory::RemoveColumn;
};

TEST_F(LogicColumnTest, FactoryOwnsItsColumns) {
  int deaths = 0;
  {
    TestFactory factory;
    ILogicColumn* first = factory.AddColumn(new CountedColumn(Id(1), m_flags.get(), &deaths));
    // AddColumn takes ownership whether it is given a raw pointer or a unique_ptr.
    factory.AddColumn(std::make_unique<CountedColumn>(Id(2), m_flags.get(), &deaths));
    // A second column under a present identifier is refused and deleted.
    EXPECT_EQ(factory.AddColumn(new CountedColumn(Id(1), m_flags.get(), &deaths)), first);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(factory.GetColumnCount(), 2);
    EXPECT_EQ(factory.GetColumn(Id(1)), first);
    EXPECT_EQ(factory.GetColumn(1)->GetID(), Id(2));

    factory.RemoveColumn(Id(1));
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(factory.GetColumnSet().GetColumnCount(), 1);
  }
  // Destroying the factory deletes its remaining column, Id(2), which brings the count to 3.
  EXPECT_EQ(deaths, 3);
}

TEST(Variant2DataTest, IntegerValue) {
  // NULL converts to 0, 64-bit values keep their full range, text is parsed despite leading
  // spaces, and true becomes -1. Text that is not a number throws instead of giving 0.
  EXPECT_EQ(CVariant2Data::GetIntegerValue(_variant_t::Null()), 0);
  EXPECT_EQ(CVariant2Data::GetIntegerValue(_variant_t(1LL << 40)), 1LL << 40);
  EXPECT_EQ(CVariant2Data::GetIntegerValue(_variant_t(int32_t{-7})), -7);
  EXPECT_EQ(CVariant2Data::GetIntegerValue(_variant_t(L" 42")), 42);
  EXPECT_EQ(CVariant2Data::GetIntegerValue(_variant_t(true)), -1);
  EXPECT_THROW(CVariant2Data::GetIntegerValue(_variant_t(L"no number")), _com_error);
}

TEST(Variant2DataTest, StringValue) {
  // NULL gives an empty string, and numbers are formatted as decimal text, so 2.5 becomes "2.5".
  EXPECT_EQ(CVariant2Data::GetStringValue(_variant_t::Null()), L"");
  EXPECT_EQ(CVariant2Data::GetStringValue(_variant_t(L"abc")), L"abc");
  EXPECT_EQ(CVariant2Data::GetStringValue(_variant_t(int32_t{42})), L"42");
  EXPECT_EQ(CVariant2Data::GetStringValue(_variant_t(2.5)), L"2.5");
}

TEST(Variant2DataTest, DateValueNeverThrows) {
  // NULL gives a valid zero date, and a DATE variant keeps its serial value. Unparsable text gives
  // a zero date marked invalid, with no exception.
  const COleDateTime null = CVariant2Data::GetCOleDateTimeValue(_variant_t::Null());
  EXPECT_EQ(null.m_dt, 0.0);
  EXPECT_EQ(null.GetStatus(), COleDateTime::valid);

  const COleDateTime date = CVariant2Data::GetCOleDateTimeValue(_variant_t::Date(44380.5));
  EXPECT_EQ(date.m_dt, 44380.5);
  EXPECT_EQ(date.GetStatus(), COleDateTime::valid);

  const COleDateTime text = CVariant2Data::GetCOleDateTimeValue(_variant_t(L"2021-07-03 12:00:00"));
  EXPECT_EQ(text.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(text.GetYear(), 2021);
  EXPECT_EQ(text.GetHour(), 12);

  const COleDateTime bad = CVariant2Data::GetCOleDateTimeValue(_variant_t(L"no date"));
  EXPECT_EQ(bad.m_dt, 0.0);
  EXPECT_EQ(bad.GetStatus(), COleDateTime::invalid);
}

TEST(Variant2DataTest, GuidStringValueIsLowerCase) {
  // NULL gives an empty narrow string. The braces are kept and the hex digits are lowercased.
  EXPECT_EQ(CVariant2Data::GetGUIDStringValue(_variant_t::Null()), "");
  EXPECT_EQ(CVariant2Data::GetGUIDStringValue(_variant_t(L"{6B29FC40-CA47-1067-B31D-00DD010662DA}")),
            "{6b29fc40-ca47-1067-b31d-00dd010662da}");
}

}  // namespace
