// CBusinessEntity: the base of typed record objects.
//
// A derived class names its columns (GetEntityColumns); the base holds, per
// column, one value, the time stamp of its last change and a modified flag,
// and gives typed getters and setters with fixed conversion rules. It is
// filled from the entity layer through IFieldProvider (LoadEntityData) and
// hands its values back through IFieldConsumer (SaveEntityData).
//
// The columns are set up on first need (the first setter, load, save or
// AttachCache): every identifier of GetEntityColumns() gets a fresh entry
// (VT_EMPTY, time stamp 0, not modified).
//
// Attached to a cache (AttachCache), the entity reads every value from that
// provider and saves nothing.
//
// Getters of a NULL value, or of a value that does not convert, give the
// type's default (empty text, 0, date 0, the null identifier, an empty
// tree). Setters always stamp the column with the current local time and mark
// it modified, even when the value does not change.
//
// Ownership: the cache provider is borrowed. GetCKeyTreePtr returns a new
// tree that the caller owns. Not thread-safe.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "RIZavazo/data/EntityDALC.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "platform/dates/OleDateTime.h"
#include "platform/keytree/KeyTree.h"

class RZ_API CBusinessEntity {
 public:
  using GuidSet = std::set<NMarvoCom::CGuid>;

  struct ColumnData {
    NMarvoCom::CGuid column;
    _variant_t value;
    COleDateTime timeStamp;  // date 0, valid, when fresh
    bool modified = false;
  };

  CBusinessEntity() = default;
  CBusinessEntity(const CBusinessEntity&) = default;
  CBusinessEntity(CBusinessEntity&&) = default;
  CBusinessEntity& operator=(const CBusinessEntity&) = default;
  CBusinessEntity& operator=(CBusinessEntity&&) = default;
  virtual ~CBusinessEntity() = default;

  // Reads every column from `provider` (which must know them all) and clears
  // the modified flags; detaches a cache first. Nothing for null.
  virtual void LoadEntityData(IFieldProvider* provider);
  // Hands the modified columns (every column when !onlyModified) to
  // `consumer` and clears their flags. Nothing for null or when attached.
  virtual void SaveEntityData(IFieldConsumer* consumer, bool onlyModified);
  // Copies the qualifying columns into `other`, stamped and marked modified
  // there, and clears their flags here. Nothing for null.
  virtual void SaveOtherEntityData(CBusinessEntity* other, bool onlyModified);
  // Reads through `provider` from now on (null detaches); a change of
  // provider resets every column.
  virtual void AttachCache(IFieldProvider* provider);
  bool IsAttachedToCache() const { return m_cache != nullptr; }

  // The stored value (the cache's when attached); an empty variant for an
  // identifier the entity lacks.
  const _variant_t* GetValue(const NMarvoCom::CGuid& id) const;
  // Stores a copy; _com_error(E_POINTER) for null.
  void SetValue(const NMarvoCom::CGuid& id, const _variant_t* value);
  void SetValue(const NMarvoCom::CGuid& id, const _variant_t& value) { SetValue(id, &value); }

  std::wstring GetCString(const NMarvoCom::CGuid& id) const;
  int32_t Getlong(const NMarvoCom::CGuid& id) const;
  double Getdouble(const NMarvoCom::CGuid& id) const;
  COleDateTime GetCOleDateTime(const NMarvoCom::CGuid& id) const;
  NMarvoCom::CGuid GetCGuid(const NMarvoCom::CGuid& id) const;
  std::unique_ptr<CKeyTree> GetCKeyTreePtr(const NMarvoCom::CGuid& id) const;
  static std::unique_ptr<CKeyTree> GetCKeyTreePtr(const _variant_t& value);

  void SetCString(const NMarvoCom::CGuid& id, const std::wstring& text);
  void Setlong(const NMarvoCom::CGuid& id, int32_t value);
  void Setdouble(const NMarvoCom::CGuid& id, double value);
  // Date 0 (within half a second), valid, is stored as NULL.
  void SetCOleDateTime(const NMarvoCom::CGuid& id, const COleDateTime& value);
  void SetCGuid(const NMarvoCom::CGuid& id, const NMarvoCom::CGuid& value);
  void SetCKeyTreePtr(const NMarvoCom::CGuid& id, const CKeyTree& tree);

  // Date 0, valid, for an identifier the entity lacks.
  COleDateTime GetTimeStamp(const NMarvoCom::CGuid& id) const;
  // Sets the time stamp alone (creating the entry); the flag stays.
  void SetTimeStamp(const NMarvoCom::CGuid& id, const COleDateTime& time);

  bool IsModified(const NMarvoCom::CGuid& id) const;
  bool IsModified() const;

  const std::map<NMarvoCom::CGuid, ColumnData>& GetColumnData() const { return m_columns; }

 protected:
  virtual void InitColumns() {}
  virtual const GuidSet& GetEntityColumns() const = 0;

  void AddColumn(const NMarvoCom::CGuid& id);
  void ClearColumns() { m_columns.clear(); }
  // Every column back to VT_EMPTY, not modified.
  void ResetColumnData();
  void AssertColumnId(const NMarvoCom::CGuid&) const {}

 private:
  // Adds the entity's columns when the map is empty.
  void SetUpColumns();
  ColumnData& Entry(const NMarvoCom::CGuid& id);

  std::map<NMarvoCom::CGuid, ColumnData> m_columns;
  IFieldProvider* m_cache = nullptr;
};
