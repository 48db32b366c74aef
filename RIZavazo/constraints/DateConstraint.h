// Date boundaries and the date constraint.
//
// A CDateBoundary is nothing, a count of calendar units relative to the
// moment the query runs (negative for the past), or a fixed date, time of day
// or date-time (an automation date). It writes its SQL condition with
// DATEDIFF and GETDATE(), and computes the instant it stands for relative to
// a reference date. A CDateConstraint limits a date-time column by a From
// and a To boundary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "platform/Export.h"
#include "platform/dates/OleDateTime.h"

class RZ_API CDateBoundary {
 public:
  enum DateBoundaryType : int32_t {
    None = 0,
    Year = 1,
    Month = 2,
    Day = 3,
    Hour = 4,
    Minute = 5,
    Second = 6,
    Week = 7,
    Date = 8,
    Time = 9,
    DateTime = 10,
  };
  enum BoundarySide : int32_t { From = 0, To = 1 };

  CDateBoundary() = default;
  CDateBoundary(DateBoundaryType type, int count) : m_type(type), m_value(count) {}
  // A valid date within half a second of the zero date gives a None boundary.
  CDateBoundary(const COleDateTime& dateTime, DateBoundaryType type);
  CDateBoundary(const CDateBoundary&) = default;
  CDateBoundary& operator=(const CDateBoundary&) = default;
  virtual ~CDateBoundary() = default;

  // The boundary in words for a column (a display name), in `language` (0:
  // the resource language), through DBFilterTranslatorWrapper.
  virtual std::wstring ToString(std::wstring column, BoundarySide side, rz::LANGID language) const;
  std::wstring ToString(std::wstring column, BoundarySide side) const {
    return ToString(std::move(column), side, rz::LANGID{0});
  }

  DateBoundaryType GetType() const { return m_type; }
  double GetValue() const { return m_value; }

  // The SQL condition of this boundary on `column` (an SQL expression);
  // empty for None.
  std::wstring FormatCondition(const std::wstring& column, BoundarySide side) const;
  // The instant the boundary stands for, relative to `reference`.
  COleDateTime GetDateTime(const COleDateTime& reference, BoundarySide side) const;

  // Persistence under the settings key `path`: "Type" (DWORD) and "Value"
  // (text, the number written with "%.20g"). A missing type keeps the
  // current one; a missing or unreadable value reads as 0.
  void Load(std::wstring path);
  void Save(std::wstring path) const;

  // A count as the boundary uses it: truncated towards zero, kept within int.
  static int TruncateCount(double value);

  // Same type and exactly the same value.
  bool operator==(const CDateBoundary& other) const {
    return m_type == other.m_type && m_value == other.m_value;
  }
  bool operator!=(const CDateBoundary& other) const { return !(*this == other); }

 private:
  DateBoundaryType m_type = None;
  double m_value = 0.0;
};

class RZ_API CDateConstraint : public CColumnConstraint {
 public:
  CDateConstraint(NMarvoCom::CGuid id, const CDBColumn* column);
  CDateConstraint(const CDateConstraint&) = default;
  CDateConstraint& operator=(const CDateConstraint&) = default;
  ~CDateConstraint() override;

  // The boundaries are kept in the subkeys "From" and "To".
  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  using CColumnConstraint::ToString;
  std::wstring ToString(rz::LANGID language) override;

  const CDateBoundary& GetFromBoundary() const { return m_from; }
  const CDateBoundary& GetToBoundary() const { return m_to; }
  // Mark dirty only when the boundary changes.
  void SetFromBoundary(CDateBoundary boundary);
  void SetToBoundary(CDateBoundary boundary);

 protected:
  std::wstring InternalFormatWHERECondition() override;

 private:
  CDateBoundary m_from;
  CDateBoundary m_to;
};
