// CDBSearchFieldsMgr: the process-wide name pick lists.
//
// Each lister refresh hands the patient names it found to the one instance;
// the host reads them to offer names when the user types a name filter. The
// object only stores what it is given. All operations are thread-safe: the
// maps are guarded by a mutex, and getters return copies.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Export.h"

// A patient's name in the full-name pick list.
struct RZ_API PatName {
  std::wstring firstName;
  std::wstring lastName;

  friend bool operator==(const PatName&, const PatName&) = default;
};

class RZ_API CDBSearchFieldsMgr {
 public:
  // Name -> name (ordinal, case-sensitive order).
  using PickList = std::map<std::wstring, std::wstring>;
  // "Last, First" -> the patient's names.
  using FullNamePickList = std::map<std::wstring, PatName>;

  // The process-wide instance, created on first call (thread-safe); owned by
  // the library until it is unloaded. Never null.
  static CDBSearchFieldsMgr* GetInstance();

  CDBSearchFieldsMgr(const CDBSearchFieldsMgr& other);
  CDBSearchFieldsMgr& operator=(const CDBSearchFieldsMgr& other);
  virtual ~CDBSearchFieldsMgr();

  PickList getLastNamePickList() const;
  PickList getFirstNamePickList() const;
  FullNamePickList getFullNamePickList() const;

  // Each replaces the whole list of that name by a copy of the argument.
  void setLastNamePickList(const PickList& names);
  void setFirstNamePickList(const PickList& names);
  void setFullNamePickList(const FullNamePickList& names);
  // Replaces all three lists at once, so that a reader never sees the lists
  // of two different refreshes mixed.
  void setPickLists(const PickList& lastNames, const PickList& firstNames, const FullNamePickList& fullNames);

 private:
  CDBSearchFieldsMgr();

  mutable std::mutex m_mutex;
  PickList m_lastNames;
  PickList m_firstNames;
  FullNamePickList m_fullNames;

  static std::unique_ptr<CDBSearchFieldsMgr> s_pDBSearchFieldsMgr;
};
