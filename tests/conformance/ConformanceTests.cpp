// The seam's conformance cases; see Conformance.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"
#include "tests/conformance/Conformance.h"

namespace {

using namespace ado;

// kFirst and kCurrent are the start bookmarks that Move, Find and GetRows take. They are wrapped
// as 32-bit integer variants once and shared by every case.
const _variant_t kFirst(static_cast<int32_t>(adBookmarkFirst));
const _variant_t kCurrent(static_cast<int32_t>(adBookmarkCurrent));
// Adding adExecuteNoRecords to the text command type tells Execute not to build a recordset. Exec
// and every parameterized INSERT, UPDATE and DELETE below use it.
constexpr long kNoRecords = static_cast<long>(adCmdText) | adExecuteNoRecords;

// The statement must throw a _com_error with the given code and a non-empty description; returning
// normally fails the case. Both codes are compared as uint32_t, so an HRESULT and an ADO enum with
// the same bits compare equal. The do/while(0) lets the macro stand as one statement.
#define EXPECT_COM_ERROR(statement, code)                                                     \
  do {                                                                                        \
    try {                                                                                     \
      statement;                                                                              \
      ADD_FAILURE() << "no _com_error from " #statement;                                      \
    } catch (const _com_error& e) {                                                           \
      EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(e.Error())) << #statement; \
      EXPECT_TRUE(e.HasDescription()) << #statement;                                          \
    }                                                                                         \
  } while (0)

// Each case gets a fresh connection to a new, empty database through newDatabase, so no case sees
// another's tables. Helpers build prepared commands and open static recordsets on that connection.
class SeamConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the backend has no server, the case is skipped here, before any connection is made, so
    // the test body never runs.
    if (!backend().unavailable.empty()) GTEST_SKIP() << backend().unavailable;
    conn = Connection::Create();
    // The cursor location is put before Open, so the connection opens with client-side cursors.
    conn->PutCursorLocation(adUseClient);
    conn->Open(backend().newDatabase());
  }

  static const conformance::Backend& backend() { return conformance::GetBackend(); }

  void Exec(const std::wstring& sql) { conn->Execute(sql, nullptr, kNoRecords); }

  // Each (type, size) pair becomes an input parameter named P0, P1, … in order, matching the ?
  // markers from left to right. The command is prepared and bound to conn, so cases rebind values
  // and run it again, or point it at another connection.
  CommandPtr NewCommand(const std::wstring& sql, std::vector<std::pair<DataTypeEnum, long>> params = {}) {
    CommandPtr cmd = Command::Create();
    cmd->PutCommandText(sql);
    cmd->PutCommandType(adCmdText);
    for (size_t i = 0; i < params.size(); ++i)
      cmd->AppendParameter(
          cmd->CreateParameter(L"P" + std::to_wstring(i), params[i].first, adParamInput, params[i].second));
    cmd->PutPrepared(true);
    cmd->PutRefActiveConnection(conn);
    return cmd;
  }

  // Opens with a static cursor; updatable chooses optimistic locking, otherwise read-only.
  // cacheSize is the rows fetched per block; the small sizes cases pass (1, 3, 4) make moves cross
  // block boundaries.
  RecordsetPtr Open(const CommandPtr& cmd, bool updatable = false, long cacheSize = 50) {
    RecordsetPtr rs = Recordset::Create();
    rs->PutCacheSize(cacheSize);
    rs->Open(cmd, adOpenStatic, updatable ? adLockOptimistic : adLockReadOnly, adCmdText);
    return rs;
  }
  RecordsetPtr Query(const std::wstring& sql, long cacheSize = 50) {
    return Open(NewCommand(sql), false, cacheSize);
  }

  // items(id 1..n, name "item<id>", qty id*10, guid text), in id order.
  void MakeItems(int n) {
    // The guid column is 38 characters wide, exactly the braced 8-4-4-4-12 form that MakeItems
    // writes.
    Exec(L"CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(50), qty INTEGER, guid VARCHAR(38))");
    // Multi-row VALUES in chunks: one statement per 100 rows.
    for (int from = 1; from <= n; from += 100) {
      std::wstring sql = L"INSERT INTO items (id, name, qty, guid) VALUES ";
      for (int i = from; i < from + 100 && i <= n; ++i) {
        wchar_t row[128];
        // The first row of each chunk gets no leading comma. %08X writes the id in hex as the
        // first guid group: id 258 gives 00000102 and id 300 gives 0000012C, which the Find cases
        // search for.
        swprintf(row, 128, L"%ls(%d, 'item%d', %d, '{%08X-0000-4000-8000-00000000ABCD}')",
                 i == from ? L"" : L", ", i, i, i * 10, i);
        sql += row;
      }
      Exec(sql);
    }
  }

  // Reads the current row's id; at EOF or BOF the field read throws adErrNoCurrentRecord.
  static int32_t Id(const RecordsetPtr& rs) { return rs->GetField(L"id").GetValue().ToInt32(); }

  ConnectionPtr conn;
};

TEST_F(SeamConformance, PositionsByAbsoluteRow) {
  MakeItems(10);
  // A cache of 3 rows over 10 rows means most moves below leave the block that is loaded.
  RecordsetPtr rs = Query(L"SELECT id, name, qty FROM items ORDER BY id", 3);
  ASSERT_EQ(adStateOpen, rs->GetState());
  EXPECT_FALSE(rs->IsEOF());
  EXPECT_EQ(1, rs->GetAbsolutePosition());
  EXPECT_EQ(1, Id(rs));
  EXPECT_EQ(10, rs->GetRecordCount());

  // The cases run in order, and each kCurrent move starts from where the previous case ended. {5,
  // kFirst} lands on row 6, {2, kCurrent} on 8, and {-7, kCurrent} back on 1. {10, kFirst} passes
  // row 10 to EOF, and {-1, kCurrent} from row 1 reaches BOF.
  struct Case {
    long move;
    const _variant_t* start;
    long position;  // expected AbsolutePosition (adPosEOF / adPosBOF off the ends)
  } cases[] = {
      {5, &kFirst, 6},         {2, &kCurrent, 8}, {-7, &kCurrent, 1},        {9, &kFirst, 10},
      {10, &kFirst, adPosEOF}, {0, &kFirst, 1},   {-1, &kCurrent, adPosBOF}, {3, &kFirst, 4},
  };
  for (const Case& c : cases) {
    rs->Move(c.move, *c.start);
    EXPECT_EQ(c.position, rs->GetAbsolutePosition()) << "Move(" << c.move << ")";
    // adPosEOF and adPosBOF are negative ADO constants, so this test leaves out the off-end cases,
    // where there is no row to read an id from.
    if (c.position > 0) {
      EXPECT_EQ(c.position, Id(rs));
    }
    EXPECT_EQ(c.position == adPosEOF, rs->IsEOF());
    EXPECT_EQ(c.position == adPosBOF, rs->IsBOF());
  }

  rs->MoveFirst();
  for (int expected = 1; expected <= 10; ++expected) {
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(expected, Id(rs));
    // The field is asked for as "NAME" while the column is "name", so field lookup must ignore
    // letter case.
    EXPECT_EQ(L"item" + std::to_wstring(expected), rs->GetField(L"NAME").GetValue().ToString());
    rs->MoveNext();
  }
  EXPECT_TRUE(rs->IsEOF());
  // Past the last row, neither MoveNext nor a field read wraps around; both throw
  // adErrNoCurrentRecord.
  EXPECT_COM_ERROR(rs->MoveNext(), adErrNoCurrentRecord);
  EXPECT_COM_ERROR(rs->GetField(0L).GetValue(), adErrNoCurrentRecord);

  // AbsolutePosition counts from 1, so position 7 is the row with id 7.
  rs->PutAbsolutePosition(7);
  EXPECT_EQ(7, Id(rs));
  EXPECT_COM_ERROR(rs->GetField(L"nosuchfield"), adErrItemNotFound);
  rs->Close();
  EXPECT_EQ(adStateClosed, rs->GetState());
  // After Close, even the EOF test throws, with adErrObjectClosed.
  EXPECT_COM_ERROR(rs->IsEOF(), adErrObjectClosed);
}

TEST_F(SeamConformance, GetRowsReadsBlocksAndStopsAtTheEnd) {
  MakeItems(10);
  RecordsetPtr rs = Query(L"SELECT id, qty FROM items ORDER BY id", 4);

  // The block is indexed At(field, row) and holds fields × rows values. Row r holds id r+1 and qty
  // (r+1)*10; for example, row 3 holds 4 and 40.
  CVariantArray2D block = rs->GetRows(4, kCurrent);
  ASSERT_EQ(2u, block.Fields());
  ASSERT_EQ(4u, block.Rows());
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(static_cast<int32_t>(r + 1), block.At(0, r).ToInt32());
    EXPECT_EQ(static_cast<int32_t>((r + 1) * 10), block.At(1, r).ToInt32());
  }
  EXPECT_EQ(5, Id(rs)) << "GetRows leaves the row after the block current";

  // The row cache's pattern: Move from the first row, then a block from there.
  rs->Move(7, kFirst);
  block = rs->GetRows(31, kCurrent);
  ASSERT_EQ(3u, block.Rows()) << "a block past the end is cut short";
  EXPECT_EQ(1, block.UBound(1));
  EXPECT_EQ(2, block.UBound(2));
  EXPECT_EQ(8, block.At(0, 0).ToInt32());
  EXPECT_EQ(10, block.At(0, 2).ToInt32());
  EXPECT_TRUE(rs->IsEOF());
  // At EOF, a block from kCurrent fails, but the next call starts from kFirst and reads all 10
  // rows whatever the position.
  EXPECT_COM_ERROR(rs->GetRows(5, kCurrent), adErrNoCurrentRecord);

  block = rs->GetRows(adGetRowsRest, kFirst);
  EXPECT_EQ(10u, block.Rows());

  // Going back to an earlier block after a later one.
  rs->Move(1, kFirst);
  block = rs->GetRows(2, kCurrent);
  ASSERT_EQ(2u, block.Rows());
  EXPECT_EQ(2, block.At(0, 0).ToInt32());

  // Rows that GetRows took are there again when the recordset goes back.
  RecordsetPtr names = Query(L"SELECT id, name FROM items ORDER BY id", 4);
  for (const long rows : {4L, 6L, static_cast<long>(adGetRowsRest)}) {
    EXPECT_EQ(L"item1", names->GetRows(rows, kFirst).At(1, 0).ToString());
    names->Move(1, kFirst);
    EXPECT_EQ(L"item2", names->GetField(1L).GetValue().ToString()) << rows << " rows";
  }
}

// In an empty result, EOF and BOF are both true and the field count still comes from the query.
// Move(0, kFirst) fails for want of a row, while Find raises nothing and stays at EOF.
TEST_F(SeamConformance, EmptyResult) {
  MakeItems(3);
  RecordsetPtr rs = Query(L"SELECT id FROM items WHERE id > 100");
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_TRUE(rs->IsBOF());
  EXPECT_EQ(0, rs->GetRecordCount());
  EXPECT_EQ(1, rs->GetFieldCount());
  EXPECT_COM_ERROR(rs->GetRows(30, kCurrent), adErrNoCurrentRecord);
  EXPECT_COM_ERROR(rs->Move(0, kFirst), adErrNoCurrentRecord);
  rs->Find(L"id=1", 0, adSearchForward, kFirst);
  EXPECT_TRUE(rs->IsEOF());
}

TEST_F(SeamConformance, FindSearchesForwardFromTheFirstRow) {
  // 300 rows with a cache of 50 make six blocks. Starting at row 200 shows that Find from kFirst
  // goes back to row 1 rather than searching only the loaded block.
  MakeItems(300);  // more than one block of rows
  RecordsetPtr rs = Query(L"SELECT id, name, qty, guid FROM items ORDER BY id", 50);
  rs->Move(200, kFirst);

  // Guid matches ignore hex letter case and accept the value with or without braces. qty=2500 is
  // id 250; qty>2995 first matches qty 3000 at id 300. In LIKE, * and % match any run and _
  // matches exactly one character, so 'I%M4_' first matches item40. No name ends in x, so the long
  // % pattern finds nothing, and it must do so without trying every split.
  struct Case {
    const wchar_t* criterion;
    long position;  // adPosEOF when nothing matches
  } cases[] = {
      {L"guid={00000007-0000-4000-8000-00000000ABCD}", 7},
      {L"guid={00000102-0000-4000-8000-00000000abcd}", 258},  // letter case ignored
      {L"GUID = {0000012C-0000-4000-8000-00000000ABCD}", 300},
      {L"guid=00000003-0000-4000-8000-00000000ABCD", 3},  // without braces
      {L"name='ITEM42'", 42},
      {L"qty=2500", 250},
      {L"qty>2995", 300},
      {L"name LIKE 'item29*'", 29},
      {L"name LIKE 'I%M4_'", 40},
      // Many runs and no match: answered without trying every split.
      {L"name LIKE '%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%x'", adPosEOF},
      {L"guid={00000000-0000-4000-8000-00000000ABCD}", adPosEOF},
  };
  for (const Case& c : cases) {
    rs->Find(c.criterion, 0, adSearchForward, kFirst);
    EXPECT_EQ(c.position, rs->GetAbsolutePosition()) << rz::ToUtf8(c.criterion);
  }
  // From the current row, the current row itself included.
  rs->Move(9, kFirst);
  rs->Find(L"qty>50", 0, adSearchForward, kCurrent);
  EXPECT_EQ(10, Id(rs));
  rs->Find(L"qty>50", 1, adSearchForward, kCurrent);
  EXPECT_EQ(11, Id(rs));

  // An unknown field gives adErrItemNotFound. A criterion with no operator, or with an unclosed
  // quote, gives adErrInvalidArgument.
  EXPECT_COM_ERROR(rs->Find(L"nosuchfield=1", 0, adSearchForward, kFirst), adErrItemNotFound);
  EXPECT_COM_ERROR(rs->Find(L"id", 0, adSearchForward, kFirst), adErrInvalidArgument);
  EXPECT_COM_ERROR(rs->Find(L"name='open", 0, adSearchForward, kFirst), adErrInvalidArgument);
}

// The declared types convert values when they are put, not when the command runs. 42 becomes '42',
// L"12" becomes the smallint 12, L"99" becomes the integer 99, and Null binds SQL NULL.
TEST_F(SeamConformance, ParametersOfEachTypeAreConvertedWhenBound) {
  Exec(L"CREATE TABLE p (t VARCHAR(50), s SMALLINT, i INTEGER)");
  CommandPtr insert = NewCommand(L"INSERT INTO p (t, s, i) VALUES (?, ?, ?)",
                                 {{adBSTR, 64}, {adSmallInt, 2}, {adInteger, 4}});
  struct Row {
    _variant_t t, s, i;
  } rows[] = {
      {_variant_t(L"text"), _variant_t(static_cast<int16_t>(-7)), _variant_t(123456)},
      // Values of other types are converted to the declared type.
      {_variant_t(42), _variant_t(L"12"), _variant_t(L"99")},
      {_variant_t::Null(), _variant_t::Null(), _variant_t::Null()},
  };
  for (const Row& r : rows) {
    insert->GetParameter(0).PutValue(r.t);
    insert->GetParameter(1).PutValue(r.s);
    insert->GetParameter(2).PutValue(r.i);
    long affected = 0;
    insert->Execute(&affected, kNoRecords);
    EXPECT_EQ(1, affected);
  }
  // A value that does not convert to the declared type fails.
  EXPECT_THROW(insert->GetParameter(2).PutValue(_variant_t(L"abc")), _com_error);
  EXPECT_THROW(insert->GetParameter(1).PutValue(_variant_t(70000)), _com_error);

  RecordsetPtr rs = Query(L"SELECT t, s, i FROM p");
  CVariantArray2D all = rs->GetRows(adGetRowsRest, kFirst);
  ASSERT_EQ(3u, all.Rows());
  EXPECT_EQ(L"text", all.At(0, 0).ToString());
  EXPECT_EQ(-7, all.At(1, 0).ToInt32());
  EXPECT_EQ(123456, all.At(2, 0).ToInt32());
  EXPECT_EQ(L"42", all.At(0, 1).ToString());
  EXPECT_EQ(12, all.At(1, 1).ToInt32());
  // The 99 bound from a string comes back as an integer variant, not as text.
  EXPECT_EQ(VT_I4, all.At(2, 1).vt());
  for (size_t f = 0; f < all.Fields(); ++f) EXPECT_EQ(VT_NULL, all.At(f, 2).vt()) << "field " << f;

  // Parameters in a query, rebound between executions of one command.
  CommandPtr select = NewCommand(L"SELECT i FROM p WHERE t = ? AND s = ?", {{adBSTR, 64}, {adSmallInt, 2}});
  select->GetParameter(0).PutValue(_variant_t(L"text"));
  select->GetParameter(1).PutValue(_variant_t(static_cast<int16_t>(-7)));
  EXPECT_EQ(123456, Open(select)->GetField(0L).GetValue().ToInt32());
  select->GetParameter(0).PutValue(_variant_t(L"42"));
  select->GetParameter(1).PutValue(_variant_t(12));
  EXPECT_EQ(99, Open(select)->GetField(0L).GetValue().ToInt32());
}

TEST_F(SeamConformance, DatesAsParametersAndValues) {
  // The date type's name comes from the backend, and a backend that declares noDates skips the
  // whole case.
  if (!backend().noDates.empty()) GTEST_SKIP() << backend().noDates;
  Exec(L"CREATE TABLE d (id INTEGER, d " + backend().dateType + L")");
  CommandPtr insert =
      NewCommand(L"INSERT INTO d (id, d) VALUES (?, ?)", {{adInteger, 4}, {adDBTimeStamp, 8}});
  const COleDateTime when(2021, 7, 3, 14, 5, 9);
  // A date variant and a date string are both converted to one timestamp, so rows 1 and 2 hold the
  // same value; this is why the final query by that date counts 2 rows. Row 3 stays NULL.
  const _variant_t values[] = {_variant_t(when), _variant_t(L"7/3/2021 14:5:9"), _variant_t::Null()};
  int id = 0;
  for (const _variant_t& v : values) {
    insert->GetParameter(0).PutValue(_variant_t(++id));
    insert->GetParameter(1).PutValue(v);
    insert->Execute(nullptr, kNoRecords);
  }
  EXPECT_THROW(insert->GetParameter(1).PutValue(_variant_t(L"not a date")), _com_error);
  RecordsetPtr rs = Query(L"SELECT d FROM d ORDER BY id");
  CVariantArray2D all = rs->GetRows(adGetRowsRest, kFirst);
  ASSERT_EQ(3u, all.Rows());
  for (size_t r = 0; r < 2; ++r) {
    ASSERT_EQ(VT_DATE, all.At(0, r).vt()) << "row " << r;
    // The dates are compared through their ISO strings.
    EXPECT_EQ(when.ToIsoString(), COleDateTime(all.At(0, r).date()).ToIsoString());
  }
  EXPECT_EQ(VT_NULL, all.At(0, 2).vt());
  CommandPtr byDate = NewCommand(L"SELECT id FROM d WHERE d = ?", {{adDBTimeStamp, 8}});
  byDate->GetParameter(0).PutValue(_variant_t(when));
  EXPECT_EQ(2, Open(byDate)->GetRecordCount());
}

TEST_F(SeamConformance, ValuesArriveAsVariantsOfTheirType) {
  // The bigint value 5000000000 does not fit in 32 bits. It is checked last, after the skip, so
  // backends without BIGINT still check every other column.
  Exec(L"CREATE TABLE v (i INTEGER, b " + backend().bigintType + L", r FLOAT, t VARCHAR(20), n INTEGER)");
  Exec(L"INSERT INTO v (i, b, r, t, n) VALUES (7, 5000000000, 2.5, 'x', NULL)");
  RecordsetPtr rs = Query(L"SELECT i, b, r, t, n FROM v");
  EXPECT_EQ(VT_I4, rs->GetField(0L).GetValue().vt());
  EXPECT_EQ(VT_R8, rs->GetField(2L).GetValue().vt());
  EXPECT_DOUBLE_EQ(2.5, rs->GetField(2L).GetValue().dblVal());
  EXPECT_EQ(VT_BSTR, rs->GetField(3L).GetValue().vt());
  EXPECT_EQ(VT_NULL, rs->GetField(4L).GetValue().vt());
  // The name check runs before the skip, so every backend must report the column name as it is
  // spelled in the SELECT.
  EXPECT_EQ(L"b", rs->GetField(1L).GetName());
  if (!backend().noBigint.empty()) GTEST_SKIP() << backend().noBigint;
  EXPECT_EQ(5000000000LL, rs->GetField(1L).GetValue().ToInt64());
}

TEST_F(SeamConformance, NonLatinTextRoundTrips) {
  Exec(L"CREATE TABLE names (id INTEGER, name VARCHAR(100))");
  // The texts cover several scripts, a character outside the Basic Multilingual Plane, and an
  // apostrophe that must pass through a parameter without being read as a quote.
  const std::wstring texts[] = {L"张伟",           L"Müller",           L"Дмитрий Шостакович",
                                L"日本語テキスト", L"emoji \U0001F600", L"O'Brien"};
  CommandPtr insert =
      NewCommand(L"INSERT INTO names (id, name) VALUES (?, ?)", {{adInteger, 4}, {adBSTR, 64}});
  int id = 0;
  for (const std::wstring& t : texts) {
    insert->GetParameter(0).PutValue(_variant_t(++id));
    insert->GetParameter(1).PutValue(_variant_t(t));
    // The declared size of 64 is replaced by each text's length in wchar_t units before Execute.
    insert->GetParameter(1).PutSize(static_cast<long>(t.size()));
    insert->Execute(nullptr, kNoRecords);
  }
  // Id 100 sorts after ids 1 to 6, so this row is read once the loop has gone through the bound
  // texts.
  Exec(L"INSERT INTO names (id, name) VALUES (100, '王芳')");  // in the command text itself
  RecordsetPtr rs = Query(L"SELECT name FROM names ORDER BY id");
  for (const std::wstring& t : texts) {
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(t, rs->GetField(0L).GetValue().bstrVal());
    rs->MoveNext();
  }
  EXPECT_EQ(L"王芳", rs->GetField(0L).GetValue().bstrVal());

  CommandPtr select = NewCommand(L"SELECT id FROM names WHERE name = ?", {{adBSTR, 64}});
  select->GetParameter(0).PutValue(_variant_t(L"Дмитрий Шостакович"));
  EXPECT_EQ(3, Open(select)->GetField(0L).GetValue().ToInt32());

  rs->Find(L"name='müller'", 0, adSearchForward, kFirst);
  // The lowercase 'müller' must match "Müller", the second row by id.
  EXPECT_EQ(2, rs->GetAbsolutePosition()) << "Find ignores letter case beyond ASCII";
}

TEST_F(SeamConformance, UpdatableRecordsetWritesItsRow) {
  // A case is skipped if either the backend declares noUpdates or the connection's capabilities
  // report no updatable recordsets.
  if (!backend().noUpdates.empty()) GTEST_SKIP() << backend().noUpdates;
  if (!conn->GetCapabilities().updatable) GTEST_SKIP() << "the provider has no updatable recordsets";
  MakeItems(5);
  CommandPtr select = NewCommand(L"SELECT id, name, qty FROM items WHERE id = ?", {{adInteger, 4}});
  select->GetParameter(0).PutValue(_variant_t(3));
  // Opens only the row with id 3, updatable, with a cache of one row.
  RecordsetPtr rs = Open(select, true, 1);
  ASSERT_FALSE(rs->IsEOF());
  rs->GetField(L"qty").PutValue(_variant_t(777));
  EXPECT_EQ(777, rs->GetField(L"qty").GetValue().ToInt32()) << "the value put shows before Update";
  // Two AppendChunk calls concatenate, so the name becomes "re" + "named" = "renamed" once Update
  // writes the row.
  rs->GetField(L"name").AppendChunk(_variant_t(L"re"));
  rs->GetField(L"name").AppendChunk(_variant_t(L"named"));
  rs->Update();
  EXPECT_EQ(L"renamed", rs->GetField(L"name").GetValue().ToString());
  rs->Close();

  // All rows are read back to check that only id 3 changed. At(1, 2) is id 3's name, and At(2, 3)
  // is id 4's qty, which stays 40.
  RecordsetPtr check = Query(L"SELECT id, name, qty FROM items ORDER BY id");
  CVariantArray2D all = check->GetRows(adGetRowsRest, kFirst);
  ASSERT_EQ(5u, all.Rows());
  EXPECT_EQ(L"renamed", all.At(1, 2).ToString());
  EXPECT_EQ(777, all.At(2, 2).ToInt32());
  EXPECT_EQ(L"item2", all.At(1, 1).ToString()) << "other rows stay";
  EXPECT_EQ(40, all.At(2, 3).ToInt32());

  // A read-only recordset refuses puts.
  RecordsetPtr readOnly = Query(L"SELECT id, qty FROM items");
  // A read-only recordset rejects a put with adErrFeatureNotAvailable.
  EXPECT_COM_ERROR(readOnly->GetField(L"qty").PutValue(_variant_t(1)), adErrFeatureNotAvailable);
}

TEST_F(SeamConformance, UpdateFindsItsRowByNullValues) {
  if (!backend().noUpdates.empty()) GTEST_SKIP() << backend().noUpdates;
  if (!conn->GetCapabilities().updatable) GTEST_SKIP() << "the provider has no updatable recordsets";
  auto scalar = [&](const std::wstring& sql) { return Query(sql)->GetField(0L).GetValue(); };
  // No key: the row is found by its values, a NULL among them; the other row
  // differs from it only there.
  Exec(L"CREATE TABLE notes (name VARCHAR(20), kind VARCHAR(20), qty INTEGER)");
  // The two rows differ only in kind. Matching on NULL must pick the first row and leave qty 1 on
  // the 'x' row.
  Exec(L"INSERT INTO notes (name, kind, qty) VALUES ('a', NULL, 1), ('a', 'x', 1)");
  RecordsetPtr note = Open(NewCommand(L"SELECT name, kind, qty FROM notes WHERE kind IS NULL"), true);
  note->GetField(L"qty").PutValue(_variant_t(7));
  note->Update();
  EXPECT_EQ(7, scalar(L"SELECT qty FROM notes WHERE kind IS NULL").ToInt32());
  EXPECT_EQ(1, scalar(L"SELECT qty FROM notes WHERE kind = 'x'").ToInt32());

  // A key: the original NULL of the changed column is checked as well.
  MakeItems(2);
  // The item row is found through its key, but the check of the changed name's old value must
  // still treat its NULL as a match, or the update would fail.
  Exec(L"UPDATE items SET name = NULL WHERE id = 2");
  RecordsetPtr item = Open(NewCommand(L"SELECT id, name FROM items WHERE id = 2"), true);
  item->GetField(L"name").PutValue(_variant_t(L"named"));
  item->Update();
  EXPECT_EQ(L"named", scalar(L"SELECT name FROM items WHERE id = 2").ToString());
}

TEST_F(SeamConformance, ErrorsCarryTheProviderDescription) {
  MakeItems(2);
  try {
    // The failure is expected to come from Query itself, before any row is read.
    Query(L"SELECT id FROM nosuchtable");
    ADD_FAILURE() << "no error for a missing table";
  } catch (const _com_error& e) {
    EXPECT_TRUE(FAILED(e.Error()));
    // The description is lowercased before the search, so the provider may spell the table name in
    // any case.
    EXPECT_NE(std::wstring::npos, rz::ToLower(e.Description()).find(L"nosuchtable"))
        << rz::ToUtf8(e.Description());
  }
  try {
    // Id 1 already exists from MakeItems(2), so this INSERT breaks the primary key.
    Exec(L"INSERT INTO items (id, name) VALUES (1, 'duplicate key')");
    ADD_FAILURE() << "no error for a duplicate key";
  } catch (const _com_error& e) {
    EXPECT_TRUE(FAILED(e.Error()));
    EXPECT_FALSE(e.Description().empty());
  }
  EXPECT_THROW(Exec(L"SELEKT nonsense"), _com_error);

  ConnectionPtr closed = Connection::Create();
  // A connection that was never opened must refuse Execute with exactly this code.
  EXPECT_COM_ERROR(closed->Execute(L"SELECT 1"), static_cast<HRESULT>(0x800A0E7Du));
  EXPECT_COM_ERROR(closed->Open(L"Provider=NoSuchProvider;Data Source=x"), adErrProviderNotFound);
}

TEST_F(SeamConformance, CommandsRunAgainWhileEarlierResultsAreOpen) {
  if (!backend().noConcurrentCursors.empty()) GTEST_SKIP() << backend().noConcurrentCursors;
  MakeItems(200);
  // Two results from one command with different bound values must stay independent. The first
  // holds ids 1 to 200 and the second ids 101 to 200. Moving 150 and 50 from their first rows puts
  // both on id 151.
  CommandPtr select = NewCommand(L"SELECT id FROM items WHERE id > ? ORDER BY id", {{adInteger, 4}});
  select->GetParameter(0).PutValue(_variant_t(0));
  RecordsetPtr first = Open(select);
  select->GetParameter(0).PutValue(_variant_t(100));
  RecordsetPtr second = Open(select);
  EXPECT_EQ(1, Id(first));
  EXPECT_EQ(101, Id(second));
  first->Move(150, kFirst);
  second->Move(50, kFirst);
  EXPECT_EQ(151, Id(first));
  EXPECT_EQ(151, Id(second));
  EXPECT_EQ(200, first->GetRecordCount());
  EXPECT_EQ(100, second->GetRecordCount());

  // A cached command runs on whatever connection its caller gives it.
  ConnectionPtr other = Connection::Create();
  other->Open(backend().newDatabase());
  other->Execute(L"CREATE TABLE items (id INTEGER PRIMARY KEY)", nullptr, kNoRecords);
  other->Execute(L"INSERT INTO items (id) VALUES (500)", nullptr, kNoRecords);
  select->PutRefActiveConnection(other);
  select->GetParameter(0).PutValue(_variant_t(0));
  EXPECT_EQ(500, Id(Open(select)));
  // Moving the command must not disturb the recordset it opened earlier on conn.
  EXPECT_EQ(200, first->GetRecordCount()) << "the first connection's result stays valid";
}

TEST_F(SeamConformance, RecordsAffectedAndStatementsWithoutRows) {
  MakeItems(6);
  long affected = 0;
  // Ids 1 to 3 are updated, so 3 rows are reported affected.
  conn->Execute(L"UPDATE items SET qty = 0 WHERE id <= 3", &affected, kNoRecords);
  EXPECT_EQ(3, affected);
  CommandPtr del = NewCommand(L"DELETE FROM items WHERE id > ?", {{adInteger, 4}});
  del->GetParameter(0).PutValue(_variant_t(10));
  // No id is above 10 in six rows, so the count written is 0.
  del->Execute(&affected, kNoRecords);
  EXPECT_EQ(0, affected);
  // Without adExecuteNoRecords, Execute returns a recordset object, which stays closed because the
  // UPDATE yields no rows.
  RecordsetPtr none = conn->Execute(L"UPDATE items SET qty = 1 WHERE id = 6");
  ASSERT_TRUE(none);
  EXPECT_EQ(adStateClosed, none->GetState()) << "a statement without rows leaves the recordset closed";
  // Id 6 got qty 1, so the qty = 0 count stays at 3.
  EXPECT_EQ(3, Query(L"SELECT COUNT(*) FROM items WHERE qty = 0")->GetField(0L).GetValue().ToInt32());
}

}  // namespace
