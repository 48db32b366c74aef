// Small doubles for logical-column tests: a provider with one value per
// database column, and columns that count their destruction.
#pragma once

#include <map>
#include <memory>

#include "RIZavazo/listing/LogicColumn.h"

class FakeProvider : public IDBColumnDataProvider {
 public:
  const _variant_t* GetData(const CDBColumn* column) override {
    auto found = m_values.find(column);
    return found == m_values.end() ? nullptr : &found->second;
  }
  void Set(const CDBColumn* column, _variant_t value) { m_values[column] = std::move(value); }

 private:
  std::map<const CDBColumn*, _variant_t> m_values;
};

// A pass-through column that counts its destruction.
class CountedColumn : public CPassThroughDBLogicColumn {
 public:
  CountedColumn(NMarvoCom::CGuid id, const CDBColumn* column, int* deaths)
      : CPassThroughDBLogicColumn(id, column, nullptr), m_deaths(deaths) {}
  ~CountedColumn() override { ++*m_deaths; }

 private:
  int* m_deaths;
};

// An identifier with a readable number in its last byte.
inline NMarvoCom::CGuid Id(uint8_t n) {
  GUID g{};
  g.Data4[7] = n;
  return NMarvoCom::CGuid(g);
}

inline std::unique_ptr<CDBColumn> MakeColumn(uint8_t n, const wchar_t* alias, const wchar_t* field) {
  return std::make_unique<CDBColumn>(Id(n), alias, field, L"", L"", false);
}
