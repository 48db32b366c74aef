// A vector that keeps insertion order and refuses duplicates (by operator==).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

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
    if (std::find(m_items.begin(), m_items.end(), item) != m_items.end()) return false;
    m_items.push_back(item);
    return true;
  }
  // Removes the first equal element, keeping the order of the others.
  virtual void Remove(const T& item) {
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it != m_items.end()) m_items.erase(it);
  }
  virtual void Clear() { m_items.clear(); }

  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  // REQUIRES: index < size().
  const T& operator[](size_t index) const { return m_items[index]; }

 private:
  std::vector<T> m_items;
};
