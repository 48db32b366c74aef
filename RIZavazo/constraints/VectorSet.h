// A vector that keeps insertion order and refuses duplicates (by operator==).
// Adding and finding cost constant time on average: the items are indexed by
// a hash that agrees with operator== (VectorSetHash below).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/Variant.h"

// Hashes of the item types of the constraints: equal items hash equally.
inline size_t VectorSetHash(const _variant_t& v) noexcept {
  size_t h = std::hash<int>()(v.vt());
  auto mix = [&h](size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  switch (v.vt()) {
    case VT_I2:
      mix(std::hash<int>()(v.iVal()));
      break;
    case VT_I4:
      mix(std::hash<int32_t>()(v.lVal()));
      break;
    case VT_I8:
    case VT_CY:
      mix(std::hash<int64_t>()(v.llVal()));
      break;
    case VT_UI1:
      mix(std::hash<int>()(v.bVal()));
      break;
    case VT_R4:
      mix(std::hash<float>()(v.fltVal()));
      break;
    case VT_R8:
      mix(std::hash<double>()(v.dblVal()));
      break;
    case VT_DATE:
      mix(std::hash<double>()(v.date()));
      break;
    case VT_BOOL:
      mix(v.boolVal() != 0);
      break;
    case VT_BSTR:
      mix(std::hash<std::wstring>()(v.bstrVal()));
      break;
    case VT_ARRAY | VT_UI1:
      mix(std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(v.bytes().data()), v.bytes().size())));
      break;
    default:
      break;
  }
  return h;
}

template <class A, class B>
size_t VectorSetHash(const std::pair<A, B>& p) noexcept {
  return VectorSetHash(p.first) * 31 + VectorSetHash(p.second);
}

template <class T>
class VectorSet {
 public:
  using const_iterator = typename std::vector<T>::const_iterator;

  VectorSet() = default;
  VectorSet(const VectorSet&) = default;
  VectorSet& operator=(const VectorSet&) = default;
  virtual ~VectorSet() = default;

  // Appends `item`; false, and nothing stored, when an equal one is present.
  virtual bool Add(const T& item) {
    if (Find(item) != npos) return false;
    m_index.emplace(VectorSetHash(item), m_items.size());
    m_items.push_back(item);
    return true;
  }
  // Removes the first equal element, keeping the order of the others.
  virtual void Remove(const T& item) {
    const size_t at = Find(item);
    if (at == npos) return;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
    m_index.clear();
    for (size_t i = 0; i < m_items.size(); ++i) m_index.emplace(VectorSetHash(m_items[i]), i);
  }
  virtual void Clear() {
    m_items.clear();
    m_index.clear();
  }

  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  // REQUIRES: index < size().
  const T& operator[](size_t index) const { return m_items[index]; }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t Find(const T& item) const {
    auto [first, last] = m_index.equal_range(VectorSetHash(item));
    size_t found = npos;
    for (auto it = first; it != last; ++it) {
      if (m_items[it->second] == item) found = std::min(found, it->second);
    }
    return found;
  }

  std::vector<T> m_items;
  std::unordered_multimap<size_t, size_t> m_index;  // hash -> position in m_items
};
