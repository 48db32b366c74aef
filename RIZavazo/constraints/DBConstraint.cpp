#include "RIZavazo/constraints/DBConstraint.h"

#include <algorithm>

#include "platform/com/ComError.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

// ---------------------------------------------------------------------------
// ADBConstraintBase

ADBConstraintBase::ADBConstraintBase(NMarvoCom::CGuid id) : m_id(id) {}

ADBConstraintBase::~ADBConstraintBase() = default;

void ADBConstraintBase::SetEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  setDirty(true);
}

std::wstring ADBConstraintBase::FormatWHERECondition() {
  if (IsDirty()) {
    // Render first: a failure leaves the cache and the dirty flag as they were.
    std::wstring text = InternalFormatWHERECondition();
    m_cachedWhere = std::move(text);
    setDirty(false);
  }
  return m_cachedWhere;
}

std::wstring ADBConstraintBase::InternalFormatWHERECondition() { return m_cachedWhere; }

void ADBConstraintBase::Load(std::wstring /*path*/) { throw _com_error(E_NOTIMPL); }

void ADBConstraintBase::Save(std::wstring /*path*/) const { throw _com_error(E_NOTIMPL); }

std::wstring ADBConstraintBase::ToString() {
  if (m_columns.GetColumnCount() == 0) return L"";
  const std::wstring format = rz::LoadResString(138).value_or(L"Constraint on %s");
  return rz::Format(format.c_str(), m_columns.GetColumn(0)->GetFieldName());
}

// ---------------------------------------------------------------------------
// CDBConstraintSet

CDBConstraintSet::~CDBConstraintSet() = default;

void CDBConstraintSet::Clear() { m_constraints.clear(); }

void CDBConstraintSet::AddConstraint(IDBConstraint* constraint) {
  if (!constraint) return;
  const NMarvoCom::CGuid id = constraint->GetID();
  if (GetConstraint(id)) return;
  m_constraints.push_back(Entry{id, constraint});
}

void CDBConstraintSet::RemoveConstraint(const NMarvoCom::CGuid& id) {
  auto it =
      std::find_if(m_constraints.begin(), m_constraints.end(), [&](const Entry& e) { return e.id == id; });
  if (it != m_constraints.end()) m_constraints.erase(it);
}

void CDBConstraintSet::LoadSet(std::wstring /*path*/) { throw _com_error(E_NOTIMPL); }

void CDBConstraintSet::SaveSet(std::wstring /*path*/) const { throw _com_error(E_NOTIMPL); }

void CDBConstraintSet::SetMacroProcessor(IMacroProcessor* processor) {
  for (const Entry& e : m_constraints) e.constraint->SetMacroProcessor(processor);
}

IDBConstraint* CDBConstraintSet::GetConstraint(const NMarvoCom::CGuid& id) const {
  for (const Entry& e : m_constraints) {
    if (e.id == id) return e.constraint;
  }
  return nullptr;
}

void CDBConstraintSet::AddConstraintSet(const CDBConstraintSet& other) {
  if (&other == this) return;
  for (const Entry& e : other.m_constraints) AddConstraint(e.constraint);
}

// ---------------------------------------------------------------------------
// CDBCompositeConstraint

CDBCompositeConstraint::CDBCompositeConstraint(NMarvoCom::CGuid id) : ADBConstraintBase(id) {
  SetEnabled(true);
}

CDBCompositeConstraint::~CDBCompositeConstraint() = default;

const CDBColumnSet& CDBCompositeConstraint::GetColumns() {
  m_columns.Clear();
  for (const Entry& e : m_constraints) m_columns.AddColumnSet(e.constraint->GetColumns());
  return m_columns;
}

void CDBCompositeConstraint::SetEnabled(bool enabled) { ADBConstraintBase::SetEnabled(enabled); }

bool CDBCompositeConstraint::IsDirty() const {
  if (m_dirty) return true;
  return std::any_of(m_constraints.begin(), m_constraints.end(),
                     [](const Entry& e) { return e.constraint->IsDirty(); });
}

void CDBCompositeConstraint::Load(std::wstring /*path*/) { throw _com_error(E_NOTIMPL); }

void CDBCompositeConstraint::Save(std::wstring /*path*/) const { throw _com_error(E_NOTIMPL); }

std::wstring CDBCompositeConstraint::ToString() { return ADBConstraintBase::ToString(); }

void CDBCompositeConstraint::SetMacroProcessor(IMacroProcessor* processor) {
  m_macroProcessor = processor;
  m_compositeMacroProcessor = processor;
  CDBConstraintSet::SetMacroProcessor(processor);
}

void CDBCompositeConstraint::Clear() {
  CDBConstraintSet::Clear();
  SetEnabled(false);
  setDirty(true);
}

void CDBCompositeConstraint::AddConstraint(IDBConstraint* constraint) {
  CDBConstraintSet::AddConstraint(constraint);
  SetEnabled(GetConstraintCount() >= 1);
  setDirty(true);
}

void CDBCompositeConstraint::RemoveConstraint(const NMarvoCom::CGuid& id) {
  CDBConstraintSet::RemoveConstraint(id);
  SetEnabled(GetConstraintCount() >= 1);
  setDirty(true);
}

void CDBCompositeConstraint::SetCompositionOperator(CompositionOperator op) {
  m_operator = op;
  setDirty(true);
}

std::wstring CDBCompositeConstraint::InternalFormatWHERECondition() {
  std::wstring result;
  bool first = true;
  for (const Entry& e : m_constraints) {
    if (!e.constraint->GetEnabled()) continue;
    const std::wstring text = e.constraint->FormatWHERECondition();
    if (text.empty()) continue;
    if (!first) result += m_operator == And ? L" and " : L" or ";
    first = false;
    result += L"(";
    result += text;
    result += L")";
  }
  return result;
}
