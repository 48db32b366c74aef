// CBusinessEntity: typed access and its conversion rules, time stamps,
// change tracking, the exchange with the entity layer and the read-through
// cache.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "RIZavazo/data/BusinessEntity.h"
#include "platform/text/WString.h"

namespace {

using NMarvoCom::CGuid;

// Formats n as twelve uppercase hex digits into the last group of the GUID text and parses it, so
// Id(1), Id(2) and so on are distinct and stable. The dereference relies on the text always
// parsing.
CGuid Id(int n) { return *CGuid::Parse(rz::Format(L"{7B000000-0000-4000-8000-%012X}", n)); }
const CGuid kA = Id(1), kB = Id(2), kC = Id(3);

class Entity : public CBusinessEntity {
 protected:
  // A function-local static, so every call returns the same three-column set. Setters create
  // exactly these columns.
  const GuidSet& GetEntityColumns() const override {
    static const GuidSet columns{kA, kB, kC};
    return columns;
  }
};

// Records what it is handed.
struct Consumer : IFieldConsumer {
  void SetColumnValue(const GUID& column, const _variant_t& value) override {
    received[CGuid(column)] = value;
  }
  std::map<CGuid, _variant_t> received;
};

struct Provider : IFieldProvider {
  // operator[] inserts an empty variant for a column the map lacks, and map nodes do not move, so
  // the returned pointer stays valid. reads counts every call.
  const _variant_t* GetColumnValue(const GUID& column) override {
    ++reads;
    return &values[CGuid(column)];
  }
  std::map<CGuid, _variant_t> values;
  int reads = 0;
};

double SecondsBetween(const COleDateTime& a, const COleDateTime& b) {
  // The absolute value makes the order of a and b irrelevant.
  return std::fabs((a - b).GetTotalSeconds());
}

TEST(BusinessEntity, FirstSetterSetsUpEveryColumnFresh) {
  Entity e;
  EXPECT_TRUE(e.GetColumnData().empty());
  e.Setlong(kB, 5);
  // One setter creates an entry for all three entity columns at once. The two not set stay empty,
  // unmodified and stamped zero.
  ASSERT_EQ(3u, e.GetColumnData().size());
  for (const CGuid& id : {kA, kC}) {
    EXPECT_TRUE(e.GetValue(id)->IsEmpty());
    EXPECT_FALSE(e.IsModified(id));
    EXPECT_EQ(0.0, e.GetTimeStamp(id).m_dt);
  }
  EXPECT_TRUE(e.IsModified(kB));
  EXPECT_TRUE(e.IsModified());
  // Setlong stores a 4-byte integer variant.
  EXPECT_EQ(VT_I4, e.GetValue(kB)->vt());
}

TEST(BusinessEntity, ASetterOnAnUnchangedValueStillMarksAndStamps) {
  Entity e;
  Provider loaded;
  loaded.values[kA] = _variant_t(L"same");
  // Loading puts values in without marking any column modified.
  e.LoadEntityData(&loaded);
  EXPECT_FALSE(e.IsModified());
  const COleDateTime old(2001, 1, 1, 0, 0, 0);
  e.SetTimeStamp(kA, old);
  EXPECT_FALSE(e.IsModified(kA));  // a time stamp alone changes no flag
  e.SetCString(kA, L"same");
  // The setter does not compare with the old value. Writing the same text marks the column and
  // replaces the 2001 stamp with the current time, checked to within 5 seconds.
  EXPECT_TRUE(e.IsModified(kA));
  EXPECT_EQ(COleDateTime::valid, e.GetTimeStamp(kA).GetStatus());
  EXPECT_LT(SecondsBetween(COleDateTime::GetCurrentTime(), e.GetTimeStamp(kA)), 5.0);
  // A null variant pointer is refused with a _com_error rather than stored.
  EXPECT_THROW(e.SetValue(kA, static_cast<const _variant_t*>(nullptr)), _com_error);
}

TEST(BusinessEntity, DatesWithinHalfASecondOfZeroAreStoredAsNull) {
  Entity e;
  struct Case {
    COleDateTime date;
    VARTYPE stored;
  };
  COleDateTime invalidZero;
  invalidZero.SetStatus(COleDateTime::invalid);
  // Dates are counted in days. 4.0e-6 days is 0.3456 seconds, under half a second, so it is stored
  // null. 1/86400 days is one second, so it stays a date. An invalid date of zero is still stored
  // as a date.
  const Case cases[] = {
      {COleDateTime(), VT_NULL},        {COleDateTime(4.0e-6), VT_NULL},
      {COleDateTime(-4.0e-6), VT_NULL}, {COleDateTime(1.0 / 86400), VT_DATE},  // one second
      {invalidZero, VT_DATE},           {COleDateTime(2021, 7, 3, 14, 5, 9), VT_DATE},
  };
  for (const Case& c : cases) {
    e.SetCOleDateTime(kA, c.date);
    EXPECT_EQ(c.stored, e.GetValue(kA)->vt()) << c.date.m_dt;
  }
  e.SetCOleDateTime(kA, COleDateTime());
  // A null date reads back as zero with a valid status, not as an invalid date.
  EXPECT_EQ(0.0, e.GetCOleDateTime(kA).m_dt);
  EXPECT_EQ(COleDateTime::valid, e.GetCOleDateTime(kA).GetStatus());
}

TEST(BusinessEntity, GettersConvertOrGiveTheirDefault) {
  Entity e;
  e.SetValue(kA, _variant_t::Null());
  // Null gives each getter its default: empty text, 0, 0.0, the null GUID, an empty tree.
  EXPECT_EQ(L"", e.GetCString(kA));
  EXPECT_EQ(0, e.Getlong(kA));
  EXPECT_EQ(0.0, e.Getdouble(kA));
  EXPECT_TRUE(e.GetCGuid(kA).IsNull());
  EXPECT_TRUE(e.GetCKeyTreePtr(kA)->IsEmpty());

  // Text that is not a number, date or GUID also falls back to the default instead of throwing.
  e.SetValue(kA, _variant_t(L"not a number"));
  EXPECT_EQ(0, e.Getlong(kA));
  EXPECT_EQ(0.0, e.Getdouble(kA));
  EXPECT_EQ(0.0, e.GetCOleDateTime(kA).m_dt);
  EXPECT_TRUE(e.GetCGuid(kA).IsNull());
  e.SetValue(kB, _variant_t(L"a(b"));
  EXPECT_TRUE(e.GetCKeyTreePtr(kB)->IsEmpty());  // not a tree's text

  e.SetValue(kA, _variant_t(L"42"));
  EXPECT_EQ(42, e.Getlong(kA));
  EXPECT_EQ(42.0, e.Getdouble(kA));
  e.Setdouble(kA, 2.5);
  // A double reads back as its shortest text, 2.5 as "2.5".
  EXPECT_EQ(L"2.5", e.GetCString(kA));
  e.SetValue(kA, _variant_t(L"2021-07-03 14:05:09"));
  EXPECT_EQ(COleDateTime(2021, 7, 3, 14, 5, 9).m_dt, e.GetCOleDateTime(kA).m_dt);

  const CGuid g = CGuid::Create();
  e.SetCGuid(kA, g);
  // A GUID is stored as text, and an empty string stays an empty BSTR rather than turning null.
  EXPECT_EQ(VT_BSTR, e.GetValue(kA)->vt());
  EXPECT_EQ(g, e.GetCGuid(kA));
  e.SetCString(kA, L"");
  EXPECT_EQ(VT_BSTR, e.GetValue(kA)->vt());

  CKeyTree tree;
  // A root entry x with one child y, so the round trip covers nesting.
  tree.Add(L"x").children.push_back({L"y", {}});
  e.SetCKeyTreePtr(kB, tree);
  EXPECT_EQ(tree, *e.GetCKeyTreePtr(kB));
  EXPECT_TRUE(e.GetValue(Id(99))->IsEmpty());  // a column the entity lacks
}

TEST(BusinessEntity, SaveHandsOnlyModifiedColumnsOnce) {
  Entity e;
  e.Setlong(kB, 7);
  Consumer first;
  // With true, only modified columns are handed over and their flags are cleared, so the next such
  // save hands nothing. With false, all three columns go.
  e.SaveEntityData(&first, true);
  EXPECT_EQ((std::map<CGuid, _variant_t>{{kB, _variant_t(7)}}), first.received);
  EXPECT_FALSE(e.IsModified());
  Consumer second;
  e.SaveEntityData(&second, true);
  EXPECT_TRUE(second.received.empty());
  Consumer all;
  e.SaveEntityData(&all, false);
  EXPECT_EQ(3u, all.received.size());

  Entity other;
  e.SetCString(kC, L"c");
  // The receiving entity marks what it got as modified, and the source is cleared as after any
  // save.
  e.SaveOtherEntityData(&other, true);
  EXPECT_EQ(L"c", other.GetCString(kC));
  EXPECT_TRUE(other.IsModified(kC));
  EXPECT_FALSE(other.IsModified(kB));
  EXPECT_FALSE(e.IsModified());
}

TEST(BusinessEntity, AnAttachedCacheIsReadThroughAndNothingIsSaved) {
  Entity e;
  e.SetCString(kA, L"own");
  Provider cache;
  cache.values[kA] = _variant_t(L"cached");
  e.AttachCache(&cache);
  EXPECT_TRUE(e.IsAttachedToCache());
  EXPECT_FALSE(e.IsModified());  // attaching resets the columns
  EXPECT_EQ(L"cached", e.GetCString(kA));
  cache.values[kA] = _variant_t(L"changed");
  // Each read goes to the cache, so a change there shows without attaching again.
  EXPECT_EQ(L"changed", e.GetCString(kA));
  e.SetCString(kB, L"x");
  Consumer consumer;
  e.SaveEntityData(&consumer, false);
  // While attached, nothing is handed over, even with false and after a setter.
  EXPECT_TRUE(consumer.received.empty());

  // Loading detaches the cache.
  Provider source;
  source.values[kA] = _variant_t(L"loaded");
  e.LoadEntityData(&source);
  EXPECT_FALSE(e.IsAttachedToCache());
  EXPECT_EQ(L"loaded", e.GetCString(kA));
}

TEST(BusinessEntity, LoadFromAComponentNeedsEveryColumn) {
  CDBStruct dbStruct;
  dbStruct.AddColumn(kA, L"t", L"a");
  dbStruct.AddColumn(kB, L"t", L"b");
  dbStruct.AddColumn(kC, L"t", L"c");
  CEntityDesc desc(&dbStruct, {kA, kB, kC}, kA, {});
  CEntityDALC dalc(&desc, nullptr);
  dalc.SetColumnValue(kA, _variant_t(L"k"));
  dalc.SetColumnValue(kB, _variant_t(3));
  Entity e;
  // Load asks the component for every entity column and throws on one it holds no value for. An
  // explicit null counts as a value.
  EXPECT_THROW(e.LoadEntityData(&dalc), CEntityDALC::CDALCException);  // kC has no value
  dalc.SetColumnValue(kC, _variant_t::Null());
  e.LoadEntityData(&dalc);
  EXPECT_EQ(3, e.Getlong(kB));
  e.Setlong(kB, 4);
  dalc.BeginOperation();
  e.SaveEntityData(&dalc, true);
  // After the load, only the changed column kB reaches the component's adapter.
  EXPECT_EQ((CRecordsetAdapter::DataMap{{kB, _variant_t(4)}}), dalc.GetAdapter().GetData());
}

}  // namespace
