/*
 * Holds the last-name, first-name and full-name pick lists in a lazily created process-wide
 * instance, with one mutex guarding all three lists. Readers get copies taken under the lock.
 * Writers copy first and swap under the lock.
 */
#include "RIZavazo/data/DBSearchFieldsMgr.h"

// Owns the instance, which lives until static destruction.
std::unique_ptr<CDBSearchFieldsMgr> CDBSearchFieldsMgr::s_pDBSearchFieldsMgr;

CDBSearchFieldsMgr* CDBSearchFieldsMgr::GetInstance() {
  static std::once_flag created;
  // call_once guarantees a single creation even when threads race on the first call.
  std::call_once(created, [] { s_pDBSearchFieldsMgr.reset(new CDBSearchFieldsMgr()); });
  return s_pDBSearchFieldsMgr.get();
}

CDBSearchFieldsMgr::CDBSearchFieldsMgr() = default;
CDBSearchFieldsMgr::~CDBSearchFieldsMgr() = default;

CDBSearchFieldsMgr::CDBSearchFieldsMgr(const CDBSearchFieldsMgr& other) {
  // Only the source needs locking, since the object being built is not yet visible to other
  // threads.
  std::lock_guard<std::mutex> lock(other.m_mutex);
  m_lastNames = other.m_lastNames;
  m_firstNames = other.m_firstNames;
  m_fullNames = other.m_fullNames;
}

CDBSearchFieldsMgr& CDBSearchFieldsMgr::operator=(const CDBSearchFieldsMgr& other) {
  // Self-assignment returns before locking, because locking the same mutex twice would deadlock.
  if (&other == this) return *this;
  // scoped_lock takes both mutexes without deadlock even when two threads assign in opposite
  // directions.
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_lastNames = other.m_lastNames;
  m_firstNames = other.m_firstNames;
  m_fullNames = other.m_fullNames;
  return *this;
}

CDBSearchFieldsMgr::PickList CDBSearchFieldsMgr::getLastNamePickList() const {
  // Returning a copy gives the caller a snapshot that later setters do not change.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastNames;
}

CDBSearchFieldsMgr::PickList CDBSearchFieldsMgr::getFirstNamePickList() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firstNames;
}

CDBSearchFieldsMgr::FullNamePickList CDBSearchFieldsMgr::getFullNamePickList() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fullNames;
}

// Each setter copies outside the lock, then swaps under it, so that a
// reader waits only for the swap. Setting a list to itself copies and swaps
// the same content.
void CDBSearchFieldsMgr::setLastNamePickList(const PickList& names) {
  PickList copy(names);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastNames.swap(copy);
}

void CDBSearchFieldsMgr::setFirstNamePickList(const PickList& names) {
  PickList copy(names);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_firstNames.swap(copy);
}

void CDBSearchFieldsMgr::setFullNamePickList(const FullNamePickList& names) {
  FullNamePickList copy(names);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fullNames.swap(copy);
}

void CDBSearchFieldsMgr::setPickLists(const PickList& lastNames, const PickList& firstNames,
                                      const FullNamePickList& fullNames) {
  PickList last(lastNames);
  PickList first(firstNames);
  FullNamePickList full(fullNames);
  // One lock over all three swaps keeps readers from seeing a mix of old and new lists.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastNames.swap(last);
  m_firstNames.swap(first);
  m_fullNames.swap(full);
}
