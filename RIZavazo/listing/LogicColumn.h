// Logical columns: what the host shows in one column of a listing.
//
// A logical column has an identifier and produces its value for the current
// row. A database logical column computes it from one or more database
// columns (CDBColumn), whose current values it asks from a data provider,
// normally the lister. Columns never own their database columns or their
// provider: both are borrowed and must outlive the column's use.
//
// Logical columns are owned by the host's CLogicColumnFactory (see
// LogicColumnFactory.h). Not thread-safe: a column is used by one thread at a
// time, as its provider is.
#pragma once

#include <string>

#include "RIZavazo/schema/DBColumn.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"

// Supplies the value of a database column in the current row. The lister
// implements it. The result points to a value owned by the provider that
// stays valid until the provider moves to another row or is refreshed.
class RZ_API IDBColumnDataProvider {
 public:
  virtual ~IDBColumnDataProvider() = default;
  virtual const _variant_t* GetData(const CDBColumn* column) = 0;
};

// Receives database column values. Offered to hosts that push values into
// their own objects; the library itself neither implements nor calls it.
class RZ_API IDBColumnDataConsumer {
 public:
  virtual ~IDBColumnDataConsumer() = default;
  virtual void SetData(const CDBColumn* column, const _variant_t* value) = 0;
};

class RZ_API ILogicColumn {
 public:
  virtual ~ILogicColumn() = default;
  virtual NMarvoCom::CGuid GetID() const = 0;
  // The value in the current row. Never null.
  virtual const _variant_t* GetData() = 0;
};

// Base of logical columns: keeps the identifier.
class RZ_API ALogicColumnBase : public ILogicColumn {
 public:
  explicit ALogicColumnBase(NMarvoCom::CGuid id) : m_id(id) {}
  ALogicColumnBase(const ALogicColumnBase&) = default;
  ALogicColumnBase& operator=(const ALogicColumnBase&) = default;
  ~ALogicColumnBase() override = default;

  NMarvoCom::CGuid GetID() const override { return m_id; }

 protected:
  NMarvoCom::CGuid m_id;
};

// A logical column computed from database columns. Copies share the provider
// and the database column pointers.
class RZ_API CDBLogicColumn : public ALogicColumnBase {
 public:
  CDBLogicColumn(NMarvoCom::CGuid id, IDBColumnDataProvider* provider)
      : ALogicColumnBase(id), m_provider(provider) {}
  CDBLogicColumn(const CDBLogicColumn&) = default;
  CDBLogicColumn(CDBLogicColumn&&) = default;
  CDBLogicColumn& operator=(const CDBLogicColumn&) = default;
  CDBLogicColumn& operator=(CDBLogicColumn&&) = default;
  ~CDBLogicColumn() override = default;

  // Hooks for columns that sort by an expression of their own. The sort
  // order passes the query's column set (may be null), whether SELECT names
  // are wanted, and the condition's direction (0 ascending); a non-empty
  // result replaces the column name in ORDER BY. With HasCustomWhereClause()
  // true the sort order tells conditions apart by this column's identifier
  // instead of its first database column's.
  virtual bool HasCustomWhereClause() const { return false; }
  virtual std::wstring GetCustomWhereClause(CDBColumnSet* columns, bool useSelectName, int direction) const {
    (void)columns;
    (void)useSelectName;
    (void)direction;
    return std::wstring();
  }

  // The database columns this column needs, in the order they were added.
  const CDBColumnSet& ColumnSet() const { return m_columns; }
  IDBColumnDataProvider* GetDataProvider() const { return m_provider; }
  void SetDataProvider(IDBColumnDataProvider* provider) { m_provider = provider; }

 protected:
  // The provider's value of the i-th database column; null when there is no
  // provider, no such column, or the provider gave none.
  const _variant_t* GetDBColumnData(int i) const;

  CDBColumnSet m_columns;
  IDBColumnDataProvider* m_provider;  // not owned
};

// A logical column of exactly one database column.
class RZ_API CSingleFieldDBLogicColumn : public CDBLogicColumn {
 public:
  CSingleFieldDBLogicColumn(NMarvoCom::CGuid id, const CDBColumn* column, IDBColumnDataProvider* provider)
      : CDBLogicColumn(id, provider) {
    m_columns.AddColumn(column);
  }
  CSingleFieldDBLogicColumn(const CSingleFieldDBLogicColumn&) = default;
  CSingleFieldDBLogicColumn(CSingleFieldDBLogicColumn&&) = default;
  CSingleFieldDBLogicColumn& operator=(const CSingleFieldDBLogicColumn&) = default;
  CSingleFieldDBLogicColumn& operator=(CSingleFieldDBLogicColumn&&) = default;
  ~CSingleFieldDBLogicColumn() override = default;

 protected:
  // The provider's value of the one column; null as GetDBColumnData.
  const _variant_t* GetTheColumnData() const { return GetDBColumnData(0); }
};

// Shows its database column's value as it is: GetData returns the provider's
// pointer itself (an empty value when there is no provider).
class RZ_API CPassThroughDBLogicColumn : public CSingleFieldDBLogicColumn {
 public:
  using CSingleFieldDBLogicColumn::CSingleFieldDBLogicColumn;
  CPassThroughDBLogicColumn(const CPassThroughDBLogicColumn&) = default;
  CPassThroughDBLogicColumn(CPassThroughDBLogicColumn&&) = default;
  CPassThroughDBLogicColumn& operator=(const CPassThroughDBLogicColumn&) = default;
  CPassThroughDBLogicColumn& operator=(CPassThroughDBLogicColumn&&) = default;
  ~CPassThroughDBLogicColumn() override = default;

  const _variant_t* GetData() override;
};

// Shows whether a 32-bit integer column has any bit of a mask set: GetData
// returns &m_vtTrue (VT_BOOL, -1) when the value is a VT_I4 whose AND with the
// mask is non-zero, and &m_vtFalse (VT_BOOL, 0) otherwise, NULL and other
// types included. Throws _com_error(E_POINTER) when the provider gives no value.
class RZ_API CMaskCheckerDBLogicColumn : public CSingleFieldDBLogicColumn {
 public:
  CMaskCheckerDBLogicColumn(NMarvoCom::CGuid id, int mask, const CDBColumn* column,
                            IDBColumnDataProvider* provider)
      : CSingleFieldDBLogicColumn(id, column, provider), m_mask(mask) {}
  CMaskCheckerDBLogicColumn(const CMaskCheckerDBLogicColumn&) = default;
  CMaskCheckerDBLogicColumn(CMaskCheckerDBLogicColumn&&) = default;
  CMaskCheckerDBLogicColumn& operator=(const CMaskCheckerDBLogicColumn&) = default;
  CMaskCheckerDBLogicColumn& operator=(CMaskCheckerDBLogicColumn&&) = default;
  ~CMaskCheckerDBLogicColumn() override = default;

  const _variant_t* GetData() override;

  int GetMask() const { return m_mask; }
  void SetMask(int mask) { m_mask = mask; }

  static const _variant_t m_vtTrue;
  static const _variant_t m_vtFalse;

 protected:
  int32_t m_mask;
};
