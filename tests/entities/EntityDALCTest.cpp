// CEntityDALC end to end on real rows, on every backend of EntityBackends.h:
// load, insert, save (insert then update), update, list and delete, checked
// in the database after each step; the failures and their texts; a fault
// injected into the provider during Save.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RIZavazo/data/EntityDALC.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "tests/entities/EntityBackends.h"
#include "tests/support/FaultProvider.h"

namespace {

using entity_test::Backend;
using NMarvoCom::CGuid;
using Kind = CEntityDALC::ExceptionType;

// Same scheme as a GUID whose last group holds n in hex, with its own first group, so these ids
// differ from other tests' ids.
CGuid Id(int n) { return *CGuid::Parse(rz::Format(L"{7E000000-0000-4000-8000-%012X}", n)); }

// Columns of tblItem (1..5) and tblLog (10, 11), in identifier order.
const CGuid kItemKey = Id(1), kOwner = Id(2), kName = Id(3), kSize = Id(4), kCreated = Id(5);
const CGuid kLogKey = Id(10), kNote = Id(11);

// kKeyA sorts before kKeyB, so rows ordered by ItemGUID list A first, as the expectations do.
const wchar_t kKeyA[] = L"{A0000000-0000-4000-8000-00000000000A}";
const wchar_t kKeyB[] = L"{B0000000-0000-4000-8000-00000000000B}";
const wchar_t kOwnerX[] = L"{C0000000-0000-4000-8000-00000000000C}";

using Row = std::vector<std::wstring>;

class EntityDALCTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the body. The backend's text says why.
    if (!GetParam().skip.empty()) GTEST_SKIP() << GetParam().skip;
    conn = ado::Connection::Create();
    conn->PutCursorLocation(ado::adUseClient);
    // Through a fault plan, so that a test can make the provider fail.
    conn->Open(faults->ConnectionString(GetParam().newDatabase()));
    // Created takes the backend's date type, so each server gets a type it accepts.
    conn->Execute(
        L"CREATE TABLE tblItem (ItemGUID VARCHAR(38) NOT NULL PRIMARY KEY, OwnerGUID VARCHAR(38) NOT NULL, "
        L"Name VARCHAR(50), Size INTEGER, Created " +
        GetParam().dateType + L")");
    conn->Execute(L"CREATE TABLE tblLog (LogKey VARCHAR(38), Note VARCHAR(50))");
    dbStruct.AddColumn(kItemKey, L"tblItem", L"ItemGUID");
    dbStruct.AddColumn(kOwner, L"tblItem", L"OwnerGUID");
    dbStruct.AddColumn(kName, L"tblItem", L"Name");
    dbStruct.AddColumn(kSize, L"tblItem", L"Size");
    dbStruct.AddColumn(kCreated, L"tblItem", L"Created");
    dbStruct.AddColumn(kLogKey, L"tblLog", L"LogKey");
    dbStruct.AddColumn(kNote, L"tblLog", L"Note");
    // One connection serves every component a test builds, so rows written through a component are
    // visible to Rows.
    provider = std::make_unique<entity_test::FixedConnection>(conn);
    CSQLHelper::EmptyCache();
  }
  void TearDown() override {
    // The listener lambdas capture test locals by reference, so they are removed before those
    // locals go away.
    ado::SetStatementListener({});
    CSQLHelper::EmptyCache();
  }

  CEntityDesc ItemDesc() const {
    // ItemGUID is the key. The insert columns are the key and the owner, the two NOT NULL columns
    // of tblItem.
    return CEntityDesc(&dbStruct, {kItemKey, kOwner, kName, kSize, kCreated}, kItemKey, {kItemKey, kOwner});
  }

  // Every row of a query, values as text ("NULL" for NULL), in key order.
  std::vector<Row> Rows(const std::wstring& sql) {
    std::vector<Row> rows;
    ado::RecordsetPtr rs = conn->Execute(sql);
    while (!rs->IsEOF()) {
      Row row;
      for (long i = 0; i < rs->GetFieldCount(); ++i) {
        const _variant_t& v = rs->GetField(i).GetValue();
        // NULL becomes the text "NULL", so an expected row can tell it from an empty string.
        row.push_back(v.IsNull() ? L"NULL" : v.ToString());
      }
      rows.push_back(row);
      rs->MoveNext();
    }
    rs->Close();
    return rows;
  }
  std::vector<Row> Items() {
    return Rows(L"SELECT ItemGUID, OwnerGUID, Name, Size FROM tblItem ORDER BY ItemGUID");
  }

  const std::shared_ptr<rz_test::FaultPlan> faults = rz_test::FaultPlan::Create();
  ado::ConnectionPtr conn;
  CDBStruct dbStruct;
  std::unique_ptr<entity_test::FixedConnection> provider;
};

TEST_P(EntityDALCTest, StatementsAreBuiltFromTheDescription) {
  CEntityDesc desc = ItemDesc();
  CEntityDALC dalc(&desc, provider.get());
  // Every column is aliased as table_field, and the key is matched with one placeholder. The
  // INSERT lists only the insert columns, each qualified with its table.
  EXPECT_EQ(
      L"SELECT tblItem.ItemGUID AS tblItem_ItemGUID,tblItem.OwnerGUID AS tblItem_OwnerGUID,"
      L"tblItem.Name AS tblItem_Name,tblItem.Size AS tblItem_Size,tblItem.Created AS tblItem_Created "
      L"FROM tblItem WHERE tblItem.ItemGUID = ?",
      dalc.GetSelectStatement());
  EXPECT_EQ(L"INSERT INTO tblItem (tblItem.ItemGUID,tblItem.OwnerGUID) VALUES (?,?)",
            dalc.GetInsertStatement());

  // Without insert columns the key alone is inserted.
  CEntityDesc keyOnly(&dbStruct, {kLogKey, kNote}, kLogKey, {});
  // An empty insert set is replaced by the key alone.
  EXPECT_EQ(CEntityDesc::GuidSet{kLogKey}, keyOnly.GetInsertColumns());
  EXPECT_EQ(L"INSERT INTO tblLog (tblLog.LogKey) VALUES (?)",
            CEntityDALC(&keyOnly, provider.get()).GetInsertStatement());

  EXPECT_EQ(L"tblItem.Name", desc.GetColumnName(kName));
  EXPECT_EQ(L"tblItem_Name", desc.GetColumnSELECTName(kName));
  EXPECT_EQ(L"Name", desc.GetColumnFieldName(kName));
  // kNote is in dbStruct but not in this description, so it is named "UnknownColumn" followed by
  // its id.
  EXPECT_EQ(L"UnknownColumn " + kNote.ToString(), desc.GetColumnName(kNote));
  // Lookup ignores case and accepts the bare field name, the qualified name or the SELECT alias.
  // Note belongs to tblLog only, so it finds nothing here.
  for (const wchar_t* name : {L"size", L"TBLITEM.SIZE", L"tblItem_Size"})
    EXPECT_EQ(kSize, desc.GetColumnIDByName(name));
  EXPECT_TRUE(desc.GetColumnIDByName(L"Note").IsNull());
}

TEST_P(EntityDALCTest, SaveInsertsThenUpdatesAndEveryStepReachesTheTable) {
  if (!GetParam().noQualifiedInsert.empty()) GTEST_SKIP() << GetParam().noQualifiedInsert;
  if (!GetParam().noAliasedUpdates.empty()) GTEST_SKIP() << GetParam().noAliasedUpdates;
  CEntityDesc desc = ItemDesc();
  CEntityDALC dalc(&desc, provider.get());
  int selects = 0;
  ado::SetStatementListener([&](const std::wstring& sql, const std::wstring&) {
    // Counts statements equal to the component's SELECT text as they reach the provider.
    if (sql == dalc.GetSelectStatement()) ++selects;
  });

  // Save of a new key: insert with the insert columns, then update the rest.
  dalc.BeginOperation();
  dalc.SetColumnValue(kItemKey, _variant_t(kKeyA));
  dalc.SetColumnValue(kOwner, _variant_t(kOwnerX));
  dalc.SetColumnValue(kName, _variant_t(L"Müller"));
  dalc.SetColumnValue(kSize, _variant_t(7));
  dalc.SetColumnValue(kCreated, _variant_t(COleDateTime(2021, 7, 3, 14, 5, 9)));
  dalc.Save();
  // A new key takes two SELECTs against one for an existing key below: the row is looked up,
  // inserted with the insert columns, then selected again to write the rest.
  EXPECT_EQ(2, selects);
  EXPECT_EQ((std::vector<Row>{{kKeyA, kOwnerX, L"Müller", L"7"}}), Items());

  // Load reads it back.
  dalc.BeginOperation();
  dalc.SetColumnValue(kItemKey, _variant_t(kKeyA));
  ASSERT_TRUE(dalc.Load());
  // All five columns come back, including Created, which Items leaves out.
  EXPECT_EQ(5u, dalc.GetAdapter().GetData().size());
  EXPECT_EQ(L"Müller", dalc.GetColumnValue(kName)->ToString());
  EXPECT_EQ(7, dalc.GetColumnValue(kSize)->ToInt32());
  EXPECT_EQ(COleDateTime(2021, 7, 3, 14, 5, 9).m_dt, dalc.GetColumnValue(kCreated)->ToDate());

  // Update of an existing row: one select, only the value set changes.
  selects = 0;
  dalc.BeginOperation();
  dalc.SetColumnValue(kItemKey, _variant_t(kKeyA));
  dalc.SetColumnValue(kName, _variant_t(L"Schmidt"));
  dalc.Save();
  // Only Name was set, so the stored owner and size stay as they were.
  EXPECT_EQ(1, selects);
  EXPECT_EQ((std::vector<Row>{{kKeyA, kOwnerX, L"Schmidt", L"7"}}), Items());
}

TEST_P(EntityDALCTest, InsertListAndDeleteJoinTheirConditionsWithAnd) {
  if (!GetParam().noQualifiedInsert.empty()) GTEST_SKIP() << GetParam().noQualifiedInsert;
  conn->Execute(std::wstring(L"INSERT INTO tblItem (ItemGUID, OwnerGUID, Name, Size) VALUES ('") + kKeyA +
                L"', '" + kOwnerX + L"', 'Schmidt', 7)");
  CEntityDesc desc = ItemDesc();
  CEntityDALC dalc(&desc, provider.get());

  // Insert alone writes the insert columns.
  dalc.BeginOperation();
  dalc.SetColumnValue(kItemKey, _variant_t(kKeyB));
  dalc.SetColumnValue(kOwner, _variant_t(kOwnerX));
  // Insert writes only the key and the owner, so Name and Size stay NULL.
  dalc.Insert();
  EXPECT_EQ((std::vector<Row>{{kKeyA, kOwnerX, L"Schmidt", L"7"}, {kKeyB, kOwnerX, L"NULL", L"NULL"}}),
            Items());

  // List: the conditions joined with AND; none lists every row.
  auto listed = [&](std::map<CGuid, _variant_t> conditions) {
    // A new operation for each listing, so conditions from the previous one do not carry over.
    dalc.BeginOperation();
    for (auto& [id, v] : conditions) dalc.SetColumnValue(id, v);
    ado::RecordsetPtr rs = dalc.List();
    std::vector<std::wstring> keys;
    for (; !rs->IsEOF(); rs->MoveNext())
      keys.push_back(rs->GetField(L"tblItem_ItemGUID").GetValue().ToString());
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  using Keys = std::vector<std::wstring>;
  EXPECT_EQ((Keys{kKeyA, kKeyB}), listed({}));
  EXPECT_EQ((Keys{kKeyA, kKeyB}), listed({{kOwner, _variant_t(kOwnerX)}}));
  EXPECT_EQ((Keys{kKeyA}), listed({{kOwner, _variant_t(kOwnerX)}, {kSize, _variant_t(7)}}));
  EXPECT_EQ((Keys{}), listed({{kOwner, _variant_t(L"nobody")}, {kSize, _variant_t(7)}}));
  // A null condition matches the row whose Name is NULL, which a plain "= NULL" comparison would
  // not.
  EXPECT_EQ((Keys{kKeyB}), listed({{kName, _variant_t::Null()}}));

  // Delete: refused without a condition, AND-joined with several.
  dalc.BeginOperation();
  try {
    dalc.Delete();
    FAIL() << "a delete without a condition ran";
  } catch (const CEntityDALC::CDALCException& e) {
    EXPECT_EQ(Kind::RequiredFieldNotFound, e.GetType());
    // With no condition set, the text names the key column as the one required. The next line
    // checks that nothing was deleted.
    EXPECT_EQ(L"Data access layer error : Required field tblItem.ItemGUID not found", e.ToString());
  }
  EXPECT_EQ(2u, Items().size());
  dalc.SetColumnValue(kOwner, _variant_t(kOwnerX));
  dalc.SetColumnValue(kSize, _variant_t(8));
  // Delete returns the rows it removed. Size 8 matches neither row, and size 7 with the owner
  // matches only kKeyA.
  EXPECT_EQ(0, dalc.Delete());
  dalc.SetColumnValue(kSize, _variant_t(7));
  EXPECT_EQ(1, dalc.Delete());
  EXPECT_EQ((std::vector<Row>{{kKeyB, kOwnerX, L"NULL", L"NULL"}}), Items());
}

TEST_P(EntityDALCTest, LoadFindsNoneOneOrTooMany) {
  if (!GetParam().noQualifiedInsert.empty()) GTEST_SKIP() << GetParam().noQualifiedInsert;
  conn->Execute(L"INSERT INTO tblLog (LogKey, Note) VALUES ('k1', 'one'), ('k2', 'two'), ('k2', 'again')");
  CEntityDesc desc(&dbStruct, {kLogKey, kNote}, kLogKey, {});
  CEntityDALC dalc(&desc, provider.get());

  // Without a key value, Load says which field it lacks.
  try {
    dalc.Load();
    FAIL();
  } catch (const CEntityDALC::CDALCException& e) {
    EXPECT_EQ(Kind::FieldNotFound, e.GetType());
    // GetMessage holds the qualified key alone, and ToString adds the layer's prefix.
    EXPECT_EQ(L"tblLog.LogKey", e.GetMessage());
  }

  dalc.SetColumnValue(kLogKey, _variant_t(L"k0"));
  EXPECT_FALSE(dalc.Load());
  // A missing row gives false and leaves the adapter with no data.
  EXPECT_TRUE(dalc.GetAdapter().GetData().empty());

  dalc.SetColumnValue(kLogKey, _variant_t(L"k1"));
  EXPECT_TRUE(dalc.Load());
  EXPECT_EQ(L"one", dalc.GetColumnValue(kNote)->ToString());

  dalc.BeginOperation();
  dalc.SetColumnValue(kLogKey, _variant_t(L"k2"));
  try {
    // Two rows share k2, so Load refuses instead of picking one.
    dalc.Load();
    FAIL();
  } catch (const CEntityDALC::CDALCException& e) {
    EXPECT_EQ(Kind::MoreThanOneRecord, e.GetType());
    EXPECT_EQ(L"Data access layer error : Expected one record and got more for key k2", e.ToString());
  }

  // Without insert columns a save inserts the key alone, then writes the rest.
  dalc.BeginOperation();
  dalc.SetColumnValue(kLogKey, _variant_t(L"k3"));
  dalc.Insert();
  // Only the key is written, so Note stays NULL.
  EXPECT_EQ((std::vector<Row>{{L"k3", L"NULL"}}),
            Rows(L"SELECT LogKey, Note FROM tblLog WHERE LogKey = 'k3'"));
}

TEST_P(EntityDALCTest, PickListsHoldTheDistinctValues) {
  conn->Execute(
      L"INSERT INTO tblLog (LogKey, Note) VALUES ('k1', 'b'), ('k2', 'a'), ('k3', 'b'), ('k4', NULL)");
  CEntityDesc desc(&dbStruct, {kLogKey, kNote}, kLogKey, {});
  CEntityDALC dalc(&desc, provider.get());
  std::map<std::wstring, std::wstring> map{{L"old", L"old"}};
  // The map's earlier contents are replaced by each distinct non-null value mapped to itself. The
  // duplicate 'b' and the NULL leave one entry each or none.
  dalc.LoadPickList(map, kNote);
  EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"a", L"a"}, {L"b", L"b"}}), map);
  dalc.LoadPickList(map, kName);  // not a column of this description: the map stays
  EXPECT_EQ(2u, map.size());
}

TEST_P(EntityDALCTest, ExecuteSQLfRunsShortTextsAndRefusesLongOrMalformedOnes) {
  conn->Execute(L"INSERT INTO tblLog (LogKey, Note) VALUES ('k1', 'a'), ('k2', 'a')");
  CEntityDesc desc(&dbStruct, {kLogKey, kNote}, kLogKey, {});
  CEntityDALC dalc(&desc, provider.get());
  // Both 'a' rows become 'b', so 2 rows are affected.
  EXPECT_EQ(2,
            dalc.ExecuteSQLf(L"UPDATE tblLog SET Note = '%s' WHERE Note = '%s'", std::wstring(L"b"), L"a"));

  // Exactly 4095 characters run; 4096 do not.
  const std::wstring head = L"UPDATE tblLog SET Note = 'c' WHERE Note = '";
  // pad is kMaxSQLfLength - 1 - head - 1, so head, pad and the closing quote make kMaxSQLfLength -
  // 1 characters. If kMaxSQLfLength is 4096, the head's 43 characters leave a pad of 4051 and a
  // text of 4095.
  const std::wstring pad(CEntityDALC::kMaxSQLfLength - 1 - head.size() - 1, L'x');
  // No Note holds the padding, so 0 rows.
  EXPECT_EQ(0, dalc.ExecuteSQLf(L"%s%s'", head, pad));
  struct Case {
    std::wstring format;
    std::wstring message;
  };
  for (const Case& c :
       {Case{L"%s%sx'", L"Query is too long"}, Case{L"%s%s' AND %d", L"Query format error"}}) {
    try {
      dalc.ExecuteSQLf(c.format.c_str(), head, pad);
      FAIL() << rz::ToUtf8(c.format);
    } catch (const CEntityDALC::CDALCException& e) {
      EXPECT_EQ(Kind::SQLError, e.GetType());
      EXPECT_EQ(c.message, e.GetMessage());
      // The specific reason is in GetMessage only. ToString shows the wrapped helper exception's
      // generic text.
      EXPECT_EQ(L"Data access layer error : SQL error : CSQLHelper::CSQLException : Unknown error",
                e.ToString());
    }
  }
  EXPECT_EQ((std::vector<Row>{{L"b"}, {L"b"}}), Rows(L"SELECT Note FROM tblLog"));

  // A failing statement arrives as kind 4 with the helper's exception inside.
  try {
    dalc.ExecuteSQLf(L"UPDATE tblNothing SET a = %d", 1);
    FAIL();
  } catch (const CEntityDALC::CDALCException& e) {
    EXPECT_EQ(Kind::SQLError, e.GetType());
    // tblNothing does not exist, so the database refuses it and the helper's DatabaseError is
    // carried inside.
    EXPECT_EQ(CSQLHelper::DatabaseError, e.GetSQLException().GetType());
  }
}

// A fault at each provider operation of a Save in turn: the record in the
// component is kept, and the row is either as before or completely written.
TEST_P(EntityDALCTest, AFaultDuringSaveLeavesTheRowUnchangedOrComplete) {
  if (!GetParam().noQualifiedInsert.empty()) GTEST_SKIP() << GetParam().noQualifiedInsert;
  if (!GetParam().noAliasedUpdates.empty()) GTEST_SKIP() << GetParam().noAliasedUpdates;
  conn->Execute(std::wstring(L"INSERT INTO tblItem (ItemGUID, OwnerGUID, Name, Size) VALUES ('") + kKeyB +
                L"', '" + kOwnerX + L"', 'old', 1)");
  CEntityDesc desc = ItemDesc();
  CEntityDALC dalc(&desc, provider.get());
  struct Case {
    const wchar_t* key;
    std::vector<Row> before;
    std::vector<Row> after;
  };
  const Case cases[] = {
      {kKeyA, {}, {{kKeyA, kOwnerX, L"new", L"2"}}},                                // a new row
      {kKeyB, {{kKeyB, kOwnerX, L"old", L"1"}}, {{kKeyB, kOwnerX, L"new", L"2"}}},  // an existing row
  };
  for (const Case& c : cases) {
    const std::wstring rowSql =
        std::wstring(L"SELECT ItemGUID, OwnerGUID, Name, Size FROM tblItem WHERE ItemGUID = '") + c.key +
        L"'";
    int faultsSeen = 0;
    // failAt numbers the provider operations of one Save. The fault skips failAt - 1 of them and
    // strikes the next. The loop ends at the first failAt past the Save's last operation, where
    // nothing strikes.
    for (int failAt = 1;; ++failAt) {
      dalc.BeginOperation();
      dalc.SetColumnValue(kItemKey, _variant_t(c.key));
      dalc.SetColumnValue(kOwner, _variant_t(kOwnerX));
      dalc.SetColumnValue(kName, _variant_t(L"new"));
      dalc.SetColumnValue(kSize, _variant_t(2));
      // The record as set, kept to check that a Save that fails leaves it as it was.
      const CRecordsetAdapter::DataMap record = dalc.GetAdapter().GetData();
      faults->Fail({.op = rz_test::FaultOp::kAny, .skip = failAt - 1});
      bool failed = false;
      try {
        dalc.Save();
      } catch (const CEntityDALC::CDALCException&) {
        failed = true;
      }
      const bool injected = faults->Struck() > 0;
      // Cleared before Rows, so the checking queries run without faults.
      faults->Clear();
      if (!injected) {
        EXPECT_FALSE(failed);
        EXPECT_EQ(c.after, Rows(rowSql));
        break;
      }
      ++faultsSeen;
      EXPECT_TRUE(record == dalc.GetAdapter().GetData()) << "fault at operation " << failAt;
      const std::vector<Row> row = Rows(rowSql);
      if (failed)
        EXPECT_TRUE(row == c.before || row == c.after)
            << "half-written after a fault at operation " << failAt;
      else  // a fault after the row was complete (closing the recordset)
        EXPECT_EQ(c.after, row) << "fault at operation " << failAt << " not reported";
      // Back to the starting state for the next fault.
      conn->Execute(std::wstring(L"DELETE FROM tblItem WHERE ItemGUID = '") + c.key + L"'");
      // The existing-row case gets its old row back, and the new-row case stays empty.
      if (!c.before.empty())
        conn->Execute(std::wstring(L"INSERT INTO tblItem (ItemGUID, OwnerGUID, Name, Size) VALUES ('") +
                      c.key + L"', '" + kOwnerX + L"', 'old', 1)");
    }
    // At least the row's execution, its fetch and its update.
    EXPECT_GE(faultsSeen, 3);
  }
}

// Each instance is named after its backend, so the names must be valid gtest names, such as
// "SQLite" and "ODBC".
INSTANTIATE_TEST_SUITE_P(Backends, EntityDALCTest, ::testing::ValuesIn(entity_test::Backends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

TEST(CDALCException, ToStringOfEveryKind) {
  struct Case {
    int kind;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, L"Required field m not found"},
      {1, L"Field m not found"},
      {2, L"Expected one record and got more for key m"},
      {3, L"Command was expected to affect one row but didn't; "},
      {4, L"SQL error : CSQLHelper::CSQLException : Unknown error"},
      {5, L"Entity not found : m"},
      {6, L"ADO error : m"},
      {7, L"Unknown error"},
      {8, L"Unexpected error type"},
  };
  for (const Case& c : cases) {
    // Kinds are built from plain ints, so the table pins the enumeration's numbering. Kinds 3, 4,
    // 7 and 8 leave the message m out of their text.
    CEntityDALC::CDALCException e(static_cast<Kind>(c.kind), L"m");
    EXPECT_EQ(std::wstring(L"Data access layer error : ") + c.text, e.ToString()) << c.kind;
  }
  // Built from a helper exception, the kind is SQLError and the text names the helper's error,
  // "Database error" here.
  const CEntityDALC::CDALCException wrapped(CSQLHelper::CSQLException(CSQLHelper::DatabaseError));
  EXPECT_EQ(Kind::SQLError, wrapped.GetType());
  EXPECT_EQ(L"Data access layer error : SQL error : CSQLHelper::CSQLException : Database error",
            wrapped.ToString());
}

TEST(DialectBridge, InsertColumnsQualifiedWithTheirTable) {
  // Table and dbo.table prefixes are dropped from the column list, and brackets become double
  // quotes. In INSERT ... SELECT, the qualified names of the SELECT stay.
  EXPECT_EQ(std::vector<std::wstring>{L"INSERT INTO tblX (K, \"A b\") VALUES (?,?)"},
            sqlite_dialect::TranslateText(L"INSERT INTO tblX (tblX.K, dbo.tblX.[A b]) VALUES (?,?)"));
  EXPECT_EQ(std::vector<std::wstring>{L"INSERT INTO tblX (K, A) SELECT a.K, a.A FROM a"},
            sqlite_dialect::TranslateText(L"INSERT INTO tblX (K, A) SELECT a.K, a.A FROM a"));
}

}  // namespace
