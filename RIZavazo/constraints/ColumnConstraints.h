// Leaf constraints on the value of one database column: a list of values, a
// text pattern, value ranges, and the first / last study of each group.
//
// Columns are borrowed from the CDBStruct; a null column is refused with
// _com_error(E_INVALIDARG). Every constraint starts disabled and dirty: a
// new constraint, however its values or pattern are set, filters nothing
// and has no words until SetEnabled(true).
// Values and patterns always reach SQL as quoted literals (quotes doubled).
#pragma once

#include <string>
#include <utility>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/constraints/SQLValue.h"
#include "RIZavazo/constraints/VectorSet.h"
#include "platform/Export.h"
#include "platform/com/Variant.h"

// Base of the column constraints: the column(s) and the inclusive flag.
class RZ_API CColumnConstraint : public ADBConstraintBase {
 public:
  CColumnConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive);
  CColumnConstraint(const CColumnConstraint&) = default;
  CColumnConstraint& operator=(const CColumnConstraint&) = default;
  ~CColumnConstraint() override;

  // The name of the first column in filter texts: its field name, or the
  // custom name of a custom field.
  virtual std::wstring GetConstrainedFieldDisplayName();

  // Adds a column; returns its index. Null: _com_error(E_INVALIDARG).
  int AddColumn(const CDBColumn* column);
  bool GetInclusive() const { return m_inclusive; }
  void SetInclusive(bool inclusive);

 protected:
  // REQUIRES: 0 <= index < column count.
  const CDBColumn* Column(int index) const { return m_columns.GetColumn(index); }
  std::wstring GetConstrainedFieldDisplayNameByIndex(int index);
  // Full name of the first column.
  std::wstring FieldSQLName() const;

  bool m_inclusive;
};

// Membership of the column's value in a list (IN / NOT IN), or, exclusive
// and without values, the NULL test.
class RZ_API CValueConstraint : public CColumnConstraint {
 public:
  CValueConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive, bool includeNULLs);
  CValueConstraint(const CValueConstraint&) = default;
  CValueConstraint& operator=(const CValueConstraint&) = default;
  ~CValueConstraint() override;

  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  using CColumnConstraint::ToString;
  std::wstring ToString(rz::LANGID language) override;
  // "SELECT DISTINCT field FROM realtable", fixed at construction.
  virtual std::wstring FormatExistingValuesSelectionQuery() const;

  // Marks dirty only when the value was added (not already present).
  void AddValue(const _variant_t& value);
  void ClearValues();
  const VectorSet<_variant_t>& GetValues() const { return m_values; }
  bool GetIncludeNULLs() const { return m_includeNULLs; }
  void SetIncludeNULLs(bool includeNULLs);

 protected:
  std::wstring InternalFormatWHERECondition() override;

  VectorSet<_variant_t> m_values;
  bool m_includeNULLs;
  std::wstring m_existingValuesQuery;
};

// A value constraint that holds exactly one text value.
class RZ_API CStringValueConstraint : public CValueConstraint {
 public:
  CStringValueConstraint(NMarvoCom::CGuid id, const CDBColumn* column);
  CStringValueConstraint(const CStringValueConstraint&) = default;
  CStringValueConstraint& operator=(const CStringValueConstraint&) = default;
  ~CStringValueConstraint() override;

  // Replaces the value.
  void SetValue(std::wstring value);
  // The value as text; empty when the list holds none.
  std::wstring GetValue() const;
};

// The column contains a pattern (LIKE N'%pattern%'); an empty pattern tests
// for NULL or ''.
class RZ_API CLikeConstraint : public CColumnConstraint {
 public:
  CLikeConstraint(NMarvoCom::CGuid id, const CDBColumn* column);
  CLikeConstraint(const CLikeConstraint&) = default;
  CLikeConstraint& operator=(const CLikeConstraint&) = default;
  ~CLikeConstraint() override;

  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  using CColumnConstraint::ToString;
  std::wstring ToString(rz::LANGID language) override;
  virtual std::wstring FormatExistingValuesSelectionQuery() const;

  std::wstring GetPattern() const { return m_pattern; }
  void SetPattern(std::wstring pattern);

 protected:
  std::wstring InternalFormatWHERECondition() override;

  std::wstring m_existingValuesQuery;
  std::wstring m_pattern;
};

// The column lies in one of several ranges; an empty or NULL bound is open.
class RZ_API CRangeConstraint : public CColumnConstraint {
 public:
  using Range = std::pair<_variant_t, _variant_t>;  // (from, to)

  CRangeConstraint(NMarvoCom::CGuid id, const CDBColumn* column, bool inclusive);
  CRangeConstraint(const CRangeConstraint&) = default;
  CRangeConstraint& operator=(const CRangeConstraint&) = default;
  ~CRangeConstraint() override;

  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  using CColumnConstraint::ToString;
  std::wstring ToString(rz::LANGID language) override;

  // Marks dirty only when the range was added (not already present).
  void AddRange(const Range& range);
  void ClearValues();
  const VectorSet<Range>& GetRanges() const { return m_ranges; }

 protected:
  std::wstring InternalFormatWHERECondition() override;

  VectorSet<Range> m_ranges;
};

// Keeps, of the studies of each group (same value of the group column), the
// one whose value column is least (min) or greatest. Yields a grouped
// condition between the "__PVB__" and "__PVE__" markers.
class RZ_API CMinMaxConstraint : public CColumnConstraint {
 public:
  CMinMaxConstraint(NMarvoCom::CGuid id, const CDBColumn* column, const CDBColumn* groupColumn, bool min,
                    bool inclusive);
  CMinMaxConstraint(const CMinMaxConstraint&) = default;
  CMinMaxConstraint& operator=(const CMinMaxConstraint&) = default;
  ~CMinMaxConstraint() override;

  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  using CColumnConstraint::ToString;
  std::wstring ToString(rz::LANGID language) override;

  bool GetMinOrMax() const { return m_min; }
  void SetMinOrMax(bool min);

 protected:
  std::wstring InternalFormatWHERECondition() override;

  bool m_min;
};
