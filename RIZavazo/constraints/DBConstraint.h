// The filter constraint tree.
//
// Every constraint renders itself as a fragment of a WHERE clause, names the
// columns it refers to (so that the FROM clause joins their tables), can be
// switched on and off, persists itself under a settings key and describes
// itself for the user. ADBConstraintBase caches the WHERE text and rebuilds
// it only while the constraint is dirty; a composite is dirty while any
// descendant is. CDBCompositeConstraint joins its enabled children with
// "and" or "or" and nests. A composite starts enabled; every other
// constraint starts disabled, and a disabled one adds nothing to the WHERE
// clause or to the words: the host enables each leaf it adds.
//
// Ownership: the creator of a constraint (the host or the listing factory)
// owns it and keeps it alive while any set holds it; sets and composites
// hold borrowed pointers and never delete them. The macro processor is
// borrowed too. Constraint trees are not synchronised: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RIZavazo/schema/DBColumnSet.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"
#include "platform/resources/Resources.h"

class RegSetup;  // settings key object used by persistence

// Host-supplied expansion of macros in filter texts; the library has no
// implementation of its own.
//
// Text values and like patterns are passed as the user wrote them, before
// quoting: the library puts the expanded text into a literal itself (quotes
// doubled), so an expansion needs no escaping. Other values are passed as
// their SQL literal (a numeral, a quoted date).
class RZ_API IMacroProcessor {
 public:
  // The text with the host's macros expanded.
  virtual std::wstring Process(std::wstring text) = 0;
  virtual ~IMacroProcessor() = default;
};

class RZ_API IDBConstraint {
 public:
  virtual ~IDBConstraint() = default;
  virtual NMarvoCom::CGuid GetID() const = 0;
  // The columns the constraint refers to.
  virtual const CDBColumnSet& GetColumns() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool GetEnabled() const = 0;
  // True when the cached WHERE text must be rebuilt.
  virtual bool IsDirty() const = 0;
  // The WHERE fragment (no outer parentheses required); empty for none.
  virtual std::wstring FormatWHERECondition() = 0;
  // Persistence under the settings key `path` (relative to the machine
  // root). Only state is stored (enabled flag, values, patterns, ...), never
  // the class, columns, inclusive flag or identifier: Load fills an object
  // the caller has built like the saved one. Load marks the constraint
  // dirty; reads of missing values give defaults, which are written back.
  // Save throws _com_error when a value has no text form (a NULL value).
  virtual void Load(std::wstring path) = 0;
  virtual void Save(std::wstring path) const = 0;
  // The constraint in words, in `language` (0: the resource language).
  virtual std::wstring ToString(rz::LANGID language) = 0;
  // The same in the resource language.
  std::wstring ToString() { return ToString(rz::GetResourceLanguage()); }
  // Borrowed; null for none.
  virtual void SetMacroProcessor(IMacroProcessor* processor) = 0;
};

// The common state of constraints: identifier, enabled flag (false at
// first), columns, cached WHERE text, macro processor and dirty flag (true
// at first).
class RZ_API ADBConstraintBase : public IDBConstraint {
 public:
  explicit ADBConstraintBase(NMarvoCom::CGuid id);
  ADBConstraintBase(const ADBConstraintBase&) = default;
  ADBConstraintBase& operator=(const ADBConstraintBase&) = default;
  ~ADBConstraintBase() override;

  NMarvoCom::CGuid GetID() const override { return m_id; }
  const CDBColumnSet& GetColumns() override { return m_columns; }
  // Marks dirty only on a real change.
  void SetEnabled(bool enabled) override;
  bool GetEnabled() const override { return m_enabled; }
  bool IsDirty() const override { return m_dirty; }
  // Renders through InternalFormatWHERECondition() only while IsDirty().
  // When rendering throws, the cache is kept and the constraint stays dirty.
  std::wstring FormatWHERECondition() override;
  // "Enabled" (DWORD 0/1).
  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  // The default text: "Constraint on <field>"; empty without columns.
  using IDBConstraint::ToString;
  std::wstring ToString(rz::LANGID language) override;
  void SetMacroProcessor(IMacroProcessor* processor) override { m_macroProcessor = processor; }

 protected:
  virtual void setDirty(bool dirty) { m_dirty = dirty; }
  // Renders the WHERE text; this base version returns the cached text.
  virtual std::wstring InternalFormatWHERECondition();

  IMacroProcessor* GetMacroProcessor() const { return m_macroProcessor; }

  NMarvoCom::CGuid m_id;
  bool m_enabled = false;
  CDBColumnSet m_columns;
  std::wstring m_cachedWhere;
  IMacroProcessor* m_macroProcessor = nullptr;
  bool m_dirty = true;
};

// An ordered list of borrowed constraints, unique by identifier.
class RZ_API CDBConstraintSet {
 public:
  CDBConstraintSet() = default;
  CDBConstraintSet(const CDBConstraintSet&) = default;
  CDBConstraintSet& operator=(const CDBConstraintSet&) = default;
  virtual ~CDBConstraintSet();

  // Drops all entries (deletes nothing).
  virtual void Clear();
  // Appends unless an entry with the same identifier exists. Null is ignored.
  virtual void AddConstraint(IDBConstraint* constraint);
  // Removes the entry with that identifier, if any, keeping the others' order.
  virtual void RemoveConstraint(const NMarvoCom::CGuid& id);
  // Loads / saves each child under `path`\<child identifier in registry
  // form>. SaveSet first deletes every subkey of `path`, so that children no
  // longer in the set disappear.
  virtual void LoadSet(std::wstring path);
  virtual void SaveSet(std::wstring path) const;
  // Passes the processor to every child present now.
  virtual void SetMacroProcessor(IMacroProcessor* processor);

  // REQUIRES: 0 <= index < GetConstraintCount().
  IDBConstraint* GetConstraint(int index) const {
    return m_constraints[static_cast<size_t>(index)].constraint;
  }
  // The constraint with that identifier, or null.
  IDBConstraint* GetConstraint(const NMarvoCom::CGuid& id) const;
  int GetConstraintCount() const { return static_cast<int>(m_constraints.size()); }
  // AddConstraint (the virtual one) with each of other's constraints in order.
  void AddConstraintSet(const CDBConstraintSet& other);

 protected:
  struct Entry {
    NMarvoCom::CGuid id;
    IDBConstraint* constraint;
  };
  std::vector<Entry> m_constraints;
};

// A constraint whose children are joined by "and" or "or". Enabled while it
// has children (a new, empty composite is enabled and yields "").
class RZ_API CDBCompositeConstraint : public ADBConstraintBase, public CDBConstraintSet {
 public:
  enum CompositionOperator : int32_t { And = 0, Or = 1 };

  explicit CDBCompositeConstraint(NMarvoCom::CGuid id);
  CDBCompositeConstraint(const CDBCompositeConstraint&) = default;
  CDBCompositeConstraint& operator=(const CDBCompositeConstraint&) = default;
  ~CDBCompositeConstraint() override;

  // The union of the children's columns, disabled children included.
  const CDBColumnSet& GetColumns() override;
  void SetEnabled(bool enabled) override;
  // Own flag, or any child dirty.
  bool IsDirty() const override;
  // "Enabled", "CompositionOperator" (DWORD) and one subkey per child. After
  // loading, the composite is enabled exactly when it has children.
  void Load(std::wstring path) override;
  void Save(std::wstring path) const override;
  // The texts of the enabled children joined by " and " / " or ", all in
  // one language; a child's text that holds the other joiner (a nested
  // composite, several ranges, two date boundaries) in brackets.
  using ADBConstraintBase::ToString;
  std::wstring ToString(rz::LANGID language) override;
  // Stores the processor and passes it to every child present now.
  void SetMacroProcessor(IMacroProcessor* processor) override;

  void Clear() override;
  void AddConstraint(IDBConstraint* constraint) override;
  void RemoveConstraint(const NMarvoCom::CGuid& id) override;

  CompositionOperator GetCompositionOperator() const { return m_operator; }
  // Always marks dirty, even when the operator does not change.
  void SetCompositionOperator(CompositionOperator op);

 protected:
  std::wstring InternalFormatWHERECondition() override;

 private:
  IMacroProcessor* m_compositeMacroProcessor = nullptr;
  CompositionOperator m_operator = And;
};
